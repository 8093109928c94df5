#include "number_format_parts.h"

#include <QDate>
#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tl::ooxml {

using namespace nf;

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

namespace nf {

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
    std::from_chars(at, p, exponent);
    d.size = 0;
    for (const char* c = buf; c < e; ++c)
        if (*c != '.')
            d.digits[d.size++] = *c;
    while (d.size > 1 && d.digits[d.size - 1] == '0')
        --d.size;
    d.point = exponent + 1;
}

Decimal significant(double a, bool shortest) {
    Digits d;
    significantDigits(a, shortest, d);
    return {std::string(d.digits, size_t(d.size)), d.point};
}

// Rounds half away from zero at `digits` (>= 1) significant digits ("1299", 3 -> "13" with the
// point kept; the point moves when a carry adds a digit).
void roundDigits(Digits& d, int digits) {
    if (d.size <= digits)
        return;
    const bool up = d.digits[digits] >= '5';
    d.size = digits;
    if (up) {
        int i = digits - 1;
        for (; i >= 0 && d.digits[i] == '9'; --i)
            d.digits[i] = '0';
        if (i < 0) {
            d.digits[0] = '1';
            d.size = 1;
            ++d.point;
        } else {
            ++d.digits[i];
        }
    }
    while (d.size > 1 && d.digits[d.size - 1] == '0')
        --d.size;
}

// Rounds to `decimals` places after the point as the office does: without decimals the binary
// value is rounded half away from zero (100.49999999999999 is 100); with decimals the shortest
// digits that read back as the value are (2.675 is 2.68). The office shows no more than 15
// significant digits: the rest become zeros. The result's integer part is its digits before the
// point (0 when there are none), its fraction the next `decimals` digits.
Digits roundedFixed(double a, int decimals) {
    Digits d;
    if (decimals == 0)
        a = std::round(a);
    if (a == 0)
        return d;
    significantDigits(a, true, d);
    // Digits wanted: everything down to the last decimal place.
    const int wanted = d.point + decimals;
    if (wanted <= 0) {
        // Below the last place: 0, or one unit of it when the value rounds up.
        const bool up = wanted == 0 && d.digits[0] >= '5';
        d.size = up ? 1 : 0;
        d.digits[0] = '1';
        d.point = 1 - decimals;
        return d;
    }
    roundDigits(d, std::min(wanted, 15));
    return d;
}

// roundFixed() as text: integer digits (at least "0") and exactly `decimals` fraction digits.
std::pair<std::string, std::string> roundFixed(double a, int decimals) {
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
    const double r = std::round(v);
    if (std::fabs(v - r) <= std::fabs(v) * 1e-15)
        return r;
    return std::floor(v);
}

bool allZero(const std::string& s) {
    return s.find_first_not_of('0') == std::string::npos;
}

double officeRound(double v, int decimals) {
    if (!(v > 0) || !std::isfinite(v))
        return v;
    if (decimals == 0)
        return std::round(v); // no nudge here: 59.49999999999999 s is 59
    const double factor = std::pow(10.0, decimals);
    const double scaled = v * factor;
    const int magnitude = scaled > 0 ? int(std::floor(std::log10(scaled))) : 0;
    const int places = magnitude < 0 ? 15 : magnitude >= 14 ? 0 : 15 - magnitude;
    const double nudge = places == 0 ? 0 : 9 * std::pow(10.0, -places);
    return std::floor(scaled + 0.5 + nudge) / factor;
}

double calendarDays(double value, bool date1904) {
    return value + (date1904 ? -24107.0 : -25569.0);
}

long long shownDay(double value, bool date1904) {
    // Milliseconds from the calendar's own epoch, rounded half away from zero.
    constexpr long long kPerDay = 86400000;
    const auto ms = static_cast<long long>(std::round(calendarDays(value, date1904) * double(kPerDay)));
    const long long day = ms >= 0 ? ms / kPerDay : -((-ms + kPerDay - 1) / kPerDay);
    return day + (date1904 ? 24107 : 25569);
}

} // namespace nf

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
    if (scientific) {
        QString mantissa = QString::fromLatin1(d.digits.substr(0, 1));
        if (d.digits.size() > 1)
            mantissa += QLatin1Char('.') + QString::fromLatin1(d.digits.substr(1));
        return out + mantissa + (exponent < 0 ? QStringLiteral("E-") : QStringLiteral("E+")) +
               QStringLiteral("%1").arg(std::abs(exponent), exponent < 0 ? 2 : 3, 10, QLatin1Char('0'));
    }
    if (d.point <= 0)
        out += QStringLiteral("0.") + QString(-d.point, QLatin1Char('0')) + QString::fromLatin1(d.digits);
    else if (d.point >= int(d.digits.size()))
        out += QString::fromLatin1(d.digits) + QString(d.point - int(d.digits.size()), QLatin1Char('0'));
    else
        out += QString::fromLatin1(d.digits.substr(0, size_t(d.point))) + QLatin1Char('.') +
               QString::fromLatin1(d.digits.substr(size_t(d.point)));
    return out;
}

std::optional<QString> renderStandard(double value) {
    const double a = std::fabs(value);
    if (!std::isfinite(value) || a >= 1e308) // the largest ones round past what a double holds
        return std::nullopt;
    if (a == 0)
        return QStringLiteral("0");
    Digits d;
    significantDigits(a, false, d);
    QString out = value < 0 ? QStringLiteral("-") : QString();
    if (a > 1e15) {
        // 15 significant digits, all of them written, and an exponent of two digits at least.
        const int exponent = d.point - 1;
        out += QLatin1Char(d.at(0));
        out += QLatin1Char('.');
        for (int i = 1; i < 15; ++i)
            out += QLatin1Char(d.at(i));
        return out + (exponent < 0 ? QStringLiteral("E-") : QStringLiteral("E+")) +
               QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
    }
    // Written out with 20 decimals at most: what lies below the 20th goes, rounded.
    constexpr int kDecimals = 20;
    const int wanted = d.point + kDecimals;
    if (wanted <= 0) {
        if (wanted < 0 || d.digits[0] < '5')
            return QStringLiteral("0");
        d.digits[0] = '1';
        d.size = 1;
        d.point = 1 - kDecimals;
    } else {
        roundDigits(d, wanted);
    }
    if (d.point <= 0)
        out += QStringLiteral("0.") + QString(-d.point, QLatin1Char('0'));
    for (int i = 0; i < std::max(d.size, d.point); ++i) {
        if (i == d.point && d.point > 0)
            out += QLatin1Char('.');
        out += QLatin1Char(d.at(i));
    }
    return out;
}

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
    if (d.size > 15 || a < 1e-10)
        significantDigits(a, false, d);
    if (a < 1e-4) {
        const int exponent = d.point - 1;
        const int lastPlace = d.point - d.size;
        if (exponent <= -10 || lastPlace <= -19 || !(exponent >= -9 && lastPlace >= -11))
            return false;
    }
    if (value < 0)
        out += '-';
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

} // namespace tl::ooxml
