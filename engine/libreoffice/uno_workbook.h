// The spreadsheet application over a private LibreOffice: instance, workbooks, worksheets.
// Internal to the backend; the rest of the program sees only spreadsheet.h.
#pragma once

#include "csv_format.h"
#include "libreoffice.h"
#include "office_process.h"
#include "spreadsheet.h"
#include "xml_check.h"
#include "zip_check.h"

#include "app_error.h"

#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tl::lo {

using csv::CsvFormat;

class LoApplication;
class LoWorkbook;

// How long one call on the office may take before the office counts as hung: loads, stores and
// exports get longer.
std::chrono::milliseconds callLimit();
std::chrono::milliseconds fileLimit();

class LoWorksheet : public Worksheet {
public:
    LoWorksheet(LoWorkbook& book, int index, css::uno::Reference<css::sheet::XSpreadsheet> sheet,
                QString name);

    QString name() const override { return name_; }
    int lastUsedRow() override;
    int lastUsedColumn() override;
    QString cellText(int row, int column) override;
    void deleteRow(int row) override;
    void deleteColumn(int column) override;
    bool textsSurviveDeletions() override;

    // getString of the cell, asked of the office directly (what cellText must equal).
    QString cellTextDirect(int row, int column);
    // Carries out the deletions held back so far.
    void flush();
    void release() { sheet_.clear(); }
    const css::uno::Reference<css::sheet::XSpreadsheet>& sheet() const { return sheet_; }

private:
    void matchNewRows(int count);
    enum class Kind { Row, Column };
    struct Deletion {
        Kind kind;
        int index; // 1-based, as asked at the time
    };

    void probe();
    void remove(Kind kind, int index);
    void ensureGrid();
    css::table::CellRangeAddress usedArea();

    LoWorkbook& book_;
    int index_; // 0-based position in the workbook
    css::uno::Reference<css::sheet::XSpreadsheet> sheet_;
    QString name_;

    bool probed_ = false;
    bool protected_ = false;
    // Texts can change when rows or columns go anywhere in the workbook (formulas, pivot tables):
    // deletions are then carried out at once and the grid is read again after any deletion.
    bool volatile_ = false;
    int maxRows_ = 0;
    int maxColumns_ = 0;

    std::vector<std::vector<QString>> grid_;
    bool gridValid_ = false;
    unsigned long gridGeneration_ = 0;
    // Protected sheets are read cell by cell: the bulk export blanks cells their protection hides.
    std::map<std::pair<int, int>, QString> cellCache_;
    unsigned long cacheGeneration_ = 0;
    // Deletions asked for and not yet carried out, in order.
    std::vector<Deletion> pending_;
};

class LoWorkbook : public Workbook {
public:
    LoWorkbook(LoApplication& app, QString path, css::uno::Reference<css::frame::XModel> model,
               std::optional<CsvFormat> csv);

    int worksheetCount() override;
    Worksheet& worksheet(int index) override;
    void saveAs(const QString& fileName) override;
    QString saveNote() const override { return saveNote_; }

    LoApplication& app() { return app_; }
    const QString& path() const { return path_; }
    unsigned long generation() const { return generation_; }
    void changed() { ++generation_; }
    void flushAll();
    // Fails (AppError) when the office holds less of a worksheet than the file declares: cells
    // beyond the rows or columns it can hold, or a sheet read only in part.
    void checkHolds(const DeclaredReach& declared);
    // The displayed texts of one sheet (0-based) as the office exports them "as shown".
    std::vector<std::vector<QString>> exportTexts(int sheetIndex);
    void close();
    // Drops the references without asking the office anything (it is about to end).
    void release();
    LoWorksheet& sheetAt(int index) { return *sheets_.at(size_t(index)); }
    const css::uno::Reference<css::frame::XModel>& model() const { return model_; }

private:
    LoApplication& app_;
    QString path_;
    css::uno::Reference<css::frame::XModel> model_;
    std::optional<CsvFormat> csv_;
    QString filterName_;
    QString filterOptions_;
    QString saveNote_;
    std::vector<std::unique_ptr<LoWorksheet>> sheets_;
    unsigned long generation_ = 1;
};

class LoApplication : public SpreadsheetApplication {
public:
    explicit LoApplication(OldExcelSave oldExcel = OldExcelSave::AsExcel97);
    ~LoApplication() override;

    Workbook& open(const QString& path) override;
    int workbookCount() override;
    Workbook& workbook(int index) override;
    void quit() override;

    OfficeProcess& office();

    // Runs one call on the office within a time limit; a UNO failure becomes an AppError that
    // starts with `what` and says why (the office hung, died, or refused).
    template <class F> auto guarded(const QString& what, std::chrono::milliseconds limit, F&& f) {
        OfficeProcess& o = office();
        try {
            OfficeProcess::Deadline deadline(o, limit);
            return f();
        } catch (const css::uno::Exception& e) {
            fail(what, e);
        }
    }
    [[noreturn]] void fail(const QString& what, const css::uno::Exception& e);

    // Flags of an office filter (import 1, export 2, ...) and its display name.
    std::pair<int, QString> filterInfo(const QString& filterName);
    OldExcelSave oldExcelSave() const { return oldExcel_; }

private:
    OldExcelSave oldExcel_;
    std::unique_ptr<OfficeProcess> office_;
    std::vector<std::unique_ptr<LoWorkbook>> workbooks_;
};

} // namespace tl::lo
