// The file list's own operations: adding through the open-file dialog, clearing, removing one
// entry, and the drag gesture that moves an entry up or down.
#pragma once

#include "list_model.h"
#include "ui.h"

#include <QHash>
#include <QStringList>

namespace tl {

// The classic key code of the Delete key, the one key the list reacts to.
constexpr int DeleteKeyCode = 46;

// Equal for two names of one file: its canonical path (links resolved) while it exists, else its
// absolute path cleaned of "." , ".." and doubled "/".
QString CanonicalFileKey(const QString& path);

// A file list that holds each file once: appending a file it already holds under any name is
// skipped, and the skipped names are kept for the notice that tells the user. Everything else
// goes to the list it wraps.
class OnceFileList : public ListModel {
public:
    explicit OnceFileList(ListModel& list);
    int count() const override { return list_.count(); }
    QString text(int index) const override { return list_.text(index); }
    void setText(int index, const QString& text) override;
    void append(const QString& text) override;
    void remove(int index) override;
    void clear() override;
    int selectedIndex() const override { return list_.selectedIndex(); }
    void select(int index) override { list_.select(index); }
    void ensureVisible(int index) override { list_.ensureVisible(index); }

    // The names not appended, in the order they came.
    const QStringList& leftOut() const { return leftOut_; }

private:
    void rebuild();

    ListModel& list_;
    QHash<QString, int> keys_; // key -> how many entries hold it
    QStringList leftOut_;
};

// The notice for names left out because the list held their file already; "" for none.
QString LeftOutTwiceNotice(const QStringList& leftOut);

// PushButton1_Click: lets the user pick workbooks and appends them.
void AddExcelFiles(ListModel& list, Ui& ui);
// PushButton2_Click: empties the list unless the window is busy.
void ClearFileList(ListModel& list, Ui& ui);
// Delete key and double-click: removes the selected entry unless the window is busy.
// Returns the position removed, 0 when nothing was.
int RemoveSelectedFile(ListModel& list, const Ui& ui);

// One pointer move of a drag: when the entry under the pointer (`hit`, 0 for none) holds another
// text than the dragged entry (`draggedItem`, 0 for none), the two texts are exchanged, the entry
// under the pointer is selected and becomes the dragged entry. `y` is the pointer's row within
// the list's visible area of `viewHeight` rows: in its top or bottom third the list scrolls so
// the entry above or below is visible.
void MoveDraggedEntry(ListModel& list, int& draggedItem, int hit, int y, int viewHeight);

// Moving an entry by dragging it: the entries stay, their texts are exchanged so the dragged
// text travels with the pointer. The window forwards ListView1's mouse events here.
class FileListDragGesture {
public:
    // Any button pressed anywhere over the list.
    void mouseDown() { dragActive_ = true; }
    // An entry clicked; the list's selected entry is that entry.
    void itemClick(const ListModel& list);
    // The pointer moved over the list: the hover rule, then, while dragging, MoveDraggedEntry.
    void mouseMove(ListModel& list, Ui& ui, int hit, int y, int viewHeight);
    // Any button released over the list.
    void mouseUp();

    // The window tells the gesture about removals, so the dragged entry stays the same entry,
    // or none once it is gone.
    void entryRemoved(int index);
    void listCleared() { draggedItem_ = 0; }

    bool dragActive() const { return dragActive_; }
    // Position of the dragged entry, 0 for none.
    int draggedItem() const { return draggedItem_; }
    // The list's own pointer: the drag image (Custom) from an item click to the next release,
    // then the arrow.
    Pointer listPointer() const { return listPointer_; }

private:
    bool dragActive_ = false;
    int draggedItem_ = 0;
    Pointer listPointer_ = Pointer::Default;
};

} // namespace tl
