/*
 * Runs the command-line batch: it checks every input and refuses before any workbook is processed,
 * gathers each workbook once, keeps this shard's share, then processes them on one or more threads
 * and prints a summary and exit code. Files that share an output path form one group, and one
 * thread takes each group whole, so their saves keep list order. OrderedReport receives every
 * file's result under a mutex and writes report lines in list order, whatever order the files
 * finish in. A watcher thread turns the external stop flag into a stop token that the jobs check.
 */
#include "batch_command.h"

#include "app_error.h"
#include "batch_report.h"
#include "batch_run.h"
#include "console_ui.h"
#include "error_report.h"
#include "file_list.h"
#include "folder_scan.h"
#include "keyword_list.h"
#include "name_text.h"
#include "paths.h"
#include "run_summary.h"
#include "save_folder.h"
#include "writer_route.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tl {

namespace {

const QString kRunProcedure = QStringLiteral("in Quorvane2021/08/31.Form1.PushButton7_Click ");

// stat follows symbolic links, so a link to a regular file counts; any stat failure counts as not
// a regular file.
bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Empty text stays empty, so an empty --out is still empty when the output-folder check names that
// case.
QString absolute(const QString& path) {
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

// One per listed file, filled by processFile, or with NotProcessed for files no job started.
struct FileResult {
    bool done = false;
    FileStatus status = FileStatus::Failed;
    QString reason; // the first failure reported for a failed file
    int deleted = 0;
    QList<RecordedDeletion> deletions; // for the report only
    QList<RecordedKept> kept;
    QString route;    // "native", or "office" with why
    QString saveNote; // what the save did otherwise than write the workbook as it came
};

// For example, a saved file with one deleted row on the native route reads "saved, 1 row deleted
// [native]". A failure reads "failed: " followed by its first reason on one line.
QString outcomeText(const FileResult& r, DeleteMode mode, bool dryRun) {
    if (r.status == FileStatus::Failed)
        return r.reason.isEmpty() ? QStringLiteral("failed") : QStringLiteral("failed: ") + OneLine(r.reason);
    if (r.status == FileStatus::NotProcessed)
        return statusText(r.status);
    const int n = r.deleted;
    const QString what = mode == DeleteMode::Rows
                             ? (n == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
                             : (n == 1 ? QStringLiteral("column") : QStringLiteral("columns"));
    const QString route = r.route.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(r.route);
    QString text = dryRun ? QStringLiteral("checked, %1 %2 would be deleted, nothing saved").arg(n).arg(what)
                          : QStringLiteral("saved, %1 %2 deleted").arg(n).arg(what);
    // Refused deletions replace the whole text with the status, the count and the summary of what
    // was kept.
    if (r.status == FileStatus::SavedWithRefusals || r.status == FileStatus::DryRunWithRefusals)
        text =
            statusText(r.status) + QStringLiteral(", %1 %2 deleted; ").arg(n).arg(what) + KeptSummary(r.kept);
    if (!r.saveNote.isEmpty())
        text += QStringLiteral(" (") + r.saveNote + u')';
    return text + route;
}

// Records a workbook's deletions and shows where its scan is. The deleted lines' texts are for
// the report alone: without one they are not read.
class ScanShown : public DeletionListener {
public:
    ScanShown(DeletionRecorder& recorder, ConsoleOutput& output, QString source, bool lineTexts)
        : recorder_(recorder), output_(output), source_(std::move(source)), lineTexts_(lineTexts) {}
    bool wantsLineTexts() const override { return lineTexts_; }
    void sheetStarted(const QString& sheet) override { recorder_.sheetStarted(sheet); }
    void progressed(const ScanProgress& at) override { output_.fileProgress(source_, ScanProgressText(at)); }
    void deleted(const Deletion& deletion) override { recorder_.deleted(deletion); }
    void refused(const Refusal& refusal) override { recorder_.refused(refusal); }

private:
    DeletionRecorder& recorder_;
    ConsoleOutput& output_;
    QString source_;
    bool lineTexts_;
};

// Writes the report's lines in list order as the files finish, whatever order they finish in.
class OrderedReport {
public:
    // file_ is null when no report is asked for; the results are still kept so that filesWith can
    // count statuses.
    OrderedReport(QIODevice* file, int count) : file_(file), results_(size_t(count)) {}

    void finished(int index, FileResult result, const QString& source) {
        std::lock_guard lock(mutex_);
        results_[size_t(index)] = std::move(result);
        results_[size_t(index)].done = true;
        sources_[index] = source;
        while (next_ < results_.size() && results_[next_].done) {
            FileResult& r = results_[next_];
            // After one short write, failed_ stays set and no later line is written, while
            // statuses are still recorded.
            if (file_ && !failed_) {
                const QByteArray bytes = ReportLines(sources_.take(int(next_)), r.deletions, r.status,
                                                     r.reason, r.kept, r.route, r.saveNote)
                                             .toUtf8();
                failed_ = file_->write(bytes) != bytes.size();
            }
            r.deletions.clear(); // written: only the status is needed from here on
            r.kept.clear();
            ++next_;
        }
    }
    bool failed() const { return failed_; }
    // Reads without the mutex: it is called only after every job has joined and each index has
    // been finished.
    int filesWith(FileStatus status) const {
        return int(std::count_if(results_.begin(), results_.end(),
                                 [status](const FileResult& r) { return r.status == status; }));
    }

private:
    std::mutex mutex_;
    QIODevice* file_;
    std::vector<FileResult> results_;
    QHash<int, QString> sources_;
    size_t next_ = 0;
    bool failed_ = false;
};

QString joinedLines(const QStringList& paths) {
    QString text;
    for (const QString& path : paths)
        text += QStringLiteral("\n  ") + ShownName(QStringView(path));
    return text;
}

} // namespace

// Hashes only the file name, so the same name in different folders lands in the same shard, on
// every run. The first eight digest bytes form a big-endian number; shardCount must be above 0.
int ShardOf(const QString& sourcePath, int shardCount) {
    const QByteArray digest =
        QCryptographicHash::hash(FileNameOf(sourcePath).toUtf8(), QCryptographicHash::Sha256);
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | quint64(static_cast<unsigned char>(digest[i]));
    // Shards are numbered from 1: with 4 shards, a value of 10 gives shard 3.
    return int(value % quint64(shardCount)) + 1;
}

// Indexes of files that share an output path form one group. Groups follow the order of their
// first file, and indexes within a group keep list order, so which result replaces which is fixed.
std::vector<std::vector<int>> OutputGroups(const QStringList& files, const QString& outputFolder) {
    std::vector<std::vector<int>> groups;
    QHash<QString, size_t> byOutput;
    for (int i = 0; i < files.size(); ++i) {
        const QString output = OutputPathFor(outputFolder, files.at(i));
        auto it = byOutput.find(output);
        if (it == byOutput.end()) {
            byOutput.insert(output, groups.size());
            groups.push_back({i});
        } else {
            groups[*it].push_back(i);
        }
    }
    return groups;
}

// Every refusal comes before the first workbook is processed. After the jobs start, the exit code
// comes from the report's writing and the files' statuses.
int RunBatchCommand(const BatchCommand& command, const BatchEnvironment& env) {
    ConsoleOutput console(env.messages, false, 0);
    console.setVerbose(command.verbose);
    ConsoleUi ui(console);
    // Prints the reason and gives the Refused exit code.
    auto refuse = [&](const QString& text) {
        console.line(text);
        return exitcode::Refused;
    };

    // Text that stands for bytes that are not UTF-8 names no file this program can make.
    for (const QString* given : {&command.outputFolder, &command.reportPath})
        if (HoldsUndecodedBytes(*given))
            return refuse(
                QStringLiteral("%1: the name is not valid UTF-8 text").arg(ShownName(QStringView(*given))));

    FixedRunOptions options;
    options.rule = command.matchRule;
    options.ignore = command.ignoreCase;
    options.mode = command.mode;
    QStringList keywordFiles;
    for (const KeywordSource& source : command.keywords) {
        if (HoldsUndecodedBytes(source.text))
            return refuse(
                QStringLiteral("%1: the text is not valid UTF-8").arg(ShownName(QStringView(source.text))));
        // Inline keywords are taken as given; only file sources are read and checked.
        if (!source.isFile) {
            options.keywords << source.text;
            continue;
        }
        keywordFiles << absolute(source.text);
        // The window's loader says "File not found" and goes on; a script would then delete
        // less than it asked for without noticing, so the run stops here instead.
        if (!PathExists(source.text))
            return refuse(QStringLiteral("File not found: ") + source.text);
        QStringList read;
        try {
            read = ReadKeywordFile(source.text);
        } catch (...) {
            return refuse(describeException(std::current_exception()));
        }
        if (const QString warning = TrailingSpaceWarning(source.text, LinesEndingInSpace(read));
            !warning.isEmpty())
            console.line(QStringLiteral("Warning: ") + warning);
        options.keywords << read;
    }

    // Not a refusal: the run goes on with no keyword to match.
    if (options.keywords.isEmpty())
        console.line(QStringLiteral("No keywords given: nothing will be deleted."));

    // Without an extension, the known workbook extensions are matched; with one, only "*."
    // followed by that extension.
    const NameFilter filter = command.extension.isEmpty()
                                  ? NameFilter(WorkbookExtensions())
                                  : NameFilter(QStringLiteral("*.") + command.extension);
    QStringList files;
    // Names that are not text cannot reach the office: each is named and counted, never dropped.
    QStringList notText;
    for (const QString& given : command.paths) {
        if (HoldsUndecodedBytes(given)) {
            // Qt's own path handling would make another name of it: kept as given.
            notText << (given.startsWith(u'/') ? given : QDir::currentPath() + u'/' + given);
            continue;
        }
        const QString path = absolute(given);
        if (FolderExists(path)) {
            // The absolute output folder is handed to the tree walk, and names the walk cannot
            // decode go into notText rather than being lost.
            files << TreeFiles(path, filter, ui, &notText, absolute(command.outputFolder));
        } else if (isRegularFile(path)) {
            files << path;
        } else if (QFileInfo::exists(path)) {
            return refuse(QStringLiteral("%1: not a workbook file").arg(given));
        } else {
            return refuse(QStringLiteral("%1: no such file or folder").arg(given));
        }
    }
    {
        // A file named directly and again through its folder (or under two names) is one file:
        // processing it twice would only do the same work twice into the same output.
        QSet<QString> keys;
        QStringList once;
        QStringList twice;
        // The first occurrence stays where it is; later files with the same CanonicalFileKey are
        // dropped and only counted. For example, given a, b and a second name for a, only a and b
        // remain.
        for (const QString& file : std::as_const(files)) {
            const QString key = CanonicalFileKey(file);
            (keys.contains(key) ? twice : once) << file;
            keys.insert(key);
        }
        files = once;
        if (twice.size() == 1)
            console.line(
                QStringLiteral("%1 was given more than once; it is processed once.").arg(twice.first()));
        else if (!twice.isEmpty())
            console.line(
                QStringLiteral("%1 files were given more than once (the first: %2); each is processed once.")
                    .arg(twice.size())
                    .arg(twice.first()));
    }
    // A trailing "/" marks a folder that was not entered rather than a single file.
    for (const QString& name : std::as_const(notText))
        console.line((name.endsWith(u'/')
                          ? QStringLiteral("Not entered: %1: the name is not valid UTF-8 text; "
                                           "rename it to include its files.")
                          : QStringLiteral("Not processed: %1: the name is not valid UTF-8 text; "
                                           "rename it to include it."))
                         .arg(ShownName(QStringView(name))));
    // With only undecodable names the run goes on, so that they are reported and counted.
    if (files.isEmpty() && notText.isEmpty())
        return refuse(QStringLiteral("No files added."));
    const QString outputFolder = absolute(command.outputFolder);
    if (!FolderExists(outputFolder))
        return refuse(command.outputFolder.isEmpty()
                          ? QStringLiteral("No output folder given: --out is empty.")
                          : QStringLiteral("The output folder %1 does not exist.").arg(command.outputFolder));

    // "-" is standard output, as for other command-line programs; everything else the command
    // tells goes to `messages`, so the report there stays clean.
    const bool reportToOutput = command.reportPath == QLatin1String("-");
    const QString reportName = reportToOutput ? QStringLiteral("on standard output") : command.reportPath;
    // These checks use every file from before sharding, so each shard of one command refuses the
    // same report path. The report is compared with each source, each output and each keyword
    // list.
    if (!command.reportPath.isEmpty() && !reportToOutput) {
        // Opening the report truncates it: it must not be anything this run reads or writes.
        const QString reportKey = SameFileKey(absolute(command.reportPath));
        for (const QString& source : std::as_const(files)) {
            if (SameFileKey(source) == reportKey)
                return refuse(QStringLiteral("The report %1 would replace the workbook %2 of this run.")
                                  .arg(command.reportPath, source));
            const QString output = OutputPathFor(outputFolder, source);
            if (SameFileKey(output) == reportKey)
                return refuse(QStringLiteral("The report %1 would be replaced by the output %2 of this run.")
                                  .arg(command.reportPath, output));
        }
        for (const QString& list : std::as_const(keywordFiles))
            if (SameFileKey(list) == reportKey)
                return refuse(QStringLiteral("The report %1 would replace the keyword list %2 of this run.")
                                  .arg(command.reportPath, list));
    }

    // Without --in-place, the run refuses when results would replace workbooks of this run in the
    // output folder.
    const QStringList originals = ReplacedOriginals(files, outputFolder);
    if (!originals.isEmpty() && !command.inPlace)
        return refuse(QStringLiteral("The output folder holds workbooks of this run, which their results "
                                     "would replace:") +
                      joinedLines(originals) +
                      QStringLiteral("\nChoose another output folder, or give --in-place to replace these "
                                     "workbooks, named on the command line or in the output folder given "
                                     "itself (a scan of another folder never enters the output folder)."));

    // Sharding comes after deduplication, so a file named twice still goes to only one shard.
    if (command.shardCount > 0) {
        const qsizetype all = files.size();
        QStringList mine;
        for (const QString& source : std::as_const(files))
            if (ShardOf(source, command.shardCount) == command.shard)
                mine << source;
        files = mine;
        console.line(QStringLiteral("Shard %1/%2: %3 of %4 files.")
                         .arg(command.shard)
                         .arg(command.shardCount)
                         .arg(files.size())
                         .arg(all));
    }

    for (const OutputReplacement& r : OutputReplacements(files, outputFolder))
        console.line(QStringLiteral("Warning: %1 and %2 both go to %3; the result of the later one replaces "
                                    "the earlier one's.")
                         .arg(r.earlier, r.later, r.output));

    // What a killed save left in the output folder goes before this run saves there.
    if (!command.dryRun)
        RemoveAbandonedSaveFolders(outputFolder);

    // The report replaces its file only once complete, as a workbook's save does.
    QSaveFile reportFile(reportToOutput ? QString() : command.reportPath);
    // With the fallback off, a report whose temporary file cannot be created fails to open instead
    // of being written over in place.
    reportFile.setDirectWriteFallback(false);
    QFile reportStream;
    QIODevice* reportDevice = nullptr;
    if (reportToOutput) {
        // Output already buffered on the same stream goes out first, so the report follows it
        // instead of mixing into it.
        std::fflush(env.output);
        if (!reportStream.open(env.output, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            return refuse(QStringLiteral("The report cannot be written on standard output: %1")
                              .arg(reportStream.errorString()));
        reportDevice = &reportStream;
    } else if (!command.reportPath.isEmpty()) {
        if (!reportFile.open(QIODevice::WriteOnly))
            return refuse(QStringLiteral("The report %1 cannot be written: %2")
                              .arg(command.reportPath, reportFile.errorString()));
        reportDevice = &reportFile;
    }
    if (reportDevice) {
        const QByteArray header = ReportHeader().toUtf8();
        if (reportDevice->write(header) != header.size())
            return refuse(QStringLiteral("The report %1 cannot be written: %2")
                              .arg(reportName, reportDevice->errorString()));
    }

    std::vector<std::vector<int>> groups = OutputGroups(files, outputFolder);
    // Uses --jobs, else the environment's default, capped by the number of groups and never below
    // 1. For example, 8 jobs with 3 groups run 3 threads, and no groups still run one pass that
    // ends at once.
    const int jobs =
        std::max(1, std::min(command.jobs > 0 ? command.jobs : env.defaultJobs, int(groups.size())));
    if (jobs > 1) {
        // The biggest work first: a large workbook taken last would leave the other jobs idle
        // while it alone finishes. Groups are independent, so the results stay the same.
        std::vector<qint64> weight(groups.size(), 0);
        for (size_t g = 0; g < groups.size(); ++g)
            for (int index : groups[g])
                weight[g] += QFileInfo(files.at(index)).size();
        // Group indexes are sorted by total size, largest first; the stable sort keeps list order
        // among equal weights.
        std::vector<size_t> order(groups.size());
        for (size_t g = 0; g < order.size(); ++g)
            order[g] = g;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return weight[a] > weight[b]; });
        std::vector<std::vector<int>> sorted;
        sorted.reserve(groups.size());
        for (size_t g : order)
            sorted.push_back(std::move(groups[g]));
        groups = std::move(sorted);
    }

    // The signal handler may only set a flag; this turns it into the stop that the jobs answer,
    // giving up the workbooks in hand (their offices killed, nothing saved).
    std::stop_source stopping;
    // Polls the flag every 20 ms until a stop is seen or the run ends; the jthread requests its
    // own stop and joins when it goes out of scope.
    std::jthread stopWatch([&](std::stop_token finished) {
        while (!finished.stop_requested()) {
            if (env.stop && env.stop->load()) {
                stopping.request_stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ConsoleOutput progress(env.messages, env.liveProgress, int(files.size()));
    progress.setVerbose(command.verbose);
    OrderedReport report(reportDevice, int(files.size()));
    // Shared counter from which each job takes its next group.
    std::atomic<size_t> nextGroup{0};
    // Jobs save straight into the output folder side by side: every save goes through a private
    // folder of its own there and touches no other file.
    auto processFile = [&](int index, ConsoleUi& jobUi) {
        const QString& source = files.at(index);
        progress.fileStarted(source);
        jobUi.setSource(source);
        FileResult result;
        // One recorder per file, so counts and deletions never mix between jobs.
        DeletionRecorder recorder(!command.reportPath.isEmpty());
        ScanShown progressing(recorder, progress, source, !command.reportPath.isEmpty());
        FailureSink failures;
        try {
            BatchServices services;
            ooxml::EngineChoice engine = ooxml::EngineChoice::Auto;
            // The engine is Auto unless parseEngineChoice sets another choice from the command's
            // text.
            ooxml::parseEngineChoice(command.engine, &engine);
            services.newInstance = ooxml::routedFactory(
                env.factory, engine, [&result](const QString&, const ooxml::RouteNote& note) {
                    result.route = ooxml::routeText(note);
                });
            services.listenerFor = [&progressing](const QString&) -> DeletionListener* {
                return &progressing;
            };
            services.dryRun = command.dryRun;
            services.stop = stopping.get_token();
            services.saveNoted = [&result](const QString&, const QString& note) { result.saveNote = note; };
            Procedure p(jobUi, kRunProcedure);
            result.status =
                StatusOf(ProcessWorkbook(p, source, outputFolder, options, jobUi, services), command.dryRun);
        } catch (...) {
            // The steps report their own failures; this is only what escapes them (no memory).
            const QString description = describeException(std::current_exception());
            FailureSink::record(description);
            jobUi.message(description, Buttons::Ok, Icon::Warning, QStringLiteral("Application Error"));
            result.status = FileStatus::Failed;
        }
        // A failed file's reason is the first failure its FailureSink caught, and any save note is
        // dropped.
        if (result.status == FileStatus::Failed) {
            result.reason = failures.first();
            result.saveNote.clear();
        }
        // A workbook given up has no output: what its scan found so far went nowhere.
        if (result.status != FileStatus::NotProcessed) {
            result.deleted = recorder.deletedCount();
            result.deletions = recorder.deletions();
            result.kept = recorder.kept();
        }
        progress.fileFinished(source, outcomeText(result, command.mode, command.dryRun));
        // Reached whether the file failed or not, so every started index reaches the report
        // exactly once.
        report.finished(index, std::move(result), source);
    };

    auto stopRequested = [&] { return stopping.stop_requested(); };
    // One char per file rather than vector<bool>, whose bits share bytes. Each index is set only
    // by the thread that owns its group, and read only after the join.
    std::vector<char> started(files.size(), 0);
    auto job = [&] {
        ConsoleUi jobUi(progress);
        for (;;) {
            // Atomic post-increment, so no two jobs take the same group.
            const size_t g = nextGroup++;
            if (g >= groups.size())
                return;
            for (int index : groups[g]) {
                // Checked before each file, so a stop leaves the rest of a group unstarted; a file
                // already under way gets the same token through services.stop.
                if (stopRequested())
                    return;
                started[size_t(index)] = 1;
                processFile(index, jobUi);
            }
        }
    };

    // A single job runs on the calling thread.
    if (jobs == 1) {
        job();
    } else {
        std::vector<std::thread> threads;
        threads.reserve(size_t(jobs));
        for (int i = 0; i < jobs; ++i)
            threads.emplace_back(job);
        for (auto& t : threads)
            t.join();
    }
    progress.finish();
    // Ends the watcher's loop when no stop was seen.
    stopWatch.request_stop();

    // Files no job reached get NotProcessed results, which also lets the report write every
    // remaining line in order.
    for (int i = 0; i < files.size(); ++i) {
        if (!started[size_t(i)]) {
            FileResult r;
            r.status = FileStatus::NotProcessed;
            report.finished(i, std::move(r), files.at(i));
        }
    }
    // The files a stop gave up part way are not processed either.
    int notProcessed = report.filesWith(FileStatus::NotProcessed);
    const int failed = report.filesWith(FileStatus::Failed);
    const int refused =
        report.filesWith(FileStatus::SavedWithRefusals) + report.filesWith(FileStatus::DryRunWithRefusals);
    const int good = int(files.size()) - failed - refused - notProcessed;
    // stopped is judged before undecodable names are added, so those names alone never make the
    // run count as stopped.
    const bool stopped = notProcessed > 0;
    const int foldersNotText = int(std::count_if(notText.begin(), notText.end(),
                                                 [](const QString& name) { return name.endsWith(u'/'); }));
    const int filesNotText = int(notText.size()) - foldersNotText;
    notProcessed += filesNotText;
    const int total = int(files.size()) + filesNotText;
    // For example, 10 files with 1 failed and 2 undecodable file names give "Done. 9 of 12 files
    // saved, 1 failed, 2 not processed (2 for a name that is not text)."
    QString summary = stopped ? QStringLiteral("Stopped. ") : QStringLiteral("Done. ");
    summary += command.dryRun
                   ? QStringLiteral("%1 of %2 files checked, nothing saved (dry run)").arg(good).arg(total)
                   : QStringLiteral("%1 of %2 files saved").arg(good).arg(total);
    if (refused > 0)
        summary += command.dryRun ? QStringLiteral(", %1 with refused deletions").arg(refused)
                                  : QStringLiteral(", %1 saved with refused deletions").arg(refused);
    if (failed > 0)
        summary += QStringLiteral(", %1 failed").arg(failed);
    if (notProcessed > 0)
        summary += QStringLiteral(", %1 not processed").arg(notProcessed);
    if (filesNotText > 0)
        summary += QStringLiteral(" (%1 for a name that is not text)").arg(filesNotText);
    if (foldersNotText > 0)
        summary +=
            foldersNotText == 1
                ? QStringLiteral(", 1 folder not entered (its name is not text)")
                : QStringLiteral(", %1 folders not entered (their names are not text)").arg(foldersNotText);
    console.line(summary + u'.');
    // A failed line or a failed final flush ends the run with SomeFailed, after the summary has
    // been printed.
    if (reportStream.isOpen()) {
        if (report.failed() || !reportStream.flush()) {
            console.line(QStringLiteral("The report could not be written on standard output: %1")
                             .arg(reportStream.errorString()));
            return exitcode::SomeFailed;
        }
        reportStream.close();
    }
    // QSaveFile hands its buffer to the disk only as it closes, and a write that fails then does
    // not stop its rename: the bytes are flushed and synced here, so that a full disk keeps the
    // earlier report and fails the run.
    if (reportFile.isOpen() && !report.failed()) {
        errno = 0;
        bool written = reportFile.flush();
        int error = errno;
        if (written && ::fsync(reportFile.handle()) != 0) {
            written = false;
            error = errno;
        }
        if (!written) {
            const QString why =
                error != 0 ? QString::fromLocal8Bit(strerror(error)) : reportFile.errorString();
            // Cancelling leaves the earlier report file untouched.
            reportFile.cancelWriting();
            console.line(
                QStringLiteral("The report %1 could not be written: %2").arg(command.reportPath, why));
            return exitcode::SomeFailed;
        }
    }
    // A report with a failed line is not committed: the earlier file stays and the run fails.
    if (reportFile.isOpen() && (report.failed() || !reportFile.commit())) {
        console.line(QStringLiteral("The report %1 could not be written: %2")
                         .arg(command.reportPath, reportFile.errorString()));
        return exitcode::SomeFailed;
    }
    // A stop comes before failures in the exit code; the report has already been completed by this
    // point.
    if (stopped)
        return exitcode::Stopped;
    // A file saved with refused deletions still holds rows that were to go: not a success.
    return failed > 0 || refused > 0 || !notText.isEmpty() ? exitcode::SomeFailed : exitcode::Ok;
}

} // namespace tl
