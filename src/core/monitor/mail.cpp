/*
 * Checks the mail settings, builds one plain-text message and hands it to an SMTP server through
 * libcurl. SendMail takes the stored settings and SendTestMail the caller's; both go through send,
 * which throws on failure, and both turn the exception into a return value and a debug line. send
 * finishes its checks of the settings before it opens a connection, so a bad entry costs no
 * network traffic. During the transfer an Upload is shared between send and libcurl's callbacks,
 * and tells send when a configured login was passed over.
 */
#include "monitor/mail.h"

#include "config/guiconf.h"
#include "monitor/mailaddress.h"
#include "monitor/readings.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <vector>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace Xelo {
namespace {

std::atomic<long> g_connectTimeoutMs{kSmtpConnectTimeoutMs};
std::atomic<long> g_totalTimeoutMs{kSmtpTotalTimeoutMs};

struct Mail
{
    QString server;
    QString port;
    QString sender;
    QString recipients;
    QString subject;
    QString body;
    MailSecurity security;
};

// A failure of the send that says which step failed.
class SendFailure final : public Failure
{
public:
    SendFailure(MailResult::Failure kind, const QString &message) : Failure(message), m_kind(kind) {}
    MailResult::Failure kind() const { return m_kind; }

private:
    MailResult::Failure m_kind;
};

[[noreturn]] void settingFailure(const QString &message)
{
    throw SendFailure(MailResult::Failure::Setting, message);
}

// libcurl's global set-up must come before its first handle; call_once keeps sends on several
// threads from running it twice or going on before it is done.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The host part of the server URL; a text that could change the URL's
// meaning (user, path, port or scheme pieces) is refused.
QByteArray serverHost(const QString &server)
{
    // Brackets come off here and go back on at the end if the text holds a colon, so "[::1]" and
    // "::1" both give "[::1]".
    QString host = server.trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        settingFailure(QStringLiteral("No SMTP server."));
    // A colon can only belong to an IPv6 literal, since the port is a setting of its own.
    // "mail:25" is therefore held to hex digits, colons and dots, and fails at its "m".
    const bool ipv6 = host.contains(QLatin1Char(':'));
    for (QChar c : host) {
        const char16_t u = c.unicode();
        // The u < 0x80 test must precede the cast to char: U+012F would otherwise narrow to 0x2F
        // and be taken for a slash.
        const bool bad = u <= 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)
            || (u < 0x80 && QByteArrayView("/?#@[]\\%<>\"'`{}|^").contains(char(u)))
            || (ipv6 && !((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')
                          || u == u':' || u == u'.'));
        if (bad)
            settingFailure(QStringLiteral("%1 is not a server address.").arg(Readings::quoted(server)));
    }
    return ipv6 ? '[' + host.toLatin1() + ']' : host.toUtf8();
}

// Day and month names come from fixed tables, because the Date header wants the English ones
// whatever the locale. An offset of -12600 seconds is -210 minutes, then 210 / 60 = 3 and 210 % 60
// = 30, so "-0330". The sign is printed apart from the digits, as -30 minutes has 0 hours and
// would lose it.
QByteArray rfc5322Date(const QDateTime &now)
{
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = now.date();
    const QTime t = now.time();
    const int offset = now.offsetFromUtc() / 60;
    const int absOffset = offset < 0 ? -offset : offset;
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8%9%10")
        .arg(QLatin1String(days[d.dayOfWeek() - 1]))
        .arg(d.day())
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(d.year())
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1Char(offset < 0 ? '-' : '+'))
        .arg(absOffset / 60, 2, 10, QLatin1Char('0'))
        .arg(absOffset % 60, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

// A one-line ASCII body goes as it is; any other (non-ASCII, line breaks of
// its own, over-long, NUL) goes base64, so that no server that lacks 8-bit
// transport alters it and the recipient decodes exactly the text.
bool bodyGoesAsIs(const QByteArray &utf8)
{
    // 998 is the longest line RFC 5322 allows, not counting its CRLF. An empty body passes too.
    return utf8.size() <= 998
        && std::all_of(utf8.begin(), utf8.end(), [](char ch) { return ch > 0 && ch != '\r' && ch != '\n'; });
}

QByteArray buildMessage(const MailAddress &from, const QList<MailAddress> &to,
                        const QString &subject, const QString &body)
{
    const QByteArray crlf = "\r\n";
    QByteArray m;
    m += "From: " + from.headerForm() + crlf;
    m += "To: ";
    // Each further recipient starts a folded line. The space after the CRLF marks it as a
    // continuation; without it the address would read as a new header.
    for (qsizetype i = 0; i < to.size(); ++i)
        m += (i ? ",\r\n " : "") + to.at(i).headerForm();
    m += crlf;
    m += "Subject: " + encodeHeaderText(subject) + crlf;
    m += "Date: " + rfc5322Date(QDateTime::currentDateTime()) + crlf;
    // The last @ is the separator, because a quoted local part may hold one itself: "a@b"@c gives
    // c.
    const QByteArray domain = from.addrSpec.mid(from.addrSpec.lastIndexOf(QLatin1Char('@')) + 1)
                                  .toLatin1();
    quint64 id[2];
    QRandomGenerator::system()->fillRange(id);
    m += "Message-ID: <" + QByteArray::number(id[0], 16) + '.' + QByteArray::number(id[1], 16)
        + '@' + domain + '>' + crlf;
    m += "MIME-Version: 1.0" + crlf;
    m += "Content-Type: text/plain; charset=utf-8" + crlf;
    const QByteArray text = body.toUtf8();
    if (bodyGoesAsIs(text)) {
        m += "Content-Transfer-Encoding: 7bit" + crlf + crlf;
        m += text + crlf;
    } else {
        m += "Content-Transfer-Encoding: base64" + crlf + crlf;
        // MIME allows at most 76 characters on a base64 line. A body of 100 bytes encodes to 136
        // characters and goes out as lines of 76 and 60.
        const QByteArray b64 = text.toBase64();
        for (qsizetype i = 0; i < b64.size(); i += 76)
            m += b64.mid(i, 76) + crlf;
    }
    return m;
}

// One object is the user pointer of both watchCommands and readMessage. They run inside
// curl_easy_perform on the sending thread, so it needs no lock. send fills it by position: data,
// offset, loginPending.
struct Upload
{
    QByteArray data;
    qsizetype offset = 0;
    // A login is configured, and the client has not sent AUTH yet.
    bool loginPending = false;
    // The client went on to MAIL FROM while the login was still pending.
    bool loginSkipped = false;
};

// libcurl goes on without a login when the server offers no AUTH; the
// commands the client sends tell whether it logged in.
int watchCommands(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    auto *up = static_cast<Upload *>(user);
    if (type != CURLINFO_HEADER_OUT)
        return 0;
    // data is not NUL-terminated, hence the length test before each comparison. A login sends AUTH
    // ahead of MAIL FROM, so loginPending is already false by then and only a session without AUTH
    // sets loginSkipped.
    if (size >= 5 && qstrnicmp(data, "AUTH ", 5) == 0)
        up->loginPending = false;
    else if (size >= 10 && qstrnicmp(data, "MAIL FROM:", 10) == 0 && up->loginPending)
        up->loginSkipped = true;
    return 0;
}

// Hands libcurl the next piece of the message. With a buffer of 65536 bytes, a message of 70000
// goes out as 65536 and 4464; a further call would return 0, which libcurl takes as the end.
size_t readMessage(char *buffer, size_t size, size_t count, void *user)
{
    auto *up = static_cast<Upload *>(user);
    // Asked for the message without a login: not a byte of it goes out.
    if (up->loginSkipped)
        return CURL_READFUNC_ABORT;
    const size_t n = std::min(size * count, size_t(up->data.size() - up->offset));
    memcpy(buffer, up->data.constData() + up->offset, n);
    up->offset += qsizetype(n);
    return n;
}

MailAddress address(const QString &role, const QString &text)
{
    QString whyNot;
    if (const auto a = MailAddress::parse(text, &whyNot))
        return *a;
    if (!whyNot.isEmpty())
        settingFailure(QStringLiteral("The %1 %2 cannot be used: %3").arg(role, Readings::quoted(text), whyNot));
    settingFailure(QStringLiteral("The %1 %2 is not a mail address.").arg(role, Readings::quoted(text)));
}

// The certificates of a site's CA file, read within kMaxCaFileBytes.
QByteArray caFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        settingFailure(QStringLiteral("The CA file %1 cannot be read: %2").arg(Readings::quoted(path), file.errorString()));
    // Asking for one byte more than the limit reveals an oversized file without loading all of it:
    // at most 4194305 bytes are read, and the last of them trips the size test.
    const QByteArray pem = file.read(kMaxCaFileBytes + 1);
    // A failed read can return no bytes, just as an empty file does; the error state tells them
    // apart.
    if (file.error() != QFileDevice::NoError)
        settingFailure(QStringLiteral("The CA file %1 cannot be read: %2").arg(Readings::quoted(path), file.errorString()));
    if (pem.size() > kMaxCaFileBytes)
        settingFailure(QStringLiteral("The CA file %1 is larger than %2 bytes.").arg(Readings::quoted(path)).arg(kMaxCaFileBytes));
    return pem;
}

// Certificates parsed from PEM text, for the connection's trust store.
class CaCertificates final
{
public:
    explicit CaCertificates(const QByteArray &pem, const QString &path)
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), BIO_free);
        while (bio) {
            X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
            if (!cert)
                break;
            m_certs.push_back(cert);
        }
        // The read that ended the loop leaves its error in OpenSSL's per-thread queue, where a
        // later TLS call on this thread could take it for its own.
        ERR_clear_error();
        // A throw from here skips the destructor, which loses nothing as the list is empty.
        if (m_certs.empty())
            settingFailure(QStringLiteral("The CA file %1 holds no certificate.").arg(Readings::quoted(path)));
    }
    // X509_STORE_add_cert takes a reference of its own, so this gives up only the one held here.
    ~CaCertificates()
    {
        for (X509 *c : m_certs)
            X509_free(c);
    }
    Q_DISABLE_COPY_MOVE(CaCertificates)

    // Added to the store that already holds the system's authorities.
    static CURLcode addToContext(CURL *, void *sslCtx, void *user)
    {
        auto *self = static_cast<CaCertificates *>(user);
        X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslCtx));
        for (X509 *c : self->m_certs) {
            if (X509_STORE_add_cert(store, c) != 1)
                ERR_clear_error(); // already there
        }
        return CURLE_OK;
    }

private:
    std::vector<X509 *> m_certs;
};

// Sorts a libcurl error by the step to blame. The default case goes by the last SMTP reply: a 550
// to a recipient gives Refused, while a connection that broke after a 250, or before any reply
// (code 0), gives Connection.
MailResult::Failure failureKind(CURLcode rc, long responseCode)
{
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
        return MailResult::Failure::Connection;
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
        return MailResult::Failure::Tls;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return MailResult::Failure::Login;
    default:
        // MAIL, RCPT or DATA answered with an error code; otherwise the
        // connection itself failed on the way.
        return responseCode >= 400 ? MailResult::Failure::Refused : MailResult::Failure::Connection;
    }
}

// Runs one send on the calling thread, blocking it, and returns normally only when the transfer
// succeeded; otherwise it throws. The first check that fails is the one reported. libcurl gets raw
// pointers to locals of this function (siteCa, upload, error, the recipient list), so they have to
// live until curl_easy_perform is back.
void send(const Mail &mail)
{
    const std::optional<SmtpSecurity> mode = smtpSecurityFromText(mail.security.mode);
    if (!mode)
        settingFailure(QStringLiteral("The SMTP security %1 is not known.").arg(Readings::quoted(mail.security.mode)));
    const bool login = !mail.security.user.isEmpty();
    // A login over plain SMTP would carry the password in clear.
    if (login && *mode == SmtpSecurity::None)
        settingFailure(QStringLiteral("An SMTP login needs STARTTLS or TLS."));
    // Built in place with emplace, as the class can be neither copied nor moved. Without TLS the
    // file is not even opened, so a stale path does not stop a plain send.
    std::optional<CaCertificates> siteCa;
    if (*mode != SmtpSecurity::None && !mail.security.caFile.isEmpty())
        siteCa.emplace(caFileBytes(mail.security.caFile), mail.security.caFile);

    const qint32 port = Readings::integer(mail.port);
    if (port < 1 || port > 65535)
        settingFailure(QStringLiteral("The SMTP port %1 is outside 1 to 65535.").arg(port));
    const QByteArray host = serverHost(mail.server);

    const MailAddress from = address(QStringLiteral("sender"), mail.sender);
    QList<MailAddress> to;
    // "a; b;" splits into "a", " b" and an empty text, which is skipped. One entry that does not
    // parse stops the whole mail, so the rest of the list is not served alone.
    for (const QString &entry : mail.recipients.trimmed().split(QLatin1Char(';'))) {
        if (!entry.isEmpty())
            to.append(address(QStringLiteral("recipient"), entry));
    }
    if (to.isEmpty())
        settingFailure(QStringLiteral("No recipient."));

    Upload upload{buildMessage(from, to, mail.subject, mail.body), 0, login};

    initCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!curl || !url)
        throw Failure(QStringLiteral("The SMTP client could not start."));
    // STARTTLS begins as plain smtp and is upgraded within the connection; smtps speaks TLS from
    // the first byte.
    const char *scheme = *mode == SmtpSecurity::Tls ? "smtps" : "smtp";
    if (curl_url_set(url.get(), CURLUPART_SCHEME, scheme, 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_HOST, host.constData(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_PORT, QByteArray::number(port).constData(), 0)
            != CURLUE_OK)
        settingFailure(QStringLiteral("%1 is not a server address.").arg(Readings::quoted(mail.server)));

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt(nullptr, curl_slist_free_all);
    for (const MailAddress &a : to) {
        curl_slist *next = curl_slist_append(rcpt.get(), ('<' + a.addrSpec.toLatin1() + '>').constData());
        if (!next)
            throw Failure(QStringLiteral("Out of memory."));
        // From the second recipient on, next is the same head that rcpt holds, and reset alone
        // would free the list it was just given. The release waits until the append has succeeded,
        // because a failed one returns null and leaves the old list for rcpt to free.
        rcpt.release();
        rcpt.reset(next);
    }
    const QByteArray mailFrom = '<' + from.addrSpec.toLatin1() + '>';
    char error[CURL_ERROR_SIZE] = {};

    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, scheme);
    // CURLUSESSL_ALL makes the transfer fail when the server offers no STARTTLS, where the TRY
    // level would go on in clear.
    if (*mode == SmtpSecurity::StartTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (siteCa) {
        // These results are checked because libcurl refuses the options when its TLS library has
        // no SSL_CTX. Going on would silently drop the site's CA.
        if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &CaCertificates::addToContext) != CURLE_OK
            || curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*siteCa) != CURLE_OK)
            settingFailure(QStringLiteral("This SMTP client cannot add a CA file."));
    }
    QByteArray user, password;
    if (login) {
        user = mail.security.user.toUtf8();
        password = mail.security.password.toUtf8();
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
        // The commands only, never shown: an AUTH line carries the password.
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watchCommands);
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, &upload);
        // libcurl calls the debug function only in verbose mode.
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    }
    // No proxy from the environment: the console reads no environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The total limit includes the connection phase: with the defaults, a connection made after 10
    // seconds leaves 50 for the rest.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, g_connectTimeoutMs.load());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, g_totalTimeoutMs.load());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.data.size()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(c);
    // The copies of the password are wiped before their memory goes back.
    OPENSSL_cleanse(password.data(), size_t(password.size()));
    // Whatever the server then said (a refused sender, a dropped DATA), the
    // cause is the login it did not offer.
    if (upload.loginSkipped)
        throw SendFailure(MailResult::Failure::Login,
                          QStringLiteral("Login failed: the SMTP server offers no login (AUTH) after TLS, so the "
                                         "mail was not sent."));
    // error starts out empty, so a zero first character means libcurl wrote no text of its own and
    // the general one for rc is used.
    if (rc != CURLE_OK) {
        long responseCode = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &responseCode);
        throw SendFailure(failureKind(rc, responseCode),
                          QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc)));
    }
}

// Only a SendFailure knows its step. Any other exception, such as the plain Failure for "Out of
// memory.", is reported as Setting.
MailResult resultOf(const std::exception &e)
{
    if (auto *f = dynamic_cast<const SendFailure *>(&e))
        return {f->kind(), f->message()};
    return {MailResult::Failure::Setting, failureText(e)};
}

} // namespace

// The match is exact: "TLS" or "tls " gives nullopt, which send turns into a Setting failure
// instead of falling back to plain SMTP.
std::optional<SmtpSecurity> smtpSecurityFromText(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String("none"))
        return SmtpSecurity::None;
    if (text == QLatin1String("starttls"))
        return SmtpSecurity::StartTls;
    if (text == QLatin1String("tls"))
        return SmtpSecurity::Tls;
    return std::nullopt;
}

// Gives back what smtpSecurityFromText reads, except that "none" becomes the empty text, which
// parses to None as well.
QString smtpSecurityText(SmtpSecurity mode)
{
    switch (mode) {
    case SmtpSecurity::StartTls:
        return QStringLiteral("starttls");
    case SmtpSecurity::Tls:
        return QStringLiteral("tls");
    case SmtpSecurity::None:
        break;
    }
    return QString();
}

MailSecurity MailSecurity::stored()
{
    const GUIConf conf;
    return {conf.smtpSecurity(), conf.smtpUser(), conf.smtpPassword(), conf.smtpCaFile()};
}

// failure is written only when the send fails; after a success it still holds what the caller had
// in it.
bool SendMail(const QString &text, QString *failure)
{
    try {
        GUIConf conf;
        Mail mail;
        mail.server = conf.smtpIp();
        mail.port = conf.smtpPort();
        mail.sender = conf.sender();
        mail.recipients = conf.recipient();
        mail.subject = QStringLiteral("Xelo GUI");
        mail.body = text;
        mail.security = MailSecurity::stored();
        send(mail);
        return true;
    } catch (const std::exception &e) {
        Debug::line(QLatin1String("Error MSG:") + failureText(e));
        if (failure)
            *failure = failureText(e);
        return false;
    }
}

// Takes the settings from its arguments and reads no stored one, so they can be tried before they
// are saved. The list given to send must follow the order of Mail's fields.
MailResult SendTestMail(const QString &server, const QString &port, const QString &sender,
                        const QString &recipients, const MailSecurity &security)
{
    try {
        send({server.trimmed(), port.trimmed(), sender.trimmed(), recipients.trimmed(),
              QStringLiteral("Test Mail"), QStringLiteral("This is a test mail send by Xelo GUI"), security});
        return {};
    } catch (const std::exception &e) {
        const MailResult r = resultOf(e);
        Debug::line(QLatin1String("Send test mail has error MSG:") + r.message);
        return r;
    }
}

// The values go to libcurl unchecked, and it reads a total of 0 as no limit. A send loads them as
// it sets up its handle, so a running transfer keeps the ones it began with.
void SetSmtpTimeouts(long connectMs, long totalMs)
{
    g_connectTimeoutMs = connectMs;
    g_totalTimeoutMs = totalMs;
}

} // namespace Xelo
