/*
 * Parses an Excel-style formula into a tree of nodes and evaluates that tree over cells read
 * through a FormulaCells, giving a FormulaValue. Anything it cannot be sure the office and Excel
 * both show alike throws Declined with a reason instead. Parser goes down by precedence, from
 * comparison to primary, and takes references only at the offsets formulaRefSpans found. Evaluator
 * walks the tree: eval yields either a value or an unread Area, and scalar reads a single-cell
 * Area through the cells. CompiledFormula parses once in its constructor, after which evaluate can
 * run many times.
 */
#include "formula_eval.h"

#include "ascii.h"
#include "formula_refs.h"
#include "ooxml_declined.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <variant>
#include <vector>

namespace tl::ooxml {

FormulaValue FormulaValue::ofNumber(double v) {
    return {Kind::Number, v, {}};
}
FormulaValue FormulaValue::ofText(std::string t) {
    return {Kind::Text, 0, std::move(t)};
}
// A truth value keeps 1 or 0 in number, so arithmetic, truth() and the comparisons read it like a
// number.
FormulaValue FormulaValue::ofBoolean(bool b) {
    return {Kind::Boolean, b ? 1.0 : 0.0, {}};
}
// An error keeps its code, such as "#N/A", in text.
FormulaValue FormulaValue::ofError(std::string_view e) {
    return {Kind::Error, 0, std::string(e)};
}

namespace {

using Kind = FormulaValue::Kind;

// Every refusal in this file ends in this throw, so parsing or evaluation stops at the first thing
// it cannot be sure of and returns nothing partial.
[[noreturn]] void decline(const std::string& why) {
    throw Declined(QString::fromStdString(why));
}

[[noreturn]] void declineFunction(const std::string& name) {
    decline("a formula using " + name + ", which this route does not compute");
}

// The office's tolerance in comparisons and in sums and differences of nearly equal numbers, so
// that 0.1+0.2-0.3 gives 0 there as here.
bool approxEqual(double a, double b) {
    // Exact equality also covers 0 against -0.
    if (a == b)
        return true;
    // A tolerance relative to a zero magnitude would be zero, so a zero never nearly equals a
    // nonzero value.
    if (a == 0 || b == 0)
        return false;
    // Equal when the gap is under 2^-48 of both magnitudes: 0.30000000000000004 against 0.3 differ
    // by about 5.6e-17, far under 0.3 × 2^-48 ≈ 1.1e-15.
    constexpr double e48 = 1.0 / 281474976710656.0; // 2^-48
    const double d = std::fabs(a - b);
    return d < std::fabs(a) * e48 && d < std::fabs(b) * e48;
}
double approxAdd(double a, double b) {
    // Only operands of opposite sign can cancel: approxAdd(0.30000000000000004, -0.3) gives 0
    // rather than 5.6e-17.
    if (((a < 0 && b > 0) || (b < 0 && a > 0)) && approxEqual(a, -b))
        return 0;
    return a + b;
}
double approxSub(double a, double b) {
    // For a difference it is operands of the same sign that cancel.
    if (((a < 0 && b < 0) || (a > 0 && b > 0)) && approxEqual(a, b))
        return 0;
    return a - b;
}

// A number where a count or an index is wanted, its fraction dropped; far beyond any sheet's
// size it stays far beyond it, without leaving the range of an int.
int wholeNumber(double v) {
    // The clamp comes before the conversion, because 1e9 lies inside int while 1e300 would not;
    // NaN is tested first because clamp passes it through. For example, 3.9 gives 3, -3.9 gives -3
    // and 1e300 gives 1000000000.
    constexpr double kFar = 1e9;
    return std::isnan(v) ? 0 : int(std::trunc(std::clamp(v, -kFar, kFar)));
}

// A sum kept with its lost low-order part, as the office's sums are.
class Sum {
public:
    // Compensated addition: the carry collects the rounding each step loses, working it out from
    // whichever operand is larger. Adding 1e16, 1 and -1e16 leaves sum_ at 0 and carry_ at 1, so
    // get() gives 1, where plain addition gives 0.
    void add(double v) {
        const double t = sum_ + v;
        if (std::fabs(sum_) >= std::fabs(v))
            carry_ += (sum_ - t) + v;
        else
            carry_ += (v - t) + sum_;
        sum_ = t;
    }
    double get() const {
        if (carry_ == 0)
            return sum_;
        // The carry is added with approxAdd, so a carry that nearly cancels the sum gives 0.
        return approxAdd(sum_, carry_);
    }

private:
    double sum_ = 0, carry_ = 0;
};

// A rectangle of cells on one sheet, with bounds inclusive: rows 3 to 5 make rows() 3.
struct Area {
    std::string sheet;
    int firstRow, lastRow, firstColumn, lastColumn;
    bool single() const { return firstRow == lastRow && firstColumn == lastColumn; }
    int rows() const { return lastRow - firstRow + 1; }
    int columns() const { return lastColumn - firstColumn + 1; }
};

using Operand = std::variant<FormulaValue, Area>;

// The functions this route computes; the parser reaches each one through its name in kFunctions.
enum class Fn {
    Sum,
    Average,
    Count,
    CountA,
    Min,
    Max,
    If,
    IfError,
    Round,
    RoundUp,
    RoundDown,
    Int,
    Abs,
    VLookup,
    Index,
    Match,
    CountIf,
    SumIf,
    Concatenate,
    And,
    Or,
    Not,
    Subtotal,
    Row,
    Column,
    Rows,
    Columns,
};

struct FunctionInfo {
    const char* name;
    Fn fn;
    // The argument count is checked after the whole call is parsed, with empty arguments counted
    // too.
    int minArgs, maxArgs; // maxArgs -1: any number
};

// Searched linearly by the upper-cased word. The _XLFN.-prefixed spelling of IFERROR maps to the
// same Fn.
const FunctionInfo kFunctions[] = {
    {"SUM", Fn::Sum, 1, -1},
    {"AVERAGE", Fn::Average, 1, -1},
    {"COUNT", Fn::Count, 1, -1},
    {"COUNTA", Fn::CountA, 1, -1},
    {"MIN", Fn::Min, 1, -1},
    {"MAX", Fn::Max, 1, -1},
    {"IF", Fn::If, 1, 3},
    {"IFERROR", Fn::IfError, 2, 2},
    {"_XLFN.IFERROR", Fn::IfError, 2, 2},
    {"ROUND", Fn::Round, 2, 2},
    {"ROUNDUP", Fn::RoundUp, 2, 2},
    {"ROUNDDOWN", Fn::RoundDown, 2, 2},
    {"INT", Fn::Int, 1, 1},
    {"ABS", Fn::Abs, 1, 1},
    {"VLOOKUP", Fn::VLookup, 4, 4},
    {"INDEX", Fn::Index, 2, 3},
    {"MATCH", Fn::Match, 3, 3},
    {"COUNTIF", Fn::CountIf, 2, 2},
    {"SUMIF", Fn::SumIf, 2, 3},
    {"CONCATENATE", Fn::Concatenate, 1, -1},
    {"AND", Fn::And, 1, -1},
    {"OR", Fn::Or, 1, -1},
    {"NOT", Fn::Not, 1, 1},
    {"SUBTOTAL", Fn::Subtotal, 2, -1},
    {"ROW", Fn::Row, 0, 1},
    {"COLUMN", Fn::Column, 0, 1},
    {"ROWS", Fn::Rows, 1, 1},
    {"COLUMNS", Fn::Columns, 1, 1},
};

} // namespace

// One struct serves every kind of node: Value uses value, Ref uses ref, Negate has one arg, Binary
// uses op with args[0] on the left and args[1] on the right, Call uses fn and args, and Missing
// uses nothing.
struct CompiledFormula::Node {
    enum class Type { Value, Ref, Missing, Negate, Binary, Call } type = Type::Value;
    FormulaValue value;
    FormulaRef ref;
    std::string op; // Binary: + - * / ^ & = <> < > <= >=
    Fn fn = Fn::Sum;
    std::vector<std::unique_ptr<Node>> args;
};

namespace {

using Node = CompiledFormula::Node;

// Recursive descent over one formula text. The constructor reads the references first and declines
// the whole formula before parsing if any of them is of a kind evaluation cannot follow.
class Parser {
public:
    explicit Parser(std::string_view f) : f_(f) {
        FormulaParts parts;
        spans_ = formulaRefSpans(f, &parts);
        if (!parts.understood)
            decline("a formula that could not be read");
        if (parts.structured)
            decline("a formula with a structured reference");
        // Only the first name found is quoted in the reason.
        if (!parts.names.empty())
            decline("a formula with a name (" + parts.names.front() + "), which this route does not compute");
        // A reference with a lastSheet reaches a range of sheets, and an external one reaches
        // another workbook.
        for (const FormulaRef& r : parts.refs)
            if (r.external || !r.lastSheet.empty())
                decline("a formula reading another workbook or several sheets at once");
    }

    // Parses from the lowest precedence; anything left after trailing blanks, as in "1 2" or an
    // extra ")", declines.
    std::unique_ptr<Node> run() {
        auto n = comparison();
        skipBlanks();
        if (i_ != f_.size())
            unreadable();
        return n;
    }

private:
    [[noreturn]] void unreadable() { decline("a formula that this route does not compute"); }

    // Past the end this gives '\0', which matches no character the parser looks for, so look-ahead
    // needs no bounds check.
    char at(size_t k) const { return k < f_.size() ? f_[k] : '\0'; }
    // Only spaces, LF and CR count as blanks here; a tab is unreadable.
    void skipBlanks() {
        while (i_ < f_.size() && (f_[i_] == ' ' || f_[i_] == '\n' || f_[i_] == '\r'))
            ++i_;
    }
    // Skips blanks first, so operators may follow spaces; consumes the input only on a match.
    bool take(std::string_view s) {
        skipBlanks();
        if (f_.substr(i_, s.size()) == s) {
            i_ += s.size();
            return true;
        }
        return false;
    }

    static std::unique_ptr<Node> binary(std::string op, std::unique_ptr<Node> l, std::unique_ptr<Node> r) {
        auto n = std::make_unique<Node>();
        n->type = Node::Type::Binary;
        n->op = std::move(op);
        n->args.push_back(std::move(l));
        n->args.push_back(std::move(r));
        return n;
    }

    // Operators of one precedence, taken from the left; longer ones are listed first.
    template <typename Next>
    std::unique_ptr<Node> leftToRight(std::initializer_list<const char*> ops, Next next) {
        // Left-associative: 1-2-3 parses as (1-2)-3. "<=" and "<>" are tried before "<", so they
        // are never read as "<" followed by another operator.
        auto l = (this->*next)();
        for (;;) {
            const char* found = nullptr;
            for (const char* o : ops)
                if (take(o)) {
                    found = o;
                    break;
                }
            if (!found)
                return l;
            // The tree grows on the left, so each new operator takes the whole result so far as
            // its left operand.
            l = binary(found, std::move(l), (this->*next)());
        }
    }
    std::unique_ptr<Node> comparison() {
        // Comparison has the lowest precedence, so 1+2=3 compares 3 with 3.
        return leftToRight({"<>", "<=", ">=", "=", "<", ">"}, &Parser::concatenation);
    }
    std::unique_ptr<Node> concatenation() { return leftToRight({"&"}, &Parser::additive); }
    std::unique_ptr<Node> additive() { return leftToRight({"+", "-"}, &Parser::multiplicative); }
    std::unique_ptr<Node> multiplicative() { return leftToRight({"*", "/"}, &Parser::power); }
    // ^ also goes left to right: 2^3^2 parses as (2^3)^2, which is 64.
    std::unique_ptr<Node> power() { return leftToRight({"^"}, &Parser::unary); }
    // A sign binds closer than ^, as in the office: -2^2 is 4.
    std::unique_ptr<Node> unary() {
        // Every nesting (a bracket, a function's argument, a sign) passes through here: far
        // deeper than Excel's 64 levels of functions declines before the stack runs out.
        struct Nesting {
            // Counts one level on entry and uncounts it on leaving by the destructor.
            explicit Nesting(int& depth) : depth_(depth) {
                if (++depth_ > kDeepest)
                    decline("a formula nested deeper than this route computes");
            }
            ~Nesting() { --depth_; }
            int& depth_;
        } nesting(depth_);
        // Signs nest: "--1" gives Negate(Negate(1)), each sign taking one level of depth.
        if (take("-")) {
            auto n = std::make_unique<Node>();
            n->type = Node::Type::Negate;
            n->args.push_back(unary());
            return n;
        }
        // A plus sign leaves no node behind.
        if (take("+"))
            return unary();
        auto n = primary();
        // The office shows a result of % in a percent format it infers: not followed here.
        if (take("%"))
            decline("a formula with a percent sign");
        return n;
    }

    // Tried in order: a reference span starting here, a bracket, a string, an error literal, a
    // number, then a word. Taking spans first keeps "A1" or "Sheet1!B2:C3" from being read as
    // words.
    std::unique_ptr<Node> primary() {
        skipBlanks();
        auto n = std::make_unique<Node>();
        if (i_ >= f_.size())
            unreadable();
        // A span must begin exactly at the current offset; the parser then jumps to its end.
        for (const FormulaRefSpan& s : spans_)
            if (s.begin == i_) {
                n->type = Node::Type::Ref;
                n->ref = s.ref;
                i_ = s.end;
                return n;
            }
        const char c = f_[i_];
        // A bracket makes no node of its own: (1+2)*3 becomes Binary(*, Binary(+, 1, 2), 3).
        if (c == '(') {
            ++i_;
            auto inner = comparison();
            if (!take(")"))
                unreadable();
            return inner;
        }
        // Within a string a doubled quote stands for one quote, so "a""b" gives a"b; a string left
        // open declines.
        if (c == '"') {
            std::string text;
            ++i_;
            for (;;) {
                if (i_ >= f_.size())
                    unreadable();
                if (f_[i_] == '"') {
                    if (at(i_ + 1) != '"')
                        break;
                    ++i_;
                }
                text += f_[i_++];
            }
            ++i_;
            n->value = FormulaValue::ofText(std::move(text));
            return n;
        }
        // Only these seven spellings are read, case included; any other text after # declines.
        if (c == '#') {
            for (const char* e : {"#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!"})
                if (f_.substr(i_, std::string_view(e).size()) == e) {
                    i_ += std::string_view(e).size();
                    n->value = FormulaValue::ofError(e);
                    return n;
                }
            unreadable();
        }
        // Digits and dots come first, and an exponent joins only when digits follow it. In "1E"
        // the E is left behind and later declines. In "1.2.3" from_chars stops at the second dot
        // short of k, so that text declines too.
        if (isAsciiDigit((unsigned char)c) || c == '.') {
            size_t k = i_;
            while (k < f_.size() && (isAsciiDigit((unsigned char)f_[k]) || f_[k] == '.'))
                ++k;
            if (k < f_.size() && (f_[k] == 'E' || f_[k] == 'e')) {
                size_t e = k + 1;
                if (at(e) == '+' || at(e) == '-')
                    ++e;
                if (isAsciiDigit((unsigned char)at(e))) {
                    while (isAsciiDigit((unsigned char)at(e)))
                        ++e;
                    k = e;
                }
            }
            double v = 0;
            // from_chars does not depend on the locale, so the decimal mark is always a dot.
            const auto [end, ec] = std::from_chars(f_.data() + i_, f_.data() + k, v);
            if (ec != std::errc() || end != f_.data() + k)
                unreadable();
            i_ = k;
            n->value = FormulaValue::ofNumber(v);
            return n;
        }
        // A word is letters, digits, _ and dots, upper-cased, so sum( and _xlfn.iferror( find
        // their functions.
        size_t k = i_;
        while (k < f_.size() && (isAsciiAlnum((unsigned char)f_[k]) || f_[k] == '_' || f_[k] == '.'))
            ++k;
        if (k == i_)
            unreadable();
        std::string word(f_.substr(i_, k - i_));
        for (char& ch : word)
            ch = asciiUpper(ch);
        i_ = k;
        // A name must touch its bracket; without one, only TRUE and FALSE are accepted.
        if (at(i_) != '(') {
            if (word == "TRUE" || word == "FALSE") {
                n->value = FormulaValue::ofBoolean(word == "TRUE");
                return n;
            }
            unreadable();
        }
        ++i_;
        const FunctionInfo* info = nullptr;
        // Names in the table are unique, so at most one entry matches.
        for (const FunctionInfo& f : kFunctions)
            if (word == f.name)
                info = &f;
        if (!info)
            declineFunction(word);
        n->type = Node::Type::Call;
        n->fn = info->fn;
        // "SUM()" parses with no arguments and then fails SUM's minimum, while ROW() passes.
        skipBlanks();
        if (!take(")")) {
            for (;;) {
                skipBlanks();
                // A comma or bracket at once marks an empty argument: IF(A1,,1) gets Ref, Missing
                // and 1, and F(1,) gets 1 and Missing.
                if (at(i_) == ',' || at(i_) == ')') {
                    auto missing = std::make_unique<Node>();
                    missing->type = Node::Type::Missing;
                    n->args.push_back(std::move(missing));
                } else {
                    n->args.push_back(comparison());
                }
                if (take(","))
                    continue;
                if (take(")"))
                    break;
                unreadable();
            }
        }
        const int count = int(n->args.size());
        // A maxArgs of -1 leaves the count unbounded above.
        if (count < info->minArgs || (info->maxArgs >= 0 && count > info->maxArgs))
            decline(std::string("a formula calling ") + info->name + " with " + std::to_string(count) +
                    " arguments");
        return n;
    }

    static constexpr int kDeepest = 200;
    std::string_view f_;
    size_t i_ = 0;
    int depth_ = 0;
    // The reference spans of the whole text, as byte offsets into f_, found once by the
    // constructor.
    std::vector<FormulaRefSpan> spans_;
};

bool isError(const FormulaValue& v) {
    return v.kind == Kind::Error;
}

// A comparison's operand: text compared without case, as the office compares it, so only ASCII
// is folded here and other text declines.
std::string folded(const std::string& s) {
    // Any byte of 0x80 or more, meaning any UTF-8 letter outside ASCII, declines; ASCII letters
    // fold, so "ABC" equals "abc".
    std::string out = s;
    for (char& c : out) {
        if ((unsigned char)c >= 0x80)
            decline("a comparison of text beyond ASCII");
        c = asciiLower(c);
    }
    return out;
}

// -1, 0, 1 as the office orders two values: numbers before text before truth values, empty
// taken as the other side's kind.
int compareValues(FormulaValue a, FormulaValue b) {
    // An empty side takes the other side's kind: against text it is "", against a truth value
    // FALSE, otherwise 0, and two empties compare as 0 with 0.
    auto emptyAs = [](FormulaValue& e, const FormulaValue& other) {
        if (e.kind != Kind::Empty)
            return;
        if (other.kind == Kind::Text)
            e = FormulaValue::ofText({});
        else if (other.kind == Kind::Boolean)
            e = FormulaValue::ofBoolean(false);
        else
            e = FormulaValue::ofNumber(0);
    };
    emptyAs(a, b);
    emptyAs(b, a);
    // Differing kinds order by kind alone, so any number sorts before any text.
    auto rank = [](Kind k) { return k == Kind::Number ? 0 : k == Kind::Text ? 1 : 2; };
    if (a.kind != b.kind)
        return rank(a.kind) < rank(b.kind) ? -1 : 1;
    if (a.kind == Kind::Text) {
        // Folded texts are ordered byte by byte.
        const std::string x = folded(a.text), y = folded(b.text);
        return x == y ? 0 : x < y ? -1 : 1;
    }
    // Numbers within the tolerance compare equal.
    if (approxEqual(a.number, b.number))
        return 0;
    return a.number < b.number ? -1 : 1;
}

double powerOf10(int n) {
    return std::pow(10.0, n);
}

// The value rounded to 15 significant digits, as the office takes a scaled value before it
// rounds: 2.675 scaled by 100 is 267.49999999999997, which it rounds as 267.5.
double approxValue(double v) {
    // Zero, infinities and NaN come back as they are.
    if (v == 0 || !std::isfinite(v))
        return v;
    char buf[40];
    // Prints 15 significant digits and reads them back: 267.49999999999997 prints as "267.5".
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return std::strtod(buf, nullptr);
}

// Holds nothing but the cells, so evaluate makes a new one for each call.
class Evaluator {
public:
    explicit Evaluator(FormulaCells& cells) : cells_(cells) {}

    // A multi-cell range where one value is wanted declines, with no picking of a cell; one cell
    // is read through the cells.
    FormulaValue scalar(const Node& n) {
        Operand o = eval(n);
        if (auto* v = std::get_if<FormulaValue>(&o))
            return std::move(*v);
        const Area& a = std::get<Area>(o);
        if (!a.single())
            decline("a formula that reads a range where one value is wanted");
        return cells_.value(a.sheet, a.firstRow, a.firstColumn);
    }

    // References stay Areas here, so functions that take ranges see the rectangle before any cell
    // is read.
    Operand eval(const Node& n) {
        switch (n.type) {
        case Node::Type::Value:
            return n.value;
        case Node::Type::Missing:
            return FormulaValue{};
        case Node::Type::Ref: {
            const FormulaRef& r = n.ref;
            return Area{r.sheet, r.firstRow, r.lastRow, r.firstColumn, r.lastColumn};
        }
        case Node::Type::Negate: {
            // An error passes through; -TRUE gives -1.
            const FormulaValue v = scalar(*n.args[0]);
            if (isError(v))
                return v;
            return FormulaValue::ofNumber(-number(v));
        }
        case Node::Type::Binary:
            return binary(n);
        case Node::Type::Call:
            return call(n);
        }
        return FormulaValue{};
    }

private:
    // A value where arithmetic wants a number; text declines, since the office's conversion of
    // text to numbers depends on its settings.
    static double number(const FormulaValue& v) {
        // Errors also land in default and decline, so callers test for errors before they call
        // this.
        switch (v.kind) {
        case Kind::Empty:
            return 0;
        case Kind::Number:
        case Kind::Boolean:
            return v.number;
        default:
            decline("a formula doing arithmetic on text");
        }
    }

    // Numbers are written by formulaNumberText, which itself declines for numbers needing an
    // exponent.
    static std::string text(const FormulaValue& v) {
        switch (v.kind) {
        case Kind::Empty:
            return {};
        case Kind::Text:
            return v.text;
        case Kind::Boolean:
            // Excel writes TRUE, the office 1: neither is certain.
            decline("a truth value joined to text");
        case Kind::Number:
            return formulaNumberText(v.number);
        default:
            return v.text;
        }
    }

    // An empty value reads as 0 and so as FALSE.
    static bool truth(const FormulaValue& v) {
        if (v.kind == Kind::Text)
            decline("a formula taking text for a truth value");
        return number(v) != 0;
    }

    // Both sides are evaluated before either is tested, so a decline on the right wins over an
    // error on the left. Between two errors the left one is returned: #DIV/0!&#N/A gives #DIV/0!.
    Operand binary(const Node& n) {
        const FormulaValue a = scalar(*n.args[0]);
        const FormulaValue b = scalar(*n.args[1]);
        if (isError(a))
            return a;
        if (isError(b))
            return b;
        const std::string& op = n.op;
        if (op == "&")
            return FormulaValue::ofText(text(a) + text(b));
        // = and <> compare text without case; the ordering operators decline if either side is
        // text.
        if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
            if ((op != "=" && op != "<>") && (a.kind == Kind::Text || b.kind == Kind::Text))
                decline("a formula ordering text"); // the office orders text by its collation
            const int c = compareValues(a, b);
            const bool r = op == "="    ? c == 0
                           : op == "<>" ? c != 0
                           : op == "<"  ? c < 0
                           : op == ">"  ? c > 0
                           : op == "<=" ? c <= 0
                                        : c >= 0;
            return FormulaValue::ofBoolean(r);
        }
        // Truth values take part as 1 and 0 and empties as 0; text declines in number().
        const double x = number(a), y = number(b);
        double r = 0;
        if (op == "+") {
            r = approxAdd(x, y);
        } else if (op == "-") {
            r = approxSub(x, y);
        } else if (op == "*") {
            r = x * y;
        } else if (op == "/") {
            // Only an exact zero divisor gives #DIV/0!.
            if (y == 0)
                return FormulaValue::ofError("#DIV/0!");
            r = x / y;
        } else if (op == "^") {
            // 0^0, 0 to a negative power, and a negative base to a fractional power all decline.
            if ((x == 0 && y <= 0) || (x < 0 && y != std::floor(y)))
                decline("a power the office may compute otherwise");
            r = std::pow(x, y);
        }
        // Overflow such as 1e308*10 and any NaN come out as #NUM!.
        if (!std::isfinite(r))
            return FormulaValue::ofError("#NUM!");
        return FormulaValue::ofNumber(r);
    }

    // Every value an aggregate takes: cells of ranges (where only numbers count) and values given
    // directly (where truth values count as numbers too). The first error met ends it.
    template <typename Take>
    std::optional<FormulaValue> each(const Node& call, bool countText, Take&& take, size_t firstArg = 0) {
        // countText is true only for COUNTA. There, errors and text in ranges are counted;
        // elsewhere the first error ends everything. Values given directly go to take with inRange
        // false, and range cells with inRange true. Once an error is recorded, later cells are
        // passed over.
        std::optional<FormulaValue> error;
        for (size_t k = firstArg; k < call.args.size(); ++k) {
            const auto& arg = call.args[k];
            if (arg->type == Node::Type::Missing)
                decline("a formula with an empty argument");
            Operand o = eval(*arg);
            if (auto* area = std::get_if<Area>(&o)) {
                cells_.forEach(area->sheet, area->firstRow, area->lastRow, area->firstColumn,
                               area->lastColumn, [&](int, int, const FormulaValue& v) {
                                   if (error)
                                       return;
                                   if (v.kind == Kind::Error && !countText)
                                       error = v;
                                   else
                                       take(v, true);
                               });
            } else {
                const FormulaValue& v = std::get<FormulaValue>(o);
                // A count of an error given directly (a reference whose cells were all deleted):
                // the office answers COUNTA's and counts past COUNT's, Excel otherwise.
                if (v.kind == Kind::Error && (call.fn == Fn::Count || call.fn == Fn::CountA))
                    decline(
                        "a count of an error given directly, which Excel and the office answer otherwise");
                if (v.kind == Kind::Error && !countText)
                    return v;
                if (v.kind == Kind::Text && !countText)
                    decline("a formula adding up text");
                take(v, false);
            }
            // An error met in a range ends the aggregate after that argument.
            if (error)
                return error;
        }
        return std::nullopt;
    }

    // `fn` for the node's own function, or the one SUBTOTAL names (its ranges from `firstArg`).
    Operand aggregate(const Node& n, Fn fn, size_t firstArg = 0) {
        // least and most stay 0 while nothing is taken, so MIN or MAX over no numbers gives 0.
        Sum sum;
        int count = 0;
        double least = 0, most = 0;
        bool any = false;
        const bool counta = fn == Fn::CountA;
        const auto error = each(
            n, counta,
            [&](const FormulaValue& v, bool inRange) {
                // COUNTA counts every value that is not empty: a range holding 5, "x", an empty
                // cell and #N/A counts 3.
                if (counta) {
                    count += v.kind != Kind::Empty;
                    return;
                }
                if (v.kind == Kind::Empty)
                    return;
                // Excel passes over a truth value in a range; the office, holding it as a number,
                // takes it.
                if (inRange && v.kind == Kind::Boolean)
                    decline("a range holding a truth value, which Excel and the office add up otherwise");
                // Text in a range is passed over for every aggregate but COUNTA.
                if (inRange && v.kind != Kind::Number)
                    return;
                // COUNT of a truth value given directly declines; direct text has already declined
                // in each().
                if (!inRange && fn == Fn::Count && v.kind != Kind::Number)
                    decline("a formula counting values given directly");
                const double x = v.number;
                sum.add(x);
                ++count;
                // The first number taken sets both least and most.
                least = any ? std::min(least, x) : x;
                most = any ? std::max(most, x) : x;
                any = true;
            },
            firstArg);
        if (error)
            return *error;
        switch (fn) {
        case Fn::Sum:
            return FormulaValue::ofNumber(sum.get());
        case Fn::Average:
            // AVERAGE over no numbers gives #DIV/0!.
            if (count == 0)
                return FormulaValue::ofError("#DIV/0!");
            return FormulaValue::ofNumber(sum.get() / count);
        case Fn::Count:
        case Fn::CountA:
            return FormulaValue::ofNumber(count);
        case Fn::Min:
            return FormulaValue::ofNumber(least);
        // Reached only for Max, since the callers pass no other Fn.
        default:
            return FormulaValue::ofNumber(most);
        }
    }

    // SUBTOTAL over ranges holding nothing it would pass over, for the functions that are the
    // aggregates above; 101 to 111 differ from 1 to 11 only in passing over hidden rows.
    Operand subtotal(const Node& n) {
        // The function code comes first; an error there passes through, and a non-number declines.
        const FormulaValue which = scalar(*n.args[0]);
        if (isError(which))
            return which;
        if (which.kind != Kind::Number)
            decline("a SUBTOTAL whose function is not a number");
        // Only codes 1 to 5 and 9 are computed, along with 101 to 105 and 109 through the -100 in
        // the search; a code such as 6 declines.
        static const std::pair<int, Fn> kinds[] = {{1, Fn::Average}, {2, Fn::Count}, {3, Fn::CountA},
                                                   {4, Fn::Max},     {5, Fn::Min},   {9, Fn::Sum}};
        // A fractional code is truncated: 9.7 counts as 9.
        const int code = wholeNumber(which.number);
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) {
            return k.first == (code > 100 ? code - 100 : code);
        });
        if (kind == std::end(kinds))
            decline("a SUBTOTAL of function " + std::to_string(code) + ", which this route does not compute");
        // Each range must be a reference, and the cells must say the range holds nothing SUBTOTAL
        // would pass over; so 9 and 109 both come out as a plain SUM.
        for (size_t k = 1; k < n.args.size(); ++k) {
            const Area a = area(*n.args[k], "SUBTOTAL");
            if (cells_.holdsWhatSubtotalSkips(a.sheet, a.firstRow, a.lastRow, a.firstColumn, a.lastColumn))
                decline("a SUBTOTAL over hidden rows or other subtotals");
        }
        // The aggregate starts at argument 1, so the function code is never counted.
        return aggregate(n, kind->second, 1);
    }

    // Works on the magnitude and restores the sign, so halves round away from zero: ROUND(-2.5,0)
    // gives -3. ROUND(2.675,2) scales to 267.49999999999997, approxValue makes that 267.5, and the
    // floor of 268.0 gives 2.68. ROUND(1234,-2) scales to 12.34, floors 12.84 to 12 and gives
    // 1200.
    Operand rounded(const Node& n) {
        const FormulaValue v = scalar(*n.args[0]);
        const FormulaValue d = scalar(*n.args[1]);
        if (isError(v))
            return v;
        if (isError(d))
            return d;
        const double x = number(v);
        const int digits = wholeNumber(number(d));
        // Beyond 15 places either way declines.
        if (digits > 15 || digits < -15)
            decline("a rounding to more places than this route computes");
        const double factor = powerOf10(std::abs(digits));
        double scaled = digits >= 0 ? x * factor : x / factor;
        scaled = approxValue(std::fabs(scaled));
        double r = n.fn == Fn::Round     ? std::floor(scaled + 0.5)
                   : n.fn == Fn::RoundUp ? std::ceil(scaled)
                                         : std::floor(scaled);
        r = digits >= 0 ? r / factor : r * factor;
        return FormulaValue::ofNumber(x < 0 ? -r : r);
    }

    // A criterion of COUNTIF and SUMIF as a test of one cell.
    std::function<bool(const FormulaValue&)> criterion(const FormulaValue& c) {
        // A number or truth criterion matches only the same kind, within the tolerance: 1 never
        // matches TRUE or the text "1".
        if (c.kind == Kind::Number || c.kind == Kind::Boolean) {
            const FormulaValue want = c;
            return [want](const FormulaValue& v) {
                return v.kind == want.kind && approxEqual(v.number, want.number);
            };
        }
        if (c.kind != Kind::Text)
            decline("a criterion this route does not compute");
        // A leading operator is split off, with longer ones tried first; without one the test is
        // "=".
        std::string_view s = c.text;
        std::string op = "=";
        for (const char* o : {"<=", ">=", "<>", "<", ">", "="})
            if (s.substr(0, std::string_view(o).size()) == o) {
                op = o;
                s.remove_prefix(std::string_view(o).size());
                break;
            }
        // "", "=" and any "<>" criterion decline.
        if (s.empty() || op == "<>")
            decline("a criterion that matches empty cells");
        double target = 0;
        // The rest must read wholly as a number: with ">=10" only numbers of at least 10 match.
        // from_chars takes no blank or +, so ">= 5" stays text and declines as ordering.
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), target);
        if (ec == std::errc() && end == s.data() + s.size()) {
            return [op, target](const FormulaValue& v) {
                if (v.kind != Kind::Number)
                    return false;
                const bool eq = approxEqual(v.number, target);
                return op == "="    ? eq
                       : op == "<"  ? !eq && v.number < target
                       : op == ">"  ? !eq && v.number > target
                       : op == "<=" ? eq || v.number < target
                                    : eq || v.number > target;
            };
        }
        // Anything else is equality of text without case, matching only text cells: "apple"
        // matches APPLE.
        if (op != "=")
            decline("a criterion ordering text");
        if (s.find_first_of("*?~") != std::string_view::npos)
            decline("a criterion with a wildcard");
        const std::string want = folded(std::string(s));
        return [want](const FormulaValue& v) { return v.kind == Kind::Text && folded(v.text) == want; };
    }

    // A value instead of a reference, such as a constant or a computed result, declines.
    Area area(const Node& n, const char* what) {
        Operand o = eval(n);
        if (auto* a = std::get_if<Area>(&o))
            return *a;
        decline(std::string("a formula giving ") + what + " something other than a range");
    }

    // An error in the criterion passes through before any cell is read; SUMIF's optional range
    // must have the test range's shape.
    Operand conditional(const Node& n) {
        const Area range = area(*n.args[0], "COUNTIF or SUMIF");
        const FormulaValue c = scalar(*n.args[1]);
        if (isError(c))
            return c;
        const auto test = criterion(c);
        Area sumArea = range;
        if (n.fn == Fn::SumIf && n.args.size() == 3) {
            sumArea = area(*n.args[2], "SUMIF");
            if (sumArea.rows() != range.rows() || sumArea.columns() != range.columns())
                decline("a SUMIF adding up a range of another size");
        }
        Sum sum;
        int count = 0;
        std::optional<FormulaValue> error;
        cells_.forEach(range.sheet, range.firstRow, range.lastRow, range.firstColumn, range.lastColumn,
                       [&](int row, int column, const FormulaValue& v) {
                           // Error cells in the test range fail every test, so they are simply not
                           // counted.
                           if (!test(v) || error)
                               return;
                           ++count;
                           if (n.fn != Fn::SumIf)
                               return;
                           // The summed cell sits at the same offset: testing A2:A10 and summing
                           // C2:C10, a match in A5 adds C5.
                           const FormulaValue s =
                               cells_.value(sumArea.sheet, sumArea.firstRow + row - range.firstRow,
                                            sumArea.firstColumn + column - range.firstColumn);
                           // An error in a matched summed cell ends the SUMIF; text there is
                           // passed over.
                           if (s.kind == Kind::Error)
                               error = s;
                           else if (s.kind == Kind::Number)
                               sum.add(s.number);
                       });
        if (error)
            return *error;
        return FormulaValue::ofNumber(n.fn == Fn::SumIf ? sum.get() : count);
    }

    // The value a lookup found: an empty cell declines, since the office and Excel differ there.
    FormulaValue found(const Area& a, int row, int column) {
        // The cells are read through FormulaCells.
        FormulaValue v = cells_.value(a.sheet, row, column);
        if (v.kind == Kind::Empty)
            decline("a lookup that finds an empty cell");
        return v;
    }

    // The position (from 0) of the first cell of a line of cells equal to the key, or -1.
    int position(const FormulaValue& key, const Area& line) {
        if (key.kind == Kind::Text && key.text.find_first_of("*?~") != std::string::npos)
            decline("a lookup of text with a wildcard");
        if (key.kind == Kind::Empty)
            decline("a lookup of an empty value");
        int at = -1;
        const bool down = line.columns() == 1;
        cells_.forEach(line.sheet, line.firstRow, line.lastRow, line.firstColumn, line.lastColumn,
                       [&](int row, int column, const FormulaValue& v) {
                           if (at >= 0 || v.kind != key.kind)
                               return;
                           if (compareValues(key, v) == 0)
                               at = down ? row - line.firstRow : column - line.firstColumn;
                       });
        return at;
    }

    // Excel answers #REF!, the office Err:502.
    [[noreturn]] static void pastItsRange() { decline("a lookup past the end of its range"); }

    // Only FALSE or 0 passes; TRUE, 1, text or an empty argument declines. The result is never
    // false, and callers ignore it.
    bool exactMatch(const Node& n) {
        const FormulaValue v = scalar(n);
        if (v.kind == Kind::Number || v.kind == Kind::Boolean) {
            if (v.number == 0)
                return true;
        }
        decline("a lookup that is not for an exact match");
    }

    Operand call(const Node& n) {
        switch (n.fn) {
        case Fn::Sum:
        case Fn::Average:
        case Fn::Count:
        case Fn::CountA:
        case Fn::Min:
        case Fn::Max:
            return aggregate(n, n.fn);
        case Fn::Subtotal:
            return subtotal(n);
        case Fn::Row:
        case Fn::Column: {
            const bool row = n.fn == Fn::Row;
            // ROW() and COLUMN() with no argument give the formula cell's own position.
            if (n.args.empty())
                return FormulaValue::ofNumber(row ? cells_.ownRow() : cells_.ownColumn());
            // This evaluates the argument once to pass an error value through, and area()
            // evaluates it again for the reference.
            const Operand o = eval(*n.args[0]);
            if (const auto* v = std::get_if<FormulaValue>(&o); v && isError(*v))
                return *v; // a reference to cells deleted
            const Area a = area(*n.args[0], row ? "ROW" : "COLUMN");
            // Several lines give an array, which a cell shows by where it stands.
            if (row ? a.rows() != 1 : a.columns() != 1)
                decline(std::string("a ") + (row ? "ROW" : "COLUMN") + " of several lines");
            // ROW(B3:D3) gives 3, while ROW(B3:B5) has already declined.
            return FormulaValue::ofNumber(row ? a.firstRow : a.firstColumn);
        }
        case Fn::Rows:
        case Fn::Columns: {
            const Area a = area(*n.args[0], n.fn == Fn::Rows ? "ROWS" : "COLUMNS");
            // ROWS(A1:C5) gives 5.
            return FormulaValue::ofNumber(n.fn == Fn::Rows ? a.rows() : a.columns());
        }
        case Fn::If: {
            // Only the branch taken is evaluated, so an error or decline in the other branch has
            // no effect; with no branch given, IF gives TRUE or FALSE.
            const FormulaValue c = scalar(*n.args[0]);
            if (isError(c))
                return c;
            const bool yes = truth(c);
            if (yes)
                return n.args.size() > 1 ? valueOrZero(*n.args[1]) : FormulaValue::ofBoolean(true);
            return n.args.size() > 2 ? valueOrZero(*n.args[2]) : FormulaValue::ofBoolean(false);
        }
        case Fn::IfError: {
            // The fallback is evaluated only when the first value is an error.
            FormulaValue v = scalar(*n.args[0]);
            return isError(v) ? valueOrZero(*n.args[1]) : v;
        }
        case Fn::Round:
        case Fn::RoundUp:
        case Fn::RoundDown:
            return rounded(n);
        case Fn::Int:
        case Fn::Abs: {
            const FormulaValue v = scalar(*n.args[0]);
            if (isError(v))
                return v;
            const double x = number(v);
            // INT floors toward minus infinity: INT(-2.5) gives -3.
            return FormulaValue::ofNumber(n.fn == Fn::Int ? std::floor(x) : std::fabs(x));
        }
        case Fn::VLookup: {
            // Checked in order: the key's error, the table as a reference, the column's error, an
            // exact match, then the column's bounds. A column below 1 gives #VALUE!, one past the
            // table declines, and the key is searched in the first column only.
            const FormulaValue key = scalar(*n.args[0]);
            if (isError(key))
                return key;
            const Area table = area(*n.args[1], "VLOOKUP");
            const FormulaValue col = scalar(*n.args[2]);
            if (isError(col))
                return col;
            exactMatch(*n.args[3]);
            const int c = wholeNumber(number(col));
            if (c < 1)
                return FormulaValue::ofError("#VALUE!");
            if (c > table.columns())
                pastItsRange();
            const int at = position(
                key, Area{table.sheet, table.firstRow, table.lastRow, table.firstColumn, table.firstColumn});
            if (at < 0)
                return FormulaValue::ofError("#N/A");
            return found(table, table.firstRow + at, table.firstColumn + c - 1);
        }
        case Fn::Match: {
            const FormulaValue key = scalar(*n.args[0]);
            if (isError(key))
                return key;
            const Area line = area(*n.args[1], "MATCH");
            exactMatch(*n.args[2]);
            // A range that is more than one line either way gives #N/A.
            if (line.rows() != 1 && line.columns() != 1)
                return FormulaValue::ofError("#N/A");
            const int at = position(key, line);
            // Positions count from 1: a match in the third cell gives 3.
            return at < 0 ? FormulaValue::ofError("#N/A") : FormulaValue::ofNumber(at + 1);
        }
        case Fn::Index: {
            // The column defaults to 1. With two arguments over a single row, the index counts
            // across it: INDEX(B2:F2,3) reads D2. An index of 0 declines, and one past the area
            // declines as well.
            const Area a = area(*n.args[0], "INDEX");
            const FormulaValue r = scalar(*n.args[1]);
            if (isError(r))
                return r;
            FormulaValue c = FormulaValue::ofNumber(1);
            if (n.args.size() == 3) {
                c = scalar(*n.args[2]);
                if (isError(c))
                    return c;
            }
            int row = wholeNumber(number(r)), column = wholeNumber(number(c));
            if (n.args.size() == 2 && a.rows() == 1) {
                column = row; // one row: the single index counts across it
                row = 1;
            }
            if (row < 1 || column < 1)
                decline("an INDEX of a whole row or column");
            if (row > a.rows() || column > a.columns())
                pastItsRange();
            return found(a, a.firstRow + row - 1, a.firstColumn + column - 1);
        }
        case Fn::CountIf:
        case Fn::SumIf:
            return conditional(n);
        case Fn::Concatenate: {
            // Arguments join left to right, and the first error stops the join and is the result.
            std::string joined;
            for (const auto& arg : n.args) {
                const FormulaValue v = scalar(*arg);
                if (isError(v))
                    return v;
                joined += text(v);
            }
            return FormulaValue::ofText(std::move(joined));
        }
        case Fn::And:
        case Fn::Or: {
            // Every argument is evaluated even once the answer is known, so a later error still
            // wins: AND(FALSE,#N/A) gives #N/A.
            bool all = true, any = false;
            for (const auto& arg : n.args) {
                const FormulaValue v = scalar(*arg);
                if (isError(v))
                    return v;
                if (v.kind == Kind::Empty || v.kind == Kind::Text)
                    decline("a formula taking text or an empty cell for a truth value");
                const bool t = truth(v);
                all = all && t;
                any = any || t;
            }
            return FormulaValue::ofBoolean(n.fn == Fn::And ? all : any);
        }
        case Fn::Not: {
            const FormulaValue v = scalar(*n.args[0]);
            if (isError(v))
                return v;
            return FormulaValue::ofBoolean(!truth(v));
        }
        }
        return FormulaValue{};
    }

    // An argument given as the result: an empty one (IF(A1,,1)) or an empty cell is 0.
    FormulaValue valueOrZero(const Node& n) {
        FormulaValue v = scalar(n);
        if (v.kind == Kind::Empty)
            return FormulaValue::ofNumber(0);
        return v;
    }

    FormulaCells& cells_;
};

} // namespace

// Magnitudes outside 1e-5 up to 1e15 decline. %.15g can still write an exponent inside that span,
// as in 0.00005 written "5e-05", or 999999999999999.9 rounded up to "1e+15", and the second test
// catches those. 0.1+0.2 is written "0.3".
std::string formulaNumberText(double value) {
    if (value == 0)
        return "0";
    const double a = std::fabs(value);
    if (a >= 1e15 || a < 1e-5)
        decline("a number joined to text that the office would write with an exponent");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    std::string s = buf;
    if (s.find_first_of("eE") != std::string::npos)
        decline("a number joined to text that the office would write with an exponent");
    return s;
}

// Parsing happens here, so a declined text throws out of the constructor and no CompiledFormula
// exists for it; the Parser and its view of text last only for this call.
CompiledFormula::CompiledFormula(std::string_view text) : root_(Parser(text).run()) {}
CompiledFormula::~CompiledFormula() = default;
CompiledFormula::CompiledFormula(CompiledFormula&&) noexcept = default;
CompiledFormula& CompiledFormula::operator=(CompiledFormula&&) noexcept = default;

namespace {

// True for references, numeric constants, + and - between passing operands, SUM, AVERAGE, MIN and
// MAX whatever their arguments, and rounding, INT or ABS of a passing first argument. A1+5 passes,
// ROUND(A1*2,0) does not, and neither does "x"&A1.
bool passes(const Node& n) {
    switch (n.type) {
    case Node::Type::Ref:
        return true;
    case Node::Type::Value:
        return n.value.kind == Kind::Number;
    case Node::Type::Binary:
        return (n.op == "+" || n.op == "-") && passes(*n.args[0]) && passes(*n.args[1]);
    case Node::Type::Call:
        switch (n.fn) {
        case Fn::Sum:
        case Fn::Average:
        case Fn::Min:
        case Fn::Max:
            return true;
        case Fn::Round:
        case Fn::RoundUp:
        case Fn::RoundDown:
        case Fn::Int:
        case Fn::Abs:
            return passes(*n.args[0]);
        default:
            return false;
        }
    default:
        return false;
    }
}

} // namespace

bool CompiledFormula::passesFormat() const {
    return passes(*root_);
}

// A bare multi-cell reference declines in scalar. An empty result, as =A1 over an empty A1, gives
// 0, and an infinite or NaN number gives #NUM!.
FormulaValue CompiledFormula::evaluate(FormulaCells& cells) const {
    Evaluator e(cells);
    FormulaValue v = e.scalar(*root_);
    if (v.kind == Kind::Empty)
        return FormulaValue::ofNumber(0);
    if (v.kind == Kind::Number && !std::isfinite(v.number))
        return FormulaValue::ofError("#NUM!");
    return v;
}

} // namespace tl::ooxml
