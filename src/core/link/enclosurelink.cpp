#include "link/enclosurelink.h"

#include "config/guiconf.h"
#include "link/receiver.h"
#include "link/replykinds.h"
#include "platform/deadline.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <algorithm>

namespace Xelo {
namespace {

const QString kErrorPrefix = QStringLiteral("Error MSG:");

enum class Slot { None, Login, Info, Dev, Counters, Temp, Fan, Power, Voltage, Link };

// The keyword tests after the login test.
Slot keywordSlot(const QString &reply)
{
    using R = Receiver::Slot;
    const std::optional<R> s = ReplyKinds::readerSlot(reply);
    if (!s)
        return Slot::None;
    switch (*s) {
    case R::Info: return Slot::Info;
    case R::Dev: return Slot::Dev;
    case R::Phy: return Slot::Counters;
    case R::Temp: return Slot::Temp;
    case R::Fan: return Slot::Fan;
    case R::Pwr: return Slot::Power;
    case R::Voltage: return Slot::Voltage;
    case R::Link: return Slot::Link;
    }
    return Slot::None;
}

void store(Receiver &receiver, Slot slot, const QString &reply)
{
    switch (slot) {
    case Slot::Info: receiver.setInfoData(reply); break;
    case Slot::Dev: receiver.setDevData(reply); break;
    case Slot::Counters: receiver.setPhyData(reply); break;
    case Slot::Temp: receiver.setTempData(reply); break;
    case Slot::Fan: receiver.setFanData(reply); break;
    case Slot::Power: receiver.setPwrData(reply); break;
    case Slot::Voltage: receiver.setVoltageData(reply); break;
    case Slot::Link: receiver.setLinkData(reply); break;
    case Slot::Login:
    case Slot::None: break;
    }
}

void sendOn(TcpStream &stream, const QString &msg)
{
    if (msg.isEmpty() || !stream.isOpen())
        return;
    stream.sendAll(Wire::encodeUtf16le(msg));
}

} // namespace

EnclosureLink::EnclosureLink(quint16 port, MessagePresenter presenter)
    : m_port(port), m_presenter(std::move(presenter))
{
}

EnclosureLink::~EnclosureLink()
{
    std::shared_ptr<TcpStream> stream;
    {
        std::lock_guard lock(m_socketMutex);
        m_stopping = true;
        stream = m_mySocket;
    }
    m_socketChanged.notify_all();
    // The reader is blocked, if at all, on the current stream: every earlier
    // one was shut down when it was replaced.
    if (stream)
        stream->shutdown();
    backgroundWorker1.wait();
}

EnclosureLink::Current EnclosureLink::current() const
{
    std::lock_guard lock(m_socketMutex);
    return {m_mySocket, m_serial};
}

bool EnclosureLink::isOpen() const
{
    const auto s = current().stream;
    return s && s->isOpen();
}

bool EnclosureLink::isReaderRunning() const { return backgroundWorker1.isBusy(); }

bool EnclosureLink::isReaderIdle() const
{
    std::lock_guard lock(m_socketMutex);
    return m_idle;
}

void EnclosureLink::startReader()
{
    {
        std::lock_guard lock(m_socketMutex);
        if (m_stopping)
            return;
    }
    if (!backgroundWorker1.isBusy())
        backgroundWorker1.runWorkerAsync([this] { Do_Work(); });
}

int EnclosureLink::XeloCmdNum() const { return m_XeloCmdNum.load(); }
void EnclosureLink::setXeloCmdNum(int n) { m_XeloCmdNum.store(n); }
QString EnclosureLink::nowConIp() const { return m_nowConIp.get(); }
void EnclosureLink::setNowConIp(const QString &ip) { m_nowConIp.set(ip); }

void EnclosureLink::closeConnection()
{
    if (const auto s = current().stream)
        s->shutdown();
}

void EnclosureLink::ConnectSocket(const QString &ip)
{
    try {
        // The reader must not stay on the old connection while the new one's
        // replies wait.
        closeConnection();

        auto stream = std::make_shared<TcpStream>();
        auto publish = [&] {
            {
                std::lock_guard lock(m_socketMutex);
                m_mySocket = stream;
                ++m_serial;
            }
            m_socketChanged.notify_all();
        };
        try {
            stream->connectTo(ip, m_port, m_connectTimeoutMs);
        } catch (const Failure &e) {
            // A refused and a timed-out connect are both a connection failure
            // the operator sees.
            stream->shutdown();
            publish();
            if (m_presenter)
                m_presenter(QStringLiteral("Connection Failure! msg:") + e.message());
            return;
        }
        publish();

        if (stream->isOpen() && !isReaderRunning()) {
            try {
                waitForFirstPrompt(*stream);
            } catch (...) {
                // Whatever ended the wait, the caller must find the connection closed.
                stream->shutdown();
                throw;
            }
        }
    } catch (const std::exception &e) {
        Debug::line(kErrorPrefix + failureText(e));
    }
}

void EnclosureLink::waitForFirstPrompt(TcpStream &stream)
{
    const Deadline deadline(m_firstPromptTimeoutMs);
    for (;;) {
        const int left = deadline.remainingMs(m_firstPromptTimeoutMs);
        if (left == 0)
            throw TimeoutFailure(
                QStringLiteral("no prompt from the enclosure within %1 ms").arg(m_firstPromptTimeoutMs));
        QByteArray chunk;
        try {
            chunk = stream.receive(kFirstPromptChunkBytes, left);
        } catch (const TimeoutFailure &) {
            throw TimeoutFailure(
                QStringLiteral("no prompt from the enclosure within %1 ms").arg(m_firstPromptTimeoutMs));
        }
        if (chunk.isEmpty())
            throw Failure(QStringLiteral("the enclosure closed the connection"));
        if (Wire::decodeAscii(chunk).contains(QLatin1Char('>')))
            return;
    }
}

void EnclosureLink::SendMessage(const QString &msg)
{
    if (msg.isEmpty())
        return;
    const Current c = current();
    if (!c.stream || !c.stream->isOpen())
        return;
    if (msg == Wire::XeloCmd(0))
        m_loginLineSerial.store(c.serial);
    sendOn(*c.stream, msg);
}

quint64 EnclosureLink::connectionSerial() const
{
    return current().serial;
}

void EnclosureLink::btnRescan_Click()
{
    try {
        const QString ip = nowConIp();
        if (ip.isNull())
            return;
        closeConnection();
        ConnectSocket(ip);
        startReader();
        if (isOpen()) {
            setXeloCmdNum(0);
            SendMessage(Wire::XeloCmd(0));
        }
    } catch (const std::exception &e) {
        Debug::line(QStringLiteral("Rescan Failure! msg:") + failureText(e));
    }
}

void EnclosureLink::Do_Work()
{
    Receiver receiver;
    SocketEvent socketEvent;
    receiver.addDataReceiverEvent([&socketEvent](const QString &text) { socketEvent.WriteData(text); });

    for (;;) {
        Current from;
        {
            std::unique_lock lock(m_socketMutex);
            auto ready = [this] { return m_stopping || (m_mySocket && m_mySocket->isOpen()); };
            while (!ready()) {
                m_idle = true;
                m_socketChanged.wait(lock);
            }
            m_idle = false;
            if (m_stopping)
                return;
            from = {m_mySocket, m_serial};
        }
        try {
            // A partial reply of an earlier connection never prefixes this one's.
            if (from.serial != m_tmpSerial) {
                m_tmpStr.clear();
                m_receivedata = QString();
                m_tmpSerial = from.serial;
            }
            const QByteArray chunk = from.stream->receive(kReaderChunkBytes, -1);
            if (chunk.isEmpty()) {
                // The enclosure closed its side; the stream now counts as closed.
                m_tmpStr.clear();
                m_receivedata = QString();
                continue;
            }
            m_receivedata = Wire::decodeAscii(chunk);
            if (m_tmpStr.append(m_receivedata)) {
                Debug::line(kErrorPrefix
                            + QStringLiteral("reply longer than %1 characters without a prompt, dropped")
                                  .arg(kMaxReplyChars));
            }
            if (!m_tmpStr.contains(QLatin1StringView(">")))
                continue;
            Debug::line(QLatin1Char('\n') + Wire::maskPassword(m_tmpStr.text()));
            processReply(from, receiver);
            watchLogin(from.serial, m_tmpStr.text());
            m_tmpStr.clear();
            m_receivedata = QString();
        } catch (const std::exception &e) {
            {
                std::lock_guard lock(m_socketMutex);
                if (m_stopping)
                    return;
            }
            Debug::line(kErrorPrefix + failureText(e));
        }
    }
}

void EnclosureLink::processReply(const Current &from, Receiver &receiver)
{
    const QString password = GUIConf().cliPassword();
    Slot slot = Slot::None;
    int next = 0;
    {
        std::lock_guard lock(m_socketMutex);
        if (from.serial != m_serial)
            return; // a reply of a replaced connection
        // Every text contains the empty text: without a password only the
        // reply to the login line counts as the login step.
        const bool login = password.isEmpty()
            ? m_XeloCmdNum.load() == 0 && m_loginLineSerial.load() == from.serial
            : m_tmpStr.text().contains(password);
        slot = login ? Slot::Login : keywordSlot(m_tmpStr.text());
        if (slot == Slot::None)
            return;
        next = m_XeloCmdNum.fetch_add(1) + 1;
    }
    store(receiver, slot, m_tmpStr.text());
    if (next >= 9) {
        m_XeloCmdNum.store(0);
        receiver.setSendFinish(true);
        receiver.sync(QStringLiteral("Sync Test"));
        from.stream->shutdown();
    } else {
        sendOn(*from.stream, Wire::XeloCmd(next));
    }
}

namespace {

// Whether the line of the reply's last prompt ">" asks for the password
// ("Password >"), as opposed to a reply that merely repeats the password.
bool asksForPassword(const QString &reply)
{
    const qsizetype prompt = reply.lastIndexOf(QLatin1Char('>'));
    if (prompt < 0)
        return false;
    const qsizetype lineStart =
        std::max(reply.lastIndexOf(QLatin1Char('\n'), prompt), reply.lastIndexOf(QLatin1Char('\r'), prompt)) + 1;
    return reply.mid(lineStart, prompt - lineStart).contains(QLatin1String("Password"));
}

} // namespace

// The greeting asks for the password too; a request counts only without a
// password to give, or once a reply has repeated the password sent.
void EnclosureLink::watchLogin(quint64 serial, const QString &reply)
{
    const QString password = GUIConf().cliPassword();
    if (!password.isEmpty() && reply.contains(password))
        m_passwordEchoSerial = serial;
    if (!m_loginProblemHandler || m_loginProblemSerial == serial || !asksForPassword(reply))
        return;
    LoginProblem problem = LoginProblem::Missing;
    if (!password.isEmpty()) {
        if (m_passwordEchoSerial != serial)
            return;
        problem = LoginProblem::Refused;
    }
    m_loginProblemSerial = serial;
    m_loginProblemHandler(serial, problem);
}

} // namespace Xelo
