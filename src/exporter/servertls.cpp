#include "servertls.h"

#include "serversession.h"

namespace Xelo::Exporter {

// Its writing is instantiated in servertlswrite.cpp.
template void Session<TlsSession>::awaitRequest();

void startTlsSession(Private &d, tcp::socket socket, std::unique_ptr<Private::ConnSlot> slot)
{
    std::make_shared<TlsSession>(d, std::move(socket), std::move(slot))->run();
}

} // namespace Xelo::Exporter
