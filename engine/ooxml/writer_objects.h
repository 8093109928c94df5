// The parts beside a worksheet that name its cells by position: charts (by the references of
// their series), drawings (pictures, shapes and chart frames anchored to cells), comments with
// the shapes that show them, tables, and the pivot caches that read them. Each is carried through a sheet's
// deletions the way Excel carries it, or declined with the reason when that cannot be done for certain.
#pragma once

#include "formula_refs.h"
#include "ref_shift.h"

#include <functional>
#include <string>
#include <string_view>

namespace tl::ooxml {

struct PartResult {
    bool changed = false;
    std::string xml; // the new part when changed
};

// A chart's references (series, categories, titles) moved with the cells they name. Its cached
// points are the values of those cells, which stay right while every cell keeps its value and
// only moves; a series over one line of cells that loses some drops their points, and any other
// reference that loses cells declines, since the chart would show what is no longer there.
// `stale`: whether a reference reads cells whose results were computed again after the
// deletions (their cached points would be old); such a chart declines.
PartResult rewriteChartReferences(std::string_view xml, const ShiftLookup& lookup,
                                  const std::function<bool(const FormulaRef&)>& stale = {});

// A drawing part of a sheet that loses `own` lines: cell anchors move with their cells, as
// their kind (move and size with cells, move only, fixed in place) says.
PartResult rewriteDrawing(std::string_view xml, const std::string& sheetName, const LineMap& own, Axis axis);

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

// A table part: its range and its filter's move and shrink. Losing its header row, its totals
// row, every data row, or (deleting columns) any of its columns declines.
PartResult rewriteTable(std::string_view xml, const std::string& sheetName, const LineMap& own,
                        const ShiftLookup& lookup);

// A pivot cache definition: the worksheet range its data comes from moves and shrinks with the
// source sheet's deletions, as Excel moves it. Its records stay as they were (Excel, too, shows
// a pivot table's cached state until it is refreshed; the office reads the source again on
// opening). Losing the source's header row, every data row, or (deleting columns) any of its
// columns declines: the table's fields would no longer be the source's.
PartResult rewritePivotCache(std::string_view xml, const ShiftLookup& lookup);

} // namespace tl::ooxml
