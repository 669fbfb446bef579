#include "servertls.h"

#include "serversessionread.h"

namespace Xelo::Exporter {

// The answer is instantiated in server_tls_answer.cpp.
template void Session<TlsSession>::awaitRequest();

void startTlsSession(Private &d, tcp::socket socket, std::unique_ptr<Private::ConnSlot> slot)
{
    std::make_shared<TlsSession>(d, std::move(socket), std::move(slot))->run();
}

} // namespace Xelo::Exporter
