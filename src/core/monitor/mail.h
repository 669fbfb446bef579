#pragma once

#include <QString>
#include <optional>

namespace Xelo {

inline constexpr long kSmtpConnectTimeoutMs = 30000;
inline constexpr long kSmtpTotalTimeoutMs = 60000;
// A site's CA file is read whole; far above any real bundle.
inline constexpr qsizetype kMaxCaFileBytes = 4 * 1024 * 1024;

// How the SMTP conversation is protected. With StartTls and Tls the server's
// certificate is verified (system trust store, plus the CA file when given);
// a connection that cannot be protected is never continued in clear.
enum class SmtpSecurity { None, StartTls, Tls };

// The stored text of a mode ("" or "none", "starttls", "tls"); nullopt for
// any other text, which no send accepts.
std::optional<SmtpSecurity> smtpSecurityFromText(const QString &text);
QString smtpSecurityText(SmtpSecurity mode); // "" for None, the default

struct MailSecurity
{
    QString mode;     // as stored: see smtpSecurityFromText
    QString user;     // empty: no login
    QString password; // never logged
    QString caFile;   // empty: the system's trust store alone

    // The stored settings at the moment of the call.
    static MailSecurity stored();
};

// What a send came to; the message never holds the password.
struct MailResult
{
    enum class Failure {
        None,
        Setting,    // a setting the send cannot use (port, address, CA file...)
        Connection, // no connection, or it broke or timed out
        Tls,        // TLS could not be set up or the certificate not verified
        Login,      // the server refused the login
        Refused,    // the server refused the sender, a recipient or the message
    };
    Failure failure = Failure::None;
    QString message;

    explicit operator bool() const { return failure == Failure::None; }
};

// Sends one alert mail (subject "Xelo GUI") with the stored mail settings read
// at the moment of the call. Never fails towards the caller: a failure writes
// "Error MSG:" + message. Returns whether the server accepted it; failure,
// when given, receives the message.
bool SendMail(const QString &text, QString *failure = nullptr);

// The test mail of the mail dialog, from the dialog's (trimmed) texts, subject
// "Test Mail". On failure writes "Send test mail has error MSG:" + message.
MailResult SendTestMail(const QString &server, const QString &port, const QString &sender,
                        const QString &recipients, const MailSecurity &security = {});

// Replaces the two time-outs of every later send (tests shorten them).
void SetSmtpTimeouts(long connectMs = kSmtpConnectTimeoutMs, long totalMs = kSmtpTotalTimeoutMs);

} // namespace Xelo
