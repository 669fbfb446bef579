#pragma once

#include "platform/debugoutput.h"

#include <QStringList>
#include <mutex>

// Captures the debug output for the lifetime of the object.
class DebugCapture
{
public:
    DebugCapture()
    {
        Xelo::Debug::setSink([this](const QString &chunk) {
            std::lock_guard lock(m_mutex);
            m_text += chunk;
        });
    }
    ~DebugCapture() { Xelo::Debug::setSink({}); }
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    QString text() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    // The text split at "\n"; a final empty piece after the last line end is dropped.
    QStringList lines() const
    {
        QStringList l = text().split(QLatin1Char('\n'));
        if (!l.isEmpty() && l.last().isEmpty())
            l.removeLast();
        return l;
    }
    bool contains(const QString &s) const { return text().contains(s); }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_text.clear();
    }

private:
    mutable std::mutex m_mutex;
    QString m_text;
};
