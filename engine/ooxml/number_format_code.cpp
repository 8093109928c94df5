/*
 * Turns format code text into the pieces the renderers work from. splitSections cuts a whole code
 * at its section separators, and parseSection turns each piece into a Section. A Section holds a
 * token list, flags for what kinds of token it holds (digits, date, percent, fraction, exponent,
 * text, General) and an optional condition. A problem is recorded as the section's decline reason
 * instead of stopping the caller, so the caller checks decline before rendering. The English month
 * and weekday names that the date renderer writes are also defined here.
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

// Accepts the eight colour names, or COLOR followed by a number from 1 to 56, in any letter case.
// For example, "Color12" passes, while "COLOR0" and a bare "COLOR" (no number to read) do not.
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

// Reads one section left to right, one construct per step, then relabels month letters that mean
// minutes and checks for mixtures the renderers do not handle. Parsing goes on after a failure is
// recorded, except that an unclosed quote or bracket stops it.
Section parseSection(const QString& code) {
    Section sec;
    // Only the first reason is kept, so later knock-on failures do not hide the cause.
    auto fail = [&](const QString& why) {
        if (sec.decline.isEmpty())
            sec.decline = why;
    };
    // Adjacent literal text is joined into one token, so a quoted "a" followed by an escaped b
    // ends up as the single literal "ab".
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
        // Counts the letters, starting at i, that equal `letter` in any case; "YYyy" gives 4.
        auto runOf = [&](char16_t letter) {
            int j = i;
            while (j < n && code.at(j).toLower().unicode() == letter)
                ++j;
            return j - i;
        };
        if (c == u'"') {
            const int end = int(code.indexOf(u'"', i + 1));
            if (end < 0) {
                fail(QStringLiteral("an unclosed quote"));
                break;
            }
            literal(code.mid(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == u'\\') {
            // A backslash at the very end adds nothing, and the step of two moves past the end and
            // ends the loop.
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
            // Colours are dropped without a token, since the rendered text carries no colour.
            if (isColor(inner))
                continue;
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
                // Everything after the operator must read as a number. For example, "[>=100]"
                // gives GreaterEq with bound 100, while "[>abc]" records a failure.
                sec.bound = inner.mid(k).toDouble(&ok);
                if (!ok)
                    fail(QStringLiteral("a condition it cannot read"));
                continue;
            }
            const QString lowerInner = inner.toLower();
            // A bracket holding a single letter repeated (h, m or s, in any case) is an elapsed
            // unit, and its length is the padded width. For example, "[HH]" becomes an elapsed "h"
            // token of width 2.
            if (!lowerInner.isEmpty() && (lowerInner.count(lowerInner[0]) == lowerInner.size()) &&
                (lowerInner[0] == u'h' || lowerInner[0] == u'm' || lowerInner[0] == u's')) {
                sec.tokens.push_back({Tok::Elapsed, QString(lowerInner[0]), int(inner.size())});
                sec.date = true;
                continue;
            }
            // A currency block keeps its symbol as literal text, and after the dash it accepts
            // only the locale ids 409 and 0409. For example, "[$€-407]" declines, "[$USD]" with no
            // dash is taken, and "[$-409]" adds an empty symbol.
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
            // The character after _ or * is kept as the token's text; at the end of the code that
            // text is empty and the step ends the loop.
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
        // Looks for the nearest token in one direction, skipping literals, points and digits so
        // that separators and decimals of a second do not hide it. In "h:mm" the hour is found
        // through the colon, and in "mm:ss.00" the second is found after it. In "mm/dd/yy" there
        // is nothing before and a day after, so m stays a month.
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
    // A section with date parts cannot also hold a fraction bar, an exponent, a percent or @, and
    // General cannot sit beside placeholders or date parts.
    if (sec.date && (sec.fraction || sec.exponent || sec.percent || sec.text))
        fail(QStringLiteral("dates mixed with numbers"));
    if (sec.general && (sec.digits || sec.date))
        fail(QStringLiteral("General mixed with placeholders"));
    return sec;
}

// Splits at semicolons outside quotes and brackets. A backslash outside quotes carries the next
// character with it, so "\;" does not split. The result always has at least one entry: "0;;" gives
// "0" and two empty sections.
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
        // A quote mark inside a bracket does not toggle quoting, and brackets inside quotes are
        // ignored. An unclosed quote or bracket keeps the rest of the code in the last section.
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

// The names are in calendar order, and kDays starts at Monday so that QDate::dayOfWeek() - 1
// indexes it.
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

} // namespace nf

} // namespace tl::ooxml
