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

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    XeloForm::useDesignFont();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const QDir out(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
    WorkDir dir;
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

    XeloForm::AddIPForm add(&c->rscMgr, c.window.get());
    add.maskedTextBox1->setText("127.0.0.5");
    ok = save(&add, out.filePath("add-ip.png")) && ok;
    add.hide();

    XeloForm::MailForm mail(&c->rscMgr, c.window.get());
    ok = save(&mail, out.filePath("mail-setting.png")) && ok;
    mail.hide();

    XeloForm::SNMPForm snmp(&c->rscMgr, c.window.get());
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
    return ok ? 0 : 1;
}
