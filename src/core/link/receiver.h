#pragma once

#include "link/replytable.h"

#include <QList>
#include <QString>
#include <functional>
#include <mutex>

namespace Xelo {

// Status mailbox. The text slots and SendFinish are process-wide: one cell per
// slot for the whole process, shared by every Receiver object. A null QString
// means "no value" (nothing new to show).
//
// Threads: the reader thread and the monitor thread store replies; the UI
// thread takes them (takeX: read and empty in one step) and sets SendFinish
// false. Each slot access is atomic (a short lock per access); no lock spans
// two accesses. The notification lists belong to one object each; adding and
// removing run under that object's own lock, and raising calls a snapshot of
// the list on the raising thread without any lock held.
class Receiver final
{
public:
    using SocketEH = std::function<void(const QString &)>;
    using SocketEH2 = std::function<void(const QString &)>;
    using Token = int;
    using Slot = ReplyKind;

    Receiver() = default;
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;

    QString InfoData() const;
    void setInfoData(const QString &v);
    QString DevData() const;
    void setDevData(const QString &v);
    QString PhyData() const;
    void setPhyData(const QString &v);
    QString LinkData() const;
    void setLinkData(const QString &v);
    QString TempData() const;
    void setTempData(const QString &v);
    QString FanData() const;
    void setFanData(const QString &v);
    QString PwrData() const;
    void setPwrData(const QString &v);
    QString VoltageData() const;
    void setVoltageData(const QString &v);
    // Stores, then raises DatareceiverEvent2 with the stored text.
    QString Data2() const;
    void setData2(const QString &v);

    // Read and empty a slot in one step, so no reply stored in between is lost.
    QString takeInfoData();
    QString takeDevData();
    QString takePhyData();
    QString takeLinkData();
    QString takeTempData();
    QString takeFanData();
    QString takePwrData();
    QString takeVoltageData();

    // The same slots by name, for code that walks them.
    QString get(Slot s) const;
    void set(Slot s, const QString &text);
    QString take(Slot s);
    // Puts a taken text back only if no writer stored a newer one meanwhile.
    void putBackIfEmpty(Slot s, const QString &text);

    bool SendFinish() const;
    void setSendFinish(bool v);

    Token addDataReceiverEvent(SocketEH cb);
    void removeDataReceiverEvent(Token t);
    Token addDatareceiverEvent2(SocketEH2 cb);
    void removeDatareceiverEvent2(Token t);

    // Raises DataReceiverEvent on this object.
    void sync(const QString &text);

    // Puts every slot back to no value and SendFinish false (tests).
    static void resetAll();

private:
    struct Entry { Token token; std::function<void(const QString &)> cb; };
    static void raise(std::mutex &m, const QList<Entry> &list, const QString &text);

    mutable std::mutex m_listMutex;
    QList<Entry> m_event1;
    QList<Entry> m_event2;
    Token m_nextToken = 1;
};

// Handler classes of the main window.
class SocketEvent final
{
public:
    // Writes text as one debug-output line.
    void WriteData(const QString &text);
};

class SocketEvent2 final
{
public:
    void WriteData(const QString &) {}
};

} // namespace Xelo
