// A formula's text from any bytes, computed over a small fixed sheet: it either declines or gives a
// value that is never empty, the same value every time, and never reads outside the sheets.
#include "formula_eval.h"
#include "ooxml_declined.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using tl::ooxml::FormulaValue;

// A fixed sheet for formulas to read: column 1 holds numbers equal to the row in rows 1 to 5,
// column 2 holds text "t1" to "t5", C1 holds #N/A, C2 holds TRUE, and every other cell is empty.
class Cells : public tl::ooxml::FormulaCells {
public:
    FormulaValue value(std::string_view sheet, int row, int column) override {
        check(sheet, row, column);
        // For example, row 3 of column 1 gives the number 3, and row 6 falls through to empty.
        if (column == 1 && row <= 5)
            return FormulaValue::ofNumber(row);
        if (column == 2 && row <= 5)
            return FormulaValue::ofText("t" + std::to_string(row));
        if (column == 3 && row == 1)
            return FormulaValue::ofError("#N/A");
        if (column == 3 && row == 2)
            return FormulaValue::ofBoolean(true);
        return {};
    }
    void forEach(std::string_view sheet, int firstRow, int lastRow, int firstColumn, int lastColumn,
                 const std::function<void(int, int, const FormulaValue&)>& visit) override {
        check(sheet, firstRow, firstColumn);
        check(sheet, lastRow, lastColumn);
        // An inverted range aborts, so the evaluator must order a range's corners before asking
        // for it.
        if (firstRow > lastRow || firstColumn > lastColumn)
            std::abort();
        // Clamped at row 5 and column 3, past which nothing is filled, so a whole-column range
        // costs at most 15 lookups; empty cells are not visited.
        for (int r = firstRow; r <= std::min(lastRow, 5); ++r)
            for (int c = firstColumn; c <= std::min(lastColumn, 3); ++c)
                if (FormulaValue v = value(sheet, r, c); v.kind != FormulaValue::Kind::Empty)
                    visit(r, c, v);
    }
    // The formula's own cell is D7, outside the filled block.
    int ownRow() override { return 7; }
    int ownColumn() override { return 4; }
    bool holdsWhatSubtotalSkips(std::string_view sheet, int firstRow, int lastRow, int firstColumn,
                                int lastColumn) override {
        check(sheet, firstRow, firstColumn);
        check(sheet, lastRow, lastColumn);
        // Columns are ignored: any range spanning row 2 reports skipped content.
        return firstRow <= 2 && 2 <= lastRow; // as if row 2 were hidden
    }

private:
    static void check(std::string_view sheet, int row, int column) {
        // An address past 1048576 rows or 16384 columns counts as a read outside the sheet and
        // aborts.
        if (row < 1 || column < 1 || row > 1048576 || column > 16384)
            std::abort();
        // An empty name, meaning the formula's own sheet, passes; an unknown name declines rather
        // than aborts.
        if (!sheet.empty() && sheet != "Data" && sheet != "Other")
            throw tl::ooxml::Declined(QStringLiteral("a sheet that is not there"));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const tl::ooxml::CompiledFormula formula(text);
        Cells cells;
        const FormulaValue first = formula.evaluate(cells);
        if (first.kind == FormulaValue::Kind::Empty)
            std::abort();
        // A second evaluation over the same cells must equal the first.
        if (!(formula.evaluate(cells) == first))
            std::abort();
    } catch (const tl::ooxml::Declined&) {
    }
    return 0;
}
