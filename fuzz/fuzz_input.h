// The one file a fuzz target that reads workbooks from disk writes its input to: in
// memory-backed storage when the system has it, removed when the target ends.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tl::fuzz {

inline QString inputPath() {
    static std::unique_ptr<QTemporaryDir> dir = [] {
        const QString base = QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return std::make_unique<QTemporaryDir>(base + QStringLiteral("/tl-fuzz-XXXXXX"));
    }();
    return dir->path() + QStringLiteral("/book.xlsx");
}

// False when the file cannot be written (the input is then skipped).
inline bool writeInput(const QString& path, const std::uint8_t* data, std::size_t size) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

} // namespace tl::fuzz
