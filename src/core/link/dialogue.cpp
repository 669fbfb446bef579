#include "link/dialogue.h"

#include "link/replykinds.h"
#include "link/wire.h"

#include <algorithm>

namespace Xelo {
namespace {

const QLatin1StringView kPrompt(">");
const QLatin1StringView kPasswordAsked("Password");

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

Dialogue::Dialogue(Role role, std::optional<QString> password, int pauseMs)
    : m_role(role), m_password(std::move(password)), m_pauseMs(role == Role::ReaderLoop ? 0 : pauseMs),
      m_text(kMaxReplyChars)
{
    if (hasPassword())
        m_mask = Wire::PasswordMask(*m_password);
}

QStringList Dialogue::commands() const
{
    QStringList lines;
    for (int i = 0; i < sequenceLength(); ++i)
        lines.append(commandLine(i));
    return lines;
}

QString Dialogue::commandLine(int command) const
{
    if (m_role == Role::ReaderLoop) {
        if (command == 0)
            return m_password.value_or(QString()) + Wire::kLineEnd;
        --command;
    }
    return QString(kReplyTable.at(size_t(command)).command) + Wire::kLineEnd;
}

int Dialogue::sequenceLength() const
{
    switch (m_role) {
    case Role::ReaderLoop: return kReaderSequenceLength;
    case Role::Overview: return 1;
    case Role::Monitor:
    case Role::Probe: break;
    }
    return int(kReplyTable.size());
}

std::optional<Dialogue::Action> Dialogue::nextAction()
{
    if (m_actions.empty())
        return std::nullopt;
    Action a = std::move(m_actions.front());
    m_actions.pop_front();
    return a;
}

void Dialogue::setStep(int step, bool loginLineSent)
{
    m_step = step;
    m_loginLineSent = loginLineSent;
}

void Dialogue::received(const QByteArray &chunk)
{
    if (m_ended || chunk.isEmpty() || m_closedWhilePausing)
        return;
    if (m_pausing) {
        // What arrives during a pause is taken in after it, as a blocking
        // driver reads it; a peer that floods the pause is a reply over the bound.
        qsizetype held = chunk.size();
        for (const QByteArray &c : m_held)
            held += c.size();
        if (held > kMaxReplyChars) {
            end(Ending::ReplyTooLong);
            return;
        }
        m_held.push_back(chunk);
        return;
    }
    process(chunk);
}

void Dialogue::pauseElapsed()
{
    if (m_ended || !m_pausing)
        return;
    m_pausing = false;
    while (!m_held.empty() && !m_pausing && !m_ended) {
        const QByteArray chunk = std::move(m_held.front());
        m_held.pop_front();
        process(chunk);
    }
    if (m_closedWhilePausing && !m_pausing && !m_ended)
        end(Ending::Closed);
}

void Dialogue::closed()
{
    if (m_ended)
        return;
    if (m_pausing) {
        m_closedWhilePausing = true;
        return;
    }
    end(Ending::Closed);
}

void Dialogue::timedOut(Ending ending)
{
    if (!m_ended)
        end(ending);
}

void Dialogue::failed()
{
    if (!m_ended)
        end(Ending::Broken);
}

void Dialogue::process(const QByteArray &chunk)
{
    const QString decoded = Wire::decodeAscii(chunk);
    if (m_showsReceived)
        show(chunk.size(), decoded);
    if (m_role == Role::ReaderLoop) {
        processReaderLoop(decoded);
    } else {
        processLogin(decoded);
    }
}

// The text released for showing stops short of any tail that could begin a
// form of the password, so a password split over chunks is masked whole.
void Dialogue::show(qsizetype bytes, const QString &decoded)
{
    QString all = m_shownTail + decoded;
    const qsizetype keep = m_mask.openTail(all);
    m_shownTail = all.right(keep);
    all.chop(keep);
    Action a;
    a.type = Action::Type::Received;
    a.byteCount = bytes;
    a.text = m_mask.masked(all);
    m_actions.push_back(std::move(a));
}

void Dialogue::processReaderLoop(const QString &decoded)
{
    if (m_text.append(decoded)) {
        Action a;
        a.type = Action::Type::ReplyDropped;
        m_actions.push_back(std::move(a));
    }
    if (!m_text.contains(kPrompt))
        return;
    const QString raw = m_text.text();
    const QString password = m_password.value_or(QString());
    Action reply;
    reply.type = Action::Type::Reply;
    reply.command = m_step;
    if (m_step >= 0) {
        // Every text contains the empty text: without a password only the
        // reply to the login line counts as the login step.
        reply.login = password.isEmpty() ? m_step == 0 && m_loginLineSent : m_mask.repeatedIn(raw);
        if (!reply.login)
            reply.kind = ReplyKinds::readerSlot(raw);
        reply.matched = reply.login || reply.kind.has_value();
    }
    // The login line's reply is where its echo stands; a replaced
    // connection's reply is stored nowhere.
    reply.text = m_mask.mask(raw, m_step <= 0 || reply.login ? raw.size() : 0);
    const bool matched = reply.matched;
    m_actions.push_back(std::move(reply));
    m_text.clear();
    bool complete = false;
    if (matched) {
        ++m_replies;
        complete = ++m_step >= kReaderSequenceLength;
        if (complete)
            m_step = 0;
        else
            send(m_step);
    }
    watchLogin(raw);
    if (complete)
        end(Ending::Complete);
}

// The greeting asks for the password too; a request counts only without a
// password to give, or once a reply has repeated the password sent.
void Dialogue::watchLogin(const QString &reply)
{
    if (hasPassword() && m_mask.repeatedIn(reply))
        m_passwordEchoed = true;
    if (m_loginProblemShown || !asksForPassword(reply))
        return;
    LoginProblem problem = LoginProblem::Missing;
    if (hasPassword()) {
        if (!m_passwordEchoed)
            return;
        problem = LoginProblem::Refused;
    }
    m_loginProblemShown = true;
    Action a;
    a.type = Action::Type::LoginProblem;
    a.problem = problem;
    m_actions.push_back(std::move(a));
}

// The password whenever the enclosure asks for it, text gathered up to ">",
// the first prompt answered with the first line (the login text stays in
// front of the first reply), the next line after every reply.
void Dialogue::processLogin(const QString &decoded)
{
    if (m_text.append(decoded)) {
        end(Ending::ReplyTooLong);
        return;
    }
    if (m_text.contains(kPasswordAsked)) {
        if (!m_password) {
            end(Ending::PasswordMissing);
            return;
        }
        if (m_role == Role::Overview && (!hasPassword() || m_passwordSends > 0) && !m_loginProblemShown) {
            m_loginProblemShown = true;
            Action a;
            a.type = Action::Type::LoginProblem;
            a.problem = hasPassword() ? LoginProblem::Refused : LoginProblem::Missing;
            m_actions.push_back(std::move(a));
        }
        if (m_passwordSends == kMaxPasswordSends) {
            end(Ending::LoginRefused);
            return;
        }
        ++m_passwordSends;
        m_text.clear();
        m_echoOpen = true;
        m_echoChars = 0;
        send(-1);
        return;
    }
    if (!m_text.contains(kPrompt))
        return;
    if (m_firstPrompt) {
        m_firstPrompt = false;
        // The login text stays in front of the first reply.
        if (m_echoOpen)
            m_echoChars = m_text.text().size();
        m_echoOpen = false;
        send(0);
        return;
    }
    const QString &raw = m_text.text();
    Action reply;
    reply.type = Action::Type::Reply;
    reply.command = m_replies;
    reply.text = m_mask.mask(raw, m_echoOpen ? raw.size() : m_echoChars);
    m_echoOpen = false;
    m_echoChars = 0;
    reply.matched = true;
    reply.kind = m_role == Role::Monitor ? ReplyKinds::monitorSlot(raw)
                                         : std::optional<ReplyKind>(kReplyTable.at(size_t(m_replies)).kind);
    m_actions.push_back(std::move(reply));
    m_text.clear();
    if (++m_replies < sequenceLength()) {
        send(m_replies);
    } else {
        end(Ending::Complete);
    }
}

void Dialogue::send(int command)
{
    Action a;
    a.type = Action::Type::Send;
    a.command = command;
    if (command < 0) {
        a.bytes = Wire::encodeUtf16le(m_password.value_or(QString()) + Wire::kLineEnd);
    } else {
        a.text = commandLine(command);
        a.bytes = Wire::encodeUtf16le(a.text);
    }
    m_actions.push_back(std::move(a));
    if (m_pauseMs > 0) {
        Action p;
        p.type = Action::Type::Pause;
        p.ms = m_pauseMs;
        m_actions.push_back(std::move(p));
        m_pausing = true;
    }
}

void Dialogue::end(Ending ending)
{
    Action a;
    a.type = Action::Type::Ended;
    a.ending = ending;
    a.replies = m_replies;
    a.loggingIn = m_firstPrompt && m_passwordSends > 0;
    m_actions.push_back(std::move(a));
    m_ended = true;
    m_pausing = false;
    m_held.clear();
    m_text.clear();
}

} // namespace Xelo
