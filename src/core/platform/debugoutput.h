#pragma once

#include <QString>
#include <functional>

// The debug-output channel: the console's only log. No levels, no time stamps.
// On Linux it is standard error; every call is one write(2), so lines written
// from different threads never interleave inside a line.
namespace Xelo::Debug {

// Writes text followed by a line end.
void line(const QString &text);
// Writes text without a line end.
void write(const QString &text);

// Replaces standard error with a sink that receives exactly the bytes' text of
// each call (with its "\n" for line()). An empty sink restores standard error.
// Thread-safe; the sink is called under the channel's lock, one call at a time.
using Sink = std::function<void(const QString &chunk)>;
void setSink(Sink sink);

} // namespace Xelo::Debug
