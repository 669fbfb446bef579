#pragma once

#include "server.h"

#include <QString>
#include <chrono>
#include <mutex>
#include <optional>

namespace Xelo::Exporter {

class ExporterMetrics;

// Alerts of one notification at most; Alertmanager's webhook max_alerts
// keeps a notification within it.
inline constexpr int kMaxAlertsPerNotification = 100;
// Traps per second, with a burst of one full notification.
inline constexpr double kTrapsPerSecond = 20;
// A trap's text is an SNMP DisplayString: at most 255 octets.
inline constexpr int kMaxTrapTextChars = 255;
// What one log line shows of a text.
inline constexpr int kLoggedTextChars = 120;

// The trap rate bound: a token bucket. Thread-safe (one short lock).
class TrapBucket final
{
public:
    using Clock = std::chrono::steady_clock;
    // Takes n tokens when there are that many; false (nothing taken) otherwise.
    bool take(int n, Clock::time_point now = Clock::now());

private:
    std::mutex m_mutex;
    double m_tokens = kMaxAlertsPerNotification;                     // guarded by m_mutex
    std::optional<Clock::time_point> m_last; // guarded by m_mutex
};

// The texts of the firing alerts of an Alertmanager notification, each cut
// to the trap's limit; nullopt and the answer when it cannot be taken.
struct Notification
{
    QStringList texts;
    int cut = 0; // texts shortened to kMaxTrapTextChars
};
std::optional<Notification> parseNotification(const std::string &body, ExporterServer::Answer *refusal);

// Parses, bounds and sends: 200 when every trap was sent, 5xx when the
// exporter could not send one (so Alertmanager retries), 4xx for a
// notification it will never take. Sent is not delivered: a receiver
// does not acknowledge a trap, so one that is down goes unseen.
ExporterServer::Answer handleNotification(const ExporterConfig &config, TrapBucket &bucket, ExporterMetrics &metrics,
                                          const std::string &body);

// The one trap call: the alert's text to the configured receiver.
bool sendAlertTrap(const ExporterConfig &config, const QString &text);

} // namespace Xelo::Exporter
