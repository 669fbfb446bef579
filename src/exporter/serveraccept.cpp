// Accepting connections and the caps on them.

#include "serverprivate.h"

namespace Xelo::Exporter {

std::unique_ptr<Private::ConnSlot> Private::admitConnection(const asio::ip::address &a)
{
    {
        std::lock_guard lock(connMutex);
        const auto it = perAddress.find(a);
        if (it != perAddress.end() && it->second >= config.maxConnectionsPerAddress) {
            metrics.countConnectionRefused("per_address");
            return nullptr;
        }
        if (connections >= config.maxConnections) {
            metrics.countConnectionRefused("limit");
            return nullptr;
        }
        ++perAddress[a];
        ++connections;
    }
    metrics.connections().Increment();
    return std::make_unique<ConnSlot>(*this, a);
}

void Private::releaseConnection(const asio::ip::address &a)
{
    {
        std::lock_guard lock(connMutex);
        --connections;
        auto it = perAddress.find(a);
        if (it != perAddress.end() && --it->second == 0)
            perAddress.erase(it);
    }
    metrics.connections().Decrement();
}

void ExporterServer::Private::accept()
{
    acceptor.async_accept(executorOfOne(), [this](const error_code &ec, tcp::socket socket) {
        onAccept(ec, std::move(socket));
    });
}

void ExporterServer::Private::onAccept(const error_code &ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted || !acceptor.is_open())
        return;
    if (ec) {
        const bool outOfFiles = ec.value() == EMFILE || ec.value() == ENFILE;
        if (outOfFiles)
            metrics.countConnectionRefused("open_files");
        acceptLog.write(QStringLiteral("error"),
                        outOfFiles ? QStringLiteral("cannot accept a connection: too many open files")
                                   : QStringLiteral("cannot accept a connection"),
                        {{QStringLiteral("error"), QString::fromStdString(ec.message())}});
        retryTimer.expires_after(kAcceptRetry);
        retryTimer.async_wait([this](const error_code &e) {
            if (!e)
                accept();
        });
        return;
    }
    error_code peerError;
    const auto peer = socket.remote_endpoint(peerError);
    auto slot = peerError ? nullptr : admitConnection(peer.address());
    if (!slot) {
        error_code ignored;
        socket.close(ignored);
    } else if (tls) {
        startTlsSession(*this, std::move(socket), std::move(slot));
    } else {
        startPlainSession(*this, std::move(socket), std::move(slot));
    }
    accept();
}

} // namespace Xelo::Exporter
