// The two guards around the spreadsheet application: can an instance be started at all, and is
// somebody else's instance already running.
#pragma once

#include "spreadsheet.h"

#include <functional>

namespace tl {

class Ui;

// Tells whether an instance that this program did not start is running. May throw.
using RunningInstanceProbe = std::function<bool()>;

// Starts an instance with every failure suppressed and releases it at once. When none can be
// created, shows the "Error 842001" message and calls endProgram (which should not return).
// Returns true when an instance could be created.
bool CheckInstalled(Ui& ui, const SpreadsheetFactory& factory, const std::function<void()>& endProgram);

// True when the probe finds a running instance; every failure counts as false.
bool IsExcelRunning(const RunningInstanceProbe& probe);

// Asks whether to go on when an instance already runs; true when the run must stop.
bool WarnExcelOpen(Ui& ui, const RunningInstanceProbe& probe);

QString notInstalledMessage();
QString alreadyRunningQuestion();

} // namespace tl
