#pragma once

#include "link/dialogue.h"
#include "link/wire.h"
#include "platform/backgroundworker.h"
#include "platform/sharedtext.h"
#include "platform/tcpstream.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Xelo {

class Receiver;

// The CLI connection with the one selected enclosure and the reader loop that
// runs its nine-line command sequence into the status mailbox.
//
// Threading contract
// - UI thread: ConnectSocket, SendMessage (the login line), btnRescan_Click,
//   closeConnection, startReader, the setters, the destructor. ConnectSocket
//   blocks for at most the connect time-out plus, on the process's first
//   connection, the first-prompt time-out.
// - Reader thread (backgroundWorker1, Do_Work): reads replies, stores them in
//   the mailbox, sends lines 1 to 8 and closes after the ninth reply. It alone
//   uses the dialogue (m_dialogue).
// - mySocket is a std::shared_ptr<TcpStream> replaced and read under
//   m_socketMutex, one short access each; no I/O happens under the lock. The
//   reader holds its own reference while it reads, so a descriptor is released
//   only when neither thread uses it. Closing is TcpStream::shutdown(), which
//   wakes a read blocked on that stream.
// - Every published stream has a serial number. The reader advances the
//   sequence only while the stream it read from is still mySocket (checked and
//   advanced under m_socketMutex), and sends and closes on that stream, so a
//   reply of a replaced connection never drives the new one.
// - XeloCmdNum is atomic; nowConIp is a SharedText.
// - The login problem and sequence time-out handlers are set on the UI
//   thread before the reader starts and then only called, on the reader
//   thread, at most once per connection; they must not block (the window
//   queues them to its own thread).
// - Every connection's sequence has an end (m_sequenceEnd, guarded by
//   m_socketMutex): set when it is published and again when its login line
//   is sent. The reader's every wait stops there; past it the reader closes
//   that connection and reads nothing more from it.
// - While no connection is open the reader waits on a condition variable
//   (no CPU); a new connection or the destructor wakes it.
class EnclosureLink final
{
public:
    using MessagePresenter = std::function<void(const QString &text)>; // box with the text alone
    using LoginProblem = Xelo::LoginProblem;
    using LoginProblemHandler = std::function<void(quint64 connection, LoginProblem problem)>;
    using SequenceTimeoutHandler = std::function<void(quint64 connection)>;

    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr int kFirstPromptTimeoutMs = 10000;
    // A reply that grows past this many characters without a prompt is dropped,
    // once: what follows is not kept until the chunk with the prompt.
    static constexpr qsizetype kMaxReplyChars = Dialogue::kMaxReplyChars;
    static constexpr qsizetype kFirstPromptChunkBytes = 1000;
    static constexpr qsizetype kReaderChunkBytes = 3096;
    // The selected enclosure's whole sequence, from its login line to the
    // ninth reply. The reader sends each line as soon as the reply before it
    // is in, so a healthy enclosure needs well under a second; one that
    // trickles or streams without finishing is cut off here.
    static constexpr int kSequenceTimeoutMs = 15000;

    // The presenter shows connection failures to the operator (UI thread);
    // without one they are not shown.
    explicit EnclosureLink(quint16 port = Wire::kCliPort, MessagePresenter presenter = {});
    // Stops and joins the reader.
    ~EnclosureLink();
    Q_DISABLE_COPY_MOVE(EnclosureLink)

    // Closes the previous connection, connects to ip and, when the reader is
    // not running yet, waits for the enclosure's first prompt.
    void ConnectSocket(const QString &ip);
    // msg includes its CR LF. Sent only while mySocket is open. Throws Failure
    // when the send fails.
    void SendMessage(const QString &msg);
    bool isOpen() const;
    bool isReaderRunning() const;
    // True while the reader waits for a connection to open.
    bool isReaderIdle() const;
    void startReader();
    // The start of a command sequence on the connection ConnectSocket made:
    // the reader started if it is not running, then, when the connection is
    // open, XeloCmdNum 0 and the login line sent. Returns whether it was open.
    bool beginSequence();

    int XeloCmdNum() const;
    void setXeloCmdNum(int n);
    QString nowConIp() const;
    void setNowConIp(const QString &ip);

    // Serial of the connection that the last ConnectSocket made; 0 before.
    quint64 connectionSerial() const;
    void setLoginProblemHandler(LoginProblemHandler handler) { m_loginProblemHandler = std::move(handler); }
    // Called when a connection's sequence ran past kSequenceTimeoutMs and the
    // reader closed it.
    void setSequenceTimeoutHandler(SequenceTimeoutHandler handler) { m_sequenceTimeoutHandler = std::move(handler); }

    void btnRescan_Click();
    // Closes mySocket if open, waking a read blocked on it.
    void closeConnection();

    // Tests shorten the UI thread's waits.
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    void setFirstPromptTimeoutMs(int ms) { m_firstPromptTimeoutMs = ms; }

private:
    using Clock = std::chrono::steady_clock;
    struct Current
    {
        std::shared_ptr<TcpStream> stream;
        quint64 serial = 0;
        Clock::time_point sequenceEnd;
    };

    Current current() const;
    void waitForFirstPrompt(TcpStream &stream);
    void Do_Work();
    void processChunk(const Current &from, const QByteArray &chunk, Receiver &receiver);
    void sequenceTimedOut(const Current &from);

    const quint16 m_port;
    const MessagePresenter m_presenter;
    int m_connectTimeoutMs = kConnectTimeoutMs;
    int m_firstPromptTimeoutMs = kFirstPromptTimeoutMs;

    mutable std::mutex m_socketMutex;
    std::condition_variable m_socketChanged;
    std::shared_ptr<TcpStream> m_mySocket; // guarded by m_socketMutex
    quint64 m_serial = 0;                  // guarded by m_socketMutex
    Clock::time_point m_sequenceEnd;       // guarded by m_socketMutex
    bool m_stopping = false;               // guarded by m_socketMutex
    bool m_idle = false;                   // guarded by m_socketMutex

    std::atomic<int> m_XeloCmdNum{0};
    // Serial of the connection on which the login line was sent last; with an
    // empty password it tells the login reply from a greeting.
    std::atomic<quint64> m_loginLineSerial{0};
    SharedText m_nowConIp;

    // Reader thread only: the dialogue of connection m_dialogueSerial, which
    // gathers the reply text (tmpStr) up to its prompt.
    std::optional<Dialogue> m_dialogue;
    quint64 m_dialogueSerial = 0;

    LoginProblemHandler m_loginProblemHandler;
    SequenceTimeoutHandler m_sequenceTimeoutHandler;

    BackgroundWorker backgroundWorker1;
};

} // namespace Xelo
