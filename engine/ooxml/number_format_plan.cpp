/*
 * Compiles the common format codes once into a plan that appendShown() writes straight into a
 * UTF-8 std::string, and holds the calendar and padding helpers that plan uses. The constructor
 * splits the code into sections, parses each, keeps the first reason a section was declined, then
 * calls compilePlan(). compilePlan() picks General, Fixed (0 and # placeholders with optional
 * grouping and a point, literals around them) or Date (years, months, days and literals), but only
 * when one unconditioned section takes every number. compileFixed() and compileDate() fill prefix,
 * suffix, the placeholder strings and dateParts, which appendFixed() and appendDate() read for
 * each value.
 */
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

namespace nf {

// A literal in UTF-8, false when its UTF-16 does not convert on its own (a lone surrogate
// converts differently beside its neighbours).
bool literalUtf8(const Token& t, std::string& out) {
    // A Blank (_x) is written as one plain space, whatever its character.
    if (t.kind == Tok::Blank) {
        out += ' ';
        return true;
    }
    const QByteArray bytes = t.text.toUtf8();
    // The round trip is the test: text that comes back different is refused, so the compile fails
    // and the code gets no plan.
    if (QString::fromUtf8(bytes) != t.text)
        return false;
    out.append(bytes.constData(), size_t(bytes.size()));
    return true;
}

bool isTextOnly(const Section& s) {
    // Holds an @ and nothing that shows a number: "Note: "@ qualifies, as does the second section
    // of "0;@".
    return s.text && !s.digits && !s.date && !s.general;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day ends the year. Trace for 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4
    // * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Subtracting 399 makes the division floor for negative years, so year -1 falls in era -1, not
    // era 0.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = unsigned(y - era * 400);
    // Day of the March-based year: (153 * m + 2) / 5 gives the days before month m in the 31/30
    // pattern that starts in March.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

void civilFromDays(long long z, long long& year, int& month, int& day) {
    // Moves the origin from 1970-01-01 to the March-based day 0 that daysFromCivil() subtracts.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = unsigned(z - era * 146097);
    // Year within the 400-year era: the divisions by 1460, 36524 and 146096 take out the leap days
    // of every 4th, 100th and 400th year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    // mp 0 to 9 are March to December; 10 and 11 are January and February, which is why the year
    // below is raised by one for them.
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = (long long)yoe + era * 400 + (month <= 2);
}

// n in decimal, zero-padded to `width` digits.
void appendPadded(std::string& out, long long n, int width) {
    char buf[24];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, n);
    // to_chars pads nothing: zeros are added up to `width`, and a number already wider is written
    // whole.
    for (int pad = width - int(p - buf); pad > 0; --pad)
        out += '0';
    out.append(buf, p);
}

} // namespace nf

void NumberFormat::Impl::compilePlan() {
    // The constructor parses no sections for General, so it takes its plan before any section
    // check.
    if (general) {
        plan = Plan::General;
        return;
    }
    // A code declined while parsing has no plan; render() reports the reason.
    if (!decline.isEmpty())
        return;
    // One section takes every number: one section, or one and a text section, without
    // conditions.
    for (const Section& s : sections)
        if (s.op != Op::None)
            return;
    // A second section is allowed only as a text section, so "0.00;@" gets a plan and "0;-0" does
    // not.
    if (sections.size() != 1 && !(sections.size() == 2 && isTextOnly(sections[1])))
        return;
    const Section& s = sections[0];
    // Either compiler may refuse a token it does not take, which leaves the plan at None.
    if (s.date ? compileDate(s) : compileFixed(s))
        plan = s.date ? Plan::Date : Plan::Fixed;
    else
        plan = Plan::None;
}

bool NumberFormat::Impl::compileFixed(const Section& s) {
    // Only plain placeholders qualify; every other number shape is left to renderNumber().
    if (s.text || s.general || s.fraction || s.exponent || s.percent || !s.digits)
        return false;
    const auto& toks = s.tokens;
    size_t i = 0;
    // Leading literals and blanks become the prefix, written after any minus sign.
    for (; i < toks.size() && (toks[i].kind == Tok::Literal || toks[i].kind == Tok::Blank); ++i)
        if (!literalUtf8(toks[i], prefix))
            return false;
    // The number: integer placeholders with commas only between them, then a point and
    // fraction placeholders.
    bool point = false;
    // The last integer-side token; a comma after the last integer placeholder scales in
    // renderNumber(), and leaving it here fails the check after the loop.
    Tok lastInteger = Tok::Literal;
    for (; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.kind == Tok::Digit) {
            // ? placeholders pad with spaces, which appendFixed() does not write.
            if (t.text != QLatin1String("0") && t.text != QLatin1String("#"))
                return false;
            (point ? fractionPlaceholders : integerPlaceholders) += char(t.text[0].unicode());
        } else if (t.kind == Tok::Group) {
            // A comma in the fraction or before the first integer placeholder is refused.
            if (point || integerPlaceholders.empty())
                return false;
            grouped = true;
        } else if (t.kind == Tok::Point) {
            if (point)
                return false;
            point = true;
            // Skipping the update keeps the point itself out of lastInteger.
            continue;
        } else {
            // The first token of any other kind ends the number; only literals may follow.
            break;
        }
        if (!point)
            lastInteger = t.kind;
    }
    // The caps keep appendFixed() within its fixed buffers: fraction[32] holds the decimals,
    // reversed[64] the integer placeholders plus surplus digits.
    if (integerPlaceholders.empty() || lastInteger != Tok::Digit || integerPlaceholders.size() > 32 ||
        fractionPlaceholders.size() > 30)
        return false;
    for (; i < toks.size(); ++i)
        if ((toks[i].kind != Tok::Literal && toks[i].kind != Tok::Blank) || !literalUtf8(toks[i], suffix))
            return false;
    return true;
}

bool NumberFormat::Impl::compileDate(const Section& s) {
    // A section of literals alone shows no date, so it gets no plan.
    bool any = false;
    for (const Token& t : s.tokens) {
        // Kind and count are copied for every part; text is filled only for literals.
        DatePart part{t.kind, t.count, {}};
        switch (t.kind) {
        case Tok::Literal:
        case Tok::Blank:
            part.kind = Tok::Literal;
            if (!literalUtf8(t, part.text))
                return false;
            break;
        case Tok::Year:
            // Longer runs of letters are left to renderDate(); a month run of 5 shows one letter.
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
            // Hours, minutes, seconds, AM/PM and elapsed times are refused: a plan writes a date
            // alone.
            return false;
        }
        any = any || part.kind != Tok::Literal;
        dateParts.push_back(std::move(part));
    }
    return any;
}

bool NumberFormat::Impl::appendFixed(double value, std::string& out) const {
    // As renderNumber() for the compiled shapes.
    if (!std::isfinite(value))
        return false;
    const bool negative = value < 0;
    const double a = std::fabs(value);
    // Values of 15 integer digits or more go to the full renderer.
    if (a >= 1e15)
        return false;
    const int decimals = int(fractionPlaceholders.size());
    // The value as digits and a point: 1234.5 with no decimals rounds to digits "1235", point 4.
    const Digits r = roundedFixed(a, decimals);
    char integer[24]; // no digits for 0
    int integerSize = 0;
    // The integer digits are those before the point; a value that rounded to 0 has no digits and
    // gives none.
    for (int k = 0; r.size > 0 && k < r.point; ++k) {
        if (integerSize == int(sizeof integer))
            return false;
        integer[integerSize++] = r.at(k);
    }
    char fraction[32];
    bool zero = integerSize == 0;
    for (int k = 0; k < decimals; ++k) {
        // Digits past either end read as '0': 0.05 with 2 decimals is digits "5", point -1, so
        // at(-1) and at(0) give "05".
        fraction[k] = r.at(r.point + k);
        zero = zero && fraction[k] == '0';
    }
    // A negative value that rounds to all zeros is refused, as renderNumber() refuses it.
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
    // From the right, each placeholder but the first takes the next digit, or '0' under a 0 once
    // digits run out; # adds nothing. 5 under "#,##0" writes only "5".
    for (int k = placeholders - 1; k >= 1; --k) {
        if (di >= 0)
            reversed[n++] = integer[di--];
        else if (integerPlaceholders[size_t(k)] == '0')
            reversed[n++] = '0';
    }
    if (di < 0 && integerPlaceholders[0] == '0')
        reversed[n++] = '0';
    // Surplus digits all go at the first placeholder: 12345 under "00" gives "12345".
    while (di >= 0)
        reversed[n++] = integer[di--];
    int shown = decimals; // trailing zeros vanish under #
    while (shown > 0 && fractionPlaceholders[size_t(shown - 1)] == '#' && fraction[shown - 1] == '0')
        --shown;
    if (negative)
        out += '-';
    out += prefix;
    for (int k = 0; k < n; ++k) {
        // A comma goes before each digit whose count from the right is a multiple of three: seven
        // digits give "1,234,567".
        if (grouped && k > 0 && (n - k) % 3 == 0)
            out += ',';
        out += reversed[n - 1 - k];
    }
    // The point is written only while a fraction digit remains: 1 under "0.##" shows "1".
    if (shown > 0) {
        out += '.';
        out.append(fraction, size_t(shown));
    }
    out += suffix;
    return true;
}

bool NumberFormat::Impl::appendDate(double value, bool date1904, std::string& out) const {
    // As renderDate() for a date alone: the day of the value's rounded milliseconds, the time of
    // day never shown.
    if (!std::isfinite(value) || value < 0 || value > 2958465.0)
        return false;
    // Days from 1970-01-01 to each system's day 0; shownDay() counts from that day 0, so the sum
    // is days from 1970-01-01.
    static const long long base1900 = daysFromCivil(1899, 12, 30);
    static const long long base1904 = daysFromCivil(1904, 1, 1);
    const long long days = (date1904 ? base1904 : base1900) + shownDay(value, date1904);
    long long year = 0;
    int month = 0, day = 0;
    civilFromDays(days, year, month, day);
    // Years outside 1583 to 9999 are left to the full renderer.
    if (year < 1583 || year > 9999)
        return false;
    // days % 7 is negative before 1970; adding 7 brings it into range before the shift by 3.
    const int weekday = int(((days % 7) + 7 + 3) % 7); // 1970-01-01 was a Thursday; 0 is Monday
    for (const DatePart& p : dateParts) {
        switch (p.kind) {
        case Tok::Year:
            // One or two letters show the last two digits of the year; three or four show all
            // four.
            if (p.count <= 2)
                appendPadded(out, year % 100, 2);
            else
                appendPadded(out, year, 4);
            break;
        case Tok::Month:
            // One or two letters show the month number, padded to the count; 3 letters the name's
            // first three letters, 5 its first letter, 4 the whole name.
            if (p.count <= 2)
                appendPadded(out, month, p.count);
            else
                out.append(kMonths[month - 1], p.count == 3   ? 3
                                               : p.count == 5 ? 1
                                                              : std::strlen(kMonths[month - 1]));
            break;
        case Tok::Day:
            // One or two letters show the day of the month; three or more the weekday name from
            // kDays, abbreviated at 3.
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

NumberFormat::NumberFormat(const QString& code) : d(std::make_unique<Impl>()) {
    d->code = code;
    // Empty or "General" in any case makes a General code; its sections stay empty.
    d->general = code.isEmpty() || code.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0;
    if (d->general) {
        d->compilePlan();
        return;
    }
    for (const QString& part : splitSections(code)) {
        d->sections.push_back(parseSection(part));
        // Only the first section's reason is kept.
        if (d->decline.isEmpty() && !d->sections.back().decline.isEmpty())
            d->decline = d->sections.back().decline;
    }
    // This reason replaces any earlier one.
    if (d->sections.size() > 4)
        d->decline = QStringLiteral("more than four sections");
    d->compilePlan();
}

NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

bool NumberFormat::isGeneral() const {
    return d->general;
}

// Each writer checks its value before appending, so false means nothing was written here.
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

} // namespace tl::ooxml
