// What the native reader's fuzz targets do with a workbook file: open it, render the cells of
// every sheet (bounded, so one input stays quick) and delete a row and a column. A failure must
// be an AppError or a decline, never a crash, a hang or unbounded memory.
#pragma once

#include "app_error.h"
#include "native_spreadsheet.h"
#include "ooxml_declined.h"

#include <algorithm>

namespace tl::fuzz {

inline void walkNativeWorkbook(const QString& path) {
    try {
        ooxml::NativeWorkbook book(path);
        for (int i = 1; i <= book.worksheetCount(); ++i) {
            Worksheet& sheet = book.worksheet(i);
            const int rows = std::min(sheet.lastUsedRow(), 200),
                      columns = std::min(sheet.lastUsedColumn(), 50);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= columns; ++c)
                    (void)sheet.cellText(r, c);
            sheet.deleteRow(1);
            sheet.deleteColumn(1);
        }
    } catch (const AppError&) {
    } catch (const ooxml::Declined&) {
    }
}

} // namespace tl::fuzz
