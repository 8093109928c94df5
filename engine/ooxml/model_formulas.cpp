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

struct Position {
    size_t sheet;
    int row, column;
    bool operator<(const Position& o) const {
        return std::tie(sheet, row, column) < std::tie(o.sheet, o.row, o.column);
    }
};

class ModelCells : public FormulaCells {
public:
    explicit ModelCells(WorkbookModel& book) : book_(book) {
        for (size_t s = 0; s < book.sheets.size(); ++s)
            for (const CellFormula& f : book.sheets[s].formulas)
                texts_.emplace(Position{s, f.row, f.column}, &f);
    }

    void computeAll() {
        for (size_t s = 0; s < book_.sheets.size(); ++s)
            for (Row& r : book_.sheets[s].rows)
                for (Cell& c : r.cells)
                    if (c.uncached)
                        compute(s, r.number, c);
    }

    FormulaValue value(std::string_view sheet, int row, int column) override {
        const size_t s = sheetIndex(sheet);
        if (Cell* c = const_cast<Cell*>(findCell(book_.sheets[s], row, column)))
            return valueOf(s, row, *c);
        return {};
    }

    void forEach(std::string_view sheet, int firstRow, int lastRow, int firstColumn, int lastColumn,
                 const std::function<void(int, int, const FormulaValue&)>& visit) override {
        const size_t s = sheetIndex(sheet);
        std::vector<Row>& rows = book_.sheets[s].rows;
        auto r = std::lower_bound(rows.begin(), rows.end(), firstRow,
                                  [](const Row& x, int n) { return x.number < n; });
        for (; r != rows.end() && r->number <= lastRow; ++r) {
            auto c = std::lower_bound(r->cells.begin(), r->cells.end(), firstColumn,
                                      [](const Cell& x, int n) { return x.column < n; });
            for (; c != r->cells.end() && c->column <= lastColumn; ++c) {
                const FormulaValue v = valueOf(s, r->number, *c);
                if (v.kind != FormulaValue::Kind::Empty)
                    visit(r->number, c->column, v);
            }
        }
    }

private:
    size_t sheetIndex(std::string_view name) const {
        if (name.empty())
            return own_;
        for (size_t s = 0; s < book_.sheets.size(); ++s)
            if (sameSheetName(book_.sheets[s].name.toStdString(), name))
                return s;
        throw Declined(QStringLiteral("a formula reading a sheet that is not a worksheet"));
    }

    bool general(const Cell& c) const {
        if (c.style >= book_.cellFormats.size())
            return true;
        const int code = book_.cellFormats[c.style].formatIndex;
        return code < 0 || code >= book_.formatCodes.size() ||
               book_.formatCodes.at(code).compare(QLatin1String("General"), Qt::CaseInsensitive) == 0;
    }

    FormulaValue valueOf(size_t sheet, int row, Cell& c) {
        if (c.uncached && !done_.count(&c))
            compute(sheet, row, c);
        if (c.type == CellType::Number && !general(c))
            readFormatted_ = true;
        const Sheet& s = book_.sheets[sheet];
        switch (c.type) {
        case CellType::Number:
            return FormulaValue::ofNumber(c.number);
        case CellType::Boolean:
            return FormulaValue::ofBoolean(c.number != 0);
        case CellType::SharedString:
            return FormulaValue::ofText(book_.sharedStrings.at(c.index).toStdString());
        case CellType::String:
            return FormulaValue::ofText(s.strings.at(c.index).toStdString());
        case CellType::Error:
            return FormulaValue::ofError(s.strings.at(c.index).toStdString());
        case CellType::Blank:
            break;
        }
        return {};
    }

    void compute(size_t sheet, int row, Cell& c) {
        Sheet& s = book_.sheets[sheet];
        const auto where = [&] {
            return QStringLiteral("sheet \"%1\" cell %2: ").arg(s.name, cellName(row, c.column));
        };
        if (!inProgress_.insert(&c).second)
            throw Declined(where() + QStringLiteral("a formula that reads its own result"));
        const auto text = texts_.find(Position{sheet, row, c.column});
        if (!s.formulasKnown || text == texts_.end() || text->second->array)
            throw Declined(where() + QStringLiteral("a formula without a cached result"));
        const size_t outer = own_;
        const bool outerFormatted = readFormatted_;
        own_ = sheet;
        readFormatted_ = false;
        FormulaValue v;
        try {
            v = CompiledFormula(text->second->text).evaluate(*this);
        } catch (const Declined& d) {
            // A formula it reads may have named itself already.
            if (d.reason().startsWith(QLatin1String("sheet \"")))
                throw;
            throw Declined(where() + d.reason());
        }
        // Where the cell's own format is General the office shows a number in the format it
        // infers from the cells the formula read; that inference is not followed here.
        if (v.kind == FormulaValue::Kind::Number && readFormatted_ && general(c))
            throw Declined(where() + QStringLiteral("a formula result shown in a format the office infers"));
        own_ = outer;
        readFormatted_ = outerFormatted;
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
            c.type = v.kind == FormulaValue::Kind::Text ? CellType::String : CellType::Error;
            c.index = std::uint32_t(s.strings.size());
            s.strings.push_back(QString::fromStdString(v.text));
            break;
        case FormulaValue::Kind::Empty:
            c.type = CellType::Number;
            c.number = 0;
            break;
        }
        inProgress_.erase(&c);
        done_.insert(&c);
    }

    WorkbookModel& book_;
    std::map<Position, const CellFormula*> texts_;
    std::set<const Cell*> inProgress_, done_;
    size_t own_ = 0;
    bool readFormatted_ = false; // a number with a format of its own was read by the formula
};

} // namespace

void computeUncachedFormulas(WorkbookModel& book) {
    ModelCells(book).computeAll();
}

} // namespace tl::ooxml
