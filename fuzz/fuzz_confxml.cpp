// The configuration reader on any file, with the property that what it read
// survives a write and a second read: read -> write -> read gives the same
// values (empty text comes back unset).
#include "config/confxml.h"
#include "config/guiconf.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <array>

using namespace Xelo;

namespace {

bool g_writeFailed = false;

std::array<QString, 7> settings()
{
    const GUIConf c;
    return {c.enSnmp(), c.snmpRecvIp(), c.enMail(), c.smtpIp(), c.smtpPort(), c.sender(), c.recipient()};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    XeloFuzz::enterPrivateFolder();
    Debug::setSink([](const QString &chunk) {
        if (chunk.startsWith(QLatin1String("Error MSG:")))
            g_writeFailed = true;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        QFile f(kConfFileName);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(XeloFuzz::bytes(data, size)) == qint64(size));
    }
    GUIConf::resetToDefaults();
    QString error;
    ReadConfXml(&error);
    const std::array<QString, 7> first = settings();

    // Each unreadable input leaves a copy of itself beside the file; the
    // copies are the write's own business, not this target's, and a long run
    // would use up their names.
    for (const QString &copy : QDir().entryList({kConfFileName + QStringLiteral(".unreadable*")}, QDir::Files))
        QFile::remove(copy);
    g_writeFailed = false;
    WriteConfXml();
    // Whatever the reader accepted the writer must be able to carry.
    FUZZ_CHECK(!g_writeFailed);

    GUIConf::resetToDefaults();
    FUZZ_CHECK(ReadConfXml(&error));
    const std::array<QString, 7> second = settings();
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i].isEmpty())
            FUZZ_CHECK(second[i].isNull());
        else
            FUZZ_CHECK(second[i] == first[i]);
    }
    return 0;
}
