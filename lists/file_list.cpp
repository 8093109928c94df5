/*
 * Manages the file list. OnceFileList wraps another list and counts each entry's file key, so a
 * second name for a file already held is recorded in leftOut_ instead of added. The button
 * handlers run inside a Procedure under numbered steps. A drag moves an entry by swapping texts
 * along the way, and entryRemoved keeps the remembered dragged position on the same entry when
 * others are removed.
 */
#include "file_list.h"

#include "app_error.h"
#include "error_report.h"
#include "list_model.h"
#include "paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace tl {

QString CanonicalFileKey(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist. The cleaned absolute path then
    // stands in, so "/a/./b/../c.xlsx" gives "/a/c.xlsx".
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

OnceFileList::OnceFileList(ListModel& list) : list_(list) {
    rebuild();
}

void OnceFileList::rebuild() {
    keys_.clear();
    // Counting rather than flagging lets the wrapped list already hold duplicates without a
    // removal of one clearing the key for the other.
    for (int i = 1; i <= list_.count(); ++i)
        ++keys_[CanonicalFileKey(list_.text(i))];
}

void OnceFileList::append(const QString& text) {
    const QString key = CanonicalFileKey(text);
    // value() gives 0 for a key never seen.
    if (keys_.value(key) > 0) {
        leftOut_ << text;
        return;
    }
    list_.append(text);
    // The count rises only after the wrapped append returned, so a throwing append leaves no key
    // behind.
    ++keys_[key];
}

// Entries that change other than by an append are few: the keys are simply counted again.
void OnceFileList::setText(int index, const QString& text) {
    list_.setText(index, text);
    rebuild();
}

void OnceFileList::remove(int index) {
    list_.remove(index);
    rebuild();
}

void OnceFileList::clear() {
    list_.clear();
    keys_.clear();
}

QString LeftOutTwiceNotice(const QStringList& leftOut) {
    if (leftOut.isEmpty())
        return {};
    if (leftOut.size() == 1)
        return QStringLiteral("Already in the list, not added again: %1").arg(leftOut.first());
    return QStringLiteral("%1 files already in the list were not added again (the first: %2)")
        .arg(leftOut.size())
        .arg(leftOut.first());
}

void AddExcelFiles(ListModel& list, Ui& ui) {
    Procedure p(ui, QStringLiteral("in Quorvane2021/08/31.Form1.PushButton1_Click "));
    // Names that do not fit the dialog's buffer get their own message and end the handler.
    p.interceptError(errnum::DialogBufferTooSmall, [&ui] {
        ui.message(QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the "
                                  "\"Add All\" button."));
    });

    QString fileName, title, filter;
    p.step(104, [&] { fileName.clear(); });
    p.step(106, [] {}); // multiple selection, explorer style, long names: the dialog's own form
    p.step(108, [&] { title = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"); });
    p.step(110, [&] { filter = QStringLiteral("Excel Files (*.xl*)|*.xl*|"); });
    // The described filter stays first; every format the program saves and every file follow.
    p.step(112, [&] { fileName = ui.openFileDialog(title, filter + MoreWorkbookFilters()); });
    if (p.check(114, [&] { return fileName.isEmpty(); }))
        return;
    QStringList parts;
    // A single part is one full path. Several parts are a folder followed by names: "/d",
    // "a.xlsx", "b.xlsx" become "/d/a.xlsx" and "/d/b.xlsx".
    p.step(116, [&] { parts = fileName.split(QChar(u'\0'), Qt::KeepEmptyParts); });
    if (p.branch(118, [&] { return parts.size() == 1; })) {
        QString path;
        p.step(120, [&] { path = parts.value(0); });
        p.step(122, [&] { list.append(path); });
        return;
    }
    p.step(124, [] {});
    p.forRange(
        126, 142, [&] { return std::pair<int, int>(1, int(parts.size()) - 1); },
        [&](int i) {
            QString path;
            p.step(136, [&] { path = parts.value(0) + u'/' + parts.value(i); });
            p.step(138, [&] { path = FixBackslashes(path); });
            p.step(140, [&] { list.append(path); });
        });
}

void ClearFileList(ListModel& list, Ui& ui) {
    Procedure p(ui, QStringLiteral("in Quorvane2021/08/31.Form1.PushButton2_Click "));
    p.step(100, [&] {
        // The hourglass marks a busy window, during which the list is left as it is.
        if (ui.pointer() != Pointer::Hourglass)
            list.clear();
    });
}

int RemoveSelectedFile(ListModel& list, const Ui& ui) {
    if (ui.pointer() == Pointer::Hourglass || list.count() == 0)
        return 0;
    const int selected = list.selectedIndex();
    // Positions are 1-based, so 0 or a stale position past the end removes nothing.
    if (selected < 1 || selected > list.count())
        return 0; // nothing selected: nothing to remove
    list.remove(selected);
    return selected;
}

void FileListDragGesture::itemClick(const ListModel& list) {
    listPointer_ = Pointer::Custom;
    draggedItem_ = list.selectedIndex();
}

void MoveDraggedEntry(ListModel& list, int& draggedItem, int hit, int y, int viewHeight) {
    // The dragged position is reset when it lies past the end after a shorter list.
    if (draggedItem > list.count())
        draggedItem = 0; // the list changed under us: no entry to move
    const int under = hit >= 1 && hit <= list.count() ? hit : 0;
    if (under == 0 || draggedItem == 0)
        return;
    // Equal texts need no exchange; this also covers hovering over the dragged entry itself.
    if (list.text(under) == list.text(draggedItem))
        return;
    const QString kept = list.text(draggedItem);
    list.setText(draggedItem, list.text(under));
    list.setText(under, kept);
    list.select(under);
    draggedItem = under;

    // Scroll near the list's own edges, wherever the window stands on the screen.
    const int edge = viewHeight / 3;
    if (y < edge) {
        if (under >= 2)
            list.ensureVisible(under - 1);
    } else if (y > viewHeight - edge) {
        if (under < list.count())
            list.ensureVisible(under + 1);
    }
}

void FileListDragGesture::mouseMove(ListModel& list, Ui& ui, int hit, int y, int viewHeight) {
    // The pointer is reset on every move, dragging or not, except while busy.
    if (ui.pointer() != Pointer::Hourglass)
        ui.setPointer(Pointer::Default);
    if (dragActive_)
        MoveDraggedEntry(list, draggedItem_, hit, y, viewHeight);
}

void FileListDragGesture::mouseUp() {
    dragActive_ = false;
    listPointer_ = Pointer::Arrow;
}

void FileListDragGesture::entryRemoved(int index) {
    if (index <= 0)
        return;
    // With entry 5 dragged, removing entry 3 makes it 4, and removing entry 5 clears it to 0.
    if (draggedItem_ == index)
        draggedItem_ = 0;
    else if (draggedItem_ > index)
        --draggedItem_;
}

} // namespace tl
