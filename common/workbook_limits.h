// What every route that opens a workbook refuses alike, and how it says so.
#pragma once

#include <QString>

#include <cstdint>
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

} // namespace tl
