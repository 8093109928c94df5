// What the native reader knows of a workbook: its worksheets with every stored cell, the
// shared strings and the number formats of the cell styles. Deletions change the model in
// place and are logged, in the order asked, for whoever writes the package afterwards.
#pragma once

#include "text_store.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace tl {
class MemoryBudget;
}

namespace tl::ooxml {

// The grid every sheet lives in, the office's and Excel's alike.
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

enum class CellType : std::uint8_t {
    Blank,        // a <c> with a style and no value
    Number,       // number: the value in `number`
    SharedString, // index into WorkbookModel::sharedStrings in `index`
    String,       // inline string or a formula's text result: index into Sheet::strings
    Boolean,      // 0 or 1 in `number`
    Error,        // index into Sheet::strings ("#N/A", "#DIV/0!", ...)
};

struct Cell {
    std::int32_t column = 0; // current 1-based column
    std::uint32_t style = 0; // index into WorkbookModel::cellFormats (the s attribute)
    CellType type = CellType::Blank;
    bool formula = false; // the cell has an <f>; its value is the cached result
    // The text was rendered once when the workbook was opened: `index` then holds its position
    // among the workbook's rendered texts, and a text cell's stored string index moves to
    // `number` (storedIndex()).
    bool rendered = false;
    // A formula the package stored no result for: its value is the one computed at open.
    bool uncached = false;
    std::uint32_t index = 0;
    double number = 0;
};
// The cells are most of a workbook's memory: the flags share the padding.
static_assert(sizeof(Cell) == 24);
// The index into the shared strings or the sheet's strings of a text or error cell.
inline std::uint32_t storedIndex(const Cell& c) {
    return c.rendered ? std::uint32_t(c.number) : c.index;
}
// Rows are copied into their CellStore byte for byte.
static_assert(std::is_trivially_copyable_v<Cell>);

struct Row {
    // 1-based row number in the package as read; where the row stands now follows from the
    // sheet's deleted rows (Sheet::deletedRows), so a deletion never renumbers the rows below.
    std::int32_t number = 0;
    std::int32_t sourceNumber = 0; // the same: kept for readers of the package's numbers
    std::span<Cell> cells;         // ascending columns, held by the sheet's CellStore
};

// A sheet's cells, in large blocks that never move, so that rows hold spans of them: one
// allocation per block instead of one per row, and no room left over in each. A store is moved,
// never copied, since the rows point into it.
class CellStore {
public:
    CellStore() = default;
    CellStore(CellStore&& other) noexcept;
    CellStore& operator=(CellStore&& other) noexcept;
    CellStore(const CellStore&) = delete;
    CellStore& operator=(const CellStore&) = delete;
    ~CellStore();

    // Copies a row's cells into the store; their place stays as long as the store.
    std::span<Cell> add(std::span<const Cell> cells);
    // Each new block is charged to the budget first (which outlives the store).
    void setBudget(MemoryBudget* budget) { budget_ = budget; }

private:
    struct Block {
        void* base;
        std::size_t bytes;
        bool mapped; // from mmap, else from malloc
    };
    void release() noexcept;
    std::vector<Block> blocks_;
    MemoryBudget* budget_ = nullptr;
    Cell* free_ = nullptr; // where the next cell goes in the last block
    std::size_t room_ = 0; // cells the last block still holds
};

enum class DeletionKind : std::uint8_t { Row, Column };
struct DeletionStep {
    DeletionKind kind;
    std::int32_t index; // as asked, against the sheet as it was at that moment
};

// The rows of a sheet that deletions took, by their number as read: where any row stands now,
// and which row stands at a place now, each in log time however many went before.
class DeletedLines {
public:
    bool any() const { return count_ > 0; }
    // The line as read that stands at `current` now.
    int sourceOf(int current) const;
    // Where a line as read that is still there stands now.
    int currentOf(int source) const;
    bool deleted(int source) const;
    // How many lines as read from `first` to `last` are gone.
    int goneBetween(int first, int last) const;
    // Takes the line now at `current` and answers which line as read it was; lines as read up to
    // `lines` are tracked one by one, those beyond (no row holds cells there) only counted. The
    // room taken grows with the furthest line deleted, not with `lines`.
    int remove(int current, int lines);

private:
    void grow(int size);
    std::vector<int> tree_; // deleted lines as read, a Fenwick tree over 1..size
    std::vector<char> gone_;
    int top_ = 0; // highest power of two within the tree
    int count_ = 0;
};

// A formula of a cell as it stood in the source, for the question whether a deletion could
// change what the cell shows. A shared formula's followers are carried by their master.
struct CellFormula {
    int row = 0, column = 0;
    std::string text;
    // A shared formula's cells: the area the master's text is copied over (else the cell).
    int lastRow = 0, lastColumn = 0;
    bool array = false; // an array formula over the area: no deletion may split it
};

struct Sheet {
    QString name;
    QString part;           // "xl/worksheets/sheet1.xml"
    QString relationshipId; // r:id in the workbook part
    int sheetId = 0;
    bool isProtected = false;
    std::vector<int> hiddenRows; // as read, ascending: what SUBTOTAL passes over
    std::vector<Row> rows;       // ascending row numbers, rows without cells left out
    DeletedLines deletedRows;
    DeletedLines deletedColumns; // tracked only: the cells' columns are renumbered as they go
    CellStore cells;             // what the rows' cells are
    TextStore strings;           // inline strings, formula text results, error texts; cells may share one
    std::vector<DeletionStep> deletions;
    std::vector<CellFormula> formulas; // in the order of the part
    std::vector<std::size_t> arrays;   // the array formulas among them, which no deletion may split
    bool formulasKnown = true;         // false: an area was written in a way the reader leaves to the writer
    bool uncachedFormulas = false;     // some formula cell came without its result (Cell::uncached)
};

// Number format of one cell style (an <xf> of <cellXfs>).
struct CellFormat {
    int numFmtId = 0;
    int formatIndex = -1; // into WorkbookModel::formatCodes; -1 for General
    bool visible = false; // a fill or a border: an empty cell with it still counts as used
};

struct WorkbookModel {
    std::vector<Sheet> sheets; // worksheets only, in workbook order
    TextStore sharedStrings;   // rich runs joined, phonetic runs left out
    std::vector<CellFormat> cellFormats;
    QStringList formatCodes; // codes as LibreOffice shows them, built-ins mapped
    bool date1904 = false;
    QString workbookPart; // "xl/workbook.xml"
};

// Where the row last asked for stands: a scan reads a row's cells one after another, so the line
// as read that a row now stands for is worked out once per row, not once per cell.
struct RowHint {
    std::size_t index = 0;     // into Sheet::rows, tried first
    int current = 0;           // the row asked for, as it stands now (0: none yet)
    int source = 0;            // the line as read that stands there
    std::size_t deletions = 0; // the sheet's deletions when that was worked out
};

// Sheet helpers used by the reader and by whoever edits the model.
const Cell* findCell(const Sheet& sheet, int row, int column, RowHint* hint = nullptr);
// The used range's last row and column as the office measures them (1 on an empty sheet).
int lastUsedRow(const WorkbookModel& book, const Sheet& sheet);
int lastUsedColumn(const WorkbookModel& book, const Sheet& sheet);
void deleteSheetRow(Sheet& sheet, int row);
void deleteSheetColumn(Sheet& sheet, int column);
// The array formula a deletion of the line now at `index` would split (one that spans more lines
// than that one along the axis), as Excel and the office refuse it; null when there is none.
const CellFormula* splitArray(const Sheet& sheet, bool rows, int index);

} // namespace tl::ooxml
