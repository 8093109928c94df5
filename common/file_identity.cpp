/*
 * Reads a file's device, inode, size and modification time through stat or fstat into a
 * FileIdentity. An empty path, a negative descriptor or a failing call gives nothing, so two
 * readings taken before and after processing can be compared with ==.
 */
#include "file_identity.h"

#include <QFile>

#include <sys/stat.h>

namespace tl {

namespace {

FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = std::uint64_t(st.st_dev);
    id.inode = std::uint64_t(st.st_ino);
    id.size = std::int64_t(st.st_size);
    // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
    id.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + std::int64_t(st.st_mtim.tv_nsec);
    return id;
}

} // namespace

std::optional<FileIdentity> FileIdentity::ofPath(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::optional<FileIdentity> FileIdentity::ofDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

QString SourceChangedText(const QString& path) {
    return QStringLiteral("The workbook %1 changed while it was processed (another program saved it): "
                          "nothing was saved from it. Run it again to process the new content.")
        .arg(path);
}

} // namespace tl
