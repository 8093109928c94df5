/*
 * Finds, in one left-to-right pass over a formula's text, its cell, area, whole-row and
 * whole-column references (with any sheet or other-workbook prefix), its function names, defined
 * names and structured references. Anything the pass cannot follow clears parts.understood and
 * stops it. formulaParts and formulaRefSpans report what the pass found. translateFormula moves
 * relative bounds by a row and column offset, and shiftFormula remaps references through a
 * per-sheet line map along one axis. Both copy the text between references verbatim and splice new
 * address text in at the offsets the pass recorded.
 */
#include "formula_refs.h"

#include "ascii.h"

#include <QString>

#include <algorithm>

namespace tl::ooxml {

namespace {

// Characters that continue a name, unquoted sheet name or address run; every byte at or above 0x80
// counts, so a UTF-8 name stays in one run.
bool isNameChar(unsigned char c) {
    return isAsciiAlnum(c) || c == '_' || c == '.' || c == '\\' || c == '?' || c == '$' || c >= 0x80;
}

// Empty gives false, so a lone "$" is never read as a row bound.
bool allDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string_view stripDollar(std::string_view s) {
    if (!s.empty() && s.front() == '$')
        s.remove_prefix(1);
    return s;
}

// A whole-row bound: "5" or "$5".
int parseRowBound(std::string_view s) {
    // Zero means "not a row bound" to every caller; leading zeros and more than seven digits are
    // refused before stoi, so stoi cannot overflow. For example "$05" gives 0 and "$12" gives 12.
    s = stripDollar(s);
    if (!allDigits(s) || s.size() > 7 || s.front() == '0')
        return 0;
    const int r = std::stoi(std::string(s));
    return r <= kMaxRow ? r : 0;
}

// A whole-column bound: "C" or "$C".
int parseColumnBound(std::string_view s) {
    // Callers treat a zero result as "not a column bound", as with parseRowBound.
    return parseColumn(stripDollar(s));
}

// One reference found in the text, with where it starts (sheet prefix included) and ends.
struct Found {
    // Offsets into the scanned text; begin..end covers the whole reference, prefix included, and
    // is what the rewriters replace.
    size_t begin = 0, end = 0;
    size_t addressBegin = 0; // after the sheet prefix
    FormulaRef ref;
    // Views into the caller's formula text, so a Found is only usable while that text lives.
    std::string_view first, last; // the address halves as written (last empty for a cell)
};

struct Scan {
    std::vector<Found> refs;
    FormulaParts parts;
};

class Scanner {
public:
    explicit Scanner(std::string_view f) : f_(f) {}

    // On failure the scan stops early; the refs found up to that point are still returned with
    // parts.understood false.
    Scan run() {
        while (i_ < f_.size() && scan_.parts.understood)
            step();
        return std::move(scan_);
    }

private:
    // Gives '\0' past the end so look-ahead needs no bounds check.
    char at(size_t k) const { return k < f_.size() ? f_[k] : '\0'; }

    size_t nameRun(size_t k) const {
        while (k < f_.size() && isNameChar((unsigned char)f_[k]))
            ++k;
        return k;
    }

    void fail() { scan_.parts.understood = false; }

    // Starts on the opening quote; a doubled quote is an escaped quote inside the string, and a
    // string left open fails the scan.
    void skipString() {
        ++i_;
        while (i_ < f_.size()) {
            if (f_[i_] == '"') {
                if (at(i_ + 1) == '"') {
                    i_ += 2;
                    continue;
                }
                ++i_;
                return;
            }
            ++i_;
        }
        fail();
    }

    // Counts nested brackets until the outer one closes; after a single quote the next character
    // is taken literally, so "'[" or "']" does not change the depth. Unbalanced brackets fail the
    // scan.
    void skipBrackets() {
        int depth = 0;
        while (i_ < f_.size()) {
            const char c = f_[i_++];
            if (c == '\'' && i_ < f_.size()) {
                ++i_; // an escaped character inside a structured reference
                continue;
            }
            if (c == '[')
                ++depth;
            else if (c == ']' && --depth == 0)
                return;
        }
        fail();
    }

    // After "prefix!": the address, which may be a cell, an area, whole rows or columns, a name
    // scoped to that sheet, or an error.
    void address(size_t begin, FormulaRef ref) {
        const size_t a = i_;
        // An error literal after a prefix, as in "Sheet1!#REF!", is skipped and records no
        // reference.
        if (at(a) == '#') {
            // Sheet1!#REF!: already invalid
            i_ = a + 1;
            while (i_ < f_.size() && (isAsciiAlnum((unsigned char)f_[i_]) || f_[i_] == '/'))
                ++i_;
            if (at(i_) == '!' || at(i_) == '?')
                ++i_;
            return;
        }
        const size_t e = nameRun(a);
        // Nothing usable after the '!', as in "Sheet1!+", fails the scan.
        if (e == a) {
            fail();
            return;
        }
        i_ = e;
        // A prefixed word that is no address, such as "Sheet1!Rate", is kept whole, prefix
        // included, as a name.
        if (!plainAddress(begin, a, std::move(ref))) {
            // A name scoped to a sheet
            scan_.parts.names.emplace_back(f_.substr(begin, e - begin));
        }
    }

    // The address starting at a and running to i_ (its first half); takes a ":second" half
    // when there is one. Returns false when it is no address.
    bool plainAddress(size_t begin, size_t a, FormulaRef ref) {
        const std::string_view first = f_.substr(a, i_ - a);
        std::string_view last;
        size_t after = i_;
        // A second half followed by '!' or '(' is not taken; it is left for the next step as a
        // sheet prefix or a function name.
        if (at(i_) == ':') {
            const size_t b = i_ + 1;
            const size_t e = nameRun(b);
            if (e > b && at(e) != '!' && at(e) != '(') {
                last = f_.substr(b, e - b);
                after = e;
            }
        }
        const auto c1 = parseCell(first);
        // A cell-shaped word followed by '(' is a function call, not a cell.
        if (c1 && at(i_) != '(') {
            if (!last.empty()) {
                const auto c2 = parseCell(last);
                if (c2) {
                    ref.kind = FormulaRef::Kind::Area;
                    // Bounds are stored in order, and each relative flag follows the half that
                    // supplied that bound: "B5:$A$1" gives rows 1..5 with the first row absolute
                    // (from $A$1) and the last row relative.
                    const bool rowsInOrder = c1->row <= c2->row;
                    const bool columnsInOrder = c1->column <= c2->column;
                    ref.firstRow = std::min(c1->row, c2->row);
                    ref.lastRow = std::max(c1->row, c2->row);
                    ref.firstColumn = std::min(c1->column, c2->column);
                    ref.lastColumn = std::max(c1->column, c2->column);
                    ref.firstRowRelative = !(rowsInOrder ? c1 : c2)->rowAbsolute;
                    ref.lastRowRelative = !(rowsInOrder ? c2 : c1)->rowAbsolute;
                    ref.firstColumnRelative = !(columnsInOrder ? c1 : c2)->columnAbsolute;
                    ref.lastColumnRelative = !(columnsInOrder ? c2 : c1)->columnAbsolute;
                    add(begin, a, after, std::move(ref), first, last);
                    return true;
                }
            }
            // When the second half is not a cell, only the first half is recorded, ending at i_,
            // and scanning resumes at the colon.
            ref.kind = FormulaRef::Kind::Cell;
            ref.firstRow = ref.lastRow = c1->row;
            ref.firstColumn = ref.lastColumn = c1->column;
            ref.firstRowRelative = ref.lastRowRelative = !c1->rowAbsolute;
            ref.firstColumnRelative = ref.lastColumnRelative = !c1->columnAbsolute;
            add(begin, a, i_, std::move(ref), first, {});
            return true;
        }
        if (last.empty())
            return false;
        // Whole rows such as "5:10"; the same pair reversed, "10:5", gives rows 5..10 with the '$'
        // flags taken from the half that gave each bound.
        if (const int r1 = parseRowBound(first), r2 = parseRowBound(last); r1 && r2) {
            ref.kind = FormulaRef::Kind::Rows;
            ref.firstRow = std::min(r1, r2);
            ref.lastRow = std::max(r1, r2);
            ref.firstRowRelative = (r1 <= r2 ? first : last).front() != '$';
            ref.lastRowRelative = (r1 <= r2 ? last : first).front() != '$';
            ref.firstColumn = 1;
            ref.lastColumn = kMaxColumn;
            add(begin, a, after, std::move(ref), first, last);
            return true;
        }
        // Whole columns such as "A:C"; reached only when both halves are not rows.
        if (const int k1 = parseColumnBound(first), k2 = parseColumnBound(last); k1 && k2) {
            ref.kind = FormulaRef::Kind::Columns;
            ref.firstColumn = std::min(k1, k2);
            ref.lastColumn = std::max(k1, k2);
            ref.firstColumnRelative = (k1 <= k2 ? first : last).front() != '$';
            ref.lastColumnRelative = (k1 <= k2 ? last : first).front() != '$';
            ref.firstRow = 1;
            ref.lastRow = kMaxRow;
            add(begin, a, after, std::move(ref), first, last);
            return true;
        }
        return false;
    }

    void add(size_t begin, size_t a, size_t end, FormulaRef ref, std::string_view first,
             std::string_view last) {
        Found found;
        found.begin = begin;
        found.addressBegin = a;
        found.end = end;
        found.first = first;
        found.last = last;
        found.ref = ref;
        // A reference counts as relative when it has fewer '$' than it has bounds: two for a cell,
        // rows or columns, four for an area. "$A$1" has two, so it is not relative; "$A1" has one,
        // so it is.
        found.ref.relative =
            std::count(first.begin(), first.end(), '$') + std::count(last.begin(), last.end(), '$') <
            (ref.kind == FormulaRef::Kind::Cell   ? 2
             : ref.kind == FormulaRef::Kind::Area ? 4
                                                  : 2);
        // The flag is set on this copy as well, because parts.refs gets ref while refs gets
        // found.ref.
        ref.relative = found.ref.relative;
        scan_.parts.refs.push_back(ref);
        scan_.refs.push_back(std::move(found));
        // end is past the second half when there is one, so scanning resumes after the whole
        // reference.
        i_ = end;
    }

    // "Sheet", "Sheet1:Sheet3", "[1]Sheet" as one prefix text.
    void sheetPrefix(size_t begin, std::string_view text) {
        FormulaRef ref;
        // For "[1]Sheet" the sheet is what follows ']'; without a ']' the sheet is left empty.
        if (!text.empty() && text.front() == '[') {
            ref.external = true;
            const size_t close = text.find(']');
            text = close == std::string_view::npos ? std::string_view() : text.substr(close + 1);
        }
        // Quotes come off before the split, so "'Jan:Mar'" gives sheet Jan and last sheet Mar,
        // split at the first colon.
        const std::string name = unquoteSheet(text);
        const size_t colon = name.find(':');
        if (colon != std::string::npos) {
            ref.sheet = name.substr(0, colon);
            ref.lastSheet = name.substr(colon + 1);
        } else {
            ref.sheet = name;
        }
        address(begin, std::move(ref));
    }

    void step() {
        const char c = f_[i_];
        if (c == '"') {
            skipString();
            return;
        }
        // An array constant is skipped whole; its strings are skipped too so that a '}' inside one
        // does not end it, and the final step passes the closing brace.
        if (c == '{') {
            while (i_ < f_.size() && f_[i_] != '}') {
                if (f_[i_] == '"')
                    skipString();
                else
                    ++i_;
            }
            ++i_;
            return;
        }
        // An error literal such as "#DIV/0!" or "#N/A"; the trailing '!' or '?' belongs to it and
        // must not be read as a sheet separator.
        if (c == '#') {
            ++i_;
            while (i_ < f_.size() && (isAsciiAlnum((unsigned char)f_[i_]) || f_[i_] == '/' || f_[i_] == '_'))
                ++i_;
            if (at(i_) == '!' || at(i_) == '?')
                ++i_;
            return;
        }
        // A quoted sheet prefix, with doubled quotes as escapes; the prefix text keeps both quotes
        // for sheetPrefix, and a quoted run not followed by "!" fails.
        if (c == '\'') {
            const size_t begin = i_;
            ++i_;
            while (i_ < f_.size()) {
                if (f_[i_] == '\'') {
                    if (at(i_ + 1) == '\'') {
                        i_ += 2;
                        continue;
                    }
                    break;
                }
                ++i_;
            }
            if (at(i_) != '\'' || at(i_ + 1) != '!') {
                fail();
                return;
            }
            const std::string_view text = f_.substr(begin, i_ + 1 - begin);
            i_ += 2;
            sheetPrefix(begin, text);
            return;
        }
        if (c == '[') {
            const size_t begin = i_;
            // [1]Sheet1!A1 names another workbook; anything else is a structured reference.
            size_t k = i_ + 1;
            while (k < f_.size() && isAsciiDigit((unsigned char)f_[k]))
                ++k;
            // Only digits in brackets followed by a sheet, a sheet range or "!" name another
            // workbook.
            if (k > i_ + 1 && at(k) == ']') {
                const size_t e = nameRun(k + 1);
                size_t e2 = e;
                if (at(e) == ':')
                    e2 = nameRun(e + 1);
                if (at(e2) == '!') {
                    i_ = e2 + 1;
                    sheetPrefix(begin, f_.substr(begin, e2 - begin));
                    return;
                }
                // [1]!Name: a name in another workbook
                if (at(k + 1) == '!') {
                    i_ = k + 2;
                    const size_t n = nameRun(i_);
                    scan_.parts.names.emplace_back(f_.substr(begin, n - begin));
                    i_ = n;
                    return;
                }
            }
            // Any other bracket group, such as "[@Amount]", is taken as a structured reference and
            // skipped.
            scan_.parts.structured = true;
            skipBrackets();
            return;
        }
        if (isNameChar((unsigned char)c)) {
            const size_t begin = i_;
            const size_t e = nameRun(i_);
            // The function name is recorded upper-cased and scanning continues inside its
            // arguments.
            if (at(e) == '(') {
                std::string fn(f_.substr(begin, e - begin));
                for (char& ch : fn)
                    ch = asciiUpper(ch);
                scan_.parts.functions.push_back(std::move(fn));
                i_ = e + 1;
                return;
            }
            if (at(e) == '!') {
                i_ = e + 1;
                sheetPrefix(begin, f_.substr(begin, e - begin));
                return;
            }
            // An unquoted sheet range prefix such as "Sheet1:Sheet3!A1".
            if (at(e) == ':') {
                const size_t e2 = nameRun(e + 1);
                if (e2 > e + 1 && at(e2) == '!') {
                    i_ = e2 + 1;
                    sheetPrefix(begin, f_.substr(begin, e2 - begin));
                    return;
                }
            }
            // A word followed by '[', such as "Table1[Amount]", starts a structured reference.
            if (at(e) == '[') {
                scan_.parts.structured = true;
                i_ = e;
                skipBrackets();
                return;
            }
            i_ = e;
            // An address with no prefix has addressBegin equal to begin, which shiftFormula uses
            // to spot unqualified references.
            if (plainAddress(begin, begin, FormulaRef{}))
                return;
            const std::string_view word = f_.substr(begin, e - begin);
            const unsigned char lead = (unsigned char)word.front();
            // For "1E+5" the run stops at '+' with word "1E"; skipping the sign lets the next step
            // read "5" as a number rather than as part of an operator.
            if (isAsciiDigit(lead) || lead == '.') {
                // A number; its exponent's sign is an operator here, the digits after it a number.
                if ((word.back() == 'E' || word.back() == 'e') && (at(e) == '+' || at(e) == '-'))
                    i_ = e + 1;
                return;
            }
            // A word holding '$' that is neither an address nor a name prefix cannot be read.
            if (word.find('$') != std::string_view::npos) {
                fail();
                return;
            }
            std::string upper(word);
            for (char& ch : upper)
                ch = asciiUpper(ch);
            // TRUE and FALSE in any case are literals; every other bare word, such as "Rate", is
            // recorded as a defined name.
            if (upper != "TRUE" && upper != "FALSE")
                scan_.parts.names.emplace_back(word);
            return;
        }
        ++i_; // operators, separators, parentheses, blanks
    }

    std::string_view f_;
    size_t i_ = 0;
    Scan scan_;
};

// Keeps the bound's own '$': bound "$5" with row 7 gives "$7".
std::string withRow(std::string_view bound, int row) {
    std::string s;
    if (!bound.empty() && bound.front() == '$')
        s += '$';
    s += std::to_string(row);
    return s;
}

std::string withColumn(std::string_view bound, int column) {
    std::string s;
    if (!bound.empty() && bound.front() == '$')
        s += '$';
    s += columnName(column);
    return s;
}

} // namespace

FormulaParts formulaParts(std::string_view formula) {
    return Scanner(formula).run().parts;
}

// Spans come in text order; parts, when given, receives the scan's parts, including whether it was
// understood.
std::vector<FormulaRefSpan> formulaRefSpans(std::string_view formula, FormulaParts* parts) {
    Scan scan = Scanner(formula).run();
    std::vector<FormulaRefSpan> spans;
    spans.reserve(scan.refs.size());
    for (const Found& f : scan.refs)
        spans.push_back({f.begin, f.end, f.ref});
    if (parts)
        *parts = std::move(scan.parts);
    return spans;
}

std::optional<std::string> translateFormula(std::string_view formula, int rows, int columns) {
    // A zero offset returns the text as it stands without scanning it, even text the scan could
    // not read.
    if (rows == 0 && columns == 0)
        return std::string(formula);
    const Scan scan = Scanner(formula).run();
    if (!scan.parts.understood)
        return std::nullopt;
    // A bound without '$' moves; one that would leave the sheet leaves the whole text unknown.
    auto moved = [](int value, bool absolute, int by, int limit) {
        // The sum is done in long long so a large offset cannot overflow; a result outside
        // 1..limit gives 0, which makes the whole translation nullopt. For example A1 moved up one
        // row gives row 0.
        const long long v = absolute ? value : (long long)value + by;
        return v < 1 || v > limit ? 0 : int(v);
    };
    auto cell = [&](std::string_view text) -> std::string {
        // Cell and Area halves were both read as cells by the scan, so parseCell succeeds here.
        auto c = parseCell(text);
        c->row = moved(c->row, c->rowAbsolute, rows, kMaxRow);
        c->column = moved(c->column, c->columnAbsolute, columns, kMaxColumn);
        return c->row && c->column ? formatCell(*c) : std::string();
    };
    auto rowBound = [&](std::string_view text) -> std::string {
        const int r = moved(parseRowBound(text), text.front() == '$', rows, kMaxRow);
        return r ? withRow(text, r) : std::string();
    };
    auto columnBound = [&](std::string_view text) -> std::string {
        const int c = moved(parseColumnBound(text), text.front() == '$', columns, kMaxColumn);
        return c ? withColumn(text, c) : std::string();
    };
    std::string out;
    size_t copied = 0;
    // Text between references, including each one's sheet prefix up to addressBegin, is copied
    // unchanged; only the address halves are rebuilt.
    for (const Found& f : scan.refs) {
        auto bound = [&](std::string_view text) {
            return f.ref.kind == FormulaRef::Kind::Rows      ? rowBound(text)
                   : f.ref.kind == FormulaRef::Kind::Columns ? columnBound(text)
                                                             : cell(text);
        };
        const std::string first = bound(f.first);
        const std::string last = f.last.empty() ? std::string() : bound(f.last);
        if (first.empty() || (!f.last.empty() && last.empty()))
            return std::nullopt;
        out.append(formula.substr(copied, f.addressBegin - copied));
        out += first;
        if (!f.last.empty())
            out += ':' + last;
        copied = f.end;
    }
    out.append(formula.substr(copied));
    return out;
}

bool sameSheetName(std::string_view a, std::string_view b) {
    // Equal ASCII-folded bytes settle the match without building QStrings; otherwise Qt's
    // case-insensitive comparison handles non-ASCII names.
    if (a.size() == b.size()) {
        bool same = true;
        for (size_t k = 0; k < a.size() && same; ++k)
            same = asciiLower(a[k]) == asciiLower(b[k]);
        if (same)
            return true;
    }
    return QString::fromUtf8(a.data(), qsizetype(a.size()))
               .compare(QString::fromUtf8(b.data(), qsizetype(b.size())), Qt::CaseInsensitive) == 0;
}

// Only text quoted at both ends is unquoted, and each doubled quote inside collapses to one:
// "'Bob''s'" gives "Bob's". The k + 2 bound keeps the closing quote from being read as half of a
// pair.
std::string unquoteSheet(std::string_view text) {
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'')
        return std::string(text);
    std::string s;
    for (size_t k = 1; k + 1 < text.size(); ++k) {
        s += text[k];
        if (text[k] == '\'' && k + 2 < text.size() && text[k + 1] == '\'')
            ++k;
    }
    return s;
}

ShiftedFormula shiftFormula(std::string_view formula, std::string_view ownSheet, const ShiftLookup& lookup) {
    ShiftedFormula out;
    // With no shift to apply the text comes back unchanged and ok stays at its default.
    if (!lookup.anyShift()) {
        out.text = std::string(formula);
        return out;
    }
    Scan scan = Scanner(formula).run();
    if (!scan.parts.understood) {
        out.text = std::string(formula);
        out.ok = false;
        out.reason = "a formula that could not be read";
        return out;
    }
    const Axis axis = lookup.axis();
    size_t copied = 0;
    for (const Found& f : scan.refs) {
        const FormulaRef& r = f.ref;
        if (r.external)
            continue;
        // A reference across sheets is left as written and marks the result not ok, but later
        // references are still shifted; reason keeps the last such case.
        if (!r.lastSheet.empty()) {
            out.ok = false;
            out.reason = "a reference across several sheets";
            continue;
        }
        const bool qualified = f.addressBegin != f.begin;
        // An unprefixed reference belongs to ownSheet; an empty ownSheet means the formula has no
        // sheet of its own to resolve it against.
        if (!qualified && ownSheet.empty()) {
            out.ok = false;
            out.reason = "a reference without a sheet in a workbook-wide name";
            continue;
        }
        const LineMap* map = lookup.find(qualified ? std::string_view(r.sheet) : ownSheet);
        // A sheet with no map or an empty one keeps its references as written.
        if (!map || map->empty())
            continue;
        std::string replacement;
        const bool rowsAxis = axis == Axis::Rows;
        switch (r.kind) {
        case FormulaRef::Kind::Cell: {
            auto cell = parseCell(f.first);
            int& line = rowsAxis ? cell->row : cell->column;
            const int moved = map->map(line);
            // A line the map gives 0 for has gone, and "#REF!" replaces the whole reference,
            // prefix included.
            if (moved == 0) {
                replacement = "#REF!";
            } else if (moved != line) {
                line = moved;
                // The prefix is copied from the original text, so quoting and case stay as
                // written.
                replacement = formula.substr(f.begin, f.addressBegin - f.begin);
                replacement += formatCell(*cell);
            }
            break;
        }
        case FormulaRef::Kind::Area: {
            auto a = parseCell(f.first);
            auto b = parseCell(f.last);
            int& la = rowsAxis ? a->row : a->column;
            int& lb = rowsAxis ? b->row : b->column;
            // The written order is kept, so "B9:B2" is still written high-to-low after mapping,
            // while mapRange gets the bounds in order.
            const bool ordered = la <= lb;
            const auto m = map->mapRange(std::min(la, lb), std::max(la, lb), rowsAxis ? kMaxRow : kMaxColumn);
            if (!m) {
                replacement = "#REF!";
                break;
            }
            const int na = ordered ? m->first : m->second;
            const int nb = ordered ? m->second : m->first;
            if (na != la || nb != lb) {
                la = na;
                lb = nb;
                replacement = formula.substr(f.begin, f.addressBegin - f.begin);
                replacement += formatCell(*a) + ":" + formatCell(*b);
            }
            break;
        }
        case FormulaRef::Kind::Rows:
        case FormulaRef::Kind::Columns: {
            // Whole rows under a column shift, or whole columns under a row shift, already span
            // that axis and stay as written.
            const bool alongAxis = (r.kind == FormulaRef::Kind::Rows) == rowsAxis;
            if (!alongAxis)
                break;
            const int first = rowsAxis ? r.firstRow : r.firstColumn;
            const int last = rowsAxis ? r.lastRow : r.lastColumn;
            const auto m = map->mapRange(first, last, rowsAxis ? kMaxRow : kMaxColumn);
            if (!m) {
                replacement = "#REF!";
                break;
            }
            if (m->first != first || m->second != last) {
                // The written order is read back from the text, because r holds its bounds already
                // sorted.
                const bool ordered = rowsAxis ? parseRowBound(f.first) <= parseRowBound(f.last)
                                              : parseColumnBound(f.first) <= parseColumnBound(f.last);
                const int na = ordered ? m->first : m->second;
                const int nb = ordered ? m->second : m->first;
                replacement = formula.substr(f.begin, f.addressBegin - f.begin);
                replacement += rowsAxis ? withRow(f.first, na) + ":" + withRow(f.last, nb)
                                        : withColumn(f.first, na) + ":" + withColumn(f.last, nb);
            }
            break;
        }
        }
        // A reference whose lines did not move stays inside the verbatim copy.
        if (replacement.empty())
            continue;
        out.text.append(formula.substr(copied, f.begin - copied));
        out.text += replacement;
        copied = f.end;
        out.changed = true;
    }
    out.text.append(formula.substr(copied));
    return out;
}

} // namespace tl::ooxml
