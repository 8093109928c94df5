#include "batch_run.h"

#include "app_error.h"
#include "error_report.h"
#include "file_identity.h"
#include "paths.h"
#include "run_stop.h"
#include "save_folder.h"
#include "ui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <memory>
#include <sys/stat.h>

namespace tl {

namespace {

const QString kRun = QStringLiteral("in Quorvane2021/08/31.Form1.PushButton7_Click ");

// Everything but the save, for a dry run.
class UnsavedWorkbook : public Workbook {
public:
    explicit UnsavedWorkbook(Workbook& inner) : inner_(inner) {}
    int worksheetCount() override { return inner_.worksheetCount(); }
    Worksheet& worksheet(int index) override { return inner_.worksheet(index); }
    void saveAs(const QString&) override { inner_.settleWithoutSaving(); }

private:
    Workbook& inner_;
};

// Saves only while the source is still the file that was opened: the deletions were found in
// that file's cells, and with the output over the source a save would overwrite what another
// program saved there meanwhile.
class SourceGuardedWorkbook : public Workbook {
public:
    SourceGuardedWorkbook(Workbook& inner, QString source, std::optional<FileIdentity> opened)
        : inner_(inner), source_(std::move(source)), opened_(opened) {}
    int worksheetCount() override { return inner_.worksheetCount(); }
    Worksheet& worksheet(int index) override { return inner_.worksheet(index); }
    void saveAs(const QString& fileName) override {
        if (opened_ && FileIdentity::ofPath(source_) != opened_)
            throw AppError(SourceChangedText(source_));
        inner_.saveAs(fileName);
    }
    QString saveNote() const override { return inner_.saveNote(); }

private:
    Workbook& inner_;
    QString source_;
    std::optional<FileIdentity> opened_;
};

// Counts the deletions the scan makes, telling each on to the run's own listener.
class CountingListener : public DeletionListener {
public:
    explicit CountingListener(DeletionListener* next) : next_(next) {}
    void sheetStarted(const QString& sheet) override {
        if (next_)
            next_->sheetStarted(sheet);
    }
    void progressed(const ScanProgress& at) override {
        if (next_)
            next_->progressed(at);
    }
    void deleted(const Deletion& deletion) override {
        ++deletions;
        if (next_)
            next_->deleted(deletion);
    }
    void refused(const Refusal& refusal) override {
        if (next_)
            next_->refused(refusal);
    }
    // Counting needs no texts: they are read only for a listener that wants them.
    bool wantsLineTexts() const override { return next_ && next_->wantsLineTexts(); }
    int deletions = 0;

private:
    DeletionListener* next_;
};

// A workbook from which nothing was deleted is saved as a copy of its source, byte for byte,
// whatever its route: writing it again (through the office above all) would change what nobody
// asked to change. Over the source itself there is nothing to write.
class CopiedWhenUntouched : public Workbook {
public:
    CopiedWhenUntouched(Workbook& inner, QString source, const int& deletions)
        : inner_(inner), source_(std::move(source)), deletions_(deletions) {}
    int worksheetCount() override { return inner_.worksheetCount(); }
    Worksheet& worksheet(int index) override { return inner_.worksheet(index); }
    void saveAs(const QString& fileName) override {
        const std::optional<FileIdentity> before = FileIdentity::ofPath(source_);
        // A source that is no file on disk (a backend that reads none) has no bytes to copy.
        if (deletions_ > 0 || !before)
            return inner_.saveAs(fileName);
        copied_ = true;
        if (SameFileKey(fileName) == SameFileKey(source_))
            return;
        SaveThroughPrivateFolder(fileName, [&](QFile& out) {
            QFile in(source_);
            if (!in.open(QIODevice::ReadOnly))
                throw AppError(QStringLiteral("The workbook could not be saved as %1: %2.")
                                   .arg(fileName, in.errorString()));
            constexpr qint64 kBlock = qint64(1) << 20;
            QByteArray block;
            while (!(block = in.read(kBlock)).isEmpty())
                if (out.write(block) != block.size())
                    throw AppError(QStringLiteral("The workbook could not be saved as %1: %2.")
                                       .arg(fileName, out.errorString()));
            if (in.error() != QFileDevice::NoError || FileIdentity::ofPath(source_) != before)
                throw AppError(SourceChangedText(source_));
        });
    }
    QString saveNote() const override { return copied_ ? QString() : inner_.saveNote(); }

private:
    Workbook& inner_;
    QString source_;
    const int& deletions_;
    bool copied_ = false;
};

} // namespace

namespace {

WorkbookOutcome processUnlessStopped(Procedure& p, const QString& source, const QString& outputFolder,
                                     const RunOptions& options, Ui& ui, const BatchServices& services) {
    const int failuresBefore = p.failureCount();
    std::unique_ptr<SpreadsheetApplication> instance;
    Workbook* workbook = nullptr;
    std::optional<FileIdentity> opened;
    // A workbook that did not open has nothing for the later steps to work on: they are
    // skipped, so an earlier output of that name stays, and the instance ends here.
    if (!p.step(122, [&] {
            instance = services.newInstance();
            opened = FileIdentity::ofPath(source);
            instance->open(source);
        }))
        return WorkbookOutcome::Failed;
    if (!p.step(124, [&] { workbook = &instance->workbook(instance->workbookCount()); }))
        return WorkbookOutcome::Failed;
    const QString output = OutputPathFor(outputFolder, source, &p);
    // An earlier output is replaced by the save only once the new file is complete, so a failed
    // save never loses it; the window still gets its event-loop yield before the engine starts.
    p.step(132, [&] { ui.processEvents(); });
    ScanOutcome scan;
    p.step(134, [&] {
        CountingListener listener(services.listenerFor ? services.listenerFor(source) : nullptr);
        if (services.dryRun) {
            UnsavedWorkbook unsaved(*workbook);
            scan = DoIt(unsaved, output, options, ui, &listener);
        } else {
            CopiedWhenUntouched copied(*workbook, source, listener.deletions);
            SourceGuardedWorkbook guarded(copied, source, opened);
            scan = DoIt(guarded, output, options, ui, &listener);
            if (scan.saved && services.saveNoted && !guarded.saveNote().isEmpty())
                services.saveNoted(source, guarded.saveNote());
        }
    });
    try {
        p.step(136, [&] { instance->quit(); });
    } catch (const RunStopped&) {
        // A stop seen once the output was saved leaves that workbook done, as its file says:
        // it is not reported as given up. The instance still goes as the stop unwinds.
        if (!scan.saved)
            throw;
    }
    if (p.failureCount() != failuresBefore || !scan.saved)
        return WorkbookOutcome::Failed;
    if (scan)
        return WorkbookOutcome::Saved;
    return scan.savedWithRefusals() ? WorkbookOutcome::SavedWithRefusals : WorkbookOutcome::Failed;
}

} // namespace

WorkbookOutcome ProcessWorkbook(Procedure& p, const QString& source, const QString& outputFolder,
                                const RunOptions& options, Ui& ui, const BatchServices& services) {
    // The instance, its temporary folders and a save under way go as the stop unwinds the steps;
    // a save that completed before the stop was seen keeps its file: that workbook is done.
    try {
        const StopScope scope(services.stop);
        ThrowIfStopped();
        if (services.workbookStarting)
            services.workbookStarting(source);
        return processUnlessStopped(p, source, outputFolder, options, ui, services);
    } catch (const RunStopped&) {
        return WorkbookOutcome::Stopped;
    }
}

QString OutputPathFor(const QString& outputFolder, const QString& sourcePath, Procedure* steps) {
    auto step = [steps](int label, const std::function<void()>& action) {
        if (steps)
            steps->step(label, action);
        else
            action();
    };
    QString output;
    step(126, [&] { output = outputFolder + QChar(u'/') + FileNameOf(sourcePath); });
    // Twice: one pass folds each pair once, so three or four separators in a row need a second.
    step(128, [&] { output = FixBackslashes(output); });
    step(130, [&] { output = FixBackslashes(output); });
    return output;
}

QString SameFileKey(const QString& path) {
    struct stat st {};
    if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0)
        return QStringLiteral("id:%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return QStringLiteral("path:") +
           (folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + u'/' + info.fileName());
}

QStringList ReplacedOriginals(const QStringList& files, const QString& outputFolder) {
    QSet<QString> outputs;
    for (const QString& source : files)
        outputs.insert(SameFileKey(OutputPathFor(outputFolder, source)));
    QStringList replaced;
    QSet<QString> seen;
    for (const QString& source : files) {
        const QString key = SameFileKey(source);
        if (outputs.contains(key) && !seen.contains(key)) {
            seen.insert(key);
            replaced << source;
        }
    }
    return replaced;
}

QList<OutputReplacement> OutputReplacements(const QStringList& files, const QString& outputFolder) {
    QList<OutputReplacement> replacements;
    QHash<QString, QString> lastFor; // output path -> the last source seen for it
    for (const QString& source : files) {
        const QString output = OutputPathFor(outputFolder, source);
        const auto it = lastFor.find(output);
        if (it != lastFor.end()) {
            replacements << OutputReplacement{output, *it, source};
            *it = source;
        } else {
            lastFor.insert(output, source);
        }
    }
    return replacements;
}

QString ReplaceOriginalsQuestion(int count) {
    const QString what = count == 1 ? QStringLiteral("1 original workbook on the list would be replaced by a "
                                                     "result of this run: the output folder holds it.")
                                    : QStringLiteral("%1 original workbooks on the list would be replaced by "
                                                     "results of this run: the output folder holds them.")
                                          .arg(count);
    return what + QStringLiteral("\r\n\r\nWould you like to proceed anyway?");
}

void RunBatch(bool& runFlag, BatchView& view, const RunOptions& options, Ui& ui,
              const BatchServices& services) {
    Procedure p(ui, kRun);
    if (p.check(100, [&] { return runFlag; }))
        return;
    p.step(102, [&] { runFlag = true; });

    enum class Exit { Finish, NoFiles, NoFolder, Declined };
    Exit exit = Exit::Finish;
    if (p.check(104, [&] { return view.fileCount() == 0; }))
        exit = Exit::NoFiles;
    // A dry run writes nothing and touches no office of the user's: the folder and the
    // questions wait for the run that saves.
    else if (p.check(106, [&] { return !services.dryRun && !FolderExists(view.outputFolder()); }))
        exit = Exit::NoFolder;
    else if (p.check(108,
                     [&] { return !services.dryRun && WarnExcelOpen(ui, services.foreignInstanceRunning); }))
        exit = Exit::Declined;
    else if (!services.dryRun && p.check(109, [&] {
                 // Asked once, before the first file: a saved result cannot be taken back, and
                 // an original it replaced would be gone.
                 QStringList files;
                 for (int i = 1; i <= view.fileCount(); ++i)
                     files << view.fileAt(i);
                 const int count = int(ReplacedOriginals(files, view.outputFolder()).size());
                 return count > 0 && ui.message(ReplaceOriginalsQuestion(count), Buttons::YesNoDefaultNo,
                                                Icon::Warning) != Answer::Yes;
             }))
        exit = Exit::Declined;

    if (exit == Exit::Finish) {
        int stoppedAt = 0; // the first file a stop left unfinished
        p.step(110, [&] { ui.setPointer(Pointer::Hourglass); });
        // What a killed save left in the output folder goes before this run saves there.
        if (!services.dryRun)
            RemoveAbandonedSaveFolders(view.outputFolder());
        // The count is taken once: items added or removed during the run don't change it.
        int count = 0;
        p.forRange(
            112, 138,
            [&] {
                count = view.fileCount();
                return std::pair{1, count};
            },
            [&](int i) {
                if (services.stop.stop_requested()) {
                    stoppedAt = i;
                    p.breakLoop();
                    return;
                }
                // A file counts as done once its steps have ended: the bar shows the files before
                // it now, and the scan moves it on within the file's share.
                p.step(114, [&] { view.setProgressValue(double(i - 1) / double(view.fileCount()) * 100.0); });
                QString source;
                // Without its source path the file's remaining steps would work on the previous file.
                if (!p.step(116, [&] { source = view.fileAt(i); }))
                    return;
                p.step(118,
                       [&] { view.setProgressText(QStringLiteral("Processing: ") + FileNameOf(source)); });
                p.step(120, [&] { ui.processEvents(); });

                FailureSink failures;
                const QString outputFolder = view.outputFolder();
                // A workbook saved with refused deletions still holds rows that were to go: the
                // listener has heard which.
                const WorkbookOutcome outcome =
                    ProcessWorkbook(p, source, outputFolder, options, ui, services);
                if (services.workbookFinished)
                    services.workbookFinished(source, OutputPathFor(outputFolder, source), outcome,
                                              failures.first());
                if (outcome == WorkbookOutcome::Stopped) {
                    stoppedAt = i + 1;
                    p.breakLoop();
                    return;
                }
                p.step(114, [&] { view.setProgressValue(double(i) / double(view.fileCount()) * 100.0); });
            });
        // The files a stop left unstarted are told too, so that the summary names every file.
        if (stoppedAt > 0)
            for (int i = stoppedAt; i <= count; ++i) {
                QString source;
                if (!p.step(116, [&] { source = view.fileAt(i); }))
                    continue;
                if (services.workbookFinished)
                    services.workbookFinished(source, OutputPathFor(view.outputFolder(), source),
                                              WorkbookOutcome::Stopped, QString());
            }
        p.step(140, [&] { ui.setPointer(Pointer::Default); });
        p.step(142, [&] { view.setProgressValue(0); });
        p.step(144, [&] { view.setProgressText(QStringLiteral("Progress Bar")); });
        p.step(146, [&] {
            const bool stopped = stoppedAt > 0;
            if (services.showDone)
                services.showDone(stopped);
            else
                ui.message(stopped ? QStringLiteral("Stopped.") : QStringLiteral("Done."));
        });
    } else if (exit == Exit::NoFolder) {
        // The box's own words stay; its details say which folder, which the words do not.
        p.step(148, [&] {
            const QString folder = view.outputFolder();
            ui.detailedMessage(QStringLiteral("Folder does not exist. Please select another folder."),
                               folder.isEmpty() ? QStringLiteral("No output folder is given.")
                                                : QStringLiteral("The output folder: ") + folder);
        });
    } else if (exit == Exit::NoFiles) {
        p.step(150, [&] { ui.message(QStringLiteral("No files added.")); });
    }
    p.step(152, [&] { runFlag = false; });
}

} // namespace tl
