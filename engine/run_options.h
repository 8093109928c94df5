// The values a run is made with. The window implements this by reading its controls live, so
// a change between two workbooks of a run takes effect at once.
#pragma once

#include <QString>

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

} // namespace tl
