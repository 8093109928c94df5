// Formulas computed in-process as the office computes them, for the operators and functions that
// workbooks' totals and lookups use. Whatever the computation cannot be certain to give as the
// office would (a function not known here, a name, text where a number is wanted, a wildcard in
// a criterion) declines with ooxml::Declined, naming it; the workbook then goes to the office.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tl::ooxml {

struct FormulaValue {
    enum class Kind : std::uint8_t { Empty, Number, Text, Boolean, Error };
    Kind kind = Kind::Empty;
    double number = 0; // a Number; a Boolean as 0 or 1
    std::string text;  // a Text in UTF-8; an Error as the office shows it ("#DIV/0!")

    static FormulaValue ofNumber(double v);
    static FormulaValue ofText(std::string t);
    static FormulaValue ofBoolean(bool b);
    static FormulaValue ofError(std::string_view e);
    bool operator==(const FormulaValue&) const = default;
};

// The cells a formula reads. A sheet is named as the formula spells it, unquoted; empty names
// the formula's own sheet. A sheet the workbook does not hold declines.
class FormulaCells {
public:
    virtual ~FormulaCells() = default;
    virtual FormulaValue value(std::string_view sheet, int row, int column) = 0;
    // Each cell of the area that holds something, by rows from the top, each left to right.
    virtual void forEach(std::string_view sheet, int firstRow, int lastRow, int firstColumn, int lastColumn,
                         const std::function<void(int row, int column, const FormulaValue&)>& visit) = 0;
    // Where the formula being computed stands now (ROW() and COLUMN() give it).
    virtual int ownRow() = 0;
    virtual int ownColumn() = 0;
    // Whether the area holds what SUBTOTAL passes over (a hidden row, a formula that itself
    // calls SUBTOTAL or AGGREGATE), which is not told apart here; such a SUBTOTAL declines.
    virtual bool holdsWhatSubtotalSkips(std::string_view sheet, int firstRow, int lastRow, int firstColumn,
                                        int lastColumn) = 0;
};

class CompiledFormula {
public:
    // The formula as the package stores it (no leading '='). Declines what is not computed here.
    explicit CompiledFormula(std::string_view text);
    ~CompiledFormula();
    CompiledFormula(CompiledFormula&&) noexcept;
    CompiledFormula& operator=(CompiledFormula&&) noexcept;

    // The result as the office computes it: never Empty (a reference to an empty cell gives 0).
    FormulaValue evaluate(FormulaCells& cells) const;
    // Whether the office shows a number this formula gives, in a cell formatted General, in the
    // format of the numbers it read (a total of amounts shows as an amount): a reference, a sum,
    // an average, a least or greatest value, a rounding, or sums and differences of those.
    bool passesFormat() const;

    struct Node;

private:
    std::unique_ptr<Node> root_;
};

// A number as the office turns it into text where a formula joins it to text: up to 15
// significant digits, no exponent below 1E15. Declines where it would need an exponent.
std::string formulaNumberText(double value);

} // namespace tl::ooxml
