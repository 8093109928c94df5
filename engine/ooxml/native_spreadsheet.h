// The spreadsheet application over the native reader: .xlsx and .xlsm workbooks read in-process,
// no office. Opening declines (ooxml::Declined) whatever the reader cannot show exactly as the
// office would; the caller then takes the office route for that workbook.
#pragma once

#include "model_formulas.h"
#include "ooxml_model.h"
#include "spreadsheet.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace tl::ooxml {

class CellTexts;
class Package;

// Why the office would show texts differently from the native rendering in this process's
// environment (it formats in the locale the environment names), empty when it would not.
QString localeMismatch();

// True for the file names the native reader may take (.xlsx, .xlsm).
bool hasNativeSuffix(const QString& path);

// Why the line now at `index` cannot go when deleting it would split an array formula (Excel
// and the office refuse such a deletion), in the words of every refused deletion; else empty.
QString arraySplitRefusal(const Sheet& sheet, bool rows, int index);

class NativeWorksheet;

class NativeWorkbook : public Workbook {
public:
    // Reads the whole workbook and checks that every cell's text can be rendered; throws
    // AppError for damaged or hostile files and Declined for what it cannot render.
    explicit NativeWorkbook(const QString& path);
    ~NativeWorkbook() override;

    int worksheetCount() override;
    Worksheet& worksheet(int index) override;
    void saveAs(const QString& fileName) override;

    const QString& path() const { return path_; }
    const Package& package() const { return *package_; }
    const WorkbookModel& model() const { return model_; }
    WorkbookModel& model() { return model_; }
    // The text the office shows for one cell of a sheet of the model.
    QString cellText(const Sheet& sheet, int row, int column) const;
    // Computes the given formula cells again (their formulas as they stand now), and the waiting
    // ones they read, and shows their new results; throws Declined when one cannot be computed or
    // shown as the office would.
    void recompute(std::vector<PendingFormula> pending, WaitingFormulas* waiting = nullptr);
    // Frees every cell and text once nothing will read them again (before a save that works
    // from the package's parts).
    void releaseCells();

private:
    void read();
    // Keeps the text the office shows for the cell, unless it is the stored string itself.
    void render(const Sheet& sheet, Cell& c, int row);
    // The stored text as a QString, shared with the last reader of the same text where it can be.
    QString storedText(const TextStore& store, std::uint32_t index) const;

    QString path_;
    // What the model holds is charged to it; it outlives the model's cells, which point to it.
    std::unique_ptr<MemoryBudget> budget_;
    std::unique_ptr<Package> package_;
    WorkbookModel model_;
    std::unique_ptr<CellTexts> texts_;
    // Rendered texts that are not a stored string as it is: a copy per cell as QString would
    // take several times the inflated sheet.
    TextStore shown_;
    struct LastRow {
        const Sheet* sheet = nullptr;
        RowHint hint;
    };
    mutable LastRow lastRow_;
    // The QStrings of stored texts read lately, each in the slot its number picks: a text many
    // cells hold (a status, a unit, the keyword itself) is made once for all of them while it
    // stays, and whoever keeps it (the report, for every deleted line) keeps one copy.
    struct RecentText {
        const TextStore* store = nullptr;
        std::uint32_t index = 0;
        QString text;
    };
    mutable std::vector<RecentText> recent_;
    std::vector<std::unique_ptr<NativeWorksheet>> sheets_;
};

// Instances whose open() reads natively and throws Declined when it cannot.
SpreadsheetFactory nativeFactory();

} // namespace tl::ooxml
