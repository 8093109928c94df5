// The in-process route for comma-separated text: the file is read as it streams past, never
// held whole, matched by the texts the office shows for its fields, and written back as the
// records (or fields) that stay, each in its own bytes.
#pragma once

#include "spreadsheet.h"

#include <QString>
#include <memory>

namespace tl::csv {

// Opens a CSV file on the in-process route. When the office would show a field otherwise than
// this route can be sure of, returns nullptr and sets `declined` to why (the office then reads
// the file). Throws AppError for a file that cannot be read, naming the line.
std::unique_ptr<Workbook> openCsvWorkbook(const QString& path, QString* declined);

} // namespace tl::csv
