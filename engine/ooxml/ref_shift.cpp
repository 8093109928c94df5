/*
 * Turns a set of deleted rows or columns into a sorted list of source line numbers, answers
 * lookups against it by binary search, and uses those answers to rewrite A1 cell and range text. A
 * LineMap is built once, either from source numbers or by replaying deletions numbered as they
 * happened, and is only read after that. Range text goes through parseRange, then shiftRange,
 * which maps one axis through LineMap::mapRange, then formatRange. shiftRangeList applies this to
 * each item of a space-separated list.
 */
#include "ref_shift.h"

#include <algorithm>
#include <charconv>

namespace tl::ooxml {

LineMap LineMap::fromDeleted(std::vector<int> deleted) {
    // Sorting and dropping repeats give deleted_ the order that the binary searches of
    // deletedBefore, isDeleted and touches rely on.
    std::sort(deleted.begin(), deleted.end());
    deleted.erase(std::unique(deleted.begin(), deleted.end()), deleted.end());
    LineMap m;
    m.deleted_ = std::move(deleted);
    return m;
}

LineMap LineMap::fromSequence(const std::vector<int>& sequence) {
    if (sequence.empty())
        return {};
    // The k-th line still alive is the source line the k-th current line stands for: a
    // Fenwick tree of alive lines finds it in log time, so long runs of deletions stay cheap.
    int top = 0;
    for (int d : sequence)
        top = std::max(top, d);
    // There are at most sequence.size() deletions, so at least top + 1 lines stay alive, and every
    // d up to top still finds its line inside the tree.
    const int n = top + int(sequence.size()) + 1;
    std::vector<int> tree(size_t(n) + 1, 0);
    // Builds the tree with every line alive in linear time: each node passes its sum up to its
    // parent.
    for (int i = 1; i <= n; ++i) {
        tree[size_t(i)] += 1;
        const int parent = i + (i & -i);
        if (parent <= n)
            tree[size_t(parent)] += tree[size_t(i)];
    }
    // step becomes the largest power of two not above n, the first stride of the descent.
    int step = 1;
    while (step * 2 <= n)
        step *= 2;
    std::vector<int> deleted;
    deleted.reserve(sequence.size());
    for (int d : sequence) {
        if (d < 1)
            continue;
        int pos = 0;
        int rest = d;
        for (int s = step; s > 0; s /= 2) {
            if (pos + s <= n && tree[size_t(pos) + size_t(s)] < rest) {
                pos += s;
                rest -= tree[size_t(pos)];
            }
        }
        const int line = pos + 1;
        if (line > n)
            continue;
        deleted.push_back(line);
        // Marks the found line dead so that later deletions count past it.
        for (int i = line; i <= n; i += i & -i)
            tree[size_t(i)] -= 1;
    }
    return fromDeleted(std::move(deleted));
}

int LineMap::deletedBefore(int line) const {
    return int(std::lower_bound(deleted_.begin(), deleted_.end(), line) - deleted_.begin());
}

bool LineMap::isDeleted(int line) const {
    return std::binary_search(deleted_.begin(), deleted_.end(), line);
}

int LineMap::map(int line) const {
    return isDeleted(line) ? 0 : line - deletedBefore(line);
}

bool LineMap::touches(int first, int last) const {
    auto it = std::lower_bound(deleted_.begin(), deleted_.end(), first);
    return it != deleted_.end() && *it <= last;
}

int LineMap::mapClamped(int line) const {
    int newLine = line - deletedBefore(line);
    return std::max(1, newLine);
}

std::optional<std::pair<int, int>> LineMap::mapRange(int first, int last, int sheetEnd) const {
    if (first > last)
        std::swap(first, last);
    // Counts the deleted lines inside [first, last]; when they fill the whole span, the range
    // vanishes.
    const int removed = deletedBefore(last + 1) - deletedBefore(first);
    if (removed == last - first + 1)
        return std::nullopt;
    // newFirst is the new number of the range's first survivor, and the survivors stay contiguous,
    // so newLast follows from their count. With 3 and 4 deleted, [2, 6] becomes [2, 4] and [3, 5]
    // becomes [3, 3].
    const int newFirst = first - deletedBefore(first);
    int newLast = newFirst + (last - first + 1 - removed) - 1;
    if (last >= sheetEnd)
        newLast = sheetEnd;
    return std::make_pair(newFirst, newLast);
}

int parseColumn(std::string_view letters) {
    if (letters.empty() || letters.size() > 3)
        return 0;
    int c = 0;
    for (char ch : letters) {
        if (ch >= 'a' && ch <= 'z')
            ch = char(ch - 'a' + 'A');
        if (ch < 'A' || ch > 'Z')
            return 0;
        // Letters count in bijective base 26: "AB" is 1 × 26 + 2 = 28.
        c = c * 26 + (ch - 'A' + 1);
    }
    return c <= kMaxColumn ? c : 0;
}

std::string columnName(int column) {
    std::string s;
    // Inverse of parseColumn: 28 gives remainder 1 ('B') and then 0 ('A'), so "AB"; 0 or less
    // gives an empty string.
    while (column > 0) {
        const int r = (column - 1) % 26;
        s.insert(s.begin(), char('A' + r));
        column = (column - 1) / 26;
    }
    return s;
}

std::optional<CellAddress> parseCell(std::string_view t) {
    CellAddress a;
    size_t i = 0;
    if (i < t.size() && t[i] == '$') {
        a.columnAbsolute = true;
        ++i;
    }
    const size_t letters = i;
    while (i < t.size() && ((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z')))
        ++i;
    a.column = parseColumn(t.substr(letters, i - letters));
    if (a.column == 0)
        return std::nullopt;
    if (i < t.size() && t[i] == '$') {
        a.rowAbsolute = true;
        ++i;
    }
    // The row must start with 1 to 9 and have at most seven characters, which refuses leading
    // zeros and keeps the number within int; from_chars must then consume all of the rest.
    if (i >= t.size() || t[i] < '1' || t[i] > '9' || t.size() - i > 7)
        return std::nullopt;
    const char* end = t.data() + t.size();
    auto [p, ec] = std::from_chars(t.data() + i, end, a.row);
    if (ec != std::errc() || p != end || a.row < 1 || a.row > kMaxRow)
        return std::nullopt;
    return a;
}

std::string formatCell(const CellAddress& a) {
    std::string s;
    if (a.columnAbsolute)
        s += '$';
    s += columnName(a.column);
    if (a.rowAbsolute)
        s += '$';
    s += std::to_string(a.row);
    return s;
}

std::optional<RangeAddress> parseRange(std::string_view t) {
    const size_t colon = t.find(':');
    // Without a colon, substr takes the whole text and the one cell stands for both ends.
    auto first = parseCell(t.substr(0, colon));
    if (!first)
        return std::nullopt;
    if (colon == std::string_view::npos)
        return RangeAddress{*first, *first};
    auto last = parseCell(t.substr(colon + 1));
    if (!last)
        return std::nullopt;
    return RangeAddress{*first, *last};
}

std::string formatRange(const RangeAddress& r) {
    std::string s = formatCell(r.first);
    // A range is written as one cell only when both ends agree in position and in each dollar
    // sign.
    if (r.first.row != r.last.row || r.first.column != r.last.column ||
        r.first.rowAbsolute != r.last.rowAbsolute || r.first.columnAbsolute != r.last.columnAbsolute) {
        s += ':';
        s += formatCell(r.last);
    }
    return s;
}

std::optional<RangeAddress> shiftRange(const RangeAddress& range, Axis axis, const LineMap& map) {
    RangeAddress r = range;
    // a and b refer into the copy, so only the chosen axis changes. The bounds are passed in
    // ascending order and written back that way, so a reversed range comes out ascending.
    int& a = axis == Axis::Rows ? r.first.row : r.first.column;
    int& b = axis == Axis::Rows ? r.last.row : r.last.column;
    const auto m = map.mapRange(std::min(a, b), std::max(a, b), axis == Axis::Rows ? kMaxRow : kMaxColumn);
    if (!m)
        return std::nullopt;
    a = m->first;
    b = m->second;
    return r;
}

std::string shiftRangeList(std::string_view list, Axis axis, const LineMap& map, bool* ok) {
    std::string out;
    if (ok)
        *ok = true;
    size_t i = 0;
    // Runs of spaces are skipped. An item that fails to parse returns the whole list unchanged and
    // sets *ok, if given, to false. Ranges that vanish are dropped from the rebuilt list.
    while (i < list.size()) {
        while (i < list.size() && list[i] == ' ')
            ++i;
        size_t j = i;
        while (j < list.size() && list[j] != ' ')
            ++j;
        if (j > i) {
            const std::string_view item = list.substr(i, j - i);
            auto range = parseRange(item);
            if (!range) {
                if (ok)
                    *ok = false;
                return std::string(list);
            }
            if (auto shifted = shiftRange(*range, axis, map)) {
                if (!out.empty())
                    out += ' ';
                out += formatRange(*shifted);
            }
        }
        i = j;
    }
    return out;
}

} // namespace tl::ooxml
