// The file list's handlers: adding, clearing, removing, reordering and dropping entries.
#include "form1.h"

namespace tl {

void Form1::PushButton1_Click() {}
void Form1::PushButton2_Click() {}
void Form1::PushButton6_Click() {}
void Form1::ListView1_KeyDown(int, int) {}
void Form1::ListView1_DblClick() {}
void Form1::ListView1_MouseDown(int, int, int, int) {}
void Form1::ListView1_ItemClick(QTreeWidgetItem*) {}
void Form1::ListView1_MouseMove(int, int, int, int) {}
void Form1::ListView1_MouseUp(int, int, int, int) {}
void Form1::ListView1_OLEDragOver(const QMimeData*, Qt::DropAction&) {}
void Form1::ListView1_OLEDragDrop(const QMimeData*) {}

} // namespace tl
