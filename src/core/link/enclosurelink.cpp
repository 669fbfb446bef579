/*
 * Runs a login and status query conversation with one device over TCP, split between the calling
 * thread and a background reader. ConnectSocket publishes a new stream with a fresh serial and
 * deadline, and beginSequence resets the step and sends the login line. From then on Do_Work reads
 * chunks, and processChunk lets a Dialogue turn them into actions and carries those out. The
 * threads meet in the stream, serial and deadline under m_socketMutex and in the atomic step
 * number. A closed stream is not reopened; the next ConnectSocket makes another.
 */
#include "link/enclosurelink.h"

#include "config/guiconf.h"
#include "link/receiver.h"
#include "platform/deadline.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <vector>

namespace Xelo {
namespace {

const QString kErrorPrefix = QStringLiteral("Error MSG:");

// Does nothing for an empty message or a closed stream, so an action collected before a shutdown
// is dropped without an error.
void sendOn(TcpStream &stream, const QByteArray &bytes)
{
    if (bytes.isEmpty() || !stream.isOpen())
        return;
    stream.sendAll(bytes);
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
        // Set under the lock, so the reader either sees it in its wait test or is already waiting
        // when notify_all comes. Otherwise the wake-up could fall between the two and wait() would
        // not return.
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

// Takes the three values under one lock, so serial and deadline belong to the stream returned. The
// shared_ptr keeps that stream alive even when ConnectSocket replaces it meanwhile.
EnclosureLink::Current EnclosureLink::current() const
{
    std::lock_guard lock(m_socketMutex);
    return {m_mySocket, m_serial, m_sequenceEnd};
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
        // Also called after a failed connect: the serial still moves on, so replies of the
        // previous connection count as outdated, and the reader finds a closed stream and keeps
        // waiting.
        auto publish = [&] {
            {
                std::lock_guard lock(m_socketMutex);
                m_mySocket = stream;
                ++m_serial;
                m_sequenceEnd = Clock::now() + std::chrono::milliseconds(kSequenceTimeoutMs);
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

        // This thread may read the stream only while no reader runs; otherwise the two would take
        // chunks from each other. beginSequence starts the reader afterwards.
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

// One deadline spans all chunks: with 10000 ms, a first chunk without '>' after 4000 ms leaves the
// next receive at most 6000 ms. The text read is discarded, so this prompt does not reach the
// reader's dialogue.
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
    // The login line is recognised by its text, the configured password plus the line end. Its
    // serial is stored before the bytes go out, so it is in place when the reader handles the
    // answer.
    if (msg == Wire::XeloCmd(0)) {
        m_loginLineSerial.store(c.serial);
        // The sequence starts with its login line, after any wait for the
        // first prompt.
        std::lock_guard lock(m_socketMutex);
        // A connection published since the snapshot has its own deadline, which must not be moved
        // from here.
        if (c.serial == m_serial)
            m_sequenceEnd = Clock::now() + std::chrono::milliseconds(kSequenceTimeoutMs);
    }
    sendOn(*c.stream, Wire::encodeUtf16le(msg));
}

quint64 EnclosureLink::connectionSerial() const
{
    return current().serial;
}

// The step returns to 0 before the login line goes out, because the reader may handle the answer
// at once. The reader is started even when the connection is closed, so a later ConnectSocket
// leaves the first prompt to it.
bool EnclosureLink::beginSequence()
{
    startReader();
    if (!isOpen())
        return false;
    setXeloCmdNum(0);
    SendMessage(Wire::XeloCmd(0));
    return true;
}

void EnclosureLink::btnRescan_Click()
{
    try {
        const QString ip = nowConIp();
        if (ip.isNull())
            return;
        closeConnection();
        ConnectSocket(ip);
        beginSequence();
    } catch (const std::exception &e) {
        Debug::line(QStringLiteral("Rescan Failure! msg:") + failureText(e));
    }
}

// Each pass takes a new snapshot and reads at most one chunk, so a replaced stream or a moved
// deadline takes effect on the next pass. An exception ends its pass; only m_stopping ends the
// loop.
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
            // The loop is written out so that m_idle is true before each sleep. The test is
            // repeated after each wake-up, since the notification may announce a connection that
            // failed.
            while (!ready()) {
                m_idle = true;
                m_socketChanged.wait(lock);
            }
            m_idle = false;
            if (m_stopping)
                return;
            from = {m_mySocket, m_serial, m_sequenceEnd};
        }
        try {
            // A partial reply of an earlier connection never prefixes this one's.
            if (m_dialogue && from.serial != m_dialogueSerial)
                m_dialogue.reset();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(from.sequenceEnd - Clock::now());
            // The time left shrinks across chunks: 14000 ms after the login line, 1000 ms remain.
            // A remainder below one millisecond truncates to 0 and counts as expired.
            if (left.count() <= 0) {
                sequenceTimedOut(from);
                continue;
            }
            QByteArray chunk;
            // A time-out here is not yet the end of the sequence, since SendMessage may have moved
            // the deadline during the read.
            try {
                chunk = from.stream->receive(kReaderChunkBytes, int(std::min<qint64>(left.count(), kSequenceTimeoutMs)));
            } catch (const TimeoutFailure &) {
                continue; // the next pass looks at the sequence's end again
            }
            if (chunk.isEmpty()) {
                // The enclosure closed its side; the stream now counts as closed.
                m_dialogue.reset();
                continue;
            }
            if (!m_dialogue) {
                m_dialogue.emplace(Dialogue::Role::ReaderLoop, GUIConf().cliPassword());
                m_dialogue->setShowsReceived(false); // a reply is logged whole
                m_dialogueSerial = from.serial;
            }
            processChunk(from, chunk, receiver);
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

// Unless the object is stopping, the connection is closed and logged, but the handler hears of it
// only if no newer one was published. It is called after the lock is released, so it may use
// methods that take m_socketMutex.
void EnclosureLink::sequenceTimedOut(const Current &from)
{
    bool current = false;
    {
        std::lock_guard lock(m_socketMutex);
        if (m_stopping)
            return;
        current = from.serial == m_serial;
    }
    from.stream->shutdown();
    if (m_dialogueSerial == from.serial)
        m_dialogue.reset();
    Debug::line(kErrorPrefix
                + QStringLiteral("the enclosure did not finish its replies within %1 ms; connection closed")
                      .arg(kSequenceTimeoutMs));
    if (current && m_sequenceTimeoutHandler)
        m_sequenceTimeoutHandler(from.serial);
}

// Works in two phases: under the lock the dialogue consumes the chunk and its actions are
// collected; logging, storing and sending follow without it, since a slow send would hold up
// ConnectSocket.
void EnclosureLink::processChunk(const Current &from, const QByteArray &chunk, Receiver &receiver)
{
    Dialogue &dialogue = *m_dialogue;
    std::vector<Dialogue::Action> actions;
    {
        // The step is read and advanced under the lock, only while the stream
        // read from is still the current one.
        std::lock_guard lock(m_socketMutex);
        const bool current = from.serial == m_serial;
        dialogue.setStep(current ? m_XeloCmdNum.load() : -1, m_loginLineSerial.load() == from.serial);
        dialogue.received(chunk);
        while (auto a = dialogue.nextAction()) {
            // A matched reply to command 3 makes the step 4; when command + 1 reaches
            // kReaderSequenceLength, the step returns to 0.
            if (current && a->type == Dialogue::Action::Type::Reply && a->matched)
                m_XeloCmdNum.store(a->command + 1 >= Dialogue::kReaderSequenceLength ? 0 : a->command + 1);
            actions.push_back(std::move(*a));
        }
    }
    for (const Dialogue::Action &a : actions) {
        switch (a.type) {
        case Dialogue::Action::Type::ReplyDropped:
            Debug::line(kErrorPrefix
                        + QStringLiteral("reply longer than %1 characters without a prompt, dropped")
                              .arg(kMaxReplyChars));
            break;
        case Dialogue::Action::Type::Reply:
            // Only the logged text is masked; the mailbox gets the reply text itself. A reply
            // without a match or a kind is logged but not stored.
            Debug::line(QLatin1Char('\n') + dialogue.masked(a.text));
            if (a.matched && a.kind)
                receiver.set(*a.kind, a.text);
            break;
        case Dialogue::Action::Type::Send:
            sendOn(*from.stream, a.bytes);
            break;
        case Dialogue::Action::Type::LoginProblem:
            if (m_loginProblemHandler)
                m_loginProblemHandler(from.serial, a.problem);
            break;
        case Dialogue::Action::Type::Ended:
            // Only a complete sequence closes the stream here. The reset below destroys the object
            // that dialogue refers to, so no later action in the list may use it.
            if (a.ending == Dialogue::Ending::Complete) {
                receiver.setSendFinish(true);
                receiver.sync(QStringLiteral("Sync Test"));
                from.stream->shutdown();
            }
            m_dialogue.reset();
            break;
        case Dialogue::Action::Type::Pause:
        case Dialogue::Action::Type::Received:
            break;
        }
    }
}

} // namespace Xelo
