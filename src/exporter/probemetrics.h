#pragma once

#include "probe.h"

#include <string>

namespace prometheus {
class Registry;
}

namespace Xelo::Exporter {

// Reads the replies of a probe and renders them in the
// text exposition format. A reply that lacks its keyword or cannot be cut,
// or a fan value the fan rule cannot read, fails the probe at stage "reply"
// (noted in result). Every reading that cannot be read is left out; readings
// of replies that did arrive are reported even when the probe failed later.
std::string renderProbe(ProbeResult &result);

// A registry's text in a fixed order: the probe_ families first, samples of
// a family sorted by their labels, so that equal readings give equal text.
std::string serialize(const prometheus::Registry &registry);

} // namespace Xelo::Exporter
