/*
 * Turns the command line into an ExporterConfig and runs the server until it stops. run() hands
 * the targets sub-command over to its own function; otherwise it checks the options in turn, and a
 * bad one ends the run with status 2 before anything listens. Then come the process-wide settings,
 * in an order that matters: signals are blocked before threads start, and the open-file limit is
 * raised and shared out before the server is built. Status 1 means a list that cannot be read, or
 * a failed bind or serve.
 */
#include "cli.h"

#include "config.h"
#include "logfmt.h"
#include "server.h"

#include "platform/debugoutput.h"
#include "platform/version.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Xelo::Exporter {
namespace {

// Goes to standard output for --help and to standard error after a usage error. The sizing rule
// under --probe.max-concurrent restates shareOpenFiles(), so the two have to change together. With
// L = 65536 and 8192 connections it gives (65536 - 64 - 8192) / 2 = 28640, which the connection
// count then caps at 8192.
const char kUsage[] = R"(usage: xelo-exporter [FLAGS]
       xelo-exporter targets IPList.txt [--port=N]

Probes enclosures on Prometheus's request: GET /probe?target=ADDRESS logs in to
the enclosure's CLI, runs the eight monitor commands and answers with its
metrics. GET /metrics gives the exporter's own metrics; POST /alertmanager
turns firing alerts into SNMP traps when --snmp.receiver is set.

Flags:
  --web.listen-address=HOST:PORT  address to listen on (default 127.0.0.1:9723)
  --web.config.file=PATH          TLS and basic auth (exporter-toolkit web
                                  configuration: tls_server_config,
                                  basic_auth_users with bcrypt hashes)
  --web.max-connections=N         open HTTP connections at most (default 8192)
  --web.max-connections-per-address=N
                                  of them from one client address (default 4096)
  --cli-password-file=PATH        file holding the CLI password (one trailing line
                                  end removed; a regular file of at most 4 KiB,
                                  readable by its owner only); without it no probe
                                  can log in
  --targets.file=PATH             address list file (IPList.txt format) of the
                                  targets a probe may go to; an entry HOST:PORT
                                  also allows that CLI port; repeatable. A
                                  listed host name is resolved at each probe:
                                  without --targets.allow-cidr the password
                                  goes wherever the resolver (/etc/hosts, DNS)
                                  points it
  --targets.allow-cidr=CIDR       range of allowed targets, e.g. 10.1.0.0/16;
                                  repeatable; a listed host name must then
                                  resolve into one of the ranges (403 if not)
  --targets.allow-port=N          CLI port any allowed target may be probed on
                                  with &port=, besides --probe.port; repeatable
  --probe.max-concurrent=N        probes at once; a probe takes 3 open files and
                                  lasts about 1.8 s, so N serve N x 33
                                  enclosures a minute. Default: sized from the
                                  open-file limit L (raised to its hard limit):
                                  (L - 64 - --web.max-connections) / 2, at most
                                  --web.max-connections, at least (L - 64) / 4
                                  (8192 under the unit's LimitNOFILE=65536)
  --probe.max-waiting=N           probe requests waiting for a slot; past that a
                                  probe fails at once at stage overload
                                  (default: as many as --probe.max-concurrent)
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
    // The returned status lets a caller report and leave in one statement, as in "return
    // usageError(...)".
    std::fprintf(stderr, "xelo-exporter: %s\n\n%s", qPrintable(message), kUsage);
    return 2;
}

// Port 0 passes here: hostPort() accepts it for the listen address, while the other callers refuse
// it themselves. The range test has to come before the cast, which would turn 65537 into 1.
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
    // The last colon splits, so that an IPv6 host keeps its own: "[::1]:9723" gives "[::1]" and
    // 9723, and the brackets are then taken off.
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
    // Stays -1 without --port; targetsJson() then leaves the port label out.
    int port = -1;
    for (const QString &a : args) {
        // Only the joined form "--port=N" is known, as this loop works without the option parser.
        // A second file name falls into the next branch, because list is already set.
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
        // An unreadable list gives status 1, which a script can tell from the 2 of a wrong command
        // line.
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
    // sigwait() needs both signals blocked in all threads, which run() sees to beforehand; in a
    // thread that had them unblocked, the default action would end the process.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The set is copied because this function returns while the thread still waits; the server is
    // held by reference. The thread waits once, so it does not act on a second signal during the
    // stop.
    std::thread([set, &server] {
        int sig = 0;
        sigwait(&set, &sig);
        Log::write(QStringLiteral("info"), QStringLiteral("stopping"),
                   {{QStringLiteral("signal"), QString::fromLatin1(sig == SIGINT ? "SIGINT" : "SIGTERM")}});
        server.stop();
    }).detach();
}

} // namespace

// Raises the soft open-file limit to the hard one; the soft limit in force.
rlim_t raiseOpenFileLimit()
{
    rlimit lim{};
    // 0 stands for a limit that could not be read, and shareOpenFiles() takes it as unknown.
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        // lim changes only when the system accepted the new limit, so a refused raise reports the
        // old soft limit.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    return lim.rlim_cur;
}

// Splits the open files between HTTP connections and probes. nullopt means that the limit cannot
// carry the number of probes asked for or, with none asked for, not even one.
std::optional<FileShares> shareOpenFiles(long long files, int maxConnections, std::optional<int> maxConcurrent)
{
    // With an unknown limit nothing can be computed: the number asked for, or the default, stands,
    // and the connections are not cut.
    if (files <= 0)
        return FileShares{maxConcurrent.value_or(kDefaultMaxConcurrent), maxConnections};
    const long long usable = files - kReservedFiles;
    // One of a probe's files is counted among the connections, so a probe takes this many besides.
    const long long besides = kFilesPerProbe - 1;
    long long probes = 0;
    if (maxConcurrent) {
        // A number that was asked for is kept or refused, never lowered. At 3 files a probe, 1000
        // probes need 3000 usable files; the 2000 they take besides leave at least 1000 for
        // connections, one for each probe.
        if (usable < *maxConcurrent * kFilesPerProbe)
            return std::nullopt;
        probes = *maxConcurrent;
    } else {
        // The first term gives probes what the connections leave over; the second keeps a quarter
        // of the usable files as a floor when connections would take nearly everything. With 3
        // files a probe, 960 usable and 8192 connections, the first is (960 - 8192) / 2 = -3616
        // and the second 960 / 4 = 240, so 240 probes run.
        probes = std::min<long long>(maxConnections,
                                     std::max((usable - maxConnections) / besides, usable / (2 * besides)));
        if (probes < 1)
            return std::nullopt;
    }
    // Connections get what the probes leave, up to the number asked for. In the case of 960 usable
    // files and 240 probes that is 960 - 480 = 480.
    return FileShares{int(probes), int(std::min<long long>(maxConnections, usable - probes * besides))};
}

// bareUnitMs is the worth of a number without a unit, and 0 makes the unit compulsory: "30" gives
// 30000 with 1000.0 and nullopt with 0. The pattern has no sign, so a negative duration does not
// match.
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
    // The pattern lets through no unit but ms, s and m, so what is left here is minutes: "1.5m"
    // gives 90000.
    return unit == QLatin1String("s") ? n * 1000.0 : n * 60000.0;
}

// Reads a secret for run(): the CLI password and both SNMPv3 keys come through here. The checks go
// from cheap to costly, and each refusal leaves its reason in errorMessage, which must not be
// null.
std::optional<QString> readPasswordFile(const QString &path, QString *errorMessage, const QString &credentialsDir)
{
    const auto refuse = [errorMessage](const QString &why) {
        *errorMessage = why;
        return std::nullopt;
    };
    // Non-blocking, so that a FIFO cannot hold the start.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    // Closes the descriptor on each return from here on. It is set up after the test for a failed
    // open, so it never gets a negative number.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    // fstat() asks about the open descriptor, so type, size and mode belong to the very file that
    // read() takes from, even if the path is replaced meanwhile. The error text is made before
    // Closer runs, as close() may change errno.
    if (::fstat(fd, &st) != 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return refuse(QStringLiteral("not a regular file"));
    if (st.st_size > kMaxPasswordFileBytes)
        return refuse(QStringLiteral("larger than %1 bytes").arg(kMaxPasswordFileBytes));
    // Canonical paths have links and ".." resolved, so a link is judged by where it leads. The
    // added slash keeps "/a/creds2/key" from counting as inside "/a/creds".
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const bool inCredentials = !credentialsDir.isEmpty()
        && canonical.startsWith(QFileInfo(credentialsDir).canonicalFilePath() + QLatin1Char('/'));
    // Any permission bit for group or others refuses the file: 0640 leaves 0040 and fails, 0600
    // and 0400 leave nothing and pass. Files in the credentials directory are exempt, since their
    // mode is not the operator's to choose.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && !inCredentials)
        return refuse(QStringLiteral("readable by group or others (mode %1); make it readable by its owner only "
                                     "(chmod 600) or pass it as a systemd credential")
                          .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    // One byte more than allowed, so that a file past the limit shows itself by filling it.
    QByteArray bytes(kMaxPasswordFileBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    // read() may return less than asked for, or be interrupted by a signal, so it is repeated
    // until the end of the file or a full buffer.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        got += n;
    }
    // Cuts off the part of the uninitialised buffer that no read has filled.
    bytes.truncate(got);
    // The size from fstat() is not enough: a file can grow after it, and some under /proc report 0
    // bytes while holding data.
    if (got > kMaxPasswordFileBytes)
        return refuse(QStringLiteral("larger than %1 bytes").arg(kMaxPasswordFileBytes));
    // The two-byte ending is tested first, because "\r\n" also ends with "\n" and would leave its
    // "\r" behind. Just one line end goes: "key\n\n" becomes "key\n" and is refused further down.
    if (bytes.endsWith("\r\n"))
        bytes.chop(2);
    else if (bytes.endsWith('\n'))
        bytes.chop(1);
    // Stateless makes a character cut off at the end of the bytes an error instead of a remainder
    // kept for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work when its result is turned into a QString, so the type has to be named
    // here and hasError() asked afterwards.
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return refuse(QStringLiteral("not valid UTF-8"));
    // Comes after the line end was cut, so a file with nothing but a line end counts as empty too.
    if (text.isEmpty())
        return refuse(QStringLiteral("the file is empty"));
    // The password goes out as one line: a line end or NUL inside would cut it.
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0)))
        return refuse(QStringLiteral("the password holds a line end or NUL besides its one trailing line end"));
    return text;
}

bool targetsJson(const QString &listPath, int cliPort, QByteArray *json, QString *errorMessage)
{
    const auto entries = readListFile(listPath, errorMessage);
    if (!entries)
        return false;
    // Stays an empty object without a port, so "labels" is present either way. The port is a
    // string because Prometheus label values are strings.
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
    // Looked for before the option parser runs, since run() refuses positional arguments after
    // parsing. The sub-command therefore has to be the first argument.
    if (!args.isEmpty() && args.first() == QLatin1String("targets"))
        return targetsCommand(args.mid(1));

    QCommandLineParser parser;
    // Reads "-help" as "--help" instead of as a row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const auto opt = [&](const char *name) {
        // The non-empty value name is what tells Qt that the option takes a value; without it,
        // "--probe.port=23" would be a parse error.
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        parser.addOption(o);
        return o;
    };
    const QCommandLineOption help(QStringLiteral("help")), version(QStringLiteral("version"));
    parser.addOption(help);
    parser.addOption(version);
    const auto listen = opt("web.listen-address"), passwordFile = opt("cli-password-file"),
               targetsFile = opt("targets.file"), allowCidr = opt("targets.allow-cidr"),
               allowPort = opt("targets.allow-port"), webConfig = opt("web.config.file"),
               maxConnections = opt("web.max-connections"),
               maxPerAddress = opt("web.max-connections-per-address"), maxWaiting = opt("probe.max-waiting"),
               maxConcurrent = opt("probe.max-concurrent"), offset = opt("probe.timeout-offset"),
               maxTimeout = opt("probe.max-timeout"), pause = opt("probe.pause"),
               probePort = opt("probe.port"), snmpReceiver = opt("snmp.receiver"),
               snmpPort = opt("snmp.port"), logFormat = opt("log.format"),
               snmpVersion = opt("snmp.version"), snmpUser = opt("snmp.user"),
               snmpLevel = opt("snmp.security-level"), snmpAuth = opt("snmp.auth-protocol"),
               snmpAuthKeyFile = opt("snmp.auth-key-file"), snmpPrivKeyFile = opt("snmp.priv-key-file"),
               snmpEngineId = opt("snmp.engine-id");
    // parse() reports an error back, where process() would print its own text and end the program.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Help and version are answered before any value is checked or file read, so they work beside
    // a wrong password path as well.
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

    // Starts with the defaults of ExporterConfig; the steps below overwrite a field where its
    // option is given, apart from the two time-outs, whose defaults stand here.
    ExporterConfig config;
    if (parser.isSet(listen)) {
        const auto hp = hostPort(parser.value(listen));
        if (!hp)
            return usageError(QStringLiteral("--web.listen-address needs HOST:PORT"));
        config.listenHost = hp->first;
        config.listenPort = hp->second;
    }
    if (parser.isSet(passwordFile)) {
        QString error;
        // systemd sets CREDENTIALS_DIRECTORY for a unit with credentials. Without the variable the
        // text is empty, and the rule on file modes has no exception.
        config.probe.password = readPasswordFile(parser.value(passwordFile), &error,
                                                 qEnvironmentVariable("CREDENTIALS_DIRECTORY"));
        if (!config.probe.password)
            return usageError(QStringLiteral("cannot read the password file %1: %2")
                                  .arg(parser.value(passwordFile), error));
    }
    // values() returns each occurrence of a repeated option, and the files add up in one allow
    // list. The first unreadable file stops the start, so no probe is refused later for want of
    // its entries.
    for (const QString &path : parser.values(targetsFile)) {
        QString error;
        if (!config.allowed.addListFile(path, &error))
            return usageError(QStringLiteral("cannot read the targets file %1: %2").arg(path, error));
    }
    for (const QString &cidr : parser.values(allowCidr)) {
        if (!config.allowed.addCidr(cidr))
            return usageError(QStringLiteral("not an IPv4 range: ") + cidr);
    }
    // An option that was not given counts as success and leaves the default in place. Otherwise 1
    // to 1000000 is accepted; 0, a negative number or "10k" fails without touching *out.
    const auto count = [&](const QCommandLineOption &o, int *out) {
        if (!parser.isSet(o))
            return true;
        bool ok = false;
        const int n = parser.value(o).toInt(&ok);
        if (ok && n >= 1 && n <= 1000000)
            *out = n;
        return ok && n >= 1 && n <= 1000000;
    };
    if (!count(maxConcurrent, &config.maxConcurrent))
        return usageError(QStringLiteral("--probe.max-concurrent needs a positive number"));
    if (!count(maxWaiting, &config.maxWaiting))
        return usageError(QStringLiteral("--probe.max-waiting needs a positive number"));
    if (!count(maxConnections, &config.maxConnections))
        return usageError(QStringLiteral("--web.max-connections needs a positive number"));
    if (!count(maxPerAddress, &config.maxConnectionsPerAddress))
        return usageError(QStringLiteral("--web.max-connections-per-address needs a positive number"));
    for (const QString &p : parser.values(allowPort)) {
        const auto n = portOf(p);
        if (!n || *n == 0)
            return usageError(QStringLiteral("--targets.allow-port needs a port number"));
        config.allowedPorts.insert(*n);
    }
    if (parser.isSet(webConfig)) {
        QString error;
        const auto web = readWebConfig(parser.value(webConfig), &error);
        if (!web)
            return usageError(QStringLiteral("cannot use the web configuration %1: %2")
                                  .arg(parser.value(webConfig), error));
        config.web = *web;
    }
    // Here a bare number means seconds, so "0.5" and "500ms" both give 500. The fallback is
    // written explicitly because the callers' variables start at 0.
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
    // Below one millisecond the cast to int would leave a limit of 0. The offset has no such test:
    // 0 is a valid offset.
    if (!seconds(maxTimeout, 30000, &maxMs) || maxMs < 1)
        return usageError(QStringLiteral("--probe.max-timeout needs seconds"));
    config.timeoutOffsetSeconds = offsetMs / 1000.0;
    // Capped at one hour before the cast, because a double beyond the range of int has no defined
    // conversion. "7200" quietly becomes 3600000 ms.
    config.maxTimeoutMs = int(std::min(maxMs, 3600000.0));
    if (parser.isSet(pause)) {
        // The 0 makes a unit compulsory, so that "200" is not taken for 200 seconds by one reader
        // and milliseconds by another. More than a minute is refused, which also keeps the cast to
        // int in range.
        const auto v = parseDurationMs(parser.value(pause), 0);
        if (!v || *v > 60000)
            return usageError(QStringLiteral("--probe.pause needs a duration such as 200ms or 0.2s"));
        config.probe.pauseMs = int(*v);
    }
    // Works like count: an absent option keeps the default and succeeds, and port 0 fails.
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
    // A blank value counts as no receiver, so a unit file may pass an unset variable here.
    if (parser.isSet(snmpReceiver) && !parser.value(snmpReceiver).trimmed().isEmpty())
        config.snmpReceiver = parser.value(snmpReceiver).trimmed();
    const QString trapVersion = parser.isSet(snmpVersion) ? parser.value(snmpVersion) : QStringLiteral("2c");
    // The other SNMPv3 flags are read in this branch alone; with version 2c they are accepted and
    // have no effect.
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
        // An ID that is absent or unusable ends the start, and the message offers a new one to
        // register at the receiver and pass next time.
        if (v3.engineId.isEmpty())
            return usageError(QStringLiteral("--snmp.version=3 needs --snmp.engine-id, hex of 5 to 32 octets "
                                             "(a new one: 0x%1)")
                                  .arg(NewEngineId()));
        // The keys follow the password file's rules; a key too short
        // cannot make an SNMPv3 key.
        const auto key = [&](const QCommandLineOption &o, QString *out) {
            // The helper returns the text of the problem, or an empty string once *out holds the
            // key.
            if (!parser.isSet(o))
                return QStringLiteral("--snmp.version=3 needs --%1").arg(o.names().first());
            QString error;
            const std::optional<QString> text = readPasswordFile(parser.value(o), &error, qEnvironmentVariable("CREDENTIALS_DIRECTORY"));
            if (!text)
                return QStringLiteral("cannot read the key file %1: %2").arg(parser.value(o), error);
            if (text->size() < kMinTrapKeyLength)
                return QStringLiteral("the key in %1 has fewer than %2 characters").arg(parser.value(o)).arg(kMinTrapKeyLength);
            *out = *text;
            return QString();
        };
        // The privacy key is looked at when the authentication key was fine and the level is
        // authPriv. With authNoPriv a given privacy key file is not even opened.
        QString problem = key(snmpAuthKeyFile, &v3.authKey);
        if (problem.isEmpty() && v3.privacy)
            problem = key(snmpPrivKeyFile, &v3.privKey);
        if (!problem.isEmpty())
            return usageError(problem);
        // Set after all checks have passed, so config never holds half an SNMPv3 setup.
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
    // A new thread inherits the mask of the thread that makes it, so blocking here covers those
    // started later from this one.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    // The trap layer's lines become log records too.
    Debug::setSink([](const QString &chunk) {
        // Trimming takes off the chunk's own line end; a chunk of nothing but white space makes no
        // record.
        const QString text = chunk.trimmed();
        if (!text.isEmpty())
            Log::write(QStringLiteral("debug"), text, {{QStringLiteral("component"), QStringLiteral("core")}});
    });

    // Neither the password nor the TLS key may end up in a core dump.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    const rlim_t files = raiseOpenFileLimit();
    // An unlimited rlim_t is the largest unsigned value and would turn negative as a long long,
    // which shareOpenFiles() reads as unknown. The cap of 2^40 prevents that. A number of probes
    // is passed on only when the operator gave one; otherwise it is worked out from the limit.
    const auto shares = shareOpenFiles((long long)std::min<rlim_t>(files, rlim_t(1) << 40),
                                       config.maxConnections,
                                       parser.isSet(maxConcurrent) ? std::optional(config.maxConcurrent) : std::nullopt);
    // The two failures differ in their remedy: here a lower --probe.max-concurrent helps too,
    // while below the limit is too small for even a single probe.
    if (!shares && parser.isSet(maxConcurrent)) {
        std::fprintf(stderr,
                     "xelo-exporter: --probe.max-concurrent=%d needs about %lld open files, and this process may "
                     "open %llu (raise LimitNOFILE, or ulimit -n, or lower --probe.max-concurrent)\n",
                     config.maxConcurrent, config.maxConcurrent * kFilesPerProbe + kReservedFiles,
                     static_cast<unsigned long long>(files));
        return 2;
    }
    if (!shares) {
        std::fprintf(stderr,
                     "xelo-exporter: this process may open %llu files, too few for one probe besides the %lld the "
                     "exporter keeps (raise LimitNOFILE, or ulimit -n)\n",
                     static_cast<unsigned long long>(files), kReservedFiles);
        return 2;
    }
    config.maxConcurrent = shares->maxConcurrent;
    // shareOpenFiles() can lower the number of connections but not raise it. Lowering it is worth
    // a warning, not a refusal, because the exporter still works with fewer.
    if (shares->maxConnections < config.maxConnections) {
        config.maxConnections = shares->maxConnections;
        Log::write(QStringLiteral("warn"), QStringLiteral("fewer HTTP connections than asked, for the open-file limit"),
                   {{QStringLiteral("max_connections"), QString::number(config.maxConnections)},
                    {QStringLiteral("open_files"), QString::number(files)}});
    }
    if (config.snmpReceiver && config.web.users.empty() && config.listenHost != QLatin1String("127.0.0.1")
        && config.listenHost != QLatin1String("::1") && config.listenHost != QLatin1String("localhost"))
        Log::write(QStringLiteral("warn"), QStringLiteral("the webhook takes notifications from anyone who reaches "
                                                          "the listen address; set basic_auth_users in "
                                                          "--web.config.file"));

    // Not an error: with empty lists check() allows no target, but the server still starts.
    if (config.allowed.isEmpty())
        Log::write(QStringLiteral("warn"), QStringLiteral("no target is allowed; give --targets.file or --targets.allow-cidr"));
    if (!config.probe.password)
        Log::write(QStringLiteral("warn"), QStringLiteral("no --cli-password-file; enclosures that ask for a password fail at stage login"));

    // Built once the counts above are final, since they differ from the options when the open-file
    // limit is low.
    ExporterServer server(config);
    QString error;
    // Binding comes before the signal thread and the "listening" record, so a failed bind returns
    // with no thread holding a reference to the server.
    if (!server.bind(&error)) {
        Log::write(QStringLiteral("error"), error);
        return 1;
    }
    stopOnSignals(server);
    // The port is asked of the server, as the configured one may be 0. The counts are those left
    // after the open-file limit was shared out.
    Log::write(QStringLiteral("info"), QStringLiteral("listening"),
               {{QStringLiteral("address"), QStringLiteral("%1:%2").arg(config.listenHost).arg(server.port())},
                {QStringLiteral("version"), QString::fromLatin1(kVersion)},
                {QStringLiteral("max_concurrent"), QString::number(config.maxConcurrent)},
                {QStringLiteral("max_connections"), QString::number(config.maxConnections)},
                {QStringLiteral("tls"), config.web.tls ? QStringLiteral("true") : QStringLiteral("false")},
                {QStringLiteral("basic_auth"), config.web.users.empty() ? QStringLiteral("false") : QStringLiteral("true")},
                {QStringLiteral("open_files"), QString::number(files)}});
    const bool ok = server.serve();
    Log::write(QStringLiteral("info"), QStringLiteral("stopped"));
    // A failed serve() gives status 1, so a service manager can tell it from an orderly stop.
    return ok ? 0 : 1;
}

} // namespace Xelo::Exporter
