// Accepting connections and the caps on them.

#include "serverprivate.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include <malloc.h>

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
    bool trim = false;
    {
        std::lock_guard lock(connMutex);
        --connections;
        auto it = perAddress.find(a);
        if (it != perAddress.end() && --it->second == 0)
            perAddress.erase(it);
        if (++closesSinceTrim >= kTrimAfterCloses && !trimScheduled)
            trim = trimScheduled = true;
    }
    metrics.connections().Decrement();
    // A session may end on a thread of a pool; the timer lives on the loop.
    if (trim)
        asio::post(ioc, [this] { trimSoon(); });
}

void Private::trimSoon()
{
    trimTimer.expires_after(kTrimDelay);
    trimTimer.async_wait([this](const error_code &ec) {
        {
            std::lock_guard lock(connMutex);
            trimScheduled = false;
            closesSinceTrim = 0;
        }
        if (!ec)
            malloc_trim(0);
    });
}

std::unique_ptr<Private::TlsSlot> Private::admitTls()
{
    {
        std::lock_guard lock(connMutex);
        if (tlsHandshakes >= kMaxTlsHandshakes) {
            metrics.countConnectionRefused("tls_handshakes");
            return nullptr;
        }
        if (tlsSessions >= kMaxTlsSessions) {
            metrics.countConnectionRefused("tls_sessions");
            return nullptr;
        }
        ++tlsHandshakes;
        ++tlsSessions;
    }
    return std::make_unique<TlsSlot>(*this);
}

void Private::TlsSlot::handshakeDone()
{
    if (!m_handshaking)
        return;
    m_handshaking = false;
    std::lock_guard lock(m_d.connMutex);
    --m_d.tlsHandshakes;
}

Private::TlsSlot::~TlsSlot()
{
    handshakeDone();
    std::lock_guard lock(m_d.connMutex);
    --m_d.tlsSessions;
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
    admit(std::move(socket));
    // Connections already waiting are taken now, a bounded batch, so that a
    // loop busy with other work still accepts as fast as they come.
    for (int i = 1; i < kAcceptBatch; ++i) {
        tcp::socket next(executorOfOne());
        error_code e;
        acceptor.accept(next, e);
        // would_block, or an error the asynchronous accept meets again and reports.
        if (e)
            break;
        admit(std::move(next));
    }
    accept();
}

void Private::admit(tcp::socket socket)
{
    reserveDescriptors();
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
}

// Asio keeps each socket's state in its reactor (some 180 bytes) for reuse,
// for good. Made one at a time, between a connection's other allocations,
// they kept resident most of the pages the connections freed when they
// closed; made a chunk at a time ahead of need, they sit together.
void Private::reserveDescriptors()
{
    int open = 0;
    {
        std::lock_guard lock(connMutex);
        open = connections;
    }
    if (open + kDescriptorChunk / 2 < reservedDescriptors)
        return;
    reservedDescriptors += kDescriptorChunk;
    std::vector<asio::ip::udp::socket> chunk;
    chunk.reserve(kDescriptorChunk);
    for (int i = 0; i < kDescriptorChunk; ++i) {
        error_code e;
        chunk.emplace_back(ioc).open(asio::ip::udp::v4(), e);
        // Out of descriptors: fewer reserved, no harm.
        if (e)
            break;
    }
}

} // namespace Xelo::Exporter
