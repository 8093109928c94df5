/*
 * Turns cell values into the text a spreadsheet number format code shows, and gives no text (with
 * a reason through `why`) wherever that rendering cannot be matched for certain. A NumberFormat
 * splits its code at semicolons into sections, parses each into tokens and summary flags, keeps
 * the first reason to decline, then compiles a plan for the common shapes. appendShown() follows
 * that plan to write UTF-8 into a caller's string and returns false for everything else. render()
 * and renderText() are the full path: they pick a section and hand it to renderNumber(),
 * renderFraction() or renderDate(). General values go through renderGeneral() and appendGeneral(),
 * and builtinFormatCode() gives the code for a built-in format id.
 */
#include "number_format.h"

#include <QDate>
#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tl::ooxml {

// Looks up the code for a built-in id. An id in `reuse` is first replaced by the id whose code it
// shares (59 becomes 1, "0"), in one step, since every target is a key of `table`. An id in
// neither map gives an empty QString, which NumberFormat's constructor takes as General.
QString builtinFormatCode(int id) {
    // The office's own import table for en-US: its predefined formats for 0-4 and 9-13, the
    // locale's short date for 14 and 22, currencies in parentheses, and the ids it reuses.
    static const QHash<int, QString> table{
        {0, "General"},
        {1, "0"},
        {2, "0.00"},
        {3, "#,##0"},
        {4, "#,##0.00"},
        {5, "$#,##0_);($#,##0)"},
        {6, "$#,##0_);[RED]($#,##0)"},
        {7, "$#,##0.00_);($#,##0.00)"},
        {8, "$#,##0.00_);[RED]($#,##0.00)"},
        {9, "0%"},
        {10, "0.00%"},
        {11, "0.00E+00"},
        {12, "# ?/?"},
        {13, "# ?\?/?\?"},
        {14, "M/D/YYYY"},
        {15, "D-MMM-YY"},
        {16, "D-MMM"},
        {17, "MMM-YY"},
        {18, "h:mm AM/PM"},
        {19, "h:mm:ss AM/PM"},
        {20, "h:mm"},
        {21, "h:mm:ss"},
        {22, "M/D/YYYY h:mm"},
        {37, "#,##0_);(#,##0)"},
        {38, "#,##0_);[RED](#,##0)"},
        {39, "#,##0.00_);(#,##0.00)"},
        {40, "#,##0.00_);[RED](#,##0.00)"},
        {41, "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
        {42, "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)"},
        {43, "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)"},
        {44, "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"?\?_);_(@_)"},
        {45, "mm:ss"},
        {46, "[h]:mm:ss"},
        {47, "mm:ss.0"},
        {48, "##0.0E+0"},
        {49, "@"},
    };
    static const QHash<int, int> reuse{
        {23, 0},  {24, 0},  {25, 0},  {26, 0},  {27, 14}, {28, 14}, {29, 14}, {30, 14}, {31, 14}, {32, 21},
        {33, 21}, {34, 21}, {35, 21}, {36, 14}, {50, 14}, {51, 14}, {52, 14}, {53, 14}, {54, 14}, {55, 14},
        {56, 14}, {57, 14}, {58, 14}, {59, 1},  {60, 2},  {61, 3},  {62, 4},  {63, 5},  {64, 6},  {65, 7},
        {66, 8},  {67, 9},  {68, 10}, {69, 12}, {70, 13}, {71, 14}, {72, 14}, {73, 15}, {74, 16}, {75, 17},
        {76, 20}, {77, 21}, {78, 22}, {79, 45}, {80, 46}, {81, 47}};
    auto r = reuse.constFind(id);
    if (r != reuse.constEnd())
        id = *r;
    return table.value(id);
}

namespace {

// Decimal digits of a value in a fixed buffer, so that the common renderings allocate nothing:
// the digits and the position of the decimal point within them (digits "12345", point 2 is
// 12.345), to 15 significant digits as General shows them, or the shortest digits that read
// back as the same value. No digits at all stand for 0.
struct Digits {
    // Room for the at most 17 digits a shortest double needs, or the 15 of the General rounding;
    // at() lets readers index past either end and get '0', which roundFixed() and appendFixed()
    // rely on for padding.
    char digits[24]; // no leading zeros, no trailing zeros except a lone "0"
    int size = 0;
    int point = 0; // digits before the decimal point; may be <= 0 or > size
    // The digit `i` places after the first one, 0 beyond either end.
    char at(int i) const { return i >= 0 && i < size ? digits[i] : '0'; }
};

// Fills `d` with the significant digits of `a`. to_chars writes one digit, a point and either the
// shortest digits or 14 more (15 in all), then 'e' and the exponent. The digits before 'e' are
// copied without the point, trailing zeros are dropped and the point is set one past the exponent.
// For 123.45 with 15 digits the text is 1.23450000000000e+02, giving digits "12345" and point 3.
// The first digit is never 0 for a > 0, so the trim always leaves at least one digit.
void significantDigits(double a, bool shortest, Digits& d) {
    // a > 0, finite
    char buf[64];
    auto [p, ec] = shortest ? std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific)
                            : std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14);
    const char* e = std::find(buf, p, 'e');
    // to_chars writes the exponent with its sign ("e+02"), which from_chars does not take.
    const char* at = e + 1;
    if (at < p && *at == '+')
        ++at;
    int exponent = 0;
    // A negative exponent keeps its '-', which from_chars reads.
    std::from_chars(at, p, exponent);
    d.size = 0;
    for (const char* c = buf; c < e; ++c)
        if (*c != '.')
            d.digits[d.size++] = *c;
    while (d.size > 1 && d.digits[d.size - 1] == '0')
        --d.size;
    d.point = exponent + 1;
}

// The owning form of Digits, for the paths that build QStrings.
struct Decimal {
    std::string digits; // no leading zeros except a lone "0"
    int point = 0;      // digits before the decimal point; may be <= 0 or > digits.size()
};

// Defaults to the 15 rounded digits General shows; pass true for the shortest digits that read
// back as `a`.
Decimal significant(double a, bool shortest = false) {
    Digits d;
    significantDigits(a, shortest, d);
    return {std::string(d.digits, size_t(d.size)), d.point};
}

// Rounds half away from zero at `digits` (>= 1) significant digits ("1299", 3 -> "13" with the
// point kept; the point moves when a carry adds a digit).
void roundDigits(Digits& d, int digits) {
    // Digits already within the count need no rounding.
    if (d.size <= digits)
        return;
    // Only the first dropped digit decides, and since the digits are of the magnitude, rounding up
    // is away from zero. For "1299" at 3 the dropped '9' rounds up, "129" carries through its last
    // 9 to "130", and the trim below leaves "13".
    const bool up = d.digits[digits] >= '5';
    d.size = digits;
    if (up) {
        int i = digits - 1;
        for (; i >= 0 && d.digits[i] == '9'; --i)
            d.digits[i] = '0';
        // Every kept digit was a 9: the value becomes a single 1 one place higher, so 99.9 (digits
        // "999", point 2) at 2 digits is "1" with point 3, that is 100.
        if (i < 0) {
            d.digits[0] = '1';
            d.size = 1;
            ++d.point;
        } else {
            ++d.digits[i];
        }
    }
    // A carry can leave trailing zeros; dropping them keeps the no-trailing-zeros rule of Digits.
    while (d.size > 1 && d.digits[d.size - 1] == '0')
        --d.size;
}

// Rounds to `decimals` places after the point as the office does: without decimals the binary
// value is rounded half away from zero (100.49999999999999 is 100); with decimals the shortest
// digits that read back as the value are (2.675 is 2.68). The office shows no more than 15
// significant digits: the rest become zeros. The result's integer part is its digits before the
// point (0 when there are none), its fraction the next `decimals` digits.
Digits roundedFixed(double a, int decimals) {
    // Worked through: 2.675 with 2 decimals has shortest digits "2675" and point 1, so 3 digits
    // are wanted and roundDigits() makes "268", read as 2.68.
    Digits d;
    if (decimals == 0)
        a = std::round(a);
    // Zero, or a value that rounds to zero without decimals, is the empty Digits (size 0, point
    // 0).
    if (a == 0)
        return d;
    significantDigits(a, true, d);
    // Digits wanted: everything down to the last decimal place.
    const int wanted = d.point + decimals;
    // For 0.006 with 2 decimals the digits are "6" at point -2, so nothing is wanted above the
    // last place and the 6 rounds up to one unit there: digit "1" with point -1, which is 0.01.
    // For 0.004 the result has size 0, and anything further below the last place is 0 outright.
    if (wanted <= 0) {
        // Below the last place: 0, or one unit of it when the value rounds up.
        const bool up = wanted == 0 && d.digits[0] >= '5';
        d.size = up ? 1 : 0;
        d.digits[0] = '1';
        d.point = 1 - decimals;
        return d;
    }
    // Capping at 15 digits turns every later place into a '0' through Digits::at().
    roundDigits(d, std::min(wanted, 15));
    return d;
}

// roundFixed() as text: integer digits (at least "0") and exactly `decimals` fraction digits.
std::pair<std::string, std::string> roundFixed(double a, int decimals) {
    // Digits::at() pads with '0' on both sides: digits "13" at point 3 give integer "130", and
    // digits "5" at point -1 with 2 decimals give fraction "05". An empty Digits skips the integer
    // loop and becomes "0".
    const Digits d = roundedFixed(a, decimals);
    std::string integer;
    for (int i = 0; i < d.point && d.size > 0; ++i)
        integer += d.at(i);
    if (integer.empty())
        integer = "0";
    std::string fraction;
    for (int k = 0; k < decimals; ++k)
        fraction += d.at(d.point + k);
    return {integer, fraction};
}

// floor() that takes a value within 15 significant digits of a whole number as that number.
double approxFloor(double v) {
    // The tolerance is relative to the value: 44999.99999999999 lies about 1e-11 from 45000,
    // within 45000 * 1e-15, so it counts as 45000 rather than 44999.
    const double r = std::round(v);
    if (std::fabs(v - r) <= std::fabs(v) * 1e-15)
        return r;
    return std::floor(v);
}

// An empty string counts as all zeros.
bool allZero(const std::string& s) {
    return s.find_first_not_of('0') == std::string::npos;
}

} // namespace

// Returns nullopt for non-finite values and for magnitudes whose General text is not known for
// certain: fractions from 1e15 up to 2^53, and small numbers between the written-out and the
// exponent ranges. Everything else uses the 15 rounded significant digits. For 0.00001234 the
// digits are "1234" at point -4, so the exponent is -5 and the last place -8, and it is written
// out as 0.00001234.
std::optional<QString> renderGeneral(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    if (value == 0)
        return QStringLiteral("0");
    const double a = std::fabs(value);
    QString out = value < 0 ? QStringLiteral("-") : QString();
    Decimal d = significant(a);
    const int exponent = d.point - 1;
    const int lastPlace = d.point - int(d.digits.size()); // power of ten of the last digit
    bool scientific = false;
    if (a >= 9007199254740992.0) { // 2^53: beyond it the office writes an exponent
        scientific = true;
    } else if (a >= 1e15) {
        if (a != std::floor(a))
            return std::nullopt;
        // whole numbers up to 2^53 are written out in full
        return out + QString::number(qlonglong(a));
    } else if (a < 1e-4) {
        // Small numbers: written out while they are short, with an exponent when they are
        // very small or long; the boundary between is not known for certain.
        if (exponent <= -10 || lastPlace <= -19)
            scientific = true;
        else if (!(exponent >= -9 && lastPlace >= -11))
            return std::nullopt;
    }
    // The mantissa is the first digit, then a point and the rest when there is more than one. The
    // exponent follows with its sign, zero-padded to two digits when negative and to three
    // otherwise.
    if (scientific) {
        QString mantissa = QString::fromLatin1(d.digits.substr(0, 1));
        if (d.digits.size() > 1)
            mantissa += QLatin1Char('.') + QString::fromLatin1(d.digits.substr(1));
        return out + mantissa + (exponent < 0 ? QStringLiteral("E-") : QStringLiteral("E+")) +
               QStringLiteral("%1").arg(std::abs(exponent), exponent < 0 ? 2 : 3, 10, QLatin1Char('0'));
    }
    // Written-out layouts. A point at or below zero puts "0." and -point zeros first (digits "5"
    // at point -1 is 0.05). A point at or past the last digit adds zeros ("12" at point 4 is
    // 1200). Any other point splits the digits ("12345" at point 3 is 123.45).
    if (d.point <= 0)
        out += QStringLiteral("0.") + QString(-d.point, QLatin1Char('0')) + QString::fromLatin1(d.digits);
    else if (d.point >= int(d.digits.size()))
        out += QString::fromLatin1(d.digits) + QString(d.point - int(d.digits.size()), QLatin1Char('0'));
    else
        out += QString::fromLatin1(d.digits.substr(0, size_t(d.point))) + QLatin1Char('.') +
               QString::fromLatin1(d.digits.substr(size_t(d.point)));
    return out;
}

// Returns false without touching `out` for non-finite values, for magnitudes of 1e15 and above,
// and for small numbers that are not written out, so the caller can fall back to renderGeneral().
bool appendGeneral(double value, std::string& out) {
    // The written-out numbers of renderGeneral(); the rest goes to it.
    if (!std::isfinite(value))
        return false;
    if (value == 0) {
        out += '0';
        return true;
    }
    const double a = std::fabs(value);
    if (a >= 1e15)
        return false;
    // Below 1e15 a whole double converts to long long exactly.
    if (a == std::floor(a)) {
        // A whole number is its own 15 digits.
        if (value < 0)
            out += '-';
        char buf[24];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(a));
        out.append(buf, p);
        return true;
    }
    // The shortest digits are much quicker to find, and where there are no more than 15 of
    // them they are the 15 digits themselves (a normal double reads back from and writes out to
    // 15 digits unchanged).
    Digits d;
    significantDigits(a, true, d);
    // More than 15 shortest digits means the value needs the 15-digit rounding, so the digits are
    // made again that way; the same is done for values below 1e-10.
    if (d.size > 15 || a < 1e-10)
        significantDigits(a, false, d);
    // The same small-number bounds as renderGeneral(), except that numbers it would write with an
    // exponent are also left to it.
    if (a < 1e-4) {
        const int exponent = d.point - 1;
        const int lastPlace = d.point - d.size;
        if (exponent <= -10 || lastPlace <= -19 || !(exponent >= -9 && lastPlace >= -11))
            return false;
    }
    if (value < 0)
        out += '-';
    // The three layouts of renderGeneral(), written from the fixed buffer.
    if (d.point <= 0) {
        out += "0.";
        out.append(size_t(-d.point), '0');
        out.append(d.digits, size_t(d.size));
    } else if (d.point >= d.size) {
        out.append(d.digits, size_t(d.size));
        out.append(size_t(d.point - d.size), '0');
    } else {
        out.append(d.digits, size_t(d.point));
        out += '.';
        out.append(d.digits + d.point, size_t(d.size - d.point));
    }
    return true;
}

namespace {

// The kinds parseSection() gives the parts of a code. A comma is always read as Group and is
// sorted into grouping or scaling only later, by compileFixed() and renderNumber().
enum class Tok {
    Literal,
    Digit, // text: '0', '#' or '?'
    Point, // decimal point
    Percent,
    Exponent, // text: "E+" / "E-" (case kept)
    Slash,    // fraction bar
    Text,     // @
    General,  // "General" inside a code
    Year,     // count
    Month,
    Day,
    Hour,
    Minute,
    Second,
    AmPm,    // text: "AM/PM" or "A/P" as written
    Elapsed, // text: 'h', 'm' or 's'; count
    Blank,   // _x: a space as wide as x
    Fill,    // *x
    Group,   // a comma between digits
    Scale,   // a comma after the last digit: divides by 1000
};

// `text` holds what a kind needs: a literal's characters, the placeholder, the exponent or AM/PM
// as written, the letter of an elapsed unit, or the character after _ or *. `count` is the run
// length of date letters and the bracket length of elapsed units, and 1 otherwise.
struct Token {
    Tok kind;
    QString text;
    int count = 1;
};

// The comparison of a bracketed condition such as [<100]; None means the section has no condition.
enum class Op { None, Less, LessEq, Greater, GreaterEq, Equal, NotEqual };

// One part of a code between semicolons, with flags set while its tokens were read so that
// render() can choose a renderer without scanning them again. `decline` holds the first reason
// this section cannot be rendered and is empty when there is none.
struct Section {
    std::vector<Token> tokens;
    Op op = Op::None;
    double bound = 0;
    bool date = false;   // any date or time token
    bool digits = false; // any digit placeholder
    bool text = false;   // an @
    bool general = false;
    bool fraction = false;
    bool exponent = false;
    bool percent = false;
    QString decline;

    // A section without a condition takes any value; `bound` is compared as a double with no
    // tolerance.
    bool matches(double v) const {
        switch (op) {
        case Op::None:
            return true;
        case Op::Less:
            return v < bound;
        case Op::LessEq:
            return v <= bound;
        case Op::Greater:
            return v > bound;
        case Op::GreaterEq:
            return v >= bound;
        case Op::Equal:
            return v == bound;
        case Op::NotEqual:
            return v != bound;
        }
        return false;
    }
};

// Colour brackets change no characters, so parseSection() skips them. A colour is one of eight
// names in any case, or COLOR with a number from 1 to 56 ([Color10] passes, [Color0] does not).
bool isColor(const QString& s) {
    static const QStringList names{"BLACK", "BLUE", "CYAN", "GREEN", "MAGENTA", "RED", "WHITE", "YELLOW"};
    const QString u = s.toUpper();
    if (names.contains(u))
        return true;
    if (u.startsWith(QLatin1String("COLOR"))) {
        bool ok = false;
        const int n = u.mid(5).toInt(&ok);
        return ok && n >= 1 && n <= 56;
    }
    return false;
}

// Reads one section left to right, turning each character or construct into a token and merging
// adjacent literals. A construct it does not know records a reason and reading goes on, except
// that an unclosed quote or bracket ends it. A second pass turns months beside hours or seconds
// into minutes, and the flags then reject mixtures the renderers do not handle.
Section parseSection(const QString& code) {
    Section sec;
    // Keeps only the first reason, which is the one reported.
    auto fail = [&](const QString& why) {
        if (sec.decline.isEmpty())
            sec.decline = why;
    };
    // Adjacent literal pieces merge into one token, so a space followed by a quoted unit is one
    // Literal. renderFraction() and the compiled plans read literals token by token.
    auto literal = [&](const QString& t) {
        if (!sec.tokens.empty() && sec.tokens.back().kind == Tok::Literal)
            sec.tokens.back().text += t;
        else
            sec.tokens.push_back({Tok::Literal, t});
    };
    const int n = int(code.size());
    for (int i = 0; i < n;) {
        const QChar ch = code.at(i);
        const char16_t c = ch.unicode();
        const char16_t lower = ch.toLower().unicode();
        // Counts the run of `letter` from i without regard to case: "yyyy" gives 4.
        auto runOf = [&](char16_t letter) {
            int j = i;
            while (j < n && code.at(j).toLower().unicode() == letter)
                ++j;
            return j - i;
        };
        // Quoted text is taken up to the next quote, with no escapes inside it.
        if (c == u'"') {
            const int end = int(code.indexOf(u'"', i + 1));
            if (end < 0) {
                fail(QStringLiteral("an unclosed quote"));
                break;
            }
            literal(code.mid(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == u'\\') {
            if (i + 1 < n)
                literal(code.mid(i + 1, 1));
            i += 2;
        } else if (c == u'[') {
            const int end = int(code.indexOf(u']', i + 1));
            if (end < 0) {
                fail(QStringLiteral("an unclosed bracket"));
                break;
            }
            const QString inner = code.mid(i + 1, end - i - 1);
            i = end + 1;
            if (isColor(inner))
                continue;
            // A condition is an operator then a number: "[>=100]" sets GreaterEq with k = 2 and
            // bound 100. An operator with no readable number, as in "[<]", records a reason.
            if (!inner.isEmpty() && (inner[0] == u'<' || inner[0] == u'>' || inner[0] == u'=')) {
                int k = 1;
                if (inner.startsWith(QLatin1String("<=")))
                    sec.op = Op::LessEq, k = 2;
                else if (inner.startsWith(QLatin1String(">=")))
                    sec.op = Op::GreaterEq, k = 2;
                else if (inner.startsWith(QLatin1String("<>")))
                    sec.op = Op::NotEqual, k = 2;
                else if (inner[0] == u'<')
                    sec.op = Op::Less;
                else if (inner[0] == u'>')
                    sec.op = Op::Greater;
                else
                    sec.op = Op::Equal;
                bool ok = false;
                sec.bound = inner.mid(k).toDouble(&ok);
                if (!ok)
                    fail(QStringLiteral("a condition it cannot read"));
                continue;
            }
            // An elapsed unit is a run of one letter h, m or s in any case, and its count is the
            // bracket's length: "[hh]" is Elapsed "h" with count 2, while "[hm]" falls through and
            // is declined.
            const QString lowerInner = inner.toLower();
            if (!lowerInner.isEmpty() && (lowerInner.count(lowerInner[0]) == lowerInner.size()) &&
                (lowerInner[0] == u'h' || lowerInner[0] == u'm' || lowerInner[0] == u's')) {
                sec.tokens.push_back({Tok::Elapsed, QString(lowerInner[0]), int(inner.size())});
                sec.date = true;
                continue;
            }
            // A currency bracket. The symbol between $ and the first dash is kept as a literal
            // ("[$EUR]" gives EUR), and a locale after the dash other than the three accepted
            // spellings records a reason.
            if (inner.startsWith(u'$')) {
                const int dash = int(inner.indexOf(u'-'));
                const QString symbol = inner.mid(1, dash < 0 ? -1 : dash - 1);
                const QString lcid = dash < 0 ? QString() : inner.mid(dash + 1).toUpper();
                if (!lcid.isEmpty() && lcid != QLatin1String("409") && lcid != QLatin1String("0409") &&
                    lcid != QLatin1String("en-US"))
                    fail(QStringLiteral("the locale %1").arg(inner));
                literal(symbol);
                continue;
            }
            fail(QStringLiteral("[%1]").arg(inner));
        } else if (c == u'_') {
            sec.tokens.push_back({Tok::Blank, code.mid(i + 1, 1)});
            i += 2;
        } else if (c == u'*') {
            sec.tokens.push_back({Tok::Fill, code.mid(i + 1, 1)});
            i += 2;
        } else if (c == u'0' || c == u'#' || c == u'?') {
            sec.tokens.push_back({Tok::Digit, QString(ch)});
            sec.digits = true;
            ++i;
        } else if (c == u'.') {
            sec.tokens.push_back({Tok::Point, QStringLiteral(".")});
            ++i;
        } else if (c == u',') {
            sec.tokens.push_back({Tok::Group, QStringLiteral(",")});
            ++i;
        } else if (c == u'%') {
            sec.tokens.push_back({Tok::Percent, QStringLiteral("%")});
            sec.percent = true;
            ++i;
        } else if ((c == u'E' || c == u'e') && i + 1 < n && (code[i + 1] == u'+' || code[i + 1] == u'-') &&
                   sec.digits) {
            sec.tokens.push_back({Tok::Exponent, code.mid(i, 2)});
            sec.exponent = true;
            i += 2;
        } else if (c == u'/' && sec.digits && !sec.date) {
            sec.tokens.push_back({Tok::Slash, QStringLiteral("/")});
            sec.fraction = true;
            ++i;
        } else if (c == u'@') {
            sec.tokens.push_back({Tok::Text, QStringLiteral("@")});
            sec.text = true;
            ++i;
        } else if (code.mid(i, 7).compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) {
            sec.tokens.push_back({Tok::General, QString()});
            sec.general = true;
            i += 7;
        } else if (code.mid(i, 5).compare(QLatin1String("AM/PM"), Qt::CaseInsensitive) == 0) {
            sec.tokens.push_back({Tok::AmPm, code.mid(i, 5)});
            sec.date = true;
            i += 5;
        } else if (code.mid(i, 3).compare(QLatin1String("A/P"), Qt::CaseInsensitive) == 0) {
            sec.tokens.push_back({Tok::AmPm, code.mid(i, 3)});
            sec.date = true;
            i += 3;
        } else if (lower == u'y' || lower == u'd' || lower == u'h' || lower == u's' || lower == u'm') {
            const int run = runOf(lower);
            Tok kind = lower == u'y'   ? Tok::Year
                       : lower == u'd' ? Tok::Day
                       : lower == u'h' ? Tok::Hour
                       : lower == u's' ? Tok::Second
                                       : Tok::Month;
            sec.tokens.push_back({kind, QString(), run});
            sec.date = true;
            i += run;
        } else if (c == u' ' || c == u'$' || c == u'-' || c == u'+' || c == u'(' || c == u')' || c == u':' ||
                   c == u'!' || c == u'^' || c == u'&' || c == u'\'' || c == u'~' || c == u'{' || c == u'}' ||
                   c == u'<' || c == u'>' || c == u'=' || c == u'/' || c == 0x20AC || c == 0xA3 ||
                   c == 0xA5) {
            literal(QString(ch));
            ++i;
        } else {
            fail(QStringLiteral("the character '%1'").arg(ch));
            ++i;
        }
    }
    // m next to h or s is minutes.
    for (size_t k = 0; k < sec.tokens.size(); ++k) {
        if (sec.tokens[k].kind != Tok::Month)
            continue;
        auto nearest = [&](int step) -> const Token* {
            for (int j = int(k) + step; j >= 0 && j < int(sec.tokens.size()); j += step) {
                const Tok t = sec.tokens[size_t(j)].kind;
                if (t == Tok::Literal || t == Tok::Point || t == Tok::Digit)
                    continue;
                return &sec.tokens[size_t(j)];
            }
            return nullptr;
        };
        const Token* before = nearest(-1);
        const Token* after = nearest(1);
        if ((before &&
             (before->kind == Tok::Hour || (before->kind == Tok::Elapsed && before->text == "h"))) ||
            (after && (after->kind == Tok::Second || (after->kind == Tok::Elapsed && after->text == "s"))))
            sec.tokens[k].kind = Tok::Minute;
    }
    // Reasons for mixtures the renderers do not handle; a reason recorded earlier still wins.
    if (sec.date && (sec.fraction || sec.exponent || sec.percent || sec.text))
        fail(QStringLiteral("dates mixed with numbers"));
    if (sec.general && (sec.digits || sec.date))
        fail(QStringLiteral("General mixed with placeholders"));
    return sec;
}

// Splits at semicolons outside quotes and brackets. A backslash pair is copied whole, so \; stays
// in its section. The result always has at least one entry (an empty one for an empty code) and
// ends with whatever follows the last semicolon.
QStringList splitSections(const QString& code) {
    QStringList out;
    QString cur;
    bool quoted = false, bracket = false;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == u'\\' && !quoted && i + 1 < code.size()) {
            cur += c;
            cur += code.at(++i);
            continue;
        }
        if (c == u'"' && !bracket)
            quoted = !quoted;
        else if (c == u'[' && !quoted)
            bracket = true;
        else if (c == u']' && !quoted)
            bracket = false;
        if (c == u';' && !quoted && !bracket) {
            out.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    out.push_back(cur);
    return out;
}

// English names, shortened by letter count. kDays starts on Monday to match both
// QDate::dayOfWeek() less one and the weekday appendDate() computes.
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

} // namespace

// The parsed form of one code. `general` is set only for an empty code or the word General alone,
// and then `sections` stays empty. Otherwise there is one Section per part, plus the first reason
// any of them declines.
struct NumberFormat::Impl {
    QString code;
    bool general = false;
    std::vector<Section> sections;
    QString decline;

    // Fills `why` with the reason and the whole code and returns nullopt, so renderers can return
    // its result directly; `why` may be null.
    std::optional<QString> fail(QString* why, const QString& reason) const {
        if (why)
            *why = QStringLiteral("%1 (format %2)").arg(reason, code);
        return std::nullopt;
    }

    std::optional<QString> renderNumber(const Section& s, double v, bool negative, QString* why) const;
    std::optional<QString> renderDate(const Section& s, double v, bool date1904, QString* why) const;
    std::optional<QString> renderFraction(const Section& s, double v, bool negative, QString* why) const;

    // What appendShown() writes itself, compiled once from the sections: General, a fixed
    // number of digit placeholders with grouping and literals around it, or a date of years,
    // months and days. Every other code goes to the full renderer.
    enum class Plan { None, General, Fixed, Date };
    // Set by compilePlan() once, in the constructor. prefix, suffix, the placeholders and
    // dateParts are read only for the matching plan.
    Plan plan = Plan::None;
    std::string prefix, suffix;       // Fixed: the literals around the number, in UTF-8
    std::string integerPlaceholders;  // Fixed: '0' and '#', left to right
    std::string fractionPlaceholders; // Fixed
    bool grouped = false;             // Fixed
    // One piece of a compiled date: a Literal piece carries its UTF-8 text, and Year, Month and
    // Day carry their letter count.
    struct DatePart {
        Tok kind = Tok::Literal; // Literal, Year, Month or Day
        int count = 0;
        std::string text; // a Literal's, in UTF-8
    };
    std::vector<DatePart> dateParts;

    void compilePlan();
    bool compileFixed(const Section& s);
    bool compileDate(const Section& s);
    bool appendFixed(double value, std::string& out) const;
    bool appendDate(double value, bool date1904, std::string& out) const;
};

namespace {

// A literal in UTF-8, false when its UTF-16 does not convert on its own (a lone surrogate
// converts differently beside its neighbours).
bool literalUtf8(const Token& t, std::string& out) {
    // A blank becomes a single space whatever its character. Other literals are converted and
    // checked by converting back; a literal that does not convert back unchanged is refused, which
    // sends the code to the full renderer.
    if (t.kind == Tok::Blank) {
        out += ' ';
        return true;
    }
    const QByteArray bytes = t.text.toUtf8();
    if (QString::fromUtf8(bytes) != t.text)
        return false;
    out.append(bytes.constData(), size_t(bytes.size()));
    return true;
}

// A section of @ alone, which takes texts and never numbers.
bool isTextOnly(const Section& s) {
    return s.text && !s.digits && !s.date && !s.general;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

// The inverse of daysFromCivil(). The era and the day within it give the March-based year and day
// of year, from which month and day follow; months 1 and 2 belong to the next calendar year.
void civilFromDays(long long z, long long& year, int& month, int& day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = (long long)yoe + era * 400 + (month <= 2);
}

// n in decimal, zero-padded to `width` digits.
void appendPadded(std::string& out, long long n, int width) {
    char buf[24];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, n);
    for (int pad = width - int(p - buf); pad > 0; --pad)
        out += '0';
    out.append(buf, p);
}

} // namespace

// General always gets its plan, even with no sections. A declined code, any condition, or more
// sections than one number section and a trailing text section leave Plan::None, so appendShown()
// returns false and render() gives the reason. With a second, text-only section every number still
// takes the first section, which is also what render() chooses.
void NumberFormat::Impl::compilePlan() {
    if (general) {
        plan = Plan::General;
        return;
    }
    if (!decline.isEmpty())
        return;
    // One section takes every number: one section, or one and a text section, without
    // conditions.
    for (const Section& s : sections)
        if (s.op != Op::None)
            return;
    if (sections.size() != 1 && !(sections.size() == 2 && isTextOnly(sections[1])))
        return;
    const Section& s = sections[0];
    // The compile functions may fill some plan fields before refusing; plan stays None then, so
    // those fields are never read.
    if (s.date ? compileDate(s) : compileFixed(s))
        plan = s.date ? Plan::Date : Plan::Fixed;
    else
        plan = Plan::None;
}

// Accepts literals and blanks, then 0 and # placeholders with commas only between integer
// placeholders, an optional point with fraction placeholders, then literals and blanks. For
// #,##0.00 "kg" this gives integer placeholders "###0", fraction "00", grouping on and suffix "
// kg". ? placeholders, percents, exponents, fractions and fills go to the full renderer.
bool NumberFormat::Impl::compileFixed(const Section& s) {
    if (s.text || s.general || s.fraction || s.exponent || s.percent || !s.digits)
        return false;
    const auto& toks = s.tokens;
    size_t i = 0;
    for (; i < toks.size() && (toks[i].kind == Tok::Literal || toks[i].kind == Tok::Blank); ++i)
        if (!literalUtf8(toks[i], prefix))
            return false;
    // The number: integer placeholders with commas only between them, then a point and
    // fraction placeholders.
    bool point = false;
    Tok lastInteger = Tok::Literal;
    for (; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.kind == Tok::Digit) {
            if (t.text != QLatin1String("0") && t.text != QLatin1String("#"))
                return false;
            (point ? fractionPlaceholders : integerPlaceholders) += char(t.text[0].unicode());
        } else if (t.kind == Tok::Group) {
            if (point || integerPlaceholders.empty())
                return false;
            grouped = true;
        } else if (t.kind == Tok::Point) {
            if (point)
                return false;
            point = true;
            continue;
        } else {
            break;
        }
        if (!point)
            lastInteger = t.kind;
    }
    // lastInteger must be a digit, so a comma right before the point or at the end, which scales
    // in renderNumber(), is refused. The size limits keep appendFixed() inside its fixed buffers.
    if (integerPlaceholders.empty() || lastInteger != Tok::Digit || integerPlaceholders.size() > 32 ||
        fractionPlaceholders.size() > 30)
        return false;
    for (; i < toks.size(); ++i)
        if ((toks[i].kind != Tok::Literal && toks[i].kind != Tok::Blank) || !literalUtf8(toks[i], suffix))
            return false;
    return true;
}

// Takes only literals, blanks, years of up to 4 letters, months of up to 5 and days of up to 4,
// and needs at least one date part. Any time part, elapsed unit, point or digit refuses, so
// d-mmm-yy compiles while m/d/yyyy h:mm goes to renderDate().
bool NumberFormat::Impl::compileDate(const Section& s) {
    bool any = false;
    for (const Token& t : s.tokens) {
        DatePart part{t.kind, t.count, {}};
        switch (t.kind) {
        case Tok::Literal:
        case Tok::Blank:
            part.kind = Tok::Literal;
            if (!literalUtf8(t, part.text))
                return false;
            break;
        case Tok::Year:
            if (t.count > 4)
                return false;
            break;
        case Tok::Month:
            if (t.count > 5)
                return false;
            break;
        case Tok::Day:
            if (t.count > 4)
                return false;
            break;
        default:
            return false;
        }
        any = any || part.kind != Tok::Literal;
        dateParts.push_back(std::move(part));
    }
    return any;
}

// Worked through for 1234.5 under #,##0.00: the rounded digits "12345" at point 4 give integer
// "1234" and fraction "50". The placeholders take 4, 3 and 2 from the right, the first # takes the
// surplus 1, grouping puts a comma before the last three, and the result is 1,234.50. Every
// refusal comes before anything is appended.
bool NumberFormat::Impl::appendFixed(double value, std::string& out) const {
    // As renderNumber() for the compiled shapes.
    if (!std::isfinite(value))
        return false;
    const bool negative = value < 0;
    const double a = std::fabs(value);
    if (a >= 1e15)
        return false;
    const int decimals = int(fractionPlaceholders.size());
    const Digits r = roundedFixed(a, decimals);
    char integer[24]; // no digits for 0
    int integerSize = 0;
    for (int k = 0; r.size > 0 && k < r.point; ++k) {
        if (integerSize == int(sizeof integer))
            return false;
        integer[integerSize++] = r.at(k);
    }
    char fraction[32];
    bool zero = integerSize == 0;
    for (int k = 0; k < decimals; ++k) {
        fraction[k] = r.at(r.point + k);
        zero = zero && fraction[k] == '0';
    }
    // A negative value that rounds to zero is refused, as in renderNumber().
    if (negative && zero)
        return false;
    // Digits right-aligned onto the placeholders, the surplus at the first one. A whole part
    // of 0 is a digit like any other as soon as one placeholder is a 0 ("#0#" shows 0 as "00").
    if (integerSize == 0 && integerPlaceholders.find('0') != std::string::npos)
        integer[integerSize++] = '0';
    const int placeholders = int(integerPlaceholders.size());
    char reversed[64];
    int n = 0;
    int di = integerSize - 1;
    // Right-aligned filling. Each placeholder after the first takes one digit from the right, or a
    // 0 under a 0 placeholder once the digits run out. The first placeholder then takes a 0 if it
    // is one and no digits are left, and otherwise all surplus digits.
    for (int k = placeholders - 1; k >= 1; --k) {
        if (di >= 0)
            reversed[n++] = integer[di--];
        else if (integerPlaceholders[size_t(k)] == '0')
            reversed[n++] = '0';
    }
    if (di < 0 && integerPlaceholders[0] == '0')
        reversed[n++] = '0';
    while (di >= 0)
        reversed[n++] = integer[di--];
    int shown = decimals; // trailing zeros vanish under #
    while (shown > 0 && fractionPlaceholders[size_t(shown - 1)] == '#' && fraction[shown - 1] == '0')
        --shown;
    if (negative)
        out += '-';
    out += prefix;
    for (int k = 0; k < n; ++k) {
        // The digits are held reversed, so a comma goes before each digit that has a multiple of
        // three digits after it: with n = 4 it falls after the first digit.
        if (grouped && k > 0 && (n - k) % 3 == 0)
            out += ',';
        out += reversed[n - 1 - k];
    }
    if (shown > 0) {
        out += '.';
        out.append(fraction, size_t(shown));
    }
    out += suffix;
    return true;
}

// Takes the whole days of the serial, counted from the 1900 or 1904 base, and writes years,
// months, days and weekdays. Negatives, values above the largest serial renderDate() takes, and
// years outside 1583 to 9999 are refused, all before anything is written.
bool NumberFormat::Impl::appendDate(double value, bool date1904, std::string& out) const {
    // As renderDate() for a date alone: the day cut off, the time of day never shown.
    if (!std::isfinite(value) || value < 0 || value > 2958465.0)
        return false;
    static const long long base1900 = daysFromCivil(1899, 12, 30);
    static const long long base1904 = daysFromCivil(1904, 1, 1);
    const long long days = (date1904 ? base1904 : base1900) + static_cast<long long>(approxFloor(value));
    long long year = 0;
    int month = 0, day = 0;
    civilFromDays(days, year, month, day);
    if (year < 1583 || year > 9999)
        return false;
    // The + 7 keeps the remainder non-negative for days before the epoch, and the + 3 aligns it
    // with the weekday the comment names.
    const int weekday = int(((days % 7) + 7 + 3) % 7); // 1970-01-01 was a Thursday; 0 is Monday
    for (const DatePart& p : dateParts) {
        switch (p.kind) {
        // Years of up to two letters give two digits, and three or four give four. Months of one
        // or two letters give the number padded to the count, three the abbreviation, four the
        // full name and five the first letter. Days of one or two letters give the number, and
        // three or four the weekday.
        case Tok::Year:
            if (p.count <= 2)
                appendPadded(out, year % 100, 2);
            else
                appendPadded(out, year, 4);
            break;
        case Tok::Month:
            if (p.count <= 2)
                appendPadded(out, month, p.count);
            else
                out.append(kMonths[month - 1], p.count == 3   ? 3
                                               : p.count == 5 ? 1
                                                              : std::strlen(kMonths[month - 1]));
            break;
        case Tok::Day:
            if (p.count <= 2)
                appendPadded(out, day, p.count);
            else
                out.append(kDays[weekday], p.count == 3 ? 3 : std::strlen(kDays[weekday]));
            break;
        default:
            out += p.text;
            break;
        }
    }
    return true;
}

// An empty code or General in any case is General and parses nothing. Otherwise the first reason
// of any section is kept, and more than four sections replaces it. The plan is compiled last
// because compilePlan() reads that reason.
NumberFormat::NumberFormat(const QString& code) : d(std::make_unique<Impl>()) {
    d->code = code;
    d->general = code.isEmpty() || code.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0;
    if (d->general) {
        d->compilePlan();
        return;
    }
    for (const QString& part : splitSections(code)) {
        d->sections.push_back(parseSection(part));
        if (d->decline.isEmpty() && !d->sections.back().decline.isEmpty())
            d->decline = d->sections.back().decline;
    }
    if (d->sections.size() > 4)
        d->decline = QStringLiteral("more than four sections");
    d->compilePlan();
}

NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

// True only when the whole code is empty or General; a code with General in a section, such as
// General;-General, is not.
bool NumberFormat::isGeneral() const {
    return d->general;
}

// The quick path: on true the shown text has been appended; on false `out` is unchanged and the
// caller needs render().
bool NumberFormat::appendShown(double value, bool date1904, std::string& out) const {
    switch (d->plan) {
    case Impl::Plan::General:
        return appendGeneral(value, out);
    case Impl::Plan::Fixed:
        return d->appendFixed(value, out);
    case Impl::Plan::Date:
        return d->appendDate(value, date1904, out);
    case Impl::Plan::None:
        break;
    }
    return false;
}

// Chooses a section, then the renderer its flags call for. A trailing text-only section among
// several never takes numbers. Without conditions, one section takes all values, two split
// positives and zero from negatives, and three or more give zero the third. Negatives under a
// section of their own lose the sign: under 0.00;(0.00);"-" the value -2 is (2.00) and 0 is -.
std::optional<QString> NumberFormat::render(double value, bool date1904, QString* why) const {
    if (!std::isfinite(value))
        return d->fail(why, QStringLiteral("a value that is not finite"));
    if (d->general) {
        auto s = renderGeneral(value);
        if (!s)
            return d->fail(why, QStringLiteral("the value %1").arg(value, 0, 'g', 17));
        return s;
    }
    if (!d->decline.isEmpty())
        return d->fail(why, d->decline);
    // Which section: explicit conditions first; otherwise positive;negative;zero.
    const auto& secs = d->sections;
    std::vector<const Section*> numeric;
    for (const Section& s : secs)
        if (!(s.text && !s.digits && !s.date && !s.general && &s == &secs.back() && secs.size() > 1))
            numeric.push_back(&s);
    const bool conditions =
        std::any_of(secs.begin(), secs.end(), [](const Section& s) { return s.op != Op::None; });
    const Section* chosen = nullptr;
    bool showSign = true;
    // With conditions, more than three number sections are refused. The first section that
    // matches, or has no condition, takes the value, and a value no section takes is refused. A
    // section for [<0] or [<=-1] shows its values without the sign.
    if (conditions) {
        if (numeric.size() > 3)
            return d->fail(why, QStringLiteral("conditions with four sections"));
        for (const Section* s : numeric) {
            if (s->op != Op::None ? s->matches(value) : true) {
                chosen = s;
                break;
            }
        }
        if (!chosen)
            return d->fail(why, QStringLiteral("no section for the value"));
        // A section of its own for negatives shows them without a sign.
        showSign = !(chosen->op == Op::Less && chosen->bound <= 0) &&
                   !(chosen->op == Op::LessEq && chosen->bound < 0);
        // A section without a condition reached after earlier ones failed to match is the
        // fall-back, and it is refused; taken first, it is used as any other.
        if (chosen != numeric.front() && chosen->op == Op::None)
            return d->fail(why, QStringLiteral("a condition's fall-back section"));
    } else if (numeric.size() == 1) {
        chosen = numeric[0];
    } else if (value > 0 || (value == 0 && numeric.size() == 2)) {
        chosen = numeric[0];
    } else if (value < 0) {
        chosen = numeric[1];
        showSign = false;
    } else {
        chosen = numeric[2];
    }
    // Possible when the only section is @: a number under it is refused.
    if (chosen->text && !chosen->digits && !chosen->date && !chosen->general)
        return d->fail(why, QStringLiteral("a number under a text section"));
    // Negative values are refused for dates and times in every case.
    if (chosen->date) {
        if (value < 0)
            return d->fail(why, QStringLiteral("a negative date or time"));
        return d->renderDate(*chosen, value, date1904, why);
    }
    const bool negative = value < 0 && showSign;
    const double a = std::fabs(value);
    if (chosen->general) {
        // General inside a code: the number as General, literals around it. Very large and very
        // small numbers are written otherwise there.
        if (a >= 1e15 || (a != 0 && a < 1e-4))
            return d->fail(why, QStringLiteral("General in a code with a very large or small number"));
        // renderGeneral() gets the magnitude, so the sign comes only from `negative`, which is off
        // under a section of its own for negatives.
        auto g = renderGeneral(a);
        if (!g)
            return d->fail(why, QStringLiteral("the value"));
        QString out = negative ? QStringLiteral("-") : QString();
        for (const Token& t : chosen->tokens) {
            if (t.kind == Tok::General)
                out += *g;
            else if (t.kind == Tok::Literal)
                out += t.text;
            else
                return d->fail(why, QStringLiteral("General with other parts"));
        }
        return out;
    }
    // Fractions take the magnitude; the sign goes in through `negative`.
    if (chosen->fraction)
        return d->renderFraction(*chosen, a, negative, why);
    return d->renderNumber(*chosen, a, negative, why);
}

// Lays out a plain, percent, scaled or scientific number. It locates the first point before any
// exponent, sorts the commas, scales the value, rounds it to the fraction placeholders and places
// the digits on the placeholders one by one, then joins the tokens.
std::optional<QString> NumberFormat::Impl::renderNumber(const Section& s, double a, bool negative,
                                                        QString* why) const {
    const auto& toks = s.tokens;
    // Where the number's parts lie in the tokens.
    int point = -1, exponentAt = -1;
    for (int i = 0; i < int(toks.size()); ++i) {
        const Tok k = toks[size_t(i)].kind;
        if (k == Tok::Digit) {
            continue;
        } else if (k == Tok::Point && point < 0 && exponentAt < 0) {
            point = i;
        } else if (k == Tok::Exponent) {
            exponentAt = i;
        } else if (k == Tok::Text) {
            return fail(why, QStringLiteral("@ beside numbers"));
        } else if (k == Tok::Blank) {
            // a space as wide as the character
        }
    }
    // Tokens from the exponent on belong to it; before it, the integer placeholders end at the
    // point.
    const int mantissaEnd = exponentAt >= 0 ? exponentAt : int(toks.size());
    // Commas: between digit placeholders they group, right after the last integer placeholder
    // (before the point or at the end) they scale.
    bool group = false;
    int scale = 0;
    const int integerEnd = point >= 0 ? point : mantissaEnd;
    // Under #,##0 the comma has digits on both sides within the integer, so it groups. Under
    // #,##0, the second comma has no digit after it and divides by 1000, so 1234567 shows as
    // 1,235. A comma after the point, or before every digit, is refused.
    for (int i = 0; i < int(toks.size()); ++i) {
        if (toks[size_t(i)].kind != Tok::Group)
            continue;
        bool digitBefore = false, digitAfterInInteger = false;
        for (int j = 0; j < i; ++j)
            digitBefore = digitBefore || toks[size_t(j)].kind == Tok::Digit;
        for (int j = i + 1; j < integerEnd; ++j)
            digitAfterInInteger = digitAfterInInteger || toks[size_t(j)].kind == Tok::Digit;
        if (digitBefore && digitAfterInInteger && i < integerEnd)
            group = true;
        else if (digitBefore && !digitAfterInInteger && (i < integerEnd || point < 0))
            ++scale;
        else
            return fail(why, QStringLiteral("a comma it cannot place"));
    }
    int percents = 0;
    for (const Token& t : toks)
        percents += t.kind == Tok::Percent;
    // Scientific codes take no percents, scaling or grouping.
    if (s.exponent && (percents || scale || group))
        return fail(why, QStringLiteral("scientific with other parts"));

    // Each % multiplies by 100 and each scaling comma divides by 1000: 0.125 under 0.0% becomes
    // 12.5 and shows 12.5%.
    double v = a;
    for (int i = 0; i < percents; ++i)
        v *= 100;
    for (int i = 0; i < scale; ++i)
        v /= 1000;

    // Integer and fraction placeholders.
    std::vector<int> intPh, fracPh;
    for (int i = 0; i < mantissaEnd; ++i)
        if (toks[size_t(i)].kind == Tok::Digit)
            (point >= 0 && i > point ? fracPh : intPh).push_back(i);
    const int decimals = int(fracPh.size());
    std::string intDigits, fracDigits;
    int exponent = 0;
    // Under 0.00E+00 the value 12345 has exponent 4 and mantissa 1.2345, and shows 1.23E+04. Under
    // ##0.0E+0 the integer width is 3 with one 0 placeholder, so the exponent is brought down to 3
    // and 12345 shows 12.3E+3. Several integer placeholders that are all 0 are refused.
    if (s.exponent) {
        // Mantissa with as many integer digits as placeholders when they are all needed; an
        // engineering code (##0.0E+0) keeps the exponent a multiple of the integer width.
        const int width = std::max(1, int(intPh.size()));
        int minInt = 0;
        for (int i : intPh)
            minInt += toks[size_t(i)].text == "0";
        if (v == 0) {
            exponent = 0;
        } else {
            Decimal dd = significant(v);
            exponent = dd.point - 1;
            if (width > 1 && minInt < width) {
                exponent = int(std::floor(double(exponent) / width)) * width;
            } else if (width > 1) {
                return fail(why, QStringLiteral("scientific with several integer zeros"));
            }
        }
        auto mant = roundFixed(v / std::pow(10.0, exponent), decimals);
        // A mantissa rounded up past its width moves the exponent on by one step: 9.999 under
        // 0.00E+00 rounds to 10.00 and is made again as 1.00E+01.
        if (v != 0) {
            // Rounding may carry to the next power.
            const int limit = (width > 1 && minInt < width) ? width : 1;
            if (int(mant.first.size()) > limit) {
                exponent += (width > 1 && minInt < width) ? width : 1;
                mant = roundFixed(v / std::pow(10.0, exponent), decimals);
            }
            // Recomputing the mantissa by division can lose a digit: check it against the
            // digits of the value itself.
            Decimal dv = significant(v);
            if (dv.digits.size() > 15)
                return fail(why, QStringLiteral("a mantissa it cannot be sure of"));
        }
        intDigits = mant.first;
        fracDigits = mant.second;
    } else {
        // Without an exponent, values of 1e15 or more are refused.
        if (v >= 1e15)
            return fail(why, QStringLiteral("a number of more than 15 digits"));
        auto r = roundFixed(v, decimals);
        intDigits = r.first;
        fracDigits = r.second;
    }
    // A negative value whose digits are all zero, such as -0.001 under 0.00, is refused.
    if (negative && allZero(intDigits) && allZero(fracDigits))
        return fail(why, QStringLiteral("a negative number that rounds to zero"));

    // Integer part: digits right-aligned onto the placeholders, the surplus at the first one.
    int zeros = 0;
    for (int i : intPh)
        zeros += toks[size_t(i)].text == "0";
    if (intDigits == "0" && zeros == 0)
        intDigits.clear();
    std::vector<QString> out(toks.size());
    {
        int di = int(intDigits.size()) - 1;
        for (int k = int(intPh.size()) - 1; k >= 0; --k) {
            const QString& ph = toks[size_t(intPh[size_t(k)])].text;
            QString piece;
            if (k == 0) {
                piece = QString::fromLatin1(intDigits.substr(0, size_t(std::max(di + 1, 0))));
                di = -1;
                if (piece.isEmpty())
                    piece = ph == "0" ? QStringLiteral("0") : ph == "?" ? QStringLiteral(" ") : QString();
            } else if (di >= 0) {
                piece = QChar(intDigits[size_t(di--)]);
            } else {
                piece = ph == "0" ? QStringLiteral("0") : ph == "?" ? QStringLiteral(" ") : QString();
            }
            out[size_t(intPh[size_t(k)])] = piece;
        }
    }
    QString integerText;
    // Grouping joins the texts of the integer placeholders, puts a comma before each digit that
    // has a multiple of three digits after it, and stores the result in the first placeholder: 5
    // under 0,000 gives 0005 and then 0,005.
    if (group) {
        // Grouping applies to the integer as a whole: the placeholders must be one run.
        for (int i = intPh.empty() ? 0 : intPh.front(); i <= (intPh.empty() ? -1 : intPh.back()); ++i)
            if (toks[size_t(i)].kind != Tok::Digit && toks[size_t(i)].kind != Tok::Group)
                return fail(why, QStringLiteral("grouping around literals"));
        QString digitsOnly;
        for (int i : intPh)
            digitsOnly += out[size_t(i)];
        if (digitsOnly.contains(u' '))
            return fail(why, QStringLiteral("grouping with ? placeholders"));
        QString grouped;
        for (int i = 0; i < digitsOnly.size(); ++i) {
            if (i > 0 && (digitsOnly.size() - i) % 3 == 0)
                grouped += u',';
            grouped += digitsOnly[i];
        }
        for (int i : intPh)
            out[size_t(i)].clear();
        if (!intPh.empty())
            out[size_t(intPh.front())] = grouped;
    }
    // Fraction part: trailing zeros vanish under #, turn to spaces under ?.
    for (size_t k = 0; k < fracPh.size(); ++k)
        out[size_t(fracPh[k])] = QChar(fracDigits[k]);
    for (int k = int(fracPh.size()) - 1; k >= 0; --k) {
        const QString& ph = toks[size_t(fracPh[size_t(k)])].text;
        if (ph == "0" || fracDigits[size_t(k)] != '0')
            break;
        out[size_t(fracPh[size_t(k)])] = ph == "?" ? QStringLiteral(" ") : QString();
    }
    // Exponent digits.
    std::vector<int> expPh;
    for (int i = exponentAt + 1; exponentAt >= 0 && i < int(toks.size()); ++i)
        if (toks[size_t(i)].kind == Tok::Digit)
            expPh.push_back(i);
    if (exponentAt >= 0) {
        if (expPh.empty())
            return fail(why, QStringLiteral("an exponent without digits"));
        const QString& e = toks[size_t(exponentAt)].text;
        // The exponent keeps the case of its E. A negative exponent always shows '-', and a
        // positive one shows '+' only under E+. Its digits, zero-padded to the number of 0
        // placeholders, go into the first exponent placeholder: exponent 3 under E+00 is E+03, and
        // under E-0 it is E3.
        QString sign = exponent < 0 ? QStringLiteral("-") : (e[1] == u'+' ? QStringLiteral("+") : QString());
        out[size_t(exponentAt)] = QString(e[0]) + sign;
        QString digits = QString::number(std::abs(exponent));
        int minDigits = 0;
        for (int i : expPh)
            minDigits += toks[size_t(i)].text == "0";
        while (digits.size() < minDigits)
            digits.prepend(u'0');
        for (int i : expPh)
            out[size_t(i)].clear();
        out[size_t(expPh.front())] = digits;
    }
    // Joins the pieces in token order after the sign; fills add nothing, and kinds not listed are
    // refused.
    QString text = negative ? QStringLiteral("-") : QString();
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        switch (t.kind) {
        case Tok::Literal:
            text += t.text;
            break;
        case Tok::Digit:
        case Tok::Exponent:
            text += out[i];
            break;
        case Tok::Point: {
            // A point with every decimal gone is left out: 1 under #.## is "1".
            bool shown = int(i) != point;
            for (int k : fracPh)
                shown = shown || !out[size_t(k)].isEmpty();
            if (shown)
                text += u'.';
            break;
        }
        case Tok::Percent:
            text += u'%';
            break;
        case Tok::Blank:
            text += u' ';
            break;
        case Tok::Fill:
            break;
        case Tok::Group:
            if (!group && !scale)
                text += u',';
            break;
        default:
            return fail(why, QStringLiteral("a part it does not render"));
        }
    }
    return text;
}

// Renders a whole part and a fraction such as # ?/?. The last slash splits the tokens: the run of
// placeholders right before it is the numerator, the placeholders before that are the whole part
// (with only literals among them), and those after it the denominator. Digits written as a literal
// after the slash are read as a fixed denominator but then refused.
std::optional<QString> NumberFormat::Impl::renderFraction(const Section& s, double a, bool negative,
                                                          QString* why) const {
    const auto& toks = s.tokens;
    int slash = -1;
    for (int i = 0; i < int(toks.size()); ++i)
        if (toks[size_t(i)].kind == Tok::Slash)
            slash = i;
    // Numerator placeholders: the run of digits right before the slash; integer placeholders
    // before that, separated by a literal.
    int numStart = slash;
    while (numStart > 0 && toks[size_t(numStart - 1)].kind == Tok::Digit)
        --numStart;
    std::vector<int> intPh;
    for (int i = 0; i < numStart; ++i) {
        const Tok k = toks[size_t(i)].kind;
        if (k == Tok::Digit)
            intPh.push_back(i);
        else if (k != Tok::Literal)
            return fail(why, QStringLiteral("a fraction with other parts"));
    }
    const int numWidth = slash - numStart;
    int denEnd = slash + 1;
    QString fixedDen;
    std::vector<int> denPh;
    while (denEnd < int(toks.size()) && toks[size_t(denEnd)].kind == Tok::Digit) {
        denPh.push_back(denEnd);
        ++denEnd;
    }
    if (denPh.empty() && denEnd < int(toks.size()) && toks[size_t(denEnd)].kind == Tok::Literal) {
        // "# ?/8": a fixed denominator written as a literal.
        const QString lit = toks[size_t(denEnd)].text;
        int k = 0;
        while (k < lit.size() && lit[k].isDigit())
            ++k;
        fixedDen = lit.left(k);
    }
    for (int i = denEnd; i < int(toks.size()); ++i)
        if (toks[size_t(i)].kind != Tok::Literal)
            return fail(why, QStringLiteral("a fraction with other parts"));
    // A fraction needs numerator placeholders, a denominator, a value below 1e9 and a whole part.
    if (numWidth == 0 || (denPh.empty() && fixedDen.isEmpty()))
        return fail(why, QStringLiteral("a fraction it cannot read"));
    if (a >= 1e9)
        return fail(why, QStringLiteral("a large fraction"));
    if (intPh.empty())
        return fail(why, QStringLiteral("a fraction without a whole part"));
    double whole = intPh.empty() ? 0 : std::floor(a);
    double frac = a - whole;
    long long bestNum = 0, bestDen = 1;
    if (!fixedDen.isEmpty()) {
        bestDen = fixedDen.toLongLong();
        if (bestDen <= 0)
            return fail(why, QStringLiteral("a zero denominator"));
        bestNum = std::llround(frac * double(bestDen));
        if (denPh.empty())
            return fail(why, QStringLiteral("a fixed denominator"));
    } else {
        // Tries every denominator up to the largest the placeholders hold (9 for one, 99 for two),
        // each with its nearest numerator. A later one is kept only when its error is smaller by
        // more than 1e-12, so ties keep the smallest denominator: 0.333 under # ?/? becomes 1/3,
        // and 1.75 becomes 1 3/4.
        const long long maxDen = static_cast<long long>(std::pow(10, denPh.size())) - 1;
        double bestErr = 2;
        for (long long den = 1; den <= maxDen; ++den) {
            const long long num = std::llround(frac * double(den));
            const double err = std::fabs(frac - double(num) / double(den));
            if (err < bestErr - 1e-12) {
                bestErr = err;
                bestNum = num;
                bestDen = den;
            }
        }
    }
    // A numerator that rounded up to the denominator adds one to the whole part and leaves no
    // fraction: 1.99 under # ?/? finds 1/1 and shows 2.
    if (bestNum >= bestDen && !intPh.empty()) {
        whole += 1;
        bestNum = 0;
    }
    // The whole part: left out when it is 0 under # and a fraction follows. A value that shows
    // as 0 has no sign.
    QString text = negative && (whole != 0 || bestNum != 0) ? QStringLiteral("-") : QString();
    int zeros = 0;
    for (int i : intPh)
        zeros += toks[size_t(i)].text == "0";
    // The whole part shows when it is not 0, when it has a 0 placeholder, or when no fraction
    // follows. So 0.5 under # ?/? is " 1/2", its leading space being the literal between the
    // parts.
    const bool showWhole = !intPh.empty() && (whole != 0 || zeros > 0 || bestNum == 0);
    if (!intPh.empty() && whole >= 1e15)
        return fail(why, QStringLiteral("a large fraction"));
    // Writes the whole part at its first placeholder and the literals before the numerator. When
    // there is no fraction, literals after the whole part become spaces of their length, so the
    // columns stay aligned.
    for (int i = 0; i < numStart; ++i) {
        const Token& t = toks[size_t(i)];
        if (t.kind == Tok::Digit) {
            if (i == intPh.front() && showWhole)
                text += QString::number(qlonglong(whole));
        } else if (bestNum == 0 && !intPh.empty() && i > intPh.back()) {
            text += QString(t.text.size(), u' ');
        } else {
            text += t.text;
        }
    }
    // Without a numerator the fraction becomes blanks of its width.
    const QString num = bestNum == 0 && !intPh.empty() ? QString() : QString::number(bestNum);
    const QString den = bestNum == 0 && !intPh.empty() ? QString() : QString::number(bestDen);
    // Refused when a numerator or denominator has more digits than its placeholders, or when
    // either uses 0 or # placeholders; only ? is rendered.
    if (num.size() > numWidth || den.size() > int(denPh.size()))
        return fail(why, QStringLiteral("a fraction wider than its placeholders"));
    for (int i = numStart; i < slash; ++i)
        if (toks[size_t(i)].text != "?")
            return fail(why, QStringLiteral("a fraction with 0 or # placeholders"));
    for (int i : denPh)
        if (toks[size_t(i)].text != "?")
            return fail(why, QStringLiteral("a fraction with 0 or # placeholders"));
    // The numerator is right-aligned and the denominator left-aligned with spaces. With no
    // fraction the slash is a space too, so 2 under # ?/? is 2 followed by four spaces.
    text += QString(numWidth - num.size(), u' ') + num;
    text += num.isEmpty() ? QStringLiteral(" ") : QStringLiteral("/");
    text += den + QString(int(denPh.size()) - den.size(), u' ');
    for (int i = denEnd; i < int(toks.size()); ++i)
        text += toks[size_t(i)].text;
    return text;
}

// Renders dates, times and elapsed times from a serial counted in days from the 1900 or 1904 base.
// It checks the tokens, turns the value into whole units of the smallest fraction of a second
// written, splits those into days, seconds of the day and the rest, and writes each token from
// them.
std::optional<QString> NumberFormat::Impl::renderDate(const Section& s, double v, bool date1904,
                                                      QString* why) const {
    // Smallest unit shown: seconds with their decimals, else seconds.
    int secondDecimals = 0;
    bool hasSeconds = false;
    // Decimals of a second are the 0 placeholders right after a point that follows seconds; digits
    // anywhere else, fills, commas and General are refused.
    for (size_t i = 0; i < s.tokens.size(); ++i) {
        const Token& t = s.tokens[i];
        if (t.kind == Tok::Second || (t.kind == Tok::Elapsed && t.text == "s")) {
            hasSeconds = true;
            if (i + 1 < s.tokens.size() && s.tokens[i + 1].kind == Tok::Point) {
                for (size_t j = i + 2; j < s.tokens.size() && s.tokens[j].kind == Tok::Digit; ++j) {
                    if (s.tokens[j].text != "0")
                        return fail(why, QStringLiteral("fractional seconds with # or ?"));
                    ++secondDecimals;
                }
            }
        }
        if (t.kind == Tok::Digit &&
            !(i > 0 && (s.tokens[i - 1].kind == Tok::Point || s.tokens[i - 1].kind == Tok::Digit)))
            return fail(why, QStringLiteral("digits in a date"));
        if (t.kind == Tok::Fill || t.kind == Tok::Group || t.kind == Tok::General)
            return fail(why, QStringLiteral("a part it does not render in dates"));
    }
    Q_UNUSED(hasSeconds);
    if (secondDecimals > 3)
        return fail(why, QStringLiteral("more than three decimals of a second"));
    // Dates with times, elapsed times and times with decimals of a second are rounded to the
    // smallest unit written; a time of day alone is cut off at the second (0.999999 is
    // 23:59:59), a date alone at the day. The cut is made on 15 significant digits, so that
    // 0.5 days is 12:00:00 and not 11:59:59.
    bool hasDate = false, hasTime = false, elapsed = false;
    for (const Token& t : s.tokens) {
        hasDate = hasDate || t.kind == Tok::Year || t.kind == Tok::Month || t.kind == Tok::Day;
        hasTime = hasTime || t.kind == Tok::Hour || t.kind == Tok::Minute || t.kind == Tok::Second ||
                  t.kind == Tok::AmPm;
        elapsed = elapsed || t.kind == Tok::Elapsed;
    }
    // With 2 decimals of a second, perSecond is 100 and perDay is 8,640,000.
    const long long perSecond = static_cast<long long>(std::pow(10.0, secondDecimals));
    const long long perDay = 86400LL * perSecond;
    long long units = 0; // of 1 / perSecond seconds, from the null date
    // Elapsed codes round: 1.5 days under [h]:mm is 129600 seconds, written 36:00.
    if (elapsed) {
        // Elapsed times are rounded to the smallest unit written.
        if (v * 86400.0 >= 1e10)
            return fail(why, QStringLiteral("an elapsed time too long to show"));
        units = static_cast<long long>(std::round(v * 86400.0 * double(perSecond)));
    } else {
        // The day is cut off, not rounded (45292.999999 is still its day), on 15 significant
        // digits. The time of day is the raw seconds rounded to 9 decimals (fewer for large
        // serials), then cut off at the second; decimals of a second are rounded but never
        // carried into the second (23:59:59.99 stays so).
        if (v > 2958465.0)
            return fail(why, QStringLiteral("a date after the year 9999"));
        const double day = approxFloor(v);
        const double fraction = std::max(0.0, v - day);
        // The rounding places are 9 below a serial of 1 and fewer for larger serials. For 45292.75
        // the log10 is about 4.66, which gives 5 places, and raw is 64800 seconds, 18:00:00. For
        // 0.999999, with 9 places, raw is 86399.91 and is cut to 23:59:59.
        int places = 9;
        if (v >= 1.0)
            places = std::clamp(10 - int(std::ceil(std::log10(v))), 2, 9);
        const double scale = std::pow(10.0, places);
        double raw = std::round(fraction * 86400.0 * scale) / scale;
        if (raw >= 86400.0)
            raw = 0; // a fraction that was all but a whole day: the cut day already counts it
        const double whole = std::floor(raw);
        const double part = raw - whole;
        // With both a date and a time, second decimals, or a part of a second of 0.5 or more, are
        // refused.
        if (hasDate && hasTime && (secondDecimals > 0 || part >= 0.5))
            return fail(why, QStringLiteral("a date and time less than a second before the next second"));
        long long sub = 0;
        // Decimals of a second are rounded but capped below a whole second: 0.996 of a second with
        // 2 decimals is .99, with no carry.
        if (secondDecimals > 0) {
            sub = static_cast<long long>(std::round(part * double(perSecond)));
            if (sub >= perSecond)
                sub = perSecond - 1;
        }
        units = static_cast<long long>(day) * perDay + static_cast<long long>(whole) * perSecond + sub;
    }
    Q_UNUSED(hasDate);
    const long long days = units / perDay;
    const long long dayUnits = units % perDay;
    const long long secondsOfDay = dayUnits / perSecond;
    const long long subSecond = dayUnits % perSecond;
    // QDate::addDays() gives the calendar date; years outside 1583 to 9999 are refused here, as in
    // appendDate().
    const QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    const QDate date = base.addDays(days);
    if (!date.isValid() || date.year() < 1583 || date.year() > 9999)
        return fail(why, QStringLiteral("a date outside the years 1583 to 9999"));
    // Hour, minute and second come from the seconds of the day; elapsed units below use the whole
    // count instead.
    const int hour = int(secondsOfDay / 3600), minute = int(secondsOfDay / 60 % 60),
              second = int(secondsOfDay % 60);
    bool ampm = false;
    for (const Token& t : s.tokens)
        ampm = ampm || t.kind == Tok::AmPm;
    auto pad = [](long long n, int width) {
        return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0'));
    };
    QString out;
    for (size_t i = 0; i < s.tokens.size(); ++i) {
        const Token& t = s.tokens[i];
        switch (t.kind) {
        case Tok::Literal:
            out += t.text;
            break;
        case Tok::Blank:
            out += u' ';
            break;
        case Tok::Year:
            if (t.count <= 2)
                out += pad(date.year() % 100, 2);
            else if (t.count == 4 || t.count == 3)
                out += pad(date.year(), 4);
            else
                return fail(why, QStringLiteral("a year of %1 letters").arg(t.count));
            break;
        case Tok::Month:
            if (t.count == 1)
                out += QString::number(date.month());
            else if (t.count == 2)
                out += pad(date.month(), 2);
            else if (t.count == 3)
                out += QString::fromLatin1(kMonths[date.month() - 1]).left(3);
            else if (t.count == 4)
                out += QString::fromLatin1(kMonths[date.month() - 1]);
            else if (t.count == 5)
                out += QString::fromLatin1(kMonths[date.month() - 1]).left(1);
            else
                return fail(why, QStringLiteral("a month of %1 letters").arg(t.count));
            break;
        case Tok::Day:
            if (t.count == 1)
                out += QString::number(date.day());
            else if (t.count == 2)
                out += pad(date.day(), 2);
            else if (t.count == 3)
                out += QString::fromLatin1(kDays[date.dayOfWeek() - 1]).left(3);
            else if (t.count == 4)
                out += QString::fromLatin1(kDays[date.dayOfWeek() - 1]);
            else
                return fail(why, QStringLiteral("a day of %1 letters").arg(t.count));
            break;
        // With AM/PM or A/P anywhere in the section, hours run 12, 1, and so on to 11.
        case Tok::Hour: {
            int h = hour;
            if (ampm) {
                h = hour % 12;
                if (h == 0)
                    h = 12;
            }
            if (t.count == 1)
                out += QString::number(h);
            else if (t.count == 2)
                out += pad(h, 2);
            else
                return fail(why, QStringLiteral("an hour of %1 letters").arg(t.count));
            break;
        }
        case Tok::Minute:
            if (t.count == 1)
                out += QString::number(minute);
            else if (t.count == 2)
                out += pad(minute, 2);
            else
                return fail(why, QStringLiteral("minutes of %1 letters").arg(t.count));
            break;
        case Tok::Second:
            if (t.count == 1)
                out += QString::number(second);
            else if (t.count == 2)
                out += pad(second, 2);
            else
                return fail(why, QStringLiteral("seconds of %1 letters").arg(t.count));
            break;
        // The point writes the decimals of a second, padded to their count, and skips the
        // placeholders that follow it.
        case Tok::Point:
            if (secondDecimals == 0)
                return fail(why, QStringLiteral("a point in a date"));
            out += u'.';
            out += pad(subSecond, secondDecimals);
            while (i + 1 < s.tokens.size() && s.tokens[i + 1].kind == Tok::Digit)
                ++i;
            break;
        // AM/PM is rendered only when written in capitals and gives AM or PM; A/P in any case
        // gives a lowercase a or p.
        case Tok::AmPm:
            if (t.text.size() == 5) {
                if (t.text != QLatin1String("AM/PM"))
                    return fail(why, QStringLiteral("AM/PM written as %1").arg(t.text));
                out += hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            } else {
                out += hour < 12 ? QStringLiteral("a") : QStringLiteral("p");
            }
            break;
        // An elapsed unit writes the whole count of hours, minutes or seconds since the base,
        // zero-padded to its bracket length, so it does not wrap at a day or an hour.
        case Tok::Elapsed: {
            long long n = t.text == "h"   ? units / perSecond / 3600
                          : t.text == "m" ? units / perSecond / 60
                                          : units / perSecond;
            out += pad(n, t.count);
            break;
        }
        default:
            return fail(why, QStringLiteral("a part it does not render in dates"));
        }
    }
    return out;
}

// Renders a text cell: a General code shows the text as it is, and a declined code gives its
// reason. The fourth section is the text section when there are four; otherwise the last section
// holding @ is. Without a text section the text shows unchanged. In it, @ becomes the text,
// literals and blanks are kept and anything else is refused, so "Name: "@ shows abc as Name: abc.
std::optional<QString> NumberFormat::renderText(const QString& text, QString* why) const {
    if (d->general)
        return text;
    if (!d->decline.isEmpty())
        return d->fail(why, d->decline);
    // The text section is the fourth, or the only section holding @; without one the text shows
    // as it is.
    const Section* textSection = nullptr;
    if (d->sections.size() == 4)
        textSection = &d->sections[3];
    else
        for (const Section& s : d->sections)
            if (s.text)
                textSection = &s;
    if (!textSection)
        return text;
    QString out;
    for (const Token& t : textSection->tokens) {
        if (t.kind == Tok::Text)
            out += text;
        else if (t.kind == Tok::Literal)
            out += t.text;
        else if (t.kind == Tok::Blank)
            out += u' ';
        else
            return d->fail(why, QStringLiteral("a text section with other parts"));
    }
    return out;
}

} // namespace tl::ooxml
