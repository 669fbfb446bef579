// The mail address parser. An address that parses has a header form without
// CR, LF or any other control byte (apart from the folding of long encoded
// names, CR LF followed by a blank), and that form parses back to the same
// address.
#include "fuzzsupport.h"
#include "monitor/mailaddress.h"

using namespace Xelo;

namespace {

const QByteArray kWordStart("=?utf-8?B?");

// The display name that a header form's encoded words carry.
QString decodedName(const QString &name, bool encoded)
{
    if (!encoded)
        return name;
    QByteArray utf8;
    for (const QString &word : name.split(QLatin1Char(' '))) {
        const QByteArray w = word.toLatin1();
        FUZZ_CHECK(w.startsWith(kWordStart) && w.endsWith("?="));
        utf8 += QByteArray::fromBase64(w.mid(kWordStart.size(), w.size() - kWordStart.size() - 2));
    }
    return QString::fromUtf8(utf8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(XeloFuzz::bytes(data, size));
    const std::optional<MailAddress> a = MailAddress::parse(text);
    if (!a)
        return 0;
    FUZZ_CHECK(!a->addrSpec.isEmpty());

    const QByteArray header = a->headerForm();
    QByteArray unfolded = header;
    unfolded.replace("\r\n ", " ");
    for (const char c : unfolded) {
        const auto u = static_cast<unsigned char>(c);
        FUZZ_CHECK(u >= 0x20 && u < 0x7F);
    }

    const std::optional<MailAddress> back = MailAddress::parse(QString::fromLatin1(unfolded));
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->addrSpec == a->addrSpec);
    FUZZ_CHECK(decodedName(back->displayName, !a->displayName.isEmpty() && header.startsWith(kWordStart)) == a->displayName);
    return 0;
}
