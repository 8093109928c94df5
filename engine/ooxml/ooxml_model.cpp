#include "ooxml_model.h"

#include "workbook_limits.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace tl::ooxml {

namespace {

// The first block of a sheet is small, so that a workbook of many small sheets stays small.
// Past it a sheet is large: its blocks are huge pages where the system offers them on request,
// since taking 12 MB of cells a 4 KB page at a time costs more than reading them.
constexpr std::size_t kFirstBlockCells = 4096;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// `bytes` (a multiple of kHugePage) aligned on a huge page; nullptr when refused.
void* mapHuge(std::size_t bytes) {
    void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    // The mapping is one huge page longer than asked: what lies before the first huge page
    // boundary and after the block goes back.
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(raw) % kHugePage;
    const std::size_t head = misalignment == 0 ? 0 : kHugePage - misalignment;
    char* block = static_cast<char*>(raw) + head;
    if (head > 0)
        munmap(raw, head);
    munmap(block + bytes, kHugePage - head);
    // Only advice: where transparent huge pages are off, the block has ordinary pages.
    madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

} // namespace

CellStore::CellStore(CellStore&& other) noexcept
    : blocks_(std::exchange(other.blocks_, {})), budget_(other.budget_),
      free_(std::exchange(other.free_, nullptr)), room_(std::exchange(other.room_, 0)) {}

CellStore& CellStore::operator=(CellStore&& other) noexcept {
    if (this != &other) {
        release();
        blocks_ = std::exchange(other.blocks_, {});
        budget_ = other.budget_;
        free_ = std::exchange(other.free_, nullptr);
        room_ = std::exchange(other.room_, 0);
    }
    return *this;
}

CellStore::~CellStore() {
    release();
}

void CellStore::release() noexcept {
    for (const Block& b : blocks_) {
        if (b.mapped)
            munmap(b.base, b.bytes);
        else
            std::free(b.base);
    }
    blocks_.clear();
    free_ = nullptr;
    room_ = 0;
}

std::span<Cell> CellStore::add(std::span<const Cell> cells) {
    if (cells.empty())
        return {};
    if (room_ < cells.size()) {
        // Untouched, a block's room costs no memory: its pages are taken as cells arrive.
        Block block{nullptr, 0, false};
        const bool first = blocks_.empty() && cells.size() <= kFirstBlockCells;
        block.bytes = first ? kFirstBlockCells * sizeof(Cell)
                            : (cells.size() * sizeof(Cell) + kHugePage - 1) / kHugePage * kHugePage;
        if (budget_)
            budget_->charge((long long)block.bytes);
        if (first) {
            block.base = std::malloc(block.bytes);
        } else {
            block.base = mapHuge(block.bytes);
            block.mapped = true;
        }
        if (!block.base)
            throw std::bad_alloc();
        blocks_.push_back(block);
        free_ = static_cast<Cell*>(block.base);
        room_ = block.bytes / sizeof(Cell);
    }
    Cell* at = free_;
    std::memcpy(static_cast<void*>(at), cells.data(), cells.size() * sizeof(Cell));
    free_ += cells.size();
    room_ -= cells.size();
    return {at, cells.size()};
}

int DeletedLines::sourceOf(int current) const {
    if (count_ == 0 || current < 1)
        return current;
    // Descend the tree to the current-th line still there.
    int at = 0;
    int rest = current;
    for (int step = top_; step > 0; step /= 2) {
        const int next = at + step;
        if (next < int(tree_.size())) {
            const int alive = (next & -next) - tree_[size_t(next)];
            if (alive < rest) {
                at = next;
                rest -= alive;
            }
        }
    }
    // Past the tracked lines every line is still there.
    return at + rest;
}

void DeletedLines::grow(int size) {
    gone_.resize(size_t(size), 0);
    tree_.assign(size_t(size), 0);
    for (int i = 1; i < size; ++i) {
        tree_[size_t(i)] += gone_[size_t(i)];
        if (const int up = i + (i & -i); up < size)
            tree_[size_t(up)] += tree_[size_t(i)];
    }
    top_ = 1;
    while (top_ * 2 < size)
        top_ *= 2;
}

int DeletedLines::currentOf(int source) const {
    return source - goneBetween(1, source);
}

bool DeletedLines::deleted(int source) const {
    return source >= 1 && size_t(source) < gone_.size() && gone_[size_t(source)];
}

int DeletedLines::goneBetween(int first, int last) const {
    auto upTo = [&](int line) {
        int gone = 0;
        for (int i = std::min(line, int(tree_.size()) - 1); i > 0; i -= i & -i)
            gone += tree_[size_t(i)];
        return gone;
    };
    return count_ == 0 || last < first ? 0 : upTo(last) - upTo(first - 1);
}

int DeletedLines::remove(int current, int lines) {
    // Exact while no line past the tree is gone: the tree reaches as far as the deletions have.
    const int source = sourceOf(current);
    ++count_;
    if (source < 1 || source > lines)
        return source; // beyond every line tracked: nothing there moves
    if (size_t(source) >= tree_.size())
        grow(std::min(std::max(int(tree_.size()) * 2, source + 1), lines + 1));
    gone_[size_t(source)] = 1;
    for (int i = source; i < int(tree_.size()); i += i & -i)
        ++tree_[size_t(i)];
    return source;
}

namespace {
bool counts(const WorkbookModel& book, const Cell& c) {
    if (c.type != CellType::Blank)
        return true;
    return c.style < book.cellFormats.size() && book.cellFormats[c.style].visible;
}
} // namespace

int lastUsedRow(const WorkbookModel& book, const Sheet& sheet) {
    for (auto r = sheet.rows.rbegin(); r != sheet.rows.rend(); ++r) {
        if (sheet.deletedRows.deleted(r->number))
            continue;
        for (const Cell& c : r->cells)
            if (counts(book, c))
                return sheet.deletedRows.currentOf(r->number);
    }
    return 1;
}

int lastUsedColumn(const WorkbookModel& book, const Sheet& sheet) {
    int last = 1;
    for (const Row& r : sheet.rows) {
        if (sheet.deletedRows.deleted(r.number))
            continue;
        for (auto c = r.cells.rbegin(); c != r.cells.rend(); ++c)
            if (counts(book, *c)) {
                last = std::max(last, int(c->column));
                break;
            }
    }
    return last;
}

const Cell* findCell(const Sheet& sheet, int row, int column, RowHint* hint) {
    // A line that was deleted is never the source of a place now, so the row found is there.
    if (hint && hint->current == row && hint->deletions == sheet.deletions.size()) {
        row = hint->source;
    } else {
        const int current = row;
        row = sheet.deletedRows.sourceOf(row);
        if (hint)
            *hint = {hint->index, current, row, sheet.deletions.size()};
    }
    // Row numbers as read are unique, so a hit at the hinted place is the right row.
    auto r = hint && hint->index < sheet.rows.size() && sheet.rows[hint->index].number == row
                 ? sheet.rows.begin() + std::ptrdiff_t(hint->index)
                 : std::lower_bound(sheet.rows.begin(), sheet.rows.end(), row,
                                    [](const Row& x, int n) { return x.number < n; });
    if (r == sheet.rows.end() || r->number != row)
        return nullptr;
    if (hint)
        hint->index = std::size_t(r - sheet.rows.begin());
    // A row without gaps holds column N at N - 1: a scan finds it there at once.
    if (const auto dense = std::size_t(column - 1);
        dense < r->cells.size() && r->cells[dense].column == column)
        return &r->cells[dense];
    auto c = std::lower_bound(r->cells.begin(), r->cells.end(), column,
                              [](const Cell& x, int n) { return x.column < n; });
    if (c == r->cells.end() || c->column != column)
        return nullptr;
    return &*c;
}

void deleteSheetRow(Sheet& sheet, int row) {
    const int lines = sheet.rows.empty() ? 1 : sheet.rows.back().number;
    sheet.deletedRows.remove(row, lines);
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
    sheet.deletedColumns.remove(column, kMaxColumns);
    sheet.deletions.push_back({DeletionKind::Column, column});
}

const CellFormula* splitArray(const Sheet& sheet, bool rows, int index) {
    if (sheet.arrays.empty())
        return nullptr;
    const int line = rows ? sheet.deletedRows.sourceOf(index) : sheet.deletedColumns.sourceOf(index);
    for (const std::size_t at : sheet.arrays) {
        const CellFormula& f = sheet.formulas[at];
        const int first = rows ? f.row : f.column;
        const int last = rows ? f.lastRow : f.lastColumn;
        if (first <= line && line <= last && first != last)
            return &f;
    }
    return nullptr;
}

} // namespace tl::ooxml
