/*
 * Runs one probe of an enclosure as a chain of asynchronous steps: a name lookup where needed, an
 * ICMP echo, a TCP connect, then a conversation in which a Dialogue decides what to do and the
 * probe carries it out. Each step either starts the next or records a failure and goes to
 * finish(), which hands the result to the caller once. A deadline timer cancels whatever is
 * pending, and the woken handlers report the time-out according to the phase reached. The handlers
 * share the probe's members without a lock, so they rely on an executor that runs one of them at a
 * time.
 */
#include "probe.h"

#include "monitor/readings.h"
#include "platform/failure.h"
#include "platform/icmpecho_p.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <QElapsedTimer>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Xelo::Exporter {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// Enough of a chunk for the debug log; the rest is counted, not shown.
constexpr qsizetype kLoggedChars = 4096;
constexpr size_t kEchoReceiveBytes = 2048;

QString errorText(const error_code &ec) { return QString::fromStdString(ec.message()); }

// Pauses end on a grid, so that the pauses of many probes end together and
// the loop wakes once for them all (10,000 enclosures a minute are 1,500
// pauses a second): the nearest point of the grid, so a pause is as long
// as asked on average and at most half a step shorter or longer.
constexpr std::chrono::milliseconds kPauseGrid(10);

// Adds half a step and cuts down to a whole one, which rounds to the nearest grid point. With the
// clock at 1003 ms a pause of 200 ends at 1203; 1203 + 5 = 1208 is cut to 1200, so the wait is 197
// ms. An end at 1206 becomes 1211 and then 1210.
std::chrono::steady_clock::time_point onPauseGrid(std::chrono::milliseconds pause)
{
    using namespace std::chrono;
    // Counted from the clock's epoch, not from the probe's start; otherwise each probe would have
    // a grid of its own and the wake-ups would not coincide.
    const auto end = steady_clock::now().time_since_epoch() + pause;
    const auto grid = duration_cast<steady_clock::duration>(kPauseGrid);
    return steady_clock::time_point((end + grid / 2) / grid * grid);
}

// One probe; owned by the handlers it has pending (shared_from_this).
class AsyncProbe final : public std::enable_shared_from_this<AsyncProbe>
{
public:
    // The timers, the resolver and the sockets are built from m_executor, so it has to stay
    // declared ahead of them: members are initialised in the order of declaration.
    AsyncProbe(const asio::any_io_executor &executor, const ProbeSettings &settings, QString target, quint16 port,
               const Deadline &deadline, std::function<void(ProbeResult)> done, bool withLog, const AllowList *allowed)
        : m_executor(executor), m_settings(settings), m_allowed(allowed), m_port(port), m_deadline(deadline),
          m_withLog(withLog), m_done(std::move(done)), m_deadlineTimer(m_executor), m_timer(m_executor), m_resolver(m_executor),
          m_echoSocket(m_executor), m_socket(m_executor)
    {
        m_result.target = std::move(target);
    }

    // Needs a shared_ptr that already owns the probe, so the constructor cannot do this. When the
    // caller is already running on the executor, dispatch may run begin() at once, and done can
    // then be called before start() returns.
    void start()
    {
        asio::dispatch(m_executor, [self = shared_from_this()] { self->begin(); });
    }

private:
    // Tells timedOut() how to word the failure, and lets echo handlers that arrive late see that
    // the probe has moved on.
    enum class Phase { Echo, Connect, Converse };

    void begin()
    {
        m_clock.start();
        const int left = m_deadline.remainingMs(INT32_MAX);
        if (left == 0) {
            fail(Stage::Timeout, QStringLiteral("no time left for the echo"));
            return finish();
        }
        m_deadlineTimer.expires_after(std::chrono::milliseconds(left));
        // The handler keeps the probe alive until the timer fires or is cancelled, which is why
        // finish() cancels it. A cancelled wait arrives with an error set and must not count as an
        // expiry.
        m_deadlineTimer.async_wait([self = shared_from_this()](const error_code &ec) {
            if (!ec)
                self->expired();
        });
        // An address needs no resolver, whose thread and hand-offs cost more
        // than the rest of the echo.
        error_code notAnAddress;
        const auto address = asio::ip::make_address_v4(m_result.target.toStdString(), notAnAddress);
        if (!notAnAddress) {
            m_endpoint = tcp::endpoint(address, m_port);
            return echo();
        }
        m_resolver.async_resolve(m_result.target.toStdString(), std::to_string(m_port),
                                 tcp::resolver::numeric_service,
                                 [self = shared_from_this()](const error_code &ec, tcp::resolver::results_type r) {
                                     self->resolved(ec, std::move(r));
                                 });
    }

    // Does not finish the probe itself. Cancelling and closing makes the pending operation
    // complete with an error, and its handler then sees m_expired and reports the time-out. The
    // flag is therefore set before anything is cancelled.
    void expired()
    {
        if (m_finished)
            return;
        m_expired = true;
        error_code ignored;
        m_resolver.cancel();
        m_timer.cancel();
        m_echoSocket.close(ignored);
        m_socket.close(ignored);
    }

    void resolved(const error_code &ec, tcp::resolver::results_type results)
    {
        // Cancelling cannot call back a handler that is already queued, so one may still run after
        // finish() has moved the result away. The other completion handlers open with the same
        // check.
        if (m_finished)
            return;
        // Tested ahead of ec: a lookup cancelled by the deadline also arrives as an error and
        // would otherwise be reported as an unknown host.
        if (m_expired)
            return timedOut();
        // The name is trusted, not the resolver: the password goes only to an
        // address the allowed ranges admit.
        std::optional<asio::ip::address_v4> refused;
        // Takes the first IPv4 address the ranges admit and remembers the first one they refuse.
        // For an IPv6 address, a refused IPv4 and an admitted IPv4, in that order, the third is
        // used and the refusal goes unreported.
        for (const auto &entry : results) {
            const auto &a = entry.endpoint().address();
            if (!a.is_v4())
                continue;
            if (m_allowed && !m_allowed->admitsResolved(a.to_v4().to_uint())) {
                if (!refused)
                    refused = a.to_v4();
                continue;
            }
            m_endpoint = entry.endpoint();
            break;
        }
        // A default-constructed endpoint holds the unspecified address, which here means that no
        // entry was chosen. This case must come before the next one, whose condition it also
        // meets, or a refusal would read as a missing host.
        if (!ec && m_endpoint.address().is_unspecified() && refused) {
            m_result.forbiddenAddress = QString::fromStdString(refused->to_string());
            fail(Stage::Echo, QStringLiteral("%1 resolves to %2, outside the allowed ranges; nothing was sent")
                                  .arg(m_result.target, *m_result.forbiddenAddress));
            return finish();
        }
        if (ec || m_endpoint.address().is_unspecified()) {
            fail(Stage::Echo, QStringLiteral("echo failed: No such host is known: %1 (%2)")
                                  .arg(m_result.target, ec ? errorText(ec) : QStringLiteral("no IPv4 address")));
            return finish();
        }
        echo();
    }

    // --- the echo -------------------------------------------------------------

    void echo()
    {
        m_phase = Phase::Echo;
        const int wait = m_deadline.remainingMs(kEchoTimeoutMs);
        if (m_withLog)
            note(QStringLiteral("echo %1 (wait at most %2 ms)").arg(m_result.target).arg(wait));
        // The result goes through the same echoDone() as a real echo, so everything from the
        // connection on runs unchanged. The call blocks the executor's thread until it returns.
        if (m_settings.echo) {
            try {
                echoDone(m_settings.echo(m_result.target, wait));
            } catch (const std::exception &e) {
                fail(Stage::Echo, QStringLiteral("echo failed: ") + failureText(e));
                finish();
            }
            return;
        }
        try {
            const auto [fd, raw] = IcmpDetail::openSocket(IcmpDetail::SocketKind::Any);
            // From here the descriptor belongs to m_echoSocket, and closing that closes it. The
            // kind of socket that was opened is kept in m_raw, because judge() needs it to read
            // what arrives.
            m_echoSocket.assign(fd);
            m_raw = raw;
        } catch (const std::exception &e) {
            fail(Stage::Echo, QStringLiteral("echo failed: ") + failureText(e));
            return finish();
        }
        error_code ec;
        // The send below is a plain system call on the executor's thread; on a blocking socket it
        // could hold up everything else that thread runs.
        m_echoSocket.non_blocking(true, ec);
        m_request = IcmpDetail::makeRequest();
        // Zeroed, so the port stays 0, as ICMP has none. to_uint() gives the address in host byte
        // order, hence the htonl.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(m_endpoint.address().to_v4().to_uint());
        ssize_t n = -1;
        do
            n = ::sendto(m_echoSocket.native_handle(), m_request.packet.data(), m_request.packet.size(), 0,
                         reinterpret_cast<const sockaddr *>(&to), sizeof to);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return echoDone(errno == EHOSTUNREACH || errno == ENETUNREACH ? EchoStatus::Unreachable
                                                                          : EchoStatus::OtherFailure);
        m_timer.expires_after(std::chrono::milliseconds(wait));
        // A timer that has expired just before it is cancelled still delivers its handler without
        // an error. The phase check keeps such a late one from failing a probe that is already
        // connecting.
        m_timer.async_wait([self = shared_from_this()](const error_code &e) {
            if (!e && !self->m_finished && self->m_phase == Phase::Echo)
                self->echoDone(EchoStatus::TimedOut);
        });
        awaitEchoReply();
    }

    void awaitEchoReply()
    {
        m_echoSocket.async_wait(asio::posix::descriptor_base::wait_read,
                                [self = shared_from_this()](const error_code &ec) { self->echoReadable(ec); });
    }

    // Reads until the socket is empty, since one wake-up may stand for several packets, and waits
    // again if none of them settled the echo.
    void echoReadable(const error_code &ec)
    {
        if (m_finished || m_phase != Phase::Echo)
            return;
        // expired() closes the socket, which ends the wait with an error; without this test ahead
        // of ec the time-out would be reported as some other failure.
        if (m_expired)
            return echoDone(EchoStatus::TimedOut);
        if (ec)
            return echoDone(EchoStatus::OtherFailure);
        std::array<quint8, kEchoReceiveBytes> buf{};
        for (;;) {
            const ssize_t n = ::recv(m_echoSocket.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EHOSTUNREACH || errno == ENETUNREACH || errno == ECONNREFUSED)
                    return echoDone(EchoStatus::Unreachable);
                break; // EAGAIN: nothing more for now
            }
            switch (IcmpDetail::judge(buf.data(), size_t(n), m_raw, m_request)) {
            case IcmpDetail::Match::Reply:
                return echoDone(EchoStatus::Success);
            case IcmpDetail::Match::Unreachable:
                return echoDone(EchoStatus::Unreachable);
            case IcmpDetail::Match::OtherError:
                return echoDone(EchoStatus::OtherFailure);
            // Not an answer to this request, so it is skipped. The break leaves the switch alone,
            // and the loop goes on to the next packet.
            case IcmpDetail::Match::None:
                break;
            }
        }
        awaitEchoReply();
    }

    // The single way out of the echo once the request has been made. Cancelling m_timer frees it
    // for the pauses of the conversation, and closing the socket ends a wait that is still pending
    // when the timer was the first to fire.
    void echoDone(EchoStatus status)
    {
        error_code ignored;
        m_timer.cancel();
        m_echoSocket.close(ignored);
        if (status != EchoStatus::Success) {
            // Indexed by the numeric value of EchoStatus, so the order must follow that enum, and
            // a new status needs its text here.
            static const char *const kWhy[] = {"success", "timed out", "unreachable", "failed"};
            fail(Stage::Echo, QStringLiteral("no echo reply (%1)").arg(QLatin1String(kWhy[int(status)])));
            return finish();
        }
        connect();
    }

    // --- the connection -------------------------------------------------------

    void connect()
    {
        m_phase = Phase::Connect;
        // async_connect opens a closed socket again, so a connection begun after expired() had
        // closed it would have no deadline timer left to end it.
        if (m_expired || m_deadline.remainingMs(1) == 0) {
            fail(Stage::Timeout, QStringLiteral("no time left to connect"));
            return finish();
        }
        if (m_withLog)
            note(QStringLiteral("connect %1:%2").arg(m_result.target).arg(m_port));
        m_socket.async_connect(m_endpoint, [self = shared_from_this()](const error_code &ec) {
            self->connected(ec);
        });
    }

    void connected(const error_code &ec)
    {
        if (m_finished)
            return;
        if (m_expired)
            return timedOut();
        if (ec) {
            fail(Stage::Connect, QStringLiteral("connection failed: ") + errorText(ec));
            return finish();
        }
        converse();
    }

    // --- the conversation (see Dialogue) -------------------------------------------

    void converse()
    {
        m_phase = Phase::Converse;
        m_dialogue.emplace(Dialogue::Role::Probe, m_settings.password, m_settings.pauseMs);
        // The Received actions feed nothing but the log, so the dialogue is told whether one is
        // kept.
        m_dialogue->setShowsReceived(m_withLog);
        // Carries out what the dialogue wants before any byte has arrived. That may already end
        // the probe, and then the socket is closed and no read may be started.
        drain();
        if (!m_finished)
            receive();
    }

    // One read is always outstanding: the dialogue holds what arrives during
    // a pause, and a close is seen at once.
    void receive()
    {
        m_socket.async_read_some(asio::buffer(m_chunk),
                                 [self = shared_from_this()](const error_code &ec, size_t n) {
                                     self->received(ec, n);
                                 });
    }

    void received(const error_code &ec, size_t n)
    {
        if (m_finished)
            return;
        if (m_expired)
            return timedOut();
        // An orderly close by the peer is kept apart from an error, because the two lead to
        // different endings. Both go to the dialogue instead of failing the probe here, so that
        // the message can tell how many replies had come.
        if (ec == asio::error::eof) {
            m_dialogue->closed();
        } else if (ec) {
            note(QStringLiteral("receive failed: ") + errorText(ec));
            m_dialogue->failed();
        } else {
            // Copies the bytes out of m_chunk, which the next read overwrites.
            m_dialogue->received(QByteArray(m_chunk.data(), qsizetype(n)));
        }
        drain();
        if (!m_finished)
            receive();
    }

    // Carries out the dialogue's actions, in order.
    void drain()
    {
        // The one place that asks the dialogue for actions, so each event passed to it (bytes, a
        // close, a failure, an elapsed pause, a time-out) has to be followed by a call of drain().
        while (const auto a = m_dialogue->nextAction()) {
            switch (a->type) {
            case Dialogue::Action::Type::Send:
                // A negative command marks the password line, which is logged under that label and
                // not with its text.
                if (m_withLog)
                    note(QStringLiteral("send %1").arg(a->command < 0 ? QStringLiteral("password line")
                                                                      : Readings::quoted(a->text.trimmed())));
                // The queue owns the bytes until they are written. Adding to the back of a deque
                // leaves references to its other elements valid, so a write in progress on the
                // front is not disturbed.
                m_outbox.push_back(a->bytes);
                if (!m_writing)
                    writeNext();
                break;
            case Dialogue::Action::Type::Pause:
                // A pause longer than the time left is cut to it and not rounded: 200 ms asked
                // with 150 left waits 150. With 200 or more left, remainingMs() gives 200 and the
                // pause ends on the grid.
                if (const int left = m_deadline.remainingMs(a->ms); left < a->ms)
                    m_timer.expires_after(std::chrono::milliseconds(left));
                else
                    m_timer.expires_at(onPauseGrid(std::chrono::milliseconds(a->ms)));
                // Any cancelled wait counts as a time-out here. Setting a new expiry on m_timer
                // cancels the wait before it, so no second pause may begin while one is running.
                m_timer.async_wait([self = shared_from_this()](const error_code &e) {
                    if (self->m_finished)
                        return;
                    if (self->m_expired || e)
                        return self->timedOut();
                    self->m_dialogue->pauseElapsed();
                    self->drain();
                });
                break;
            case Dialogue::Action::Type::Received:
                if (m_withLog)
                    note(QStringLiteral("received %1 bytes: %2")
                             .arg(a->byteCount)
                             .arg(Readings::quoted(a->text.left(kLoggedChars))));
                break;
            case Dialogue::Action::Type::Reply:
                // The command is used as an index without a check and must lie between 0 and
                // kMonitorCommandCount - 1. Replies are stored as they arrive, so a probe that
                // fails later still delivers the earlier ones.
                m_result.replies[size_t(a->command)] = a->text;
                break;
            case Dialogue::Action::Type::Ended:
                // Records the failure first, because finish() moves the result out. The loop must
                // not go on after that.
                ended(*a);
                return finish();
            case Dialogue::Action::Type::ReplyDropped:
            case Dialogue::Action::Type::LoginProblem:
                break;
            }
        }
    }

    // Lines go out one whole write after the other.
    void writeNext()
    {
        m_writing = true;
        // Stays at the front until sent() removes it, since async_write reads from this buffer
        // until the whole line is out. m_writing keeps a second write from starting meanwhile and
        // mixing its bytes into this one.
        const QByteArray &line = m_outbox.front();
        asio::async_write(m_socket, asio::buffer(line.constData(), size_t(line.size())),
                          [self = shared_from_this()](const error_code &ec, size_t) { self->sent(ec); });
    }

    void sent(const error_code &ec)
    {
        m_writing = false;
        if (m_finished)
            return;
        if (m_expired)
            return timedOut();
        m_outbox.pop_front();
        if (ec) {
            note(QStringLiteral("sending failed: ") + errorText(ec));
            m_dialogue->failed();
            return drain();
        }
        // Lines queued during the write were not started by drain(), so they are picked up here.
        if (!m_outbox.empty())
            writeNext();
    }

    // Turns the dialogue's ending into a stage and a message. Complete leaves failedStage unset,
    // which is what marks success. A close during the login counts against the login, a later one
    // against the replies.
    void ended(const Dialogue::Action &end)
    {
        const auto progress = [&] {
            return QStringLiteral("%1 of %2 replies").arg(end.replies).arg(kMonitorCommandCount);
        };
        switch (end.ending) {
        case Dialogue::Ending::Complete:
            if (m_withLog)
                note(QStringLiteral("all %1 replies received").arg(kMonitorCommandCount));
            break;
        case Dialogue::Ending::Silent:
        case Dialogue::Ending::OverBound:
            fail(Stage::Timeout, QStringLiteral("no complete reply before the probe's deadline (%1)").arg(progress()));
            break;
        case Dialogue::Ending::Closed:
            fail(end.loggingIn ? Stage::Login : Stage::Reply,
                 QStringLiteral("the enclosure closed the connection after %1").arg(progress()));
            break;
        case Dialogue::Ending::PasswordMissing:
            fail(Stage::Login, QStringLiteral("the enclosure asks for a password and none is configured"));
            break;
        case Dialogue::Ending::LoginRefused:
            fail(Stage::Login, QStringLiteral("the enclosure asked for the password again after %1 attempts")
                                   .arg(Dialogue::kMaxPasswordSends));
            break;
        case Dialogue::Ending::ReplyTooLong:
            fail(Stage::Reply, QStringLiteral("a reply grew past %1 characters without a prompt").arg(kMaxReplyChars));
            break;
        case Dialogue::Ending::Broken:
            fail(Stage::Reply, QStringLiteral("the connection failed after %1").arg(progress()));
            break;
        }
    }

    // --- the end ---------------------------------------------------------------

    void timedOut()
    {
        switch (m_phase) {
        case Phase::Echo:
            fail(Stage::Echo, QStringLiteral("no echo reply (timed out)"));
            break;
        case Phase::Connect:
            fail(Stage::Timeout, QStringLiteral("no connection before the probe's deadline"));
            break;
        case Phase::Converse:
            // Lets the dialogue end itself, so that ended() can add the count of replies; the
            // drain that follows reaches finish(), which is why this case returns early.
            m_dialogue->timedOut(Dialogue::Ending::OverBound);
            return drain();
        }
        finish();
    }

    QString masked(const QString &text) const
    {
        return m_settings.password ? Wire::maskPassword(text, *m_settings.password) : text;
    }

    // Masks the line before storing it and puts the elapsed time in front, so 1,234,567,890 ns
    // gives "1.235s". The line is filled in last, so a "%1" within a device's text is not taken
    // for a placeholder.
    void note(const QString &line)
    {
        if (!m_withLog)
            return;
        m_result.log.append(
            QStringLiteral("%1s %2").arg(double(m_clock.nsecsElapsed()) / 1e9, 0, 'f', 3).arg(masked(line)));
    }

    // Only records the failure; the caller has to go on to finish(). A second call would replace
    // the stage and the error of the first.
    void fail(Stage stage, const QString &why)
    {
        m_result.failedStage = stage;
        m_result.error = masked(why);
        if (m_withLog)
            note(QStringLiteral("probe failed at stage %1: %2").arg(stageName(stage), why));
        else
            m_result.log.append(m_result.error);
    }

    // Can be reached more than once, and the flag makes the later calls do nothing. It is set
    // before the cancelling and the callback, so whatever those set off finds the probe finished.
    // The cancelled handlers then let go of their references, and the last one frees the probe.
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        error_code ignored;
        m_deadlineTimer.cancel();
        m_timer.cancel();
        m_resolver.cancel();
        m_echoSocket.close(ignored);
        m_socket.close(ignored); // sends the FIN a shutdown would
        m_result.durationSeconds = double(m_clock.nsecsElapsed()) / 1e9;
        // Moved to a local, so that what the callback captured is released on return and not when
        // the last pending handler goes.
        auto done = std::move(m_done);
        done(std::move(m_result));
    }

    // The caller's executor: one thread, or a strand of the probe's own.
    asio::any_io_executor m_executor;
    const ProbeSettings &m_settings;
    const AllowList *const m_allowed;
    const quint16 m_port;
    const Deadline m_deadline;
    const bool m_withLog;
    std::function<void(ProbeResult)> m_done;
    asio::steady_timer m_deadlineTimer;
    // Serves the echo's wait first and the pauses afterwards, never both at once.
    asio::steady_timer m_timer;
    tcp::resolver m_resolver;
    asio::posix::stream_descriptor m_echoSocket;
    tcp::socket m_socket;
    tcp::endpoint m_endpoint;
    IcmpDetail::Request m_request;
    bool m_raw = false;
    Phase m_phase = Phase::Echo;
    // Expired means that the deadline has passed but the result is still to be delivered; finished
    // means that it has been handed over.
    bool m_expired = false;
    bool m_finished = false;
    QElapsedTimer m_clock;
    ProbeResult m_result;

    std::array<char, kReceiveChunkBytes> m_chunk{};
    std::optional<Dialogue> m_dialogue;
    std::deque<QByteArray> m_outbox;
    bool m_writing = false;
};

} // namespace

QString stageName(Stage stage)
{
    switch (stage) {
    case Stage::Echo: return QStringLiteral("echo");
    case Stage::Connect: return QStringLiteral("connect");
    case Stage::Login: return QStringLiteral("login");
    case Stage::Reply: return QStringLiteral("reply");
    case Stage::Timeout: return QStringLiteral("timeout");
    case Stage::Overload: return QStringLiteral("overload");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new stage lacks its name.
    return {};
}

// With an offset of 0.5 and a maxMs of 60000, a header of "10" gives 9500 ms, "120" is capped at
// 60000, and "0.3" ignores the offset and gives 300.
int probeBudgetMs(const std::optional<QString> &scrapeTimeoutHeader, double offsetSeconds, int maxMs)
{
    if (!scrapeTimeoutHeader)
        return maxMs;
    bool ok = false;
    const double seconds = scrapeTimeoutHeader->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0)
        return maxMs;
    // An offset larger than the time-out itself would leave nothing.
    const double usable = seconds - offsetSeconds > 0 ? seconds - offsetSeconds : seconds;
    // The minimum is taken as a double, before the conversion, because a huge header value would
    // not fit an int.
    return int(std::min<double>(usable * 1000.0, maxMs));
}

void startProbe(const asio::any_io_executor &executor, const ProbeSettings &settings, QString target, quint16 port,
                const Deadline &deadline, std::function<void(ProbeResult)> done, bool withLog,
                const AllowList *allowed)
{
    // The temporary pointer goes at the end of this statement; from then on the handler queued by
    // start() and those after it own the probe.
    std::make_shared<AsyncProbe>(executor, settings, std::move(target), port, deadline, std::move(done), withLog,
                                 allowed)
        ->start();
}

} // namespace Xelo::Exporter
