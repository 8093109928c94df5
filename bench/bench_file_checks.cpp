// The checks made on a workbook before the office loads it (archive CRCs, the streaming XML pass,
// the .xls record walk) beside the load they protect, on the same files.
//
//     build/bin/bench_file_checks [ROWS]     (default 100000 rows of 10 cells)
#include "libreoffice.h"
#include "spreadsheet.h"
#include "zip_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The script gets the target path as sys.argv[1] and the row count as sys.argv[2]. It writes ten
// cells a row, mixing texts and numbers. Constant-memory mode keeps large row counts from being
// held in Python's memory.
const char kMakeXlsx[] = R"(
import sys, xlsxwriter
rows = int(sys.argv[2])
book = xlsxwriter.Workbook(sys.argv[1], {"constant_memory": True})
sheet = book.add_worksheet("Data")
for r in range(rows):
    sheet.write_row(r, 0, ["name %d" % r, r, r * 0.5, "city %d" % (r % 97), "x", r % 7, "text %d" % (r * 3), 1, 2, 3])
book.close()
)";

// Takes the vector by value so sorting leaves the caller's samples alone; for an even count this
// is the upper of the two middle values.
double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // ROWS defaults to 100,000; with no argument every later figure is for a book of 100,000 x 10
    // cells.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString xlsx = dir.filePath("book.xlsx");
    QProcess python;
    // A timeout of -1 waits for the script however long it takes.
    python.start("/usr/bin/python3", {"-c", kMakeXlsx, xlsx, QString::number(rows)});
    if (!python.waitForFinished(-1) || python.exitCode() != 0) {
        std::fprintf(stderr, "python3-xlsxwriter failed: %s\n", python.readAllStandardError().constData());
        return 1;
    }
    const QString ods = dir.filePath("book.ods");
    const QString xls = dir.filePath("book.xls");
    {
        // The .ods and .xls copies are saved by the office from the .xlsx; the block ends the
        // office before any timing starts.
        auto office = tl::libreOfficeFactory()();
        tl::Workbook& wb = office->open(xlsx);
        wb.saveAs(ods);
        // An .xls sheet holds at most 65,536 rows, so larger books get no .xls copy and the loop
        // below skips it.
        if (rows <= 65535)
            wb.saveAs(xls);
    }

    std::printf("%d rows x 10 cells\n%-6s %10s %10s %10s %8s\n", rows, "file", "size KB", "check ms",
                "load ms", "ratio");
    for (const QString& file : {xlsx, ods, xls}) {
        if (!QFileInfo::exists(file))
            continue;
        std::vector<double> check;
        // Five checks but only three loads, since a load costs far more than a check.
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            tl::lo::checkWorkbookFile(file);
            check.push_back(t.nsecsElapsed() / 1e6);
        }
        std::vector<double> load;
        for (int i = 0; i < 3; ++i) {
            // A new office for each load, so no load finds the file already open from the one
            // before.
            auto office = tl::libreOfficeFactory()();
            QElapsedTimer t;
            t.start();
            office->open(file);
            load.push_back(t.nsecsElapsed() / 1e6);
        }
        const double c = medianMs(check);
        // Medians are taken apart and then subtracted: a load median of 500 ms and a check median
        // of 20 ms print as 480 ms and a ratio of 4.2%.
        const double l = medianMs(load) - c; // the load alone; open() runs the check first
        std::printf("%-6s %10lld %10.1f %10.1f %7.1f%%\n", qPrintable(QFileInfo(file).suffix()),
                    QFileInfo(file).size() / 1024, c, l, 100.0 * c / l);
    }
    return 0;
}
