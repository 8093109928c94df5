// Where rows (or columns) of a sheet go when some of them are deleted, and what becomes of cell
// addresses and ranges: single cells in a deleted line become invalid, ranges that lose some of
// their lines shrink, ranges that lose all of them become invalid, everything after moves up.
#pragma once

#include "ooxml_model.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tl::ooxml {

constexpr int kMaxRow = kMaxRows;
constexpr int kMaxColumn = kMaxColumns;

// The deleted lines of one sheet, numbered as in the source.
class LineMap {
public:
    LineMap() = default;
    // From deletions in the order they happened, each numbered as the sheet stood at that moment.
    static LineMap fromSequence(const std::vector<int>& sequence);
    // From source numbers; order and repeats do not matter.
    static LineMap fromDeleted(std::vector<int> deleted);

    bool empty() const { return deleted_.empty(); }
    const std::vector<int>& deleted() const { return deleted_; }
    bool isDeleted(int line) const;
    // The new number of a line that survives; 0 for a deleted one.
    int map(int line) const;
    // The new bounds of [first, last], or nothing when every line of it went. A range that
    // reaches the sheet's end keeps reaching it, as both office suites do with whole columns.
    std::optional<std::pair<int, int>> mapRange(int first, int last, int sheetEnd) const;
    // True when some line of [first, last] is deleted.
    bool touches(int first, int last) const;
    // The first surviving line at or after `line`, mapped (clamped to the last survivor).
    int mapClamped(int line) const;

private:
    int deletedBefore(int line) const; // deleted lines < line
    std::vector<int> deleted_;         // sorted, unique
};

// A1 cell addresses. Columns and rows are 1-based.
struct CellAddress {
    int row = 0;
    int column = 0;
    bool rowAbsolute = false;
    bool columnAbsolute = false;
};

std::optional<CellAddress> parseCell(std::string_view text);
std::string formatCell(const CellAddress& cell);
std::string columnName(int column);
// Letters only ("A", "$XFD"), 0 when not a column.
int parseColumn(std::string_view letters);

struct RangeAddress {
    CellAddress first;
    CellAddress last;
};
// "A1" or "A1:C5"; whole rows and columns are not used in attributes.
std::optional<RangeAddress> parseRange(std::string_view text);
std::string formatRange(const RangeAddress& range);

enum class Axis { Rows, Columns };

// A range attribute (ref, sqref item) after the deletions; nothing when it vanished.
std::optional<RangeAddress> shiftRange(const RangeAddress& range, Axis axis, const LineMap& map);
// A space-separated list of ranges (sqref); empty when every range vanished.
std::string shiftRangeList(std::string_view list, Axis axis, const LineMap& map, bool* ok = nullptr);

} // namespace tl::ooxml
