// What tells one file from another that took its name: the device and inode it lives on, its
// size and its modification time. An editor that saves by writing a new file and renaming it
// over the old gives another inode; one that writes in place gives another size or time.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tl {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // nanoseconds since the epoch

    bool operator==(const FileIdentity&) const = default;

    // Of the file at `path` (symbolic links followed), or nothing when it cannot be read.
    static std::optional<FileIdentity> ofPath(const QString& path);
    // Of an open file.
    static std::optional<FileIdentity> ofDescriptor(int fd);
};

// "The workbook ... changed while it was processed ...": a source that is no longer the file
// that was read is never written from, nor over.
QString SourceChangedText(const QString& path);

} // namespace tl
