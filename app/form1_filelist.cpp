// The file list's handlers: adding, clearing, removing, reordering and dropping entries. The
// logic lives in lists/; here the list widget's events and pointers meet it.
#include "drop_intake.h"
#include "file_list.h"
#include "folder_scan.h"
#include "form1.h"

#include <QDir>
#include <QMimeData>
#include <QPixmap>
#include <QTreeWidget>

namespace tl {

namespace {

// The pointer shown while an entry is dragged: drag.ico beside the program, or Qt's up-down
// arrows when that file is missing or unreadable.
QCursor dragPointer(const QString& programFolder) {
    const QPixmap image(programFolder + QStringLiteral("/drag.ico"));
    if (image.isNull())
        return QCursor(Qt::SizeVerCursor);
    return QCursor(image);
}

} // namespace

void Form1::addFilesOnce(const std::function<void(ListModel&)>& add) {
    OnceFileList once(fileList());
    add(once);
    if (const QString notice = LeftOutTwiceNotice(once.leftOut()); !notice.isEmpty())
        ui().notice(notice);
}

void Form1::PushButton1_Click() {
    addFilesOnce([this](ListModel& list) { AddExcelFiles(list, ui()); });
}

void Form1::PushButton2_Click() {
    ClearFileList(fileList(), ui());
    if (fileList().count() == 0)
        FileListDrag.listCleared();
}

void Form1::PushButton6_Click() {
    addFilesOnce([this](ListModel& list) { AddAllFilesInFolder(list, ui(), settings(), outputFolder()); });
}

void Form1::ListView1_KeyDown(int keyCode, int) {
    if (keyCode == DeleteKeyCode)
        FileListDrag.entryRemoved(RemoveSelectedFile(fileList(), ui()));
}

void Form1::ListView1_DblClick() {
    FileListDrag.entryRemoved(RemoveSelectedFile(fileList(), ui()));
}

void Form1::ListView1_MouseDown(int, int, int, int) {
    FileListDrag.mouseDown();
}

void Form1::ListView1_ItemClick(QTreeWidgetItem*) {
    FileListDrag.itemClick(fileList());
    ListView1->setCursor(dragPointer(programFolder()));
    ListView1->setDragEnabled(false); // pressing and moving over entries never starts a transfer
}

void Form1::ListView1_MouseMove(int, int, int x, int y) {
    QTreeWidgetItem* hit = ListView1->itemAt(x, y);
    FileListDrag.mouseMove(fileList(), ui(), hit ? ListView1->indexOfTopLevelItem(hit) + 1 : 0, y,
                           ListView1->viewport()->height());
}

void Form1::ListView1_MouseUp(int, int, int, int) {
    FileListDrag.mouseUp();
    ListView1->setCursor(Qt::ArrowCursor);
}

void Form1::ListView1_OLEDragOver(const QMimeData* data, Qt::DropAction& effect) {
    if (!data || !AcceptsFileDrop(*data))
        effect = Qt::IgnoreAction;
}

void Form1::ListView1_OLEDragDrop(const QMimeData* data) {
    if (data)
        addFilesOnce([&](ListModel& list) { DropFiles(DroppedPaths(*data), list, ui(), outputFolder()); });
}

void Form1::addStartPaths(const QStringList& arguments) {
    if (arguments.isEmpty())
        return;
    QStringList refused;
    const QStringList paths = CommandLinePaths(arguments, QDir::currentPath(), &refused);
    guardEvent([&] { addFilesOnce([&](ListModel& list) { DropFiles(paths, list, ui(), outputFolder()); }); });
    if (!refused.isEmpty())
        ui().message(QStringLiteral("Only local files can be added; these were left out:\n") +
                         refused.join(u'\n'),
                     Buttons::Ok, Icon::Warning, QString());
}

} // namespace tl
