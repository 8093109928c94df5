#include "writer_route.h"

#include "workbook_limits.h"

#include "app_error.h"
#include "cell_text.h"
#include "csv_format.h"
#include "csv_workbook.h"
#include "model_formulas.h"
#include "native_spreadsheet.h"
#include "ooxml_declined.h"
#include "ooxml_package.h"
#include "writer_deps.h"
#include "writer_package.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace tl::ooxml {

bool parseEngineChoice(const QString& text, EngineChoice* choice) {
    if (text == QLatin1String("auto"))
        *choice = EngineChoice::Auto;
    else if (text == QLatin1String("native"))
        *choice = EngineChoice::Native;
    else if (text == QLatin1String("office"))
        *choice = EngineChoice::Office;
    else
        return false;
    return true;
}

QString routeText(const RouteNote& note) {
    return note.native ? QStringLiteral("native") : QStringLiteral("office: ") + note.reason;
}

namespace {

class RoutedApplication;
class RoutedWorkbook;

// Each deletion's line of a sheet, as the sheet stood when it was made.
std::vector<int> deletionSequence(const Sheet& s) {
    std::vector<int> sequence;
    sequence.reserve(s.deletions.size());
    for (const DeletionStep& step : s.deletions)
        sequence.push_back(step.index);
    return sequence;
}

class RoutedSheet : public Worksheet {
public:
    RoutedSheet(RoutedWorkbook& book, int index) : book_(book), index_(index) {}
    QString name() const override;
    int lastUsedRow() override;
    int lastUsedColumn() override;
    QString cellText(int row, int column) override;
    void deleteRow(int row) override;
    void deleteColumn(int column) override;
    // The native sheet's texts stay until a deletion changes what a formula shows: from then on
    // they follow deletions, computed again here or by the office that took the workbook over.
    bool textsSurviveDeletions() override;

private:
    Worksheet& current();
    RoutedWorkbook& book_;
    int index_;
};

// A workbook read natively that goes on in the office as soon as the native route could no
// longer give the office's results: the deletions made so far are made again there (the texts
// were the office's up to that moment), and every later call goes to the office.
class RoutedWorkbook : public Workbook {
public:
    RoutedWorkbook(RoutedApplication& app, std::unique_ptr<NativeWorkbook> native, bool fallback)
        : app_(app), native_(std::move(native)), fallback_(fallback) {
        for (int i = 1; i <= native_->worksheetCount(); ++i)
            sheets_.push_back(std::make_unique<RoutedSheet>(*this, i));
        // The reader kept every formula that carries its own text (a shared formula's followers
        // are their master's); a sheet whose areas it left unread is asked of the package.
        const auto& sheets = native_->model().sheets;
        const bool anyFormula = std::any_of(sheets.begin(), sheets.end(), [](const Sheet& s) {
            return !s.formulas.empty() || !s.formulasKnown;
        });
        if (anyFormula) {
            // The formulas were read with the cells; only the workbook part's names are read now.
            std::map<std::string, const std::vector<CellFormula>*> known;
            for (const Sheet& s : native_->model().sheets)
                if (s.formulasKnown)
                    known.emplace(s.part.toStdString(), &s.formulas);
            PackageWriter reader(native_->path(), native_->package().identity());
            reader.collectFormulas(formulas_, known);
            deps_.emplace(formulas_.sheets, formulas_.names, formulas_.sheetNames);
        }
    }

    int worksheetCount() override { return int(sheets_.size()); }
    Worksheet& worksheet(int index) override {
        if (index < 1 || index > int(sheets_.size()))
            throw AppError(QStringLiteral("Subscript out of range"), 9);
        return *sheets_[size_t(index - 1)];
    }

    QString saveNote() const override { return office_ ? office_->saveNote() : QString(); }
    void saveAs(const QString& fileName) override {
        QString why;
        try {
            if (std::unique_ptr<PackageWriter> writer = settle(true, &why))
                return writer->save(fileName);
        } catch (const MemoryLimitReached&) {
            throw AppError(QStringLiteral("The workbook could not be saved as %1: %2")
                               .arg(fileName, MemoryLimitText(WorkbookMemoryLimit())));
        }
        if (!office_)
            switchToOffice(why);
        office_->saveAs(fileName);
    }
    void settleWithoutSaving() override {
        QString why;
        // A dry run saves nothing: the office that a save would hand the workbook to is named
        // with its reason, not started.
        if (!settle(false, &why) && !office_) {
            handedOver_ = true;
            reason_ = why;
        }
    }

    void throwIfBroken() const {
        if (broken_)
            throw *broken_;
    }
    Worksheet& nativeSheet(int index) { return native_->worksheet(index); }
    Worksheet* officeSheet(int index) {
        if (!office_)
            return nullptr;
        return officeSheets_[size_t(index - 1)];
    }

    // Called before each deletion on the native route.
    void beforeDelete(int index, DeletionKind kind, int current) {
        throwIfBroken();
        if (office_)
            return;
        // Refused as the office refuses it, before anything counts the line as gone.
        const Sheet& model = native_->model().sheets[size_t(index - 1)];
        if (const QString why = arraySplitRefusal(model, kind == DeletionKind::Row, current); !why.isEmpty())
            throw AppError(why);
        if (axis_ && *axis_ != kind)
            return switchToOffice(QStringLiteral("rows and columns were deleted in one workbook"));
        if (!deps_)
            return;
        // The line counts as gone from here on: should the check find a formula that reads it,
        // the office takes the workbook and these lines are never asked again.
        const std::string sheet = native_->model().sheets[size_t(index - 1)].name.toStdString();
        if (!gone_)
            gone_.emplace(kind == DeletionKind::Row ? Axis::Rows : Axis::Columns);
        const int line = gone_->remove(sheet, current);
        const Axis axis = kind == DeletionKind::Row ? Axis::Rows : Axis::Columns;
        if (!deps_->fragile().empty()) {
            try {
                deps_->checkDeletion(sheet, axis, line, *gone_);
            } catch (const Declined& e) {
                switchToOffice(e.reason());
            }
            return;
        }
        // The formulas whose results this deletion changes, and those that read them, are
        // computed again once it is made.
        auto gone = [&](const FormulaDependencies::Owner* o) {
            return axis == Axis::Rows ? gone_->allGone(o->sheet, o->row, o->lastRow)
                                      : gone_->allGone(o->sheet, o->column, o->lastColumn);
        };
        std::vector<const FormulaDependencies::Owner*> readers = deps_->readersOf(sheet, axis, line, *gone_);
        std::set<const FormulaDependencies::Owner*> seen(readers.begin(), readers.end());
        for (const FormulaDependencies::Owner* m : deps_->movedBy(sheet, axis, *gone_))
            if (seen.insert(m).second)
                readers.push_back(m);
        // Those already stale were followed when they became so: their readers are stale too.
        for (size_t k = 0; k < readers.size(); ++k) {
            if (stale_.count({readers[k]->row, readers[k]->column, readers[k]->sheet}))
                continue;
            for (const FormulaDependencies::Owner* r :
                 deps_->readersOfCell(readers[k]->sheet, readers[k]->row, readers[k]->column))
                if (!gone(r) && seen.insert(r).second)
                    readers.push_back(r);
        }
        // Computed when one of them is read, or at the save: a scan that deletes many rows
        // under a total reads the total once, not after every deletion.
        for (const FormulaDependencies::Owner* r : readers)
            stale_.emplace(StaleKey{r->row, r->column, r->sheet}, r);
        recalculating_ = recalculating_ || !readers.empty();
    }
    void afterDelete(DeletionKind kind) {
        if (!office_)
            axis_ = kind;
    }
    bool textsFollowDeletions() const { return recalculating_; }
    // Before a cell of the native sheet is read: a formula a deletion changed is computed first,
    // with the changed ones it reads.
    void beforeRead(int index, int row, int column) {
        if (stale_.empty() || office_)
            return;
        if (const FormulaDependencies::Owner* o = staleOwner(size_t(index - 1), row, column))
            recompute(o);
    }

    // Also once the office was asked to take the workbook and failed to: the run's result is
    // then the office's failure, not the native route's.
    bool onOffice() const { return handedOver_; }
    const QString& officeReason() const { return reason_; }

private:
    void switchToOffice(const QString& why);

    // The writer prepared with every deletion made, or null with the reason the office must
    // write the workbook (`why`; empty once the office has it). `last`: for the save, so the
    // cells, not read again, give their memory to the writer first; else nothing is kept.
    std::unique_ptr<PackageWriter> settle(bool last, QString* why) {
        throwIfBroken();
        recompute();
        if (office_)
            return nullptr;
        std::vector<SheetDeletions> deletions;
        std::optional<DeletionKind> kind;
        for (const Sheet& s : native_->model().sheets) {
            for (const DeletionStep& step : s.deletions) {
                if (kind && *kind != step.kind)
                    *why = QStringLiteral("rows and columns were deleted in one workbook");
                kind = step.kind;
            }
            deletions.push_back({s.name, s.part, deletionSequence(s)});
        }
        if (last)
            native_->releaseCells();
        if (why->isEmpty()) {
            try {
                auto writer = std::make_unique<PackageWriter>(native_->path(), native_->package().identity());
                writer->prepare(deletions, kind && *kind == DeletionKind::Column, results_, last);
                return writer;
            } catch (const Declined& e) {
                *why = e.reason();
            }
        }
        if (!fallback_)
            switchToOffice(*why); // fails the workbook
        return nullptr;
    }

    const CellFormula* formulaAt(const std::string& sheet, int row, int column) {
        for (size_t i = 0; i < formulas_.sheets.size(); ++i) {
            const SheetFormulas& s = formulas_.sheets[i];
            if (!sameSheetName(s.sheet, sheet))
                continue;
            // Found by place, as a deletion under a running balance asks for thousands of them:
            // a part lists its cells in order, so the formulas are sorted but where it does not.
            const auto before = [](const CellFormula& f, std::pair<int, int> at) {
                return std::pair{f.row, f.column} < at;
            };
            if (formulasSorted_.size() != formulas_.sheets.size())
                formulasSorted_.assign(formulas_.sheets.size(), -1);
            if (formulasSorted_[i] < 0)
                formulasSorted_[i] = std::is_sorted(s.formulas.begin(), s.formulas.end(),
                                                    [&](const CellFormula& a, const CellFormula& b) {
                                                        return before(a, {b.row, b.column});
                                                    });
            if (!formulasSorted_[i]) {
                for (const CellFormula& f : s.formulas)
                    if (f.row == row && f.column == column)
                        return &f;
                return nullptr;
            }
            const auto found =
                std::lower_bound(s.formulas.begin(), s.formulas.end(), std::pair{row, column}, before);
            return found != s.formulas.end() && found->row == row && found->column == column ? &*found
                                                                                             : nullptr;
        }
        return nullptr;
    }

    // The stale formula at a cell of the native sheet `sheet` (index into the model's), as it
    // stands now.
    const FormulaDependencies::Owner* staleOwner(size_t sheet, int row, int column) const {
        const Sheet& s = native_->model().sheets[sheet];
        const bool rows = axis_ == DeletionKind::Row;
        const int sourceRow = rows ? s.deletedRows.sourceOf(row) : row;
        const int sourceColumn = rows ? column : s.deletedColumns.sourceOf(column);
        // Asked before every cell the scan reads: the sheet's name is made only for a cell that
        // some stale formula stands at.
        std::string name;
        for (auto it = stale_.lower_bound({sourceRow, sourceColumn, std::string()});
             it != stale_.end() && std::get<0>(it->first) == sourceRow &&
             std::get<1>(it->first) == sourceColumn;
             ++it) {
            if (name.empty())
                name = s.name.toStdString();
            if (sameSheetName(std::get<2>(it->first), name))
                return it->second;
        }
        return nullptr;
    }

    // Computes again the formulas deletions changed, as the office would have: `wanted` and the
    // stale ones it reads, or (null) every one. What cannot be computed here hands the workbook
    // to the office, the deletions made included.
    void recompute(const FormulaDependencies::Owner* wanted = nullptr) {
        if (stale_.empty() || office_)
            return;
        WorkbookModel& book = native_->model();
        const bool rows = axis_ == DeletionKind::Row;
        // The sheets' deleted lines, for moving formulas' references to where cells stand now:
        // made again only after a deletion, not for every stale formula the scan reads.
        std::size_t deletions = 0;
        for (const Sheet& s : book.sheets)
            deletions += s.deletions.size();
        if (deletions != lookupDeletions_) {
            lookup_ = SheetLineMaps();
            lookup_.ax = rows ? Axis::Rows : Axis::Columns;
            for (const Sheet& s : book.sheets)
                if (!s.deletions.empty())
                    lookup_.maps.push_back({s.part.toStdString(), s.name.toStdString(),
                                            LineMap::fromSequence(deletionSequence(s))});
            lookupDeletions_ = deletions;
        }
        const SheetLineMaps& lookup = lookup_;
        struct Computed {
            const FormulaDependencies::Owner* owner;
            size_t sheet;
            const Cell* cell;
        };
        std::vector<Computed> computed;
        const auto pendingFor = [&](const FormulaDependencies::Owner* o) {
            const CellFormula* f = formulaAt(o->sheet, o->row, o->column);
            if (!f || f->array || o->lastRow != o->row || o->lastColumn != o->column)
                throw Declined(QStringLiteral("a shared or array formula (%1!%2) reads a cell that a "
                                              "deletion removes")
                                   .arg(QString::fromStdString(o->sheet), cellName(o->row, o->column)));
            size_t index = book.sheets.size();
            for (size_t i = 0; i < book.sheets.size(); ++i)
                if (sameSheetName(book.sheets[i].name.toStdString(), o->sheet))
                    index = i;
            if (index == book.sheets.size())
                throw Declined(QStringLiteral("a formula outside the worksheets reads a cell that a "
                                              "deletion removes"));
            Sheet& s = book.sheets[index];
            const int row = rows ? s.deletedRows.currentOf(o->row) : o->row;
            const int column = rows ? o->column : s.deletedColumns.currentOf(o->column);
            Cell* cell = const_cast<Cell*>(findCell(s, row, column));
            const ShiftedFormula moved = shiftFormula(f->text, o->sheet, lookup);
            if (!cell || !moved.ok)
                throw Declined(QStringLiteral("a formula (%1!%2) reads a cell that a deletion removes")
                                   .arg(QString::fromStdString(o->sheet), cellName(o->row, o->column)));
            computed.push_back({o, index, cell});
            return PendingFormula{index, row, cell, moved.text};
        };
        // The stale formulas a computed one reads, computed as they are read; they stay stale
        // until all went well.
        struct Waiting : WaitingFormulas {
            Waiting(RoutedWorkbook& book,
                    std::function<PendingFormula(const FormulaDependencies::Owner*)> formulaOf)
                : book(book), formulaOf(std::move(formulaOf)) {}
            std::optional<PendingFormula> take(size_t sheet, int row, Cell& cell) override {
                const FormulaDependencies::Owner* o = book.staleOwner(sheet, row, cell.column);
                if (!o || !taken.insert(o).second)
                    return std::nullopt;
                return formulaOf(o);
            }
            RoutedWorkbook& book;
            std::function<PendingFormula(const FormulaDependencies::Owner*)> formulaOf;
            std::set<const FormulaDependencies::Owner*> taken;
        } waiting(*this, pendingFor);
        try {
            std::vector<PendingFormula> pending;
            if (wanted) {
                waiting.taken.insert(wanted);
                pending.push_back(pendingFor(wanted));
                try {
                    native_->recompute(std::move(pending), &waiting);
                } catch (const Declined&) {
                    // Read in another order than the one they compute in (a chain reaching up
                    // from far below, say): every stale formula in the order of its place.
                    return recompute();
                }
            } else {
                // A stale formula whose own line went since has no cell left to compute.
                for (auto it = stale_.begin(); it != stale_.end();) {
                    const FormulaDependencies::Owner* o = it->second;
                    const bool gone = rows ? gone_->allGone(o->sheet, o->row, o->lastRow)
                                           : gone_->allGone(o->sheet, o->column, o->lastColumn);
                    if (gone) {
                        it = stale_.erase(it);
                        continue;
                    }
                    pending.push_back(pendingFor(o));
                    ++it;
                }
                native_->recompute(std::move(pending));
            }
        } catch (const Declined& e) {
            return switchToOffice(e.reason());
        }
        for (const Computed& c : computed) {
            const FormulaDependencies::Owner* o = c.owner;
            stale_.erase({o->row, o->column, o->sheet});
            results_[o->sheet][{o->row, o->column}] = cellValue(book, book.sheets[c.sheet], *c.cell);
        }
    }

    RoutedApplication& app_;
    std::unique_ptr<NativeWorkbook> native_;
    bool fallback_;
    std::vector<std::unique_ptr<RoutedSheet>> sheets_;
    WorkbookFormulas formulas_;
    std::optional<FormulaDependencies> deps_;
    std::optional<DeletedSourceLines> gone_; // along the one axis deleted in this workbook
    std::optional<DeletionKind> axis_;
    // Formulas whose results deletions changed since they were last computed, by their cells as
    // read (row, column, sheet).
    using StaleKey = std::tuple<int, int, std::string>;
    std::map<StaleKey, const FormulaDependencies::Owner*> stale_;
    std::vector<int> formulasSorted_; // by formulas_.sheets: -1 not known yet, else whether in order
    SheetLineMaps lookup_;            // the deleted lines when formulas were last computed again
    std::size_t lookupDeletions_ = 0; // how many deletions it holds
    bool recalculating_ = false;      // some result followed a deletion: texts follow deletions
    std::map<std::string, CellResults> results_; // computed again here, by sheet and cell as read
    Workbook* office_ = nullptr;
    bool handedOver_ = false;
    std::optional<AppError> broken_; // a hand-over that failed: every later call fails with it
    std::vector<Worksheet*> officeSheets_;
    QString reason_;
};

class RoutedApplication : public SpreadsheetApplication {
public:
    RoutedApplication(SpreadsheetFactory office, EngineChoice choice, RouteObserver observer)
        : officeFactory_(std::move(office)), choice_(choice), observer_(std::move(observer)) {}
    ~RoutedApplication() override {
        try {
            quit();
        } catch (...) {
        }
    }

    Workbook& open(const QString& path) override {
        QString why;
        if (choice_ == EngineChoice::Office) {
            why = QStringLiteral("the office route was chosen");
        } else if (csv::isCsvName(path)) {
            if (auto text = csv::openCsvWorkbook(path, &why)) {
                books_.push_back({path, text.get(), false, {}});
                texts_.push_back(std::move(text));
                return *texts_.back();
            }
            if (choice_ == EngineChoice::Native)
                throw AppError(
                    QStringLiteral("The workbook %1 cannot go the native route: %2.").arg(path, why));
        } else if (!hasNativeSuffix(path)) {
            why = QStringLiteral("the native route reads only .xlsx and .xlsm workbooks");
        } else {
            why = localeMismatch();
            if (why.isEmpty()) {
                try {
                    auto native = std::make_unique<NativeWorkbook>(path);
                    auto book = std::make_unique<RoutedWorkbook>(*this, std::move(native),
                                                                 choice_ == EngineChoice::Auto);
                    books_.push_back({path, book.get(), false, {}});
                    routed_.push_back(std::move(book));
                    return *routed_.back();
                } catch (const Declined& d) {
                    why = d.reason();
                }
            }
            if (choice_ == EngineChoice::Native)
                throw AppError(
                    QStringLiteral("The workbook %1 cannot go the native route: %2.").arg(path, why));
        }
        Workbook& book = office().open(path);
        books_.push_back({path, &book, true, why});
        return book;
    }
    int workbookCount() override { return int(books_.size()); }
    Workbook& workbook(int index) override {
        if (index < 1 || index > int(books_.size()))
            throw AppError(QStringLiteral("Subscript out of range"), 9);
        return *books_[size_t(index - 1)].book;
    }
    void quit() override {
        if (observer_) {
            for (const Opened& o : books_) {
                RouteNote note;
                if (o.office) {
                    note.reason = o.reason;
                } else if (isText(o.book)) {
                    note.native = true;
                } else {
                    auto* r = static_cast<RoutedWorkbook*>(o.book);
                    note.native = !r->onOffice();
                    note.reason = r->officeReason();
                }
                observer_(o.path, note);
            }
            observer_ = {};
        }
        if (office_)
            office_->quit();
    }

    SpreadsheetApplication& office() {
        if (!office_)
            office_ = officeFactory_();
        return *office_;
    }

private:
    struct Opened {
        QString path;
        Workbook* book;
        bool office;
        QString reason;
    };
    SpreadsheetFactory officeFactory_;
    EngineChoice choice_;
    RouteObserver observer_;
    std::unique_ptr<SpreadsheetApplication> office_;
    bool isText(const Workbook* book) const {
        return std::any_of(texts_.begin(), texts_.end(), [&](const auto& t) { return t.get() == book; });
    }

    std::vector<std::unique_ptr<RoutedWorkbook>> routed_;
    std::vector<std::unique_ptr<Workbook>> texts_; // CSV files, read in-process as they stream
    std::vector<Opened> books_;
};

void RoutedWorkbook::switchToOffice(const QString& why) {
    // Chosen alone, the native route fails the workbook where it would have handed it over.
    if (!fallback_) {
        broken_ = AppError(QStringLiteral("The workbook %1 cannot be written by the native route: %2.")
                               .arg(native_->path(), why));
        throw *broken_;
    }
    handedOver_ = true;
    reason_ = why;
    Workbook& book = app_.office().open(native_->path());
    // The office reads the file again: the deletions made so far were found in what was read.
    if (native_->package().identity() &&
        FileIdentity::ofPath(native_->path()) != native_->package().identity())
        throw AppError(SourceChangedText(native_->path()));
    // The office's worksheets by name: it counts chart sheets as worksheets too.
    std::vector<Worksheet*> byIndex;
    for (const Sheet& s : native_->model().sheets) {
        Worksheet* found = nullptr;
        for (int i = 1; i <= book.worksheetCount() && !found; ++i)
            if (book.worksheet(i).name() == s.name)
                found = &book.worksheet(i);
        if (!found)
            throw AppError(QStringLiteral("The office does not show the worksheet \"%1\" of %2.")
                               .arg(s.name, native_->path()));
        byIndex.push_back(found);
        for (const DeletionStep& step : s.deletions) {
            try {
                if (step.kind == DeletionKind::Row)
                    found->deleteRow(step.index);
                else
                    found->deleteColumn(step.index);
            } catch (const AppError& e) {
                // The scan went on as if the line had gone, and told so: an office that keeps
                // it would save something other than what the run reported. Nothing is saved.
                broken_ = AppError(
                    QStringLiteral("The workbook %1 was not saved: the native route handed it to the "
                                   "office (%2), which refused to repeat a deletion the native route had "
                                   "made (%3 %4 of the worksheet \"%5\"): %6")
                        .arg(native_->path(), why,
                             step.kind == DeletionKind::Row ? QStringLiteral("row")
                                                            : QStringLiteral("column"))
                        .arg(step.index)
                        .arg(s.name, e.description()),
                    e.number());
                throw *broken_;
            }
        }
    }
    officeSheets_ = std::move(byIndex);
    office_ = &book;
}

Worksheet& RoutedSheet::current() {
    book_.throwIfBroken();
    if (Worksheet* o = book_.officeSheet(index_))
        return *o;
    return book_.nativeSheet(index_);
}

bool RoutedSheet::textsSurviveDeletions() {
    if (Worksheet* o = book_.officeSheet(index_))
        return o->textsSurviveDeletions();
    return !book_.textsFollowDeletions() && book_.nativeSheet(index_).textsSurviveDeletions();
}

QString RoutedSheet::name() const {
    return const_cast<RoutedSheet*>(this)->current().name();
}
int RoutedSheet::lastUsedRow() {
    return current().lastUsedRow();
}
int RoutedSheet::lastUsedColumn() {
    return current().lastUsedColumn();
}
QString RoutedSheet::cellText(int row, int column) {
    book_.beforeRead(index_, row, column);
    return current().cellText(row, column);
}

void RoutedSheet::deleteRow(int row) {
    book_.beforeDelete(index_, DeletionKind::Row, row);
    current().deleteRow(row);
    book_.afterDelete(DeletionKind::Row);
}

void RoutedSheet::deleteColumn(int column) {
    book_.beforeDelete(index_, DeletionKind::Column, column);
    current().deleteColumn(column);
    book_.afterDelete(DeletionKind::Column);
}

} // namespace

SpreadsheetFactory routedFactory(SpreadsheetFactory office, EngineChoice choice, RouteObserver observer) {
    return [office = std::move(office), choice, observer = std::move(observer)] {
        return std::unique_ptr<SpreadsheetApplication>(
            std::make_unique<RoutedApplication>(office, choice, observer));
    };
}

} // namespace tl::ooxml
