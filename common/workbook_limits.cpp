#include "workbook_limits.h"

#include <QLocale>

#include <algorithm>
#include <atomic>
#include <limits>
#include <unistd.h>

namespace tl {

namespace {

QString megabytes(long long bytes) {
    // Rounded up without adding first: a declared size may be as large as a long long goes.
    const long long whole = bytes >> 20;
    return QLocale::c().toString(whole + ((bytes & ((1 << 20) - 1)) != 0 ? 1 : 0)) + QStringLiteral(" MB");
}

// A loaded workbook takes about five times its unpacked XML in the office's memory (a 1 GB
// sheet part took 5.1 GB): an eighth of the machine's memory keeps one load well inside it,
// and real workbooks of a million rows unpack to a few hundred megabytes.
long long defaultUnpackLimit() {
    bool ok = false;
    const long long fromEnv = qEnvironmentVariableIntValue("TAMBERLINE_UNPACK_LIMIT_MB", &ok);
    if (ok && fromEnv > 0)
        return fromEnv << 20;
    const long long pages = sysconf(_SC_PHYS_PAGES);
    const long long pageSize = sysconf(_SC_PAGESIZE);
    const long long memory = pages > 0 && pageSize > 0 ? pages * pageSize : 4LL << 30;
    return std::max(256LL << 20, memory / 8);
}

std::atomic<long long>& limitStore() {
    static std::atomic<long long> limit{defaultUnpackLimit()};
    return limit;
}

} // namespace

QString CannotOpenWorkbookText(const QString& path, const QString& why) {
    return QStringLiteral("The workbook %1 could not be opened: %2").arg(path, why);
}

void SetWorkbookUnpackLimit(long long bytes) {
    limitStore() = bytes > 0 ? bytes : defaultUnpackLimit();
}

long long WorkbookUnpackLimit() {
    return limitStore().load();
}

namespace {

long long machineMemory() {
    const long long pages = sysconf(_SC_PHYS_PAGES);
    const long long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? pages * pageSize : 4LL << 30;
}

std::atomic<long long>& memoryLimitStore() {
    static std::atomic<long long> limit{DefaultWorkbookMemoryLimit(1)};
    return limit;
}

} // namespace

long long DefaultWorkbookMemoryLimit(int workbooksAtOnce) {
    bool ok = false;
    const long long fromEnv = qEnvironmentVariableIntValue("TAMBERLINE_MEMORY_LIMIT_MB", &ok);
    if (ok && fromEnv > 0)
        return fromEnv << 20;
    // A quarter stays for the desktop, this program and everything else.
    return machineMemory() / 4 * 3 / std::max(1, workbooksAtOnce);
}

void SetWorkbookMemoryLimit(long long bytes) {
    memoryLimitStore() = bytes > 0 ? bytes : DefaultWorkbookMemoryLimit(1);
}

long long WorkbookMemoryLimit() {
    return memoryLimitStore().load();
}

void MemoryBudget::charge(long long bytes) {
    if (used_.fetch_add(bytes) + bytes > limit_) {
        used_ -= bytes;
        throw MemoryLimitReached();
    }
}

QString MemoryLimitText(long long limit) {
    return QStringLiteral("it needs more memory than allowed (it may use %1 here).").arg(megabytes(limit));
}

QString UnpackLimitText(long long size) {
    return QStringLiteral("it unpacks to more than %1, beyond the limit of %2 for one workbook.")
        .arg(megabytes(size), megabytes(WorkbookUnpackLimit()));
}

long long DeclaredUnpackSize(std::span<const std::uint64_t> sizes) {
    constexpr auto most = std::uint64_t(std::numeric_limits<long long>::max());
    std::uint64_t sum = 0;
    for (const std::uint64_t size : sizes) {
        if (size >= most - sum)
            return std::numeric_limits<long long>::max();
        sum += size;
    }
    return (long long)sum;
}

} // namespace tl
