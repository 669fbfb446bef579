#pragma once

#include "allowlist.h"

#include "link/dialogue.h"
#include "link/wire.h"
#include "platform/deadline.h"
#include "platform/icmpecho.h"

#include <QString>
#include <QStringList>
#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>

namespace Xelo::Exporter {

// Where a failed probe stopped; Overload: it never started, the exporter
// had no room for it.
enum class Stage { Echo, Connect, Login, Reply, Timeout, Overload };
QString stageName(Stage stage);

using Wire::kMonitorCommandCount;
using Wire::kReceiveChunkBytes;
inline constexpr int kMaxPasswordSends = Dialogue::kMaxPasswordSends;
inline constexpr qsizetype kMaxReplyChars = Dialogue::kMaxReplyChars;

// What every probe shares: fixed at start, read only afterwards.
struct ProbeSettings
{
    // The CLI password; unset when no password file was given.
    std::optional<QString> password;
    int pauseMs = 200;
    // Seam for the tests: an echo answered at once instead of the ICMP one
    // (unset: a real echo on the probe's own ICMP socket).
    std::function<EchoStatus(const QString &host, int timeoutMs)> echo;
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
    // The target is a name that resolved only outside the allowed ranges
    // (this address): nothing was sent to it, the request is refused.
    std::optional<QString> forbiddenAddress;
};

// Starts one conversation with one enclosure on the executor: the echo on
// its own ICMP socket, the connection, the login and the eight monitor
// commands, the pauses as timers. Nothing is shared with any other probe.
// Every handler of the probe runs on executor, so where more than one
// thread runs it, executor must be a strand of the probe's own. done is
// called once, on executor. settings must outlive the probe. Without
// withLog the result's log holds only the failure (it is shown for
// &debug=true alone, and writing it is a good part of a probe's cost).
// With allowed, a target name's address must pass its admitsResolved
// before anything is sent to it; allowed must outlive the probe.
void startProbe(const boost::asio::any_io_executor &executor, const ProbeSettings &settings, QString target,
                quint16 port, const Deadline &deadline, std::function<void(ProbeResult)> done, bool withLog = true,
                const AllowList *allowed = nullptr);

// How long a whole probe may take: the scrape's time-out less the offset,
// at most maxMs; without a usable header, maxMs.
int probeBudgetMs(const std::optional<QString> &scrapeTimeoutHeader, double offsetSeconds, int maxMs);

} // namespace Xelo::Exporter
