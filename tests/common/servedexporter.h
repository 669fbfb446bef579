#pragma once

// The exporter's HTTP server in the test's process, and what the tests of
// its front need: bcrypt hashes, test certificates, curl.

#include "server.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QtDebug>

#include <crypt.h>
#include <memory>
#include <thread>

namespace ServedExporter {

using namespace Xelo;
using namespace Xelo::Exporter;

inline constexpr int kWaitMs = 10000;
// Short bounds, so that a test sees each one act.
inline constexpr int kShortMs = 300;

// The exporter's server in this process, serving on a thread of its own.
struct Served
{
    ExporterConfig config;
    std::unique_ptr<ExporterServer> server;
    std::thread thread;

    Served()
    {
        config.listenPort = 0;
        config.probe.pauseMs = 5;
        config.probe.echo = [](const QString &, int) { return EchoStatus::Success; };
        config.allowed.addCidr(QStringLiteral("127.0.0.0/8"));
    }
    ~Served()
    {
        if (server) {
            server->stop();
            thread.join();
        }
    }
    bool start()
    {
        server = std::make_unique<ExporterServer>(config);
        QString error;
        if (!server->bind(&error)) {
            qWarning("%s", qPrintable(error));
            server.reset();
            return false;
        }
        thread = std::thread([this] { server->serve(); });
        return true;
    }
    quint16 port() const { return server->port(); }
    QString metrics() const { return QString::fromStdString(server->metrics().body); }
};

// A bcrypt hash made here, at the lowest cost unless told.
inline QByteArray bcrypt(const QByteArray &password, int cost = 4)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt))
        return {};
    crypt_data data{};
    const char *out = crypt_r(password.constData(), salt, &data);
    return out && out[0] == '$' ? QByteArray(out) : QByteArray();
}

inline bool run(const QString &program, const QStringList &args, const QString &dir, QByteArray *out = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished(kWaitMs);
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A test CA with a server certificate for 127.0.0.1 and a client certificate.
inline bool makeCertificates(const QString &dir)
{
    const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!run("openssl", QStringList{"req", "-x509"} + key + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=xelo test CA"}, dir))
        return false;
    QFile ext(dir + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return false;
    ext.close();
    for (const QString name : {"server", "client"}) {
        if (!run("openssl", QStringList{"req"} + key + QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}, dir))
            return false;
        QStringList sign{"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                         "-out", name + ".pem", "-days", "1"};
        if (name == "server")
            sign << "-extfile" << "server.ext";
        if (!run("openssl", sign, dir))
            return false;
    }
    return true;
}

// curl's HTTP status (0: no answer, as when the TLS handshake fails).
inline int curlStatus(const QStringList &args, const QString &dir, QByteArray *body = nullptr)
{
    QByteArray out;
    run("curl", QStringList{"-sS", "--noproxy", "*", "--max-time", "5", "-o", "body.out", "-w", "%{http_code}"} + args,
        dir, &out);
    if (body) {
        QFile f(dir + "/body.out");
        *body = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    return out.left(3).toInt();
}

} // namespace ServedExporter
