/*
 * Checks how readings become numbers, which temperature, fan, supply and voltage records fire, and
 * how a whole reply is applied. Each rule has two forms: Evaluate returns a verdict without side
 * effects, while Check leaves its text in PendingAlerts, which holds one text per category. The
 * table tests of the four rules run both forms as refresh and as monitor and compare them. Later
 * tests follow the pending text over several records and on to the sent latches, which are not
 * re-armed while a text is pending. Texts and latches outlive a test, so init() resets both.
 */
#include "config/guiconf.h"
#include "debugcapture.h"
#include "monitor/readings.h"
#include "monitor/alertstate.h"
#include "platform/failure.h"

#include <QTest>

using namespace Xelo;

namespace {

// A ParseFailure is logged by the check and goes no further, whereas Throws in the fan's own enum
// means that the exception reaches the caller. The fan also needs two firing outcomes because the
// monitor words a failed fan and a slow one differently.
enum class Outcome { Pass, Fire, ParseFailure };
enum class FanOutcome { Pass, FailText, SlowText, Throws };

const QString kAddress = QStringLiteral("10.0.0.7");

// Built during static initialisation, which follows the order of definition within a source file,
// so kAddress has to stay above this array.
const Variant kVariants[] = {Variant::refresh(), Variant::monitor(kAddress)};

// Both variants run inside one data row, so the row's name does not tell which of them failed;
// this text goes into the failure message.
const char *variantName(const Variant &v) { return v.isMonitor() ? "monitor" : "refresh"; }

// The evaluation behind a check gives the check's text and parse failure,
// and has no effect at all: nothing pending, nothing written. Call it after
// the check's own capture is done (it installs a capture of its own).
bool evaluationAgrees(RecordVerdict (*evaluate)(const QStringList &, const Variant &),
                      const QStringList &record, const Variant &variant, const QString &pendingAfterCheck,
                      bool parseFailure)
{
    // Clears what the check left pending, so a text found further down can only come from the
    // evaluation.
    PendingAlerts::resetAll();
    DebugCapture capture;
    const RecordVerdict v = evaluate(record, variant);
    bool noEffect = capture.text().isEmpty();
    // Looks at every category in kCategoryOrder, not just the one under test, so a text stored
    // under a wrong category is noticed too.
    for (Category c : kCategoryOrder)
        noEffect = noEffect && PendingAlerts::get(c).isNull();
    // A record that passes has no alert, and the empty QString put in its place equals the null
    // text of a category with nothing pending.
    return noEffect && v.alert.value_or(QString()) == pendingAfterCheck
        && v.readFailure.has_value() == parseFailure;
}

} // namespace

// Lets the enums travel through QVariant, which addColumn and QFETCH rely on. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(FanOutcome)
Q_DECLARE_METATYPE(Xelo::Category)

class TestRules final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and before every data row, but not between the
    // two variants inside a row. The table tests that leave a text pending therefore reset it
    // themselves in their loop.
    void init()
    {
        GUIConf::resetToDefaults();
        PendingAlerts::resetAll();
    }

    void integerReading_data();
    void integerReading();
    void numberReading_data();
    void numberReading();
    void temperature_data();
    void temperature();
    void fan_data();
    void fan();
    void power_data();
    void power();
    void voltage_data();
    void voltage();
    void voltageOnBandEdges_data();
    void voltageOnBandEdges();
    void lastFiringRecordStands();
    void passingRecordKeepsPending();
    void fanFailureKeepsEarlierMessages();
    void replyVerdictHasNoEffectUntilApplied();
    void rearm();
    void rearmNeedsAVoltageRegion_data();
    void rearmNeedsAVoltageRegion();
};

// Accepted are ASCII digits with at most one sign, with blanks and line ends around them, within
// the range of a 32-bit int. The value column has no meaning where ok is false.
void TestRules::integerReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "1000" << true << 1000;
    QTest::newRow("blanks and line ends around") << " \t\r\n55 \r\n" << true << 55;
    QTest::newRow("plus") << "+7" << true << 7;
    // 2147483648 does not fit an int, so the literal is made a long long, negated and then
    // narrowed.
    QTest::newRow("minimum") << "-2147483648" << true << int(-2147483648LL);
    QTest::newRow("maximum") << "2147483647" << true << 2147483647;
    // One above the maximum must be refused, not wrapped around to -2147483648.
    QTest::newRow("above maximum") << "2147483648" << false << 0;
    QTest::newRow("far above maximum") << "99999999999999999999" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blank") << " " << false << 0;
    QTest::newRow("sign alone") << "-" << false << 0;
    QTest::newRow("two signs") << "--1" << false << 0;
    QTest::newRow("decimal point") << "55.0" << false << 0;
    QTest::newRow("inner blank") << "1 2" << false << 0;
    QTest::newRow("letters") << "12abc" << false << 0;
    // Unicode counts U+0665 as a digit and, in the next row, U+00A0 as a space. Neither is
    // accepted here.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("\u0665") << false << 0;
    QTest::newRow("no-break space") << QString::fromUtf8("\u00a012") << false << 0;
}

void TestRules::integerReading()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    // A reading that cannot be parsed is reported by a Failure, not by a default value that a rule
    // could take for a real one.
    if (ok)
        QCOMPARE(Readings::integer(text), value);
    else
        QVERIFY_THROWS_EXCEPTION(Failure, Readings::integer(text));
}

// The expected values are written as floats and then widened, because the parser rounds to single
// precision: 5.02 becomes about 5.01999998, which is not equal to the double 5.02. Values such as
// 0.5 and -15 are exact in both.
void TestRules::numberReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "5.02" << true << double(5.02f);
    QTest::newRow("blanks around") << " 3.3\r\n" << true << double(3.3f);
    QTest::newRow("sign and exponent") << "-1.5E+1" << true << -15.0;
    QTest::newRow("leading point") << ".5" << true << 0.5;
    QTest::newRow("trailing point") << "5." << true << 5.0;
    QTest::newRow("integer") << "+12" << true << 12.0;
    // Too small for single precision gives zero and counts as read, while 1e39 in the next row is
    // beyond the largest float, about 3.4e38, and fails instead of turning into infinity.
    QTest::newRow("underflow to zero") << "1e-60" << true << 0.0;
    QTest::newRow("single-precision overflow") << "1e39" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("point alone") << "." << false << 0.0;
    QTest::newRow("comma") << "1,5" << false << 0.0;
    QTest::newRow("unit") << "5.0 V" << false << 0.0;
    QTest::newRow("exponent without digits") << "1e" << false << 0.0;
    // The C library's strtod would take this text and the two words below it; here all three are
    // refused.
    QTest::newRow("hexadecimal") << "0x10" << false << 0.0;
    QTest::newRow("nan word") << "nan" << false << 0.0;
    QTest::newRow("infinity word") << "inf" << false << 0.0;
}

void TestRules::numberReading()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    if (ok)
        QCOMPARE(Readings::number(text), value); // exact: the single-precision value widened
    else
        QVERIFY_THROWS_EXCEPTION(Failure, Readings::number(text));
}

// The limit belongs to the firing side: 55 fires and 54 passes.
void TestRules::temperature_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("55 fires") << "55" << Outcome::Fire;
    QTest::newRow("55 with blanks fires") << " 55 " << Outcome::Fire;
    QTest::newRow("55 with line ends fires") << "\r\n55\r\n" << Outcome::Fire;
    QTest::newRow("80 fires") << "+80" << Outcome::Fire;
    QTest::newRow("54 passes") << "54" << Outcome::Pass;
    QTest::newRow("negative passes") << "-10" << Outcome::Pass;
    // This text is recognised with blanks around it as well, as the next row shows. The voltage
    // rule is stricter and fails on a leading blank.
    QTest::newRow("N/A skipped") << "N/A" << Outcome::Pass;
    QTest::newRow("N/A with blanks skipped") << "  N/A " << Outcome::Pass;
    // Temperatures are read as integers, so a decimal point makes the text unreadable even though
    // the number is at the limit.
    QTest::newRow("55.0 fails to parse") << "55.0" << Outcome::ParseFailure;
    QTest::newRow("empty fails to parse") << "" << Outcome::ParseFailure;
    QTest::newRow("blank fails to parse") << " " << Outcome::ParseFailure;
    QTest::newRow("unit fails to parse") << "55 C" << Outcome::ParseFailure;
    // The unreadable text itself contains a line end, yet the test demands exactly one logged
    // line.
    QTest::newRow("line break stays in one line") << "55.0\r\n" << Outcome::ParseFailure;
}

void TestRules::temperature()
{
    QFETCH(QString, value);
    QFETCH(Outcome, outcome);
    for (const Variant &variant : kVariants) {
        const char *where = variantName(variant);
        // Without this, the text fired by the refresh pass would still be pending when the monitor
        // pass starts.
        PendingAlerts::resetAll();
        DebugCapture capture;
        CheckTempRecord({QStringLiteral("CPU Temp"), value}, variant);
        // The alert text is the same for both variants, so the prefix of the logged line is what
        // shows that the variant reached the rule.
        const QString prefix = variant.isMonitor() ? "Monitor temp error message:"
                                                   : "write temp grid error message:";
        switch (outcome) {
        case Outcome::Fire:
            // No address in either variant.
            QVERIFY2(PendingAlerts::get(Category::Temperature)
                         == "Detect the temperature reach 55 degress.", where);
            QVERIFY2(capture.lines().isEmpty(), where);
            break;
        case Outcome::Pass:
            QVERIFY2(PendingAlerts::get(Category::Temperature).isNull(), where);
            QVERIFY2(capture.lines().isEmpty(), where);
            break;
        case Outcome::ParseFailure:
            QVERIFY2(PendingAlerts::get(Category::Temperature).isNull(), where);
            QCOMPARE(capture.lines().size(), 1);
            QVERIFY2(capture.lines().first().startsWith(prefix), qPrintable(capture.text()));
            // Something has to follow the prefix, so the log says more than that an error
            // occurred.
            QVERIFY2(capture.lines().first().size() > prefix.size(), where);
            break;
        }
        // A temperature record must leave the other three categories without a text, whatever its
        // outcome.
        for (Category other : {Category::Power, Category::Fan, Category::Voltage})
            QVERIFY(PendingAlerts::get(other).isNull());
        QVERIFY2(evaluationAgrees(&EvaluateTempRecord, {QStringLiteral("CPU Temp"), value}, variant,
                                  PendingAlerts::get(Category::Temperature), outcome == Outcome::ParseFailure),
                 where);
    }
}

// The exact text "fail" is tested first. Anything else is cut at the first blank and the piece
// before it must be an integer; below 1000 the fan is slow.
void TestRules::fan_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<FanOutcome>("outcome");
    QTest::newRow("fail") << "fail" << FanOutcome::FailText;
    QTest::newRow("fail with leading blank") << " fail" << FanOutcome::Throws;
    // The trailing blank defeats the exact match, and the piece before it, "fail", is no integer.
    // The same text passes quietly in the power rule.
    QTest::newRow("fail with trailing blank") << "fail " << FanOutcome::Throws;
    QTest::newRow("FAIL") << "FAIL" << FanOutcome::Throws;
    QTest::newRow("999 RPM") << "999 RPM" << FanOutcome::SlowText;
    QTest::newRow("1000 RPM") << "1000 RPM" << FanOutcome::Pass;
    // The unit is not required: without a blank the whole text is the number.
    QTest::newRow("999 alone") << "999" << FanOutcome::SlowText;
    QTest::newRow("5400 RPM") << "5400 RPM" << FanOutcome::Pass;
    QTest::newRow("0") << "0" << FanOutcome::SlowText;
    QTest::newRow("negative") << "-5 RPM" << FanOutcome::SlowText;
    // The cut is made without trimming first, so a leading blank leaves an empty piece, although
    // 1200 would be a healthy speed.
    QTest::newRow("leading blank, first piece empty") << " 1200 RPM" << FanOutcome::Throws;
    QTest::newRow("empty") << "" << FanOutcome::Throws;
    // A tab does not separate, so the whole text goes to the integer parser and fails on the inner
    // tab.
    QTest::newRow("tab before unit") << "1200\tRPM" << FanOutcome::Throws;
}

void TestRules::fan()
{
    QFETCH(QString, value);
    QFETCH(FanOutcome, outcome);
    for (const Variant &variant : kVariants) {
        const char *where = variantName(variant);
        PendingAlerts::resetAll();
        DebugCapture capture;
        const QStringList record{QStringLiteral("FAN1"), value};
        if (outcome == FanOutcome::Throws) {
            // Check and evaluation both let the failure out, and the check leaves no text behind.
            QVERIFY_THROWS_EXCEPTION(Failure, CheckFanRecord(record, variant));
            QVERIFY2(PendingAlerts::get(Category::Fan).isNull(), where);
            QVERIFY_THROWS_EXCEPTION(Failure, EvaluateFanRecord(record, variant));
        } else {
            CheckFanRecord(record, variant);
            // Stays null for a fan that passes, which equals the null text of a category with
            // nothing pending.
            QString expected;
            // The refresh variant uses the slow text for a failed fan too; the monitor tells the
            // two apart and adds the address.
            if (outcome == FanOutcome::FailText)
                expected = variant.isMonitor() ? "Detect FAN fail. IP:" + kAddress
                                               : "Detect FAN speed too slow.";
            else if (outcome == FanOutcome::SlowText)
                expected = variant.isMonitor() ? "Detect FAN speed too slow. IP:" + kAddress
                                               : "Detect FAN speed too slow.";
            QCOMPARE(PendingAlerts::get(Category::Fan), expected);
        }
        // The rule itself writes nothing; its caller's catch-all logs the failure.
        QVERIFY2(capture.text().isEmpty(), where);
        // Left out for the throwing rows, because evaluationAgrees does not catch and the failure
        // would end the test.
        if (outcome != FanOutcome::Throws)
            QVERIFY2(evaluationAgrees(&EvaluateFanRecord, record, variant, PendingAlerts::get(Category::Fan),
                                      false),
                     where);
    }
}

// Only the exact, lower-case text fires. Everything else passes, even an empty value, so this rule
// has no parse failure to report.
void TestRules::power_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("fires");
    QTest::newRow("fail") << "fail" << true;
    QTest::newRow("fail with trailing blank") << "fail " << false;
    QTest::newRow("fail with leading blank") << " fail" << false;
    QTest::newRow("FAIL") << "FAIL" << false;
    QTest::newRow("ok") << "ok" << false;
    QTest::newRow("empty") << "" << false;
}

void TestRules::power()
{
    QFETCH(QString, value);
    QFETCH(bool, fires);
    for (const Variant &variant : kVariants) {
        PendingAlerts::resetAll();
        CheckPwrRecord({QStringLiteral("PSU1"), value}, variant);
        const QString expected = !fires ? QString()
            : variant.isMonitor()       ? "Detect power fail. IP:" + kAddress
                                        : "Detect power fail.";
        QCOMPARE(PendingAlerts::get(Category::Power), expected);
        QVERIFY(evaluationAgrees(&EvaluatePwrRecord, {QStringLiteral("PSU1"), value}, variant, expected, false));
    }
}

void TestRules::voltage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Outcome>("outcome");
    // Skipped texts and parse failures.
    QTest::newRow("N/A skipped") << "+5V" << "N/A" << Outcome::Pass;
    // Exactly one blank is a skipped text, but an empty value and two blanks further down are
    // parse failures: the comparison is made without trimming.
    QTest::newRow("one blank skipped") << "+5V" << " " << Outcome::Pass;
    QTest::newRow("N/A with blank") << "+5V" << " N/A" << Outcome::ParseFailure;
    QTest::newRow("empty") << "+5V" << "" << Outcome::ParseFailure;
    QTest::newRow("letters") << "+5V" << "abc" << Outcome::ParseFailure;
    QTest::newRow("two blanks") << "+5V" << "  " << Outcome::ParseFailure;
    // The value is parsed before the name is looked at. VBAT with "x" is a failure, while VBAT
    // with "0" passes below because no band applies to it.
    QTest::newRow("parse failure on unjudged name") << "VBAT" << "x" << Outcome::ParseFailure;
    // 5V class, p = 0.05: band 4.7 .. 5.3.
    QTest::newRow("+5V nominal") << "+5V" << "5.00" << Outcome::Pass;
    QTest::newRow("+5V with blanks") << "+5V" << " 5.0\r\n" << Outcome::Pass;
    QTest::newRow("+5V below high edge") << "+5V" << "5.29" << Outcome::Pass;
    QTest::newRow("+5V above high edge") << "+5V" << "5.31" << Outcome::Fire;
    QTest::newRow("+5V above low edge") << "+5V" << "4.71" << Outcome::Pass;
    QTest::newRow("+5V below low edge") << "+5V" << "4.69" << Outcome::Fire;
    QTest::newRow("+5V exponent") << "+5V" << "50e-1" << Outcome::Pass;
    QTest::newRow("+5V reading zero") << "+5V" << "0" << Outcome::Fire;
    // Names ending in 1.5V / 2.5V contain "5V": p = 0.05 around their own nominal.
    QTest::newRow("1.5V below high edge") << "VCC 1.5V" << "1.62" << Outcome::Pass;
    // The upper edge is 1.5 * 1.05 + 0.05 = 1.625, so 1.63 fires. With p = 0.1 the edge would be
    // 1.70 and the reading would pass.
    QTest::newRow("1.5V above high edge (p 0.05, not 0.1)") << "VCC 1.5V" << "1.63" << Outcome::Fire;
    QTest::newRow("1.5V above low edge") << "VCC 1.5V" << "1.38" << Outcome::Pass;
    QTest::newRow("1.5V below low edge") << "VCC 1.5V" << "1.37" << Outcome::Fire;
    // Here the upper edge is 2.5 * 1.05 + 0.05 = 2.675.
    QTest::newRow("2.5V above high edge") << "2.5V" << "2.68" << Outcome::Fire;
    QTest::newRow("2.5V nominal") << "2.5V" << "2.5" << Outcome::Pass;
    // 3.3V class, p = 0.07: band 3.019 .. 3.581.
    QTest::newRow("+3.3V below high edge (p 0.07, not 0.05)") << "+3.3V" << "3.57" << Outcome::Pass;
    QTest::newRow("+3.3V above high edge") << "+3.3V" << "3.59" << Outcome::Fire;
    QTest::newRow("+3.3V above low edge") << "+3.3V" << "3.03" << Outcome::Pass;
    QTest::newRow("+3.3V below low edge") << "+3.3V" << "3.01" << Outcome::Fire;
    // 12V class, p = 0.1: band 10.75 .. 13.25.
    QTest::newRow("+12V below high edge") << "+12V" << "13.24" << Outcome::Pass;
    QTest::newRow("+12V above high edge") << "+12V" << "13.26" << Outcome::Fire;
    QTest::newRow("+12V above low edge") << "+12V" << "10.76" << Outcome::Pass;
    QTest::newRow("+12V below low edge") << "+12V" << "10.74" << Outcome::Fire;
    // Negative rail: band -13.25 .. -10.75.
    QTest::newRow("-12V nominal") << "-12V" << "-12.0" << Outcome::Pass;
    // On a negative rail the high edge is the one nearer to zero: -12 * 0.9 + 0.05 = -10.75, so
    // -10.74 is out of band.
    QTest::newRow("-12V above high edge") << "-12V" << "-10.74" << Outcome::Fire;
    QTest::newRow("-12V below high edge") << "-12V" << "-10.76" << Outcome::Pass;
    QTest::newRow("-12V above low edge") << "-12V" << "-13.24" << Outcome::Pass;
    QTest::newRow("-12V below low edge") << "-12V" << "-13.26" << Outcome::Fire;
    // The sign counts: the right magnitude with the wrong sign is far outside the band.
    QTest::newRow("-12V positive reading") << "-12V" << "12" << Outcome::Fire;
    // Not judged: none of the three substrings (case-sensitive).
    QTest::newRow("VBAT not judged") << "VBAT" << "0" << Outcome::Pass;
    // The point keeps this name from containing "12V", so even a reading of 9 passes.
    QTest::newRow("1.2V not judged") << "Vcore 1.2V" << "9" << Outcome::Pass;
    QTest::newRow("lower-case v not judged") << "+5v" << "0" << Outcome::Pass;
}

void TestRules::voltage()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(Outcome, outcome);
    for (const Variant &variant : kVariants) {
        const char *where = variantName(variant);
        PendingAlerts::resetAll();
        DebugCapture capture;
        CheckVoltageRecord({name, value}, variant);
        // Read once before evaluationAgrees, which resets the pending texts for its own run.
        const QString pending = PendingAlerts::get(Category::Voltage);
        const QString prefix = variant.isMonitor() ? "Monitor voltage error message:"
                                                   : "Update voltage grid Error MSG:";
        switch (outcome) {
        case Outcome::Fire:
            QCOMPARE(pending, variant.isMonitor() ? "Detect voltage not normal. IP:" + kAddress
                                                  : QStringLiteral("Detect voltage not normal."));
            QVERIFY2(capture.lines().isEmpty(), where);
            break;
        case Outcome::Pass:
            QVERIFY2(pending.isNull(), where);
            QVERIFY2(capture.lines().isEmpty(), where);
            break;
        case Outcome::ParseFailure:
            QVERIFY2(pending.isNull(), where);
            QCOMPARE(capture.lines().size(), 1);
            QVERIFY2(capture.lines().first().startsWith(prefix), qPrintable(capture.text()));
            break;
        }
        // The check only logs an unreadable value; the evaluation has to hand the same failure
        // back in its verdict.
        QVERIFY2(evaluationAgrees(&EvaluateVoltageRecord, {name, value}, variant, pending,
                                  outcome == Outcome::ParseFailure),
                 where);
    }
}

// A reading exactly on an edge is in band, for every class and sign, in
// the single precision the readings are parsed to.
void TestRules::voltageOnBandEdges_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Outcome>("outcome");
    // As a float 5.3 is about 5.30000019, slightly more than the double 5.3. Compared with an edge
    // kept in double precision the reading would be above it and fire, so edge and reading must be
    // rounded alike.
    QTest::newRow("+5V on high edge") << "+5V" << "5.3" << Outcome::Pass;
    QTest::newRow("+5V just past high edge") << "+5V" << "5.301" << Outcome::Fire;
    QTest::newRow("+5V on low edge") << "+5V" << "4.7" << Outcome::Pass;
    QTest::newRow("+5V just past low edge") << "+5V" << "4.699" << Outcome::Fire;
    QTest::newRow("+3.3V on high edge") << "+3.3V" << "3.581" << Outcome::Pass;
    QTest::newRow("+3.3V just past high edge") << "+3.3V" << "3.582" << Outcome::Fire;
    QTest::newRow("+3.3V on low edge") << "+3.3V" << "3.019" << Outcome::Pass;
    QTest::newRow("+3.3V just past low edge") << "+3.3V" << "3.018" << Outcome::Fire;
    // 13.25 and 10.75 are exact in binary, but the factor 0.1 behind the edges is not, so the
    // computed edge still has to round to the same float.
    QTest::newRow("+12V on high edge") << "+12V" << "13.25" << Outcome::Pass;
    QTest::newRow("+12V just past high edge") << "+12V" << "13.251" << Outcome::Fire;
    QTest::newRow("+12V on low edge") << "+12V" << "10.75" << Outcome::Pass;
    QTest::newRow("-12V on high edge") << "-12V" << "-10.75" << Outcome::Pass;
    QTest::newRow("-12V on low edge") << "-12V" << "-13.25" << Outcome::Pass;
    QTest::newRow("-12V just past low edge") << "-12V" << "-13.251" << Outcome::Fire;
    // The computed edges of a 1.5 V rail are 1.625 and 1.375, which a float holds exactly.
    QTest::newRow("1.5V on high edge") << "VCC 1.5V" << "1.625" << Outcome::Pass;
    QTest::newRow("1.5V on low edge") << "VCC 1.5V" << "1.375" << Outcome::Pass;
}

void TestRules::voltageOnBandEdges()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(Outcome, outcome);
    for (const Variant &variant : kVariants) {
        // Works on the evaluation alone, which leaves nothing pending, so no reset is needed
        // between the variants.
        const RecordVerdict v = EvaluateVoltageRecord({name, value}, variant);
        QVERIFY2(!v.readFailure, variantName(variant));
        QCOMPARE(v.alert.has_value(), outcome == Outcome::Fire);
    }
}

void TestRules::lastFiringRecordStands()
{
    const Variant monitor = Variant::monitor(kAddress);
    CheckFanRecord({"FAN1", "fail"}, monitor);
    // Both records fire. The slow text replaces the fail text of FAN1, since a category keeps one
    // text and not a list.
    CheckFanRecord({"FAN2", "500 RPM"}, monitor);
    QCOMPARE(PendingAlerts::get(Category::Fan), "Detect FAN speed too slow. IP:" + kAddress);

    // A refresh firing after the monitor replaces the text (it carries no address).
    CheckPwrRecord({"PSU1", "fail"}, monitor);
    // The later text wins although it says less: the address the monitor had put in is gone.
    CheckPwrRecord({"PSU2", "fail"}, Variant::refresh());
    QCOMPARE(PendingAlerts::get(Category::Power), QStringLiteral("Detect power fail."));
}

void TestRules::passingRecordKeepsPending()
{
    const Variant monitor = Variant::monitor(kAddress);
    CheckTempRecord({"T1", "60"}, monitor);
    // T1 at 60 has fired; T2 at 30 is healthy but does not withdraw the text, which speaks for the
    // whole category.
    CheckTempRecord({"T2", "30"}, monitor);
    CheckVoltageRecord({"+12V", "5"}, monitor);
    CheckVoltageRecord({"+12V", "12"}, monitor);
    // After a firing 5 V and a healthy 12 V, an unreadable value must not clear the text either.
    CheckVoltageRecord({"+12V", "bad"}, monitor);
    QCOMPARE(PendingAlerts::get(Category::Temperature),
             QStringLiteral("Detect the temperature reach 55 degress."));
    QCOMPARE(PendingAlerts::get(Category::Voltage), "Detect voltage not normal. IP:" + kAddress);
}

void TestRules::fanFailureKeepsEarlierMessages()
{
    const Variant refresh = Variant::refresh();
    CheckFanRecord({"FAN1", "300 RPM"}, refresh);
    // "unknown" is neither the fail text nor a number. The throw leaves the text of FAN1 in place.
    QVERIFY_THROWS_EXCEPTION(Failure, CheckFanRecord({"FAN2", "unknown"}, refresh));
    QCOMPARE(PendingAlerts::get(Category::Fan), QStringLiteral("Detect FAN speed too slow."));
}

// A whole fan reply: judged without effect, the pass failure ending the
// records at the unreadable one; applied, the earlier message stands, the
// failure is thrown and the re-arm skipped.
void TestRules::replyVerdictHasNoEffectUntilApplied()
{
    // Starts with the latch set, so a re-arm would show up as "false" at the end.
    GUIConf().setFanFailSent("true");
    const QString reply = "gui fan:FAN1,300 RPM,FAN2,unknown,FAN3,fail,\r\ncmd >";
    const Variant variant = Variant::monitor(kAddress);
    const ReplyVerdict verdict = EvaluateReply(Category::Fan, reply, variant);
    QVERIFY(verdict.regionFound);
    // The record that could not be read is kept as the last one and FAN3 is missing, although its
    // "fail" would have fired. There are two records but one verdict, so the lists do not have the
    // same length after a pass failure.
    QCOMPARE(verdict.records, (QList<QStringList>{{"FAN1", "300 RPM"}, {"FAN2", "unknown"}}));
    QCOMPARE(verdict.verdicts.size(), 1);
    QVERIFY(verdict.passFailure.has_value());
    // The failure does not hide the alert: the slow FAN1 alone makes the reply fire.
    QVERIFY(verdict.fires());
    // Evaluating left nothing pending; the text appears once the verdict is applied below.
    QVERIFY(PendingAlerts::get(Category::Fan).isNull());

    // The text is raised before the failure is thrown, so a caller that catches it still finds the
    // alert pending.
    QVERIFY_THROWS_EXCEPTION(Failure, ApplyReplyVerdict(Category::Fan, verdict, variant));
    QCOMPARE(PendingAlerts::get(Category::Fan), "Detect FAN speed too slow. IP:" + kAddress);
    QCOMPARE(GUIConf().fanFailSent(), QStringLiteral("true"));
}

void TestRules::rearm()
{
    // This object is made before the latches are set and still reads their new values later on, so
    // the tests do not need a fresh GUIConf after each change.
    GUIConf conf;
    for (Category c : kCategoryOrder)
        setSentLatch(c, "true");

    // With a message pending the latch stays.
    CheckFanRecord({"FAN1", "fail"}, Variant::monitor(kAddress));
    CheckFanRecord({"FAN2", "3000 RPM"}, Variant::monitor(kAddress));
    // FAN2 is healthy, but the text from FAN1 is still pending, and that alone holds the latch.
    RearmFailSent(Category::Fan);
    QCOMPARE(conf.fanFailSent(), QStringLiteral("true"));

    // Nothing pending: re-armed, and only that category.
    RearmFailSent(Category::Temperature);
    QCOMPARE(conf.tempFailSent(), QStringLiteral("false"));
    QCOMPARE(conf.pwrFailSent(), QStringLiteral("true"));
    QCOMPARE(conf.voltageFailSent(), QStringLiteral("true"));

    // Once the dispatch took the message, the next re-arm clears the latch.
    QVERIFY(!PendingAlerts::take(Category::Fan).isNull());
    QVERIFY(PendingAlerts::get(Category::Fan).isNull());
    RearmFailSent(Category::Fan);
    QCOMPARE(conf.fanFailSent(), QStringLiteral("false"));

    RearmFailSent(Category::Power);
    RearmFailSent(Category::Voltage);
    // Reads through sentLatch this time, which has to show the same state that the getters of
    // GUIConf gave above.
    QCOMPARE(sentLatch(Category::Power), QStringLiteral("false"));
    QCOMPARE(sentLatch(Category::Voltage), QStringLiteral("false"));
}

// The expected latch is "false" where the reply re-arms and "true" where the latch must stay as it
// was set.
void TestRules::rearmNeedsAVoltageRegion_data()
{
    QTest::addColumn<Category>("category");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("latchAfter");
    QTest::newRow("voltage, healthy region") << Category::Voltage << "gui voltage:+5V,5.0,\r\ncmd >" << "false";
    // The prompt follows the colon directly, so there is no region between them and no rail was
    // judged.
    QTest::newRow("voltage, no region") << Category::Voltage << "gui voltage:cmd >" << "true";
    // The fan rule is different: the same kind of empty reply still re-arms its latch.
    QTest::newRow("fan, no region") << Category::Fan << "gui fan:cmd >" << "false";
}

// A healthy judged reply re-arms its category's latch; a voltage reply that
// holds no region judged nothing and leaves the latch as it was.
void TestRules::rearmNeedsAVoltageRegion()
{
    QFETCH(Category, category);
    QFETCH(QString, reply);
    QFETCH(QString, latchAfter);
    // Set first, because init() has just restored the defaults and a "false" afterwards is to come
    // from the re-arm.
    setSentLatch(category, "true");
    const Variant variant = Variant::monitor(kAddress);
    // None of the rows fires or holds an unreadable record, so the missing region is the only
    // thing that can keep the latch.
    ApplyReplyVerdict(category, EvaluateReply(category, reply, variant), variant);
    QCOMPARE(sentLatch(category), latchAfter);
}

QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
