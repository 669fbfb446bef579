#pragma once

#include <QString>
#include <optional>

namespace Xelo {

// A mail address as the console accepts it: an addr-spec "local@domain"
// (dot-atom or quoted local part in ASCII; a host-name domain, international
// ones included, or a [literal]), optionally as "Name <local@domain>" with a
// plain or quoted display name. Blanks and tabs may surround the whole entry;
// line breaks and other control characters never parse, so no setting can add
// a header line.
struct MailAddress
{
    QString displayName; // empty when none
    QString addrSpec;    // ASCII, the domain in its ACE form

    // whyNot, when given, receives the reason for an address that is well
    // formed but cannot be sent (a local part outside ASCII).
    static std::optional<MailAddress> parse(const QString &text, QString *whyNot = nullptr);
    // The header form: "addr", "\"Name\" <addr>" or an encoded-word name.
    QByteArray headerForm() const;
};

// RFC 2047 "B" encoded-words for a text that is not plain printable ASCII;
// the text itself otherwise. Words are folded with CRLF + space.
QByteArray encodeHeaderText(const QString &text);

} // namespace Xelo
