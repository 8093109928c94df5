// An in-memory spreadsheet application for the engine's fine-grained rules: sheets are grids of
// displayed texts, deletions shift them, every call is counted and any call can be made to fail.
#pragma once

#include "spreadsheet.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace tl::test {

class MemorySheet : public Worksheet, public StreamedSheet {
public:
    MemorySheet(QString name, QList<QStringList> rows, int firstRow = 1, int firstColumn = 1);

    QString name() const override { return name_; }
    int lastUsedRow() override;
    int lastUsedColumn() override;
    QString cellText(int row, int column) override;
    void deleteRow(int row) override;
    void deleteColumn(int column) override;
    bool textsSurviveDeletions() override { return fixedTexts; }
    StreamedSheet* streamed() override { return readAsStream ? this : nullptr; }
    void readRows(const std::function<void(int row, std::span<const QStringView> texts)>& row) override;
    void dropLines(bool rows, std::vector<int> lines) override;

    // The grid as it stands, trailing empty rows and cells trimmed.
    QList<QStringList> rows() const;

    // Texts here never change but by deletions; false makes the engine treat them as formulas.
    bool fixedTexts = true;
    // Read only from the top, row by row, as a text file streamed from disk is.
    bool readAsStream = false;
    int reads = 0;
    std::function<void(int row, int column)> onRead; // may throw
    std::function<void(int index)> onDelete;         // may throw (a refused deletion)
    QList<int> deletedRows;
    QList<int> deletedColumns;

private:
    QString name_;
    QList<QStringList> grid_; // from row 1, column 1
};

class MemoryWorkbook : public Workbook {
public:
    explicit MemoryWorkbook(QString path = {}) : path(std::move(path)) {}
    MemorySheet& addSheet(QString name, QList<QStringList> rows);

    int worksheetCount() override { return int(sheets.size()); }
    Worksheet& worksheet(int index) override { return *sheets.at(size_t(index - 1)); }
    void saveAs(const QString& fileName) override;

    QString path;
    std::vector<std::unique_ptr<MemorySheet>> sheets;
    QStringList savedAs;
    std::function<void(const QString&)> onSave; // may throw
};

// A factory whose instances open workbooks from a shared catalogue by path.
class MemoryOffice {
public:
    MemoryWorkbook& add(const QString& path);
    SpreadsheetFactory factory();

    std::vector<std::unique_ptr<MemoryWorkbook>> catalogue;
    int instancesStarted = 0;
    int instancesQuit = 0;
    int instancesAlive = 0;
    QStringList opened;
    std::function<void(const QString&)> onOpen; // may throw
};

} // namespace tl::test
