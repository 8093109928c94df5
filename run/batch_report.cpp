/*
 * Maps the row and column numbers a scan reports while it deletes back to their numbers in the
 * unchanged worksheet, records deletions and refused deletions per sheet, and turns them into
 * status texts, a console summary and CSV report lines. DeletionRecorder keeps one pair of
 * OriginalNumbers per sheet, so each deletion shifts how later numbers on that sheet are mapped;
 * refusals go through the same state, so calls must come in the order the scan made them.
 * ReportHeader and ReportLines both use kLineTextCount, so each deletion line has the header's
 * columns.
 */
#include "batch_report.h"

#include "run_summary.h"

#include <algorithm>

namespace tl {

int OriginalNumbers::original(int current) const {
    // A scan removes from the top down: when every removed line lies above, the answer is plain.
    const int removed = int(removed_.size());
    // removed_ holds sorted original numbers. With removed {2, 5} and current 4, 5 < 6 gives 6:
    // the kept originals run 1, 3, 4, 6, and the fourth is 6.
    if (removed_.empty() || removed_.back() < current + removed)
        return current + removed;
    // The original number o of `current` is the smallest o with o - removed(<= o) == current;
    // that count only grows with o, so a binary search over [current, current + removed] finds it.
    auto keptUpTo = [&](int o) {
        return o - int(std::upper_bound(removed_.begin(), removed_.end(), o) - removed_.begin());
    };
    int low = current;
    int high = current + removed;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        // Removing a number does not raise the kept count, so the smallest o that reaches current
        // is never itself a removed number.
        if (keptUpTo(mid) >= current)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

int OriginalNumbers::remove(int current) {
    const int o = original(current);
    // The insert keeps removed_ sorted, which upper_bound in original() relies on. Deleting
    // current 3 twice on a fresh sheet gives originals 3, then 4.
    removed_.insert(std::upper_bound(removed_.begin(), removed_.end(), o), o);
    return o;
}

void DeletionRecorder::sheetStarted(const QString& sheet) {
    // operator[] adds an empty entry for a new sheet and leaves an existing one as it is.
    sheets_[sheet];
}

void DeletionRecorder::deleted(const Deletion& d) {
    SheetNumbers& numbers = sheets_[d.sheet];
    // d.index is the number in the sheet as already changed; remove() maps it and records it, so
    // later numbers on this sheet shift past it.
    const int original =
        d.mode == DeleteMode::Rows ? numbers.rows.remove(d.index) : numbers.columns.remove(d.index);
    ++deleted_;
    // deleted_ counts every deletion; the detail lines are kept only when keepLines_ is set.
    if (keepLines_)
        deletions_ << RecordedDeletion{d.sheet, d.mode, original, d.keyword, d.cellText, d.lineTexts};
}

void DeletionRecorder::refused(const Refusal& refusal) {
    SheetNumbers& numbers = sheets_[refusal.sheet];
    for (const KeptLine& line : refusal.kept) {
        // original() rather than remove(): a kept line stays in the sheet, so later numbering does
        // not change.
        const int original = refusal.mode == DeleteMode::Rows ? numbers.rows.original(line.index)
                                                              : numbers.columns.original(line.index);
        kept_ << RecordedKept{refusal.sheet, refusal.mode, original, line.keyword, line.cellText};
    }
}

// Stopped gives NotProcessed whether or not it is a dry run; Failed, and any value not listed,
// reach the final return.
FileStatus StatusOf(WorkbookOutcome outcome, bool dryRun) {
    switch (outcome) {
    case WorkbookOutcome::Saved:
        return dryRun ? FileStatus::DryRun : FileStatus::Saved;
    case WorkbookOutcome::SavedWithRefusals:
        return dryRun ? FileStatus::DryRunWithRefusals : FileStatus::SavedWithRefusals;
    case WorkbookOutcome::Stopped:
        return FileStatus::NotProcessed;
    case WorkbookOutcome::Failed:
        break;
    }
    return FileStatus::Failed;
}

QString statusText(FileStatus status) {
    switch (status) {
    case FileStatus::Saved:
        return QStringLiteral("saved");
    case FileStatus::SavedWithRefusals:
        return QStringLiteral("saved with refused deletions");
    case FileStatus::DryRunWithRefusals:
        return QStringLiteral("not saved (dry run), with refused deletions");
    case FileStatus::DryRun:
        return QStringLiteral("not saved (dry run)");
    case FileStatus::NotProcessed:
        return QStringLiteral("not processed (stopped)");
    case FileStatus::Failed:
        break;
    }
    return QStringLiteral("failed");
}

QString statusText(FileStatus status, const QString& saveNote) {
    // A save note is used only for the two saved statuses: it replaces "saved" outright and
    // follows "saved with refused deletions" after "; ".
    if (saveNote.isEmpty() || (status != FileStatus::Saved && status != FileStatus::SavedWithRefusals))
        return statusText(status);
    if (status == FileStatus::Saved)
        return saveNote;
    return statusText(status) + QStringLiteral("; ") + saveNote;
}

QString CsvField(const QString& text) {
    bool quote = false;
    for (QChar ch : text) {
        // A field is quoted only when it holds a comma, quote, CR or LF; inner quotes are doubled,
        // so a"b,c becomes "a""b,c".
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

QString KeptSummary(const QList<RecordedKept>& kept) {
    // The console names at most this many per worksheet; the report names them all.
    constexpr int kNamed = 10;
    QStringList parts;
    for (qsizetype i = 0; i < kept.size();) {
        qsizetype j = i;
        QStringList numbers;
        // Groups consecutive entries of one sheet, taking the mode from the group's first entry; a
        // sheet that returns after another sheet gets a second part.
        while (j < kept.size() && kept[j].sheet == kept[i].sheet) {
            if (numbers.size() < kNamed)
                numbers << QString::number(kept[j].originalNumber);
            ++j;
        }
        const qsizetype count = j - i;
        const bool rows = kept[i].mode == DeleteMode::Rows;
        QString list;
        // Twelve kept rows give the first ten numbers and " and 2 more"; three give "1, 4 and 7";
        // one gives `row 4 stays in "S"`.
        if (count > kNamed)
            list = numbers.join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(count - kNamed);
        else if (count > 1)
            list = numbers.mid(0, count - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
                   numbers.last();
        else
            list = numbers.value(0);
        const QString what = count == 1 ? (rows ? QStringLiteral("row") : QStringLiteral("column"))
                                        : (rows ? QStringLiteral("rows") : QStringLiteral("columns"));
        parts << QStringLiteral("%1 %2 %3 in \"%4\"")
                     .arg(what, list, count == 1 ? QStringLiteral("stays") : QStringLiteral("stay"),
                          kept[i].sheet);
        i = j;
    }
    return parts.join(QStringLiteral("; "));
}

// The columns a deleted line's first texts take, after the six that came first: readers of
// older reports find those where they always were.
QString ReportHeader() {
    QString header = QStringLiteral("source,sheet,deleted,number,keyword,cell text");
    for (int i = 1; i <= kLineTextCount; ++i)
        header += QStringLiteral(",line text %1").arg(i);
    return header + u'\n';
}

QString ReportLines(const QString& source, const QList<RecordedDeletion>& deletions, FileStatus status,
                    const QString& reason, const QList<RecordedKept>& kept, const QString& route,
                    const QString& saveNote) {
    const QString path = CsvField(source);
    QString lines;
    for (const RecordedDeletion& d : deletions) {
        lines += path + u',' + CsvField(d.sheet) + u',' +
                 (d.mode == DeleteMode::Rows ? QStringLiteral("row") : QStringLiteral("column")) + u',' +
                 QString::number(d.originalNumber) + u',' + CsvField(d.keyword) + u',' + CsvField(d.cellText);
        // Every deletion line has all the columns, the empty ones too, so that each has the header's.
        for (int i = 0; i < kLineTextCount; ++i)
            lines += u',' + CsvField(d.lineTexts.value(i));
        lines += u'\n';
    }
    // Kept lines end after the cell text, without the line-text columns.
    for (const RecordedKept& k : kept) {
        lines += path + u',' + CsvField(k.sheet) + u',' +
                 (k.mode == DeleteMode::Rows ? QStringLiteral("row kept") : QStringLiteral("column kept")) +
                 u',' + QString::number(k.originalNumber) + u',' + CsvField(k.keyword) + u',' +
                 CsvField(k.cellText) + u'\n';
    }
    // The route goes in the cell-text column, with "route" where the deletion kind stands.
    if (!route.isEmpty())
        lines += path + QStringLiteral(",,route,,,") + CsvField(route) + u'\n';
    QString shown = statusText(status, saveNote);
    // A reason is shown only for a failed file, flattened to one line by OneLine.
    if (status == FileStatus::Failed && !reason.isEmpty())
        shown += QStringLiteral(": ") + OneLine(reason);
    // The status line is always the file's last line, even when nothing was deleted.
    lines += path + QStringLiteral(",,status,,,") + CsvField(shown) + u'\n';
    return lines;
}

} // namespace tl
