// Reads an .xlsx / .xlsm package into the model: worksheets in workbook order with their cells,
// shared strings and cell number formats.
#pragma once

#include "ooxml_model.h"

namespace tl::ooxml {

class Package;

// Throws AppError for a damaged or hostile package (the reasons the office route gives) and
// Declined for what the native route does not understand well enough to be certain.
WorkbookModel readWorkbook(const Package& package);

} // namespace tl::ooxml
