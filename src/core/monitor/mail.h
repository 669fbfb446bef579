#pragma once

#include <QString>

namespace Xelo {

inline constexpr long kSmtpConnectTimeoutMs = 30000;
inline constexpr long kSmtpTotalTimeoutMs = 60000;

// Sends one alert mail (subject "Xelo GUI") with the stored mail settings read
// at the moment of the call. Never fails towards the caller: a failure writes
// "Error MSG:" + message. Returns whether the server accepted it.
bool SendMail(const QString &text);

// The test mail of the mail dialog, from the dialog's (trimmed) texts, subject
// "Test Mail". Returns true when the server accepted it; on failure writes
// "Send test mail has error MSG:" + message and returns false.
bool SendTestMail(const QString &server, const QString &port, const QString &sender,
                  const QString &recipients);

// Replaces the two time-outs of every later send (tests shorten them).
void SetSmtpTimeouts(long connectMs = kSmtpConnectTimeoutMs, long totalMs = kSmtpTotalTimeoutMs);

} // namespace Xelo
