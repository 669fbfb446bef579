#pragma once

#include "link/dialogue.h"
#include "link/wire.h"
#include "platform/deadline.h"
#include "platform/icmpecho.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

namespace Xelo {
class TcpStream;
}

namespace Xelo::Exporter {

// Where a failed probe stopped.
enum class Stage { Echo, Connect, Login, Reply, Timeout };
QString stageName(Stage stage);

using Wire::kMonitorCommandCount;
using Wire::kReceiveChunkBytes;
inline constexpr qsizetype kMaxReplyChars = Dialogue::kMaxReplyChars;

// What every probe shares: fixed at start, read only afterwards.
struct ProbeSettings
{
    // The CLI password; unset when no password file was given.
    std::optional<QString> password;
    int pauseMs = 200;
    // Seam for the tests: the echo (ICMP by default).
    std::function<EchoStatus(const QString &host, int timeoutMs)> echo =
        [](const QString &host, int timeoutMs) { return IcmpEcho(host, timeoutMs); };
};

// One probe's outcome. Replies are indexed like XeloMonCmds.
struct ProbeResult
{
    QString target;
    std::optional<Stage> failedStage;
    QString error; // why it failed, password masked
    std::array<std::optional<QString>, kMonitorCommandCount> replies;
    double durationSeconds = 0;
    QStringList log; // the probe's own log, password masked
};

// One conversation with one enclosure: its own connection, its own deadline,
// nothing shared with any other probe.
class Probe final
{
public:
    Probe(const ProbeSettings &settings, QString target, quint16 port, const Deadline &deadline);

    // Echo, connect, login, the eight monitor commands. Never throws.
    ProbeResult run();

private:
    QString masked(const QString &text) const;
    void note(const QString &line);
    void fail(Stage stage, const QString &why);
    bool converse(TcpStream &conn);
    bool ended(const Dialogue::Action &end);

    const ProbeSettings &m_settings;
    const quint16 m_port;
    const Deadline m_deadline;
    QElapsedTimer m_clock;
    ProbeResult m_result;
};

// How long a whole probe may take: the scrape's time-out less the offset,
// at most maxMs; without a usable header, maxMs.
int probeBudgetMs(const std::optional<QString> &scrapeTimeoutHeader, double offsetSeconds, int maxMs);

} // namespace Xelo::Exporter
