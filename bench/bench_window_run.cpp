// How long the window goes without handling events during a run: "Start Deleting" over the
// delivered samples and over one 10,000-row workbook, through the real window and LibreOffice.
// A zero-interval timer fires at every pass of the event loop; the longest gap between two of
// its firings while the run is under way is the longest time the window could not repaint.
//
// Usage: bench_window_run [ROWS]   (run by hand; prints one line per scenario)
#include "form1.h"
#include "libreoffice.h"
#include "scripted_form.h"
#include "workbook_io.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace tl;

namespace {

struct Measure {
    qint64 longestGapMs = 0;
    qint64 totalMs = 0;
    int passes = 0;
};

Measure runAndMeasure(test::ScriptedForm1& w) {
    QElapsedTimer clock;
    qint64 last = 0;
    Measure m;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        m.longestGapMs = std::max(m.longestGapMs, now - last);
        last = now;
        ++m.passes;
    });
    probe.start();
    w.ui().clearRecord();
    clock.start();
    if (!test::runToEnd(w))
        std::fprintf(stderr, "the run did not end\n");
    m.totalMs = clock.elapsed();
    // The stretch from the last pass to the end of the run counts too.
    m.longestGapMs = std::max(m.longestGapMs, m.totalMs - last);
    probe.stop();
    return m;
}

void report(const char* what, const Measure& m, const test::ScriptedForm1& w) {
    std::printf("%-34s longest stall %6lld ms   run %7lld ms   event-loop passes %d   messages: %s\n", what,
                static_cast<long long>(m.longestGapMs), static_cast<long long>(m.totalMs), m.passes,
                qPrintable(const_cast<test::ScriptedForm1&>(w).ui().messageTexts().join(" | ")));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tmp;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + "/config"));
    QApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;

    test::ScriptedForm1 w(libreOfficeFactory());
    w.setUnloadAction([] {
        std::fprintf(stderr, "no spreadsheet application\n");
        std::exit(1);
    });
    w.setRunningInstanceProbe([] { return false; });
    w.Form_Load();
    w.show();
    QDir().mkpath(tmp.path() + "/out");
    w.Text1->setText(tmp.path() + "/out");
    w.Combo1->setCurrentIndex(0);
    w.keywordList().append("37");

    // The delivered samples.
    const QDir samples(w.programFolder() + "/Samples");
    for (const QString& name : samples.entryList(QDir::Files, QDir::Name))
        w.fileList().append(samples.filePath(name));
    report(qPrintable(QStringLiteral("samples (%1 files)").arg(w.fileList().count())), runAndMeasure(w), w);

    // One large workbook: a keyword in every tenth row (and in row 37, whose number is 37).
    const QString big = tmp.path() + "/big.xlsx";
    int matching = 0;
    {
        SheetLayout sheet;
        sheet.name = "Data";
        for (int r = 1; r <= rows; ++r) {
            const QString id = r % 10 == 0 ? QStringLiteral("37") : QString::number(r);
            matching += id == u"37" ? 1 : 0;
            sheet.rows << QList<CellLayout>{CellLayout(QStringLiteral("Row %1").arg(r)), CellLayout(id),
                                            CellLayout(QString::number(r * 1.5)),
                                            CellLayout(QStringLiteral("note"))};
        }
        WorkbookLayout book;
        book.sheets << sheet;
        writeWorkbook(big, book);
    }
    w.fileList().clear();
    w.fileList().append(big);
    report(qPrintable(QStringLiteral("%1 rows x 4 columns, rows mode").arg(rows)), runAndMeasure(w), w);
    const int left = readWorkbookTexts(tmp.path() + "/out/big.xlsx").front().rows.size();
    std::printf("    rows left in the saved workbook: %d (expected %d)\n", left, rows - matching);
    return 0;
}
