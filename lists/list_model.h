// A one-column list of texts as the window shows it (the file list, the keyword list).
// Positions are 1-based like the classic list control's.
#pragma once

#include <QString>

namespace tl {

class ListModel {
public:
    virtual ~ListModel() = default;
    virtual int count() const = 0;
    virtual QString text(int index) const = 0;
    virtual void setText(int index, const QString& text) = 0;
    virtual void append(const QString& text) = 0;
    virtual void remove(int index) = 0;
    virtual void clear() = 0;
    // 0 when nothing is selected.
    virtual int selectedIndex() const = 0;
    virtual void select(int index) = 0;
    virtual void ensureVisible(int index) = 0;
};

} // namespace tl
