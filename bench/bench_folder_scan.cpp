// The folder scan against `find`: a tree of 20,000 files in 2,000 folders, scanned with the answer
// "xl*" into a real list widget while the event loop gets its yields, beside
// `find DIR -iname '*.xl*'` over the same tree. Also reports the longest stretch without a yield.
//
// Usage: bench_folder_scan [--keep DIR]   (run by hand; the tree is made in a temporary folder)
#include "folder_scan.h"
#include "scripted_ui.h"
#include "settings_store.h"
#include "string_list_model.h"
#include "tree_list_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tl;

namespace {

constexpr int kFolders = 2000;
constexpr int kFilesPerFolder = 10;

class NoSettings : public SettingsStore {
public:
    QString read(const QString&, const QString& defaultValue) const override { return defaultValue; }
    void write(const QString&, const QString&) override {}
};

// Yields for real and keeps the longest time between two yields.
class TimedUi : public ScriptedUi {
public:
    qint64 longestGapNs = 0;
    QElapsedTimer sinceYield;
    bool yield = true;

protected:
    void doProcessEvents() override {
        if (sinceYield.isValid())
            longestGapNs = std::max(longestGapNs, sinceYield.nsecsElapsed());
        if (yield)
            QCoreApplication::processEvents();
        sinceYield.start();
    }
};

// Folders breadth first, ten below each, until there are kFolders; ten files in each, half of
// them workbooks, some in upper case, a lock file and names without a dot among the rest.
int makeTree(const QString& root) {
    const char* names[kFilesPerFolder] = {"report.xlsx", "ledger.xls",    "Budget.XLSX", "notes.txt",
                                          "data.csv",    "~$report.xlsx", "letter.docx", "macro.xlsm",
                                          "old.xlsb",    "README"};
    std::vector<QString> folders{root};
    for (size_t i = 0; folders.size() < size_t(kFolders); ++i) {
        for (int k = 0; k < 10 && folders.size() < size_t(kFolders); ++k)
            folders.push_back(folders[i] + QString("/folder %1").arg(k));
    }
    int files = 0;
    for (const QString& f : folders) {
        QDir().mkpath(f);
        for (const char* n : names) {
            QFile file(f + u'/' + QString::fromLatin1(n));
            if (!file.open(QIODevice::WriteOnly))
                return -1;
            file.write("x");
            ++files;
        }
    }
    return files;
}

// Processor time (user plus system) of this process, or of its reaped children, in ms: on a
// machine busy with other work it says more than the wall clock.
double cpuMs(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Timing {
    double wallMs;
    double cpuMs;
};

Timing findMs(const QString& root) {
    const double cpu = cpuMs(RUSAGE_CHILDREN);
    QElapsedTimer t;
    t.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start("find", {root, "-iname", "*.xl*"});
    find.waitForFinished(-1);
    return {t.nsecsElapsed() / 1e6, cpuMs(RUSAGE_CHILDREN) - cpu};
}

struct ScanResult {
    double ms;
    double cpuMs;
    int count;
    double longestGapMs;
    int yields;
};

ScanResult scanMs(const QString& root, bool intoWidget, bool yield = true) {
    QTreeWidget widget;
    widget.setColumnCount(1);
    widget.show();
    TreeListModel tree(&widget);
    StringListModel plain;
    ListModel& list = intoWidget ? static_cast<ListModel&>(tree) : plain;
    TimedUi ui;
    ui.yield = yield;
    NoSettings settings;
    ui.setNextInput("xl*");
    ui.setNextFolder(root);
    const double cpu = cpuMs(RUSAGE_SELF);
    QElapsedTimer t;
    t.start();
    AddAllFilesInFolder(list, ui, settings);
    const double ms = t.nsecsElapsed() / 1e6;
    return {ms, cpuMs(RUSAGE_SELF) - cpu, list.count(), ui.longestGapNs / 1e6, ui.processEventsCalls};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString root;
    QTemporaryDir tmp;
    if (argc == 3 && QString(argv[1]) == "--keep") {
        root = QString::fromLocal8Bit(argv[2]);
    } else {
        root = tmp.path() + "/tree";
    }
    if (!QDir(root).exists()) {
        const int made = makeTree(root);
        std::printf("made %d files in %d folders under %s\n", made, kFolders, qPrintable(root));
    }
    findMs(root); // warm the caches for both
    scanMs(root, true);

    std::vector<double> finds, scans, plains, gaps, findCpu, scanCpu, quietCpu;
    int yields = 0;
    int count = 0;
    for (int round = 0; round < 11; ++round) {
        const Timing ft = findMs(root);
        finds.push_back(ft.wallMs);
        findCpu.push_back(ft.cpuMs);
        plains.push_back(scanMs(root, false).ms);
        quietCpu.push_back(scanMs(root, true, false).cpuMs);
        const ScanResult r = scanMs(root, true);
        scans.push_back(r.ms);
        scanCpu.push_back(r.cpuMs);
        gaps.push_back(r.longestGapMs);
        count = r.count;
        yields = r.yields;
    }
    const double f = median(finds), s = median(scans);
    const double fMin = *std::min_element(finds.begin(), finds.end());
    const double sMin = *std::min_element(scans.begin(), scans.end());
    std::printf("find -iname '*.xl*'        median %8.1f ms  (fastest %.1f)\n", f, fMin);
    std::printf("scan \"xl*\" into the list median %8.1f ms  (fastest %.1f), %d entries\n", s, sMin, count);
    // On a busy machine the fastest round is the fairest figure for both.
    std::printf("scan \"xl*\", list in memory  median %8.1f ms  (fastest %.1f)\n", median(plains),
                *std::min_element(plains.begin(), plains.end()));
    std::printf("ratio scan/find: medians %.2f, fastest rounds %.2f (target at most 2.00)\n", s / f,
                sMin / fMin);
    std::printf("processor time, medians: find %.1f ms, scan %.1f ms, ratio %.2f\n", median(findCpu),
                median(scanCpu), median(scanCpu) / median(findCpu));
    std::printf("processor time of the scan without its %d yields to the event loop: %.1f ms, ratio %.2f\n",
                yields, median(quietCpu), median(quietCpu) / median(findCpu));
    std::printf("longest stretch without a yield %.2f ms\n", *std::max_element(gaps.begin(), gaps.end()));
    return 0;
}
