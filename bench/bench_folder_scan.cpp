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

protected:
    void doProcessEvents() override {
        if (sinceYield.isValid())
            longestGapNs = std::max(longestGapNs, sinceYield.nsecsElapsed());
        QCoreApplication::processEvents();
        sinceYield.start();
    }
};

// Folders breadth first, ten below each, until there are kFolders; ten files in each, half of
// them workbooks, some in upper case, a lock file and names without a dot among the rest.
int makeTree(const QString& root) {
    const char* names[kFilesPerFolder] = {"report.xlsx", "ledger.xls", "Budget.XLSX", "notes.txt", "data.csv",
                                          "~$report.xlsx", "letter.docx", "macro.xlsm", "old.xlsb", "README"};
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

double findMs(const QString& root) {
    QElapsedTimer t;
    t.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start("find", {root, "-iname", "*.xl*"});
    find.waitForFinished(-1);
    return t.nsecsElapsed() / 1e6;
}

struct ScanResult {
    double ms;
    int count;
    double longestGapMs;
};

ScanResult scanMs(const QString& root, bool intoWidget) {
    QTreeWidget widget;
    widget.setColumnCount(1);
    widget.show();
    TreeListModel tree(&widget);
    StringListModel plain;
    ListModel& list = intoWidget ? static_cast<ListModel&>(tree) : plain;
    TimedUi ui;
    NoSettings settings;
    ui.setNextInput("xl*");
    ui.setNextFolder(root);
    QElapsedTimer t;
    t.start();
    AddAllFilesInFolder(list, ui, settings);
    const double ms = t.nsecsElapsed() / 1e6;
    return {ms, list.count(), ui.longestGapNs / 1e6};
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

    std::vector<double> finds, scans, plains, gaps;
    int count = 0;
    for (int round = 0; round < 11; ++round) {
        finds.push_back(findMs(root));
        plains.push_back(scanMs(root, false).ms);
        const ScanResult r = scanMs(root, true);
        scans.push_back(r.ms);
        gaps.push_back(r.longestGapMs);
        count = r.count;
    }
    const double f = median(finds), s = median(scans);
    const double fMin = *std::min_element(finds.begin(), finds.end());
    const double sMin = *std::min_element(scans.begin(), scans.end());
    std::printf("find -iname '*.xl*'        median %8.1f ms  (fastest %.1f)\n", f, fMin);
    std::printf("scan \"xl*\" into the list median %8.1f ms  (fastest %.1f), %d entries\n", s, sMin, count);
    // On a busy machine the fastest round is the fairest figure for both.
    std::printf("scan \"xl*\", list in memory  median %8.1f ms  (fastest %.1f)\n", median(plains),
                *std::min_element(plains.begin(), plains.end()));
    std::printf("ratio scan/find: medians %.2f, fastest rounds %.2f (target at most 2.00)\n", s / f, sMin / fMin);
    std::printf("longest stretch without a yield %.2f ms\n", *std::max_element(gaps.begin(), gaps.end()));
    return 0;
}
