#pragma once

#include "secretscan.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// A certificate authority made for one test run with the openssl tool, and a
// server certificate it signed for 127.0.0.1. Nothing here is trusted by the
// system: only a test that names ca() as its CA file trusts it.
class TestAuthority final
{
public:
    static constexpr int kToolTimeoutMs = 30000;

    bool make()
    {
        if (!m_dir.isValid())
            return false;
        const QString ext = path("server.ext");
        QFile f(ext);
        if (!f.open(QIODevice::WriteOnly)
            || f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                       "subjectAltName=IP:127.0.0.1,DNS:localhost\n") < 0)
            return false;
        f.close();
        const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        return run(QStringList{"req", "-x509"} + ec
                   + QStringList{"-keyout", path("ca.key"), "-out", ca(), "-days", "2", "-subj",
                                 "/CN=Xelo Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
            && run(QStringList{"req"} + ec
                   + QStringList{"-keyout", key(), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"})
            && run({"x509", "-req", "-in", path("server.csr"), "-CA", ca(), "-CAkey", path("ca.key"),
                    "-CAcreateserial", "-out", cert(), "-days", "2", "-extfile", ext});
    }

    // A server certificate the same authority signed for subjectAltName
    // san ("DNS:other.example.test"), as <name>.pem and <name>.key: trusted,
    // but for another name. Call after make().
    bool makeLeaf(const QString &name, const QString &san)
    {
        QFile f(m_dir.filePath(name + QStringLiteral(".ext")));
        if (!f.open(QIODevice::WriteOnly)
            || f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" + san.toLatin1()
                       + "\n")
                < 0)
            return false;
        f.close();
        const QString base = m_dir.filePath(name);
        return run(QStringList{"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                               "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + san.section(':', 1)})
            && run({"x509", "-req", "-in", base + ".csr", "-CA", ca(), "-CAkey", path("ca.key"), "-CAcreateserial",
                    "-out", base + ".pem", "-days", "2", "-extfile", f.fileName()});
    }

    QString ca() const { return path("ca.pem"); }
    QString cert() const { return path("server.pem"); }
    QString key() const { return path("server.key"); }
    QString folder() const { return m_dir.path(); }

private:
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    bool run(const QStringList &args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(kToolTimeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning("openssl %s: %s", qPrintable(args.join(' ')), p.readAll().constData());
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
};

// tests/fixtures/monitor/securesmtp.py on a free loopback port: aiosmtpd with
// the options given, every accepted message a file in outbox(), every byte
// the client sent in wire().
class SecureSmtpServer final
{
public:
    static constexpr int kReadyTimeoutMs = 15000;

    ~SecureSmtpServer() { stop(); }

    // password: the login's password, handed over in the environment.
    bool start(const QStringList &options, const QString &password = QString())
    {
        if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("out")))
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!password.isNull())
            env.insert(QStringLiteral("XELO_SMTP_TEST_PASSWORD"), password);
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("/usr/bin/python3"),
                       QStringList{QStringLiteral(XELO_FIXTURES "/monitor/securesmtp.py"), outbox(),
                                   m_dir.filePath(QStringLiteral("wire"))}
                           + options);
        if (!m_server.waitForStarted())
            return false;
        QDeadlineTimer deadline(kReadyTimeoutMs);
        while (!m_server.canReadLine()) {
            if (deadline.hasExpired() || m_server.state() != QProcess::Running)
                return false;
            m_server.waitForReadyRead(100);
        }
        const QByteArray line = m_server.readLine().trimmed();
        m_port = line.startsWith("PORT ") ? line.mid(5).toInt() : 0;
        return m_port > 0;
    }

    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

    int port() const { return m_port; }
    QString outbox() const { return m_dir.filePath(QStringLiteral("out")); }
    QString folder() const { return m_dir.path(); }
    QStringList delivered() const { return QDir(outbox()).entryList({QStringLiteral("*.json")}, QDir::Files); }
    // All the client sent since the last forgetWire(), over every connection.
    QByteArray wire() const { return wholeWire().mid(m_wireSeen); }
    // What the client sent before the first TLS record (a handshake starts
    // with byte 0x16); the whole wire when it never started TLS.
    QByteArray clearPart() const
    {
        const QByteArray w = wire();
        const qsizetype tls = w.indexOf('\x16');
        return tls < 0 ? w : w.left(tls);
    }
    void forgetWire() { m_wireSeen = wholeWire().size(); }

private:
    QByteArray wholeWire() const
    {
        QFile f(m_dir.filePath(QStringLiteral("wire")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
    qsizetype m_wireSeen = 0;
};
