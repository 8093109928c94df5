/*
 * Computes formula results into the model's cells. ModelCells answers the evaluator's reads of
 * cells and ranges, and when a read reaches a cell whose formula is pending or waiting it computes
 * that one first, recursively, so results come in the order the formulas need them. Each
 * computation saves the context of the formula that led to it (its own sheet and cell, the formats
 * of the numbers read), restores it afterwards, writes the result into the cell and takes the cell
 * off the pending map. computeUncachedFormulas gathers the cells read without a stored result and
 * hands them to computeFormulas, which runs a ModelCells over them.
 */
#include "model_formulas.h"

#include "cell_text.h"
#include "formula_eval.h"
#include "formula_refs.h"
#include "ooxml_declined.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace tl::ooxml {

namespace {

// Orders by sheet, then row, then column, so it can key the std::map of formula texts below.
struct Position {
    size_t sheet;
    int row, column;
    bool operator<(const Position& o) const {
        return std::tie(sheet, row, column) < std::tie(o.sheet, o.row, o.column);
    }
};

// The model's cells as formulas read them, by where they stand now.
class ModelCells : public FormulaCells {
public:
    // Keys each pending formula by its cell's address; emplace drops a second entry for the same
    // cell.
    ModelCells(WorkbookModel& book, std::vector<PendingFormula> pending, WaitingFormulas* waiting)
        : book_(book), waiting_(waiting) {
        for (PendingFormula& p : pending) {
            Cell* c = p.cell;
            pending_.emplace(c, std::move(p));
        }
    }

    // compute() erases the cell it finishes, and every cell it computes along the way, so the loop
    // ends once none is pending; the order is that of the cell addresses.
    void computeAll() {
        while (!pending_.empty())
            compute(pending_.begin()->first);
    }

    // A cell absent from the model reads as the empty value; a present one is first computed if
    // its formula is pending or waiting.
    FormulaValue value(std::string_view sheet, int row, int column) override {
        const size_t s = sheetIndex(sheet);
        if (Cell* c = const_cast<Cell*>(findCell(book_.sheets[s], row, column)))
            return valueOf(s, row, *c);
        return {};
    }

    void forEach(std::string_view sheet, int firstRow, int lastRow, int firstColumn, int lastColumn,
                 const std::function<void(int, int, const FormulaValue&)>& visit) override {
        const size_t s = sheetIndex(sheet);
        Sheet& model = book_.sheets[s];
        // Rows keep their numbers as read; the rows deleted since are passed over.
        const int firstSource = model.deletedRows.sourceOf(firstRow);
        // Starts at the first stored row at or after the source row of firstRow; lower_bound needs
        // the rows sorted by number.
        auto r = std::lower_bound(model.rows.begin(), model.rows.end(), firstSource,
                                  [](const Row& x, int n) { return x.number < n; });
        for (; r != model.rows.end(); ++r) {
            if (model.deletedRows.deleted(r->number))
                continue;
            const int row = model.deletedRows.currentOf(r->number);
            // The break relies on current numbers rising with source numbers, so the first row
            // past lastRow ends the walk.
            if (row > lastRow)
                break;
            auto c = std::lower_bound(r->cells.begin(), r->cells.end(), firstColumn,
                                      [](const Cell& x, int n) { return x.column < n; });
            for (; c != r->cells.end() && c->column <= lastColumn; ++c) {
                const FormulaValue v = valueOf(s, row, *c);
                // Empty values are not passed on, so visit never sees a range's blank cells.
                if (v.kind != FormulaValue::Kind::Empty)
                    visit(row, c->column, v);
            }
        }
    }

    int ownRow() override { return ownRow_; }
    int ownColumn() override { return ownColumn_; }

    bool holdsWhatSubtotalSkips(std::string_view sheet, int firstRow, int lastRow, int firstColumn,
                                int lastColumn) override {
        const Sheet& model = book_.sheets[sheetIndex(sheet)];
        // Without the sheet's formula list nothing can be ruled out, so the answer is yes.
        if (!model.formulasKnown)
            return true;
        const int top = model.deletedRows.sourceOf(firstRow), bottom = model.deletedRows.sourceOf(lastRow);
        const int left = model.deletedColumns.sourceOf(firstColumn);
        const int right = model.deletedColumns.sourceOf(lastColumn);
        // hiddenRows is searched by source number; any hidden row in the range that is not deleted
        // is enough.
        for (auto h = std::lower_bound(model.hiddenRows.begin(), model.hiddenRows.end(), top);
             h != model.hiddenRows.end() && *h <= bottom; ++h)
            if (!model.deletedRows.deleted(*h))
                return true;
        // Formulas keep their places as read, as the bounds above now are.
        for (const CellFormula& f : model.formulas) {
            // Skips formulas whose block (row to lastRow, column to lastColumn) does not overlap
            // the range in source coordinates; an unparsed formula in the range counts as a yes.
            if (f.lastRow < top || f.row > bottom || f.lastColumn < left || f.column > right)
                continue;
            const FormulaParts parts = formulaParts(f.text);
            if (!parts.understood)
                return true;
            for (const std::string& fn : parts.functions)
                if (fn == "SUBTOTAL" || fn == "AGGREGATE" || fn == "_XLFN.AGGREGATE")
                    return true;
        }
        return false;
    }

private:
    // An empty name means the formula's own sheet (own_); others compare as sameSheetName does,
    // and an unknown name declines the whole computation.
    size_t sheetIndex(std::string_view name) const {
        if (name.empty())
            return own_;
        for (size_t s = 0; s < book_.sheets.size(); ++s)
            if (sameSheetName(book_.sheets[s].name.toStdString(), name))
                return s;
        throw Declined(QStringLiteral("a formula reading a sheet that is not a worksheet"));
    }

    // A code that shows dates or times: the office shows such results in its default format
    // for the kind, not in the code read.
    bool datesOrTimes(int code) const {
        // Letters inside quotes or square brackets, and the one after a backslash, are passed
        // over: "[Red]0.00" meets its 'd' only inside brackets and gives false, while "dd/mm"
        // gives true at its first 'd'.
        const QString text = book_.formatCodes.value(code);
        bool quoted = false;
        int bracket = 0;
        for (int i = 0; i < text.size(); ++i) {
            const QChar ch = text[i].toLower();
            if (ch == u'"')
                quoted = !quoted;
            else if (!quoted && ch == u'[')
                ++bracket;
            else if (!quoted && ch == u']')
                --bracket;
            else if (!quoted && bracket == 0 && ch == u'\\')
                ++i;
            else if (!quoted && bracket == 0 && QStringLiteral("ymdhs").contains(ch))
                return true;
        }
        return false;
    }

    // A style beyond the cell formats, or a format index without a code, counts as General, as
    // does the code "General" in any case.
    bool general(const Cell& c) const {
        if (c.style >= book_.cellFormats.size())
            return true;
        const int code = book_.cellFormats[c.style].formatIndex;
        return code < 0 || code >= book_.formatCodes.size() ||
               book_.formatCodes.at(code).compare(QLatin1String("General"), Qt::CaseInsensitive) == 0;
    }

    // Computes the cell before reading it when its formula is pending, or when the waiting set
    // still holds it; take() hands it over only once, so it is computed once.
    FormulaValue valueOf(size_t sheet, int row, Cell& c) {
        if (pending_.count(&c)) {
            compute(&c);
        } else if (waiting_ && c.formula) {
            if (std::optional<PendingFormula> p = waiting_->take(sheet, row, c)) {
                pending_.emplace(&c, std::move(*p));
                compute(&c);
            }
        }
        // Records what kinds of number the current formula read, for compute() to choose the
        // result's format: whether any was General, the first own format code, whether a later
        // code differed, and the style of the last formatted one.
        if (c.type == CellType::Number && general(c))
            readGeneral_ = true;
        if (c.type == CellType::Number && !general(c)) {
            const int code = book_.cellFormats[c.style].formatIndex;
            if (readFormat_ < 0)
                readFormat_ = code;
            else if (readFormat_ != code)
                mixedFormats_ = true;
            formattedStyle_ = c.style;
        }
        return cellValue(book_, book_.sheets[sheet], c);
    }

    void compute(Cell* cell) {
        // The cell must be in pending_: the entry found is used without a check.
        const auto found = pending_.find(cell);
        const size_t sheet = found->second.sheet;
        const int row = found->second.row;
        Cell& c = *cell;
        Sheet& s = book_.sheets[sheet];
        const auto where = [&] {
            return QStringLiteral("sheet \"%1\" cell %2: ").arg(s.name, cellName(row, c.column));
        };
        // A formula waiting for the one it reads, which waits for the next (a running balance
        // filled down): each waits on the stack, so a long chain goes to the office instead.
        if (inProgress_.size() >= kLongestChain)
            throw Declined(where() + QStringLiteral("formulas that read each other in a chain longer than "
                                                    "this route computes"));
        // A cell already in progress means the evaluation has come back to it: a cycle, declined.
        if (!inProgress_.insert(&c).second)
            throw Declined(where() + QStringLiteral("a formula that reads its own result"));
        const std::string text = found->second.text;
        // The outer formula's context is saved here and restored below, because a nested compute()
        // runs in the middle of the outer one's evaluate().
        const size_t outer = own_;
        const int outerRow = ownRow_, outerColumn = ownColumn_;
        ownRow_ = row;
        ownColumn_ = c.column;
        const int outerFormat = readFormat_;
        const bool outerMixed = mixedFormats_;
        const bool outerGeneral = readGeneral_;
        readGeneral_ = false;
        const std::uint32_t outerStyle = formattedStyle_;
        own_ = sheet;
        readFormat_ = -1;
        mixedFormats_ = false;
        FormulaValue v;
        bool passesFormat = false;
        try {
            const CompiledFormula formula(text);
            passesFormat = formula.passesFormat();
            v = formula.evaluate(*this);
        } catch (const Declined& d) {
            // A formula it reads may have named itself already.
            if (d.reason().startsWith(QLatin1String("sheet \"")))
                throw;
            // Names this cell in the reason, unless a nested formula's decline already named its
            // own.
            throw Declined(where() + d.reason());
        }
        // Where the cell's own format is General the office shows a number in the format of the
        // numbers the formula read: followed where they all share one format and the formula
        // passes it on; shown through the style of such a cell, the cell's own stays as written.
        if (v.kind == FormulaValue::Kind::Number && readFormat_ >= 0 && general(c)) {
            // Example: SUM over two cells both formatted "0.00" takes that style; one General
            // number among them, two different codes, a date code, or a formula that does not pass
            // formats on declines instead.
            if (mixedFormats_ || readGeneral_ || !passesFormat || datesOrTimes(readFormat_))
                throw Declined(where() +
                               QStringLiteral("a formula result shown in a format the office infers"));
            // All numbers read with a format share one code here, so the last such cell's style
            // carries it.
            c.style = formattedStyle_;
        }
        own_ = outer;
        ownRow_ = outerRow;
        ownColumn_ = outerColumn;
        readFormat_ = outerFormat;
        mixedFormats_ = outerMixed;
        readGeneral_ = outerGeneral;
        formattedStyle_ = outerStyle;
        switch (v.kind) {
        case FormulaValue::Kind::Number:
            c.type = CellType::Number;
            c.number = v.number;
            break;
        case FormulaValue::Kind::Boolean:
            c.type = CellType::Boolean;
            c.number = v.number;
            break;
        case FormulaValue::Kind::Text:
        case FormulaValue::Kind::Error:
            // Texts and errors go into the sheet's own strings and the cell keeps the index; a
            // full store declines.
            c.type = v.kind == FormulaValue::Kind::Text ? CellType::String : CellType::Error;
            if (const std::optional<std::uint32_t> index = s.strings.add(QString::fromStdString(v.text)))
                c.index = *index;
            else
                throw Declined(tooMuchText());
            break;
        // An empty result is stored as the number 0.
        case FormulaValue::Kind::Empty:
            c.type = CellType::Number;
            c.number = 0;
            break;
        }
        // uncached marks a result computed here; rendered is cleared because the cell's shown text
        // no longer matches the new result.
        c.uncached = true;
        c.rendered = false;
        inProgress_.erase(&c);
        // Erasing from pending_ is what lets computeAll() end and lets later reads of this cell
        // take the stored result.
        pending_.erase(&c);
    }

    WorkbookModel& book_;
    WaitingFormulas* waiting_;
    std::map<Cell*, PendingFormula> pending_;
    // Bounds how deep computes may nest, each one a level of the call stack.
    static constexpr size_t kLongestChain = 500;
    std::set<const Cell*> inProgress_;
    size_t own_ = 0;
    int ownRow_ = 0, ownColumn_ = 0; // where the formula computed now stands
    // The format of the numbers with a format of their own that the formula read, whether they
    // differed, and the style of one of them.
    int readFormat_ = -1;
    bool readGeneral_ = false; // and numbers without one
    bool mixedFormats_ = false;
    std::uint32_t formattedStyle_ = 0;
};

} // namespace

// Boolean cells keep their value in number, nonzero meaning true; texts and errors read their
// index through storedIndex, from the shared strings or the sheet's own; Blank gives the empty
// value.
FormulaValue cellValue(const WorkbookModel& book, const Sheet& s, const Cell& c) {
    switch (c.type) {
    case CellType::Number:
        return FormulaValue::ofNumber(c.number);
    case CellType::Boolean:
        return FormulaValue::ofBoolean(c.number != 0);
    case CellType::SharedString:
        return FormulaValue::ofText(book.sharedStrings.utf8(storedIndex(c)));
    case CellType::String:
        return FormulaValue::ofText(s.strings.utf8(storedIndex(c)));
    case CellType::Error:
        return FormulaValue::ofError(s.strings.utf8(storedIndex(c)));
    case CellType::Blank:
        break;
    }
    return {};
}

void computeFormulas(WorkbookModel& book, std::vector<PendingFormula> pending, WaitingFormulas* waiting) {
    // The ModelCells is a temporary: its pending map and saved context last only for this call.
    ModelCells(book, std::move(pending), waiting).computeAll();
}

void computeUncachedFormulas(WorkbookModel& book) {
    // Most workbooks store every result: they cost no pass over their cells here.
    if (std::none_of(book.sheets.begin(), book.sheets.end(),
                     [](const Sheet& s) { return s.uncachedFormulas; }))
        return;
    // Formula records keyed by sheet and top-left cell, so each uncached cell finds its own text.
    std::map<Position, const CellFormula*> texts;
    for (size_t s = 0; s < book.sheets.size(); ++s)
        for (const CellFormula& f : book.sheets[s].formulas)
            texts.emplace(Position{s, f.row, f.column}, &f);
    std::vector<PendingFormula> pending;
    for (size_t s = 0; s < book.sheets.size(); ++s) {
        if (!book.sheets[s].uncachedFormulas)
            continue;
        for (Row& r : book.sheets[s].rows)
            for (Cell& c : r.cells) {
                if (!c.uncached)
                    continue;
                const Sheet& sheet = book.sheets[s];
                // A cell with no record at its own position, an array formula, or a sheet whose
                // formulas were not read cannot be computed here, and the workbook is declined.
                const auto text = texts.find(Position{s, r.number, c.column});
                // A shared formula's follower carries no text of its own.
                if (!sheet.formulasKnown || text == texts.end() || text->second->array)
                    throw Declined(QStringLiteral("sheet \"%1\" cell %2: a formula without a cached result")
                                       .arg(sheet.name, cellName(r.number, c.column)));
                // No waiting set is given, so only these cells are computed, each before the
                // others that read it.
                pending.push_back({s, r.number, &c, text->second->text});
            }
    }
    if (!pending.empty())
        computeFormulas(book, std::move(pending));
}

} // namespace tl::ooxml
