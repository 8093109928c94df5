// Checks made on a workbook file before the office sees it: the office loads a damaged archive
// in part, a broken sheet up to the damage, and an empty file as an empty workbook, all without a
// word, and saving any of them would replace real data with less.
#pragma once

#include "xml_check.h"

#include <QString>

#include <vector>

namespace tl::lo {

// What a workbook's own cell data says about each worksheet, in the workbook's order, for the
// formats that tell (.xlsx, .xlsm, .ods, .xls); empty when unknown. After loading, the office
// must hold at least this much.
using DeclaredReach = std::vector<SheetReach>;

// Throws AppError with the reason when the file must not be opened: missing, empty, a damaged
// archive, a cell-data part that is not well-formed XML or declares entities, more unpacked data
// than the limit, or a damaged .xls.
DeclaredReach checkWorkbookFile(const QString& path);

// True when the file begins like a zip archive.
bool looksLikeZip(const QString& path);

} // namespace tl::lo
