// Formula results the package did not store (openpyxl and other generators write formulas
// without them; the office computes them when it loads the workbook): computed once at open from
// the cells read, so that the scan sees what the office would show.
#pragma once

#include "formula_eval.h"
#include "ooxml_model.h"

#include <optional>
#include <string>
#include <vector>

namespace tl::ooxml {

// A formula cell to compute: its sheet (index into the model's), its row as it stands now, and
// its formula with references as they stand now.
struct PendingFormula {
    size_t sheet = 0;
    int row = 0;
    Cell* cell = nullptr;
    std::string text;
};

// Formulas whose results wait to be computed again, each only once a formula being computed
// reads its cell: a scan after a deletion reads the results it needs, not every one the deletion
// changed.
class WaitingFormulas {
public:
    virtual ~WaitingFormulas() = default;
    // The formula of `cell`, at `row` as it stands now on sheet `sheet` (index into the model's),
    // when it waits; it is computed at once and waits no longer.
    virtual std::optional<PendingFormula> take(size_t sheet, int row, Cell& cell) = 0;
};

// Gives each pending cell its computed result (those that others read first, and the waiting
// ones they read) and marks it as computed here (Cell::uncached); declines (Declined) when one
// cannot be computed as the office would, naming the cell.
void computeFormulas(WorkbookModel& book, std::vector<PendingFormula> pending,
                     WaitingFormulas* waiting = nullptr);

// What a cell of the model holds, as formulas read it.
FormulaValue cellValue(const WorkbookModel& book, const Sheet& sheet, const Cell& cell);

// The same for every formula cell the reader found without a stored result, before any deletion.
void computeUncachedFormulas(WorkbookModel& book);

} // namespace tl::ooxml
