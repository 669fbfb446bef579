#pragma once

#include "link/replybuffer.h"
#include "link/replytable.h"
#include "link/wire.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

namespace Xelo {

// The enclosure asked for the password although none is set (Missing), or
// asked again after it had been sent (Refused).
enum class LoginProblem { Missing, Refused };

// The conversation with one enclosure over one connection, without I/O: it
// knows no socket, clock or thread. A driver feeds it events (bytes received,
// connection closed, a pause elapsed, a time-out or an I/O error of its own)
// and carries out the actions it answers with, in order, until one is Ended.
//
//     Dialogue d(Dialogue::Role::Monitor, password, pauseMs);
//     while (!d.ended()) {
//         while (auto a = d.nextAction())
//             carry out *a;          // Pause: wait a->ms, then d.pauseElapsed()
//         d.received(bytes) / d.closed() / d.timedOut(...) / d.failed();
//     }
//
// Every text an action carries has the password masked over the whole text
// received so far, however it was split into chunks; only the bytes of the
// password line itself hold it. Received texts are masked in every form of
// Wire::PasswordMask; a reply, which is stored and read, in every form up to
// the prompt that ends the echo of a password line (the reader loop: the
// reply at step 0, or one that repeats the password) and in its whole forms
// elsewhere, so that a reading that merely begins like the password stays as
// it is. Not thread-safe: one driver thread at a time.
class Dialogue final
{
public:
    // Who talks: decides the lines sent and how a complete reply is classified.
    enum class Role {
        // The selected enclosure's nine-line sequence. The driver sends the
        // password line itself (the start of a sequence) and tells the step;
        // replies are classified by password, then readerSlot's keyword order;
        // no pauses; a reply over the bound is dropped and the sequence waits.
        ReaderLoop,
        // The monitoring cycle's eight lines, classified in monitorSlot's order.
        Monitor,
        // The exporter's probe: the same eight lines, each reply taken as the
        // answer to the line sent (replies indexed like XeloMonCmds).
        Probe,
        // The all-nodes overview: "gui info" only.
        Overview,
    };

    enum class Ending {
        Complete,        // every reply arrived
        Closed,          // the enclosure closed the connection
        Silent,          // driver: nothing received within its receive time-out
        OverBound,       // driver: the whole conversation took longer than its bound
        LoginRefused,    // asked for the password again after kMaxPasswordSends sends
        PasswordMissing, // asked for a password and none is configured (Probe only)
        ReplyTooLong,    // a reply grew past kMaxReplyChars without a prompt
        Broken,          // driver: a receive or send failed
    };

    struct Action
    {
        enum class Type {
            Send,         // bytes: one whole line to send; command; text
            Pause,        // ms: wait, then pauseElapsed()
            Received,     // byteCount; text: the received text safe to show so far
            Reply,        // kind, command, text, login
            ReplyDropped, // ReaderLoop: a reply grew past the bound and was dropped
            LoginProblem, // problem: at most once per dialogue
            Ended,        // ending, replies, loggingIn; nothing follows
        };
        Type type = Type::Ended;
        QByteArray bytes;
        // Send: the index of the line in commands(), -1 for the password line.
        // Reply: the index of the line the reply answers (ReaderLoop: the step
        // it was classified at).
        int command = -1;
        // Send: the line as it may be logged, with its CR LF (empty for the
        // password line). Reply: the whole reply. Received: see above.
        QString text;
        int ms = 0;
        qsizetype byteCount = 0;
        std::optional<ReplyKind> kind; // Reply: none when it matched no keyword
        bool login = false;            // Reply (ReaderLoop): the login step
        bool matched = false;          // Reply: the sequence advanced on it
        LoginProblem problem = LoginProblem::Missing;
        Ending ending = Ending::Complete;
        int replies = 0;        // Ended: complete replies so far
        bool loggingIn = false; // Ended: a password was sent and no prompt followed yet
    };

    // The one bound of a reply without a prompt, for every path.
    static constexpr qsizetype kMaxReplyChars = 1024 * 1024;
    // An enclosure that keeps asking (a wrong password) would otherwise hold
    // the conversation, and every later one, for good.
    static constexpr int kMaxPasswordSends = 3;
    // The reader loop's nine-line sequence: the password line, then eight.
    static constexpr int kReaderSequenceLength = 9;

    // password: the CLI password; unset means none is configured (the
    // console's empty setting counts as set and empty). pauseMs: the pause
    // after every line sent (ignored by ReaderLoop).
    Dialogue(Role role, std::optional<QString> password, int pauseMs = 0);
    Q_DISABLE_COPY_MOVE(Dialogue)

    // The lines of this role's sequence, each with its CR LF, as Send's
    // command indexes them; ReaderLoop's entry 0 is the password line.
    QStringList commands() const;
    // commands().at(command), without building the others.
    QString commandLine(int command) const;

    // Events. After Ended every event is ignored.
    void received(const QByteArray &chunk);
    void closed();
    void pauseElapsed();
    // The driver's own bounds: Silent or OverBound.
    void timedOut(Ending ending);
    void failed();

    // A driver that logs nothing of what arrives asks for no Received
    // actions (masking every chunk for them is a good part of its cost).
    void setShowsReceived(bool shows) { m_showsReceived = shows; }

    // ReaderLoop only, before received(): the step the shared sequence
    // counter stands at, and whether the login line went out on this
    // connection; step -1: the connection was replaced, nothing advances.
    void setStep(int step, bool loginLineSent);
    int step() const { return m_step; }

    std::optional<Action> nextAction();
    bool ended() const { return m_ended; }
    bool pausing() const { return m_pausing; }
    int replies() const { return m_replies; }

    // text with every form of the password masked, whole or cut short (see
    // Wire::PasswordMask): for a line that logs enclosure text.
    QString masked(const QString &text) const { return m_mask.masked(text); }

private:
    void process(const QByteArray &chunk);
    void processReaderLoop(const QString &decoded);
    void processLogin(const QString &decoded);
    void show(qsizetype bytes, const QString &decoded);
    void send(int command);
    void end(Ending ending);
    void watchLogin(const QString &reply);
    bool hasPassword() const { return m_password && !m_password->isEmpty(); }
    int sequenceLength() const;

    const Role m_role;
    const std::optional<QString> m_password;
    const int m_pauseMs;
    Wire::PasswordMask m_mask; // empty without a password

    std::deque<Action> m_actions;
    std::deque<QByteArray> m_held; // received during a pause
    ReplyBuffer m_text;
    QString m_shownTail; // withheld from Received: it may begin a password
    // The echo of the last password line: open from its send to the prompt
    // after it; then the characters of the text it spans.
    bool m_echoOpen = false;
    qsizetype m_echoChars = 0;
    bool m_showsReceived = true;
    bool m_ended = false;
    bool m_pausing = false;
    bool m_closedWhilePausing = false;
    bool m_firstPrompt = true;
    int m_passwordSends = 0;
    int m_replies = 0;
    int m_step = 0;
    bool m_loginLineSent = false;
    bool m_passwordEchoed = false;
    bool m_loginProblemShown = false;
};

} // namespace Xelo
