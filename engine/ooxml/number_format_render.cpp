/*
 * Renders a number or a text under a parsed format code, returning the text or nullopt with a
 * reason in `why`. render() chooses a section by its conditions or by the positive;negative;zero
 * order, then hands the value to renderDate(), to the General handling here, to renderFraction()
 * or to renderNumber(). renderNumber() finds where the point, exponent and commas lie, rounds the
 * value, places its digits in one string per token and joins those strings in token order.
 * renderText() fills the text section's @ with the text. Every failure goes through Impl::fail(),
 * which adds the format code to the reason.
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

std::optional<QString> NumberFormat::render(double value, bool date1904, QString* why) const {
    if (!std::isfinite(value))
        return d->fail(why, QStringLiteral("a value that is not finite"));
    // A General code writes the value through renderGeneral(); the reason carries the value with
    // 17 significant digits.
    if (d->general) {
        auto s = renderGeneral(value);
        if (!s)
            return d->fail(why, QStringLiteral("the value %1").arg(value, 0, 'g', 17));
        return s;
    }
    // A code declined while parsing renders nothing.
    if (!d->decline.isEmpty())
        return d->fail(why, d->decline);
    // Which section: explicit conditions first; otherwise positive;negative;zero.
    const auto& secs = d->sections;
    // A code of text alone (@, "Note: "@) has no place for a number: the office shows it in its
    // standard output, whatever the literals around the @.
    if (secs.size() == 1 && isTextOnly(secs[0]) && secs[0].op == Op::None) {
        // renderStandard() writes a value up to 1e15 with at most 20 decimals and larger ones with
        // an exponent; the @ and its literals are ignored.
        auto s = renderStandard(value);
        if (!s)
            return d->fail(why, QStringLiteral("the value %1").arg(value, 0, 'g', 17));
        return s;
    }
    std::vector<const Section*> numeric;
    // Every section counts for numbers except a last text-only one when there are several: "0;@"
    // has one numeric section.
    for (const Section& s : secs)
        if (!(s.text && !s.digits && !s.date && !s.general && &s == &secs.back() && secs.size() > 1))
            numeric.push_back(&s);
    const bool conditions =
        std::any_of(secs.begin(), secs.end(), [](const Section& s) { return s.op != Op::None; });
    const Section* chosen = nullptr;
    bool showSign = true;
    if (conditions) {
        // With conditions, four numeric sections are refused.
        if (numeric.size() > 3)
            return d->fail(why, QStringLiteral("conditions with four sections"));
        for (const Section* s : numeric) {
            // Sections are tried in order: the first whose condition holds, or the first without
            // one, is taken. -2 under "[<0]0;0" takes the first.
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
        // Falling through to an unconditioned section other than the first is refused.
        if (chosen != numeric.front() && chosen->op == Op::None)
            return d->fail(why, QStringLiteral("a condition's fall-back section"));
    } else if (numeric.size() == 1) {
        chosen = numeric[0];
    } else if (value > 0 || (value == 0 && numeric.size() == 2)) {
        chosen = numeric[0];
    } else if (value < 0) {
        chosen = numeric[1];
        // The negative section writes its own sign, if any.
        showSign = false;
    } else {
        chosen = numeric[2];
    }
    // Reached by a text-only section picked by a condition or standing before the last.
    if (chosen->text && !chosen->digits && !chosen->date && !chosen->general)
        return d->fail(why, QStringLiteral("a number under a text section"));
    if (chosen->date) {
        // Dates and times below zero are refused.
        if (value < 0)
            return d->fail(why, QStringLiteral("a negative date or time"));
        return d->renderDate(*chosen, value, date1904, why);
    }
    // The minus is decided once here; the renderers below get the absolute value.
    const bool negative = value < 0 && showSign;
    const double a = std::fabs(value);
    if (chosen->general) {
        // General inside a code: the number as General, literals around it. Very large and very
        // small numbers are written otherwise there.
        if (a >= 1e15 || (a != 0 && a < 1e-4))
            return d->fail(why, QStringLiteral("General in a code with a very large or small number"));
        auto g = renderGeneral(a);
        if (!g)
            return d->fail(why, QStringLiteral("the value"));
        QString out = negative ? QStringLiteral("-") : QString();
        for (const Token& t : chosen->tokens) {
            // Any token other than General or a literal, a blank included, is refused.
            if (t.kind == Tok::General)
                out += *g;
            else if (t.kind == Tok::Literal)
                out += t.text;
            else
                return d->fail(why, QStringLiteral("General with other parts"));
        }
        return out;
    }
    // A slash in the section makes it a fraction.
    if (chosen->fraction)
        return d->renderFraction(*chosen, a, negative, why);
    return d->renderNumber(*chosen, a, negative, why);
}

std::optional<QString> NumberFormat::Impl::renderNumber(const Section& s, double a, bool negative,
                                                        QString* why) const {
    const auto& toks = s.tokens;
    // Where the number's parts lie in the tokens.
    int point = -1, exponentAt = -1;
    // The decimal point is the first one before any exponent; the exponent is the last exponent
    // token. An @ among number tokens is refused.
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
    // The mantissa is everything before the exponent token, or the whole section.
    const int mantissaEnd = exponentAt >= 0 ? exponentAt : int(toks.size());
    // Commas: between digit placeholders they group, right after the last integer placeholder
    // (before the point or at the end) they scale.
    bool group = false;
    int scale = 0;
    const int integerEnd = point >= 0 ? point : mantissaEnd;
    // Each comma is classed by the digits around it: in "#,##0" it groups; in "0," or "0,.0" it
    // scales; after the point, as in "0.0,", it fails.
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
    // Scientific codes take no percent, scaling or grouping.
    if (s.exponent && (percents || scale || group))
        return fail(why, QStringLiteral("scientific with other parts"));

    double v = a;
    // Each % multiplies by 100 and each scaling comma divides by 1000: 2500000 under "0,," is 2.5,
    // which rounds to "3".
    for (int i = 0; i < percents; ++i)
        v *= 100;
    for (int i = 0; i < scale; ++i)
        v /= 1000;

    // Integer and fraction placeholders.
    std::vector<int> intPh, fracPh;
    // Placeholders after the point are fraction ones; without a point every mantissa placeholder
    // is an integer one.
    for (int i = 0; i < mantissaEnd; ++i)
        if (toks[size_t(i)].kind == Tok::Digit)
            (point >= 0 && i > point ? fracPh : intPh).push_back(i);
    const int decimals = int(fracPh.size());
    std::string intDigits, fracDigits;
    int exponent = 0;
    if (s.exponent) {
        // Mantissa with as many integer digits as placeholders when they are all needed; an
        // engineering code (##0.0E+0) keeps the exponent a multiple of the integer width.
        const int width = std::max(1, int(intPh.size()));
        // minInt counts the 0 placeholders in the integer part.
        int minInt = 0;
        for (int i : intPh)
            minInt += toks[size_t(i)].text == "0";
        if (v == 0) {
            exponent = 0;
        } else {
            Decimal dd = significant(v);
            exponent = dd.point - 1;
            // The exponent is floored to a multiple of the width: 12345 under "##0.0E+0" has
            // exponent 4, floored to 3, mantissa 12.3; 0.00012 has -4, floored to -6, mantissa
            // 120.
            if (width > 1 && minInt < width) {
                exponent = int(std::floor(double(exponent) / width)) * width;
            } else if (width > 1) {
                // Several integer placeholders, all of them 0, are refused.
                return fail(why, QStringLiteral("scientific with several integer zeros"));
            }
        }
        // The mantissa is rounded to as many decimals as there are fraction placeholders.
        auto mant = roundFixed(v / std::pow(10.0, exponent), decimals);
        if (v != 0) {
            // Rounding may carry to the next power.
            const int limit = (width > 1 && minInt < width) ? width : 1;
            // A carry widens the integer part: 9.96 under "0.0E+0" rounds to "10.0", so the
            // exponent moves to 1 and the mantissa becomes "1.0".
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
        // Fixed-point numbers stop below 15 integer digits.
        if (v >= 1e15)
            return fail(why, QStringLiteral("a number of more than 15 digits"));
        auto r = roundFixed(v, decimals);
        intDigits = r.first;
        fracDigits = r.second;
    }
    // -0.004 under "0.00" would show as zero and is refused.
    if (negative && allZero(intDigits) && allZero(fracDigits))
        return fail(why, QStringLiteral("a negative number that rounds to zero"));

    // Integer part: digits right-aligned onto the placeholders, the surplus at the first one.
    int zeros = 0;
    for (int i : intPh)
        zeros += toks[size_t(i)].text == "0";
    // A whole part of 0 without a 0 placeholder vanishes: 0.5 under "#.00" shows ".50".
    if (intDigits == "0" && zeros == 0)
        intDigits.clear();
    std::vector<QString> out(toks.size());
    {
        // Digits go right to left; the first placeholder takes all that remain. "123" under "00"
        // gives "3" to the second and "12" to the first.
        int di = int(intDigits.size()) - 1;
        for (int k = int(intPh.size()) - 1; k >= 0; --k) {
            const QString& ph = toks[size_t(intPh[size_t(k)])].text;
            QString piece;
            if (k == 0) {
                piece = QString::fromLatin1(intDigits.substr(0, size_t(std::max(di + 1, 0))));
                di = -1;
                // With no digit left, 0 shows "0", ? a space and # nothing.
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
    if (group) {
        // Grouping applies to the integer as a whole: the placeholders must be one run.
        for (int i = intPh.empty() ? 0 : intPh.front(); i <= (intPh.empty() ? -1 : intPh.back()); ++i)
            if (toks[size_t(i)].kind != Tok::Digit && toks[size_t(i)].kind != Tok::Group)
                return fail(why, QStringLiteral("grouping around literals"));
        QString digitsOnly;
        for (int i : intPh)
            digitsOnly += out[size_t(i)];
        // The spaces of ? placeholders cannot be grouped.
        if (digitsOnly.contains(u' '))
            return fail(why, QStringLiteral("grouping with ? placeholders"));
        QString grouped;
        // Commas go before each digit whose count from the right is a multiple of three; the
        // grouped string then stands at the first placeholder and the others are emptied.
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
    // Trailing zeros are trimmed from the right until a 0 placeholder or a nonzero digit: 1.50
    // under "0.0#" shows "1.5", under "0.0?" it shows "1.5 ".
    for (int k = int(fracPh.size()) - 1; k >= 0; --k) {
        const QString& ph = toks[size_t(fracPh[size_t(k)])].text;
        if (ph == "0" || fracDigits[size_t(k)] != '0')
            break;
        out[size_t(fracPh[size_t(k)])] = ph == "?" ? QStringLiteral(" ") : QString();
    }
    // Exponent digits.
    std::vector<int> expPh;
    // Exponent placeholders are the digit tokens after the exponent token.
    for (int i = exponentAt + 1; exponentAt >= 0 && i < int(toks.size()); ++i)
        if (toks[size_t(i)].kind == Tok::Digit)
            expPh.push_back(i);
    if (exponentAt >= 0) {
        if (expPh.empty())
            return fail(why, QStringLiteral("an exponent without digits"));
        const QString& e = toks[size_t(exponentAt)].text;
        // A negative exponent always shows "-"; a positive one shows "+" only under E+. 1200 under
        // "0.0E+00" gives "1.2E+03".
        QString sign = exponent < 0 ? QStringLiteral("-") : (e[1] == u'+' ? QStringLiteral("+") : QString());
        out[size_t(exponentAt)] = QString(e[0]) + sign;
        // Padded to the count of 0 placeholders among the exponent digits; # adds no padding.
        QString digits = QString::number(std::abs(exponent));
        int minDigits = 0;
        for (int i : expPh)
            minDigits += toks[size_t(i)].text == "0";
        while (digits.size() < minDigits)
            digits.prepend(u'0');
        for (int i : expPh)
            out[size_t(i)].clear();
        // The whole exponent stands at the first placeholder.
        out[size_t(expPh.front())] = digits;
    }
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
        // A fill character writes nothing here.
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

std::optional<QString> NumberFormat::Impl::renderFraction(const Section& s, double a, bool negative,
                                                          QString* why) const {
    const auto& toks = s.tokens;
    int slash = -1;
    // The last slash in the section is the fraction bar.
    for (int i = 0; i < int(toks.size()); ++i)
        if (toks[size_t(i)].kind == Tok::Slash)
            slash = i;
    // Numerator placeholders: the run of digits right before the slash; integer placeholders
    // before that, separated by a literal.
    int numStart = slash;
    // The numerator is the run of digit placeholders right before the slash.
    while (numStart > 0 && toks[size_t(numStart - 1)].kind == Tok::Digit)
        --numStart;
    std::vector<int> intPh;
    // Before the numerator only whole-part placeholders and literals may stand: "# ?/?" gives a
    // whole part at 0, a space, numerator, slash, denominator.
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
    // With no denominator placeholders, the leading digits of the literal after the slash are read
    // as a fixed denominator.
    if (denPh.empty() && denEnd < int(toks.size()) && toks[size_t(denEnd)].kind == Tok::Literal) {
        // "# ?/8": a fixed denominator written as a literal.
        const QString lit = toks[size_t(denEnd)].text;
        int k = 0;
        while (k < lit.size() && lit[k].isDigit())
            ++k;
        fixedDen = lit.left(k);
    }
    // Only literals may follow the denominator.
    for (int i = denEnd; i < int(toks.size()); ++i)
        if (toks[size_t(i)].kind != Tok::Literal)
            return fail(why, QStringLiteral("a fraction with other parts"));
    if (numWidth == 0 || (denPh.empty() && fixedDen.isEmpty()))
        return fail(why, QStringLiteral("a fraction it cannot read"));
    if (a >= 1e9)
        return fail(why, QStringLiteral("a large fraction"));
    if (intPh.empty())
        return fail(why, QStringLiteral("a fraction without a whole part"));
    // The whole part is floored off; frac lies in [0, 1).
    double whole = intPh.empty() ? 0 : std::floor(a);
    double frac = a - whole;
    long long bestNum = 0, bestDen = 1;
    if (!fixedDen.isEmpty()) {
        // The fixed denominator is read and checked above zero before the code is refused below.
        bestDen = fixedDen.toLongLong();
        if (bestDen <= 0)
            return fail(why, QStringLiteral("a zero denominator"));
        bestNum = std::llround(frac * double(bestDen));
        if (denPh.empty())
            return fail(why, QStringLiteral("a fixed denominator"));
    } else {
        // One ? allows denominators up to 9, two up to 99.
        const long long maxDen = static_cast<long long>(std::pow(10, denPh.size())) - 1;
        double bestErr = 2;
        // Every denominator is tried and the nearest kept; a later one must be better by more than
        // 1e-12, so ties keep the smaller. 0.3 under "# ?/?" gives 2/7.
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
    // A numerator that rounds up to the denominator carries into the whole part: 2.98 under "#
    // ?/?" becomes 3 with no fraction.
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
    // The whole part shows when nonzero, under a 0 placeholder, or when there is no numerator.
    const bool showWhole = !intPh.empty() && (whole != 0 || zeros > 0 || bestNum == 0);
    if (!intPh.empty() && whole >= 1e15)
        return fail(why, QStringLiteral("a large fraction"));
    for (int i = 0; i < numStart; ++i) {
        const Token& t = toks[size_t(i)];
        if (t.kind == Tok::Digit) {
            if (i == intPh.front() && showWhole)
                text += QString::number(qlonglong(whole));
        } else if (bestNum == 0 && !intPh.empty() && i > intPh.back()) {
            // Literals after the whole part turn into spaces of the same width when no fraction
            // shows.
            text += QString(t.text.size(), u' ');
        } else {
            text += t.text;
        }
    }
    // Without a numerator the fraction becomes blanks of its width.
    const QString num = bestNum == 0 && !intPh.empty() ? QString() : QString::number(bestNum);
    const QString den = bestNum == 0 && !intPh.empty() ? QString() : QString::number(bestDen);
    // A numerator wider than its placeholders is refused.
    if (num.size() > numWidth || den.size() > int(denPh.size()))
        return fail(why, QStringLiteral("a fraction wider than its placeholders"));
    // Only ? placeholders are rendered in numerator and denominator.
    for (int i = numStart; i < slash; ++i)
        if (toks[size_t(i)].text != "?")
            return fail(why, QStringLiteral("a fraction with 0 or # placeholders"));
    for (int i : denPh)
        if (toks[size_t(i)].text != "?")
            return fail(why, QStringLiteral("a fraction with 0 or # placeholders"));
    // The numerator is right-aligned and the denominator left-aligned, each padded with spaces;
    // 2.98 under "# ?/?" gives "3" followed by four spaces.
    text += QString(numWidth - num.size(), u' ') + num;
    text += num.isEmpty() ? QStringLiteral(" ") : QStringLiteral("/");
    text += den + QString(int(denPh.size()) - den.size(), u' ');
    // Literals after the denominator are written as they are.
    for (int i = denEnd; i < int(toks.size()); ++i)
        text += toks[size_t(i)].text;
    return text;
}

std::optional<QString> NumberFormat::renderText(const QString& text, QString* why) const {
    // General shows text unchanged.
    if (d->general)
        return text;
    if (!d->decline.isEmpty())
        return d->fail(why, d->decline);
    // The text section is the fourth, or the only section holding @; without one the text shows
    // as it is.
    const Section* textSection = nullptr;
    // A fourth section is the text section; otherwise the last section holding an @.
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
        // Each @ takes the text, literals are copied and blanks become one space; any other token
        // is refused.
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
