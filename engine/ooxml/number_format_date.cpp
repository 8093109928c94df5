/*
 * Renders a number as a date, a time of day or an elapsed time under one parsed section, and turns
 * ISO 8601 date text into a serial. renderDate first scans the tokens for parts it cannot show and
 * counts the decimals of a second. It then turns the value into a whole count of sub-second units
 * from the null date, splits that count into a date, a time of day and a remainder, and writes
 * each token in order. Every problem returns through fail with a reason instead of text.
 * isoDateSerial parses strictly, converts to UTC and builds the serial from a day count and the
 * time fields.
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

std::optional<QString> NumberFormat::Impl::renderDate(const Section& s, double v, bool date1904,
                                                      QString* why) const {
    // Smallest unit shown: seconds with their decimals, else seconds.
    int secondDecimals = 0;
    bool hasSeconds = false;
    // Only 0 may follow a seconds point, so "ss.000" gives three decimals. A digit is allowed only
    // right after a point or another digit, as a decimal, so "hh 00" declines while "ss.00" is
    // taken.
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
    bool hasDate = false, hasTime = false, elapsed = false;
    for (const Token& t : s.tokens) {
        hasDate = hasDate || t.kind == Tok::Year || t.kind == Tok::Month || t.kind == Tok::Day;
        hasTime = hasTime || t.kind == Tok::Hour || t.kind == Tok::Minute || t.kind == Tok::Second ||
                  t.kind == Tok::AmPm;
        elapsed = elapsed || t.kind == Tok::Elapsed;
    }
    if (elapsed && hasDate)
        return fail(why, QStringLiteral("an elapsed time beside a date"));
    if (elapsed && secondDecimals > 0 && !s.tokens.empty() && s.tokens.front().kind == Tok::Elapsed &&
        s.tokens.front().text == "s")
        return fail(why, QStringLiteral("elapsed seconds alone with decimals"));
    // With two decimals, perSecond is 100 and perDay is 8,640,000, so one unit is a hundredth of a
    // second.
    const long long perSecond = static_cast<long long>(std::pow(10.0, secondDecimals));
    const long long perDay = 86400LL * perSecond;
    long long units = 0; // of 1 / perSecond seconds, from the null date
    // The office's three ways, one for each kind of code. An elapsed time is rounded to the
    // smallest unit written. A date alone is the day of the value's milliseconds, rounded. A
    // time of day is the raw seconds rounded to 9 decimals (fewer for large serials, and a date
    // with a time counts from 1970, so that a time on 1899-12-30 has the precision of a large
    // serial), then cut off at the second; its decimals of a second are rounded but never
    // carried into the second (23:59:59.99 stays so). A date with a time first rounds the time
    // of day to the smallest unit written: where that reaches midnight, it shows the next day
    // at 0:00.
    if (elapsed) {
        if (v * 86400.0 >= 1e10)
            return fail(why, QStringLiteral("an elapsed time too long to show"));
        // For example, v = 1.5 under "[h]:mm" gives 129600 seconds and 129600 units, and the
        // elapsed hour token then writes 36.
        const double seconds = officeRound(v * 86400.0, secondDecimals);
        const auto whole = static_cast<long long>(seconds);
        const long long sub = std::llround((seconds - double(whole)) * double(perSecond));
        // A remainder that rounds to a full second would need a carry that is not made here, so
        // such a value declines.
        if (sub >= perSecond)
            return fail(why, QStringLiteral("a fraction of a second it cannot place"));
        units = whole * perSecond + sub;
    } else {
        if (v >= 2958466.0)
            return fail(why, QStringLiteral("a date after the year 9999"));
        long long day = shownDay(v, date1904);
        bool midnight = false;
        // With a date in the code, the time of day comes from calendarDays; a time alone uses the
        // raw value.
        const double clock = hasDate ? calendarDays(v, date1904) : v;
        if (hasDate && hasTime) {
            const double ofDay = officeRound((clock - std::floor(clock)) * 86400.0, secondDecimals);
            // For example, under "yyyy-mm-dd hh:mm", a time of day that rounds to 86400 seconds
            // takes day floor(v + 0.5), the next day. The midnight flag keeps whole and sub at
            // zero, so the text shows 00:00.
            if (ofDay >= 86400.0) {
                day = static_cast<long long>(std::floor(v + 0.5));
                midnight = true;
            }
        }
        long long whole = 0, sub = 0;
        const double fraction = clock - approxFloor(clock);
        // Only a time code whose fraction lies strictly between 0 and 1 gets seconds; a whole
        // value or a rolled midnight shows 0:00:00.
        if (hasTime && !midnight && fraction > 0 && fraction < 1) {
            int places = 9;
            // The decimals kept shrink as the serial grows. For example, 0.25 keeps 9, and 45000.5
            // has ceil(log10) = 5, so it keeps 10 - 5 = 5. The clamp holds the result between 2
            // and 9.
            if (std::fabs(clock) >= 1.0)
                places = std::clamp(10 - int(std::ceil(std::log10(std::fabs(clock)))), 2, 9);
            const double seconds = officeRound(fraction * 86400.0, places);
            // A time that rounds up to a full day is left at zero rather than carried into the
            // date.
            if (seconds < 86400.0) {
                whole = static_cast<long long>(seconds);
                const double part = seconds - std::floor(seconds);
                if (secondDecimals > 0) {
                    double shown = officeRound(part, secondDecimals);
                    // For example, a part of 0.996 with two decimals rounds to 1.00, so it is cut
                    // to 0.99 and sub becomes 99. The clamp below keeps sub under perSecond in any
                    // case.
                    if (shown >= 1.0)
                        shown = std::trunc(part * double(perSecond)) / double(perSecond);
                    sub = std::llround(shown * double(perSecond));
                    if (sub >= perSecond)
                        sub = perSecond - 1;
                }
            }
        }
        units = day * perDay + whole * perSecond + sub;
    }
    // Splits the units back into days from the base, seconds of the day and the remainder. For
    // example, with perSecond 1, 129600 units give one day and 43200 seconds, which is 12:00:00.
    const long long days = units / perDay;
    const long long dayUnits = units % perDay;
    const long long secondsOfDay = dayUnits / perSecond;
    const long long subSecond = dayUnits % perSecond;
    const QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    const QDate date = base.addDays(days);
    // Elapsed times pass this check as well, through their day count from the base.
    if (!date.isValid() || date.year() < 1583 || date.year() > 9999)
        return fail(why, QStringLiteral("a date outside the years 1583 to 9999"));
    const int hour = int(secondsOfDay / 3600), minute = int(secondsOfDay / 60 % 60),
              second = int(secondsOfDay % 60);
    // A single AM/PM or A/P token anywhere switches every hour token to the 12-hour clock.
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
            // One or two letters give the last two digits of the year and three or four give the
            // full year, so 2024 shows as 24 or as 2024.
            if (t.count <= 2)
                out += pad(date.year() % 100, 2);
            else if (t.count == 4 || t.count == 3)
                out += pad(date.year(), 4);
            else
                return fail(why, QStringLiteral("a year of %1 letters").arg(t.count));
            break;
        case Tok::Month:
            // From one to five letters, March shows as 3, 03, Mar, March or M.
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
            // Three and four letters give the weekday name rather than the day of the month, such
            // as Mon and Monday.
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
        case Tok::Hour: {
            int h = hour;
            if (ampm) {
                // Hour 0 shows as 12 and hour 13 as 1.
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
        case Tok::Point:
            // A point writes subSecond zero-padded to the number of decimals, for example 5 as
            // "05" with two decimals. It then skips the digit tokens that only set that width.
            if (secondDecimals == 0)
                return fail(why, QStringLiteral("a point in a date"));
            out += u'.';
            out += pad(subSecond, secondDecimals);
            while (i + 1 < s.tokens.size() && s.tokens[i + 1].kind == Tok::Digit)
                ++i;
            break;
        case Tok::AmPm:
            // The five-letter form passes only in upper case. The three-letter form, in any case,
            // writes a lower-case a or p.
            if (t.text.size() == 5) {
                if (t.text != QLatin1String("AM/PM"))
                    return fail(why, QStringLiteral("AM/PM written as %1").arg(t.text));
                out += hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            } else {
                out += hour < 12 ? QStringLiteral("a") : QStringLiteral("p");
            }
            break;
        case Tok::Elapsed: {
            // Elapsed tokens take the total rather than the time of day: 129600 seconds write 36
            // under [h] and 2160 under [m]. The count is only a minimum width, and any following
            // minute and second tokens show the rest within the hour and the minute.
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

// Accepts YYYY-MM-DD, optionally followed by THH:MM:SS, an optional fraction and an optional zone;
// no other text may follow.
std::optional<double> isoDateSerial(std::string_view text, bool date1904) {
    size_t at = 0;
    // A run of exactly `width` digits.
    auto number = [&](int width, int& out) {
        // Reads exactly `width` digits and moves `at` past them; it returns false if the text is
        // too short or a character is not a digit.
        if (at + size_t(width) > text.size())
            return false;
        out = 0;
        for (int i = 0; i < width; ++i) {
            const char c = text[at + size_t(i)];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        at += size_t(width);
        return true;
    };
    auto next = [&](char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!number(4, year) || !next('-') || !number(2, month) || !next('-') || !number(2, day))
        return std::nullopt;
    // Four digits also cap the year at 9999.
    if (year < 1583 || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    // The table allows February 29, and the leap test then rejects it in common years by the
    // Gregorian rule, so 1900 fails and 2000 passes.
    static constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kMonthDays[month - 1] || (month == 2 && day == 29 && !leap))
        return std::nullopt;
    long long offset = 0; // seconds east of UTC
    if (next('T')) {
        if (!number(2, hour) || !next(':') || !number(2, minute) || !next(':') || !number(2, second))
            return std::nullopt;
        bool fractionZero = true;
        // The fraction needs at least one digit and is dropped. Its digits matter only for
        // 24:00:00, which is kept only when the fraction is all zeros.
        if (next('.')) {
            const size_t first = at;
            for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
                fractionZero = fractionZero && text[at] == '0';
            if (at == first)
                return std::nullopt;
        }
        if (minute > 59 || second > 59 || hour > 24 || (hour == 24 && (minute || second || !fractionZero)))
            return std::nullopt;
        // After Z nothing may follow, which the end check below enforces. Without a Z, any
        // remaining text must start with a sign.
        if (!next('Z') && at < text.size()) {
            const bool east = text[at] == '+';
            int zoneHours = 0, zoneMinutes = 0;
            if (!next('+') && !next('-'))
                return std::nullopt;
            // A zone of whole hours only: the office turns 01:30+05:30 into 20:30, not 20:00.
            if (!number(2, zoneHours) || !next(':') || !number(2, zoneMinutes) || zoneHours > 14 ||
                zoneMinutes != 0)
                return std::nullopt;
            // The offset is positive for zones east of UTC, so subtracting it below gives UTC.
            offset = (east ? 1 : -1) * (zoneHours * 3600LL + zoneMinutes * 60LL);
        }
    }
    if (at != text.size())
        return std::nullopt;
    // The time in UTC, its fields as the office adds them up: days, then hours, minutes and
    // seconds each divided on its own.
    long long days = daysFromCivil(year, unsigned(month), unsigned(day)) -
                     (date1904 ? daysFromCivil(1904, 1, 1) : daysFromCivil(1899, 12, 30));
    long long ofDay = hour * 3600LL + minute * 60LL + second - offset;
    // This is a floor division. For example, "2024-01-01T01:00:00+05:00" gives ofDay = 3600 -
    // 18000 = -14400 and shift = -1, so the serial lands on the previous day at 20:00. An hour of
    // 24:00:00 gives shift 1, which is the next day at 0:00.
    const long long shift = ofDay >= 0 ? ofDay / 86400 : -((-ofDay + 86399) / 86400);
    days += shift;
    ofDay -= shift * 86400;
    const double serial = double(days) + double(ofDay / 3600) / 24.0 + double(ofDay / 60 % 60) / 1440.0 +
                          double(ofDay % 60) / 86400.0;
    // A zone west of UTC can push the last day of 9999 past this bound, and such a date gives
    // nothing.
    if (serial >= 2958466.0)
        return std::nullopt;
    return serial;
}

} // namespace tl::ooxml
