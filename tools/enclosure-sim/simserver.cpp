/*
 * Plays a scripted console over TCP. Listener::acceptAll reloads the scenario for an incoming
 * connection and hands the socket to a new Session. There readInput cuts the byte stream into
 * lines, handleLine picks the answer, send turns it into queued Out entries, and pump writes them
 * in order, with one timer for the delays. A session holds its own shared pointer to a constant
 * scenario, so a later reload does not change a conversation under way. Once m_closing is set, no
 * further lines are handled and no queued output is written.
 */
#include "simserver.h"

#include "simlog.h"

#include <QTcpSocket>

namespace XeloSim {
namespace {

// A line that never ends is dropped past this size instead of growing without bound.
constexpr qsizetype kMaxLineBytes = 64 * 1024;
const QByteArray kMask = QByteArrayLiteral("********");
const QByteArray kTelnetWillEcho = QByteArrayLiteral("\xFF\xFB\x01");

// IPv6 addresses get brackets so that the port's colon stands apart, as in [::1]:5000.
QString peerName(const QTcpSocket *s)
{
    const QHostAddress a = s->peerAddress();
    return (a.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]:%2")
                                                          : QStringLiteral("%1:%2"))
        .arg(a.toString())
        .arg(s->peerPort());
}

} // namespace

Listener::Listener(const QHostAddress &address, const QString &scenarioPath, Scenario initial,
                   QObject *parent)
    : QObject(parent),
      m_address(address),
      m_path(scenarioPath),
      m_scenario(std::make_shared<const Scenario>(std::move(initial)))
{
    connect(&m_server, &QTcpServer::newConnection, this, &Listener::acceptAll);
}

bool Listener::listen(quint16 port, QString *error)
{
    if (m_server.listen(m_address, port)) {
        // Logged after listen() succeeds because name() asks the server for its port: with port 0
        // requested, this shows the one the system chose.
        Log::line(QStringLiteral("[%1] listening, scenario %2").arg(name(), m_path));
        return true;
    }
    *error = m_server.errorString();
    return false;
}

QString Listener::name() const
{
    return (m_address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]:%2")
                                                                  : QStringLiteral("%1:%2"))
        .arg(m_address.toString())
        .arg(m_server.serverPort());
}

void Listener::acceptAll()
{
    // One newConnection signal can stand for several waiting sockets, so the loop runs until the
    // server has none left.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        QString error;
        if (auto fresh = loadScenario(m_path, &error))
            m_scenario = std::make_shared<const Scenario>(std::move(*fresh));
        else
            Log::line(QStringLiteral("[%1] scenario unreadable, keeping the previous one: %2")
                          .arg(name(), error));
        const QString tag = QStringLiteral("%1 #%2").arg(name()).arg(m_nextId++);
        Log::line(QStringLiteral("[%1] accepted from %2").arg(tag, peerName(socket)));
        // The listener is the parent, but a session normally ends earlier, deleting itself when
        // its socket disconnects.
        new Session(socket, m_scenario, tag, this);
    }
}

Session::Session(QTcpSocket *socket, std::shared_ptr<const Scenario> scenario, const QString &tag,
                 QObject *parent)
    : QObject(parent),
      m_socket(socket),
      m_scenario(std::move(scenario)),
      m_tag(tag),
      m_stage(m_scenario->password.isEmpty() ? Stage::Commands : Stage::Login)
{
    // The socket starts as a child of the QTcpServer; taking it over makes it die with this
    // session.
    m_socket->setParent(this);
    // Delayed chunks must leave as segments of their own.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Must be single-shot: pump sends nothing while the timer is active, so a repeating timer
    // would block the queue for good.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Session::pump);
    connect(m_socket, &QTcpSocket::readyRead, this, &Session::readInput);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        log(m_closing ? QStringLiteral("closed") : QStringLiteral("peer closed"));
        m_timer.stop();
        deleteLater();
    });
    // The greeting counts towards hangAfter like any reply, so hangAfter 0 holds back even this.
    send(m_scenario->greeting, QStringLiteral("greeting"), {}, false, false);
}

void Session::log(const QString &text) const
{
    Log::line(QStringLiteral("[%1] %2").arg(m_tag, text));
}

// Masks before escaping, because escaping would change a secret that holds, say, a tab, and the
// search would miss it. Secrets are converted to Latin-1 to match the bytes that send produces.
QString Session::masked(QByteArray bytes, const QStringList &secrets) const
{
    for (const QString &s : secrets)
        if (!s.isEmpty())
            bytes.replace(s.toLatin1(), kMask);
    if (!m_scenario->password.isEmpty())
        bytes.replace(m_scenario->password.toLatin1(), kMask);
    return Log::escaped(bytes);
}

void Session::readInput()
{
    m_in += m_socket->readAll();
    while (!m_closing) {
        if (m_encoding == Encoding::Unknown) {
            // The second byte decides the encoding, so a single byte waits in m_in for the next
            // read. The choice then holds for the whole connection.
            if (m_in.size() < 2)
                return;
            // UTF-16LE sends ASCII as the character and a zero byte; a client that
            // does not (a manual session) is read as plain ASCII.
            m_encoding = m_in.at(1) == '\0' ? Encoding::Utf16le : Encoding::Ascii;
            if (m_encoding == Encoding::Ascii)
                log(QStringLiteral("client sends ASCII, not UTF-16LE; reading it as ASCII"));
        }
        QString line;
        qsizetype consumed = -1;
        if (m_encoding == Encoding::Utf16le) {
            // Steps in whole pairs; half a character at the end stays in m_in until its other byte
            // arrives.
            for (qsizetype i = 0; i + 1 < m_in.size(); i += 2) {
                const char16_t u = char16_t(uchar(m_in.at(i)) | (uchar(m_in.at(i + 1)) << 8));
                if (u == u'\n') {
                    consumed = i + 2;
                    break;
                }
                line.append(QChar(u));
            }
        } else {
            const qsizetype nl = m_in.indexOf('\n');
            if (nl >= 0) {
                consumed = nl + 1;
                line = QString::fromLatin1(m_in.left(nl));
            }
        }
        if (consumed < 0) {
            if (m_in.size() > kMaxLineBytes) {
                log(QStringLiteral("dropped %1 bytes without a line end").arg(m_in.size()));
                m_in.clear();
            }
            return;
        }
        m_in.remove(0, consumed);
        // Lines may end in \r\n or in \n alone.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        handleLine(line);
    }
}

void Session::handleLine(const QString &line)
{
    const Scenario &s = *m_scenario;
    const QString &end = s.layout.lineEnd;

    if (m_stage == Stage::Login) {
        // Set here too, so that the first command after a login is not taken for a login line and
        // hidden from the log.
        m_lineSeen = true;
        // The login line is never logged: it may be an operator's real password.
        if (line == s.password) {
            log(QStringLiteral("recv login line (%1 chars): accepted").arg(line.size()));
            m_stage = Stage::Commands;
            send(line + end + s.prompt, QStringLiteral("login reply"), {line}, true, false);
            return;
        }
        ++m_wrongAttempts;
        // A limit of 0 or less means unlimited attempts; with a limit of 3, the third wrong line
        // closes the connection.
        const bool close = s.wrongPassword == WrongPassword::Close
                           || (s.maxPasswordAttempts > 0 && m_wrongAttempts >= s.maxPasswordAttempts);
        log(QStringLiteral("recv login line (%1 chars): wrong password, attempt %2%3")
                .arg(line.size())
                .arg(m_wrongAttempts)
                .arg(close ? QStringLiteral(", closing") : QString()));
        send(line + end + s.wrongPasswordReply + end + (close ? QString() : s.passwordPrompt),
             QStringLiteral("wrong-password reply"), {line}, true, close);
        return;
    }

    // Without a password the first line is still the console's login line,
    // with whatever it holds: neither it nor a reply that repeats it is logged.
    const bool loginLine = !m_lineSeen;
    m_lineSeen = true;
    const QStringList secrets = loginLine ? QStringList{line} : QStringList{};
    const QString command = line.trimmed();
    if (loginLine)
        log(QStringLiteral("recv login line (%1 chars): no password set, taken as a command")
                .arg(line.size()));
    else
        log(QStringLiteral("recv \"%1\"").arg(Log::escaped(line.toUtf8())));
    if (const auto reply = s.replyTo(command)) {
        const QString what = loginLine ? QStringLiteral("reply to the login line")
                                       : QStringLiteral("reply to \"%1\"").arg(command);
        // The empty check matters: without it, an unset closeMidReply would match an empty
        // command.
        send(*reply, what, secrets, true, false,
             !s.faults.closeMidReply.isEmpty() && command == s.faults.closeMidReply);
        return;
    }
    send(line + end + (command.isEmpty() ? QString() : QStringLiteral("Unknown command") + end)
             + s.prompt,
         command.isEmpty() ? QStringLiteral("reply to an empty line")
                           : QStringLiteral("reply to an unknown command"),
         secrets, true, false);
}

void Session::send(const QString &text, const QString &what, const QStringList &secrets,
                   bool isReply, bool closeAfter, bool cutOff)
{
    const Faults &f = m_scenario->faults;
    // A negative hangAfter turns this off. With 2, the greeting and one reply go out and the third
    // send is held back. A close asked for by that send is dropped with it, so the connection
    // stays open.
    if (f.hangAfter >= 0 && m_sent >= f.hangAfter) {
        log(QStringLiteral("hang: %1 held back (hangAfter %2)").arg(what).arg(f.hangAfter));
        return;
    }
    ++m_sent;

    QByteArray bytes = text.toLatin1();
    if (f.highBytes)
        bytes.prepend(kTelnetWillEcho);
    QString note = what;
    if (cutOff) {
        // Without a byte count, half the reply is kept. Any telnet prefix is already in place and
        // counts towards the length.
        const qsizetype keep = f.closeAfterBytes >= 0 ? qMin<qsizetype>(f.closeAfterBytes, bytes.size())
                                                      : bytes.size() / 2;
        bytes.truncate(keep);
        closeAfter = true;
        note += QStringLiteral(" (cut off after %1 bytes)").arg(keep);
    }

    // The step is at least 1, which keeps the division below valid. Rounding up gives 10 bytes in
    // steps of 4 three chunks: 4, 4 and 2. Empty text still makes one entry, so its close flag is
    // not lost.
    const qsizetype step = f.chunkBytes > 0 ? f.chunkBytes : qMax<qsizetype>(1, bytes.size());
    const qsizetype chunks = qMax<qsizetype>(1, (bytes.size() + step - 1) / step);
    const int firstDelay = isReply ? f.replyDelayMs : 0;
    if (chunks == 1) {
        m_out.append({firstDelay, bytes, closeAfter,
                      QStringLiteral("send %1: \"%2\"").arg(note, masked(bytes, secrets))});
    } else {
        // The full text is logged once here, since a secret split across two chunks could not be
        // found and masked in either.
        log(QStringLiteral("%1 in %2 chunks: \"%3\"").arg(note).arg(chunks).arg(masked(bytes, secrets)));
        for (qsizetype i = 0; i < chunks; ++i)
            m_out.append({i == 0 ? firstDelay : f.chunkDelayMs, bytes.mid(i * step, step),
                          closeAfter && i + 1 == chunks,
                          QStringLiteral("send chunk %1/%2 of %3 (%4 bytes)")
                              .arg(i + 1)
                              .arg(chunks)
                              .arg(what)
                              .arg(qMin(step, bytes.size() - i * step))});
    }
    pump();
}

void Session::pump()
{
    while (!m_out.isEmpty() && !m_timer.isActive() && !m_closing) {
        Out &next = m_out.first();
        if (next.delayMs > 0) {
            m_timer.start(next.delayMs);
            // Clearing the delay lets the timer's call to pump send this entry instead of waiting
            // again. Each delay thus runs from the moment the entry reaches the head of the queue.
            next.delayMs = 0;
            return;
        }
        const Out out = m_out.takeFirst();
        if (!out.bytes.isEmpty())
            m_socket->write(out.bytes);
        log(out.note);
        if (out.close) {
            log(QStringLiteral("closing"));
            // Set before disconnecting, because the disconnected handler reads it to tell our own
            // close from the peer's. Qt still writes out pending bytes before the socket closes.
            m_closing = true;
            m_out.clear();
            m_socket->disconnectFromHost();
        }
    }
}

} // namespace XeloSim
