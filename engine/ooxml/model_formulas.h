// Formula results the package did not store (openpyxl and other generators write formulas
// without them; the office computes them when it loads the workbook): computed once at open from
// the cells read, so that the scan sees what the office would show.
#pragma once

#include "ooxml_model.h"

namespace tl::ooxml {

// Gives every formula cell the reader marked as uncached its computed result; declines (Declined)
// when one cannot be computed as the office would. The model has had no deletion yet.
void computeUncachedFormulas(WorkbookModel& book);

} // namespace tl::ooxml
