// The batch run behind "Start Deleting": every workbook of the file list, in order, each in a
// private instance of its own, through the deletion engine into the output folder.
#pragma once

#include "checks.h"
#include "deletion_engine.h"
#include "run_options.h"
#include "spreadsheet.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <stop_token>

namespace tl {

class Ui;

// What the run reads from and shows on the window.
class BatchView {
public:
    virtual ~BatchView() = default;
    virtual int fileCount() const = 0;
    // 1-based.
    virtual QString fileAt(int index) const = 0;
    virtual QString outputFolder() const = 0;
    virtual void setProgressValue(double percent) = 0;
    virtual void setProgressText(const QString& text) = 0;
};

// How one workbook's steps ended. A worksheet that refused deletions (a protected one) still
// lets the workbook be saved, with the matching rows in it. A stopped workbook was given up
// before its save: no output, its instance ended, nothing reported.
enum class WorkbookOutcome { Saved, SavedWithRefusals, Failed, Stopped };

struct BatchServices {
    SpreadsheetFactory newInstance;
    RunningInstanceProbe foreignInstanceRunning;
    // Optional: told of every deletion in the given source.
    std::function<DeletionListener*(const QString& source)> listenerFor;
    // A dry run does everything but the save; the whole run asks nothing before its first file
    // and needs no output folder.
    bool dryRun = false;
    // Optional: told of each workbook of the run as its steps end: how they ended, and the
    // first failure reported for it (empty when none was).
    std::function<void(const QString& source, const QString& output, WorkbookOutcome outcome,
                       const QString& failure)>
        workbookFinished;
    // Optional: shows the end of a run that went through its files (or was stopped on the
    // way), instead of the plain "Done." or "Stopped." box.
    std::function<void(bool stopped)> showDone;
    // Stops the run: the workbook in hand is given up, the files after it are not started, and
    // each of them is told to workbookFinished as Stopped.
    std::stop_token stop;
    // Optional: told as each workbook's steps begin, before its instance is made.
    std::function<void(const QString& source)> workbookStarting;
    // Optional: told when a workbook's save did otherwise than write it as it came, and what it
    // did (Workbook::saveNote), before workbookFinished hears of it.
    std::function<void(const QString& source, const QString& note)> saveNoted;
};

class Procedure;

// One workbook's steps of the run: a new instance opens the source, the engine deletes and saves
// into the output folder, the instance ends. Reported under the caller's procedure.
WorkbookOutcome ProcessWorkbook(Procedure& p, const QString& source, const QString& outputFolder,
                                const RunOptions& options, Ui& ui, const BatchServices& services);

// The whole click handler. `runFlag` is the window's: a run that finds it set returns at once.
void RunBatch(bool& runFlag, BatchView& view, const RunOptions& options, Ui& ui,
              const BatchServices& services);

// The output path for a source: output folder, "/", the source's file name, normalised twice.
// The run takes each of the three as a step of its procedure (126, 128, 130), reported there;
// without a procedure a failure throws. The command line groups its sources by this path, so
// both must take it from here.
QString OutputPathFor(const QString& outputFolder, const QString& sourcePath, Procedure* steps = nullptr);

// Equal for two paths that name the same file: its device and inode while it exists, else its
// absolute path with the folder's links resolved (a file a run is about to make).
QString SameFileKey(const QString& path);

// The sources of `files` that an output of the run would replace (their own result, or that of
// another source of the same name): each once, in list order.
QStringList ReplacedOriginals(const QStringList& files, const QString& outputFolder);

// Two sources whose outputs share one path: the later one's result replaces the earlier one's.
struct OutputReplacement {
    QString output;
    QString earlier;
    QString later;
    bool operator==(const OutputReplacement&) const = default;
};
// Every such pair of neighbours in list order (three sources of one name give two).
QList<OutputReplacement> OutputReplacements(const QStringList& files, const QString& outputFolder);

// The question a run asks before replacing `count` originals; Yes goes on.
QString ReplaceOriginalsQuestion(int count);

} // namespace tl
