// What one workbook's run removed, in the source's own numbering, and the CSV report built from it.
#pragma once

#include "batch_run.h"
#include "deletion_engine.h"

#include <QList>
#include <QString>
#include <map>
#include <vector>

namespace tl {

// Maps the row (or column) numbers of a sheet that is losing rows back to the numbers they had
// before the first deletion.
class OriginalNumbers {
public:
    // The original number of what is now at `current` (1-based).
    int original(int current) const;
    // Records that what is now at `current` was removed; returns its original number.
    int remove(int current);

private:
    std::vector<int> removed_; // original numbers, ascending
};

struct RecordedDeletion {
    QString sheet;
    DeleteMode mode = DeleteMode::Rows;
    int originalNumber = 0;
    QString keyword;
    QString cellText;
    // The line's first texts that are not empty (Deletion::lineTexts).
    QStringList lineTexts = {};
    bool operator==(const RecordedDeletion&) const = default;
};

} // namespace tl
// Moved as bytes when a list of them grows: a run records every deleted line.
Q_DECLARE_TYPEINFO(tl::RecordedDeletion, Q_RELOCATABLE_TYPE);
namespace tl {

// A row (or column) that holds a match and stays, because its worksheet refused deletions.
struct RecordedKept {
    QString sheet;
    DeleteMode mode = DeleteMode::Rows;
    int originalNumber = 0;
    QString keyword;
    QString cellText;
    bool operator==(const RecordedKept&) const = default;
};

// Told of every deletion in one workbook; keeps them in the order they happened.
class DeletionRecorder : public DeletionListener {
public:
    // `keepLines` false: only counted, for a run whose lines go into no report (half a million
    // deleted rows would otherwise hold their texts until the workbook is done).
    explicit DeletionRecorder(bool keepLines = true) : keepLines_(keepLines) {}
    void sheetStarted(const QString& sheet) override;
    void deleted(const Deletion& deletion) override;
    void refused(const Refusal& refusal) override;
    const QList<RecordedDeletion>& deletions() const { return deletions_; }
    int deletedCount() const { return deleted_; }
    const QList<RecordedKept>& kept() const { return kept_; }

private:
    struct SheetNumbers {
        OriginalNumbers rows;
        OriginalNumbers columns;
    };
    std::map<QString, SheetNumbers> sheets_;
    bool keepLines_;
    int deleted_ = 0;
    QList<RecordedDeletion> deletions_;
    QList<RecordedKept> kept_;
};

enum class FileStatus { Saved, SavedWithRefusals, DryRun, DryRunWithRefusals, Failed, NotProcessed };

QString statusText(FileStatus status);
// The status a workbook's steps came to; a dry run saves nothing.
FileStatus StatusOf(WorkbookOutcome outcome, bool dryRun);
// The status of a saved file whose save did otherwise than write it as it came (`saveNote`,
// "saved as Excel 97–2003; the source was Excel 95"): the note stands for "saved", and follows
// "saved with refused deletions". Any other status, or no note: statusText(status).
QString statusText(FileStatus status, const QString& saveNote);

// One field of a CSV line: quoted when it holds a comma, a quote or a line break.
QString CsvField(const QString& text);

// The report's lines for one source: its deletions (each with the first texts of the line that
// went, in columns of their own after today's), the matching rows (or columns) that stay
// where deletions were refused, the route it took ("native", or "office:" and why) when it was
// opened, then its status line; a failed file's status carries the reason ("failed: ..."), when
// one is known, and a saved file's its save note.
QString ReportLines(const QString& source, const QList<RecordedDeletion>& deletions, FileStatus status,
                    const QString& reason = {}, const QList<RecordedKept>& kept = {},
                    const QString& route = {}, const QString& saveNote = {});

// "rows 3, 5 and 9 stay in "Data"" for every worksheet that refused deletions, joined by "; ".
QString KeptSummary(const QList<RecordedKept>& kept);
QString ReportHeader();

} // namespace tl
