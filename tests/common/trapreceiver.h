#pragma once

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

// A real snmptrapd on 127.0.0.1 and a free UDP port for one test. It logs
// every trap as "TRAP <header>|<bindings, tab-separated>|END", numeric OIDs
// and octet strings in hex.
//
//     TrapReceiver trapd;
//     QVERIFY(trapd.start({community}));
//     ... send to 127.0.0.1:trapd.port() ...
//     QTRY_COMPARE(trapd.count(), 1);
//     trapd.traps()[0].bindings ...
class TrapReceiver final
{
public:
    static constexpr int kReadyTimeoutMs = 10000;

    struct Trap
    {
        QString header;      // e.g. "TRAP2, SNMP v2c, community ..."
        QStringList bindings; // "OID = TYPE: value"
    };

    TrapReceiver() = default;
    ~TrapReceiver() { stop(); }
    TrapReceiver(const TrapReceiver &) = delete;
    TrapReceiver &operator=(const TrapReceiver &) = delete;

    static quint16 freeUdpPort()
    {
        QUdpSocket s;
        s.bind(QHostAddress::LocalHost, 0);
        return s.localPort();
    }

    // Starts the daemon accepting the given communities and SNMPv3 users (each
    // the arguments of a createUser line: "-e ENGINEID user SHA-256 key AES
    // key"); true once it logs its start. The users go on its command line,
    // so their keys are in no file of the test.
    bool start(const QList<QByteArray> &communities, const QStringList &v3Users = {})
    {
        QFile config(m_dir.filePath(QStringLiteral("snmptrapd.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        for (const QByteArray &c : communities)
            config.write("authCommunity log " + c + "\n");
        for (const QString &u : v3Users)
            config.write("authUser log " + u.section(QLatin1Char(' '), 2, 2).toUtf8() + "\n");
        config.close();
        QStringList users;
        for (const QString &u : v3Users)
            users << QStringLiteral("--createUser=") + u;
        m_port = freeUdpPort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MIBS"), QString());
        // What the daemon keeps between runs stays in the test's folder.
        env.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), m_dir.filePath(QStringLiteral("persist")));
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProcessChannelMode(QProcess::ForwardedChannels);
        m_daemon.start(QStringLiteral("snmptrapd"),
                       QStringList{"-f", "-Lf", logPath(), "-n", "-C", "-c", config.fileName()} + users
                           + QStringList{"-Onx", "-F", "TRAP %P|%V\\t%v|END\\n",
                                         QStringLiteral("udp:127.0.0.1:%1").arg(m_port)});
        if (!m_daemon.waitForStarted(kReadyTimeoutMs))
            return false;
        QDeadlineTimer deadline(kReadyTimeoutMs);
        while (!logText().contains(QLatin1String("NET-SNMP version"))) {
            if (deadline.hasExpired() || m_daemon.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    void stop()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    quint16 port() const { return m_port; }
    QString folder() const { return m_dir.path(); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("traps.log")); }
    QString logText() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }
    int count() const { return int(logText().count(QLatin1String("|END"))); }

    // Long hex strings wrap over lines, so a trap ends at its own marker.
    QList<Trap> traps() const
    {
        QList<Trap> out;
        static const QRegularExpression entry(QStringLiteral("^TRAP (.*?)\\|END$"),
                                              QRegularExpression::MultilineOption
                                                  | QRegularExpression::DotMatchesEverythingOption);
        for (const auto &m : entry.globalMatch(logText())) {
            const QString t = m.captured(1);
            const qsizetype bar = t.indexOf(QLatin1Char('|'));
            out.append({t.left(bar), t.mid(bar + 1).split(QLatin1Char('\t'))});
        }
        return out;
    }

    // The octets of a "Hex-STRING: 41 42 ..." binding value; empty when it is none.
    static QByteArray octetsOf(const QString &binding)
    {
        const qsizetype at = binding.indexOf(QLatin1String("Hex-STRING: "));
        if (at < 0)
            return {};
        QString hex = binding.mid(at + 12);
        hex.remove(QRegularExpression(QStringLiteral("\\s")));
        return QByteArray::fromHex(hex.toLatin1());
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    quint16 m_port = 0;
};
