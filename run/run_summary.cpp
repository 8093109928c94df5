/*
 * Turns the outcomes a run gathers, one FileOutcome per file in the order add received them, into
 * three views: a plain-text details block for the window, the command line's CSV report built from
 * ReportHeader and ReportLines, and the list a dry run's preview shows. add flattens each failure
 * reason to one line on the way in, so every later view prints it without line breaks. details
 * makes one pass that sorts each file into failed, deleted, replaced-output and not-processed
 * groups. preview orders each file's lines by worksheet, then by number. ScanProgressText and
 * OneLine are small text helpers used beside them.
 */
#include "run_summary.h"

#include "paths.h"

#include <QHash>

#include <algorithm>

namespace tl {

// The four fields fill the pattern in the order sheet, sheets, row, rows. A scan on the first of
// two worksheets at row 512 of 1000 gives "sheet 1 of 2, row 512 of 1000".
QString ScanProgressText(const ScanProgress& at) {
    return QStringLiteral("sheet %1 of %2, row %3 of %4")
        .arg(at.sheet)
        .arg(at.sheets)
        .arg(at.row)
        .arg(at.rows);
}

QString OneLine(const QString& text) {
    QString line = text;
    // The CR LF pair is replaced first so that it becomes one space; replacing lone CR and LF
    // first would turn it into two. simplified then trims the ends and folds any run of whitespace
    // into a single space, so "It is damaged,\r\nbadly." becomes "It is damaged, badly.".
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    return line.simplified();
}

namespace {

// ", in-process" or ", by LibreOffice (why)" after a file's line.
QString routeNote(const QString& route) {
    // Only the exact word "native" and the "office: " prefix are recognised. The office form keeps
    // the text after the prefix as the reason in parentheses. Any other route, including the empty
    // one of a file never opened, adds nothing.
    if (route == QLatin1String("native"))
        return QStringLiteral(", in-process");
    const QString office = QStringLiteral("office: ");
    if (route.startsWith(office))
        return QStringLiteral(", by LibreOffice (") + route.mid(office.size()) + u')';
    return {};
}

} // namespace

void RunSummary::add(FileOutcome outcome) {
    // Cleaned once here, so details, reportCsv and preview all see the same one-line reason.
    outcome.reason = OneLine(outcome.reason);
    outcomes_ << std::move(outcome);
}

QString RunSummary::details() const {
    // The lambda takes the word from the run's mode and uses the singular only for exactly one: 1
    // gives "1 row", 0 gives "0 rows".
    const auto lost = [this](qsizetype n) {
        if (mode_ == DeleteMode::Rows)
            return n == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(n);
        return n == 1 ? QStringLiteral("1 column") : QStringLiteral("%1 columns").arg(n);
    };
    // Counts every outcome that is neither Failed nor NotProcessed, so a dry run and a save with
    // refused deletions count here too.
    qsizetype saved = 0;
    QStringList failed, deleted, replaced, other;
    // The last source saved at each output path: a later save there replaced its result.
    QHash<QString, QString> savedAt;
    for (const FileOutcome& o : outcomes_) {
        if (o.status == FileStatus::Failed) {
            // A failed file's line is its file name, then the reason (or just "failed" when none
            // is known), then the full source path in parentheses.
            failed << FileNameOf(o.source) + QStringLiteral(": ") +
                          (o.reason.isEmpty() ? QStringLiteral("failed") : o.reason) + QStringLiteral(" (") +
                          o.source + u')';
            continue;
        }
        if (o.status == FileStatus::NotProcessed) {
            other << o.source + QStringLiteral(": ") + statusText(o.status);
            continue;
        }
        ++saved;
        QString note;
        // Any status but plain Saved is named in parentheses, followed by the kept summary when
        // rows or columns stayed. Then comes the save note in parentheses of its own, then the
        // route note, for example "old.xls: 0 rows (saved with refused deletions) (note), by
        // LibreOffice (why)".
        if (o.status != FileStatus::Saved)
            note = QStringLiteral(" (") + statusText(o.status) +
                   (o.kept.isEmpty() ? QString() : QStringLiteral(": ") + KeptSummary(o.kept)) + u')';
        if (!o.saveNote.isEmpty())
            note += QStringLiteral(" (") + o.saveNote + u')';
        deleted << FileNameOf(o.source) + QStringLiteral(": ") + lost(o.deletions.size()) + note +
                       routeNote(o.route);
        // The lookup comes before the insert, so the earlier source at this output is found.
        // insert then overwrites that entry, so a third file at the same path names the second
        // file, not the first.
        const auto earlier = savedAt.constFind(o.output);
        if (earlier != savedAt.cend())
            replaced << o.output + QStringLiteral(": the result of ") + *earlier +
                            QStringLiteral(" was replaced by that of ") + o.source;
        savedAt.insert(o.output, o.source);
    }
    // The total includes failed and not-processed files, so a run of four with one failure reads
    // "3 of 4 files saved, 1 failed.".
    const qsizetype total = outcomes_.size();
    QString text =
        QStringLiteral("%1 of %2 %3 saved").arg(saved).arg(total).arg(total == 1 ? "file" : "files");
    if (!failed.isEmpty())
        text += QStringLiteral(", %1 failed").arg(failed.size());
    text += QStringLiteral(".\n");
    if (!failed.isEmpty())
        text += QStringLiteral("\nFailed:\n") + failed.join(u'\n') + u'\n';
    if (!deleted.isEmpty())
        text += QStringLiteral("\nDeleted:\n") + deleted.join(u'\n') + u'\n';
    if (!replaced.isEmpty())
        text += QStringLiteral("\nReplaced by a later file of this run:\n") + replaced.join(u'\n') + u'\n';
    // Not-processed files get no heading of their own, only a blank line before them.
    if (!other.isEmpty())
        text += u'\n' + other.join(u'\n') + u'\n';
    // Trimming drops the newline that ends the last section.
    return text.trimmed();
}

QString RunSummary::reportCsv() const {
    // The header appears once, then each file's lines in the order the outcomes were added.
    QString csv = ReportHeader();
    for (const FileOutcome& o : outcomes_)
        csv += ReportLines(o.source, o.deletions, o.status, o.reason, o.kept, o.route, o.saveNote);
    return csv;
}

QList<PreviewFile> RunSummary::preview() const {
    QList<PreviewFile> files;
    for (const FileOutcome& o : outcomes_) {
        PreviewFile file;
        file.source = o.source;
        // At most one of refusal and note is set. A failed file's refusal is its reason, or the
        // status text when none is known. A stopped file's note says it was not checked. A file
        // with kept lines gets the kept summary.
        if (o.status == FileStatus::Failed)
            file.refusal = o.reason.isEmpty() ? statusText(o.status) : o.reason;
        else if (o.status == FileStatus::NotProcessed)
            file.note = QStringLiteral("not checked: the preview was stopped");
        else if (!o.kept.isEmpty())
            file.note = KeptSummary(o.kept);
        // Worksheets are listed in the order of their first recorded deletion, and that order sets
        // the order of the groups in the sort below.
        QStringList sheets; // in the order the scan came to them
        for (const RecordedDeletion& d : o.deletions) {
            if (!sheets.contains(d.sheet))
                sheets << d.sheet;
            file.lines << PreviewLine{
                d.sheet, d.mode == DeleteMode::Columns, d.originalNumber, d.keyword, d.cellText, d.lineTexts};
        }
        // Sorted by that worksheet order, then by original number. Lines recorded as Data 6, Notes
        // 1, Data 3 come out as Data 3, Data 6, Notes 1. Being stable, the sort keeps recording
        // order among lines whose keys are equal.
        std::stable_sort(file.lines.begin(), file.lines.end(),
                         [&](const PreviewLine& a, const PreviewLine& b) {
                             const qsizetype sa = sheets.indexOf(a.sheet), sb = sheets.indexOf(b.sheet);
                             return sa != sb ? sa < sb : a.number < b.number;
                         });
        files << std::move(file);
    }
    return files;
}

} // namespace tl
