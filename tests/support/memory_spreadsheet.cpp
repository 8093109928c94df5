/*
 * Implements the in-memory spreadsheet application that the tests drive in place of a real office.
 * MemorySheet keeps a grid of texts, with the first row and cell at index 0. It counts reads, runs
 * each test hook before doing any work and records each deletion before shifting the grid.
 * MemoryWorkbook records every save. MemoryOffice owns a catalogue of workbooks, and the instances
 * made by its factory open workbooks from that catalogue by exact path. Each instance holds a
 * reference to the office and updates its started, alive and quit counters, so the office must
 * outlive every instance.
 */
#include "memory_spreadsheet.h"

#include "app_error.h"

namespace tl::test {

// Pads the grid so that the given start cell lands where it should: with firstRow 3 and
// firstColumn 2, two empty rows come first, and every given row gets one empty cell in front. Each
// row is taken by value, so the caller's list is never changed.
MemorySheet::MemorySheet(QString name, QList<QStringList> rows, int firstRow, int firstColumn)
    : name_(std::move(name)) {
    for (int i = 1; i < firstRow; ++i)
        grid_.append(QStringList());
    for (QStringList row : rows) {
        for (int i = 1; i < firstColumn; ++i)
            row.prepend(QString());
        grid_.append(row);
    }
}

// Gives 1 even for an empty or all-blank grid. Cells holding only empty text do not count as used.
int MemorySheet::lastUsedRow() {
    int last = 1;
    for (int r = 0; r < grid_.size(); ++r)
        for (const QString& t : grid_[r])
            if (!t.isEmpty())
                last = r + 1;
    return last;
}

int MemorySheet::lastUsedColumn() {
    int last = 1;
    for (const QStringList& row : grid_)
        for (int c = 0; c < row.size(); ++c)
            if (!row[c].isEmpty())
                last = std::max(last, c + 1);
    return last;
}

// The read is counted and onRead runs before the bounds check, so a read that throws is still
// counted. Row or column 0 throws, while a cell past the grid reads as empty.
QString MemorySheet::cellText(int row, int column) {
    ++reads;
    if (onRead)
        onRead(row, column);
    if (row < 1 || column < 1)
        throw AppError("Application-defined or object-defined error", 1004);
    if (row > grid_.size() || column > grid_[row - 1].size())
        return {};
    return grid_[row - 1][column - 1];
}

// When onDelete throws, nothing is recorded or removed. A row past the grid is still recorded, but
// the grid stays as it was.
void MemorySheet::deleteRow(int row) {
    if (onDelete)
        onDelete(row);
    deletedRows << row;
    if (row <= grid_.size())
        grid_.removeAt(row - 1);
}

void MemorySheet::deleteColumn(int column) {
    if (onDelete)
        onDelete(column);
    deletedColumns << column;
    for (QStringList& r : grid_)
        if (column <= r.size())
            r.removeAt(column - 1);
}

// The views point into grid_ and are valid only during each callback. Every cell handed over adds
// one to reads.
void MemorySheet::readRows(const std::function<void(int row, std::span<const QStringView> texts)>& row) {
    std::vector<QStringView> views;
    for (int r = 1; r <= grid_.size(); ++r) {
        views.assign(grid_[r - 1].begin(), grid_[r - 1].end());
        reads += int(views.size());
        row(r, views);
    }
}

void MemorySheet::dropLines(bool rows, std::vector<int> lines) {
    // From the last, so that each number still names the line it named before any went.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        rows ? deleteRow(*it) : deleteColumn(*it);
}

// Trims a copy the same way withoutTrailingEmpties does, so the grid itself keeps its trailing
// blanks.
QList<QStringList> MemorySheet::rows() const {
    QList<QStringList> out = grid_;
    for (QStringList& r : out)
        while (!r.isEmpty() && r.last().isEmpty())
            r.removeLast();
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

MemorySheet& MemoryWorkbook::addSheet(QString name, QList<QStringList> rows) {
    sheets.push_back(std::make_unique<MemorySheet>(std::move(name), std::move(rows)));
    return *sheets.back();
}

void MemoryWorkbook::saveAs(const QString& fileName) {
    if (onSave)
        onSave(fileName);
    savedAs << fileName;
}

MemoryWorkbook& MemoryOffice::add(const QString& path) {
    catalogue.push_back(std::make_unique<MemoryWorkbook>(path));
    return *catalogue.back();
}

namespace {

class MemoryInstance : public SpreadsheetApplication {
public:
    explicit MemoryInstance(MemoryOffice& office) : office_(office) {
        ++office_.instancesStarted;
        ++office_.instancesAlive;
    }
    ~MemoryInstance() override { quit(); }

    // The path is recorded and onOpen runs before the lookup, so a failed or refused open still
    // shows in opened. Opening a workbook twice lists it twice in open_.
    Workbook& open(const QString& path) override {
        office_.opened << path;
        if (office_.onOpen)
            office_.onOpen(path);
        for (auto& wb : office_.catalogue)
            if (wb->path == path) {
                open_.push_back(wb.get());
                return *wb;
            }
        throw AppError(QStringLiteral("'%1' could not be found.").arg(path), 1004);
    }
    int workbookCount() override { return int(open_.size()); }
    // Workbooks are numbered from 1, in the order they were opened.
    Workbook& workbook(int index) override { return *open_.at(size_t(index - 1)); }
    // quit runs only once, and the destructor also calls it, so instancesAlive drops exactly once
    // per instance.
    void quit() override {
        if (quit_)
            return;
        quit_ = true;
        ++office_.instancesQuit;
        --office_.instancesAlive;
    }

private:
    MemoryOffice& office_;
    std::vector<MemoryWorkbook*> open_;
    bool quit_ = false;
};

} // namespace

// The lambda captures this, so each instance refers back to this office.
SpreadsheetFactory MemoryOffice::factory() {
    return [this]() -> std::unique_ptr<SpreadsheetApplication> {
        return std::make_unique<MemoryInstance>(*this);
    };
}

} // namespace tl::test
