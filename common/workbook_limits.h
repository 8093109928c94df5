// What every route that opens a workbook refuses alike, and how it says so.
#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

namespace tl {

// "The workbook PATH could not be opened: WHY"
QString CannotOpenWorkbookText(const QString& path, const QString& why);

// The most a zip-based workbook (.xlsx, .xlsm, .ods) may unpack to, all parts together (bytes);
// 0 restores the default: an eighth of the machine's memory (or $TAMBERLINE_UNPACK_LIMIT_MB), at
// least 256 MB. A bigger workbook is refused before anything relies on its contents.
void SetWorkbookUnpackLimit(long long bytes);
long long WorkbookUnpackLimit();
// The reason given for a workbook that unpacks to `size` bytes, beyond the current limit.
QString UnpackLimitText(long long size);
// What the entries of a zip-based workbook declare they unpack to, all together (bytes). The
// sizes come from the file, so their sum may not fit: it then stays at the largest value, which
// is beyond any limit.
long long DeclaredUnpackSize(std::span<const std::uint64_t> sizes);

// The most memory the work on one workbook may take (bytes), whichever route does it: the office
// instance that holds it, or this program's own reading and writing of it. The default is three
// quarters of the machine's memory (or $TAMBERLINE_MEMORY_LIMIT_MB) shared by the workbooks worked
// on at once; 0 restores the default for one at a time.
long long DefaultWorkbookMemoryLimit(int workbooksAtOnce);
void SetWorkbookMemoryLimit(long long bytes);
long long WorkbookMemoryLimit();

// What the in-process work on one workbook holds of the memory limit: its largest buffers are
// charged as they grow, so that a workbook that would need more fails before it takes it rather
// than after. Charged from several threads at once.
class MemoryBudget {
public:
    explicit MemoryBudget(long long limit = WorkbookMemoryLimit()) : limit_(limit) {}
    // Throws MemoryLimitReached when the bytes would pass the limit.
    void charge(long long bytes);
    void release(long long bytes) { used_ -= bytes; }
    long long limit() const { return limit_; }

private:
    long long limit_;
    std::atomic<long long> used_{0};
};

// What a buffer has taken of a budget, charged only as its room grows: a buffer kept from item to
// item (a cell's text, the rendered texts) costs a comparison per item, not a charge.
class GrowthCharge {
public:
    explicit GrowthCharge(MemoryBudget* budget = nullptr, std::size_t charged = 0)
        : budget_(budget), charged_(charged) {}
    // Throws MemoryLimitReached when the room would pass the budget's limit.
    void grow(std::size_t room) {
        if (room <= charged_)
            return;
        if (budget_)
            budget_->charge((long long)(room - charged_));
        charged_ = room;
    }

private:
    MemoryBudget* budget_;
    std::size_t charged_;
};

class MemoryLimitReached : public std::exception {
public:
    const char* what() const noexcept override { return "memory limit reached"; }
};

// ": it needs more memory than allowed (it may use N MB here)." for a budget of `limit` bytes.
QString MemoryLimitText(long long limit);

} // namespace tl
