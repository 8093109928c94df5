// One worksheet part carried through the deletions: its own rows (or columns) go, everything
// after them moves, and every formula of the sheet follows the lines of whatever sheet it
// points into. What the sheet holds that this cannot carry is named, and nothing is guessed.
#pragma once

#include "formula_eval.h"
#include "formula_refs.h"
#include "ooxml_model.h"
#include "ref_shift.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tl::ooxml {

struct SheetResult {
    bool changed = false;
    std::string xml; // the new part when changed, unless it went to a sink
    std::vector<CellFormula> formulas;
};

// The parts a sheet names that the caller carries through its deletions itself, so that the
// sheet's references to them stay as they are.
struct CarriedParts {
    bool drawing = false;       // <drawing>: pictures, shapes and chart frames
    bool legacyDrawing = false; // <legacyDrawing>: the shapes of its comments
    bool tables = false;        // <tableParts>
};

// Results computed again for formula cells, by their row and column as read: written as the
// cells' stored results, so that readers that do not compute formulas see them.
using CellResults = std::map<std::pair<int, int>, FormulaValue>;

// Takes the rewritten part in pieces as it is written, in order.
using PartSink = std::function<void(std::string_view)>;

// own: the sheet's own deleted lines (empty when it keeps all of them). Throws Declined when the
// sheet cannot go through here. With a sink, the part is handed to it as it is written, whether
// it changed or not, and the result's xml stays empty: a large sheet is not held a second time.
SheetResult rewriteSheet(std::string_view xml, const std::string& sheetName, const LineMap& own,
                         const ShiftLookup& lookup, const CarriedParts& carried = {},
                         const CellResults* results = nullptr, const PartSink& sink = {});

// The same with every row read by the tokenizer, which checks what it reads; the rows of values
// the writer moves without it must come out the same from a well-formed part.
SheetResult rewriteSheetByTokens(std::string_view xml, const std::string& sheetName, const LineMap& own,
                                 const ShiftLookup& lookup, const CarriedParts& carried = {},
                                 const CellResults* results = nullptr);

// Hands over the part's bytes as they are inflated: fills the room it is given and answers how
// many bytes it wrote, 0 at the end.
using PartSource = std::function<size_t(char*, size_t)>;

// The same, the part read from `source` as it is rewritten: with a sink, neither the part nor
// its rewrite is ever held whole.
SheetResult rewriteSheet(const PartSource& source, const std::string& sheetName, const LineMap& own,
                         const ShiftLookup& lookup, const CarriedParts& carried = {},
                         const CellResults* results = nullptr, const PartSink& sink = {});

} // namespace tl::ooxml
