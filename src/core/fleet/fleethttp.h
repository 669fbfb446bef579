#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// An HTTP client for one API (Prometheus or Alertmanager): every request is
// bounded in time and in bytes, TLS is always verified (the system's store,
// plus the CA file when one is set), and the password is sent only as a
// basic-auth header, never shown. Lives on one thread, the one that made it.
namespace Xelo::Fleet {

// A whole request, however slowly its answer trickles in.
inline constexpr int kRequestTimeoutMs = 10000;
// The targets of 10,000 enclosures are about 7 MB of JSON.
inline constexpr qint64 kMaxAnswerBytes = 64 * 1024 * 1024;
inline constexpr qint64 kMaxCaFileBytes = 1024 * 1024;

struct Endpoint
{
    QUrl base;       // http(s)://host:port[/prefix]
    QString caFile;  // empty: the system's store only
    QString user;    // empty: no basic auth
    QString password;
    bool isSet() const { return base.isValid() && !base.isEmpty(); }
};

struct Answer
{
    enum class Failure { None, Setting, Connection, Tls, Unauthorized, Timeout, TooLarge, Status };
    Failure failure = Failure::None;
    int status = 0;
    QByteArray body;
    QString error; // one line for the window; never the password
    bool ok() const { return failure == Failure::None; }
};

class HttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpClient)

public:
    explicit HttpClient(const QString &name, QObject *parent = nullptr);
    ~HttpClient() override;

    // An unreadable CA file or a URL that is not http(s) makes every request
    // fail with that sentence.
    void setEndpoint(const Endpoint &endpoint);
    const Endpoint &endpoint() const { return m_endpoint; }

    void request(const QByteArray &verb, const QString &path, const QUrlQuery &query, const QByteArray &body,
                 std::function<void(Answer)> done);
    // Ends every request in flight; their callbacks are not called.
    void abortAll();

private:
    void finish(QNetworkReply *reply);

    QString m_name;
    Endpoint m_endpoint;
    QString m_settingError;
    QList<QSslCertificate> m_caCertificates;
    QNetworkAccessManager *m_network;
    struct Pending
    {
        std::function<void(Answer)> done;
        bool timedOut = false;
        bool tooLarge = false;
    };
    QHash<QNetworkReply *, Pending> m_pending;
};

} // namespace Xelo::Fleet
