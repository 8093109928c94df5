// Path and file helpers shared by every handler. The text routines are pure; the queries never
// fail: every failure becomes an ordinary answer.
#pragma once

#include <QString>

namespace tl {

class Ui;

// Classic file attribute bits, mapped onto this platform.
namespace attr {
constexpr int ReadOnly = 1; // the user may not write it
constexpr int Hidden = 2;   // the name begins with "."
constexpr int System = 4;   // never set here
constexpr int Directory = 16;
constexpr int Archive = 32;        // any file that is not a folder
constexpr int ReparsePoint = 1024; // a symbolic link
} // namespace attr

// Folds doubled separators; an absolute path keeps exactly one leading "/".
QString FixBackslashes(const QString& path);
// The text after the last "/"; the whole text when there is none.
QString FileNameOf(const QString& path);
// True when the file system can tell the path's modification time.
bool PathExists(const QString& path);
// True when the path is an existing folder (following links).
bool FolderExists(const QString& path);
// True when the path opens as an existing item that is not a folder.
bool IsExistingFile(const QString& path);
// Deletes a file, also a read-only one; yields to the event loop once first; ignores failures.
void KillFile(const QString& path, Ui& ui);
// The attribute bits above, or -1 when the path cannot be read.
int FileAttributes(const QString& path);

// The extensions of every workbook format the program opens and saves back in that format.
QStringList WorkbookExtensions();
// The open-file dialog's filters that follow the described ones: every workbook format the
// program saves, then every file (a classic "Description|patterns|" list).
QString MoreWorkbookFilters();

// Where the files delivered with the program sit (HAND-M.CUR, drag.ico, x/o.cjs, Samples): beside
// the running executable in a build, else share/tamberline of the installation it runs from.
QString ProgramFolder();
// The same choice for an executable in `executableFolder`: that folder when any delivered file
// sits in it, else `../share/tamberline` beside it, else `installedFolder` (the folder the build
// was configured to install into), each only when it holds a delivered file; the executable's
// folder when none does, so a missing file is missed where a build would have it. No trailing "/".
QString DeliveredFilesFolder(const QString& executableFolder, const QString& installedFolder);

} // namespace tl
