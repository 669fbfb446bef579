#include "servertls.h"

#include "serversessionanswer.h"

namespace Xelo::Exporter {

// The reading side is instantiated in server_tls.cpp.
template void Session<TlsSession>::answer(const Answer &a, bool keepAlive);

} // namespace Xelo::Exporter
