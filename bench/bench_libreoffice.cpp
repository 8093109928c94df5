// Benchmark of the LibreOffice backend, run by hand:
//   build-x/bin/bench_libreoffice [runs]
//   build-x/bin/bench_libreoffice keywords [runs]
// Instance start, one whole workbook (start, open, DoIt with 20 keywords, save, end) beside the
// same without DoIt and beside an openpyxl script, a sheet with formulas checked against a
// cell-by-cell run, a columns-mode run, the keyword count (1, 10,000 and 1,000,000 keywords on
// one 30,000 x 3 workbook), and the peak memory of this process. "keywords" runs only the
// keyword count.
#include "app_error.h"
#include "deletion_engine.h"
#include "libreoffice.h"
#include "scripted_ui.h"
#include "workbook_io.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

#include <com/sun/star/frame/Desktop.hpp>
#include <cppuhelper/bootstrap.hxx>

using namespace tl;

namespace {

// The one stream every report line goes through.
QTextStream out(stdout);

// Fixed options for DoIt: case is never ignored, and rule 0 is the whole-cell match as the keyword
// cases below label it. keyword() is 1-based, so keyword(1) is keywords.at(0).
class Options : public RunOptions {
public:
    QStringList keywords;
    DeleteMode mode = DeleteMode::Rows;
    int rule = 0;
    int keywordCount() const override { return int(keywords.size()); }
    QString keyword(int index) const override { return keywords.at(index - 1); }
    int matchRule() const override { return rule; }
    bool ignoreCase() const override { return false; }
    DeleteMode deleteMode() const override { return mode; }
};

// A workbook whose cells are read one by one from the office: the exact reference.
class DirectSheet : public Worksheet {
public:
    // Forwards everything to the wrapped sheet except cellText, which goes through cellTextDirect;
    // the wrapped sheet must outlive this object.
    explicit DirectSheet(Worksheet& s) : s_(s) {}
    QString name() const override { return s_.name(); }
    int lastUsedRow() override { return s_.lastUsedRow(); }
    int lastUsedColumn() override { return s_.lastUsedColumn(); }
    QString cellText(int r, int c) override { return cellTextDirect(s_, r, c); }
    void deleteRow(int r) override { s_.deleteRow(r); }
    void deleteColumn(int c) override { s_.deleteColumn(c); }

private:
    Worksheet& s_;
};
class DirectBook : public Workbook {
public:
    // One wrapper per sheet, in the workbook's 1-based order; worksheet(i) maps i to i - 1, and
    // at() throws for an index out of range.
    explicit DirectBook(Workbook& b) : b_(b) {
        for (int i = 1; i <= b.worksheetCount(); ++i)
            sheets_.push_back(std::make_unique<DirectSheet>(b.worksheet(i)));
    }
    int worksheetCount() override { return int(sheets_.size()); }
    Worksheet& worksheet(int i) override { return *sheets_.at(size_t(i - 1)); }
    void saveAs(const QString& f) override { b_.saveAs(f); }

private:
    Workbook& b_;
    std::vector<std::unique_ptr<DirectSheet>> sheets_;
};

// Debian's interpreter, where python3-openpyxl lives (another python3 may come first on PATH).
QString python() {
    return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

// A true median: for {3, 1, 2, 4} it sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 = 2.5. An empty
// vector gives 0, which is what the openpyxl samples of a columns-mode case come to.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

QStringList keywords() {
    // KW01 to KW20, padded to two digits as the generating script's 'KW%02d' writes them.
    QStringList k;
    for (int i = 1; i <= 20; ++i)
        k << QStringLiteral("KW%1").arg(i, 2, 10, QLatin1Char('0'));
    return k;
}

// Writes the test workbooks with openpyxl (writing 200,000 cells over the bridge one by one
// would take minutes). Every 20th row (or column) holds one keyword in a varying cell.
void makeWorkbook(const QString& path, int rows, int columns, bool transpose, bool formulas) {
    // Odd columns hold texts and even ones numbers. A row with r % 20 == 7 gets KW(1 + (r // 20) %
    // 20) at index (r * 7) % cols; row 7 of a 10-column book gets KW01 in its last cell. With
    // formulas, two columns are added, and the IF one shows KW02 where column A holds KW01.
    // Transposing turns rows into columns for the columns mode.
    const QString script = QStringLiteral(R"PY(
import sys, openpyxl
path, rows, cols, transpose, formulas = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == '1', sys.argv[5] == '1'
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet('Data')
grid = []
for r in range(1, rows + 1):
    line = []
    for c in range(1, cols + 1):
        line.append(f'text {r} {c}' if c % 2 else r * 1000 + c + 0.5)
    if r % 20 == 7:
        line[(r * 7) % cols] = 'KW%02d' % (1 + (r // 20) % 20)
    if formulas:
        line.append(f'=ROW()*2')
        line.append(f'=IF(A{r}="KW01","KW02","x")')
    grid.append(line)
if transpose:
    grid = [list(x) for x in zip(*grid)]
for line in grid:
    ws.append(line)
wb.save(path)
)PY");
    QProcess p;
    p.start(python(), {"-c", script, path, QString::number(rows), QString::number(columns),
                       transpose ? "1" : "0", formulas ? "1" : "0"});
    // 600,000 ms is a ten-minute limit. A timeout or a failing script becomes an AppError carrying
    // the script's error output.
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        throw AppError("openpyxl could not write " + path + ": " +
                       QString::fromUtf8(p.readAllStandardError()));
}

double openpyxlRun(const QString& source, const QString& target) {
    // The reference deletes bottom up, so no deletion shifts a row still to be read. A row goes
    // when any non-empty cell's text equals one of the 20 keywords. The time includes starting the
    // interpreter.
    const QString script = QStringLiteral(R"PY(
import sys, openpyxl
kw = ['KW%02d' % i for i in range(1, 21)]
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    for r in range(ws.max_row, 0, -1):
        if any(str(c.value) in kw for c in ws[r] if c.value is not None):
            ws.delete_rows(r)
wb.save(sys.argv[2])
)PY");
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(python(), {"-c", script, source, target});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        throw AppError("openpyxl failed: " + QString::fromUtf8(p.readAllStandardError()));
    return t.elapsed() / 1000.0;
}

// The floor: start, open, save and quit with no DoIt, the least a whole run can cost.
double floorRun(const QString& source, const QString& target) {
    QElapsedTimer t;
    t.start();
    auto app = libreOfficeFactory()();
    Workbook& wb = app->open(source);
    wb.saveAs(target);
    app->quit();
    return t.elapsed() / 1000.0;
}

// The timer starts before the office does. With direct set, DoIt sees the DirectBook and reads
// every cell one by one. Any message DoIt gives the UI counts as failure, and the error is thrown
// only after the office has quit.
double wholeRun(const QString& source, const QString& target, DeleteMode mode, bool direct = false) {
    Options options;
    options.keywords = keywords();
    options.mode = mode;
    ScriptedUi ui;
    QElapsedTimer t;
    t.start();
    auto app = libreOfficeFactory()();
    Workbook& wb = app->open(source);
    if (direct) {
        DirectBook book(wb);
        DoIt(book, target, options, ui);
    } else {
        DoIt(wb, target, options, ui);
    }
    app->quit();
    if (!ui.messages.isEmpty())
        throw AppError("DoIt reported: " + ui.messageTexts().join(" | "));
    return t.elapsed() / 1000.0;
}

// Declared here because keywordCount uses it before its definition.
void report(const QString& line);

// A customer list: 30,000 rows of a customer number, a name and an amount. Customer numbers
// C0000001 to C0030000 (every 20th row's number is one the lists below name).
void makeCustomers(const QString& path) {
    // Numbers are zero-padded to seven digits, so row 20 holds C0000020.
    const QString script = QStringLiteral(R"PY(
import sys, openpyxl
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet('Customers')
for r in range(1, 30001):
    ws.append(['C%07d' % r, 'name %d' % r, r * 3 + 0.25])
wb.save(sys.argv[1])
)PY");
    QProcess p;
    p.start(python(), {"-c", script, path});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        throw AppError("openpyxl could not write " + path + ": " +
                       QString::fromUtf8(p.readAllStandardError()));
}

// `count` customer numbers: the first `present` name rows of the sheet (every 20th row), the
// rest name nobody in it.
QStringList customerNumbers(int count, int present) {
    QStringList k;
    k.reserve(count);
    // Present numbers are C followed by 20 * (i + 1): i = 0 gives C0000020. With 1,500 present the
    // last is C0030000, the sheet's last row. The X numbers match no row.
    for (int i = 0; i < count; ++i)
        k << (i < present ? QStringLiteral("C%1").arg(20 * (i + 1), 7, 10, QLatin1Char('0'))
                          : QStringLiteral("X%1").arg(i, 7, 10, QLatin1Char('0')));
    return k;
}

struct Timed {
    double whole = 0; // start, open, DoIt, save, end
    double scan = 0;  // DoIt alone (its save included)
    int rowsLeft = 0;
};

// The scan timer covers DoIt alone, inside the whole timer. rowsLeft is read back from the saved
// target, the first sheet only.
Timed keywordRun(const QString& source, const QString& target, const QStringList& keywords, int rule) {
    Options options;
    options.keywords = keywords;
    options.rule = rule;
    ScriptedUi ui;
    Timed timed;
    QElapsedTimer t;
    t.start();
    auto app = libreOfficeFactory()();
    Workbook& wb = app->open(source);
    QElapsedTimer s;
    s.start();
    DoIt(wb, target, options, ui);
    timed.scan = s.elapsed() / 1000.0;
    app->quit();
    timed.whole = t.elapsed() / 1000.0;
    if (!ui.messages.isEmpty())
        throw AppError("DoIt reported: " + ui.messageTexts().join(" | "));
    timed.rowsLeft = int(readWorkbookTexts(target).at(0).rows.size());
    return timed;
}

// The keyword count: one workbook, 1 keyword beside 10,000 (target: within 2x the time of one)
// and a million, whole cell and containing, every case in this one run.
void keywordCount(const QString& folder, int runs) {
    const QString source = folder + "/customers.xlsx";
    makeCustomers(source);
    QDir().mkpath(folder + "/out");
    struct Case {
        const char* name;
        int count, present, rule;
    };
    const Case cases[] = {
        {"1 keyword, whole cell", 1, 1, 0},
        {"10,000 keywords (1 in the sheet), whole cell", 10000, 1, 0},
        {"10,000 keywords (1,500 in the sheet), whole cell", 10000, 1500, 0},
        {"1 keyword, containing", 1, 1, 1},
        {"10,000 keywords (1 in the sheet), containing", 10000, 1, 1},
        {"10,000 keywords (1,500 in the sheet), containing", 10000, 1500, 1},
        {"1,000,000 keywords (1 in the sheet), containing", 1000000, 1, 1},
    };
    // The 1-keyword median for each rule (0 whole cell, 1 containing). Each rule's 1-keyword case
    // comes first in the list, so the later cases of that rule have a base; without one the ratio
    // prints as 0.
    double one[2] = {0, 0};
    for (const Case& c : cases) {
        const QStringList keywords = customerNumbers(c.count, c.present);
        std::vector<double> whole, scan;
        Timed last;
        // The million-keyword case runs once whatever the run count.
        for (int i = 0; i < (c.count >= 1000000 ? 1 : runs); ++i) {
            last = keywordRun(source, folder + "/out/keywords.xlsx", keywords, c.rule);
            whole.push_back(last.whole);
            scan.push_back(last.scan);
        }
        const double w = median(whole);
        if (c.count == 1)
            one[c.rule] = w;
        report(QStringLiteral("%1: whole %2 s (DoIt %3 s), %4x the time of 1 keyword; rows left %5")
                   .arg(c.name)
                   .arg(w, 0, 'f', 3)
                   .arg(median(scan), 0, 'f', 3)
                   .arg(one[c.rule] > 0 ? w / one[c.rule] : 0, 0, 'f', 2)
                   .arg(last.rowsLeft));
    }
}

double stockBootstrap() {
    QElapsedTimer t;
    t.start();
    // Only the bootstrap is timed. Terminating the desktop afterwards ends the office it started,
    // and any exception from that is swallowed so the timing is still returned.
    auto context = cppu::bootstrap();
    const double s = t.elapsed() / 1000.0;
    try {
        css::frame::Desktop::create(context)->terminate();
    } catch (...) {
    }
    return s;
}

void report(const QString& line) {
    out << line << Qt::endl;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // "keywords" moves the run count to argv[2]. The count defaults to 3 and is at least 1, so a
    // non-numeric argument, read as 0 by atoi, gives 1.
    const bool onlyKeywords = argc > 1 && QByteArray(argv[1]) == "keywords";
    const int runArgument = onlyKeywords ? 2 : 1;
    const int runs = argc > runArgument ? std::max(1, atoi(argv[runArgument])) : 3;
    QTemporaryDir dir;
    try {
        if (onlyKeywords) {
            keywordCount(dir.path(), runs);
            return 0;
        }
        std::vector<double> starts;
        // Ten starts, each office quit at once, so only start to ready is timed.
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer t;
            t.start();
            auto office = libreOfficeFactory()();
            starts.push_back(t.elapsed() / 1000.0);
            office->quit();
        }
        report(QStringLiteral("instance start to ready: median %1 s over 10 (min %2, max %3)")
                   .arg(median(starts), 0, 'f', 3)
                   .arg(*std::min_element(starts.begin(), starts.end()), 0, 'f', 3)
                   .arg(*std::max_element(starts.begin(), starts.end()), 0, 'f', 3));
        {
            // The stock bootstrap starts an office on the user's own profile: give it a private home.
            const QByteArray home = qgetenv("HOME");
            qputenv("HOME", QFile::encodeName(dir.filePath("stock-home")));
            QDir().mkpath(dir.filePath("stock-home"));
            report(QStringLiteral("stock cppu::bootstrap(): %1 s").arg(stockBootstrap(), 0, 'f', 3));
            // The caller's HOME is put back for every later office.
            qputenv("HOME", home);
        }

        struct Case {
            const char* name;
            int rows, columns;
            bool transpose, formulas;
            DeleteMode mode;
        };
        // The columns case is 1,000 rows of 10 transposed: 10 rows of 1,000 columns, deleted in
        // columns mode.
        const Case cases[] = {
            {"2000x10 rows", 2000, 10, false, false, DeleteMode::Rows},
            {"10000x20 rows", 10000, 20, false, false, DeleteMode::Rows},
            {"columns mode 10x1000", 1000, 10, true, false, DeleteMode::Columns},
        };
        for (const Case& c : cases) {
            // File names come from the case names, with spaces turned to underscores.
            const QString source = dir.filePath(QString(c.name).replace(' ', '_') + ".xlsx");
            makeWorkbook(source, c.rows, c.columns, c.transpose, c.formulas);
            QDir().mkpath(dir.filePath("out"));
            std::vector<double> floor, whole, py;
            for (int i = 0; i < runs; ++i) {
                floor.push_back(floorRun(source, dir.filePath("out/floor.xlsx")));
                whole.push_back(wholeRun(source, dir.filePath("out/whole.xlsx"), c.mode));
                // The reference script is slow and steady: once is enough.
                if (c.mode == DeleteMode::Rows && i == 0)
                    py.push_back(openpyxlRun(source, dir.filePath("out/py.xlsx")));
            }
            const auto texts = readWorkbookTexts(dir.filePath("out/whole.xlsx"));
            // p is 0 for the columns case, whose py vector stays empty; it is used only in the
            // rows branch.
            const double f = median(floor), w = median(whole), p = median(py);
            QString line = QStringLiteral("%1: whole %2 s, floor (start/open/save/end) %3 s, ratio %4")
                               .arg(c.name)
                               .arg(w, 0, 'f', 3)
                               .arg(f, 0, 'f', 3)
                               .arg(w / f, 0, 'f', 2);
            if (c.mode == DeleteMode::Rows) {
                const auto pyTexts = readWorkbookTexts(dir.filePath("out/py.xlsx"));
                line += QStringLiteral(", openpyxl %1 s (%2x slower than whole); rows left %3 (openpyxl %4)")
                            .arg(p, 0, 'f', 3)
                            .arg(p / w, 0, 'f', 1)
                            .arg(texts.at(0).rows.size())
                            .arg(pyTexts.at(0).rows.size());
            } else {
                // Columns left are counted in the first row; value(0) gives an empty row if none
                // is left.
                line += QStringLiteral("; columns left %1").arg(texts.at(0).rows.value(0).size());
            }
            report(line);
        }

        // Formulas: the bulk run must leave exactly what the cell-by-cell run leaves.
        const QString formulas = dir.filePath("formulas.xlsx");
        // 300 rows of 6 cells plus the two formula columns make the 300 x 8 of the report.
        makeWorkbook(formulas, 300, 6, false, true);
        const double bulk = wholeRun(formulas, dir.filePath("out/formulas-bulk.xlsx"), DeleteMode::Rows);
        const double direct =
            wholeRun(formulas, dir.filePath("out/formulas-direct.xlsx"), DeleteMode::Rows, true);
        // Only the first sheet's rows are compared, read from both saved files the same way.
        const bool same = readWorkbookTexts(dir.filePath("out/formulas-bulk.xlsx"), true).at(0).rows ==
                          readWorkbookTexts(dir.filePath("out/formulas-direct.xlsx"), true).at(0).rows;
        report(QStringLiteral("300x8 with formulas: bulk %1 s, cell by cell %2 s, results %3")
                   .arg(bulk, 0, 'f', 3)
                   .arg(direct, 0, 'f', 3)
                   .arg(same ? "identical" : "DIFFERENT"));

        keywordCount(dir.path(), runs);

        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MB.
        report(QStringLiteral("peak RSS of this process: %1 MB").arg(usage.ru_maxrss / 1024.0, 0, 'f', 1));
    } catch (const AppError& e) {
        // An AppError from any step ends the whole benchmark with exit status 1.
        report("error: " + e.description());
        return 1;
    }
    return 0;
}
