// The server's life: binding (with its TLS context), serving, stopping.

#include "server.h"

#include "serverprivate.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/verify_context.hpp>

#include <openssl/ssl.h>

#include <future>

namespace Xelo::Exporter {

// The loop threads start here, before bind(), and d->work keeps run() from returning while there
// is nothing to do. The back pointer is set first, so that no handler can find it unset.
ExporterServer::ExporterServer(const ExporterConfig &config) : d(std::make_unique<Private>(config))
{
    d->server = this;
    for (int i = 0; i < kLoopThreads; ++i)
        d->threads.emplace_back([this] { d->ioc.run(); });
}

// The order matters. stop() waits for a handler on the loop, so the threads must still be running
// then. The pools are joined after the loop threads, when no handler is left to give them work.
ExporterServer::~ExporterServer()
{
    stop();
    d->work.reset();
    d->ioc.stop();
    for (std::thread &t : d->threads)
        t.join();
    d->authChecks.join();
    d->trapPool.join();
}

namespace {

bool loadTls(ssl::context &ctx, const WebConfig::Tls &t, QString *errorMessage)
{
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
                    | ssl::context::single_dh_use);
    // OpenSSL's record buffers are freed while a connection is idle.
    SSL_CTX_set_mode(ctx.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), t.minVersion);
    // A maxVersion of zero means that none is configured, and no upper bound is set.
    if (t.maxVersion)
        SSL_CTX_set_max_proto_version(ctx.native_handle(), t.maxVersion);
    error_code ec;
    ctx.use_certificate_chain_file(t.certFile, ec);
    if (ec) {
        *errorMessage = QStringLiteral("cannot load the certificate %1: %2")
                            .arg(QString::fromStdString(t.certFile), QString::fromStdString(ec.message()));
        return false;
    }
    // Comes after the certificate, because OpenSSL compares a key with the certificate already
    // loaded; a pair that does not match therefore fails here and not at the first handshake.
    ctx.use_private_key_file(t.keyFile, ssl::context::pem, ec);
    if (ec) {
        *errorMessage = QStringLiteral("cannot load the key %1: %2")
                            .arg(QString::fromStdString(t.keyFile), QString::fromStdString(ec.message()));
        return false;
    }
    using C = WebConfig::ClientAuth;
    if (!t.clientCaFile.empty()) {
        ctx.load_verify_file(t.clientCaFile, ec);
        if (ec) {
            *errorMessage = QStringLiteral("cannot load the client CA %1: %2")
                                .arg(QString::fromStdString(t.clientCaFile), QString::fromStdString(ec.message()));
            return false;
        }
        // Loading the file above lets client certificates be verified against it. This list is
        // another matter: its names are sent to the client to help it choose a certificate. The
        // context takes ownership of the list.
        SSL_CTX_set_client_CA_list(ctx.native_handle(), SSL_load_client_CA_file(t.clientCaFile.c_str()));
    }
    // Overrules OpenSSL's verdict for the two modes that ask for a certificate without verifying
    // it. The verifying modes set no callback, so there a failed check ends the handshake.
    const auto acceptAny = [](bool, ssl::verify_context &) { return true; };
    switch (t.clientAuth) {
    case C::NoClientCert:
        ctx.set_verify_mode(ssl::verify_none);
        break;
    case C::RequestClientCert:
        ctx.set_verify_mode(ssl::verify_peer);
        ctx.set_verify_callback(acceptAny);
        break;
    case C::RequireAnyClientCert:
        ctx.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        ctx.set_verify_callback(acceptAny);
        break;
    case C::VerifyClientCertIfGiven:
        ctx.set_verify_mode(ssl::verify_peer);
        break;
    case C::RequireAndVerifyClientCert:
        ctx.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        break;
    }
    return true;
}

} // namespace

bool ExporterServer::bind(QString *errorMessage)
{
    // Done before the socket is opened, so a bad certificate or key fails without the port having
    // been taken.
    if (d->config.web.tls) {
        d->tls.emplace(ssl::context::tls_server);
        if (!loadTls(*d->tls, *d->config.web.tls, errorMessage))
            return false;
    }
    error_code ec;
    // A literal address needs no lookup. For a name, the resolver below replaces the parse error
    // in ec with its own outcome, and the first result is used.
    const auto address = asio::ip::make_address(d->config.listenHost.toStdString(), ec);
    tcp::endpoint endpoint;
    if (!ec) {
        endpoint = tcp::endpoint(address, d->config.listenPort);
    } else {
        tcp::resolver resolver(d->ioc);
        const auto results = resolver.resolve(d->config.listenHost.toStdString(), std::to_string(d->config.listenPort),
                                              ec);
        if (!ec && !results.empty())
            endpoint = *results.begin();
    }
    // Each step runs only while ec is clear, so the first error skips the rest and reaches the one
    // report below.
    if (!ec)
        d->acceptor.open(endpoint.protocol(), ec);
    // Has to precede bind() to take effect; it lets a restarted server bind while connections of
    // the previous one linger in TIME_WAIT.
    if (!ec)
        d->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        d->acceptor.bind(endpoint, ec);
    if (!ec)
        d->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // For the batch of accepts after each asynchronous one.
    if (!ec)
        d->acceptor.non_blocking(true, ec);
    if (ec) {
        if (errorMessage)
            *errorMessage = QStringLiteral("cannot listen on %1:%2: %3")
                                .arg(d->config.listenHost)
                                .arg(d->config.listenPort)
                                .arg(QString::fromStdString(ec.message()));
        error_code ignored;
        d->acceptor.close(ignored);
        return false;
    }
    // Read back from the socket, because with a configured port of 0 the system has chosen one.
    m_port = d->acceptor.local_endpoint().port();
    return true;
}

bool ExporterServer::serve()
{
    // The acceptor is used on its own executor, so the first accept is posted there; the calling
    // thread merely waits. The wait tests stopRequested, so a stop() that came earlier is not
    // missed.
    asio::post(d->acceptor.get_executor(), [this] { d->accept(); });
    std::unique_lock lock(d->stopMutex);
    d->stopped.wait(lock, [this] { return d->stopRequested; });
    return true;
}

// Must not be called from the acceptor's executor: it blocks until a handler posted there has run.
void ExporterServer::stop()
{
    {
        std::lock_guard lock(d->stopMutex);
        if (d->stopping)
            return;
        // Separate from stopRequested: this flag lets the first caller alone do the work, while
        // the other releases serve() once the acceptor is closed. A second caller returns at once,
        // possibly before that.
        d->stopping = true;
    }
    std::promise<void> closed;
    auto done = closed.get_future();
    asio::post(d->acceptor.get_executor(), [this, &closed] {
        error_code ignored;
        d->acceptor.close(ignored);
        d->retryTimer.cancel();
        d->trimTimer.cancel();
        closed.set_value();
    });
    done.wait();
    // Notified under the lock: serve() may return, and the server be
    // destroyed, only once this thread no longer touches it.
    std::lock_guard lock(d->stopMutex);
    d->stopRequested = true;
    d->stopped.notify_all();
}

} // namespace Xelo::Exporter
