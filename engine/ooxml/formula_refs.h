// References inside formulas as the package stores them (A1 style, no leading '='): reading them
// out, and moving them with the rows or columns that deletions take away. The text between
// references (strings, numbers, functions, names, structured references) is kept as written.
#pragma once

#include "ref_shift.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::ooxml {

// One reference of a formula, bounds inclusive; whole rows span every column and whole columns
// every row.
struct FormulaRef {
    enum class Kind { Cell, Area, Rows, Columns };
    Kind kind = Kind::Cell;
    std::string sheet;     // empty: the formula's own sheet
    std::string lastSheet; // a 3-D reference's last sheet, else empty
    bool external = false; // in another workbook ([1]Sheet1!A1)
    bool relative = false; // some bound without '$'
    int firstRow = 1, lastRow = 1, firstColumn = 1, lastColumn = 1;
    // Which of the bounds above move when the formula is copied to another cell (no '$'): a
    // shared formula's followers read what their master reads, moved by these.
    bool firstRowRelative = false, lastRowRelative = false;
    bool firstColumnRelative = false, lastColumnRelative = false;
};

struct FormulaParts {
    std::vector<FormulaRef> refs;
    std::vector<std::string> functions; // upper case, prefixes such as _xlfn. kept
    std::vector<std::string> names;     // defined names and anything else unknown, as written
    bool structured = false;            // Table1[Column] and the like
    bool understood = true;             // false: the text did not parse; trust nothing
};

FormulaParts formulaParts(std::string_view formula);

// A reference with where it stands in the formula's text, its sheet prefix included.
struct FormulaRefSpan {
    size_t begin = 0, end = 0;
    FormulaRef ref;
};
// The references of a formula in the order they stand, read as formulaParts() reads them; with
// `parts` the rest of what it finds.
std::vector<FormulaRefSpan> formulaRefSpans(std::string_view formula, FormulaParts* parts = nullptr);

// The sheets that lose lines, looked up by name as formulas spell them (case ignored).
class ShiftLookup {
public:
    virtual ~ShiftLookup() = default;
    // Nothing for a sheet that keeps all its lines (or is unknown).
    virtual const LineMap* find(std::string_view sheetName) const = 0;
    virtual Axis axis() const = 0;
    virtual bool anyShift() const = 0;
};

struct ShiftedFormula {
    std::string text;
    bool changed = false;
    // False when the formula holds something whose move is not known for certain (a 3-D
    // reference across sheets that lose lines, a reference without a sheet where none is given).
    bool ok = true;
    std::string reason;
};

// ownSheet: the sheet the formula belongs to; empty where a formula has none (a workbook-wide
// defined name), and then a reference without a sheet makes the result not ok.
ShiftedFormula shiftFormula(std::string_view formula, std::string_view ownSheet, const ShiftLookup& lookup);

// The formula as it reads when copied `rows` down and `columns` right (negative: up, left), as a
// shared formula's follower reads its master's: references without '$' move. Nothing when the
// text did not parse or a reference would leave the sheet.
std::optional<std::string> translateFormula(std::string_view formula, int rows, int columns);

// Sheet names as formulas compare them: ASCII letters without case (others as written).
bool sameSheetName(std::string_view a, std::string_view b);
// 'It''s' -> It's; unquoted names come back unchanged.
std::string unquoteSheet(std::string_view text);

} // namespace tl::ooxml
