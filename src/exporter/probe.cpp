#include "probe.h"

#include "link/blockingdriver.h"
#include "monitor/readings.h"
#include "platform/failure.h"
#include "platform/tcpstream.h"

#include <cmath>

namespace Xelo::Exporter {
namespace {

// Enough of a chunk for the debug log; the rest is counted, not shown.
constexpr qsizetype kLoggedChars = 4096;

} // namespace

QString stageName(Stage stage)
{
    switch (stage) {
    case Stage::Echo: return QStringLiteral("echo");
    case Stage::Connect: return QStringLiteral("connect");
    case Stage::Login: return QStringLiteral("login");
    case Stage::Reply: return QStringLiteral("reply");
    case Stage::Timeout: return QStringLiteral("timeout");
    }
    return {};
}

int probeBudgetMs(const std::optional<QString> &scrapeTimeoutHeader, double offsetSeconds, int maxMs)
{
    if (!scrapeTimeoutHeader)
        return maxMs;
    bool ok = false;
    const double seconds = scrapeTimeoutHeader->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0)
        return maxMs;
    // An offset larger than the time-out itself would leave nothing.
    const double usable = seconds - offsetSeconds > 0 ? seconds - offsetSeconds : seconds;
    return int(std::min<double>(usable * 1000.0, maxMs));
}

Probe::Probe(const ProbeSettings &settings, QString target, quint16 port, const Deadline &deadline)
    : m_settings(settings), m_port(port), m_deadline(deadline)
{
    m_result.target = std::move(target);
}

QString Probe::masked(const QString &text) const
{
    return m_settings.password ? Wire::maskPassword(text, *m_settings.password) : text;
}

void Probe::note(const QString &line)
{
    m_result.log.append(QStringLiteral("%1s %2")
                            .arg(double(m_clock.nsecsElapsed()) / 1e9, 0, 'f', 3)
                            .arg(masked(line)));
}

void Probe::fail(Stage stage, const QString &why)
{
    m_result.failedStage = stage;
    m_result.error = masked(why);
    note(QStringLiteral("probe failed at stage %1: %2").arg(stageName(stage), why));
}

ProbeResult Probe::run()
{
    m_clock.start();
    const QString &target = m_result.target;
    try {
        const int echoWait = m_deadline.remainingMs(kEchoTimeoutMs);
        if (echoWait == 0) {
            fail(Stage::Timeout, QStringLiteral("no time left for the echo"));
        } else {
            note(QStringLiteral("echo %1 (wait at most %2 ms)").arg(target).arg(echoWait));
            EchoStatus status = EchoStatus::OtherFailure;
            QString echoError;
            try {
                status = m_settings.echo(target, echoWait);
            } catch (const std::exception &e) {
                echoError = failureText(e);
            }
            if (!echoError.isEmpty()) {
                fail(Stage::Echo, QStringLiteral("echo failed: ") + echoError);
            } else if (status != EchoStatus::Success) {
                static const char *const kWhy[] = {"success", "timed out", "unreachable", "failed"};
                fail(Stage::Echo, QStringLiteral("no echo reply (%1)").arg(QLatin1String(kWhy[int(status)])));
            }
        }
        if (!m_result.failedStage) {
            TcpStream conn;
            const int connectWait = m_deadline.remainingMs(INT32_MAX);
            note(QStringLiteral("connect %1:%2").arg(target).arg(m_port));
            try {
                if (connectWait == 0)
                    throw TimeoutFailure(QStringLiteral("no time left to connect"));
                conn.connectTo(target, m_port, connectWait);
            } catch (const TimeoutFailure &e) {
                fail(m_deadline.remainingMs(1) == 0 ? Stage::Timeout : Stage::Connect, e.message());
            } catch (const std::exception &e) {
                fail(Stage::Connect, QStringLiteral("connection failed: ") + failureText(e));
            }
            if (!m_result.failedStage && converse(conn))
                note(QStringLiteral("all %1 replies received").arg(kMonitorCommandCount));
            conn.shutdown();
        }
    } catch (const std::exception &e) {
        if (!m_result.failedStage)
            fail(Stage::Reply, failureText(e));
    }
    m_result.durationSeconds = double(m_clock.nsecsElapsed()) / 1e9;
    return std::move(m_result);
}

// The monitor's conversation (see Dialogue), on this probe's own connection
// and deadline.
bool Probe::converse(TcpStream &conn)
{
    Dialogue d(Dialogue::Role::Probe, m_settings.password, m_settings.pauseMs);
    BlockingRun run;
    run.nextWaitMs = [&] { return m_deadline.remainingMs(INT32_MAX); };
    run.timedOut = [](const TimeoutFailure &) { return Dialogue::Ending::OverBound; };
    run.pauseMs = [&](int ms) { return m_deadline.remainingMs(ms); };
    run.onAction = [&](const Dialogue::Action &a) {
        switch (a.type) {
        case Dialogue::Action::Type::Send:
            note(QStringLiteral("send %1").arg(a.command < 0 ? QStringLiteral("password line")
                                                             : Readings::quoted(a.text.trimmed())));
            break;
        case Dialogue::Action::Type::Received:
            note(QStringLiteral("received %1 bytes: %2")
                     .arg(a.byteCount)
                     .arg(Readings::quoted(a.text.left(kLoggedChars))));
            break;
        case Dialogue::Action::Type::Reply:
            m_result.replies[size_t(a.command)] = a.text;
            break;
        default:
            break;
        }
    };
    return ended(runBlocking(d, conn, run).end);
}

bool Probe::ended(const Dialogue::Action &end)
{
    const auto progress = [&] { return QStringLiteral("%1 of %2 replies").arg(end.replies).arg(kMonitorCommandCount); };
    switch (end.ending) {
    case Dialogue::Ending::Complete:
        return true;
    case Dialogue::Ending::Silent:
    case Dialogue::Ending::OverBound:
        fail(Stage::Timeout, QStringLiteral("no complete reply before the probe's deadline (%1)").arg(progress()));
        break;
    case Dialogue::Ending::Closed:
        fail(end.loggingIn ? Stage::Login : Stage::Reply,
             QStringLiteral("the enclosure closed the connection after %1").arg(progress()));
        break;
    case Dialogue::Ending::PasswordMissing:
        fail(Stage::Login, QStringLiteral("the enclosure asks for a password and none is configured"));
        break;
    case Dialogue::Ending::LoginRefused:
        fail(Stage::Login, QStringLiteral("the enclosure asked for the password again after %1 attempts")
                               .arg(Dialogue::kMaxPasswordSends));
        break;
    case Dialogue::Ending::ReplyTooLong:
        fail(Stage::Reply, QStringLiteral("a reply grew past %1 characters without a prompt").arg(kMaxReplyChars));
        break;
    case Dialogue::Ending::Broken:
        fail(Stage::Reply, QStringLiteral("the connection failed after %1").arg(progress()));
        break;
    }
    return false;
}

} // namespace Xelo::Exporter
