// Files and folders dropped on the file list: files are appended as given, folders bring in
// every file of their tree.
#pragma once

#include <QStringList>

class QMimeData;

namespace tl {

class ListModel;
class Ui;

// True when the dragged data is a list of local files; anything else is refused while dragging.
bool AcceptsFileDrop(const QMimeData& data);
// The dropped paths, in the order the drag source gave them.
QStringList DroppedPaths(const QMimeData& data);
// The paths of the window's command-line arguments, as a drop would give them: a file:// URL
// becomes its local path, a relative path is taken from `workingFolder`. An argument that names
// no local file (another kind of URL) is left out and named in `refused`.
QStringList CommandLinePaths(const QStringList& arguments, const QString& workingFolder,
                             QStringList* refused);
// ListView1_OLEDragDrop. A path that fails is reported in a message and the rest still come in.
// A dropped folder's tree is taken without `outputFolder` and what lies below it.
void DropFiles(const QStringList& paths, ListModel& list, Ui& ui, const QString& outputFolder = {});

} // namespace tl
