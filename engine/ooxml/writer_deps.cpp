#include "writer_deps.h"

#include "formula_refs.h"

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

bool lineGone(const std::map<std::string, std::vector<int>>& deleted, const std::string& sheet, int first,
              int last) {
    for (const auto& [name, lines] : deleted) {
        if (!sameSheetName(name, sheet))
            continue;
        // gone when every line of [first, last] is deleted
        const auto lo = std::lower_bound(lines.begin(), lines.end(), first);
        const auto hi = std::upper_bound(lines.begin(), lines.end(), last);
        return hi - lo == last - first + 1;
    }
    return false;
}

} // namespace

int deleteSourceLine(std::vector<int>& deletedSorted, int current) {
    int s = current;
    for (int d : deletedSorted) {
        if (d <= s)
            ++s;
        else
            break;
    }
    deletedSorted.insert(std::upper_bound(deletedSorted.begin(), deletedSorted.end(), s), s);
    return s;
}

FormulaDependencies::FormulaDependencies(const std::vector<SheetFormulas>& sheets,
                                         const std::vector<DefinedName>& names,
                                         const std::vector<std::string>& sheetNames)
    : names_(names), sheetNames_(sheetNames) {
    std::vector<Dep> read;
    for (const SheetFormulas& s : sheets)
        for (const CellFormula& f : s.formulas) {
            owners_.push_back({s.sheet, f.row, f.lastRow, f.column, f.lastColumn});
            read.clear();
            collect(f.text, s.sheet, &f, read, 0);
            for (Dep& d : read) {
                d.owner = owners_.size() - 1;
                deps_.push_back(std::move(d));
            }
            if (deps_.size() > kMostRangesRead) {
                fragile_ = "formulas that read more ranges than this route follows";
                deps_.clear();
            }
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
    for (const std::string& fn : parts.functions)
        if (positionalFunctions().count(fn)) {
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
        Dep d{r.sheet.empty() ? sheet : r.sheet, r.firstRow, r.lastRow, r.firstColumn, r.lastColumn, 0};
        if (cell && r.relative) {
            // a shared formula's followers read the same cells moved by their distance
            d.lastRow = std::min(kMaxRow, d.lastRow + cell->lastRow - cell->row);
            d.lastColumn = std::min(kMaxColumn, d.lastColumn + cell->lastColumn - cell->column);
        }
        out.push_back(std::move(d));
    }
    for (const std::string& n : parts.names) {
        if (depth > 8) {
            fragile_ = "names that refer to each other too deeply";
            return;
        }
        std::string name = n;
        std::string scope = sheet;
        const size_t bang = n.rfind('!');
        if (bang != std::string::npos) {
            scope = unquoteSheet(n.substr(0, bang));
            name = n.substr(bang + 1);
        }
        const DefinedName* found = nullptr;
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
        const std::string scopeSheet = found->localSheet >= 0 && found->localSheet < int(sheetNames_.size())
                                           ? sheetNames_[size_t(found->localSheet)]
                                           : sheet;
        const auto key = std::make_pair(found, scopeSheet);
        auto it = resolved_.find(key);
        if (it == resolved_.end()) {
            std::vector<Dep> read;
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

std::string FormulaDependencies::wouldChange(const std::string& sheet, Axis axis, int line,
                                             const std::map<std::string, std::vector<int>>& deleted) const {
    const bool rows = axis == Axis::Rows;
    auto ownerGone = [&](const Owner& o) {
        if (sameSheetName(o.sheet, sheet)) {
            const int first = rows ? o.row : o.column;
            const int last = rows ? o.lastRow : o.lastColumn;
            if (first == last && first == line)
                return true;
        }
        return rows ? lineGone(deleted, o.sheet, o.row, o.lastRow)
                    : lineGone(deleted, o.sheet, o.column, o.lastColumn);
    };
    if (!fragile_.empty()) {
        // only formulas still standing count
        for (const Owner& o : owners_)
            if (!ownerGone(o))
                return fragile_;
        return {};
    }
    for (const Dep& d : deps_) {
        if (!sameSheetName(d.target, sheet))
            continue;
        const int first = rows ? d.firstRow : d.firstColumn;
        const int last = rows ? d.lastRow : d.lastColumn;
        if (line < first || line > last)
            continue;
        const Owner& o = owners_[d.owner];
        if (ownerGone(o))
            continue;
        return "a formula (" + o.sheet + "!" + columnName(o.column) + std::to_string(o.row) +
               ") reads a cell that a deletion removes";
    }
    return {};
}

} // namespace tl::ooxml
