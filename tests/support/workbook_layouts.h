// Building the layouts of test workbooks, which the office writes for the tests.
#pragma once

#include "workbook_io.h"

namespace tl::test {

// A sheet whose rows start at the given cell (1-based), every cell as written in `rows`.
inline SheetLayout sheet(const QString& name, QList<QList<CellLayout>> rows, int firstRow = 1,
                         int firstColumn = 1) {
    SheetLayout s;
    s.name = name;
    s.rows = std::move(rows);
    s.firstRow = firstRow;
    s.firstColumn = firstColumn;
    return s;
}

inline WorkbookLayout book(QList<SheetLayout> sheets) {
    WorkbookLayout b;
    b.sheets = std::move(sheets);
    return b;
}

} // namespace tl::test
