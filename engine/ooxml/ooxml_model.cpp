#include "ooxml_model.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tl::ooxml {

std::span<Cell> CellStore::add(std::span<const Cell> cells) {
    // A block holds many rows (1.5 MB); a row larger than that has a block of its own.
    constexpr std::size_t kBlockCells = std::size_t(1) << 16;
    if (cells.empty())
        return {};
    if (room_ - used_ < cells.size()) {
        const std::size_t room = std::max(kBlockCells, cells.size());
        // Untouched, the block's room costs no memory: its pages are taken as cells arrive.
        auto* block = static_cast<Cell*>(std::malloc(room * sizeof(Cell)));
        if (!block)
            throw std::bad_alloc();
        blocks_.emplace_back(block);
        used_ = 0;
        room_ = room;
    }
    Cell* at = blocks_.back().get() + used_;
    std::memcpy(static_cast<void*>(at), cells.data(), cells.size() * sizeof(Cell));
    used_ += cells.size();
    return {at, cells.size()};
}

namespace {
auto rowAt(std::vector<Row>& rows, int row) {
    return std::lower_bound(rows.begin(), rows.end(), row, [](const Row& r, int n) { return r.number < n; });
}
} // namespace

namespace {
bool counts(const WorkbookModel& book, const Cell& c) {
    if (c.type != CellType::Blank)
        return true;
    return c.style < book.cellFormats.size() && book.cellFormats[c.style].visible;
}
} // namespace

int lastUsedRow(const WorkbookModel& book, const Sheet& sheet) {
    for (auto r = sheet.rows.rbegin(); r != sheet.rows.rend(); ++r)
        for (const Cell& c : r->cells)
            if (counts(book, c))
                return r->number;
    return 1;
}

int lastUsedColumn(const WorkbookModel& book, const Sheet& sheet) {
    int last = 1;
    for (const Row& r : sheet.rows)
        for (auto c = r.cells.rbegin(); c != r.cells.rend(); ++c)
            if (counts(book, *c)) {
                last = std::max(last, int(c->column));
                break;
            }
    return last;
}

const Cell* findCell(const Sheet& sheet, int row, int column, std::size_t* rowHint) {
    auto r = rowHint && *rowHint < sheet.rows.size() && sheet.rows[*rowHint].number == row
                 ? sheet.rows.begin() + std::ptrdiff_t(*rowHint)
                 : std::lower_bound(sheet.rows.begin(), sheet.rows.end(), row,
                                    [](const Row& x, int n) { return x.number < n; });
    if (r == sheet.rows.end() || r->number != row)
        return nullptr;
    if (rowHint)
        *rowHint = std::size_t(r - sheet.rows.begin());
    auto c = std::lower_bound(r->cells.begin(), r->cells.end(), column,
                              [](const Cell& x, int n) { return x.column < n; });
    if (c == r->cells.end() || c->column != column)
        return nullptr;
    return &*c;
}

void deleteSheetRow(Sheet& sheet, int row) {
    auto it = rowAt(sheet.rows, row);
    if (it != sheet.rows.end() && it->number == row)
        it = sheet.rows.erase(it);
    for (; it != sheet.rows.end(); ++it)
        --it->number;
    sheet.deletions.push_back({DeletionKind::Row, row});
}

void deleteSheetColumn(Sheet& sheet, int column) {
    for (Row& r : sheet.rows) {
        auto c = std::lower_bound(r.cells.begin(), r.cells.end(), column,
                                  [](const Cell& x, int n) { return x.column < n; });
        auto at = std::size_t(c - r.cells.begin());
        if (c != r.cells.end() && c->column == column) {
            std::move(c + 1, r.cells.end(), c);
            r.cells = r.cells.first(r.cells.size() - 1);
        }
        for (; at < r.cells.size(); ++at)
            --r.cells[at].column;
    }
    sheet.deletions.push_back({DeletionKind::Column, column});
}

} // namespace tl::ooxml
