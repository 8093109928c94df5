// An in-memory ListModel: the list of the batch command, and the stand-in list of tests.
#pragma once

#include "list_model.h"

#include <QStringList>

namespace tl {

class StringListModel : public ListModel {
public:
    StringListModel() = default;
    explicit StringListModel(QStringList items) : items_(std::move(items)) {}

    int count() const override { return int(items_.size()); }
    // Positions are 1-based, so text(1) reads items_[0]; 0 or a position past count() is out of
    // range for at().
    QString text(int index) const override { return items_.at(index - 1); }
    void setText(int index, const QString& text) override { items_[index - 1] = text; }
    void append(const QString& text) override { items_.append(text); }
    void remove(int index) override {
        items_.removeAt(index - 1);
        // Removing lines at or below the selection moves it to the new last line: with a, b, c and
        // 3 selected, remove(3) leaves 2 selected, and an emptied list gives 0.
        if (selected_ > count())
            selected_ = count();
    }
    void clear() override {
        items_.clear();
        selected_ = 0;
    }
    int selectedIndex() const override { return selected_; }
    void select(int index) override { selected_ = index; }
    void ensureVisible(int index) override { lastEnsuredVisible = index; }

    const QStringList& items() const { return items_; }
    // Holds only the last position passed to ensureVisible, for a caller to inspect.
    int lastEnsuredVisible = 0;

private:
    QStringList items_;
    int selected_ = 0;
};

} // namespace tl
