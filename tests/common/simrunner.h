#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// Runs the enclosure simulator (XELO_SIM_BIN) for one test: writes the
// scenario files into a temporary folder, starts the simulator on the given
// addresses, waits for its "ready <port>" line, shows its conversation log
// when the test failed, and stops it when destroyed.
//
//     SimRunner sim;
//     sim.setScenario("127.0.0.1", SimRunner::healthyScenario());
//     QVERIFY(sim.start());             // port 0: the simulator picks one
//     connect to 127.0.0.1:sim.port() ...
//
// Needs Qt6::Network and Qt6::Test.
class SimRunner final
{
public:
    static constexpr int kReadyTimeoutMs = 10000;
    static constexpr int kStopTimeoutMs = 5000;

    SimRunner() = default;
    ~SimRunner()
    {
        if (QTest::currentTestFailed())
            dumpLog();
        stop();
    }
    SimRunner(const SimRunner &) = delete;
    SimRunner &operator=(const SimRunner &) = delete;

    // Before start: adds a listener. While running: rewrites the file; the
    // simulator takes the new scenario at the next connection to that address.
    void setScenario(const QString &address, const QJsonObject &scenario)
    {
        if (!m_addresses.contains(address))
            m_addresses.append(address);
        QSaveFile f(scenarioPath(address));
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(scenario).toJson()) < 0
            || !f.commit())
            qWarning("SimRunner: cannot write %s", qPrintable(f.fileName()));
    }

    // Starts the simulator on every address given to setScenario, all on one
    // port (0: a free one). True once it reported ready.
    bool start(quint16 port = 0, int timeoutMs = kReadyTimeoutMs)
    {
        QStringList args{QStringLiteral("--port"), QString::number(port), QStringLiteral("--log"),
                         logPath()};
        for (const QString &a : m_addresses)
            args << QStringLiteral("--listen") << a + QLatin1Char('=') + scenarioPath(a);
        m_process.setProgram(QStringLiteral(XELO_SIM_BIN));
        m_process.setArguments(args);
        m_process.start();
        if (!m_process.waitForStarted(timeoutMs)) {
            qWarning("SimRunner: cannot start %s: %s", XELO_SIM_BIN,
                     qPrintable(m_process.errorString()));
            return false;
        }
        const QDeadlineTimer deadline(timeoutMs);
        QByteArray out;
        while (!deadline.hasExpired()) {
            out += m_process.readAllStandardOutput();
            const qsizetype nl = out.indexOf('\n');
            if (nl >= 0 && out.startsWith("ready ")) {
                m_port = quint16(out.mid(6, nl - 6).trimmed().toUInt());
                return m_port != 0;
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        qWarning("SimRunner: no ready line; stdout \"%s\", stderr \"%s\"", out.constData(),
                 m_process.readAllStandardError().constData());
        dumpLog();
        stop();
        return false;
    }

    // SIGTERM, then a kill if it does not end in time. True when it ended cleanly.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
        m_process.terminate();
        if (!m_process.waitForFinished(kStopTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(kStopTimeoutMs);
            return false;
        }
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    quint16 port() const { return m_port; }
    QString dir() const { return m_dir.path(); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("sim.log")); }
    QString scenarioPath(const QString &address) const
    {
        return m_dir.filePath(QString(address).replace(QLatin1Char(':'), QLatin1Char('_'))
                              + QStringLiteral(".json"));
    }
    QString log() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Connections to address that the simulator accepted, and those that
    // its client closed.
    int accepted(const QString &address) const { return logged(address, QStringLiteral("accepted from")); }
    int closedByClient(const QString &address) const { return logged(address, QStringLiteral("peer closed")); }
    void dumpLog() const
    {
        qWarning("--- enclosure simulator log ---\n%s--- end of log ---", qPrintable(log()));
    }

    // A free TCP port on 127.0.0.1 at the time of the call (for a port nobody listens on).
    static quint16 freePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        return probe.serverPort();
    }

    // A healthy enclosure with password "57362655": two of each, every value in band.
    // A scenario list of two-key objects: pairs("name", "status", {{"PSU1", "OK"}}).
    static QJsonArray pairs(const char *k1, const char *k2,
                            std::initializer_list<std::pair<const char *, const char *>> rows)
    {
        QJsonArray a;
        for (const auto &[v1, v2] : rows)
            a.append(QJsonObject{{QLatin1String(k1), QLatin1String(v1)},
                                 {QLatin1String(k2), QLatin1String(v2)}});
        return a;
    }

    static QJsonObject healthyScenario()
    {
        return QJsonObject{
            {"password", "57362655"},
            {"model", "XE-4200"},
            {"serial", "SN00012345"},
            {"firmware", "2.1.7"},
            {"devices", pairs("name", "status", {{"Disk1", "OK"}, {"Disk2", "OK"}})},
            {"counters",
             QJsonArray{QJsonObject{{"group", "A"}, {"phy", 0}, {"errors", QJsonArray{0, 0, 0, 0}}},
                        QJsonObject{{"group", "A"}, {"phy", 1}, {"errors", QJsonArray{0, 1, 0, 2}}}}},
            {"links", QJsonArray{"up", "down"}},
            {"temperatures", pairs("location", "value", {{"CPU", "41"}, {"Backplane", "35"}})},
            {"fans", pairs("name", "value", {{"FAN1", "4200 RPM"}, {"FAN2", "4150 RPM"}})},
            {"powers", pairs("name", "status", {{"PSU1", "OK"}, {"PSU2", "OK"}})},
            {"voltages", pairs("rail", "reading", {{"+5V", "5.02"}, {"+12V", "12.10"}})},
        };
    }

private:
    int logged(const QString &address, const QString &what) const
    {
        const QRegularExpression line(QStringLiteral("\\[%1:\\d+ #\\d+\\] %2")
                                          .arg(QRegularExpression::escape(address), QRegularExpression::escape(what)));
        return int(log().count(line));
    }
    QTemporaryDir m_dir;
    QStringList m_addresses;
    QProcess m_process;
    quint16 m_port = 0;
};
