// The folder scan ("Add All Excel File(s) In Folder") and the two scanning routines that the
// drop of folders, the sample files and the batch command reuse.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tl {

class ListModel;
class SettingsStore;
class Ui;

// Name matching follows this platform's own rules (fnmatch): letter case counts, so "*.xl*"
// finds a.xlsx but not A.XLSX, and "*.*" needs a dot, so "README" is not among "all files".
// Names beginning with "." match like any other (hidden files are listed, as with the classic
// listing's hidden mask). Names come sorted ignoring case, ties by exact text: the order a user
// sees in a file manager, repeatable from run to run (readdir's own order is the file system's
// hash order). Only regular files, or links to them, count: a pipe or a device is no workbook,
// and opening a pipe would hang the run.
QStringList GetFolderFiles(const QString& folder, const QString& pattern);

// Extends `folders` (paths ending in "/") by their subfolders, breadth first; with `recurse`
// by every deeper level. Entries whose subfolders cannot be listed for lack of permission or
// because they vanished are dropped from `folders`. No folder (device and inode) is entered
// twice, so a tree with a link loop ends.
void GetSubDirectories2016(QStringList& folders, bool recurse, Ui& ui);

// True when the name holds a control character, DEL, a C1 control, "?", or a character that
// stands for bytes that were not valid UTF-8.
bool HasBadNameChars(const QString& name);

// PushButton6_Click: asks the extension and the folder, then appends every matching file of
// the folder's tree to `list`. The walk keeps the matching files of each folder it lists, so the
// files come from the same reading of the folder as its subfolders (one reading per folder).
// The walk never enters `outputFolder` (see TreeFiles).
void AddAllFilesInFolder(ListModel& list, Ui& ui, SettingsStore& settings, const QString& outputFolder = {});

// The path of a listed file: the folder (an entry without its trailing "/") joined with the
// name, normalised, so the root's entry "//" gives "/name".
QString ScannedFilePath(const QString& folder, const QString& name);
// The test a file listed by GetFolderFiles passes before it is appended: its attributes are not
// exactly archive plus hidden (a writable file whose name begins with "."). That it opens as a
// file the listing has just established.
bool KeepsListedFile(const QString& path);

// Which listed file names a scan takes.
class NameFilter {
public:
    // The platform's wildcard rules (fnmatch), letter case counting.
    explicit NameFilter(const QString& pattern);
    // Names ending in "." and one of `extensions`, in any letter case of ASCII.
    explicit NameFilter(const QStringList& extensions);
    bool matches(const char* name) const;
    bool operator==(const NameFilter&) const = default;

private:
    QByteArray wildcard_;
    QList<QByteArray> suffixes_; // ".xlsx", lower case
};

// Every file of the tree under `folder` that `filter` takes, by the scan's rules, in the order
// of the walk. A folder whose files cannot be listed is reported in a message and the rest of
// the tree is still taken. Used by the drop of folders and the batch command.
// A name that is not valid UTF-8 cannot be carried through the program's text: such a file the
// filter takes, and such a folder, are left out but never silently. With `notText` they are
// added to it (shown with \xHH for the undecodable bytes, a folder with its trailing "/");
// without it they are named in a message.
// The run's output folder (when given and existing) is never entered where the walk meets it
// below `folder`: a second run would otherwise take the first run's results as its sources. When
// the scan leaves it out, the user is told in a notice (OutputFolderLeftOutNotice). A scan of
// the output folder itself is the user's own choice and takes its files.
QStringList TreeFiles(const QString& folder, const NameFilter& filter, Ui& ui, QStringList* notText = nullptr,
                      const QString& outputFolder = {});
inline QStringList TreeFiles(const QString& folder, const QString& pattern, Ui& ui,
                             const QString& outputFolder = {}) {
    return TreeFiles(folder, NameFilter(pattern), ui, nullptr, outputFolder);
}

QString OutputFolderLeftOutNotice(const QString& outputFolder);

// The message that names the files and folders a scan left out for their names.
QString NotTextMessage(const QStringList& notText);

} // namespace tl
