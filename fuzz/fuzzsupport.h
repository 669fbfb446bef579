#pragma once

#include "platform/debugoutput.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

// A fuzz target states a property with FUZZ_CHECK: a broken one prints the
// condition and aborts, which libFuzzer reports as a crash with its input.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (false)

namespace XeloFuzz {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The debug output is not what a fuzz run looks at.
inline void silenceDebugOutput()
{
    Xelo::Debug::setSink([](const QString &) {});
}

// Targets that work on files of the working directory get a private one that
// lives as long as the process; in memory where there is a tmpfs, since every
// atomic write syncs.
inline void enterPrivateFolder()
{
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir dir(base + QStringLiteral("/xelo-fuzz-XXXXXX"));
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "cannot make a working folder\n");
        std::abort();
    }
}

} // namespace XeloFuzz
