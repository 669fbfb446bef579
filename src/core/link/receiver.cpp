/*
 * Keeps the latest reply texts in one static set of cells and passes notifications to the
 * listeners of a single Receiver object. Storing in a slot tells nobody, except through setData2,
 * which also raises the second list; sync raises the first without storing. Since the cells are
 * shared and the lists are not, a callback hears only what is raised on the object it was added
 * to.
 */
#include "link/receiver.h"

#include "platform/debugoutput.h"
#include "platform/sharedtext.h"

#include <atomic>

namespace Xelo {
namespace {

struct Slots
{
    SharedText info, dev, phy, link, temp, fan, pwr, voltage, data2;
    std::atomic<bool> sendFinish{false};
};

Slots &mailboxSlots()
{
    // A function-local static is built on first use, and the language makes that safe when two
    // threads arrive together.
    static Slots s;
    return s;
}

} // namespace

// XELO_SLOT(FanData, fan) defines FanData() and setFanData(), both on the fan cell. Data2 is
// written out by hand because its setter also notifies.
#define XELO_SLOT(name, member)                                                  \
    QString Receiver::name() const { return mailboxSlots().member.get(); }              \
    void Receiver::set##name(const QString &v) { mailboxSlots().member.set(v); }

XELO_SLOT(InfoData, info)
XELO_SLOT(DevData, dev)
XELO_SLOT(PhyData, phy)
XELO_SLOT(LinkData, link)
XELO_SLOT(TempData, temp)
XELO_SLOT(FanData, fan)
XELO_SLOT(PwrData, pwr)
XELO_SLOT(VoltageData, voltage)

#undef XELO_SLOT

namespace {

SharedText &slotCell(Receiver::Slot s)
{
    Slots &m = mailboxSlots();
    switch (s) {
    case Receiver::Slot::Info: return m.info;
    case Receiver::Slot::Dev: return m.dev;
    case Receiver::Slot::Phy: return m.phy;
    case Receiver::Slot::Link: return m.link;
    case Receiver::Slot::Temp: return m.temp;
    case Receiver::Slot::Fan: return m.fan;
    case Receiver::Slot::Pwr: return m.pwr;
    case Receiver::Slot::Voltage: return m.voltage;
    }
    return m.info;
}

} // namespace

QString Receiver::get(Slot s) const { return slotCell(s).get(); }
void Receiver::set(Slot s, const QString &text) { slotCell(s).set(text); }
QString Receiver::take(Slot s) { return slotCell(s).take(); }
void Receiver::putBackIfEmpty(Slot s, const QString &text) { slotCell(s).setIfEmpty(text); }

QString Receiver::Data2() const { return mailboxSlots().data2.get(); }

void Receiver::setData2(const QString &v)
{
    mailboxSlots().data2.set(v);
    // Raised after the store, so a callback that calls Data2() does not find the previous text.
    raise(m_listMutex, m_event2, v);
}

bool Receiver::SendFinish() const { return mailboxSlots().sendFinish.load(); }
void Receiver::setSendFinish(bool v) { mailboxSlots().sendFinish.store(v); }

Receiver::Token Receiver::addDataReceiverEvent(SocketEH cb)
{
    std::lock_guard lock(m_listMutex);
    m_event1.append({m_nextToken, std::move(cb)});
    // Both lists draw from one counter: if the first list hands out 1, the second continues with
    // 2, so a token names one entry per object.
    return m_nextToken++;
}

void Receiver::removeDataReceiverEvent(Token t)
{
    std::lock_guard lock(m_listMutex);
    m_event1.removeIf([t](const Entry &e) { return e.token == t; });
}

Receiver::Token Receiver::addDatareceiverEvent2(SocketEH2 cb)
{
    std::lock_guard lock(m_listMutex);
    m_event2.append({m_nextToken, std::move(cb)});
    return m_nextToken++;
}

void Receiver::removeDatareceiverEvent2(Token t)
{
    std::lock_guard lock(m_listMutex);
    m_event2.removeIf([t](const Entry &e) { return e.token == t; });
}

void Receiver::sync(const QString &text) { raise(m_listMutex, m_event1, text); }

void Receiver::raise(std::mutex &m, const QList<Entry> &list, const QString &text)
{
    QList<Entry> snapshot;
    {
        std::lock_guard lock(m);
        // Callbacks run from this copy may add or remove listeners without deadlock, but one
        // removed after the copy is still called this time.
        snapshot = list;
    }
    for (const Entry &e : snapshot)
        e.cb(text);
}

void Receiver::resetAll()
{
    Slots &s = mailboxSlots();
    for (SharedText *t : {&s.info, &s.dev, &s.phy, &s.link, &s.temp, &s.fan, &s.pwr, &s.voltage, &s.data2})
        t->set(QString());
    s.sendFinish.store(false);
}

void SocketEvent::WriteData(const QString &text) { Debug::line(text); }

} // namespace Xelo
