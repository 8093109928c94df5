// The ListModel of a one-column list widget (ListView1, ListView2): positions are 1-based.
#pragma once

#include "list_model.h"

class QTreeWidget;

namespace tl {

class TreeListModel : public ListModel {
public:
    explicit TreeListModel(QTreeWidget* tree) : tree_(tree) {}

    int count() const override;
    QString text(int index) const override;
    void setText(int index, const QString& text) override;
    void append(const QString& text) override;
    void remove(int index) override;
    void clear() override;
    // The current item when it is selected, else the first selected item; 0 when none.
    int selectedIndex() const override;
    // Makes the item current and the only selected one; 0 clears the selection.
    void select(int index) override;
    void ensureVisible(int index) override;

    QTreeWidget* tree() const { return tree_; }

private:
    QTreeWidget* tree_;
};

} // namespace tl
