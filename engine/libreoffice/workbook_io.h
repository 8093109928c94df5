// Making and reading workbook files through a private office, for tests, samples and benchmarks.
#pragma once

#include "spreadsheet.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace tl {

struct CellLayout {
    // Text, a number (C locale: "12.5", "-3", "1e3"), or a formula starting with "=" (English
    // function names, ";" between arguments). Empty leaves the cell empty.
    QString content;
    // A number format code such as "0.0%", "YYYY-MM-DD" or "BOOLEAN"; empty keeps General.
    QString format;
    // Stores content as text even when it reads as a number or a formula.
    bool asText = false;

    CellLayout() = default;
    CellLayout(const char* c) : content(QString::fromUtf8(c)) {}
    CellLayout(QString c, QString f = {}, bool text = false)
        : content(std::move(c)), format(std::move(f)), asText(text) {}
};

struct ArrayFormulaLayout {
    QString range;   // "B1:B3"
    QString formula; // "=A1:A3*2"
};

struct SheetLayout {
    QString name;
    // Row by row from the top-left cell below.
    QList<QList<CellLayout>> rows;
    int firstRow = 1;
    int firstColumn = 1;
    QList<ArrayFormulaLayout> arrayFormulas;
    // Protects the worksheet (no password): rows and columns cannot be deleted.
    bool protect = false;
};

struct WorkbookLayout {
    QList<SheetLayout> sheets;
    // Encrypts the file with this password (.ods only: this office fails to write encrypted
    // Office Open XML).
    QString password;
};

struct SheetTexts {
    QString name;
    // Displayed texts from A1 to the last used row and column.
    QList<QStringList> rows;
};

// One office instance for many files (each start costs a fraction of a second).
class OfficeSession {
public:
    OfficeSession();
    ~OfficeSession();

    // Writes the workbook in the format its extension names (.xlsx, .xlsm, .xltx, .xls, .xlt,
    // .ods, .ots, .fods, .csv: the first sheet, comma-separated, UTF-8).
    void write(const QString& path, const WorkbookLayout& layout);
    // Writes the workbook at `from` again in the format `to`'s extension names (as above).
    void convert(const QString& from, const QString& to);
    // Every sheet's displayed texts, read in bulk as the backend does, or with cellByCell
    // straight from the office, cell by cell (the reference the bulk read must equal).
    QList<SheetTexts> read(const QString& path, bool cellByCell = false);
    // Every sheet's cell contents as the office holds them, formulas as formulas ("=A1*2"),
    // cell by cell: for workbooks of a few hundred cells.
    QList<SheetTexts> readFormulas(const QString& path);
    SpreadsheetApplication& application();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

void writeWorkbook(const QString& path, const WorkbookLayout& layout);
QList<SheetTexts> readWorkbookTexts(const QString& path, bool cellByCell = false);

// The cell's text asked of the office directly, bypassing the bulk read; for a worksheet of a
// LibreOffice instance only.
QString cellTextDirect(Worksheet& sheet, int row, int column);

} // namespace tl
