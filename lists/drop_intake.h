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
// ListView1_OLEDragDrop. A path that fails is reported in a message and the rest still come in.
void DropFiles(const QStringList& paths, ListModel& list, Ui& ui);

} // namespace tl
