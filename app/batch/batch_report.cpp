/*
 * Records a file's deletions and turns them into CSV report lines. DeletionRecorder is told each
 * deletion by its number in the sheet as it stands at that moment. It maps that back to the number
 * before the run through an OriginalNumbers kept per sheet, one for rows and one for columns.
 * ReportLines writes one line per recorded deletion and a closing status line, quoting fields
 * through CsvField.
 */
#include "batch_report.h"

#include "run_summary.h"

#include <algorithm>

namespace tl {

int OriginalNumbers::original(int current) const {
    // The original number o of `current` is the smallest o with o - removed(<= o) == current;
    // that count only grows with o, so a binary search over [current, current + removed] finds it.
    auto keptUpTo = [&](int o) {
        return o - int(std::upper_bound(removed_.begin(), removed_.end(), o) - removed_.begin());
    };
    // With removed {2,5} and current 4, the search runs over [4,6]. Mid 5 keeps only 3 numbers, so
    // low becomes 6, which is returned: the fourth remaining number was originally 6.
    int low = current;
    int high = current + int(removed_.size());
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (keptUpTo(mid) >= current)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

int OriginalNumbers::remove(int current) {
    const int o = original(current);
    // Inserting at upper_bound keeps removed_ sorted, which keptUpTo's upper_bound relies on.
    removed_.insert(std::upper_bound(removed_.begin(), removed_.end(), o), o);
    return o;
}

void DeletionRecorder::sheetStarted(const QString& sheet) {
    // operator[] adds an empty numbering for a new sheet and leaves an existing one untouched.
    sheets_[sheet];
}

void DeletionRecorder::deleted(const Deletion& d) {
    SheetNumbers& numbers = sheets_[d.sheet];
    // d.index counts in the sheet after the deletions already recorded, so deletions must be
    // reported here in the order they happen.
    const int original =
        d.mode == DeleteMode::Rows ? numbers.rows.remove(d.index) : numbers.columns.remove(d.index);
    deletions_ << RecordedDeletion{d.sheet, d.mode, original, d.keyword, d.cellText};
}

int DeletionRecorder::count(DeleteMode mode) const {
    return int(std::count_if(deletions_.begin(), deletions_.end(),
                             [mode](const RecordedDeletion& d) { return d.mode == mode; }));
}

QString statusText(FileStatus status) {
    switch (status) {
    case FileStatus::Saved:
        return QStringLiteral("saved");
    case FileStatus::DryRun:
        return QStringLiteral("not saved (dry run)");
    case FileStatus::NotProcessed:
        return QStringLiteral("not processed (stopped)");
    case FileStatus::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// A field is quoted only if it holds a comma, quote, CR or LF; a"b,c becomes "a""b,c".
QString CsvField(const QString& text) {
    bool quote = false;
    for (QChar ch : text) {
        if (ch == u',' || ch == u'"' || ch == u'\n' || ch == u'\r') {
            quote = true;
            break;
        }
    }
    if (!quote)
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString ReportHeader() {
    return QStringLiteral("source,sheet,deleted,number,keyword,cell text\n");
}

QString ReportLines(const QString& source, const QList<RecordedDeletion>& deletions, FileStatus status,
                    const QString& reason) {
    const QString path = CsvField(source);
    QString lines;
    for (const RecordedDeletion& d : deletions) {
        lines += path + u',' + CsvField(d.sheet) + u',' +
                 (d.mode == DeleteMode::Rows ? QStringLiteral("row") : QStringLiteral("column")) + u',' +
                 QString::number(d.originalNumber) + u',' + CsvField(d.keyword) + u',' +
                 CsvField(d.cellText) + u'\n';
    }
    QString shown = statusText(status);
    // A reason is added only to a failed file's status, as "failed: reason".
    if (status == FileStatus::Failed && !reason.isEmpty())
        shown += QStringLiteral(": ") + OneLine(reason);
    // The status line leaves the sheet, number and keyword fields empty, so it still has six
    // columns.
    lines += path + QStringLiteral(",,status,,,") + CsvField(shown) + u'\n';
    return lines;
}

} // namespace tl
