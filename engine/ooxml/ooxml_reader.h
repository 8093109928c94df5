// Reads an .xlsx / .xlsm package into the model: worksheets in workbook order with their cells,
// shared strings and cell number formats.
#pragma once

#include "ooxml_model.h"

namespace tl::ooxml {

class Package;

// Told of every row as soon as its cells are read, so that another thread can work on them
// while the reading goes on. Calls come from the reading thread, in this order: formatsRead
// once, then for each worksheet sheetStarted and its rows, each part read once from its start to
// its end. When reading fails, abandoned comes before anything read is freed; otherwise finished
// comes last, before the model is handed over.
class RowListener {
public:
    virtual ~RowListener() = default;
    // The formats and shared strings are read and stay as they are; sheets follow.
    virtual void formatsRead(const WorkbookModel& book) = 0;
    virtual void sheetStarted(const QString& name) = 0;
    // The row's cells stay where they are until the model is freed.
    virtual void rowRead(const Row& row) = 0;
    virtual void finished() = 0;
    virtual void abandoned() noexcept = 0;
};

// Throws AppError for a damaged or hostile package (the reasons the office route gives) and
// Declined for what the native route does not understand well enough to be certain.
// With a budget, the largest buffers and what the model holds are charged to it as they grow
// (MemoryLimitReached when they would pass it).
WorkbookModel readWorkbook(const Package& package, RowListener* listener = nullptr,
                           MemoryBudget* budget = nullptr);

} // namespace tl::ooxml
