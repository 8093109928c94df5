// The spreadsheet application as the program uses it: exactly the operations the batch run,
// the deletion engine and the checks perform. One SpreadsheetApplication is one instance.
#pragma once

#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tl {

// A worksheet that is read from the top, one row at a time, and never held whole (a text file
// streamed from disk): the engine reads it once, works out every deletion from what it saw, and
// names the rows or columns that go in one call.
class StreamedSheet {
public:
    virtual ~StreamedSheet() = default;
    // Calls `row` with each row's 1-based number and its cells' displayed texts from column 1,
    // rows in order; the views hold only during the call. Rows with no cells may be passed over.
    virtual void readRows(const std::function<void(int row, std::span<const QStringView> texts)>& row) = 0;
    // The rows (or columns) that go, by their numbers before any deletion, ascending.
    virtual void dropLines(bool rows, std::vector<int> lines) = 0;
};

class Worksheet {
public:
    virtual ~Worksheet() = default;
    virtual QString name() const = 0;
    // Absolute 1-based number of the used range's last row / column (1 on an empty sheet).
    virtual int lastUsedRow() = 0;
    virtual int lastUsedColumn() = 0;
    // The cell's displayed text, empty for an empty cell. Row first, both 1-based.
    virtual QString cellText(int row, int column) = 0;
    // Removes the entire row (rows below move up) / column (columns to the right move left).
    virtual void deleteRow(int row) = 0;
    virtual void deleteColumn(int column) = 0;
    // Whether deleting rows or columns anywhere in the workbook leaves the displayed text of
    // every remaining cell as it was (no formulas, no pivot tables). When unsure: false.
    virtual bool textsSurviveDeletions() { return false; }
    // The sheet as a stream, for sheets read that way only (whose texts survive deletions);
    // nullptr when cells can be read and deleted one at a time.
    virtual StreamedSheet* streamed() { return nullptr; }
};

class Workbook {
public:
    virtual ~Workbook() = default;
    virtual int worksheetCount() = 0;
    // 1-based, in collection order.
    virtual Worksheet& worksheet(int index) = 0;
    // Writes the workbook to fileName in its own format; an earlier file there is replaced only
    // by a completely written new one.
    virtual void saveAs(const QString& fileName) = 0;
    // After saveAs: what the save had to do otherwise than write the workbook as it came, as the
    // file's status says it ("saved as Excel 97–2003; the source was Excel 95"); empty when it
    // wrote the workbook in its own format.
    virtual QString saveNote() const { return {}; }
    // Everything saveAs would decide, without writing: a dry run calls this where a real run
    // saves, so that what a save would have found (a route it must take, a reason it must fail)
    // shows in the dry run too.
    virtual void settleWithoutSaving() {}
};

class SpreadsheetApplication {
public:
    virtual ~SpreadsheetApplication() = default;
    // Workbooks.Open: the workbook becomes the last member of the instance's workbooks.
    virtual Workbook& open(const QString& path) = 0;
    virtual int workbookCount() = 0;
    // 1-based.
    virtual Workbook& workbook(int index) = 0;
    // Ends the instance. Safe to call more than once; the destructor ends it too.
    virtual void quit() = 0;
};

// Creates a new instance; throws AppError when none can be started.
using SpreadsheetFactory = std::function<std::unique_ptr<SpreadsheetApplication>()>;

} // namespace tl
