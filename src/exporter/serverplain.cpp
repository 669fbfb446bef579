// The session over plain TCP.

#include "serversession.h"
#include "serversessionwrite.h"

namespace Xelo::Exporter {
namespace {

class PlainSession final : public Session<PlainSession>, public std::enable_shared_from_this<PlainSession>
{
public:
    PlainSession(Private &d, tcp::socket socket, std::unique_ptr<Private::ConnSlot> slot)
        : Session(d, std::move(slot)), m_stream(std::move(socket))
    {
    }
    beast::tcp_stream &stream() { return m_stream; }
    beast::tcp_stream &lowestLayer() { return m_stream; }
    void run() { awaitRequest(); }
    // The sending side is shut down first, so the client sees an orderly end of the answer before
    // the socket closes. Errors are ignored, as the client may have closed already.
    void shutdown()
    {
        error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.close();
    }
    using std::enable_shared_from_this<PlainSession>::shared_from_this;

private:
    beast::tcp_stream m_stream;
};

} // namespace

void startPlainSession(Private &d, tcp::socket socket, std::unique_ptr<Private::ConnSlot> slot)
{
    // run() needs a shared_ptr to exist, so it cannot be called from the constructor. This one
    // ends with the statement; afterwards only what the session's pending operations hold keeps it
    // alive.
    std::make_shared<PlainSession>(d, std::move(socket), std::move(slot))->run();
}

} // namespace Xelo::Exporter
