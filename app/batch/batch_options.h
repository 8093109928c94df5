// The command line of tamberline-batch: what a run is made with, parsed without side effects.
#pragma once

#include "run_options.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tl {

// One --keyword TEXT or --keywords FILE, kept in command-line order.
struct KeywordSource {
    bool isFile = false;
    QString text;
    bool operator==(const KeywordSource&) const = default;
};

struct BatchCommand {
    QString outputFolder;
    bool outputGiven = false;
    DeleteMode mode = DeleteMode::Rows;
    int matchRule = 0; // 0 whole cell, 1 containing
    bool ignoreCase = false;
    QList<KeywordSource> keywords;
    // For folders: the files matching "*." and this; empty takes every workbook format the
    // program saves (WorkbookExtensions), whatever their letter case.
    QString extension;
    int jobs = 0; // 0: one per processor core
    // Per office instance, and per workbook unpacked; 0: the default.
    long long memoryLimitMb = 0;
    long long unpackLimitMb = 0;
    bool dryRun = false;
    // Results may replace the run's own sources (the output folder holds them).
    bool inPlace = false;
    // This run takes only shard `shard` (1 to shardCount) of the files; 0 of 0: all of them.
    int shard = 0;
    int shardCount = 0;
    // A workbook in a format the office no longer writes (Excel 95, 5.0, 4.0) fails its save,
    // instead of being saved as Excel 97-2003.
    bool refuseFormatChange = false;
    // "auto" (the native route where it gives the office's result), "native" or "office".
    QString engine = QStringLiteral("auto");
    QString reportPath;
    bool verbose = false; // application errors in full, with procedure and step
    QStringList paths;
};

struct ParsedArguments {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::UsageError;
    BatchCommand command;
    QString error; // for UsageError
};

// `arguments` without the program name.
ParsedArguments ParseBatchArguments(const QStringList& arguments);

// The short synopsis printed with a usage error, and the full --help text.
QString BatchUsage();
QString BatchHelp();

} // namespace tl
