// What a run came to, file by file: the "Done." box's details in the window, and the same facts
// in the command line's CSV report format.
#pragma once

#include "batch_report.h"
#include "ui.h"

#include <QList>
#include <QString>

namespace tl {

struct FileOutcome {
    QString source;
    QString output;
    FileStatus status = FileStatus::Failed;
    // For a failed file: the first failure reported for it, as one plain line.
    QString reason;
    QList<RecordedDeletion> deletions;
    // For a file saved with refused deletions: the rows or columns that hold a match and stay.
    QList<RecordedKept> kept;
    // "native", or "office: " and why; empty when the file was never opened.
    QString route;
    // For a saved file: what its save did otherwise than write it as it came (Workbook::saveNote).
    QString saveNote;
};

class RunSummary {
public:
    explicit RunSummary(DeleteMode mode) : mode_(mode) {}

    void add(FileOutcome outcome);
    const QList<FileOutcome>& outcomes() const { return outcomes_; }

    // Plain text, one fact a line: how many files were saved, each failure with its reason,
    // how many rows or columns each file lost, and each output that replaced another of the run.
    QString details() const;
    // The command line's report: its header, then each file's deletions and status line.
    QString reportCsv() const;
    // A dry run's outcomes as its preview shows them: each file's lines by worksheet, in the
    // order the scan came to them, and by number within one; why a failed file failed; what a
    // worksheet that refuses deletions keeps; and the files a stop left unchecked.
    QList<PreviewFile> preview() const;

private:
    DeleteMode mode_;
    QList<FileOutcome> outcomes_;
};

// Where a workbook's scan is, as both front ends show it beside the file's name:
// "sheet 1 of 2, row 512 of 1000".
QString ScanProgressText(const ScanProgress& at);

// A failure's description as one line: its line breaks become spaces.
QString OneLine(const QString& text);

} // namespace tl
