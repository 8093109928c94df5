// Any bytes as an .xlsx given to the native reader: opening, reading every part it knows,
// rendering every cell, and a deletion on each sheet. A failure must be an AppError or a
// decline, never a crash, a hang or unbounded memory.
#include "app_error.h"
#include "native_spreadsheet.h"
#include "ooxml_declined.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {
QString workbookPath() {
    static std::unique_ptr<QTemporaryDir> dir = [] {
        const QString base = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return std::make_unique<QTemporaryDir>(base + QStringLiteral("/tl-fuzz-XXXXXX"));
    }();
    return dir->path() + QStringLiteral("/book.xlsx");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = workbookPath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        tl::ooxml::NativeWorkbook book(path);
        for (int i = 1; i <= book.worksheetCount(); ++i) {
            tl::Worksheet& sheet = book.worksheet(i);
            const int rows = std::min(sheet.lastUsedRow(), 200),
                      columns = std::min(sheet.lastUsedColumn(), 50);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= columns; ++c)
                    (void)sheet.cellText(r, c);
            sheet.deleteRow(1);
            sheet.deleteColumn(1);
        }
    } catch (const tl::AppError&) {
    } catch (const tl::ooxml::Declined&) {
    }
    return 0;
}
