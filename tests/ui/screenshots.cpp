// Grabs the main window and each dialog into PNG files for the README.
// Usage: xelo-ui-screenshots OUTDIR (under a real display, e.g. xvfb-run).
// The window shows an address list and sample overview rows; the dialogs
// show sample settings. Nothing is sent anywhere.
#include "fleetfixtures.h"
#include "historyfixture.h"
#include "httppeer.h"
#include "uitestsupport.h"

#include "addipform.h"
#include "historyform.h"
#include "dialogstyle.h"
#include "fleetproblems.h"
#include "fleetview.h"
#include "mailform.h"
#include "problemspanel.h"
#include "snmpform.h"

#include "config/guiconf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTreeWidget>
#include <QUrlQuery>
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

// Timers stopped, tree open: the picture shows only what was put there.
void still(Console &c)
{
    c->UpGridTimer->stop();
    c->MonTimer->stop();
    c->ipListTree->expandAll();
}

} // namespace

// The tree with every kind of monitor result, and the temperature tab of
// the selected enclosure with one reading over the limit.
bool saveHealth(const QString &path)
{
    writeFile("IPList.txt", "127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8");
    Console c;
    still(c);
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

// The Problems list open below the window: every kind of problem of a rack
// of enclosures, one acknowledged, and an alert mail that could not be sent.
bool saveProblems(const QString &path)
{
    writeFile("IPList.txt", "127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8,127.0.0.9");
    Console c;
    still(c);
    using Ending = Xelo::PollEnding;
    using Slot = Xelo::Receiver::Slot;
    const QDateTime at(QDate(2026, 3, 2), QTime(11, 58, 5), Qt::UTC);
    const auto poll = [&](const QString &address, Ending ending, const QMap<Slot, QString> &replies, int minutes) {
        Xelo::PollResult p;
        p.address = address;
        p.time = at.addSecs(60 * minutes);
        p.ending = ending;
        for (auto it = replies.cbegin(); it != replies.cend(); ++it) {
            p.replies.insert(it.key(), it.value());
            Xelo::StatusReply::add(p.parsed, it.key(), it.value());
            if (const auto cat = Xelo::judgedCategory(it.key()))
                p.verdicts.insert(*cat, Xelo::EvaluateReply(*cat, it.value(), Xelo::Variant::monitor(address)));
        }
        return p;
    };
    const QString fanFail = QStringLiteral("fan:FAN1,4200 RPM,FAN2,fail,\r\ncmd >");
    Xelo::PollResult fan = poll("127.0.0.3", Ending::Complete, {{Slot::Fan, fanFail}}, 0);
    Xelo::PollResult hot = poll("127.0.0.4", Ending::Complete, {{Slot::Temp, "temp:CPU,44,Backplane,57,\r\ncmd >"}}, 0);
    hot.alerts.append({Xelo::Category::Temperature, "Detect the temperature reach 55 degress.", false, true,
                       hot.time.toMSecsSinceEpoch(), QString(), false,
                       "Connection failed: Failed to connect to 192.0.2.25 port 25", QString()});
    const QList<Xelo::PollResult> polls = {
        poll("127.0.0.2", Ending::Complete, {{Slot::Fan, "fan:FAN1,4200 RPM,\r\ncmd >"}}, 2),
        fan,
        hot,
        poll("127.0.0.5", Ending::Complete, {{Slot::Pwr, "power:PSU1,OK,PSU2,fail,\r\ncmd >"}}, 1),
        poll("127.0.0.6", Ending::Absent, {}, 1),
        poll("127.0.0.7", Ending::Refused, {}, 2),
        poll("127.0.0.8", Ending::Silent, {}, 2),
        poll("127.0.0.9", Ending::LoginRefused, {}, 2),
    };
    for (const Xelo::PollResult &p : polls)
        c->showPollHealth(p);
    XeloForm::ProblemsPanel *panel = c->problemsPanel;
    panel->acknowledgeRow(0, QStringLiteral("new fan ordered"));
    c->show();
    if (!QTest::qWaitForWindowExposed(c.window.get()))
        return false;
    c->problemsToolStripMenuItem->trigger();
    panel->problemsView->resizeColumnsToContents();
    panel->problemsView->selectRow(1);
    return save(c.window.get(), path);
}

// The fleet view over answers recorded from a real Prometheus and
// Alertmanager (tests/fixtures/fleet: six enclosures, the failed fan's alert
// silenced): the FLEET tree, then the Problems list with the silenced row.
bool saveFleet(const QString &treePath, const QString &problemsPath)
{
    HttpPeer *self = nullptr;
    HttpPeer peer([&](QTcpSocket *s) { httpAnswer(s, 200, recordedFleetAnswer(self->lastHead().split(' ').value(1))); });
    self = &peer;
    writeFile("IPList.txt", "192.0.2.10,192.0.2.11");
    Xelo::GUIConf conf;
    conf.setFleetPrometheusUrl(peer.url().toString());
    conf.setFleetAlertmanagerUrl(peer.url().toString());
    Console c;
    still(c);
    QTreeWidgetItem *fleet = nullptr;
    const bool loaded = QTest::qWaitFor([&] {
        for (int i = 0; i < c->ipListTree->topLevelItemCount(); ++i)
            if (XeloForm::FleetView::isRoot(c->ipListTree->topLevelItem(i)) && c->ipListTree->topLevelItem(i)->childCount() == 6)
                fleet = c->ipListTree->topLevelItem(i);
        return fleet != nullptr;
    }, 10000);
    if (!loaded)
        return false;
    c->ipListTree->expandAll();
    bool ok = save(c.window.get(), treePath);
    c->problemsToolStripMenuItem->trigger();
    XeloForm::ProblemsPanel *panel = c->problemsPanel;
    panel->problemsView->resizeColumnsToContents();
    const auto &rows = panel->model()->rows();
    for (int i = 0; i < rows.size(); ++i)
        if (!rows[i].silenceId.isEmpty()) {
            panel->problemsView->selectRow(i);
        }
    // The last poll is the time of the run: left out, so a rerun draws the same picture.
    panel->problemsView->setColumnHidden(XeloForm::ProblemsModel::ColLastPoll, true);
    // The silence is what the picture is for: its column in view.
    QTest::qWait(100);
    panel->problemsView->horizontalScrollBar()->setValue(panel->problemsView->horizontalScrollBar()->maximum());
    ok = save(c.window.get(), problemsPath) && ok;
    conf.setFleetPrometheusUrl(QString());
    conf.setFleetAlertmanagerUrl(QString());
    return ok;
}

// A day of two fans, one of which fails at noon: its speed ends, its
// failed polls stand in a lane above the time axis, the alert is marked.
bool saveFailedFan(const QString &path)
{
    using namespace Xelo::History;
    const QDateTime end(QDate(2026, 3, 2), QTime(18, 0), Qt::UTC);
    const QString address = QStringLiteral("127.0.0.3");
    {
        Store store;
        QList<PollReadings> polls;
        const qint64 from = end.addDays(-1).toMSecsSinceEpoch();
        const qint64 failAt = end.addSecs(-6 * 3600).toMSecsSinceEpoch();
        bool alerted = false;
        for (qint64 t = from; t < end.toMSecsSinceEpoch(); t += 5 * 60 * 1000) {
            PollReadings p;
            p.address = address;
            p.timeMs = t;
            const bool failed = t >= failAt;
            const int wobble = int((t / 300000) % 7) * 15;
            p.values[Quantity::FanSpeed] = {{QStringLiteral("FAN1"), 4200.0 + wobble},
                                            {QStringLiteral("FAN2"), failed ? kMissing : 4100.0 - wobble - (failAt - t < 3600000 ? 900 : 0)}};
            p.values[Quantity::FanFailed] = {{QStringLiteral("FAN1"), 0}, {QStringLiteral("FAN2"), failed ? 1.0 : 0.0}};
            if (failed && !alerted) {
                p.alerts.append({Xelo::Category::Fan, "Detect FAN fail. IP:" + address, true, true, t, QString(), false,
                                 QString(), QString()});
                alerted = true;
            }
            polls.append(p);
        }
        store.recordAll(polls);
    }
    XeloForm::HistoryForm history;
    QSignalSpy loaded(&history, &XeloForm::HistoryForm::enclosuresLoaded);
    loaded.wait(10000);
    QSignalSpy drawn(&history, &XeloForm::HistoryForm::drawn);
    history.cmbEnclosure->setCurrentText(address);
    history.cmbCategory->setCurrentIndex(history.cmbCategory->findData(int(ChartCategory::Fan)));
    history.cmbRange->setCurrentIndex(XeloForm::HistoryForm::FromTo);
    history.dtFrom->setDateTime(end.addDays(-1).toLocalTime());
    history.dtTo->setDateTime(end.toLocalTime());
    history.refresh();
    return drawn.wait(10000) && save(&history, path);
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
    // With a suffix (a second run at another scale) only the health and
    // problems pictures.
    if (argc == 3) {
        const QString suffix = QString::fromLocal8Bit(argv[2]);
        const bool health = saveHealth(out.filePath(QStringLiteral("main-window-health%1.png").arg(suffix)));
        const bool problems = saveProblems(out.filePath(QStringLiteral("problems%1.png").arg(suffix)));
        const bool fleet = saveFleet(out.filePath(QStringLiteral("fleet-tree%1.png").arg(suffix)),
                                     out.filePath(QStringLiteral("fleet-silenced%1.png").arg(suffix)));
        return health && problems && fleet ? 0 : 1;
    }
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
    ok = saveProblems(out.filePath("problems.png")) && ok;
    ok = saveFailedFan(out.filePath("history-failed-fan.png")) && ok;
    ok = saveFleet(out.filePath("fleet-tree.png"), out.filePath("fleet-silenced.png")) && ok;
    return ok ? 0 : 1;
}
