#include "servertls.h"

#include "serversessionwrite.h"

namespace Xelo::Exporter {

// Its reading is instantiated in servertls.cpp.
template void Session<TlsSession>::answer(const Answer &a, bool keepAlive);

} // namespace Xelo::Exporter
