#include "native_spreadsheet.h"

#include "model_formulas.h"

#include "workbook_limits.h"

#include "app_error.h"
#include "cell_text.h"
#include "ooxml_declined.h"
#include "ooxml_package.h"
#include "ooxml_reader.h"

#include <QFileInfo>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <malloc.h>
#include <mutex>
#include <thread>

namespace tl::ooxml {

namespace {
// Rows of a workbook from which its cells' freed memory is handed back at once.
constexpr size_t kTrimFromRows = 65536;
// Stored texts kept as QStrings once read, and the longest of them: the texts cells repeat are
// short, and a long one kept would hold its memory for nothing.
constexpr size_t kRecentTexts = 1024;
constexpr size_t kLongestRecentText = 256;

QString notDeleted(bool rows, int index, const QString& sheet) {
    return (rows ? QStringLiteral("Row %1 of the worksheet \"%2\" could not be deleted")
                 : QStringLiteral("Column %1 of the worksheet \"%2\" could not be deleted"))
        .arg(index)
        .arg(sheet);
}
} // namespace

QString arraySplitRefusal(const Sheet& sheet, bool rows, int index) {
    const CellFormula* f = splitArray(sheet, rows, index);
    if (!f)
        return {};
    auto cell = [](int row, int column) {
        QString letters;
        for (int c = column; c > 0; c = (c - 1) / 26)
            letters.prepend(QChar(u'A' + (c - 1) % 26));
        return letters + QString::number(row);
    };
    return notDeleted(rows, index, sheet.name) +
           QStringLiteral(": it would split the array formula over %1:%2.")
               .arg(cell(f->row, f->column), cell(f->lastRow, f->lastColumn));
}

namespace {

// True when the text is the cell's stored string as it is, which the cell already holds: it is
// made again from that when asked rather than held twice.
bool isStoredText(const WorkbookModel& book, const Sheet& sheet, const Cell& c, const QString& text) {
    if (c.type == CellType::SharedString)
        return book.sharedStrings.equals(c.index, text);
    if (c.type == CellType::String)
        return sheet.strings.equals(c.index, text);
    return false;
}

// Keeps what was written into the shown texts since the last one as the cell's shown text
// (nothing for an empty text). False when the texts outgrow what the store can hold.
bool keepShown(TextStore& shown, Cell& c) {
    if (!shown.anyOpen())
        return true;
    const std::optional<std::uint32_t> index = shown.close();
    if (!index)
        return false;
    // A text cell's own string stays known to formulas that read it: its number is unused.
    if (c.type != CellType::Number && c.type != CellType::Boolean)
        c.number = c.index;
    c.index = *index;
    c.rendered = true;
    return true;
}

QString declinedCell(const QString& sheet, int row, int column, const QString& why) {
    return QStringLiteral("sheet \"%1\" cell %2: %3").arg(sheet, cellName(row, column), why);
}

// Writes the texts of numbers and truth values on a thread of its own while the sheets are
// still being read: on a large sheet the two together take little more than the reading alone.
// Texts go into a store of its own, which the workbook takes over once reading is done.
class BackgroundTexts : public RowListener {
public:
    TextStore shown;
    QString declined;           // why the first number that could not be shown was not
    std::exception_ptr failure; // what went wrong otherwise (memory), to be thrown by the reader

    explicit BackgroundTexts(MemoryBudget* budget) : budget_(budget) {}
    ~BackgroundTexts() override { abandoned(); }

    void formatsRead(const WorkbookModel& book) override {
        texts_ = std::make_unique<CellTexts>(book);
        // Room for the usual texts of a large sheet at once; what is not used is never touched.
        shown.reserve(std::size_t(1) << 22, 0);
        thread_ = std::thread([this] { run(); });
    }
    void sheetStarted(const QString& name) override {
        flush();
        std::lock_guard lock(mutex_);
        queue_.push_back(Work{true, name, {}});
        changed_.notify_all();
    }
    void rowRead(const Row& row) override {
        batch_.push_back(row);
        if (batch_.size() >= kBatchRows)
            flush();
    }
    void finished() override {
        flush();
        stop();
    }
    void abandoned() noexcept override {
        batch_.clear();
        {
            std::lock_guard lock(mutex_);
            queue_.clear();
        }
        stop();
    }

private:
    static constexpr std::size_t kBatchRows = 256;
    struct Work {
        bool startsSheet = false;
        QString sheet;
        std::vector<Row> rows;
    };

    void flush() {
        if (batch_.empty())
            return;
        std::lock_guard lock(mutex_);
        queue_.push_back(Work{false, QString(), std::move(batch_)});
        batch_.clear();
        changed_.notify_all();
    }
    void stop() noexcept {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void run() {
        std::exception_ptr failed;
        try {
            renderQueued();
        } catch (...) {
            failed = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        failure = failed;
        queue_.clear();
        changed_.notify_all();
    }
    void renderQueued() {
        static const Sheet noSheet; // numbers and truth values need none
        QString sheet;
        for (;;) {
            Work work;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !queue_.empty() || done_; });
                if (queue_.empty())
                    return;
                work = std::move(queue_.front());
                queue_.pop_front();
                if (work.startsSheet)
                    sheet = work.sheet;
            }
            if (!declined.isEmpty() || failure)
                continue;
            for (const Row& r : work.rows)
                for (Cell& c : r.cells) {
                    if (c.type != CellType::Number && c.type != CellType::Boolean)
                        continue;
                    QString why;
                    if (!texts_->appendText(noSheet, c, shown.open(), &why)) {
                        std::lock_guard lock(mutex_);
                        declined = declinedCell(sheet, r.number, c.column, why);
                        break;
                    }
                    if (!keepShown(shown, c)) {
                        std::lock_guard lock(mutex_);
                        declined = tooMuchText();
                        break;
                    }
                }
            try {
                charged_.grow(shown.room());
            } catch (const MemoryLimitReached&) {
                std::lock_guard lock(mutex_);
                failure = std::current_exception();
            }
        }
    }

    MemoryBudget* budget_;
    GrowthCharge charged_{budget_};
    std::unique_ptr<CellTexts> texts_;
    std::thread thread_;
    std::vector<Row> batch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Work> queue_;
    bool done_ = false;
};

} // namespace

QString localeMismatch() {
    // The office takes its locale from the environment as the C library does: LC_ALL, then the
    // category, then LANG. C, POSIX and unset all mean en-US to it.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v)
            continue;
        const QString value = QString::fromLocal8Bit(v);
        if (value == QLatin1String("C") || value == QLatin1String("POSIX") ||
            value.startsWith(QLatin1String("C.")) || value.startsWith(QLatin1String("en_US")))
            continue;
        return QStringLiteral("the office formats in the locale %1=%2").arg(QLatin1String(name), value);
    }
    return {};
}

bool hasNativeSuffix(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("xlsx") || suffix == QLatin1String("xlsm");
}

class NativeWorksheet : public Worksheet {
public:
    NativeWorksheet(NativeWorkbook& book, size_t index) : book_(book), index_(index) {}
    Sheet& sheet() { return book_.model().sheets[index_]; }

    QString name() const override { return book_.model().sheets[index_].name; }
    int lastUsedRow() override { return ooxml::lastUsedRow(book_.model(), sheet()); }
    int lastUsedColumn() override { return ooxml::lastUsedColumn(book_.model(), sheet()); }
    QString cellText(int row, int column) override {
        if (row < 1 || column < 1 || row > kMaxRows || column > kMaxColumns)
            throw AppError(QStringLiteral("Application-defined or object-defined error"), 1004);
        return book_.cellText(sheet(), row, column);
    }
    void deleteRow(int row) override { remove(true, row); }
    void deleteColumn(int column) override { remove(false, column); }
    // A cell shows what the package stored for it, formulas' results included, whatever is
    // deleted: whoever saves the deletions makes sure no formula would show anything else.
    bool textsSurviveDeletions() override { return true; }

private:
    void remove(bool rows, int index) {
        // Made only for a refusal: a scan deleting half a million rows would make each in vain.
        const auto what = [&] { return notDeleted(rows, index, name()); };
        if (index < 1 || index > (rows ? kMaxRows : kMaxColumns))
            throw AppError(what() + QStringLiteral(": it lies outside the worksheet."), 1004);
        if (sheet().isProtected)
            throw AppError(what() + QStringLiteral(": the worksheet is protected."));
        if (const QString why = arraySplitRefusal(sheet(), rows, index); !why.isEmpty())
            throw AppError(why);
        if (rows)
            deleteSheetRow(sheet(), index);
        else
            deleteSheetColumn(sheet(), index);
    }

    NativeWorkbook& book_;
    size_t index_;
};

NativeWorkbook::NativeWorkbook(const QString& path) : path_(path), budget_(std::make_unique<MemoryBudget>()) {
    const QString locale = localeMismatch();
    if (!locale.isEmpty())
        throw Declined(locale);
    package_ = Package::open(path);
    try {
        read();
    } catch (const MemoryLimitReached&) {
        // The office would need more than this, under the same limit: the workbook fails here.
        throw AppError(CannotOpenWorkbookText(path, MemoryLimitText(budget_->limit())));
    }
    for (size_t i = 0; i < model_.sheets.size(); ++i)
        sheets_.push_back(std::make_unique<NativeWorksheet>(*this, i));
}

void NativeWorkbook::read() {
    BackgroundTexts background(budget_.get());
    model_ = readWorkbook(*package_, &background, budget_.get());
    if (background.failure)
        std::rethrow_exception(background.failure);
    if (!background.declined.isEmpty())
        throw Declined(background.declined);
    computeUncachedFormulas(model_);
    shown_ = std::move(background.shown);
    // The rendered numbers' room was charged as it grew; what the rest adds is charged here.
    GrowthCharge shown(budget_.get(), shown_.room());
    texts_ = std::make_unique<CellTexts>(model_);
    // Every text is rendered once now: a value the renderer cannot show for certain declines
    // the workbook before anything relies on it, and the scan, which reads every cell at least
    // once, never renders again. Numbers and truth values were written while the sheets were
    // read; the rest are here. A string shown as stored shares the stored text instead.
    for (Sheet& s : model_.sheets)
        for (Row& r : s.rows)
            for (Cell& c : r.cells) {
                // Results computed at open were not there when the numbers were written.
                if (c.rendered ||
                    ((c.type == CellType::Number || c.type == CellType::Boolean) && !c.uncached) ||
                    c.type == CellType::Blank || texts_->showsAsStored(c))
                    continue;
                render(s, c, r.number);
                shown.grow(shown_.room());
            }
}

void NativeWorkbook::render(const Sheet& sheet, Cell& c, int row) {
    QString why;
    std::optional<QString> text = texts_->text(sheet, c, &why);
    if (!text)
        throw Declined(declinedCell(sheet.name, row, c.column, why));
    if (isStoredText(model_, sheet, c, *text))
        return;
    shown_.open() += text->toStdString();
    if (!keepShown(shown_, c))
        throw Declined(tooMuchText());
}

void NativeWorkbook::recompute(std::vector<PendingFormula> pending, WaitingFormulas* waiting) {
    // Every cell computed, the waiting ones taken included, shows its new result.
    struct Shown : WaitingFormulas {
        explicit Shown(WaitingFormulas* inner) : inner(inner) {}
        std::optional<PendingFormula> take(size_t sheet, int row, Cell& cell) override {
            std::optional<PendingFormula> p = inner ? inner->take(sheet, row, cell) : std::nullopt;
            if (p)
                cells.push_back({p->sheet, p->row, p->cell, {}});
            return p;
        }
        WaitingFormulas* inner;
        std::vector<PendingFormula> cells;
    } shown(waiting);
    shown.cells.reserve(pending.size());
    for (const PendingFormula& p : pending)
        shown.cells.push_back({p.sheet, p.row, p.cell, {}});
    computeFormulas(model_, std::move(pending), &shown);
    for (const PendingFormula& p : shown.cells)
        render(model_.sheets[p.sheet], *p.cell, p.row);
    lastRow_ = {};
}

NativeWorkbook::~NativeWorkbook() = default;

int NativeWorkbook::worksheetCount() {
    return int(sheets_.size());
}

Worksheet& NativeWorkbook::worksheet(int index) {
    if (index < 1 || index > int(sheets_.size()))
        throw AppError(QStringLiteral("Subscript out of range"), 9);
    return *sheets_[size_t(index - 1)];
}

void NativeWorkbook::saveAs(const QString& fileName) {
    throw AppError(
        QStringLiteral("The workbook could not be saved as %1: the native route does not write workbooks.")
            .arg(fileName));
}

QString NativeWorkbook::cellText(const Sheet& sheet, int row, int column) const {
    if (lastRow_.sheet != &sheet)
        lastRow_ = {&sheet, {}};
    const Cell* c = findCell(sheet, row, column, &lastRow_.hint);
    if (!c)
        return {};
    if (c->rendered)
        return shown_.text(c->index);
    if (texts_->showsAsStored(*c))
        return storedText(c->type == CellType::SharedString ? model_.sharedStrings : sheet.strings, c->index);
    return texts_->text(sheet, *c).value_or(QString());
}

QString NativeWorkbook::storedText(const TextStore& store, std::uint32_t index) const {
    if (store.bytes(index) > kLongestRecentText)
        return store.text(index);
    if (recent_.empty())
        recent_.resize(kRecentTexts);
    RecentText& r = recent_[index % kRecentTexts];
    if (r.store != &store || r.index != index)
        r = {&store, index, store.text(index)};
    return r.text;
}

void NativeWorkbook::releaseCells() {
    size_t rows = 0;
    for (Sheet& s : model_.sheets) {
        rows += s.rows.size();
        std::vector<Row>().swap(s.rows);
        s.cells = CellStore();
        s.strings.clear();
        std::vector<CellFormula>().swap(s.formulas);
        std::vector<std::size_t>().swap(s.arrays);
    }
    model_.sharedStrings.clear();
    shown_.clear();
    std::vector<RecentText>().swap(recent_);
    // The cells of a large sheet were many small blocks: hand the freed pages back now, or the
    // package writer's buffers come on top of them in the process's peak. A small workbook's
    // are used again by the next one; trimming after each costs a batch of them a tenth of its
    // time in page faults.
    if (rows >= kTrimFromRows)
        malloc_trim(0);
}

namespace {

class NativeApplication : public SpreadsheetApplication {
public:
    Workbook& open(const QString& path) override {
        books_.push_back(std::make_unique<NativeWorkbook>(path));
        return *books_.back();
    }
    int workbookCount() override { return int(books_.size()); }
    Workbook& workbook(int index) override {
        if (index < 1 || index > int(books_.size()))
            throw AppError(QStringLiteral("Subscript out of range"), 9);
        return *books_[size_t(index - 1)];
    }
    void quit() override { books_.clear(); }

private:
    std::vector<std::unique_ptr<NativeWorkbook>> books_;
};

} // namespace

SpreadsheetFactory nativeFactory() {
    return [] { return std::make_unique<NativeApplication>(); };
}

} // namespace tl::ooxml
