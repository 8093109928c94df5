// The run of tamberline-batch: gathers the keywords and files, refuses as the window does, then
// processes every workbook through the batch run's own per-file steps, several at once.
#pragma once

#include "batch_options.h"
#include "spreadsheet.h"

#include <atomic>
#include <cstdio>

namespace tl {

namespace exitcode {
constexpr int Ok = 0;
constexpr int SomeFailed = 1;
constexpr int Refused = 2;   // also a wrong command line
constexpr int Stopped = 130; // interrupted before every file was processed
} // namespace exitcode

struct BatchEnvironment {
    SpreadsheetFactory factory;
    // Messages and the per-file lines; the report goes to `output` when its path is "-".
    std::FILE* messages = stderr;
    std::FILE* output = stdout;
    // Draw a live progress bar instead of one line per file.
    bool liveProgress = false;
    // Jobs when the command names none.
    int defaultJobs = 1;
    // Set (from a signal handler) to start no further file; the files under way are finished.
    const std::atomic<bool>* stop = nullptr;
};

int RunBatchCommand(const BatchCommand& command, const BatchEnvironment& environment);

// The order jobs take the files in: files that share an output path form one group, processed
// in list order by one job, so the later one is saved last whatever the number of jobs. Groups
// come in the order of their first file; each holds 0-based positions in `files`.
// The shard (1 to shardCount) a source belongs to: from its file name alone, so it is the same
// on every machine and for every order of the paths, and sources sharing an output share a shard.
int ShardOf(const QString& sourcePath, int shardCount);

std::vector<std::vector<int>> OutputGroups(const QStringList& files, const QString& outputFolder);

} // namespace tl
