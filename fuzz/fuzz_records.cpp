// Record extraction over every keyword of the reply table, in its standard
// form and both single-site variants.
#include "fuzzsupport.h"
#include "link/records.h"
#include "link/replytable.h"
#include "link/wire.h"
#include "platform/failure.h"

using namespace Xelo;

namespace {


bool endsBeforeSkip(const QString &text, const QString &keyword, int skip)
{
    const qsizetype pos = text.indexOf(keyword);
    return pos >= 0 && pos + skip > text.size();
}

void checkLayout(const QString &text, const ReplyFormat &l)
{
    const QString keyword(l.keyword);
    const qsizetype pos = text.indexOf(keyword);

    std::optional<QStringList> fields;
    try {
        fields = Records::regionFields(text, keyword, l.skip);
    } catch (const Failure &) {
        FUZZ_CHECK(endsBeforeSkip(text, keyword, l.skip));
        return;
    }
    FUZZ_CHECK(!endsBeforeSkip(text, keyword, l.skip));

    const QList<QStringList> records = Records::extract(text, keyword, l.skip, l.recordSize);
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

        FUZZ_CHECK(records.size() == fields->size() / l.recordSize);
        for (qsizetype r = 0; r < records.size(); ++r) {
            FUZZ_CHECK(records[r].size() == l.recordSize);
            FUZZ_CHECK(records[r] == fields->mid(r * l.recordSize, l.recordSize));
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
    for (const ReplyFormat &l : kReplyTable)
        checkLayout(text, l);
    return 0;
}
