/*
 * Sends HTTP requests asynchronously and turns each reply that ends on its own or by its bounds
 * into one Answer. setEndpoint() checks the URL and CA file once and keeps a failure as a
 * sentence, which request() then hands back instead of sending. Otherwise request() stores the
 * callback in m_pending under its reply, and finish() takes it out, classifies the result and
 * calls it. Having an entry in m_pending is what entitles a reply to a callback, so abortAll()
 * silences replies by emptying that map first.
 */
#include "fleet/fleethttp.h"

#include "platform/regularfile.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

namespace Xelo::Fleet {

HttpClient::HttpClient(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_network(new QNetworkAccessManager(this))
{
    // A proxy from the environment would see the basic-auth header; the
    // fleet's servers are reached directly, as the exporter's are.
    m_network->setProxy(QNetworkProxy::NoProxy);
    // A redirect is not followed: a 302 reaches finish() as a status outside 200 to 299 and is
    // reported as "HTTP 302", and the Authorization header goes to no second host.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient()
{
    abortAll();
}

// The old endpoint's requests are dropped before anything changes, so none of their answers can be
// taken for the new server's. Errors are stored, not returned: the caller learns of them from the
// next request().
void HttpClient::setEndpoint(const Endpoint &endpoint)
{
    abortAll();
    m_endpoint = endpoint;
    m_settingError.clear();
    m_caCertificates.clear();
    const QString scheme = endpoint.base.scheme();
    if (!endpoint.base.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || endpoint.base.host().isEmpty()) {
        m_settingError = QStringLiteral("%1: the URL must be http:// or https:// with a host").arg(m_name);
        return;
    }
    if (!endpoint.caFile.isEmpty()) {
        QByteArray pem;
        QString why;
        if (readRegularFile(endpoint.caFile, kMaxCaFileBytes, &pem, &why) != FileRead::Read) {
            m_settingError = QStringLiteral("%1: CA file %2 not read: %3").arg(m_name, endpoint.caFile, why);
            return;
        }
        m_caCertificates = QSslCertificate::fromData(pem, QSsl::Pem);
        if (m_caCertificates.isEmpty())
            m_settingError = QStringLiteral("%1: CA file %2 holds no PEM certificate").arg(m_name, endpoint.caFile);
    }
}

// With a setting error, done runs inside this call, before it returns; otherwise it runs later,
// from finish(). Callers must be ready for both.
void HttpClient::request(const QByteArray &verb, const QString &path, const QUrlQuery &query, const QByteArray &body,
                         std::function<void(Answer)> done)
{
    if (!m_settingError.isEmpty()) {
        done(Answer{Answer::Failure::Setting, 0, {}, m_settingError});
        return;
    }
    QUrl url = m_endpoint.base;
    QString basePath = url.path();
    // Trailing slashes go so that a prefix joins cleanly: base path "/prom/" and path
    // "/api/v1/query" give "/prom/api/v1/query", not a double slash.
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(0);
    if (url.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // Adds to the default configuration's authorities instead of replacing them, so publicly
        // signed servers still verify when a CA file is set.
        if (!m_caCertificates.isEmpty())
            tls.addCaCertificates(m_caCertificates);
        request.setSslConfiguration(tls);
    }
    if (!m_endpoint.user.isEmpty()) {
        const QByteArray credentials = (m_endpoint.user + QLatin1Char(':') + m_endpoint.password).toUtf8();
        request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    }
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    QNetworkReply *reply = m_network->sendCustomRequest(request, verb, body);
    m_pending.insert(reply, Pending{std::move(done)});
    // One bound for the whole request: Qt's transfer time-out counts only
    // silence, and a trickle would pass it.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer); // a coarse timer may end it up to 5 % early
    connect(deadline, &QTimer::timeout, this, [this, reply] {
        // The flag must be set before abort(), which can run finish() before it returns. finish()
        // erases the entry, so the iterator must not be used afterwards.
        if (auto it = m_pending.find(reply); it != m_pending.end()) {
            it->timedOut = true;
            reply->abort();
        }
    });
    deadline->start(kRequestTimeoutMs);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
        if (received > kMaxAnswerBytes) {
            if (auto it = m_pending.find(reply); it != m_pending.end() && !it->tooLarge) {
                it->tooLarge = true;
                reply->abort();
            }
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

// The reply may still be emitting the signal that led here, hence deleteLater(). The entry leaves
// m_pending before done is called, so the callback may start requests or call abortAll() without
// disturbing this one.
void HttpClient::finish(QNetworkReply *reply)
{
    reply->deleteLater();
    const auto it = m_pending.find(reply);
    if (it == m_pending.end())
        return;
    Pending pending = std::move(*it);
    m_pending.erase(it);

    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    // The client's own flags are tested first, because an abort made for size also surfaces as
    // OperationCanceledError and would read as a time-out. Status 0 means no HTTP answer came at
    // all, so it is tested after the more precise TLS case.
    if (pending.tooLarge) {
        answer.failure = Answer::Failure::TooLarge;
        answer.error = QStringLiteral("%1: answer larger than %2 MiB").arg(m_name).arg(kMaxAnswerBytes >> 20);
    } else if (pending.timedOut || error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        answer.failure = Answer::Failure::Timeout;
        answer.error = QStringLiteral("%1: no answer within %2 s").arg(m_name).arg(kRequestTimeoutMs / 1000);
    } else if (error == QNetworkReply::SslHandshakeFailedError) {
        answer.failure = Answer::Failure::Tls;
        answer.error = QStringLiteral("%1: TLS failed: %2").arg(m_name, reply->errorString());
    } else if (answer.status == 401 || answer.status == 403) {
        answer.failure = Answer::Failure::Unauthorized;
        answer.error = QStringLiteral("%1: %2 %3: check the user and password")
                           .arg(m_name)
                           .arg(answer.status)
                           .arg(answer.status == 401 ? QStringLiteral("Unauthorized") : QStringLiteral("Forbidden"));
    } else if (answer.status == 0) {
        answer.failure = Answer::Failure::Connection;
        answer.error = QStringLiteral("%1: connection failed: %2").arg(m_name, reply->errorString());
    } else {
        // Past the bound the download was aborted as it arrived (tooLarge).
        answer.body = reply->readAll();
        if (answer.status < 200 || answer.status > 299) {
            answer.failure = Answer::Failure::Status;
            answer.error = QStringLiteral("%1: HTTP %2").arg(m_name).arg(answer.status);
        }
    }
    pending.done(std::move(answer));
}

void HttpClient::abortAll()
{
    // The map is emptied before the first abort(): finish() may run inside it, finds no entry and
    // returns without calling back. It also keeps the loop's own copy from changing underneath it.
    const QHash<QNetworkReply *, Pending> pending = std::exchange(m_pending, {});
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        it.key()->abort();
        it.key()->deleteLater();
    }
}

} // namespace Xelo::Fleet
