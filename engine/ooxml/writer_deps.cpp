/*
 * Decides whether deleting rows or columns leaves the formulas of a workbook correct, and throws
 * Declined when it would not. The constructor reads each formula cell once. It records the cell as
 * an Owner and collects the ranges its text reads, resolving defined names recursively and
 * widening a shared formula over its followers. It then indexes those ranges per target sheet, by
 * rows and by columns, sorted by first line with a running maximum of last lines. For each deleted
 * line, checkDeletion asks readersOf and movedBy which surviving formulas read that line or use
 * ROW or COLUMN on that sheet. Anything collect cannot follow leaves a reason in fragile_; after
 * that, any deletion declines while a formula still stands.
 */
#include "writer_deps.h"

#include "formula_refs.h"
#include "ooxml_declined.h"

#include <algorithm>
#include <set>

namespace tl::ooxml {

namespace {

// Ranges read by all the formulas together, names resolved, beyond which a workbook is left to
// the office rather than held in memory range by range.
constexpr size_t kMostRangesRead = size_t(1) << 22;

// Functions whose result depends on where cells stand, not only on what they hold.
const std::set<std::string>& positionalFunctions() {
    static const std::set<std::string> s{
        "ROW",         "COLUMN",       "OFFSET",      "INDIRECT",     "CELL",
        "INFO",        "ADDRESS",      "FORMULATEXT", "GETPIVOTDATA", "_XLFN.FORMULATEXT",
        "_XLFN.SHEET", "_XLFN.SHEETS", "SHEET",       "SHEETS",       "AREAS"};
    return s;
}

// Of those, the ones a formula of a cell can be computed again with: they give where the cell
// or a cell it names stands now.
bool givesLine(const std::string& fn) {
    return fn == "ROW" || fn == "COLUMN";
}

// Formulas giving lines are computed again after every deletion that could move them; past this
// many, the office does the workbook rather than each deletion computing them all.
constexpr size_t kMostFormulasGivingLines = 1000;

} // namespace

// Sheets are matched with sameSheetName by linear search. A sheet gets its entry on its first
// deletion, and the full axis length is passed to DeletedLines::remove.
int DeletedSourceLines::remove(const std::string& sheet, int current) {
    const int lines = axis_ == Axis::Rows ? kMaxRow : kMaxColumn;
    for (auto& [name, gone] : sheets_)
        if (sameSheetName(name, sheet))
            return gone.remove(current, lines);
    sheets_.emplace_back(sheet, DeletedLines());
    return sheets_.back().second.remove(current, lines);
}

// A sheet with no deletions has nothing gone, so the result is false.
bool DeletedSourceLines::allGone(const std::string& sheet, int first, int last) const {
    for (const auto& [name, gone] : sheets_)
        if (sameSheetName(name, sheet))
            return gone.goneBetween(first, last) == last - first + 1;
    return false;
}

FormulaDependencies::FormulaDependencies(const std::vector<SheetFormulas>& sheets,
                                         const std::vector<DefinedName>& names,
                                         const std::vector<std::string>& sheetNames)
    : names_(names), sheetNames_(sheetNames) {
    std::vector<Dep> read;
    for (const SheetFormulas& s : sheets)
        for (const CellFormula& f : s.formulas) {
            // An Owner is recorded for every formula, even after fragile_ is set and collect
            // returns at once, because the fragile branch of checkDeletion walks all of them.
            owners_.push_back({s.sheet, f.row, f.lastRow, f.column, f.lastColumn});
            read.clear();
            // givingLines_ is reset for each formula; collect sets it only for ROW or COLUMN at
            // the top level of a cell formula.
            givingLines_ = false;
            collect(f.text, s.sheet, &f, read, 0);
            if (givingLines_) {
                // The result of such a formula can change when lines move on its own sheet or on
                // any sheet it reads, so those sheets are kept for movedBy.
                std::vector<std::string> sheetsRead{s.sheet};
                for (const Dep& d : read)
                    sheetsRead.push_back(d.target);
                positional_.push_back({owners_.size() - 1, std::move(sheetsRead)});
                if (positional_.size() > kMostFormulasGivingLines)
                    fragile_ = "a formula using ROW or COLUMN in more cells than this route computes again";
            }
            for (Dep& d : read) {
                d.owner = owners_.size() - 1;
                deps_.push_back(std::move(d));
            }
            // Past the limit the ranges are dropped to bound memory; from then on fragile_ decides
            // every deletion.
            if (deps_.size() > kMostRangesRead) {
                fragile_ = "formulas that read more ranges than this route follows";
                deps_.clear();
            }
        }
    // Each range read is filed twice under its target sheet, once by rows and once by columns.
    // Each entry keeps its owner and its index k in deps_, so readersOfCell can check the other
    // axis.
    for (size_t k = 0; k < deps_.size(); ++k) {
        const Dep& d = deps_[k];
        auto at = std::find_if(reach_.begin(), reach_.end(),
                               [&](const SheetReach& r) { return sameSheetName(r.sheet, d.target); });
        if (at == reach_.end())
            at = reach_.insert(reach_.end(), SheetReach{d.target, {}, {}});
        at->rows.push_back({d.firstRow, d.lastRow, 0, d.owner, d.rows, k});
        at->columns.push_back({d.firstColumn, d.lastColumn, 0, d.owner, d.columns, k});
    }
    for (SheetReach& r : reach_)
        for (std::vector<Reach>* list : {&r.rows, &r.columns}) {
            std::sort(list->begin(), list->end(),
                      [](const Reach& a, const Reach& b) { return a.first < b.first; });
            // widest is the greatest last line among this entry and all entries before it in
            // sorted order. readersOf stops walking back once widest falls below the line.
            int widest = 0;
            for (Reach& x : *list)
                x.widest = widest = std::max(widest, x.last);
        }
}

void FormulaDependencies::collect(const std::string& text, const std::string& sheet, const CellFormula* cell,
                                  std::vector<Dep>& out, int depth) {
    if (!fragile_.empty())
        return;
    const FormulaParts parts = formulaParts(text);
    if (!parts.understood) {
        fragile_ = "a formula that could not be read";
        return;
    }
    if (parts.structured) {
        fragile_ = "a formula with a structured reference";
        return;
    }
    for (const std::string& fn : parts.functions) {
        if (!positionalFunctions().count(fn))
            continue;
        // In a name, the cell the line is of depends on the formula that uses it.
        if (givesLine(fn) && depth == 0 && cell) {
            givingLines_ = true;
            continue;
        }
        // Any other positional function, or ROW or COLUMN inside a name, makes the workbook
        // fragile.
        fragile_ = "a formula using " + fn;
        return;
    }
    for (const FormulaRef& r : parts.refs) {
        if (r.external)
            continue;
        if (!r.lastSheet.empty()) {
            fragile_ = "a reference across several sheets";
            return;
        }
        Dep d{
            r.sheet.empty() ? sheet : r.sheet, r.firstRow, r.lastRow, r.firstColumn, r.lastColumn, 0, {}, {}};
        if (cell && r.relative) {
            // a shared formula's followers read the same cells moved by their distance
            const int down = cell->lastRow - cell->row, right = cell->lastColumn - cell->column;
            if (r.firstRowRelative || r.lastRowRelative)
                d.lastRow = std::min(kMaxRow, d.lastRow + down);
            if (r.firstColumnRelative || r.lastColumnRelative)
                d.lastColumn = std::min(kMaxColumn, d.lastColumn + right);
            // Each follower reads its own lines only when both bounds move with it: with one
            // fixed, which followers read a line is left to the whole area.
            if (!cell->array) {
                // The reading keeps the master's own bounds; readersOf shifts them by each
                // follower's offset. An array formula keeps only the widened area.
                if (r.firstRowRelative && r.lastRowRelative && down > 0)
                    d.rows = {true, r.firstRow, r.lastRow};
                if (r.firstColumnRelative && r.lastColumnRelative && right > 0)
                    d.columns = {true, r.firstColumn, r.lastColumn};
            }
        }
        out.push_back(std::move(d));
    }
    for (const std::string& n : parts.names) {
        if (depth > 8) {
            fragile_ = "names that refer to each other too deeply";
            return;
        }
        std::string name = n;
        // An unqualified name is looked up in the scope of the formula's sheet; "Sheet!Name" gives
        // its scope explicitly.
        std::string scope = sheet;
        const size_t bang = n.rfind('!');
        if (bang != std::string::npos) {
            scope = unquoteSheet(n.substr(0, bang));
            name = n.substr(bang + 1);
        }
        const DefinedName* found = nullptr;
        // A name local to the scope sheet is taken in preference to a global one; among global
        // names, the first listed wins.
        for (const DefinedName& d : names_) {
            if (!sameSheetName(d.name, name))
                continue;
            const bool local = d.localSheet >= 0 && d.localSheet < int(sheetNames_.size()) &&
                               sameSheetName(sheetNames_[size_t(d.localSheet)], scope);
            if (local || (d.localSheet < 0 && !found))
                found = &d;
        }
        if (!found) {
            fragile_ = "a formula with a name this route does not know (" + n + ")";
            return;
        }
        // Unqualified references in a global name point at the sheet that uses it, so the cache
        // key pairs the name with that sheet.
        const std::string scopeSheet = found->localSheet >= 0 && found->localSheet < int(sheetNames_.size())
                                           ? sheetNames_[size_t(found->localSheet)]
                                           : sheet;
        const auto key = std::make_pair(found, scopeSheet);
        auto it = resolved_.find(key);
        if (it == resolved_.end()) {
            std::vector<Dep> read;
            // Names are expanded with no cell, so their references are not widened and ROW or
            // COLUMN inside them is refused. Their ranges are deduplicated and cached for every
            // later use of the same key.
            collect(found->text, scopeSheet, nullptr, read, depth + 1);
            if (!fragile_.empty())
                return;
            std::sort(read.begin(), read.end());
            read.erase(std::unique(read.begin(), read.end(),
                                   [](const Dep& a, const Dep& b) { return !(a < b) && !(b < a); }),
                       read.end());
            it = resolved_.emplace(key, std::move(read)).first;
        }
        out.insert(out.end(), it->second.begin(), it->second.end());
        if (out.size() > kMostRangesRead) {
            fragile_ = "formulas that read more ranges than this route follows";
            return;
        }
    }
}

std::vector<const FormulaDependencies::Owner*>
FormulaDependencies::readersOf(const std::string& sheet, Axis axis, int line,
                               const DeletedSourceLines& deleted) const {
    std::vector<const Owner*> readers;
    if (!fragile_.empty())
        return readers;
    const bool rows = axis == Axis::Rows;
    for (const SheetReach& r : reach_) {
        if (!sameSheetName(r.sheet, sheet))
            continue;
        const std::vector<Reach>& list = rows ? r.rows : r.columns;
        // Ranges that start after the line cannot hold it; of those before, only as far back as
        // some range still reaches the line.
        auto it = std::upper_bound(list.begin(), list.end(), line,
                                   [](int n, const Reach& x) { return n < x.first; });
        // Walks back from the last range starting at or before the line, skipping any that end
        // before it.
        while (it != list.begin()) {
            --it;
            if (it->widest < line)
                break;
            if (it->last < line)
                continue;
            const Owner& o = owners_[it->owner];
            // A formula whose own cells are all deleted no longer counts.
            const bool gone = rows ? deleted.allGone(o.sheet, o.row, o.lastRow)
                                   : deleted.allGone(o.sheet, o.column, o.lastColumn);
            if (gone)
                continue;
            if (it->reading.slides) {
                // Of a shared formula's cells, only those whose own lines hold this one read it:
                // a formula filled down over its own row's cells reads nothing of the rows that
                // go with its other cells.
                const int master = rows ? o.row : o.column;
                const int last = rows ? o.lastRow : o.lastColumn;
                const int from = std::max(master, master + line - it->reading.readLast);
                const int to = std::min(last, master + line - it->reading.readFirst);
                if (from > to || deleted.allGone(o.sheet, from, to))
                    continue;
            }
            // An owner reached through several of its ranges is listed once.
            if (std::find(readers.begin(), readers.end(), &o) == readers.end())
                readers.push_back(&o);
        }
    }
    return readers;
}

std::vector<const FormulaDependencies::Owner*>
FormulaDependencies::movedBy(const std::string& sheet, Axis axis, const DeletedSourceLines& deleted) const {
    std::vector<const Owner*> moved;
    if (!fragile_.empty())
        return moved;
    // Any surviving formula that gives lines and reads or stands on this sheet counts, whichever
    // line is deleted.
    for (const Positional& p : positional_) {
        const Owner& o = owners_[p.owner];
        if (axis == Axis::Rows ? deleted.allGone(o.sheet, o.row, o.lastRow)
                               : deleted.allGone(o.sheet, o.column, o.lastColumn))
            continue;
        if (std::any_of(p.sheetsRead.begin(), p.sheetsRead.end(),
                        [&](const std::string& s) { return sameSheetName(s, sheet); }))
            moved.push_back(&o);
    }
    return moved;
}

std::vector<const FormulaDependencies::Owner*> FormulaDependencies::readersOfCell(const std::string& sheet,
                                                                                  int row, int column) const {
    std::vector<const Owner*> readers;
    for (const SheetReach& r : reach_) {
        if (!sameSheetName(r.sheet, sheet))
            continue;
        // The ranges that hold the row, found as a deletion finds them.
        auto it = std::upper_bound(r.rows.begin(), r.rows.end(), row,
                                   [](int n, const Reach& x) { return n < x.first; });
        while (it != r.rows.begin()) {
            --it;
            if (it->widest < row)
                break;
            // Entries are sorted by row only, so the column is checked against the range kept in
            // deps_. This query ignores deletions and the offsets of shared formulas' followers.
            const Dep& d = deps_[it->dep];
            if (it->last < row || column < d.firstColumn || d.lastColumn < column)
                continue;
            const Owner* o = &owners_[d.owner];
            if (std::find(readers.begin(), readers.end(), o) == readers.end())
                readers.push_back(o);
        }
    }
    return readers;
}

void FormulaDependencies::checkDeletion(const std::string& sheet, Axis axis, int line,
                                        const DeletedSourceLines& deleted,
                                        const Recomputed& recomputed) const {
    const bool rows = axis == Axis::Rows;
    // When fragile_ is set, the collected ranges are incomplete, so the deletion declines while
    // any formula still stands.
    if (!fragile_.empty()) {
        // only formulas still standing count
        for (const Owner& o : owners_)
            if (!(rows ? deleted.allGone(o.sheet, o.row, o.lastRow)
                       : deleted.allGone(o.sheet, o.column, o.lastColumn)))
                throw Declined(QString::fromStdString(fragile_));
        return;
    }
    // A reader passes only when recomputed accepts it; otherwise the message names the formula's
    // first cell.
    for (const Owner* o : readersOf(sheet, axis, line, deleted)) {
        if (recomputed && recomputed(*o))
            continue;
        throw Declined(QString::fromStdString("a formula (" + o->sheet + "!" + columnName(o->column) +
                                              std::to_string(o->row) +
                                              ") reads a cell that a deletion removes"));
    }
    // Formulas that give lines on this sheet are then checked on the same terms.
    for (const Owner* o : movedBy(sheet, axis, deleted)) {
        if (recomputed && recomputed(*o))
            continue;
        throw Declined(QString::fromStdString("a formula (" + o->sheet + "!" + columnName(o->column) +
                                              std::to_string(o->row) +
                                              ") gives a line that a deletion moves"));
    }
}

} // namespace tl::ooxml
