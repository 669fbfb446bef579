#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// A fresh temporary folder as the working directory, for one test function.
class ScopedWorkDir final
{
public:
    ScopedWorkDir() : m_previous(QDir::currentPath())
    {
        if (m_dir.isValid())
            QDir::setCurrent(m_dir.path());
    }
    ~ScopedWorkDir()
    {
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir::setCurrent(m_previous);
    }
    Q_DISABLE_COPY_MOVE(ScopedWorkDir)

    bool isValid() const { return m_dir.isValid() && QDir::currentPath() == QDir(m_dir.path()).canonicalPath(); }
    QString path() const { return m_dir.path(); }

    // Makes the folder read-only. Returns false when files can still be made
    // in it (as root), so a test relying on it must be skipped.
    bool makeReadOnly()
    {
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        QFile probe(QStringLiteral("probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            return false;
        }
        return true;
    }

    // File names in the folder, hidden ones included.
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                            QDir::Name);
    }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

// Caps the size of files this process writes, so that a write fails midway
// (works as root, unlike a read-only folder).
class FileSizeLimit final
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit capped = m_saved;
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }
    Q_DISABLE_COPY_MOVE(FileSizeLimit)

private:
    rlimit m_saved{};
};

inline QByteArray fileContent(const QString &name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<cannot open ") + name.toUtf8() + '>';
    return f.readAll();
}

// Makes `name` a FIFO, a link to /dev/zero, or a regular file one byte past
// `bound` bytes (sparse).
inline bool putSpecialFile(const QString &name, const QString &kind, qint64 bound)
{
    const QByteArray path = QFile::encodeName(name);
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(path.constData(), 0644) == 0;
    if (kind == QLatin1String("device"))
        return QFile::link(QStringLiteral("/dev/zero"), name);
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.resize(bound + 1);
}

// Runs op on a thread of its own and says whether it returned within boundMs.
// One still blocked then on the FIFO `name` is released by opening the FIFO at
// both ends, so that the test fails instead of hanging.
inline bool returnsWithin(const std::function<void()> &op, int boundMs, const QString &name)
{
    std::signal(SIGPIPE, SIG_IGN);
    auto done = std::async(std::launch::async, op);
    if (done.wait_for(std::chrono::milliseconds(boundMs)) == std::future_status::ready)
        return true;
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDWR | O_NONBLOCK);
    done.wait_for(std::chrono::milliseconds(boundMs));
    if (fd >= 0)
        ::close(fd);
    done.wait();
    return false;
}

inline bool putFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// An address list of exactly `bytes` bytes whose last entry is whole; a list
// of 4,090 bytes leaves an appended entry room for six bytes in its last page.
inline QByteArray addressListOfSize(qsizetype bytes)
{
    QByteArray list;
    for (int i = 0; list.size() < bytes; ++i)
        list += (i ? "," : "") + QByteArray("192.0.2.") + QByteArray::number(i % 250);
    list.truncate(bytes);
    if (list.endsWith(','))
        list[list.size() - 1] = '7';
    return list;
}
