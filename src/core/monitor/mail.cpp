#include "monitor/mail.h"

#include "config/guiconf.h"
#include "monitor/mailaddress.h"
#include "monitor/readings.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>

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
};

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The host part of the server URL; a text that could change the URL's
// meaning (user, path, port or scheme pieces) is refused.
QByteArray serverHost(const QString &server)
{
    QString host = server.trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        throw Failure(QStringLiteral("No SMTP server."));
    const bool ipv6 = host.contains(QLatin1Char(':'));
    for (QChar c : host) {
        const char16_t u = c.unicode();
        const bool bad = u <= 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)
            || (u < 0x80 && QByteArrayView("/?#@[]\\%<>\"'`{}|^").contains(char(u)))
            || (ipv6 && !((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')
                          || u == u':' || u == u'.'));
        if (bad)
            throw Failure(QStringLiteral("%1 is not a server address.").arg(Readings::quoted(server)));
    }
    return ipv6 ? '[' + host.toLatin1() + ']' : host.toUtf8();
}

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
    for (qsizetype i = 0; i < to.size(); ++i)
        m += (i ? ",\r\n " : "") + to.at(i).headerForm();
    m += crlf;
    m += "Subject: " + encodeHeaderText(subject) + crlf;
    m += "Date: " + rfc5322Date(QDateTime::currentDateTime()) + crlf;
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
        const QByteArray b64 = text.toBase64();
        for (qsizetype i = 0; i < b64.size(); i += 76)
            m += b64.mid(i, 76) + crlf;
    }
    return m;
}

struct Upload
{
    QByteArray data;
    qsizetype offset = 0;
};

size_t readMessage(char *buffer, size_t size, size_t count, void *user)
{
    auto *up = static_cast<Upload *>(user);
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
        throw Failure(QStringLiteral("The %1 %2 cannot be used: %3").arg(role, Readings::quoted(text), whyNot));
    throw Failure(QStringLiteral("The %1 %2 is not a mail address.").arg(role, Readings::quoted(text)));
}

void send(const Mail &mail)
{
    const qint32 port = Readings::integer(mail.port);
    if (port < 1 || port > 65535)
        throw Failure(QStringLiteral("The SMTP port %1 is outside 1 to 65535.").arg(port));
    const QByteArray host = serverHost(mail.server);

    const MailAddress from = address(QStringLiteral("sender"), mail.sender);
    QList<MailAddress> to;
    for (const QString &entry : mail.recipients.trimmed().split(QLatin1Char(';'))) {
        if (!entry.isEmpty())
            to.append(address(QStringLiteral("recipient"), entry));
    }
    if (to.isEmpty())
        throw Failure(QStringLiteral("No recipient."));

    Upload upload{buildMessage(from, to, mail.subject, mail.body)};

    initCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!curl || !url)
        throw Failure(QStringLiteral("The SMTP client could not start."));
    if (curl_url_set(url.get(), CURLUPART_SCHEME, "smtp", 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_HOST, host.constData(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_PORT, QByteArray::number(port).constData(), 0)
            != CURLUE_OK)
        throw Failure(QStringLiteral("%1 is not a server address.").arg(Readings::quoted(mail.server)));

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt(nullptr, curl_slist_free_all);
    for (const MailAddress &a : to) {
        curl_slist *next = curl_slist_append(rcpt.get(), ('<' + a.addrSpec.toLatin1() + '>').constData());
        if (!next)
            throw Failure(QStringLiteral("Out of memory."));
        rcpt.release();
        rcpt.reset(next);
    }
    const QByteArray mailFrom = '<' + from.addrSpec.toLatin1() + '>';
    char error[CURL_ERROR_SIZE] = {};

    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    // No proxy from the environment: the console reads no environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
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
    if (rc != CURLE_OK)
        throw Failure(QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc)));
}

} // namespace

void SendMail(const QString &text)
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
        send(mail);
    } catch (const std::exception &e) {
        Debug::line(QLatin1String("Error MSG:") + failureText(e));
    }
}

bool SendTestMail(const QString &server, const QString &port, const QString &sender,
                  const QString &recipients)
{
    try {
        send({server.trimmed(), port.trimmed(), sender.trimmed(), recipients.trimmed(),
              QStringLiteral("Test Mail"), QStringLiteral("This is a test mail send by Xelo GUI")});
        return true;
    } catch (const std::exception &e) {
        Debug::line(QLatin1String("Send test mail has error MSG:") + failureText(e));
        return false;
    }
}

void SetSmtpTimeouts(long connectMs, long totalMs)
{
    g_connectTimeoutMs = connectMs;
    g_totalTimeoutMs = totalMs;
}

} // namespace Xelo
