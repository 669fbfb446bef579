// The two number readings and the four health checks on one record, in both
// variants. Input: name field, a NUL, value field (no NUL: the whole input is
// the value of a "+3.3V" rail).
#include "fuzzsupport.h"
#include "monitor/readings.h"
#include "monitor/alertstate.h"
#include "platform/failure.h"

#include <cmath>

using namespace Xelo;

namespace {

// Turns a refused text into an empty optional, so the checks can compare it like a value. Only
// Failure is caught; another exception escapes and ends the run as a crash.
std::optional<qint32> integerOf(const QString &t)
{
    try {
        return Readings::integer(t);
    } catch (const Failure &) {
        return std::nullopt;
    }
}

std::optional<double> numberOf(const QString &t)
{
    try {
        return Readings::number(t);
    } catch (const Failure &) {
        return std::nullopt;
    }
}

void checkReadings(const QString &value)
{
    const std::optional<qint32> i = integerOf(value);
    const std::optional<double> n = numberOf(value);
    // An integer must survive printing and reading back, and the number reading must give it
    // rounded to float: 16777217 is expected as 16777216.
    if (i) {
        FUZZ_CHECK(integerOf(QString::number(*i)) == i);
        // Every integer text is a number text too.
        FUZZ_CHECK(n && *n == double(float(*i)));
    }
    // NaN equals nothing, itself included, so it would fail the round trip. Seventeen significant
    // digits are enough to name a double exactly.
    if (n && std::isfinite(*n)) {
        FUZZ_CHECK(std::fabs(*n) <= double(std::numeric_limits<float>::max()));
        FUZZ_CHECK(numberOf(QString::number(*n, 'g', 17)) == n);
    }
}

void checkRecord(const QStringList &record, const Variant &variant)
{
    const QString &name = record.at(0);
    const QString &value = record.at(1);
    // Pending alerts outlast one call: without the reset, one left by the previous variant or
    // input would be judged against this record.
    PendingAlerts::resetAll();

    CheckTempRecord(record, variant);
    const QString temp = PendingAlerts::get(Category::Temperature);
    if (!temp.isNull()) {
        const std::optional<qint32> t = integerOf(value.trimmed());
        FUZZ_CHECK(t && *t >= 55);
    }

    bool fanFailed = false;
    // Of the four checks only this one may throw Failure, and only if the first word is no
    // integer: "900 RPM" gives 900 and must not throw.
    try {
        CheckFanRecord(record, variant);
    } catch (const Failure &) {
        fanFailed = true;
        FUZZ_CHECK(value != QLatin1String("fail"));
        FUZZ_CHECK(!integerOf(value.split(QLatin1Char(' ')).first()));
    }
    const QString fan = PendingAlerts::get(Category::Fan);
    if (!fan.isNull()) {
        FUZZ_CHECK(!fanFailed);
        const std::optional<qint32> rpm = integerOf(value.split(QLatin1Char(' ')).first());
        FUZZ_CHECK(value == QLatin1String("fail") || (rpm && *rpm < 1000));
    }

    CheckPwrRecord(record, variant);
    // Holds both ways, unlike the other alert checks: an alert is pending exactly when the whole
    // value is "fail".
    FUZZ_CHECK(PendingAlerts::get(Category::Power).isNull() != (value == QLatin1String("fail")));

    CheckVoltageRecord(record, variant);
    if (!PendingAlerts::get(Category::Voltage).isNull()) {
        const std::optional<double> r = numberOf(value);
        FUZZ_CHECK(r && !std::isnan(*r));
        FUZZ_CHECK(name.contains(QLatin1String("5V")) || name.contains(QLatin1String("3.3V"))
                   || name.contains(QLatin1String("12V")));
        FUZZ_CHECK(value != QLatin1String("N/A") && value != QLatin1String(" "));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    XeloFuzz::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in = XeloFuzz::bytes(data, size);
    const qsizetype nul = in.indexOf('\0');
    // The first NUL splits the input; later ones stay in the value.
    const QString name = nul < 0 ? QStringLiteral("+3.3V") : QString::fromUtf8(in.left(nul));
    const QString value = QString::fromUtf8(nul < 0 ? in : in.mid(nul + 1));

    checkReadings(value);
    checkReadings(name);
    checkRecord({name, value}, Variant::refresh());
    checkRecord({name, value}, Variant::monitor(QStringLiteral("192.0.2.7")));
    return 0;
}
