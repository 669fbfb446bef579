#include "cli.h"

#include "config.h"
#include "logfmt.h"
#include "server.h"

#include "platform/debugoutput.h"
#include "platform/version.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

namespace Xelo::Exporter {
namespace {

const char kUsage[] = R"(usage: xelo-exporter [FLAGS]
       xelo-exporter targets IPList.txt [--port=N]

Probes enclosures on Prometheus's request: GET /probe?target=ADDRESS logs in to
the enclosure's CLI, runs the eight monitor commands and answers with its
metrics. GET /metrics gives the exporter's own metrics; POST /alertmanager
turns firing alerts into SNMP traps when --snmp.receiver is set.

Flags:
  --web.listen-address=HOST:PORT  address to listen on (default 127.0.0.1:9723)
  --cli-password-file=PATH        file holding the CLI password (trailing line end
                                  removed); without it no probe can log in
  --targets.file=PATH             address list file (IPList.txt format) of the
                                  targets a probe may go to; repeatable
  --targets.allow-cidr=CIDR       range of allowed targets, e.g. 10.1.0.0/16;
                                  repeatable
  --probe.max-concurrent=N        probes at once; more wait within their time-out
                                  (default 4 x cores, at least 16)
  --probe.timeout-offset=SECONDS  subtracted from the scrape's time-out (default 0.5)
  --probe.max-timeout=SECONDS     longest probe (default 30)
  --probe.pause=DURATION          pause after each line sent (default 200ms)
  --probe.port=N                  CLI port of the enclosures (default 23)
  --snmp.receiver=ADDRESS         trap receiver for POST /alertmanager
  --snmp.port=N                   its UDP port (default 162)
  --snmp.version=2c|3             trap version (default 2c, with the alert
                                  community); 3 needs the flags below
  --snmp.user=NAME                SNMPv3 user
  --snmp.security-level=LEVEL     authPriv (default; AES-128) or authNoPriv
  --snmp.auth-protocol=PROTOCOL   SHA-256 (default) or SHA-1
  --snmp.auth-key-file=PATH       file holding the authentication key (same
                                  rules as the password file; 8 characters
                                  at least)
  --snmp.priv-key-file=PATH       file holding the privacy key (authPriv)
  --snmp.engine-id=HEX            this exporter's engine ID, 5 to 32 octets,
                                  as registered at the receiver
  --log.format=logfmt             log format on standard error (only logfmt)
  --help                          this text
  --version                       the version

Sub-command:
  targets IPList.txt [--port=N]   prints Prometheus file_sd JSON for the list;
                                  with --port, every target is probed on that
                                  CLI port (label __param_port)
)";

int usageError(const QString &message)
{
    std::fprintf(stderr, "xelo-exporter: %s\n\n%s", qPrintable(message), kUsage);
    return 2;
}

std::optional<quint16> portOf(const QString &text)
{
    bool ok = false;
    const uint n = text.toUInt(&ok);
    if (!ok || n > 65535)
        return std::nullopt;
    return quint16(n);
}

std::optional<std::pair<QString, quint16>> hostPort(const QString &text)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const auto port = portOf(text.mid(colon + 1));
    if (!port)
        return std::nullopt;
    // An empty host listens on every address, as in the ecosystem's ":9723".
    return std::pair{host.isEmpty() ? QStringLiteral("0.0.0.0") : host, *port};
}

int targetsCommand(const QStringList &args)
{
    QString list;
    int port = -1;
    for (const QString &a : args) {
        if (a.startsWith(QLatin1String("--port="))) {
            const auto p = portOf(a.mid(7));
            if (!p || *p == 0)
                return usageError(QStringLiteral("--port needs a port number"));
            port = *p;
        } else if (a.startsWith(QLatin1String("-")) || !list.isEmpty()) {
            return usageError(QStringLiteral("unexpected argument to targets: ") + a);
        } else {
            list = a;
        }
    }
    if (list.isEmpty())
        return usageError(QStringLiteral("targets needs an address list file"));
    QByteArray json;
    QString error;
    if (!targetsJson(list, port, &json, &error)) {
        std::fprintf(stderr, "xelo-exporter: cannot read %s: %s\n", qPrintable(list), qPrintable(error));
        return 1;
    }
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// SIGINT and SIGTERM stop the server; waited for on a thread of their own.
void stopOnSignals(ExporterServer &server)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    std::thread([set, &server] {
        int sig = 0;
        sigwait(&set, &sig);
        Log::write(QStringLiteral("info"), QStringLiteral("stopping"),
                   {{QStringLiteral("signal"), QString::fromLatin1(sig == SIGINT ? "SIGINT" : "SIGTERM")}});
        server.stop();
    }).detach();
}

} // namespace

int defaultMaxConcurrent() { return std::max(16, 4 * QThread::idealThreadCount()); }

std::optional<double> parseDurationMs(const QString &text, double bareUnitMs)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d+(?:\\.\\d*)?|\\.\\d+)\\s*(ms|s|m)?\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const double n = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    if (unit.isEmpty())
        return bareUnitMs > 0 ? std::optional(n * bareUnitMs) : std::nullopt;
    if (unit == QLatin1String("ms"))
        return n;
    return unit == QLatin1String("s") ? n * 1000.0 : n * 60000.0;
}

std::optional<QString> readPasswordFile(const QString &path, QString *errorMessage)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *errorMessage = f.errorString();
        return std::nullopt;
    }
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    if (text.isEmpty()) {
        *errorMessage = QStringLiteral("the file is empty");
        return std::nullopt;
    }
    return text;
}

bool targetsJson(const QString &listPath, int cliPort, QByteArray *json, QString *errorMessage)
{
    const auto entries = readListFile(listPath, errorMessage);
    if (!entries)
        return false;
    QJsonObject labels;
    if (cliPort > 0)
        labels.insert(QStringLiteral("__param_port"), QString::number(cliPort));
    // Written by hand only to keep "targets" first, as the file_sd examples do.
    *json = "[{\"targets\":" + QJsonDocument(QJsonArray::fromStringList(*entries)).toJson(QJsonDocument::Compact)
        + ",\"labels\":" + QJsonDocument(labels).toJson(QJsonDocument::Compact) + "}]";
    return true;
}

int run(const QStringList &arguments)
{
    const QStringList args = arguments.mid(1);
    if (!args.isEmpty() && args.first() == QLatin1String("targets"))
        return targetsCommand(args.mid(1));

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const auto opt = [&](const char *name) {
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        parser.addOption(o);
        return o;
    };
    const QCommandLineOption help(QStringLiteral("help")), version(QStringLiteral("version"));
    parser.addOption(help);
    parser.addOption(version);
    const auto listen = opt("web.listen-address"), passwordFile = opt("cli-password-file"),
               targetsFile = opt("targets.file"), allowCidr = opt("targets.allow-cidr"),
               maxConcurrent = opt("probe.max-concurrent"), offset = opt("probe.timeout-offset"),
               maxTimeout = opt("probe.max-timeout"), pause = opt("probe.pause"),
               probePort = opt("probe.port"), snmpReceiver = opt("snmp.receiver"),
               snmpPort = opt("snmp.port"), logFormat = opt("log.format"),
               snmpVersion = opt("snmp.version"), snmpUser = opt("snmp.user"),
               snmpLevel = opt("snmp.security-level"), snmpAuth = opt("snmp.auth-protocol"),
               snmpAuthKeyFile = opt("snmp.auth-key-file"), snmpPrivKeyFile = opt("snmp.priv-key-file"),
               snmpEngineId = opt("snmp.engine-id");
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("xelo-exporter %s (Qt %s)\n", kVersion, qVersion());
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument: ") + parser.positionalArguments().first());

    ExporterConfig config;
    config.maxConcurrent = defaultMaxConcurrent();
    if (parser.isSet(listen)) {
        const auto hp = hostPort(parser.value(listen));
        if (!hp)
            return usageError(QStringLiteral("--web.listen-address needs HOST:PORT"));
        config.listenHost = hp->first;
        config.listenPort = hp->second;
    }
    if (parser.isSet(passwordFile)) {
        QString error;
        config.probe.password = readPasswordFile(parser.value(passwordFile), &error);
        if (!config.probe.password)
            return usageError(QStringLiteral("cannot read the password file %1: %2")
                                  .arg(parser.value(passwordFile), error));
    }
    for (const QString &path : parser.values(targetsFile)) {
        QString error;
        if (!config.allowed.addListFile(path, &error))
            return usageError(QStringLiteral("cannot read the targets file %1: %2").arg(path, error));
    }
    for (const QString &cidr : parser.values(allowCidr)) {
        if (!config.allowed.addCidr(cidr))
            return usageError(QStringLiteral("not an IPv4 range: ") + cidr);
    }
    if (parser.isSet(maxConcurrent)) {
        bool ok = false;
        config.maxConcurrent = parser.value(maxConcurrent).toInt(&ok);
        if (!ok || config.maxConcurrent < 1)
            return usageError(QStringLiteral("--probe.max-concurrent needs a positive number"));
    }
    const auto seconds = [&](const QCommandLineOption &o, double fallbackMs, double *ms) {
        if (!parser.isSet(o)) {
            *ms = fallbackMs;
            return true;
        }
        const auto v = parseDurationMs(parser.value(o), 1000.0);
        if (v)
            *ms = *v;
        return v.has_value();
    };
    double offsetMs = 0, maxMs = 0;
    if (!seconds(offset, 500, &offsetMs))
        return usageError(QStringLiteral("--probe.timeout-offset needs seconds"));
    if (!seconds(maxTimeout, 30000, &maxMs) || maxMs < 1)
        return usageError(QStringLiteral("--probe.max-timeout needs seconds"));
    config.timeoutOffsetSeconds = offsetMs / 1000.0;
    config.maxTimeoutMs = int(std::min(maxMs, 3600000.0));
    if (parser.isSet(pause)) {
        const auto v = parseDurationMs(parser.value(pause), 0);
        if (!v || *v > 60000)
            return usageError(QStringLiteral("--probe.pause needs a duration such as 200ms or 0.2s"));
        config.probe.pauseMs = int(*v);
    }
    const auto port = [&](const QCommandLineOption &o, quint16 *out) {
        if (!parser.isSet(o))
            return true;
        const auto p = portOf(parser.value(o));
        if (p && *p != 0)
            *out = *p;
        return p && *p != 0;
    };
    if (!port(probePort, &config.cliPort))
        return usageError(QStringLiteral("--probe.port needs a port number"));
    if (!port(snmpPort, &config.snmpPort))
        return usageError(QStringLiteral("--snmp.port needs a port number"));
    if (parser.isSet(snmpReceiver) && !parser.value(snmpReceiver).trimmed().isEmpty())
        config.snmpReceiver = parser.value(snmpReceiver).trimmed();
    const QString trapVersion = parser.isSet(snmpVersion) ? parser.value(snmpVersion) : QStringLiteral("2c");
    if (trapVersion == QLatin1String("3")) {
        TrapV3 v3;
        v3.user = parser.value(snmpUser);
        if (v3.user.isEmpty())
            return usageError(QStringLiteral("--snmp.version=3 needs --snmp.user"));
        const QString level = parser.isSet(snmpLevel) ? parser.value(snmpLevel) : QStringLiteral("authPriv");
        if (level != QLatin1String("authPriv") && level != QLatin1String("authNoPriv"))
            return usageError(QStringLiteral("--snmp.security-level is authPriv or authNoPriv"));
        v3.privacy = level == QLatin1String("authPriv");
        const QString auth = parser.isSet(snmpAuth) ? parser.value(snmpAuth) : QStringLiteral("SHA-256");
        if (auth != QLatin1String("SHA-256") && auth != QLatin1String("SHA-1"))
            return usageError(QStringLiteral("--snmp.auth-protocol is SHA-256 or SHA-1"));
        v3.sha256 = auth == QLatin1String("SHA-256");
        v3.engineId = EngineIdOctets(parser.value(snmpEngineId));
        if (v3.engineId.isEmpty())
            return usageError(QStringLiteral("--snmp.version=3 needs --snmp.engine-id, hex of 5 to 32 octets "
                                             "(a new one: 0x%1)")
                                  .arg(NewEngineId()));
        // The keys follow the password file's rules; a key too short
        // cannot make an SNMPv3 key.
        const auto key = [&](const QCommandLineOption &o, QString *out) {
            if (!parser.isSet(o))
                return QStringLiteral("--snmp.version=3 needs --%1").arg(o.names().first());
            QString error;
            const std::optional<QString> text = readPasswordFile(parser.value(o), &error);
            if (!text)
                return QStringLiteral("cannot read the key file %1: %2").arg(parser.value(o), error);
            if (text->size() < kMinTrapKeyLength)
                return QStringLiteral("the key in %1 has fewer than %2 characters").arg(parser.value(o)).arg(kMinTrapKeyLength);
            *out = *text;
            return QString();
        };
        QString problem = key(snmpAuthKeyFile, &v3.authKey);
        if (problem.isEmpty() && v3.privacy)
            problem = key(snmpPrivKeyFile, &v3.privKey);
        if (!problem.isEmpty())
            return usageError(problem);
        config.snmpV3 = v3;
    } else if (trapVersion != QLatin1String("2c")) {
        return usageError(QStringLiteral("--snmp.version is 2c or 3"));
    }
    if (parser.isSet(logFormat) && parser.value(logFormat) != QLatin1String("logfmt"))
        return usageError(QStringLiteral("--log.format supports only logfmt"));

    // Signals go to the one thread that waits for them; block them before
    // any other thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    // The trap layer's lines become log records too.
    Debug::setSink([](const QString &chunk) {
        const QString text = chunk.trimmed();
        if (!text.isEmpty())
            Log::write(QStringLiteral("debug"), text, {{QStringLiteral("component"), QStringLiteral("core")}});
    });

    if (config.allowed.isEmpty())
        Log::write(QStringLiteral("warn"), QStringLiteral("no target is allowed; give --targets.file or --targets.allow-cidr"));
    if (!config.probe.password)
        Log::write(QStringLiteral("warn"), QStringLiteral("no --cli-password-file; enclosures that ask for a password fail at stage login"));

    ExporterServer server(config);
    QString error;
    if (!server.bind(&error)) {
        Log::write(QStringLiteral("error"), error);
        return 1;
    }
    stopOnSignals(server);
    Log::write(QStringLiteral("info"), QStringLiteral("listening"),
               {{QStringLiteral("address"), QStringLiteral("%1:%2").arg(config.listenHost).arg(server.port())},
                {QStringLiteral("version"), QString::fromLatin1(kVersion)},
                {QStringLiteral("max_concurrent"), QString::number(config.maxConcurrent)}});
    const bool ok = server.serve();
    Log::write(QStringLiteral("info"), QStringLiteral("stopped"));
    return ok ? 0 : 1;
}

} // namespace Xelo::Exporter
