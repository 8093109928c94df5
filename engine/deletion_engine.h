// The deletion engine: scans every worksheet of one open workbook, deletes each row (or column)
// holding a cell that matches a keyword, and saves the workbook under the given name.
#pragma once

#include "run_options.h"
#include "spreadsheet.h"

#include <QString>

namespace tl {

class Ui;

// What one deletion removed, as the engine saw it at that moment.
struct Deletion {
    QString sheet;
    DeleteMode mode;
    int index;       // the row (rows mode) or column number at the time of the deletion
    int row;         // the matching cell's position at that time
    int column;
    QString keyword;
    QString cellText;
};

class DeletionListener {
public:
    virtual ~DeletionListener() = default;
    virtual void sheetStarted(const QString& sheet) { (void)sheet; }
    virtual void deleted(const Deletion& deletion) = 0;
};

// Failures are reported through the common report under "Excel1.DoIt" and the scan goes on; a
// failed cell test never deletes, and a refused deletion ends the scan of that worksheet.
// Returns true when every step succeeded, the save included.
bool DoIt(Workbook& workbook, const QString& fileName, const RunOptions& options, Ui& ui,
          DeletionListener* listener = nullptr);

} // namespace tl
