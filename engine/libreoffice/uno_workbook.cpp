// Reading a cell over the bridge costs about 0.4 ms, so a worksheet's displayed texts are read in
// bulk (the office's CSV export "as shown") into a grid that answers cellText. The grid stays
// exactly what getString would give: on sheets whose texts cannot change when rows or columns go,
// deletions update it locally and are sent to the office in coalesced runs; elsewhere every
// deletion is carried out at once and the grid is read again before the next read.
#include "uno_workbook.h"

#include "save_folder.h"

#include "uno_util.h"
#include "workbook_limits.h"
#include "zip_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/BrokenPackageRequest.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XDataPilotTables.hpp>
#include <com/sun/star/sheet/XDataPilotTablesSupplier.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/task/PasswordRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XProtectable.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>

using namespace css;

namespace tl::lo {

using csv::csvFileBytes;
using csv::csvLimitFault;
using csv::detectCsvFormat;
using csv::isCsvName;
using csv::looksBinary;
using csv::parseCsv;
using csv::SheetLimits;

namespace {

const QString kCsvFilter = QStringLiteral("Text - txt - csv (StarCalc)");
// A sheet of LibreOffice 7.4 as set up here (no jumbo sheets), measured: its CSV import drops the rows and
// columns past these and cuts longer fields without a word.
constexpr SheetLimits kCsvSheetLimits{1'048'576, 16'384, 65'535};
constexpr int kFilterExport = 0x2;

// The older Excel formats the office reads but no longer writes, the filter that writes their
// successor, and the name the file's status gives the source's format.
struct OldExcel {
    const char* filter;
    const char* successor;
    const char* shownAs;
};
constexpr OldExcel kOldExcel[] = {
    {"MS Excel 95", "MS Excel 97", "Excel 95"},
    {"MS Excel 5.0/95", "MS Excel 97", "Excel 5.0"},
    {"MS Excel 4.0", "MS Excel 97", "Excel 4.0"},
    {"MS Excel 95 Vorlage/Template", "MS Excel 97 Vorlage/Template", "Excel 95"},
    {"MS Excel 5.0/95 Vorlage/Template", "MS Excel 97 Vorlage/Template", "Excel 5.0"},
    {"MS Excel 4.0 Vorlage/Template", "MS Excel 97 Vorlage/Template", "Excel 4.0"},
};

const OldExcel* oldExcel(const QString& filterName) {
    for (const OldExcel& e : kOldExcel)
        if (filterName == QLatin1String(e.filter))
            return &e;
    return nullptr;
}

rtl::OUString urlOf(const QString& path) {
    return toO(fileUrl(path));
}

QString messageOf(const uno::Exception& e) {
    QString m = toQ(e.Message).trimmed();
    // Messages from the office often carry a source location after the text.
    const int at = m.indexOf(QLatin1String(" at /"));
    if (at > 0)
        m = m.left(at);
    return m;
}

// Aborts every request the office makes while loading (password, repair, filter questions) and
// remembers why, so that nothing ever waits for a person and the failure can be named.
class AbortingHandler : public cppu::WeakImplHelper1<task::XInteractionHandler> {
public:
    void SAL_CALL handle(const uno::Reference<task::XInteractionRequest>& request) override {
        if (!request.is())
            return;
        const uno::Any r = request->getRequest();
        QString why;
        if (r.isExtractableTo(cppu::UnoType<task::PasswordRequest>::get()))
            why = QStringLiteral("it is password-protected.");
        else if (r.isExtractableTo(cppu::UnoType<document::BrokenPackageRequest>::get()))
            why = QStringLiteral("the file is damaged.");
        else if (r.isExtractableTo(cppu::UnoType<io::IOException>::get())) {
            io::IOException e;
            r >>= e;
            why = QStringLiteral("the file could not be read (%1).")
                      .arg(messageOf(e).isEmpty() ? toQ(r.getValueTypeName()) : messageOf(e));
        } else {
            why = QStringLiteral("LibreOffice asked a question that cannot be answered here (%1).")
                      .arg(toQ(r.getValueTypeName()));
        }
        {
            std::lock_guard lock(mutex_);
            if (reason_.isEmpty())
                reason_ = why;
        }
        const auto continuations = request->getContinuations();
        for (const auto& c : continuations) {
            uno::Reference<task::XInteractionAbort> abort(c, uno::UNO_QUERY);
            if (abort.is()) {
                abort->select();
                return;
            }
        }
    }
    QString reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }

private:
    std::mutex mutex_;
    QString reason_;
};

QString openWhat(const QString& path) {
    return QStringLiteral("The workbook %1 could not be opened").arg(path);
}

} // namespace

namespace {
std::atomic<long long> callLimitMs{60'000};
std::atomic<long long> fileLimitMs{300'000};
} // namespace

std::chrono::milliseconds callLimit() {
    return std::chrono::milliseconds(callLimitMs.load());
}
std::chrono::milliseconds fileLimit() {
    return std::chrono::milliseconds(fileLimitMs.load());
}

// ---------------------------------------------------------------------------------------------
// LoApplication

LoApplication::LoApplication(OldExcelSave oldExcel)
    : oldExcel_(oldExcel), office_(std::make_unique<OfficeProcess>()) {}

LoApplication::~LoApplication() {
    try {
        quit();
    } catch (...) {
    }
}

OfficeProcess& LoApplication::office() {
    if (!office_ || !office_->running())
        throw AppError(QStringLiteral("LibreOffice is no longer running."));
    return *office_;
}

void LoApplication::fail(const QString& what, const uno::Exception& e) {
    const auto state = office_ ? office_->state() : OfficeProcess::State::Died;
    if (state == OfficeProcess::State::Hung)
        throw AppError(what + QStringLiteral(": LibreOffice stopped responding and was ended."));
    if (state == OfficeProcess::State::OutOfMemory)
        throw AppError(what +
                       QStringLiteral(": it needs more memory than allowed (LibreOffice may use %1 MB here).")
                           .arg(QLocale::c().toString(office_->memoryLimit() >> 20)));
    if (state == OfficeProcess::State::Died)
        throw AppError(what + QStringLiteral(": LibreOffice ended unexpectedly."));
    const QString m = messageOf(e);
    throw AppError(what + ": " + (m.isEmpty() ? QStringLiteral("LibreOffice refused.") : m));
}

std::pair<int, QString> LoApplication::filterInfo(const QString& filterName) {
    return guarded(QStringLiteral("Reading the file format %1").arg(filterName), callLimit(), [&] {
        auto& o = office();
        uno::Reference<container::XNameAccess> filters(
            o.context()->getServiceManager()->createInstanceWithContext(
                rtl::OUString("com.sun.star.document.FilterFactory"), o.context()),
            uno::UNO_QUERY_THROW);
        uno::Sequence<beans::PropertyValue> props;
        filters->getByName(toO(filterName)) >>= props;
        int flags = 0;
        QString ui = filterName;
        for (const auto& p : props) {
            if (p.Name == "Flags")
                p.Value >>= flags;
            else if (p.Name == "UIName") {
                rtl::OUString s;
                if ((p.Value >>= s) && !s.isEmpty())
                    ui = toQ(s);
            }
        }
        return std::pair{flags, ui};
    });
}

Workbook& LoApplication::open(const QString& givenPath) {
    const QString path = QFileInfo(givenPath).absoluteFilePath();
    office(); // fails at once when the instance has ended
    const DeclaredReach declared = checkWorkbookFile(path);

    std::optional<CsvFormat> csv;
    if (isCsvName(path)) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw AppError(CannotOpenWorkbookText(path, f.errorString() + '.'));
        const QByteArray bytes = f.readAll();
        if (!looksBinary(bytes.left(8))) {
            csv = detectCsvFormat(bytes);
            // The office cuts what does not fit a sheet without a word: such a file would be
            // saved shorter.
            const QString fault = csvLimitFault(*csv, kCsvSheetLimits);
            if (!fault.isEmpty())
                throw AppError(CannotOpenWorkbookText(path, fault));
        }
    }
    // UTF-16 text reaches the office as UTF-8 from a private copy: the office's UTF-16 import
    // follows the byte order of the machine when there is no mark.
    QString loadPath = path;
    if (csv && csv->utf16()) {
        const QString folder = office_->scratchFolder() + "/load";
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QFile copy(folder + "/" + QFileInfo(path).completeBaseName() + ".csv");
        if (!copy.open(QIODevice::WriteOnly) || copy.write(csv->original) != csv->original.size() ||
            !copy.flush())
            throw AppError(CannotOpenWorkbookText(
                path, QStringLiteral("no private copy could be made (%1).").arg(copy.errorString())));
        loadPath = copy.fileName();
    }
    const auto removeCopy = qScopeGuard([&] {
        if (loadPath != path)
            QFile::remove(loadPath);
    });

    rtl::Reference<AbortingHandler> handler(new AbortingHandler);
    std::vector<beans::PropertyValue> args{
        prop("Hidden", uno::Any(true)),
        prop("MacroExecutionMode", uno::Any(document::MacroExecMode::NEVER_EXECUTE)),
        prop("UpdateDocMode", uno::Any(document::UpdateDocMode::NO_UPDATE)),
        prop("InteractionHandler", uno::Any(uno::Reference<task::XInteractionHandler>(handler.get()))),
        prop("Silent", uno::Any(true))};
    if (csv) {
        args.push_back(prop("FilterName", uno::Any(toO(kCsvFilter))));
        args.push_back(prop("FilterOptions", uno::Any(toO(csv->importOptions()))));
    }

    uno::Reference<lang::XComponent> component;
    QString failure;
    try {
        OfficeProcess::Deadline deadline(*office_, fileLimit());
        uno::Reference<frame::XComponentLoader> loader(office_->desktop(), uno::UNO_QUERY_THROW);
        component =
            loader->loadComponentFromURL(urlOf(loadPath), rtl::OUString("_blank"), 0,
                                         uno::Sequence<beans::PropertyValue>(args.data(), int(args.size())));
    } catch (const uno::Exception& e) {
        const auto state = office_->state();
        if (state != OfficeProcess::State::Alive) {
            fail(openWhat(path), e);
        }
        failure = messageOf(e);
    }
    if (!component.is()) {
        QString why = handler->reason();
        if (why.isEmpty())
            why = failure.isEmpty()
                      ? QStringLiteral("LibreOffice cannot read it (an unknown format, or a damaged file).")
                      : failure + '.';
        throw AppError(CannotOpenWorkbookText(path, why));
    }

    uno::Reference<frame::XModel> model(component, uno::UNO_QUERY);
    uno::Reference<sheet::XSpreadsheetDocument> doc(component, uno::UNO_QUERY);
    if (!model.is() || !doc.is()) {
        try {
            OfficeProcess::Deadline deadline(*office_, callLimit());
            uno::Reference<util::XCloseable> closeable(component, uno::UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
            else
                component->dispose();
        } catch (const uno::Exception&) {
        }
        throw AppError(CannotOpenWorkbookText(path, QStringLiteral("it is not a spreadsheet.")));
    }
    workbooks_.push_back(std::make_unique<LoWorkbook>(*this, path, model, csv));
    try {
        workbooks_.back()->checkHolds(declared);
    } catch (...) {
        workbooks_.back()->close();
        workbooks_.pop_back();
        throw;
    }
    return *workbooks_.back();
}

int LoApplication::workbookCount() {
    return int(workbooks_.size());
}

Workbook& LoApplication::workbook(int index) {
    if (index < 1 || index > int(workbooks_.size()))
        throw AppError(QStringLiteral("Subscript out of range"), 9);
    return *workbooks_[size_t(index - 1)];
}

void LoApplication::quit() {
    if (!office_)
        return;
    // The office is thrown away with everything it holds: closing each document first would
    // only spend time tearing it down.
    for (auto& book : workbooks_)
        book->release();
    office_->shutdown();
    office_.reset();
}

// ---------------------------------------------------------------------------------------------
// LoWorkbook

LoWorkbook::LoWorkbook(LoApplication& app, QString path, uno::Reference<frame::XModel> model,
                       std::optional<CsvFormat> csv)
    : app_(app), path_(std::move(path)), model_(model), csv_(std::move(csv)) {
    app_.guarded(openWhat(path_), callLimit(), [&] {
        const auto args = model_->getArgs();
        for (const auto& p : args) {
            rtl::OUString s;
            if (p.Name == "FilterName" && (p.Value >>= s))
                filterName_ = toQ(s);
            else if (p.Name == "FilterOptions" && (p.Value >>= s))
                filterOptions_ = toQ(s);
        }
        // Nothing here is ever undone: recording undo steps for thousands of deletions costs
        // time and memory.
        uno::Reference<document::XUndoManagerSupplier> undo(model_, uno::UNO_QUERY);
        if (undo.is())
            undo->getUndoManager()->lock();
        // The undo lock alone still has every deletion copy its rows aside; this switches that
        // off in the document itself (a quarter less time measured on a 50,000-row sheet).
        uno::Reference<beans::XPropertySet> documentProperties(model_, uno::UNO_QUERY);
        if (documentProperties.is())
            documentProperties->setPropertyValue(rtl::OUString("IsUndoEnabled"), uno::Any(false));
        // No repaints between the many deletions. The document's action lock is not taken as
        // well: under it, deleting a row above one deleted before drops the sheet's charts and
        // their drawing from the saved file.
        model_->lockControllers();

        uno::Reference<sheet::XSpreadsheetDocument> doc(model_, uno::UNO_QUERY_THROW);
        uno::Reference<container::XIndexAccess> sheets(doc->getSheets(), uno::UNO_QUERY_THROW);
        const int n = sheets->getCount();
        for (int i = 0; i < n; ++i) {
            uno::Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(i), uno::UNO_QUERY_THROW);
            uno::Reference<container::XNamed> named(sheet, uno::UNO_QUERY_THROW);
            sheets_.push_back(std::make_unique<LoWorksheet>(*this, i, sheet, toQ(named->getName())));
        }
    });
}

int LoWorkbook::worksheetCount() {
    return int(sheets_.size());
}

Worksheet& LoWorkbook::worksheet(int index) {
    if (index < 1 || index > int(sheets_.size()))
        throw AppError(QStringLiteral("Subscript out of range"), 9);
    return *sheets_[size_t(index - 1)];
}

void LoWorkbook::flushAll() {
    for (auto& s : sheets_)
        s->flush();
}

void LoWorkbook::checkHolds(const DeclaredReach& declared) {
    if (declared.empty())
        return;
    QString shortfall;
    app_.guarded(openWhat(path_), callLimit(), [&] {
        // Sheets the office leaves out or adds (dialog sheets) would pair the wrong ones: then
        // only the limits are compared.
        const bool paired = declared.size() == sheets_.size();
        for (size_t i = 0; i < sheets_.size() && shortfall.isEmpty(); ++i) {
            const auto& sheet = sheets_[i]->sheet();
            uno::Reference<table::XColumnRowRange> range(sheet, uno::UNO_QUERY_THROW);
            const long long rows = range->getRows()->getCount();
            const long long columns = range->getColumns()->getCount();
            for (size_t j = paired ? i : 0; j < (paired ? i + 1 : declared.size()); ++j) {
                const SheetReach& want = declared[j];
                const QString name = paired ? sheets_[i]->name() : QString::number(j + 1);
                if (want.lastRow > rows)
                    shortfall =
                        QStringLiteral("the worksheet \"%1\" has cells in row %2, beyond the last row "
                                       "LibreOffice can hold (%3); saving would lose them.")
                            .arg(name)
                            .arg(want.lastRow)
                            .arg(rows);
                else if (want.lastColumn > columns)
                    shortfall = QStringLiteral("the worksheet \"%1\" has cells in column %2, beyond the last "
                                               "column LibreOffice can hold (%3); saving would lose them.")
                                    .arg(name)
                                    .arg(want.lastColumn)
                                    .arg(columns);
                if (!shortfall.isEmpty())
                    return;
            }
            if (!paired || (declared[i].lastRow == 0 && declared[i].lastColumn == 0))
                continue;
            uno::Reference<sheet::XSheetCellCursor> cursor(sheet->createCursor(), uno::UNO_QUERY_THROW);
            uno::Reference<sheet::XUsedAreaCursor> used(cursor, uno::UNO_QUERY_THROW);
            used->gotoStartOfUsedArea(false);
            used->gotoEndOfUsedArea(true);
            uno::Reference<sheet::XCellRangeAddressable> address(cursor, uno::UNO_QUERY_THROW);
            const auto area = address->getRangeAddress();
            if (area.EndRow + 1 < declared[i].lastRow || area.EndColumn + 1 < declared[i].lastColumn)
                shortfall =
                    QStringLiteral("LibreOffice read the worksheet \"%1\" only in part (the file has cells "
                                   "up to row %2, column %3; it read up to row %4, column %5): the file "
                                   "is damaged.")
                        .arg(sheets_[i]->name())
                        .arg(declared[i].lastRow)
                        .arg(declared[i].lastColumn)
                        .arg(area.EndRow + 1)
                        .arg(area.EndColumn + 1);
        }
    });
    if (!shortfall.isEmpty())
        throw AppError(CannotOpenWorkbookText(path_, shortfall));
}

std::vector<std::vector<QString>> LoWorkbook::exportTexts(int sheetIndex) {
    if (!model_.is())
        throw AppError(QStringLiteral("The workbook %1 is no longer open.").arg(path_));
    flushAll();
    const QString folder = app_.office().scratchFolder() + "/export";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString what = QStringLiteral("Reading the worksheet \"%1\" of %2")
                             .arg(sheets_.at(size_t(sheetIndex))->name(), path_);
    app_.guarded(what, fileLimit(), [&] {
        // Separator, quote, UTF-8, -, -, language, quote all text, -, as shown, no formulas,
        // no trimming, this sheet only.
        const QString options =
            QStringLiteral("44,34,76,1,,0,true,true,true,false,false,%1").arg(sheetIndex + 1);
        uno::Reference<frame::XStorable> storable(model_, uno::UNO_QUERY_THROW);
        const beans::PropertyValue args[] = {prop("FilterName", uno::Any(toO(kCsvFilter))),
                                             prop("FilterOptions", uno::Any(toO(options)))};
        storable->storeToURL(urlOf(folder + "/sheet.csv"), uno::Sequence<beans::PropertyValue>(args, 2));
    });
    // The office names the file after the sheet in its own way: take the one that appeared.
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    if (files.size() != 1)
        throw AppError(what + QStringLiteral(": LibreOffice wrote no text export."));
    QFile f(folder + "/" + files.first());
    if (!f.open(QIODevice::ReadOnly))
        throw AppError(what + ": " + f.errorString());
    QByteArray bytes = f.readAll();
    f.close();
    QDir(folder).removeRecursively();
    return parseCsv(bytes);
}

void LoWorkbook::saveAs(const QString& fileName) {
    if (!model_.is())
        throw AppError(QStringLiteral("The workbook %1 is no longer open.").arg(path_));
    const QString failed = CheckSaveTarget(fileName);
    const QFileInfo target(fileName);
    const QString folder = target.absolutePath();
    flushAll();

    saveNote_.clear();
    if (filterName_.isEmpty())
        throw AppError(failed + QStringLiteral(": its file format is unknown."));
    QString filter = filterName_;
    QString options = filterOptions_;
    QString note;
    const auto [flags, uiName] = app_.filterInfo(filterName_);
    if (!(flags & kFilterExport)) {
        // Excel 97-2003 holds whatever those formats can, and what reads them reads it too: the
        // result keeps its name, and the file's status says what it became.
        const OldExcel* old = oldExcel(filterName_);
        if (!old || app_.oldExcelSave() == OldExcelSave::Refuse)
            throw AppError(
                failed +
                QStringLiteral(": LibreOffice can read its format (%1) but cannot write it.").arg(uiName));
        filter = QLatin1String(old->successor);
        options.clear(); // the old filter's options mean nothing to its successor
        note = QStringLiteral("saved as Excel 97–2003; the source was %1").arg(QLatin1String(old->shownAs));
    }

    if (csv_)
        options = csv_->exportOptions();
    // The store goes to a private hidden folder beside the target and replaces the target only
    // when it succeeded, so a failure never costs an earlier output. The office leaves its own
    // temporaries (lu*.tmp) beside what it stores, so they stay in that folder too, and another
    // save into the same output folder, from this program or another, is never disturbed. The
    // folder goes when the save ends, whichever way; a killed program's is removed by a later run.
    const PrivateSaveFolder privateSave(folder);
    const QString& privateFolder = privateSave.path();
    if (privateFolder.isEmpty())
        throw AppError(failed + QStringLiteral(": no temporary file can be made in its folder."),
                       errnum::PermissionDenied);
    // A hidden name inside it as well: a file manager that shows the folder never offers it.
    const QString temp =
        privateFolder + QChar(u'/') + QFileInfo(privateFolder).fileName() + QChar(u'-') + target.fileName();
    {
        app_.guarded(failed, fileLimit(), [&] {
            std::vector<beans::PropertyValue> args{prop("FilterName", uno::Any(toO(filter))),
                                                   prop("Overwrite", uno::Any(true))};
            if (!options.isEmpty())
                args.push_back(prop("FilterOptions", uno::Any(toO(options))));
            uno::Reference<frame::XStorable> storable(model_, uno::UNO_QUERY_THROW);
            storable->storeToURL(urlOf(temp),
                                 uno::Sequence<beans::PropertyValue>(args.data(), int(args.size())));
        });
        if (!QFileInfo(temp).isFile())
            throw AppError(failed + QStringLiteral(": LibreOffice wrote no file."));
        if (csv_) {
            QFile f(temp);
            if (!f.open(QIODevice::ReadWrite))
                throw AppError(failed + ": " + f.errorString());
            const QByteArray exported = f.readAll();
            const QByteArray bytes = csvFileBytes(*csv_, exported);
            if (bytes != exported) {
                f.seek(0);
                if (!f.resize(0) || f.write(bytes) != bytes.size() || !f.flush())
                    throw AppError(failed + ": " + f.errorString());
            }
        }
        if (std::rename(QFile::encodeName(temp).constData(),
                        QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
            const int error = errno;
            throw AppError(failed + ": " + systemErrorText(error) + '.',
                           error == EACCES || error == EPERM ? errnum::PermissionDenied : 0);
        }
    }
    saveNote_ = note;
}

void LoWorkbook::release() {
    for (auto& s : sheets_)
        s->release();
    model_.clear();
}

void LoWorkbook::close() {
    for (auto& s : sheets_)
        s->release();
    if (!model_.is())
        return;
    auto model = model_;
    model_.clear();
    try {
        app_.guarded(QStringLiteral("Closing %1").arg(path_), callLimit(), [&] {
            uno::Reference<util::XCloseable> closeable(model, uno::UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
        });
    } catch (const AppError&) {
        // The instance is ended next in any case.
    }
}

// ---------------------------------------------------------------------------------------------
// LoWorksheet

LoWorksheet::LoWorksheet(LoWorkbook& book, int index, uno::Reference<sheet::XSpreadsheet> sheet, QString name)
    : book_(book), index_(index), sheet_(sheet), name_(std::move(name)) {}

void LoWorksheet::probe() {
    if (probed_)
        return;
    if (!sheet_.is())
        throw AppError(QStringLiteral("The worksheet \"%1\" is no longer open.").arg(name_));
    book_.app().guarded(QStringLiteral("Reading the worksheet \"%1\"").arg(name_), callLimit(), [&] {
        uno::Reference<util::XProtectable> protectable(sheet_, uno::UNO_QUERY_THROW);
        protected_ = protectable->isProtected();
        uno::Reference<sheet::XCellRangesQuery> query(sheet_, uno::UNO_QUERY_THROW);
        uno::Reference<container::XIndexAccess> formulas(query->queryContentCells(sheet::CellFlags::FORMULA),
                                                         uno::UNO_QUERY_THROW);
        volatile_ = formulas->getCount() > 0;
        if (!volatile_) {
            uno::Reference<sheet::XDataPilotTablesSupplier> pivots(sheet_, uno::UNO_QUERY);
            volatile_ = pivots.is() && pivots->getDataPilotTables()->getElementNames().hasElements();
        }
        uno::Reference<table::XColumnRowRange> range(sheet_, uno::UNO_QUERY_THROW);
        maxRows_ = range->getRows()->getCount();
        maxColumns_ = range->getColumns()->getCount();
    });
    probed_ = true;
}

table::CellRangeAddress LoWorksheet::usedArea() {
    probe();
    flush();
    return book_.app().guarded(QStringLiteral("Measuring the worksheet \"%1\"").arg(name_), callLimit(), [&] {
        uno::Reference<sheet::XSheetCellCursor> cursor(sheet_->createCursor(), uno::UNO_QUERY_THROW);
        uno::Reference<sheet::XUsedAreaCursor> used(cursor, uno::UNO_QUERY_THROW);
        used->gotoStartOfUsedArea(false);
        used->gotoEndOfUsedArea(true);
        uno::Reference<sheet::XCellRangeAddressable> address(cursor, uno::UNO_QUERY_THROW);
        return address->getRangeAddress();
    });
}

int LoWorksheet::lastUsedRow() {
    return usedArea().EndRow + 1;
}
int LoWorksheet::lastUsedColumn() {
    return usedArea().EndColumn + 1;
}

QString LoWorksheet::cellTextDirect(int row, int column) {
    probe();
    flush();
    return book_.app().guarded(QStringLiteral("Reading a cell of the worksheet \"%1\"").arg(name_),
                               callLimit(), [&] {
                                   uno::Reference<text::XText> text(
                                       sheet_->getCellByPosition(column - 1, row - 1), uno::UNO_QUERY_THROW);
                                   return toQ(text->getString());
                               });
}

void LoWorksheet::ensureGrid() {
    if (gridValid_ && (!volatile_ || gridGeneration_ == book_.generation()))
        return;
    gridValid_ = false;
    grid_ = book_.exportTexts(index_);
    // The export rewrites a lone "sep=" line in A1; the office's own answer is the reference.
    if (!grid_.empty() && !grid_[0].empty() && grid_[0][0].startsWith(QLatin1String("sep=")))
        grid_[0][0] = cellTextDirect(1, 1);
    gridGeneration_ = book_.generation();
    gridValid_ = true;
}

QString LoWorksheet::cellText(int row, int column) {
    // Called for every position of every keyword pass: the common path stays short.
    if (!probed_)
        probe();
    if (row < 1 || column < 1 || row > maxRows_ || column > maxColumns_)
        throw AppError(QStringLiteral("Application-defined or object-defined error"), 1004);
    if (protected_) {
        if (cacheGeneration_ != book_.generation()) {
            cellCache_.clear();
            cacheGeneration_ = book_.generation();
        }
        const auto key = std::pair{row, column};
        auto it = cellCache_.find(key);
        if (it == cellCache_.end())
            it = cellCache_.emplace(key, cellTextDirect(row, column)).first;
        return it->second;
    }
    if (volatile_) {
        flush();
        ensureGrid();
    } else if (!gridValid_) {
        ensureGrid();
    }
    if (size_t(row - 1) >= grid_.size())
        return {};
    const auto& line = grid_[size_t(row - 1)];
    return size_t(column - 1) < line.size() ? line[size_t(column - 1)] : QString();
}

bool LoWorksheet::textsSurviveDeletions() {
    probe();
    return !volatile_;
}

void LoWorksheet::deleteRow(int row) {
    remove(Kind::Row, row);
}
void LoWorksheet::deleteColumn(int column) {
    remove(Kind::Column, column);
}

void LoWorksheet::remove(Kind kind, int index) {
    probe();
    const bool rows = kind == Kind::Row;
    const QString what =
        rows ? QStringLiteral("Row %1 of the worksheet \"%2\" could not be deleted").arg(index).arg(name_)
             : QStringLiteral("Column %1 of the worksheet \"%2\" could not be deleted").arg(index).arg(name_);
    if (index < 1 || index > (rows ? maxRows_ : maxColumns_))
        throw AppError(what + QStringLiteral(": it lies outside the worksheet."), 1004);
    if (protected_)
        throw AppError(what + QStringLiteral(": the worksheet is protected."));

    pending_.push_back(Deletion{kind, index});
    book_.changed();
    if (volatile_) {
        // The office may refuse (an array formula across the row): that must fail this call.
        flush();
        gridValid_ = false;
        return;
    }
    if (gridValid_) {
        if (rows) {
            if (size_t(index - 1) < grid_.size())
                grid_.erase(grid_.begin() + (index - 1));
        } else {
            for (auto& line : grid_)
                if (size_t(index - 1) < line.size())
                    line.erase(line.begin() + (index - 1));
        }
    }
}

void LoWorksheet::flush() {
    // Runs of one kind are carried out together: each asked index is mapped back to the row (or
    // column) it named before the run began, and the set is removed from the bottom up in
    // blocks of adjacent indices, one call a block. Removing a set of rows leaves the same sheet
    // whatever the order; sheets where it might not (formulas, pivot tables) never defer.
    while (!pending_.empty()) {
        const Kind kind = pending_.front().kind;
        size_t n = 0;
        while (n < pending_.size() && pending_[n].kind == kind)
            ++n;
        std::vector<int> originals; // ascending
        originals.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            int o = pending_[i].index;
            auto it = originals.begin();
            for (; it != originals.end() && *it <= o; ++it)
                ++o;
            originals.insert(it, o);
        }
        pending_.erase(pending_.begin(), pending_.begin() + qsizetype(n));
        const bool rows = kind == Kind::Row;
        const int removed = int(originals.size());
        for (size_t end = originals.size(); end > 0;) {
            size_t begin = end - 1;
            while (begin > 0 && originals[begin - 1] == originals[begin] - 1)
                --begin;
            const int first = originals[begin];
            const int count = int(end - begin);
            end = begin;
            QString what =
                rows ? QStringLiteral("Row %1").arg(first) : QStringLiteral("Column %1").arg(first);
            if (count > 1)
                what = (rows ? QStringLiteral("Rows %1 to %2") : QStringLiteral("Columns %1 to %2"))
                           .arg(first)
                           .arg(first + count - 1);
            what += QStringLiteral(" of the worksheet \"%1\" could not be deleted").arg(name_);
            try {
                book_.app().guarded(what, callLimit(), [&] {
                    uno::Reference<table::XColumnRowRange> range(sheet_, uno::UNO_QUERY_THROW);
                    if (rows)
                        range->getRows()->removeByIndex(first - 1, count);
                    else
                        range->getColumns()->removeByIndex(first - 1, count);
                });
            } catch (...) {
                // What the office holds is no longer known: read it again before answering.
                pending_.clear();
                gridValid_ = false;
                throw;
            }
        }
        if (rows)
            matchNewRows(removed);
    }
}

void LoWorksheet::matchNewRows(int count) {
    // The office fills the sheet's end with as many new rows as it removed, sized by its own
    // default rather than the sheet's: saved, they would be written one by one down to the last
    // row of the sheet, whose used range then reaches the end (Ctrl+End goes there, readers read
    // a million rows). Sized like the sheet's own empty rows, and set alike with every empty row
    // below the data, they are the sheet's default again and are not written. Where the empty
    // rows below the data are not all alike to begin with (one set by hand, say), only the new
    // rows are sized, so that none of the sheet's own is changed.
    const int last = maxRows_;
    if (count <= 0 || count >= last)
        return;
    const QString what =
        QStringLiteral("The worksheet \"%1\" could not be tidied after its deletions").arg(name_);
    book_.app().guarded(what, callLimit(), [&] {
        auto rowsFrom = [&](int first, int end) {
            uno::Reference<table::XColumnRowRange> range(sheet_->getCellRangeByPosition(0, first, 0, end - 1),
                                                         uno::UNO_QUERY_THROW);
            return uno::Reference<beans::XPropertySet>(range->getRows(), uno::UNO_QUERY_THROW);
        };
        uno::Reference<sheet::XSheetCellCursor> cursor(sheet_->createCursor(), uno::UNO_QUERY_THROW);
        uno::Reference<sheet::XUsedAreaCursor> used(cursor, uno::UNO_QUERY_THROW);
        used->gotoEndOfUsedArea(false);
        uno::Reference<sheet::XCellRangeAddressable> address(cursor, uno::UNO_QUERY_THROW);
        const int firstEmpty = address->getRangeAddress().EndRow + 1;
        const int added = last - count;
        if (firstEmpty > added)
            return;
        const rtl::OUString height("Height");
        const uno::Any model = rowsFrom(added - 1, added)->getPropertyValue(height);
        const bool alike =
            firstEmpty < added && rowsFrom(firstEmpty, firstEmpty + 1)->getPropertyValue(height) == model;
        rowsFrom(alike ? firstEmpty : added, last)->setPropertyValue(height, model);
    });
}

} // namespace tl::lo

namespace tl {

void setLibreOfficeTimeLimits(std::chrono::milliseconds call, std::chrono::milliseconds file) {
    lo::callLimitMs = call.count();
    lo::fileLimitMs = file.count();
}

} // namespace tl
