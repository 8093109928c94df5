// The parts the number-format renderer is made of, shared by its files and by nothing else:
// the digits of a value, the tokens and sections of a format code, the calendar, and the
// compiled format itself.
//   number_format_digits.cpp  digits of a value, General, the built-in codes
//   number_format_code.cpp    a format code read into sections of tokens
//   number_format_plan.cpp    the common codes compiled into a plan written without a QString
//   number_format_render.cpp  the full renderer: sections, numbers, fractions, text
//   number_format_date.cpp    the full renderer's dates and times
#pragma once

#include "number_format.h"

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

namespace tl::ooxml {

namespace nf {

// Decimal digits of a value in a fixed buffer, so that the common renderings allocate nothing:
// the digits and the position of the decimal point within them (digits "12345", point 2 is
// 12.345), to 15 significant digits as General shows them, or the shortest digits that read
// back as the same value. No digits at all stand for 0.
struct Digits {
    char digits[24]; // no leading zeros, no trailing zeros except a lone "0"
    int size = 0;
    int point = 0; // digits before the decimal point; may be <= 0 or > size
    // The digit `i` places after the first one, 0 beyond either end.
    char at(int i) const { return i >= 0 && i < size ? digits[i] : '0'; }
};

void significantDigits(double a, bool shortest, Digits& d);

struct Decimal {
    std::string digits; // no leading zeros except a lone "0"
    int point = 0;      // digits before the decimal point; may be <= 0 or > digits.size()
};

Decimal significant(double a, bool shortest = false);
// Rounds half away from zero at `digits` (>= 1) significant digits.
void roundDigits(Digits& d, int digits);
Digits roundedFixed(double a, int decimals);
std::pair<std::string, std::string> roundFixed(double a, int decimals);
double approxFloor(double v);
bool allZero(const std::string& s);
// Rounds a value >= 0 to `decimals` places as the office rounds times: half away from zero,
// after a nudge of a few units in the 15th significant digit, so that a value a hair below a
// half (1.55 s held as 1.5499999999999998) goes up as it was written.
double officeRound(double v, int decimals);
// The day a date alone shows, counted from the null date: the office turns the value into
// milliseconds and rounds them, so a value less than half a millisecond before midnight shows
// the next day.
long long shownDay(double value, bool date1904);
// A date value as days from the calendar's epoch, 1970-01-01, as the office hands dates with
// times to its clock: the time of day is taken from this sum, with its precision.
double calendarDays(double value, bool date1904);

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

struct Token {
    Tok kind;
    QString text;
    int count = 1;
};

enum class Op { None, Less, LessEq, Greater, GreaterEq, Equal, NotEqual };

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

bool isColor(const QString& s);
Section parseSection(const QString& code);
QStringList splitSections(const QString& code);

extern const char* const kMonths[12];
extern const char* const kDays[7];

bool literalUtf8(const Token& t, std::string& out);
bool isTextOnly(const Section& s);
long long daysFromCivil(long long y, unsigned m, unsigned d);
void civilFromDays(long long z, long long& year, int& month, int& day);
void appendPadded(std::string& out, long long n, int width);

} // namespace nf

struct NumberFormat::Impl {
    QString code;
    bool general = false;
    std::vector<nf::Section> sections;
    QString decline;

    std::optional<QString> fail(QString* why, const QString& reason) const {
        if (why)
            *why = QStringLiteral("%1 (format %2)").arg(reason, code);
        return std::nullopt;
    }

    std::optional<QString> renderNumber(const nf::Section& s, double v, bool negative, QString* why) const;
    std::optional<QString> renderDate(const nf::Section& s, double v, bool date1904, QString* why) const;
    std::optional<QString> renderFraction(const nf::Section& s, double v, bool negative, QString* why) const;

    // What appendShown() writes itself, compiled once from the sections: General, a fixed
    // number of digit placeholders with grouping and literals around it, or a date of years,
    // months and days. Every other code goes to the full renderer.
    enum class Plan { None, General, Fixed, Date };
    Plan plan = Plan::None;
    std::string prefix, suffix;       // Fixed: the literals around the number, in UTF-8
    std::string integerPlaceholders;  // Fixed: '0' and '#', left to right
    std::string fractionPlaceholders; // Fixed
    bool grouped = false;             // Fixed
    struct DatePart {
        nf::Tok kind = nf::Tok::Literal; // Literal, Year, Month or Day
        int count = 0;
        std::string text; // a Literal's, in UTF-8
    };
    std::vector<DatePart> dateParts;

    void compilePlan();
    bool compileFixed(const nf::Section& s);
    bool compileDate(const nf::Section& s);
    bool appendFixed(double value, std::string& out) const;
    bool appendDate(double value, bool date1904, std::string& out) const;
};

} // namespace tl::ooxml
