#include "native_spreadsheet.h"

#include "app_error.h"
#include "cell_text.h"
#include "ooxml_declined.h"
#include "ooxml_package.h"
#include "ooxml_reader.h"

#include <QFileInfo>

#include <cstdlib>
#include <limits>
#include <malloc.h>

namespace tl::ooxml {

namespace {

constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;

// True when the text is the cell's stored string itself (a text cell under General), which
// the cell already holds without a copy.
bool isStoredText(const WorkbookModel& book, const Sheet& sheet, const Cell& c, const QString& text) {
    if (c.type == CellType::SharedString)
        return text.isSharedWith(book.sharedStrings.at(c.index));
    if (c.type == CellType::String)
        return text.isSharedWith(sheet.strings.at(c.index));
    return false;
}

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

private:
    void remove(bool rows, int index) {
        const QString what =
            rows
                ? QStringLiteral("Row %1 of the worksheet \"%2\" could not be deleted").arg(index).arg(name())
                : QStringLiteral("Column %1 of the worksheet \"%2\" could not be deleted")
                      .arg(index)
                      .arg(name());
        if (index < 1 || index > (rows ? kMaxRows : kMaxColumns))
            throw AppError(what + QStringLiteral(": it lies outside the worksheet."), 1004);
        if (sheet().isProtected)
            throw AppError(what + QStringLiteral(": the worksheet is protected."));
        if (rows)
            deleteSheetRow(sheet(), index);
        else
            deleteSheetColumn(sheet(), index);
    }

    NativeWorkbook& book_;
    size_t index_;
};

NativeWorkbook::NativeWorkbook(const QString& path) : path_(path) {
    const QString locale = localeMismatch();
    if (!locale.isEmpty())
        throw Declined(locale);
    package_ = Package::open(path);
    model_ = readWorkbook(*package_);
    texts_ = std::make_unique<CellTexts>(model_);
    // Every text is rendered once now: a value the renderer cannot show for certain declines
    // the workbook before anything relies on it, and the scan, which reads every cell at least
    // once, never renders again. A string shown as stored shares the stored text instead.
    std::size_t renderable = 0;
    for (const Sheet& s : model_.sheets)
        for (const Row& r : s.rows)
            for (const Cell& c : r.cells)
                renderable += c.type == CellType::Number || c.type == CellType::Boolean;
    shownEnds_.reserve(renderable);
    // Room for texts of up to 16 bytes on average: what is not used is never touched, and the
    // texts are not copied again and again as they grow.
    shownBytes_.reserve(renderable * 16);
    for (Sheet& s : model_.sheets)
        for (Row& r : s.rows)
            for (Cell& c : r.cells) {
                QString why;
                auto declined = [&] {
                    return Declined(QStringLiteral("sheet \"%1\" cell %2: %3")
                                        .arg(s.name, cellName(r.number, c.column), why));
                };
                // Numbers and truth values are written straight into the texts.
                const std::size_t begin = shownBytes_.size();
                if (c.type == CellType::Number || c.type == CellType::Boolean) {
                    if (!texts_->appendText(s, c, shownBytes_, &why))
                        throw declined();
                    if (shownBytes_.size() == begin)
                        continue;
                } else if (c.type == CellType::Blank || texts_->showsAsStored(c)) {
                    continue;
                } else {
                    std::optional<QString> text = texts_->text(s, c, &why);
                    if (!text)
                        throw declined();
                    if (text->isEmpty() || isStoredText(model_, s, c, *text))
                        continue;
                    shownBytes_ += text->toStdString();
                }
                if (shownBytes_.size() > std::numeric_limits<std::uint32_t>::max())
                    throw Declined(QStringLiteral("more text than the native route can hold"));
                c.index = std::uint32_t(shownEnds_.size());
                c.rendered = true;
                shownEnds_.push_back(std::uint32_t(shownBytes_.size()));
            }
    for (size_t i = 0; i < model_.sheets.size(); ++i)
        sheets_.push_back(std::make_unique<NativeWorksheet>(*this, i));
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
        lastRow_ = {&sheet, 0};
    const Cell* c = findCell(sheet, row, column, &lastRow_.index);
    if (!c)
        return {};
    if (c->rendered) {
        const std::uint32_t begin = c->index > 0 ? shownEnds_[c->index - 1] : 0;
        return QString::fromUtf8(shownBytes_.data() + begin, qsizetype(shownEnds_[c->index] - begin));
    }
    return texts_->text(sheet, *c).value_or(QString());
}

void NativeWorkbook::releaseCells() {
    for (Sheet& s : model_.sheets) {
        std::vector<Row>().swap(s.rows);
        s.cells = CellStore();
        s.strings.clear();
        s.strings.squeeze();
    }
    model_.sharedStrings.clear();
    model_.sharedStrings.squeeze();
    std::string().swap(shownBytes_);
    std::vector<std::uint32_t>().swap(shownEnds_);
    // The cells were many small blocks: hand the freed pages back now, or the package writer's
    // buffers come on top of them in the process's peak.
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
