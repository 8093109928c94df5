/*
 * Writes, converts and reads workbooks through the LoApplication an OfficeSession owns. Writing
 * loads a hidden blank Calc document, creates and names every sheet, fills each from its
 * SheetLayout, stores it with the filter picked from the target path's suffix, and closes it.
 * Converting loads the source file and stores it the same way. Reading opens the workbook through
 * the application, collects each sheet's texts or formulas over its used rows and columns, and
 * closes it. Writing, converting and formula reading run inside guarded with the file time limit,
 * so a hang or UNO failure surfaces as an AppError.
 */
#include "workbook_io.h"

#include "uno_util.h"
#include "uno_workbook.h"

#include <QFileInfo>
#include <QUrl>

#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/XArrayFormulaRange.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XProtectable.hpp>

using namespace css;

namespace tl {

namespace {

using lo::prop;

// An office filter name with its filter options; options is an empty C string when the filter
// takes none, which store detects with *options.
struct Format {
    const char* filter;
    const char* options;
};

// Chooses only by the lowercased suffix, so "Book.XLSX" maps like "book.xlsx"; an unknown or
// missing suffix throws AppError naming the path.
Format formatFor(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "xlsx")
        return {"Calc MS Excel 2007 XML", ""};
    if (suffix == "xlsm")
        return {"Calc MS Excel 2007 VBA XML", ""};
    if (suffix == "xltx")
        return {"Calc MS Excel 2007 XML Template", ""};
    if (suffix == "xls")
        return {"MS Excel 97", ""};
    if (suffix == "xlt")
        return {"MS Excel 97 Vorlage/Template", ""};
    if (suffix == "ots")
        return {"calc8_template", ""};
    if (suffix == "ods")
        return {"calc8", ""};
    if (suffix == "fods")
        return {"OpenDocument Spreadsheet Flat XML", ""};
    if (suffix == "csv")
        return {"Text - txt - csv (StarCalc)", "44,34,76,1,,0,false,true,true,false,false"};
    throw AppError(QStringLiteral("No workbook format is known for %1.").arg(path));
}

// Cells are written first, then array formulas, and protection comes last, after everything else
// on the sheet is in place.
void fillSheet(const uno::Reference<sheet::XSpreadsheet>& sheet, const SheetLayout& layout,
               const uno::Reference<util::XNumberFormats>& formats) {
    // Format codes are looked up and added as en-US codes.
    const lang::Locale locale(rtl::OUString("en"), rtl::OUString("US"), rtl::OUString());
    for (int r = 0; r < layout.rows.size(); ++r) {
        const auto& row = layout.rows[r];
        for (int c = 0; c < row.size(); ++c) {
            const CellLayout& cell = row[c];
            // A cell with neither content nor format is left untouched, so it stays empty in the
            // office.
            if (cell.content.isEmpty() && cell.format.isEmpty())
                continue;
            // Layout positions are 1-based and the office takes 0-based column then row: with
            // firstRow 3, firstColumn 2, the cell at r 0, c 1 goes to position (2, 2), which is
            // C3.
            uno::Reference<table::XCell> x =
                sheet->getCellByPosition(layout.firstColumn - 1 + c, layout.firstRow - 1 + r);
            if (!cell.format.isEmpty()) {
                // queryKey gives a negative key when the code is not yet known, and only then is
                // it added, so a code shared by many cells is added once.
                sal_Int32 key = formats->queryKey(lo::toO(cell.format), locale, false);
                if (key < 0)
                    key = formats->addNew(lo::toO(cell.format), locale);
                uno::Reference<beans::XPropertySet>(x, uno::UNO_QUERY_THROW)
                    ->setPropertyValue(rtl::OUString("NumberFormat"), uno::Any(key));
            }
            // With "12.5" the content is a value, "=A1*2" becomes a formula and "abc" stays a
            // string; asText forces a string, keeping "007" as text instead of the value 7. Empty
            // content with a format parses as no number and so is set as an empty string.
            bool number = false;
            const double value = cell.content.toDouble(&number);
            if (cell.asText || (!number && !cell.content.startsWith('='))) {
                uno::Reference<text::XText>(x, uno::UNO_QUERY_THROW)->setString(lo::toO(cell.content));
            } else if (number) {
                x->setValue(value);
            } else {
                x->setFormula(lo::toO(cell.content));
            }
        }
    }
    // Each array formula goes to the range this sheet resolves from its name.
    for (const auto& array : layout.arrayFormulas) {
        uno::Reference<table::XCellRange> range(sheet, uno::UNO_QUERY_THROW);
        uno::Reference<sheet::XArrayFormulaRange>(range->getCellRangeByName(lo::toO(array.range)),
                                                  uno::UNO_QUERY_THROW)
            ->setArrayFormula(lo::toO(array.formula));
    }
    if (layout.protect)
        uno::Reference<util::XProtectable>(sheet, uno::UNO_QUERY_THROW)->protect(rtl::OUString());
}

// Stores the document in the format its path's extension names, encrypted with `password` when
// one is given.
void store(const uno::Reference<lang::XComponent>& component, const QString& path, const QString& password) {
    // An unknown suffix throws here, before anything is written.
    const Format format = formatFor(path);
    // Overwrite replaces any file already at the path.
    std::vector<beans::PropertyValue> args{
        prop("FilterName", uno::Any(rtl::OUString::createFromAscii(format.filter))),
        prop("Overwrite", uno::Any(true))};
    // Only the CSV filter carries options, so only it gets FilterOptions.
    if (*format.options)
        args.push_back(prop("FilterOptions", uno::Any(rtl::OUString::createFromAscii(format.options))));
    // An empty password stores the document unencrypted; .ods gets the Password property, every
    // other suffix gets EncryptionData with an OOXPassword entry.
    if (!password.isEmpty()) {
        const beans::NamedValue entry(rtl::OUString("OOXPassword"), uno::Any(lo::toO(password)));
        const uno::Sequence<beans::NamedValue> encryption(&entry, 1);
        if (QFileInfo(path).suffix().toLower() == "ods")
            args.push_back(prop("Password", uno::Any(lo::toO(password))));
        else
            args.push_back(prop("EncryptionData", uno::Any(encryption)));
    }
    // storeToURL writes to the file URL while the document stays open; callers close it
    // themselves.
    uno::Reference<frame::XStorable>(component, uno::UNO_QUERY_THROW)
        ->storeToURL(lo::toO(lo::fileUrl(path)),
                     uno::Sequence<beans::PropertyValue>(args.data(), int(args.size())));
}

} // namespace

// Holding the application here ties its office and workbooks to the session's lifetime; it uses
// the default old-Excel setting.
struct OfficeSession::Impl {
    lo::LoApplication app;
};

OfficeSession::OfficeSession() : d(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, as unique_ptr<Impl> requires.
OfficeSession::~OfficeSession() = default;

SpreadsheetApplication& OfficeSession::application() {
    return d->app;
}

// The whole build and store is one guarded call under the file limit; any failure becomes an
// AppError starting with `what`.
void OfficeSession::write(const QString& path, const WorkbookLayout& layout) {
    const QString what = QStringLiteral("The workbook %1 could not be made").arg(path);
    d->app.guarded(what, lo::fileLimit(), [&] {
        uno::Reference<frame::XComponentLoader> loader(d->app.office().desktop(), uno::UNO_QUERY_THROW);
        const beans::PropertyValue hidden = prop("Hidden", uno::Any(true));
        uno::Reference<lang::XComponent> component =
            loader->loadComponentFromURL(rtl::OUString("private:factory/scalc"), rtl::OUString("_blank"), 0,
                                         uno::Sequence<beans::PropertyValue>(&hidden, 1));
        // Taken before the try so the document is closed both after a failure, before the
        // exception is rethrown to guarded, and after success.
        uno::Reference<util::XCloseable> closeable(component, uno::UNO_QUERY_THROW);
        try {
            uno::Reference<sheet::XSpreadsheetDocument> doc(component, uno::UNO_QUERY_THROW);
            uno::Reference<util::XNumberFormats> formats =
                uno::Reference<util::XNumberFormatsSupplier>(component, uno::UNO_QUERY_THROW)
                    ->getNumberFormats();
            uno::Reference<sheet::XSpreadsheets> sheets = doc->getSheets();
            uno::Reference<container::XIndexAccess> byIndex(sheets, uno::UNO_QUERY_THROW);
            // Sheet 0 is the blank document's first sheet and is only renamed; each later sheet is
            // inserted at position i under a temporary name, then renamed. Three unnamed layouts
            // give Sheet1, Sheet2, Sheet3.
            for (int i = 0; i < layout.sheets.size(); ++i) {
                const QString name = layout.sheets[i].name.isEmpty() ? QStringLiteral("Sheet%1").arg(i + 1)
                                                                     : layout.sheets[i].name;
                if (i > 0)
                    sheets->insertNewByName(lo::toO(QStringLiteral("tl-new-%1").arg(i)), sal_Int16(i));
                uno::Reference<sheet::XSpreadsheet> sheet(byIndex->getByIndex(i), uno::UNO_QUERY_THROW);
                uno::Reference<container::XNamed>(sheet, uno::UNO_QUERY_THROW)->setName(lo::toO(name));
            }
            // Every sheet exists before any formula refers to one.
            for (int i = 0; i < layout.sheets.size(); ++i)
                fillSheet(uno::Reference<sheet::XSpreadsheet>(byIndex->getByIndex(i), uno::UNO_QUERY_THROW),
                          layout.sheets[i], formats);
            // Stored while the document is still open; the close follows on both paths.
            store(component, path, layout.password);
        } catch (...) {
            closeable->close(true);
            throw;
        }
        closeable->close(true);
    });
}

// The source is loaded without a filter name, and the copy is stored in the format of `to`'s
// suffix, unencrypted.
void OfficeSession::convert(const QString& from, const QString& to) {
    const QString what = QStringLiteral("The workbook %1 could not be made from %2").arg(to, from);
    d->app.guarded(what, lo::fileLimit(), [&] {
        uno::Reference<frame::XComponentLoader> loader(d->app.office().desktop(), uno::UNO_QUERY_THROW);
        const beans::PropertyValue hidden = prop("Hidden", uno::Any(true));
        uno::Reference<lang::XComponent> component =
            loader->loadComponentFromURL(lo::toO(lo::fileUrl(from)), rtl::OUString("_blank"), 0,
                                         uno::Sequence<beans::PropertyValue>(&hidden, 1));
        // A null component means nothing was loaded; this AppError is no UNO exception, so it
        // passes through guarded unchanged.
        if (!component.is())
            throw AppError(what + QStringLiteral(": LibreOffice cannot read it."));
        uno::Reference<util::XCloseable> closeable(component, uno::UNO_QUERY_THROW);
        try {
            store(component, to, {});
        } catch (...) {
            closeable->close(true);
            throw;
        }
        closeable->close(true);
    });
}

// Sheets, rows and columns are 1-based here; cellByCell reads each cell from the office directly,
// otherwise cellText is used.
QList<SheetTexts> OfficeSession::read(const QString& path, bool cellByCell) {
    Workbook& book = d->app.open(path);
    if (cellByCell) {
        // A formula cell's first getString after loading can give its raw value before the
        // interpreter ran (1 for TRUE); the office answers for good from the second read on.
        for (int i = 1; i <= book.worksheetCount(); ++i) {
            // A reference dynamic_cast throws std::bad_cast rather than yielding null if the sheet
            // is of another kind.
            auto& sheet = dynamic_cast<lo::LoWorksheet&>(book.worksheet(i));
            for (int r = 1, rows = sheet.lastUsedRow(); r <= rows; ++r)
                for (int c = 1, columns = sheet.lastUsedColumn(); c <= columns; ++c)
                    sheet.cellTextDirect(r, c);
        }
    }
    // Every row line holds exactly `columns` entries, blank cells included, so each sheet comes
    // back rectangular.
    QList<SheetTexts> result;
    for (int i = 1; i <= book.worksheetCount(); ++i) {
        auto& sheet = dynamic_cast<lo::LoWorksheet&>(book.worksheet(i));
        SheetTexts texts;
        texts.name = sheet.name();
        const int rows = sheet.lastUsedRow();
        const int columns = sheet.lastUsedColumn();
        for (int r = 1; r <= rows; ++r) {
            QStringList line;
            for (int c = 1; c <= columns; ++c)
                line << (cellByCell ? sheet.cellTextDirect(r, c) : sheet.cellText(r, c));
            texts.rows << line;
        }
        result << texts;
    }
    // The workbook is closed only after every sheet has been read.
    dynamic_cast<lo::LoWorkbook&>(book).close();
    return result;
}

// Returns the formula of each cell in the used area instead of its displayed text, per sheet in
// workbook order.
QList<SheetTexts> OfficeSession::readFormulas(const QString& path) {
    Workbook& book = d->app.open(path);
    QList<SheetTexts> result;
    for (int i = 1; i <= book.worksheetCount(); ++i) {
        auto& sheet = dynamic_cast<lo::LoWorksheet&>(book.worksheet(i));
        SheetTexts contents;
        contents.name = sheet.name();
        const int rows = sheet.lastUsedRow();
        const int columns = sheet.lastUsedColumn();
        // Each sheet is read in one guarded call, so the time limit applies per sheet, not per
        // cell.
        d->app.guarded(QStringLiteral("Reading the formulas of the worksheet \"%1\"").arg(contents.name),
                       lo::fileLimit(), [&] {
                           for (int r = 1; r <= rows; ++r) {
                               QStringList line;
                               for (int c = 1; c <= columns; ++c)
                                   line << lo::toQ(
                                       sheet.sheet()->getCellByPosition(c - 1, r - 1)->getFormula());
                               contents.rows << line;
                           }
                       });
        result << contents;
    }
    dynamic_cast<lo::LoWorkbook&>(book).close();
    return result;
}

// A temporary session serves the one call and is destroyed when it returns.
void writeWorkbook(const QString& path, const WorkbookLayout& layout) {
    OfficeSession().write(path, layout);
}

QList<SheetTexts> readWorkbookTexts(const QString& path, bool cellByCell) {
    return OfficeSession().read(path, cellByCell);
}

// Only LoWorksheet can read a cell directly; any other Worksheet gets an AppError, since a pointer
// dynamic_cast yields null.
QString cellTextDirect(Worksheet& sheet, int row, int column) {
    auto* lo = dynamic_cast<lo::LoWorksheet*>(&sheet);
    if (!lo)
        throw AppError(QStringLiteral("Not a worksheet of a LibreOffice instance."));
    return lo->cellTextDirect(row, column);
}

} // namespace tl
