// The number formats' UTF-8 fast path against the full renderer: wherever the fast path
// writes a text, it is byte for byte what the renderer shows, and the renderer would not have
// declined the value.
#include "cell_text.h"
#include "number_format.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace tl::ooxml;

namespace {

// Text put in the buffer before each fast call, so the check can see that appending leaves it in
// place: a taken value must keep it as the prefix, and a declined value must leave the buffer
// equal to it.
const std::string kSentinel = "<before>";

// Values chosen to sit on edges: halves and near-halves in the last shown digit, numbers around
// 1e15 where 15 significant digits run out, subnormals, the largest double, infinity, NaN, and
// serials such as 59 to 61, 45292 and 2958465 that the date codes below turn into dates.
std::vector<double> fixedValues() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v{0,
                          -0.0,
                          1,
                          0.5,
                          0.4,
                          1.5,
                          2.5,
                          0.004,
                          0.005,
                          0.0049999999,
                          0.0050000001,
                          0.125,
                          0.375,
                          1.005,
                          2.675,
                          1.0049999999999999,
                          0.1 + 0.2,
                          1.0 / 3,
                          2.0 / 3,
                          100.49999999999999,
                          100.5,
                          1234.5,
                          1234.5678,
                          999.995,
                          999.9949999,
                          999999.995,
                          9999999999999.995,
                          99999999999999.9,
                          123456789012345.67,
                          999999999999999,
                          999999999999999.4,
                          999999999999999.6,
                          std::nextafter(1e15, 0),
                          1e15,
                          1e15 + 2,
                          1e16,
                          9007199254740992.0,
                          1e20,
                          1e300,
                          1e-4,
                          std::nextafter(1e-4, 0),
                          9.9999e-5,
                          1.5e-5,
                          1.23456789e-7,
                          1.2345678901234e-5,
                          1e-9,
                          1e-10,
                          1e-11,
                          5e-324,
                          std::numeric_limits<double>::max(),
                          inf,
                          std::nan(""),
                          0.999999,
                          0.9999999999999999,
                          1.0000000000000002,
                          59,
                          59.9999,
                          60,
                          60.5,
                          61,
                          366,
                          1461.5,
                          1462,
                          25569,
                          45292,
                          45292.999999,
                          45292.99999999999,
                          2958465,
                          2958465.5,
                          2958465.9999,
                          2958466,
                          2957003,
                          2957004};
    // The size is taken before the loop, so only the listed values are mirrored and the negatives
    // added here are not negated again. Both zeros and NaN are skipped because their negatives add
    // nothing: -0.0 is already listed.
    const size_t n = v.size();
    for (size_t i = 0; i < n; ++i)
        if (v[i] != 0 && !std::isnan(v[i]))
            v.push_back(-v[i]);
    // Every listed value other than zero and NaN is now present with both signs, infinity
    // included.
    return v;
}

// Seeded, so that a failure shows again: values of many magnitudes, whole numbers, cents
// and dates with and without a time of day.
std::vector<double> randomValues() {
    // The seed is fixed, so every run draws the same values and a failing value can be reproduced.
    QRandomGenerator random(20261213);
    std::vector<double> v;
    // Thirty decades, from 10^-12 up to 10^17, with 60 draws each: 1800 values of random sign,
    // each in [0, 10^e).
    for (int e = -12; e <= 17; ++e)
        for (int i = 0; i < 60; ++i) {
            const double x = random.generateDouble() * std::pow(10.0, e);
            v.push_back(random.bounded(2) ? -x : x);
        }
    for (int i = 0; i < 400; ++i) {
        // Cents in about plus or minus ten million: for example, a draw of 123456789 gives
        // 123456789 - 1000000000 = -876543211, which is -8765432.11.
        v.push_back(double(qint64(random.bounded(2000000000)) - 1000000000) / 100);
        // Thousandths in [-1000, 1000) with 0.0005 added, so the decimal sits on a half in the
        // fourth place: a draw of 1234567 gives 234.567 + 0.0005 = 234.5675.
        v.push_back(double(qint64(random.bounded(2000000)) - 1000000) / 1000 + 0.0005);
        // Whole numbers up to 2999999, which run past 2958465, the serial the tests below show as
        // 9999-12-31.
        v.push_back(double(random.bounded(3000000)));
        // Fractional serials in the same range, so dates also appear with a time of day.
        v.push_back(random.generateDouble() * 3000000);
    }
    // Any bit pattern at all.
    for (int i = 0; i < 400; ++i) {
        // Each of the 64 random bits lands in the double through memcpy, so NaNs with payloads,
        // infinities, subnormals and both signs all turn up.
        const quint64 bits = random.generate64();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        v.push_back(x);
    }
    // 1800 + 4 × 400 + 400 = 3800 values, in the same order on every run.
    return v;
}

} // namespace

// Holds each UTF-8 fast path against the QString path it must equal: number formats, General on
// its own, ISO date parsing, and the texts of whole cells.
class NumberFormatFastPathTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is named after its format code. The first group lists codes meant for the fast
    // path, and the second lists near misses that the fast path may decline. The test body treats
    // both groups alike.
    void matchesFullRenderer_data() {
        QTest::addColumn<QString>("code");
        // Shapes the fast path takes.
        for (const char* code : {"General",
                                 "",
                                 "GENERAL",
                                 "0",
                                 "0.00",
                                 "#,##0",
                                 "#,##0.00",
                                 "000",
                                 "#,##0.000",
                                 "#",
                                 "#.##",
                                 "0.0#",
                                 "#,###",
                                 "00.000",
                                 "0,0",
                                 "0#,##",
                                 "#0#",
                                 "##0#.0#",
                                 "#,##,##0.0",
                                 "0.000000000000000000000",
                                 "$#,##0.00",
                                 "#,##0.00 \"kg\"",
                                 "\"€\"0.00_)",
                                 "[$$-409]#,##0.00",
                                 "#,##0.00;@",
                                 "yyyy-mm-dd",
                                 "MM/DD/YY",
                                 "M/D/YYYY",
                                 "D/M/YY",
                                 "yy-m-d",
                                 "yyy",
                                 "y",
                                 "d-mmm-yy",
                                 "mmmm d, yyyy",
                                 "mmmmm",
                                 "dddd dd mmm",
                                 "ddd",
                                 "[$-409]yyyy-mm-dd;@",
                                 "yyyy\"年\"m\"月\"d\"日\"",
                                 "yyyy-mm-dd;@"})
            QTest::newRow(code) << QString::fromUtf8(code);
        // Near misses that the full renderer has to decide.
        for (const char* code : {"#,##0.00;[Red]-#,##0.00",
                                 "0.0%",
                                 "0.00E+00",
                                 "##0.0E+0",
                                 "# ?/?",
                                 "# ?\?/?\?",
                                 "yyyy-mm-dd hh:mm",
                                 "hh:mm:ss",
                                 "[h]:mm",
                                 "mm:ss.0",
                                 "DD.MM.YYYY",
                                 "yyyyy",
                                 "mmmmmm",
                                 "ddddd",
                                 "[$-407]yyyy-mm-dd",
                                 "[$-F800]dddd, mmmm dd, yyyy",
                                 "#,##0,",
                                 "#,##0,,\"M\"",
                                 "0.0,0",
                                 ",##0",
                                 "0.",
                                 ".00",
                                 "??0.00",
                                 "0.0?",
                                 "* #,##0",
                                 "[>100]0;0.00",
                                 "[<0]\"neg\";0",
                                 "0;-0;\"zero\"",
                                 "0;-0",
                                 "\"x\"General",
                                 "General;-General",
                                 "@",
                                 "0 @",
                                 "0.00.0",
                                 "0\"abc",
                                 "[Red]0.00",
                                 "#,##0.00_);(#,##0.00)",
                                 "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)",
                                 "yyyy-mm-dd AM/PM",
                                 "yyyy m s"})
            QTest::newRow(code) << QString::fromUtf8(code);
    }
    // For every code, every value is tried under both date systems. Either appendShown declines
    // and leaves the buffer untouched, or what it appends equals, byte for byte, the UTF-8 of
    // render for the same value.
    void matchesFullRenderer() {
        QFETCH(QString, code);
        // The code is parsed once per row and then reused for all values and both date systems.
        const NumberFormat format(code);
        std::vector<double> values = fixedValues();
        for (double x : randomValues())
            values.push_back(x);
        // Each row makes 2 × (fixed values + 3800) calls.
        for (bool date1904 : {false, true})
            for (double value : values) {
                // The buffer is reset for every value, so one call cannot hide what another
                // appended.
                std::string fast = kSentinel;
                const bool taken = format.appendShown(value, date1904, fast);
                // The value is printed with 17 significant digits, which identifies the double
                // exactly, so a failure can be retyped as it is.
                const QByteArray what = QStringLiteral("%1 under %2 (1904: %3)")
                                            .arg(value, 0, 'g', 17)
                                            .arg(code)
                                            .arg(date1904)
                                            .toUtf8();
                // Checked before the taken flag, because the prefix must survive both outcomes.
                QVERIFY2(fast.compare(0, kSentinel.size(), kSentinel) == 0, what);
                if (!taken) {
                    QVERIFY2(fast == kSentinel, "a declined value appended " + what);
                    continue;
                }
                // The renderer is asked only about values the fast path took. A declined value may
                // be one the renderer shows or one it declines, and either is allowed.
                const std::optional<QString> full = format.render(value, date1904);
                QVERIFY2(full, "the full renderer declines " + what);
                // Only the bytes after the prefix are the fast text.
                QCOMPARE(QByteArray::fromStdString(fast.substr(kSentinel.size())), full->toUtf8());
            }
    }

    // The free function for General on its own, as cells without a style use it.
    void generalMatchesFullRenderer() {
        // The same fixed and random values as above, without date systems, because General shows
        // no dates.
        std::vector<double> values = fixedValues();
        for (double x : randomValues())
            values.push_back(x);
        for (double value : values) {
            // Starting empty lets a decline be checked as nothing appended.
            std::string fast;
            if (!appendGeneral(value, fast)) {
                QVERIFY(fast.empty());
                continue;
            }
            const std::optional<QString> full = renderGeneral(value);
            QVERIFY2(full, QByteArray::number(value, 'g', 17));
            QCOMPARE(QByteArray::fromStdString(fast), full->toUtf8());
        }
    }

    // The common shapes really go the fast way, with the texts the office shows.
    void takesCommonShapes_data() {
        // Each row gives a code, a value and a date system, together with the exact text expected.
        // Every row must be taken by the fast path.
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("date1904");
        QTest::addColumn<QString>("expected");
        QTest::newRow("General zero") << "General" << 0.0 << false << "0";
        QTest::newRow("General fraction") << "General" << -1234.5678 << false << "-1234.5678";
        // An empty code acts as General, and 2/3 shows 15 significant digits.
        QTest::newRow("General 15 digits") << "" << 2.0 / 3 << false << "0.666666666666667";
        QTest::newRow("General small") << "General" << 0.00012 << false << "0.00012";
        QTest::newRow("General whole") << "General" << 123456789012345.0 << false << "123456789012345";
        QTest::newRow("0") << "0" << 2.5 << false << "3";
        // In binary, 2.675 and 1.005 are stored just below the half, yet the expected texts round
        // up. Rounding therefore follows the decimal digits the value shows, not its exact binary
        // value.
        QTest::newRow("0.00 half") << "0.00" << 2.675 << false << "2.68";
        QTest::newRow("0.00 1.005") << "0.00" << 1.005 << false << "1.01";
        QTest::newRow("#,##0.00") << "#,##0.00" << -1234567.891 << false << "-1,234,567.89";
        // Rounding 999.5 up carries into a new digit group, and that group gains a separator:
        // 1,000.
        QTest::newRow("#,##0 small") << "#,##0" << 999.5 << false << "1,000";
        QTest::newRow("000") << "000" << 7.0 << false << "007";
        // With only # and a value of zero, no digit is shown, so the text is empty.
        QTest::newRow("# zero") << "#" << 0.0 << false << "";
        QTest::newRow("#.## whole") << "#.##" << 1.0 << false << "1";
        QTest::newRow("0.0# trailing") << "0.0#" << 0.5 << false << "0.5";
        // The _) pair shows as one space after the number.
        QTest::newRow("literals") << "$#,##0.00_)" << 1234.5 << false << "$1,234.50 ";
        // The @ section applies to text only, so a number uses the first section.
        QTest::newRow("text section") << "#,##0.00;@" << 0.125 << false << "0.13";
        // The time of day in .75 is dropped, and the date does not move.
        QTest::newRow("yyyy-mm-dd") << "yyyy-mm-dd" << 45292.75 << false << "2024-01-01";
        // Days count from 1899-12-30 with no 29 February 1900: serial 1 is 1899-12-31, 60 is
        // 1900-02-28, and 61 is 1900-03-01.
        QTest::newRow("MM/DD/YY") << "MM/DD/YY" << 1.0 << false << "12/31/99";
        QTest::newRow("M/D/YYYY 60") << "M/D/YYYY" << 60.0 << false << "2/28/1900";
        QTest::newRow("M/D/YYYY 61") << "M/D/YYYY" << 61.0 << false << "3/1/1900";
        QTest::newRow("day cut") << "yyyy-mm-dd" << 45292.999999 << false << "2024-01-01";
        // With 16 significant digits, 45292.99999999999 rounds at 15 to 45293, so the next day
        // shows. At .999999 in the row above it does not.
        QTest::newRow("next day within 15 digits")
            << "yyyy-mm-dd" << 45292.99999999999 << false << "2024-01-02";
        // Under 1904, serial 0 is 1904-01-01.
        QTest::newRow("1904") << "yyyy-mm-dd" << 0.0 << true << "1904-01-01";
        QTest::newRow("last day") << "yyyy-mm-dd" << 2958465.0 << false << "9999-12-31";
        QTest::newRow("names") << "dddd mmmm d yyyy" << 45292.0 << false << "Monday January 1 2024";
        // 45351 = 45292 + 31 + 28, which is 2024-02-29. The locale prefix and the text section
        // still go the fast way.
        QTest::newRow("locale literal") << "[$-409]d-mmm-yy;@" << 45351.0 << false << "29-Feb-24";
    }
    void takesCommonShapes() {
        QFETCH(QString, code);
        QFETCH(double, value);
        QFETCH(bool, date1904);
        QFETCH(QString, expected);
        std::string out;
        // Being taken is part of what is expected: a decline fails the row before any text is
        // compared.
        QVERIFY(NumberFormat(code).appendShown(value, date1904, out));
        QCOMPARE(QString::fromStdString(out), expected);
    }

    // ISO 8601 date cells as the office reads them (its serials measured on the same texts),
    // and texts it keeps as text; every text ends, whatever it holds.
    void isoDatesReadAsTheOfficeReadsThem_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("date1904");
        // A NaN serial marks a text that must yield no serial.
        QTest::addColumn<double>("serial"); // NaN: none, the office keeps the text
        const double kNone = std::nan("");
        QTest::newRow("date") << "2024-01-02" << false << 45293.0;
        QTest::newRow("date and time") << "2024-01-02T13:45:00" << false << 45293 + 13 / 24.0 + 45 / 1440.0;
        // The fraction is cut, not rounded: .9996 of a second adds nothing, so 59 seconds count,
        // not 60.
        QTest::newRow("fraction dropped")
            << "2024-01-02T13:45:59.9996" << false << 45293 + 13 / 24.0 + 45 / 1440.0 + 59 / 86400.0;
        // A fraction with very many digits is still accepted, and it adds nothing.
        QTest::newRow("long fraction")
            << "2024-01-02T00:00:00.123456789012345678901234567890" << false << 45293.0;
        QTest::newRow("UTC") << "2024-01-02T13:45:00Z" << false << 45293 + 13 / 24.0 + 45 / 1440.0;
        // The offset is taken away: 01:30 at +05:00 is 20:30 on the day before, so 45292 + 20/24 +
        // 30/1440.
        QTest::newRow("zone east") << "2024-01-02T01:30:00+05:00" << false << 45292 + 20 / 24.0 + 30 / 1440.0;
        // 22:30 at -03:00 is 01:30 the next day, so 45294 + 1/24 + 30/1440.
        QTest::newRow("zone west") << "2024-01-02T22:30:00-03:00" << false << 45294 + 1 / 24.0 + 30 / 1440.0;
        // Hour 24 with zero minutes and seconds is midnight that starts the next day.
        QTest::newRow("midnight at 24") << "2024-01-02T24:00:00" << false << 45294.0;
        QTest::newRow("null date") << "1899-12-30" << false << 0.0;
        QTest::newRow("1904") << "1904-01-02" << true << 1.0;
        // Dates before the 1904 start give negative serials.
        QTest::newRow("before 1904 in 1904") << "1903-12-31" << true << -1.0;
        QTest::newRow("last second") << "9999-12-31T23:59:59" << false << 2958465 + 86399 / 86400.0;
        // The accepted zones in these rows end in :00, and +05:30 yields no serial.
        QTest::newRow("zone of half hours") << "2024-01-02T01:30:00+05:30" << false << kNone;
        QTest::newRow("one-digit month") << "2024-1-02" << false << kNone;
        QTest::newRow("no such day") << "2023-02-29" << false << kNone;
        QTest::newRow("time alone") << "13:45:00" << false << kNone;
        QTest::newRow("minutes without seconds") << "2024-01-02T13:45" << false << kNone;
        // Hour 24 is accepted only with nothing after it.
        QTest::newRow("24 with minutes") << "2024-01-02T24:01:00" << false << kNone;
        QTest::newRow("leading space") << " 2024-01-02" << false << kNone;
        QTest::newRow("trailing text") << "2024-01-02x" << false << kNone;
        QTest::newRow("point without digits") << "2024-01-02T13:45:00." << false << kNone;
        QTest::newRow("cut in the zone") << "2024-01-02T13:45:00+05" << false << kNone;
        QTest::newRow("year 1500") << "1500-01-01" << false << kNone;
        QTest::newRow("empty") << "" << false << kNone;
    }
    void isoDatesReadAsTheOfficeReadsThem() {
        QFETCH(QString, text);
        QFETCH(bool, date1904);
        QFETCH(double, serial);
        // The parser takes UTF-8 bytes, so the view points into this array, which must outlive the
        // call.
        const QByteArray bytes = text.toUtf8();
        const std::optional<double> got =
            isoDateSerial(std::string_view(bytes.constData(), size_t(bytes.size())), date1904);
        if (std::isnan(serial)) {
            // On failure, the message shows the serial that was returned where none was expected.
            QVERIFY2(!got, QByteArray::number(got.value_or(0), 'g', 17));
            return;
        }
        QVERIFY(got);
        QCOMPARE(*got, serial);
    }

    // The cell's text appended in UTF-8 is the cell's text, and a cell without one declines
    // with the same reason.
    void cellTextsAppendTheirText() {
        WorkbookModel book;
        // Four codes, to be named by position from the cell formats below.
        book.formatCodes = {QStringLiteral("#,##0.00"), QStringLiteral("0.0%"), QStringLiteral("yyyy-mm-dd"),
                            QStringLiteral("[$-407]yyyy-mm-dd")};
        // Styles 0 to 4 pick these entries in order. Style 99, used below, has no entry.
        book.cellFormats = {{0, -1, false}, {4, 0, false}, {10, 1, false}, {14, 2, false}, {164, 3, false}};
        Sheet sheet;
        auto cell = [](CellType type, std::uint32_t style, double number) {
            Cell c;
            c.type = type;
            c.style = style;
            c.number = number;
            return c;
        };
        // The cells mix General, grouping, percent, dates, a date code with a locale prefix, a
        // negative date serial, a huge value, a tiny negative, NaN, booleans under number and date
        // formats, and a style out of range.
        const std::vector<Cell> cells{
            cell(CellType::Number, 0, 1.5),     cell(CellType::Number, 1, 1234.5),
            cell(CellType::Number, 2, 0.125),   cell(CellType::Number, 3, 45292),
            cell(CellType::Number, 3, -1),      cell(CellType::Number, 4, 45292),
            cell(CellType::Number, 0, 1e300),   cell(CellType::Number, 99, 2),
            cell(CellType::Boolean, 0, 1),      cell(CellType::Boolean, 1, 0),
            cell(CellType::Boolean, 3, 1),      cell(CellType::Number, 1, -0.001),
            cell(CellType::Number, 0, -1e-300), cell(CellType::Number, 1, std::nan(""))};
        // One CellTexts serves every cell, and it reads only the book given here.
        const CellTexts texts(book);
        for (const Cell& c : cells) {
            // Each path fills its own reason, so the two reasons can be compared afterwards.
            QString whyText, whyAppend;
            const std::optional<QString> text = texts.text(sheet, c, &whyText);
            std::string out = kSentinel;
            const bool appended = texts.appendText(sheet, c, out, &whyAppend);
            const QByteArray what =
                QByteArray::number(c.number, 'g', 17) + " style " + QByteArray::number(c.style);
            // Both paths must make the same choice: either both give a text or both decline.
            QCOMPARE(appended, text.has_value());
            if (text)
                QCOMPARE(QString::fromStdString(out.substr(kSentinel.size())), *text);
            else
                QVERIFY2(out == kSentinel, what);
            // The reasons must also match, so a caller learns the same cause whichever path it
            // used.
            QCOMPARE(whyAppend, whyText);
        }
    }
};

// No GUI is needed, so the main function starts a core application only.
QTEST_GUILESS_MAIN(NumberFormatFastPathTest)
#include "test_ooxml_number_format.moc"
