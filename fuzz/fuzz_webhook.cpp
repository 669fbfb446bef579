// The webhook's reading of an Alertmanager notification (input: the body).
#include "webhook.h"
#include "fuzzsupport.h"

using namespace Xelo::Exporter;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    XeloFuzz::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string body(reinterpret_cast<const char *>(data), size);
    ExporterServer::Answer refusal;
    const auto n = parseNotification(body, &refusal);
    if (!n) {
        // A notification is refused as a client error, which Alertmanager does not retry.
        FUZZ_CHECK(refusal.status == 400 || refusal.status == 413);
        FUZZ_CHECK(!refusal.body.empty() && refusal.body.back() == '\n');
        return 0;
    }
    FUZZ_CHECK(n->texts.size() <= kMaxAlertsPerNotification);
    FUZZ_CHECK(n->cut <= n->texts.size());
    for (const QString &t : n->texts) {
        FUZZ_CHECK(!t.isEmpty());
        FUZZ_CHECK(t.size() <= kMaxTrapTextChars);
    }
    return 0;
}
