// The parts beside a worksheet that name its cells by position: charts (by the references of
// their series), drawings (pictures, shapes and chart frames anchored to cells), comments with
// the shapes that show them, tables, and the pivot caches that read them. Each is carried through a sheet's
// deletions the way Excel carries it, or declined with the reason when that cannot be done for certain.
#pragma once

#include "formula_eval.h"
#include "formula_refs.h"
#include "ref_shift.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tl::ooxml {

struct PartResult {
    bool changed = false;
    std::string xml; // the new part when changed
};

// A chart's references (series, categories, titles) moved with the cells they name. Its cached
// points are the values of those cells, which stay right while every cell keeps its value and
// only moves; a series over one line of cells that loses some drops their points, and any other
// reference that loses cells declines, since the chart would show what is no longer there.
// `recomputed`: the cells of a reference whose results were computed again after the
// deletions, by row and column as read. A series over one line of cells takes their new values
// into its cached points; any other reference to them declines, since the chart would draw old
// results.
using RecomputedCells =
    std::function<std::vector<std::pair<std::pair<int, int>, FormulaValue>>(const FormulaRef&)>;
PartResult rewriteChartReferences(std::string_view xml, const ShiftLookup& lookup,
                                  const RecomputedCells& recomputed = {});

// Whether the lines (rows or columns, as read) from `first` to `last` are all as high (wide) as
// each other: where they are, an object that keeps its size or its place covers as many lines
// after deletions as before.
using SameSizedLines = std::function<bool(int first, int last)>;

// The sizes of a sheet's lines as its part gives them (a row's height, a column's width, a
// hidden line's nothing), for SameSizedLines.
class LineSizes {
public:
    LineSizes(std::string_view sheetXml, Axis axis);
    bool same(int first, int last) const;

private:
    std::optional<double> default_;             // the sheet's default, when it names one
    std::vector<std::pair<int, double>> sizes_; // lines of their own size, ascending
};

// A drawing part of a sheet that loses `own` lines: cell anchors move with their cells, as
// their kind (move and size with cells, move only, fixed in place) says. An object that keeps
// its size or its place is carried over lines of one size only (`sameSized`); it declines
// elsewhere, since where it then stands depends on the lines' sizes.
PartResult rewriteDrawing(std::string_view xml, const std::string& sheetName, const LineMap& own, Axis axis,
                          const SameSizedLines& sameSized = {});

// A comments part: each comment moves with its cell, and goes with it.
PartResult rewriteComments(std::string_view xml, const std::string& sheetName, const LineMap& own, Axis axis);
// A threaded comments part (Excel's conversations, beside the notes that stand in for them in
// the comments part): each thread, replies and all, moves with its cell and goes with it. The
// people it names are the workbook's, named by no cell.
PartResult rewriteThreadedComments(std::string_view xml, const std::string& sheetName, const LineMap& own,
                                   Axis axis);

// The legacy drawing (VML) that shows a sheet's comments: each note's shape moves with its cell
// and goes with it. Any other object in it (form controls) declines.
PartResult rewriteNoteShapes(std::string_view xml, const std::string& sheetName, const LineMap& own,
                             Axis axis);

// A table part: its range and its filter's move and shrink; deleting columns, a column that goes
// takes its name with it. Losing its header row, its totals row, every data row or every
// column declines, and so does losing a column of a table whose own formulas, filter or sort
// name columns.
PartResult rewriteTable(std::string_view xml, const std::string& sheetName, const LineMap& own,
                        const ShiftLookup& lookup);

// A pivot cache definition: the worksheet range its data comes from moves and shrinks with the
// source sheet's deletions, as Excel moves it. Its records stay as they were (Excel, too, shows
// a pivot table's cached state until it is refreshed; the office reads the source again on
// opening). Losing the source's header row, every data row, or (deleting columns) any of its
// columns declines: the table's fields would no longer be the source's.
PartResult rewritePivotCache(std::string_view xml, const ShiftLookup& lookup);

} // namespace tl::ooxml
