/*
 * Guards a run against the spreadsheet application: one check creates and drops an instance
 * through the factory to learn whether any can be made, the other asks a probe whether an instance
 * is already running and lets the user choose. Both turn every exception into a plain answer, and
 * both messages are built here.
 */
#include "checks.h"

#include "ui.h"

namespace tl {

QString notInstalledMessage() {
    const QString gap = QStringLiteral("\r\n\r\n");
    return QStringLiteral("Error 842001. A normal instance of Excel could not be created.") + gap +
           QStringLiteral("1. Please make sure Excel is installed on this computer.") + gap +
           QStringLiteral("2. Please open Excel normally and make sure a blank spreadsheet opens immediately "
                          "without any interrupting window (such as an Excel file recovery window).") +
           gap +
           QStringLiteral(
               "3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens "
               "normally without any interrupting messages.") +
           gap +
           QStringLiteral("4. All versions of Excel are supported by this software except for the rare Excel "
                          "Starter and Student editions.");
}

QString alreadyRunningQuestion() {
    // The office here is LibreOffice, and the program to end is soffice.bin, found in the
    // desktop's system monitor (the probe looks for exactly that process name).
    return QStringLiteral("LibreOffice may be open. It is recommended that you close LibreOffice first.") +
           QChar(u'\r') + QStringLiteral("Use your system monitor > soffice.bin if necessary.") +
           QStringLiteral("\r\n\r\n") + QStringLiteral("Would you like to proceed anyway?");
}

bool CheckInstalled(Ui& ui, const SpreadsheetFactory& factory, const std::function<void()>& endProgram) {
    bool created = false;
    try {
        // An empty factory counts as a failure, just like one that throws or returns null; in each
        // case the message is shown and endProgram, when given, is called.
        std::unique_ptr<SpreadsheetApplication> instance = factory ? factory() : nullptr;
        created = instance != nullptr;
        // Released at once: the instance ends with it.
    } catch (...) {
        created = false;
    }
    if (created)
        return true;
    ui.message(notInstalledMessage(), Buttons::Ok, Icon::None);
    if (endProgram)
        endProgram();
    return false;
}

bool IsExcelRunning(const RunningInstanceProbe& probe) {
    try {
        // An empty probe answers false without being called.
        return probe && probe();
    } catch (...) {
        return false;
    }
}

bool WarnExcelOpen(Ui& ui, const RunningInstanceProbe& probe) {
    if (!IsExcelRunning(probe))
        return false;
    // Any answer other than Yes stops the run, so the question only gates the case where an
    // instance was found.
    return ui.message(alreadyRunningQuestion(), Buttons::YesNo, Icon::None) != Answer::Yes;
}

} // namespace tl
