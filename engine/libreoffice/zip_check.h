// Checks made on a workbook file before the office sees it: the office loads a damaged archive
// in part and an empty file as an empty workbook without a word, and saving either would replace
// real data with less.
#pragma once

#include <QString>

namespace tl::lo {

// Throws AppError with the reason when the file must not be opened.
void checkWorkbookFile(const QString& path);

// True when the file begins like a zip archive.
bool looksLikeZip(const QString& path);

} // namespace tl::lo
