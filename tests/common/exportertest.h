#pragma once

#include "simrunner.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// Writes bytes to a file of dir; its path, or an empty text when it cannot.
inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes,
                         QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                             | QFile::ReadOther)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.setPermissions(permissions))
        return {};
    return f.fileName();
}

// A file only its owner may read, as a password file must be.
inline QString writeSecret(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    return writeFile(dir, name, bytes, QFile::ReadOwner | QFile::WriteOwner);
}

// promtool's verdict on an exposition; empty when it is clean.
inline QString promtoolProblems(const QString &text, int waitMs = 10000)
{
    QProcess p;
    p.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!p.waitForStarted(waitMs))
        return QStringLiteral("promtool cannot be started (scripts/setup installs it)");
    p.write(text.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(waitMs);
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitCode() == 0 ? QString() : out + QStringLiteral(" (exit %1)").arg(p.exitCode());
}


// The simulator with a silent enclosure (127.0.0.2: accepts and never
// speaks) and a healthy one (127.0.0.3).
inline bool startSilentAndHealthy(SimRunner &sim)
{
    QJsonObject silent = SimRunner::healthyScenario();
    silent.insert("faults", QJsonObject{{"hangAfter", 0}});
    sim.setScenario(QStringLiteral("127.0.0.2"), silent);
    sim.setScenario(QStringLiteral("127.0.0.3"), SimRunner::healthyScenario());
    return sim.start();
}
