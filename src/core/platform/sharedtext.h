#pragma once

#include <QString>
#include <mutex>

namespace Xelo {

// One process-wide text value shared between threads. A null QString means
// "no value" (unset); an empty non-null QString is an empty text. Every read,
// replacement and exchange is one short critical section; no lock spans two
// accesses.
class SharedText final
{
public:
    SharedText() = default;
    explicit SharedText(const QString &initial) : m_value(initial) {}
    SharedText(const SharedText &) = delete;
    SharedText &operator=(const SharedText &) = delete;

    QString get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(const QString &value)
    {
        std::lock_guard lock(m_mutex);
        m_value = value;
    }
    // Takes the value and leaves no value behind, in one step.
    QString take()
    {
        std::lock_guard lock(m_mutex);
        QString v = m_value;
        m_value = QString();
        return v;
    }
    // Stores value only while no value is held.
    void setIfEmpty(const QString &value)
    {
        std::lock_guard lock(m_mutex);
        if (m_value.isNull())
            m_value = value;
    }

    // Stores value while no text (unset or empty) is held; returns the text
    // held afterwards, in one step.
    QString setIfEmptyAndGet(const QString &value)
    {
        std::lock_guard lock(m_mutex);
        if (m_value.isEmpty())
            m_value = value;
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    QString m_value;
};

} // namespace Xelo
