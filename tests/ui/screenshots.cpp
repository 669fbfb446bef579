// Grabs the main window and each dialog into PNG files for the README.
// Usage: xelo-ui-screenshots OUTDIR (under a real display, e.g. xvfb-run).
// The window shows an address list and sample overview rows; the dialogs
// show sample settings. Nothing is sent anywhere.
#include "historyfixture.h"
#include "uitestsupport.h"

#include "addipform.h"
#include "historyform.h"
#include "dialogstyle.h"
#include "mailform.h"
#include "snmpform.h"

#include "config/guiconf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QPlainTextEdit>
#include <QTest>

#include <cstdio>

namespace {

bool save(QWidget *w, const QString &path)
{
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        return false;
    QTest::qWait(200);
    const bool ok = w->grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

// The tree with every kind of monitor result, and the temperature tab of
// the selected enclosure with one reading over the limit.
bool saveHealth(const QString &path)
{
    writeFile("IPList.txt", "127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8");
    Console c;
    c->UpGridTimer->stop();
    c->MonTimer->stop();
    c->ipListTree->expandAll();
    using Ending = Xelo::PollEnding;
    using Slot = Xelo::Receiver::Slot;
    const QDateTime at(QDate(2026, 3, 2), QTime(12, 0, 5), Qt::UTC);
    const QString healthyTemp = QStringLiteral("temp:CPU,41,Backplane,38,Inlet,27,\r\ncmd >");
    const QString hotTemp = QStringLiteral("temp:CPU,44,Backplane,57,Inlet,29,\r\ncmd >");
    const QList<std::tuple<QString, Ending, QString>> polls = {
        {"127.0.0.2", Ending::Complete, healthyTemp},  {"127.0.0.3", Ending::Complete, hotTemp},
        {"127.0.0.4", Ending::Absent, QString()},      {"127.0.0.5", Ending::Refused, QString()},
        {"127.0.0.6", Ending::Silent, QString()},      {"127.0.0.7", Ending::LoginRefused, QString()},
    };
    for (const auto &[address, ending, temp] : polls) {
        Xelo::PollResult p;
        p.address = address;
        p.time = at;
        p.ending = ending;
        if (!temp.isEmpty())
            p.replies.insert(Slot::Temp, temp);
        c->showPollHealth(p);
    }
    // The hot enclosure selected, as the refresh shows it.
    {
        const QSignalBlocker quiet(c->ipListTree);
        c->ipListTree->setCurrentItem(c->ipListTree->topLevelItem(0)->child(1));
    }
    c->removePage(c->allTab);
    c->labConIp->setText(QStringLiteral("127.0.0.3"));
    Xelo::Receiver mailbox;
    mailbox.setInfoData(QStringLiteral("info:XE-2400,SN24A0002,1.20.3\r\ncmd >"));
    mailbox.setTempData(hotTemp);
    c->UpGridTimer_Tick();
    c->tabControl->setCurrentWidget(c->tempTab);
    c->labXeloGuiStatus->setText(QStringLiteral("UG: Ready"));
    return save(c.window.get(), path);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    XeloForm::useDesignFont();
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTDIR [SUFFIX]\n", argv[0]);
        return 2;
    }
    const QDir out(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
    WorkDir dir;
    // With a suffix (a second run at another scale) only the health picture.
    if (argc == 3)
        return saveHealth(out.filePath(QStringLiteral("main-window-health%1.png").arg(QString::fromLocal8Bit(argv[2]))))
                   ? 0
                   : 1;
    writeFile("IPList.txt", "127.0.0.2,127.0.0.3,127.0.0.4");

    Xelo::GUIConf conf;
    conf.setEnMail("true");
    conf.setSmtpIp("127.0.0.1");
    conf.setSmtpPort("25");
    conf.setSender("xelo@example.test");
    conf.setRecipient("ops@example.test;storage@example.test");
    conf.setEnSnmp("true");
    conf.setSnmpRecvIp("127.0.0.1");

    Console c;
    c->UpGridTimer->stop();
    c->MonTimer->stop();
    c->ipListTree->expandAll();
    c->removePage(c->devTab);
    const QStringList rows[] = {{"127.0.0.2", "XE-2400", "SN24A0001", "1.20.3"},
                                {"127.0.0.3", "XE-2400", "SN24A0002", "1.20.3"},
                                {"127.0.0.4", "XE-1200", "SN12B0107", "1.18.0"}};
    for (const QStringList &r : rows) {
        const int row = c->allGrid->rowCount();
        c->allGrid->insertRow(row);
        for (int col = 0; col < r.size(); ++col)
            c->allGrid->setItem(row, col, new QTableWidgetItem(r[col]));
    }
    for (QWidget *p : {c->phyTab, c->tempTab, c->fanTab, c->powerTab, c->voltageTab})
        c->removePage(p);
    bool ok = save(c.window.get(), out.filePath("main-window.png"));

    XeloForm::AddIPForm add(&c->parts().rscMgr, c.window.get());
    add.maskedTextBox1->setText("127.0.0.5");
    ok = save(&add, out.filePath("add-ip.png")) && ok;
    add.hide();

    XeloForm::MailForm mail(&c->parts().rscMgr, c.window.get());
    ok = save(&mail, out.filePath("mail-setting.png")) && ok;
    mail.hide();

    XeloForm::SNMPForm snmp(&c->parts().rscMgr, c.window.get());
    ok = save(&snmp, out.filePath("snmp.png")) && ok;
    snmp.hide();

    // A week of a backplane warming towards the limit, up to a fixed moment
    // and shown over a fixed range, so that a rerun draws the same picture
    // (scripts/screenshots fixes the time zone too).
    const QDateTime end(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);
    WarmingBackplane week;
    week.address = QStringLiteral("127.0.0.2");
    {
        Xelo::History::Store store;
        week.write(store, 7, end.toMSecsSinceEpoch());
    }
    XeloForm::HistoryForm history;
    QSignalSpy loaded(&history, &XeloForm::HistoryForm::enclosuresLoaded);
    loaded.wait(10000);
    QSignalSpy drawn(&history, &XeloForm::HistoryForm::drawn);
    history.cmbEnclosure->setCurrentText(week.address);
    history.cmbRange->setCurrentIndex(XeloForm::HistoryForm::FromTo);
    history.dtFrom->setDateTime(end.addDays(-7).toLocalTime());
    history.dtTo->setDateTime(end.toLocalTime());
    history.refresh();
    ok = drawn.wait(10000) && save(&history, out.filePath("history.png")) && ok;
    history.hide();
    ok = saveHealth(out.filePath("main-window-health.png")) && ok;
    return ok ? 0 : 1;
}
