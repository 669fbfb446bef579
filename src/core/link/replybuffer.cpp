/*
 * Collects reply text up to a size limit and answers whether a marker has arrived without
 * searching the whole text again. Each marker has its own scan position, which discardFront shifts
 * along with the text.
 */
#include "link/replybuffer.h"

#include <algorithm>

namespace Xelo {
namespace {

// Kept of dropped text so that a marker split at a chunk boundary is still
// found; longer than any marker searched for.
constexpr qsizetype kCarryChars = 16;

} // namespace

bool ReplyBuffer::append(const QString &chunk)
{
    if (m_dropping) {
        if (m_text.size() > kCarryChars)
            discardFront(m_text.size() - kCarryChars);
        m_text += chunk;
        return false;
    }
    m_text += chunk;
    if (m_maxChars <= 0 || m_text.size() <= m_maxChars)
        return false;
    m_dropping = true;
    // Keeps the last 16 characters; true is returned for this chunk only, as later ones take the
    // dropping branch until clear().
    discardFront(m_text.size() - std::min(m_text.size(), kCarryChars));
    return true;
}

bool ReplyBuffer::contains(QLatin1StringView marker)
{
    auto it = std::find_if(m_scans.begin(), m_scans.end(),
                           [&](const Scan &s) { return s.marker == marker; });
    if (it == m_scans.end()) {
        m_scans.push_back({marker});
        it = m_scans.end() - 1;
    }
    if (it->found)
        return true;
    // Steps back far enough to find a split marker: for five characters scanned up to 100, the
    // search resumes at 96.
    const qsizetype from = std::max<qsizetype>(0, it->from - (marker.size() - 1));
    it->found = QStringView(m_text).sliced(from).contains(marker);
    it->from = m_text.size();
    return it->found;
}

void ReplyBuffer::clear()
{
    m_text.clear();
    m_dropping = false;
    m_scans.clear();
}

void ReplyBuffer::discardFront(qsizetype n)
{
    if (n <= 0)
        return;
    m_text.remove(0, n);
    for (Scan &s : m_scans)
        s.from = std::max<qsizetype>(0, s.from - n);
}

} // namespace Xelo
