// Record extraction over every keyword of the reply table, in its standard
// form and both single-site variants.
#include "fuzzsupport.h"
#include "link/records.h"
#include "link/wire.h"
#include "platform/failure.h"

using namespace Xelo;

namespace {

struct Layout
{
    const char *keyword;
    int skip;
    int groupSize;
};

const Layout kLayouts[] = {
    {"info", 5, 3}, {"dev", 4, 2},  {"counters", 9, 6}, {"link", 4, 1},
    {"temp", 5, 2}, {"fan", 4, 2},  {"power", 6, 2},    {"voltage", 8, 2},
};

bool endsBeforeSkip(const QString &text, const QString &keyword, int skip)
{
    const qsizetype pos = text.indexOf(keyword);
    return pos >= 0 && pos + skip > text.size();
}

void checkLayout(const QString &text, const Layout &l)
{
    const QString keyword = QString::fromLatin1(l.keyword);
    const qsizetype pos = text.indexOf(keyword);

    std::optional<QStringList> fields;
    try {
        fields = Records::regionFields(text, keyword, l.skip);
    } catch (const Failure &) {
        FUZZ_CHECK(endsBeforeSkip(text, keyword, l.skip));
        return;
    }
    FUZZ_CHECK(!endsBeforeSkip(text, keyword, l.skip));

    const QList<QStringList> records = Records::extract(text, keyword, l.skip, l.groupSize);
    if (!fields) {
        FUZZ_CHECK(records.isEmpty());
    } else {
        // The region is what follows the keyword and its skip, up to the
        // first marker, and it is never empty.
        const QString region = fields->join(QLatin1Char(','));
        FUZZ_CHECK(!region.isEmpty());
        FUZZ_CHECK(!region.contains(Records::kMarker));
        FUZZ_CHECK(text.mid(pos + l.skip).startsWith(region + Records::kMarker));
        for (const QString &f : *fields)
            FUZZ_CHECK(!f.contains(QLatin1Char(',')));

        FUZZ_CHECK(records.size() == fields->size() / l.groupSize);
        for (qsizetype r = 0; r < records.size(); ++r) {
            FUZZ_CHECK(records[r].size() == l.groupSize);
            FUZZ_CHECK(records[r] == fields->mid(r * l.groupSize, l.groupSize));
        }
    }

    // Without the marker test: the same region, or one empty field when the
    // marker starts the rest.
    try {
        const QStringList cut = Records::cutWithoutMarkerTest(text, keyword, l.skip);
        FUZZ_CHECK(pos >= 0);
        if (fields)
            FUZZ_CHECK(cut == *fields);
        else
            FUZZ_CHECK(cut == QStringList{QString()});
    } catch (const Failure &) {
        FUZZ_CHECK(pos < 0 || !text.mid(pos + l.skip).contains(Records::kMarker));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = Wire::decodeAscii(XeloFuzz::bytes(data, size));
    for (const Layout &l : kLayouts)
        checkLayout(text, l);
    return 0;
}
