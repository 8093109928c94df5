// Any bytes as a workbook file given to the archive check; the file lives in memory-backed
// storage when the system has it.
#include "app_error.h"
#include "zip_check.h"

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
        tl::lo::checkWorkbookFile(path);
    } catch (const tl::AppError&) {
    }
    return 0;
}
