// Formula results the package did not store (openpyxl and other generators write formulas
// without them; the office computes them when it loads the workbook): computed once at open from
// the cells read, so that the scan sees what the office would show.
#pragma once

#include "formula_eval.h"
#include "ooxml_model.h"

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

// Gives each pending cell its computed result (those that others read first) and marks it as
// computed here (Cell::uncached); declines (Declined) when one cannot be computed as the office
// would, naming the cell.
void computeFormulas(WorkbookModel& book, std::vector<PendingFormula> pending);

// What a cell of the model holds, as formulas read it.
FormulaValue cellValue(const WorkbookModel& book, const Sheet& sheet, const Cell& cell);

// The same for every formula cell the reader found without a stored result, before any deletion.
void computeUncachedFormulas(WorkbookModel& book);

} // namespace tl::ooxml
