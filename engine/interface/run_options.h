// The values a run is made with. The window implements this by reading its controls live, so
// a change between two workbooks of a run takes effect at once.
#pragma once

#include <QString>
#include <QStringList>

namespace tl {

enum class DeleteMode { Rows, Columns };

class RunOptions {
public:
    virtual ~RunOptions() = default;
    virtual int keywordCount() const = 0;
    // 1-based, the item's text exactly as stored.
    virtual QString keyword(int index) const = 0;
    // 0 "Cell Matching Keyword", 1 "Cell Containing Keyword", anything else matches nothing.
    virtual int matchRule() const = 0;
    virtual bool ignoreCase() const = 0;
    virtual DeleteMode deleteMode() const = 0;
};

// Options fixed for a whole run, where no window holds them (the command line, tests).
struct FixedRunOptions : RunOptions {
    QStringList keywords;
    int rule = 0;
    bool ignore = false;
    DeleteMode mode = DeleteMode::Rows;

    int keywordCount() const override { return int(keywords.size()); }
    QString keyword(int index) const override { return keywords.at(index - 1); }
    int matchRule() const override { return rule; }
    bool ignoreCase() const override { return ignore; }
    DeleteMode deleteMode() const override { return mode; }
};

} // namespace tl
