// The deletion engine: scans every worksheet of one open workbook, deletes each row (or column)
// holding a cell that matches a keyword, and saves the workbook under the given name.
#pragma once

#include "run_options.h"
#include "spreadsheet.h"

#include <QList>
#include <QString>

namespace tl {

class Ui;

// How many of a deleted line's texts a listener is told: enough to recognise the row (or column)
// by, few enough that reading them costs little beside the deletion.
constexpr int kLineTextCount = 5;

// What one deletion removed, as the engine saw it at that moment.
struct Deletion {
    QString sheet;
    DeleteMode mode;
    int index; // the row (rows mode) or column number at the time of the deletion
    int row;   // the matching cell's position at that time
    int column;
    QString keyword;
    QString cellText;
    // The first kLineTextCount texts of the line that are not empty, left to right (top to
    // bottom), as they showed just before it went; read only for a listener that wants them.
    QStringList lineTexts = {};
};

// A row (or column) that still holds a match when a refused deletion ended its worksheet's scan.
struct KeptLine {
    int index; // the row (rows mode) or column number at that time
    int row;   // its first matching cell
    int column;
    QString keyword;
    QString cellText;
};

// The deletions a worksheet refused (a protected sheet): what stays in it.
struct Refusal {
    QString sheet;
    DeleteMode mode;
    QList<KeptLine> kept; // ascending
};

// How far the scan of a workbook has come: rows read of the worksheet's rows, in its worksheet
// `sheet` of `sheets` (all 1-based).
struct ScanProgress {
    int sheet = 0;
    int sheets = 0;
    int row = 0;
    int rows = 0;
};

class DeletionListener {
public:
    virtual ~DeletionListener() = default;
    virtual void sheetStarted(const QString& sheet) { (void)sheet; }
    // Told at each worksheet's start and every few hundred rows of its scan.
    virtual void progressed(const ScanProgress& at) { (void)at; }
    virtual void deleted(const Deletion& deletion) = 0;
    // Whether Deletion::lineTexts is wanted: reading and keeping them costs a little per deletion.
    virtual bool wantsLineTexts() const { return true; }
    virtual void refused(const Refusal& refusal) { (void)refusal; }
};

struct ScanOutcome {
    int failures = 0; // reported failures, the refused deletions included
    int refusals = 0; // worksheets whose scan a refused deletion ended, each reported once
    bool saved = false;
    // Every step succeeded, the save included.
    explicit operator bool() const { return failures == 0; }
    // Saved, and nothing failed but refused deletions.
    bool savedWithRefusals() const { return saved && refusals > 0 && failures == refusals; }
};

// Failures are reported through the common report under "Excel1.DoIt" and the scan goes on; a
// failed cell test never deletes, and a refused deletion ends the scan of that worksheet (the
// listener then hears which rows or columns stay).
ScanOutcome DoIt(Workbook& workbook, const QString& fileName, const RunOptions& options, Ui& ui,
                 DeletionListener* listener = nullptr);

} // namespace tl
