// The target rule of a probe request: an address list file, then a NUL, then
// the request's target ("/probe?target=...&port=...").
#include "allowlist.h"
#include "server.h"
#include "fuzzsupport.h"

#include <QFile>

using namespace Xelo::Exporter;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    XeloFuzz::silenceDebugOutput();
    XeloFuzz::enterPrivateFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = XeloFuzz::bytes(data, size);
    const qsizetype nul = input.indexOf('\0');
    const QByteArray list = nul < 0 ? input : input.left(nul);
    const QByteArray request = nul < 0 ? QByteArray("/probe?target=127.0.0.2") : input.mid(nul + 1);
    {
        QFile f(QStringLiteral("IPList.txt"));
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(list) == list.size());
    }
    AllowList allow;
    QString error;
    FUZZ_CHECK(allow.addListFile(QStringLiteral("IPList.txt"), &error));
    const auto entries = readListFile(QStringLiteral("IPList.txt"), &error);
    FUZZ_CHECK(entries.has_value());
    // Every listed address is allowed on the default port.
    for (const QString &e : *entries)
        if (parseIpv4(e))
            FUZZ_CHECK(allow.check(e, 23, 23, {}) == AllowList::Verdict::Allowed);

    const auto query = parseQuery(std::string_view(request.constData(), size_t(request.size())));
    const auto it = query.find("target");
    if (it == query.end())
        return 0;
    const QString target = QString::fromStdString(it->second);
    quint16 port = 23;
    if (const auto p = query.find("port"); p != query.end())
        port = quint16(QString::fromStdString(p->second).toUInt());
    const auto verdict = allow.check(target, port, 23, {});
    const auto anyPort = allow.check(target);
    // A port rule only ever narrows the target rule.
    FUZZ_CHECK(verdict == anyPort || (anyPort == AllowList::Verdict::Allowed && verdict == AllowList::Verdict::PortForbidden));
    if (verdict == AllowList::Verdict::Allowed) {
        // Only an address or a name goes to a socket: nothing a resolver or
        // URL parser would read differently.
        FUZZ_CHECK(!target.isEmpty());
        for (const QChar c : target)
            FUZZ_CHECK(c.isLetterOrNumber() && c.unicode() < 128 || c == QLatin1Char('.') || c == QLatin1Char('-'));
    }
    return 0;
}
