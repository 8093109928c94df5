// One worksheet part carried through the deletions: its own rows (or columns) go, everything
// after them moves, and every formula of the sheet follows the lines of whatever sheet it
// points into. What the sheet holds that this cannot carry is named, and nothing is guessed.
#pragma once

#include "formula_refs.h"
#include "ref_shift.h"

#include <string>
#include <string_view>
#include <vector>

namespace tl::ooxml {

// A formula of a cell as it stood in the source, for the question whether a deletion could
// change what the cell shows.
struct CellFormula {
    int row = 0, column = 0;
    std::string text;
    // A shared formula's cells: the area the master's text is copied over (else the cell).
    int lastRow = 0, lastColumn = 0;
};

struct SheetResult {
    bool changed = false;
    std::string xml;      // the new part when changed
    std::string declined; // why the sheet cannot go through here; empty when it can
    std::vector<CellFormula> formulas;
};

// own: the sheet's own deleted lines (empty when it keeps all of them).
SheetResult rewriteSheet(std::string_view xml, const std::string& sheetName, const LineMap& own,
                         const ShiftLookup& lookup);

} // namespace tl::ooxml
