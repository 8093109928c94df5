// The office's cost per row deletion, and what each document setting does to it. Run by hand:
//   build/bin/bench_office_deletions FILE [KEYWORD] [COUNT]
//   build/bin/bench_office_deletions --chart
// For each setting a new office loads FILE, and COUNT (default 150) of the rows whose cell shows
// KEYWORD (default "Cancelled"), spread over the sheet, are removed one call each, bottom up, as
// the backend carries out held-back deletions; the office's processor time per call is printed.
// Then the same near the top and near the bottom of the sheet (what a call's cost grows with),
// and whether the document's action lock keeps a chart through deletions above it.
#include "app_error.h"
#include "uno_util.h"
#include "uno_workbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/document/XActionLockable.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/sheet/XCalculatable.hpp>
#include <com/sun/star/sheet/XCellRangeMovement.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableRows.hpp>

#include <algorithm>
#include <span>
#include <unistd.h>

using namespace css;
using namespace tl;

namespace {

QTextStream out(stdout);

// Processor seconds the process has used (user and system).
double processorSeconds(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which may hold spaces: utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

enum Setting : unsigned {
    UndoOn = 1,         // the undo manager unlocked and IsUndoEnabled on again
    NoAutoCalc = 2,     // XCalculatable::enableAutomaticCalculation(false)
    NoAdjustHeight = 4, // IsAdjustHeightEnabled false
    ActionLock = 8,     // XActionLockable::addActionLock
    RemoveRange = 16,   // XCellRangeMovement::removeRange instead of XTableRows::removeByIndex
    TopDown = 32,       // from the top down, each row where it stands by then
    NoView = 64,        // the document loaded as a model alone (XLoadable), with no frame or view
};

enum class Pick { Spread, Top, Bottom };

void apply(const uno::Reference<frame::XModel>& model, unsigned settings) {
    if (settings & UndoOn) {
        uno::Reference<document::XUndoManagerSupplier>(model, uno::UNO_QUERY_THROW)
            ->getUndoManager()
            ->unlock();
        uno::Reference<beans::XPropertySet>(model, uno::UNO_QUERY_THROW)
            ->setPropertyValue("IsUndoEnabled", uno::Any(true));
    }
    if (settings & NoAutoCalc)
        uno::Reference<sheet::XCalculatable>(model, uno::UNO_QUERY_THROW)->enableAutomaticCalculation(false);
    if (settings & NoAdjustHeight)
        uno::Reference<beans::XPropertySet>(model, uno::UNO_QUERY_THROW)
            ->setPropertyValue("IsAdjustHeightEnabled", uno::Any(false));
    if (settings & ActionLock)
        uno::Reference<document::XActionLockable>(model, uno::UNO_QUERY_THROW)->addActionLock();
}

// Removes the rows (0-based, ascending) one call each as `settings` say.
void removeRows(lo::LoWorksheet& sheet, std::vector<int> rows, unsigned settings) {
    uno::Reference<table::XColumnRowRange> range(sheet.sheet(), uno::UNO_QUERY_THROW);
    const auto tableRows = range->getRows();
    uno::Reference<sheet::XCellRangeMovement> mover(sheet.sheet(), uno::UNO_QUERY_THROW);
    if (!(settings & TopDown))
        std::reverse(rows.begin(), rows.end());
    int done = 0;
    for (int r : rows) {
        const int at = settings & TopDown ? r - done : r;
        if (settings & RemoveRange) {
            table::CellRangeAddress a;
            a.StartRow = a.EndRow = at;
            a.EndColumn = range->getColumns()->getCount() - 1;
            mover->removeRange(a, sheet::CellDeleteMode_ROWS);
        } else {
            tableRows->removeByIndex(at, 1);
        }
        ++done;
    }
}

// The rows of the first sheet of `file` loaded as a model alone (XLoadable), with no frame or
// view.
uno::Reference<table::XTableRows> rowsOfModelAlone(lo::LoApplication& app, const QString& file) {
    const auto& ctx = app.office().context();
    uno::Reference<frame::XLoadable> loadable(
        ctx->getServiceManager()->createInstanceWithContext("com.sun.star.sheet.SpreadsheetDocument", ctx),
        uno::UNO_QUERY_THROW);
    beans::PropertyValue args[2];
    args[0].Name = "URL";
    args[0].Value <<= lo::toO(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString());
    args[1].Name = "FilterName";
    args[1].Value <<= rtl::OUString::createFromAscii(file.endsWith(".ods")   ? "calc8"
                                                     : file.endsWith(".xls") ? "MS Excel 97"
                                                                             : "Calc MS Excel 2007 XML");
    loadable->load(uno::Sequence<beans::PropertyValue>(args, 2));
    // Undo off as the backend has it, so that only the missing view differs.
    uno::Reference<beans::XPropertySet>(loadable, uno::UNO_QUERY_THROW)
        ->setPropertyValue("IsUndoEnabled", uno::Any(false));
    uno::Reference<sheet::XSpreadsheetDocument> doc(loadable, uno::UNO_QUERY_THROW);
    uno::Reference<container::XIndexAccess> sheets(doc->getSheets(), uno::UNO_QUERY_THROW);
    uno::Reference<table::XColumnRowRange> range(sheets->getByIndex(0), uno::UNO_QUERY_THROW);
    return range->getRows();
}

struct Timing {
    double processorPerCall = 0; // ms
    double wallPerCall = 0;      // ms
};

Timing run(const QString& file, const QString& keyword, int count, unsigned settings, Pick pick) {
    lo::LoApplication app;
    auto& book = static_cast<lo::LoWorkbook&>(app.open(file));
    const auto grid = book.exportTexts(0);
    std::vector<int> matching; // 0-based
    for (size_t r = 0; r < grid.size(); ++r)
        if (std::find(grid[r].begin(), grid[r].end(), keyword) != grid[r].end())
            matching.push_back(int(r));
    if (matching.empty())
        throw AppError("no row of " + file + " shows " + keyword);
    std::vector<int> chosen;
    const int n = std::min<int>(count, int(matching.size()));
    if (pick == Pick::Top)
        chosen.assign(matching.begin(), matching.begin() + n);
    else if (pick == Pick::Bottom)
        chosen.assign(matching.end() - n, matching.end());
    else
        for (int i = 0; i < n; ++i)
            chosen.push_back(matching[size_t(i) * matching.size() / size_t(n)]);
    const pid_t pid = app.office().pid();
    // The same file loaded again as a model alone, in the same office: no frame and no view
    // listen to its changes.
    uno::Reference<table::XTableRows> modelRows;
    if (settings & NoView)
        modelRows = rowsOfModelAlone(app, file);
    apply(book.model(), settings);
    const double before = processorSeconds(pid);
    QElapsedTimer t;
    t.start();
    if (modelRows.is()) {
        std::reverse(chosen.begin(), chosen.end());
        for (int r : chosen)
            modelRows->removeByIndex(r, 1);
    } else {
        removeRows(book.sheetAt(0), chosen, settings);
    }
    Timing timing;
    timing.wallPerCall = double(t.elapsed()) / n;
    timing.processorPerCall = (processorSeconds(pid) - before) * 1000 / n;
    app.quit();
    return timing;
}

// Whether a chart over 30 rows, anchored in row 12, is still in the saved file after five rows
// go from the bottom up (two above its anchor, three beside it), with and without the action lock.
QString chartKept(unsigned settings, const QString& folder) {
    const QString source = folder + "/chart.xlsx";
    if (!QFile::exists(source)) {
        QProcess p;
        p.start(QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", {"-c", R"PY(
import sys, openpyxl
from openpyxl.chart import BarChart, Reference
wb = openpyxl.Workbook()
ws = wb.active
for r in range(1, 31):
    ws.append(["n%d" % r, r * 3])
chart = BarChart()
chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=30))
ws.add_chart(chart, "D12")
wb.save(sys.argv[1])
)PY",
                                                                                     source});
        if (!p.waitForFinished(60'000) || p.exitCode() != 0)
            throw AppError("openpyxl could not write " + source);
    }
    const QString target = folder + "/chart-out.xlsx";
    QFile::remove(target);
    lo::LoApplication app;
    auto& book = static_cast<lo::LoWorkbook&>(app.open(source));
    apply(book.model(), settings);
    removeRows(book.sheetAt(0), {4, 9, 14, 19, 24}, settings);
    book.saveAs(target);
    app.quit();
    QProcess p;
    p.start(QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
            {"-c",
             "import sys, zipfile; print(sum(n.startswith('xl/charts/chart') for n in "
             "zipfile.ZipFile(sys.argv[1]).namelist()))",
             target});
    p.waitForFinished(60'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt() > 0 ? "kept" : "DROPPED";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    if (argc < 2) {
        out << "usage: bench_office_deletions FILE [KEYWORD] [COUNT] | --chart\n";
        return 2;
    }
    const bool chartOnly = QByteArray(argv[1]) == "--chart";
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QString keyword = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("Cancelled");
    const int count = argc > 3 ? atoi(argv[3]) : 150;
    try {
        struct Case {
            const char* name;
            unsigned settings;
            Pick pick;
        };
        const Case cases[] = {
            {"as the backend runs (undo off, controllers locked)", 0, Pick::Spread},
            {"a model with no view", NoView, Pick::Spread},
            {"undo on", UndoOn, Pick::Spread},
            {"automatic calculation off", NoAutoCalc, Pick::Spread},
            {"row-height adjustment off", NoAdjustHeight, Pick::Spread},
            {"action lock", ActionLock, Pick::Spread},
            {"all three", NoAutoCalc | NoAdjustHeight | ActionLock, Pick::Spread},
            {"removeRange", RemoveRange, Pick::Spread},
            {"top down", TopDown, Pick::Spread},
            {"the rows nearest the top", 0, Pick::Top},
            {"the rows nearest the bottom", 0, Pick::Bottom},
        };
        if (!chartOnly)
            out << QFileInfo(file).fileName() << ", " << count << " single-row calls a case:\n";
        out.flush();
        for (const Case& c : chartOnly ? std::span<const Case>() : std::span<const Case>(cases)) {
            const Timing t = run(file, keyword, count, c.settings, c.pick);
            out << QStringLiteral("  %1 %2 ms processor, %3 ms wall a call\n")
                       .arg(QString::fromLatin1(c.name), -52)
                       .arg(t.processorPerCall, 6, 'f', 1)
                       .arg(t.wallPerCall, 6, 'f', 1);
            out.flush();
        }
        QTemporaryDir dir;
        out << "a chart through deletions above and beside it: without the action lock "
            << chartKept(0, dir.path()) << ", with it " << chartKept(ActionLock, dir.path()) << "\n";
    } catch (const AppError& e) {
        out << "failed: " << e.description() << "\n";
        return 1;
    }
    return 0;
}
