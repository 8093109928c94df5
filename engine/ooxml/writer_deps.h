// Which cells the formulas of a workbook read, so that a deletion that could change what some
// formula shows is known before it happens.
#pragma once

#include "ref_shift.h"
#include "writer_sheet.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tl::ooxml {

struct DefinedName {
    std::string name;
    int localSheet = -1; // index into the workbook's sheet list, -1 for workbook-wide
    std::string text;
};

struct SheetFormulas {
    std::string sheet;
    std::vector<CellFormula> formulas;
};

struct WorkbookFormulas {
    std::vector<SheetFormulas> sheets;
    std::vector<DefinedName> names;
    std::vector<std::string> sheetNames; // every sheet, in workbook order
};

// The source number of the line now at `current`, given the sorted source lines deleted so far;
// the deleted lines are updated with it.
int deleteSourceLine(std::vector<int>& deletedSorted, int current);

class FormulaDependencies {
public:
    // sheetNames: every sheet of the workbook in its order (what localSheetId counts).
    FormulaDependencies(const std::vector<SheetFormulas>& sheets, const std::vector<DefinedName>& names,
                        const std::vector<std::string>& sheetNames);

    bool empty() const { return deps_.empty() && fragile_.empty(); }
    // Why deleting source line `line` of `sheet` could change what a formula still standing
    // shows; empty when it cannot. `deleted` gives each sheet's source lines already gone.
    std::string wouldChange(const std::string& sheet, Axis axis, int line,
                            const std::map<std::string, std::vector<int>>& deleted) const;

private:
    struct Dep {
        std::string target; // the sheet read
        int firstRow, lastRow, firstColumn, lastColumn;
        size_t owner; // index into owners_
        bool operator<(const Dep& o) const {
            return std::tie(target, firstRow, lastRow, firstColumn, lastColumn) <
                   std::tie(o.target, o.firstRow, o.lastRow, o.firstColumn, o.lastColumn);
        }
    };
    struct Owner {
        std::string sheet;
        int row, lastRow, column, lastColumn;
    };
    // The ranges `text` reads (owner left unset), names resolved into theirs.
    void collect(const std::string& text, const std::string& sheet, const CellFormula* cell,
                 std::vector<Dep>& out, int depth);
    std::vector<Dep> deps_;
    // What each name reads, resolved once in the sheet it is resolved for: names that each
    // refer to the next many times would otherwise be resolved once per path through them.
    std::map<std::pair<const DefinedName*, std::string>, std::vector<Dep>> resolved_;
    std::vector<Owner> owners_;
    std::string fragile_; // set: any deletion at all could change some result
    const std::vector<DefinedName>& names_;
    const std::vector<std::string>& sheetNames_;
};

} // namespace tl::ooxml
