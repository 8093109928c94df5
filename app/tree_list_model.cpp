/*
 * Maps the 1-based positions of ListModel onto the top-level items of a QTreeWidget, position n
 * being item n - 1 and its text column 0. Every method that is given a position the tree does not
 * hold throws the same AppError through outOfBounds, including position 0 except in select.
 */
#include "tree_list_model.h"

#include "app_error.h"

#include <QTreeWidget>

namespace tl {

namespace {
// The classic list raises "Index out of bounds" for a position it does not hold.
[[noreturn]] void outOfBounds() {
    throw AppError(QStringLiteral("Index out of bounds"), 35600);
}
} // namespace

int TreeListModel::count() const {
    return tree_->topLevelItemCount();
}

QString TreeListModel::text(int index) const {
    // Position 0 or one past count() asks for an item the tree lacks, gets null and throws.
    QTreeWidgetItem* item = tree_->topLevelItem(index - 1);
    if (!item)
        outOfBounds();
    return item->text(0);
}

void TreeListModel::setText(int index, const QString& text) {
    QTreeWidgetItem* item = tree_->topLevelItem(index - 1);
    if (!item)
        outOfBounds();
    item->setText(0, text);
}

void TreeListModel::append(const QString& text) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    // Without ItemIsEditable the user cannot rename an entry in place.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    tree_->addTopLevelItem(item);
}

void TreeListModel::remove(int index) {
    // Checked before taking the item, so a bad position throws like the other methods instead of
    // deleting nothing.
    if (index < 1 || index > count())
        outOfBounds();
    // takeTopLevelItem hands the item to the caller, which deletes it.
    delete tree_->takeTopLevelItem(index - 1);
}

void TreeListModel::clear() {
    tree_->clear();
}

int TreeListModel::selectedIndex() const {
    QTreeWidgetItem* current = tree_->currentItem();
    // An item can stay current after the selection is cleared, so being current alone does not
    // count as selected.
    if (current && current->isSelected())
        return tree_->indexOfTopLevelItem(current) + 1;
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    return selected.isEmpty() ? 0 : tree_->indexOfTopLevelItem(selected.front()) + 1;
}

void TreeListModel::select(int index) {
    // Only the selection is cleared; the current item stays.
    if (index == 0) {
        tree_->clearSelection();
        return;
    }
    QTreeWidgetItem* item = tree_->topLevelItem(index - 1);
    if (!item)
        outOfBounds();
    tree_->setCurrentItem(item);
}

void TreeListModel::ensureVisible(int index) {
    QTreeWidgetItem* item = tree_->topLevelItem(index - 1);
    if (!item)
        outOfBounds();
    tree_->scrollToItem(item);
}

} // namespace tl
