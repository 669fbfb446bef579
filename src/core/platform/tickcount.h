#pragma once

#include <QtGlobal>

namespace Xelo {

// Milliseconds since system start, wrapping at 32 bits.
quint32 TickCountMs();

} // namespace Xelo
