#pragma once

#include <QLatin1StringView>
#include <QString>
#include <vector>

namespace Xelo {

// The text of one reply as its chunks arrive. A marker search looks only at
// what was added since the last search for that marker (plus the marker's
// length less one, for a marker split between two chunks), so a peer that
// streams without ever ending its reply costs time in proportion to what it
// sends, not to its square.
//
// With a bound, text that grows past it is dropped once: append() reports
// it, and until clear() the further chunks are searched but not kept.
class ReplyBuffer final
{
public:
    // maxChars 0: no bound.
    explicit ReplyBuffer(qsizetype maxChars = 0) : m_maxChars(maxChars) {}

    // True when this chunk took the text past the bound and it was dropped.
    bool append(const QString &chunk);
    // Whether the reply so far contains marker (case-sensitive). Once found,
    // it stays found until clear().
    bool contains(QLatin1StringView marker);
    const QString &text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    // True from the drop until clear().
    bool dropping() const { return m_dropping; }
    void clear();

private:
    struct Scan
    {
        QLatin1StringView marker;
        qsizetype from = 0;
        bool found = false;
    };

    void discardFront(qsizetype n);

    const qsizetype m_maxChars;
    QString m_text;
    bool m_dropping = false;
    std::vector<Scan> m_scans;
};

} // namespace Xelo
