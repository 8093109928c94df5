// Which cells the formulas of a workbook read, so that a deletion that could change what some
// formula shows is known before it happens.
#pragma once

#include "ooxml_model.h"
#include "ref_shift.h"
#include "writer_sheet.h"

#include <functional>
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

// Each sheet's lines as read that deletions took so far, along one axis: which line as read a
// deletion takes, and whether a range is wholly gone, each in log time however many went before.
class DeletedSourceLines {
public:
    explicit DeletedSourceLines(Axis axis) : axis_(axis) {}
    // Deletes the line now at `current` of `sheet`; answers its number as read.
    int remove(const std::string& sheet, int current);
    // Every line of [first, last] of `sheet` is gone.
    bool allGone(const std::string& sheet, int first, int last) const;

private:
    Axis axis_;
    std::vector<std::pair<std::string, DeletedLines>> sheets_; // names told apart as the office does
};

class FormulaDependencies {
public:
    // sheetNames: every sheet of the workbook in its order (what localSheetId counts).
    FormulaDependencies(const std::vector<SheetFormulas>& sheets, const std::vector<DefinedName>& names,
                        const std::vector<std::string>& sheetNames);

    bool empty() const { return deps_.empty() && fragile_.empty() && positional_.empty(); }
    // Set when any deletion at all could change some result in ways not followed here.
    const std::string& fragile() const { return fragile_; }

    // A formula cell (or a shared formula's area) as read.
    struct Owner {
        std::string sheet;
        int row, lastRow, column, lastColumn;
    };
    // Whether a formula whose result a deletion changes is computed again by the caller.
    using Recomputed = std::function<bool(const Owner&)>;

    // Throws Declined when deleting source line `line` of `sheet` could change what a formula
    // still standing shows. `deleted` holds every source line gone, `line` among them.
    void checkDeletion(const std::string& sheet, Axis axis, int line, const DeletedSourceLines& deleted,
                       const Recomputed& recomputed = {}) const;
    // The formulas still standing that read source line `line` of `sheet` (none when fragile).
    std::vector<const Owner*> readersOf(const std::string& sheet, Axis axis, int line,
                                        const DeletedSourceLines& deleted) const;
    // The formulas still standing that give where a cell stands (ROW, COLUMN) and stand on or
    // read `sheet`: a deletion there may move the cell they give.
    std::vector<const Owner*> movedBy(const std::string& sheet, Axis axis,
                                      const DeletedSourceLines& deleted) const;
    // The formulas that read the cell at source row and column of `sheet`.
    std::vector<const Owner*> readersOfCell(const std::string& sheet, int row, int column) const;

private:
    // How the cells of a shared formula's area read a range along one axis: all the same lines
    // (Same), or each its own, moved by its distance from the master (Slides; read = the
    // master's lines).
    struct Reading {
        bool slides = false;
        int readFirst = 0, readLast = 0;
    };
    struct Dep {
        std::string target;                             // the sheet read
        int firstRow, lastRow, firstColumn, lastColumn; // what all the owner's cells read together
        size_t owner;                                   // index into owners_
        Reading rows, columns;
        bool operator<(const Dep& o) const {
            return std::tie(target, firstRow, lastRow, firstColumn, lastColumn) <
                   std::tie(o.target, o.firstRow, o.lastRow, o.firstColumn, o.lastColumn);
        }
    };
    // The ranges `text` reads (owner left unset), names resolved into theirs.
    void collect(const std::string& text, const std::string& sheet, const CellFormula* cell,
                 std::vector<Dep>& out, int depth);
    std::vector<Dep> deps_;
    // The ranges read, by the sheet they read and then by their first line, along each axis: a
    // deletion looks at the ranges that hold its line, never at every range of the workbook.
    struct Reach {
        int first, last;
        int widest; // the greatest `last` of this range and every one sorted before it
        size_t owner;
        Reading reading;
        size_t dep; // into deps_: the whole range
    };
    struct SheetReach {
        std::string sheet;
        std::vector<Reach> rows, columns;
    };
    std::vector<SheetReach> reach_;
    // What each name reads, resolved once in the sheet it is resolved for: names that each
    // refer to the next many times would otherwise be resolved once per path through them.
    std::map<std::pair<const DefinedName*, std::string>, std::vector<Dep>> resolved_;
    std::vector<Owner> owners_;
    struct Positional {
        size_t owner;                        // into owners_
        std::vector<std::string> sheetsRead; // its own among them
    };
    std::vector<Positional> positional_; // formulas giving lines (ROW, COLUMN)
    bool givingLines_ = false;           // the formula being collected gives one
    std::string fragile_;                // set: any deletion at all could change some result
    const std::vector<DefinedName>& names_;
    const std::vector<std::string>& sheetNames_;
};

} // namespace tl::ooxml
