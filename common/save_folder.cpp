#include "save_folder.h"

#include "app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl {

namespace {

constexpr char kPrefix[] = ".~tl";
constexpr char kLockName[] = ".owner";
constexpr char kNewLockName[] = ".owner-new";

// A folder whose owner was killed while making it: empty, or holding only the new lock file,
// unlocked. Removing the one entry and then the folder itself fails harmlessly when anything else
// is there: only an empty folder can be removed.
bool removeHalfMade(int dirFd, const QByteArray& name) {
    const QByteArray fresh = name + '/' + kNewLockName;
    const int fd = ::openat(dirFd, fresh.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (free)
            ::unlinkat(dirFd, fresh.constData(), 0);
        ::close(fd);
        if (!free)
            return false;
    }
    return ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0;
}

} // namespace

PrivateSaveFolder::PrivateSaveFolder(const QString& folder) {
    // A folder is made, then its lock: a program killed in between leaves a folder that is empty
    // or holds only an unlocked new lock file, which a sweep removes. A sweep may also meet a
    // living owner at that moment; the owner then finds its folder gone and starts again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray name = QFile::encodeName(folder) + '/' + kPrefix + "XXXXXX";
        if (!::mkdtemp(name.data()))
            return;
        path_ = QFile::decodeName(name);
        // The lock file appears under its final name only once it is locked, so a sweep never
        // finds it unlocked while its owner lives. Close-on-exec: an office started meanwhile
        // must not inherit the lock and keep it past this program.
        const QByteArray fresh = name + '/' + kNewLockName;
        const int fd = ::open(fresh.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == ENOENT)
                continue; // swept away before the lock was made
            return;       // the save goes on; without a lock file the folder is never swept
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return;
        }
        if (::rename(fresh.constData(), (name + '/' + kLockName).constData()) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == ENOENT)
                continue; // swept away before the lock was locked
            return;
        }
        lock_ = fd;
        return;
    }
    path_.clear();
    errno = EAGAIN;
}

PrivateSaveFolder::~PrivateSaveFolder() {
    if (!path_.isEmpty())
        QDir(path_).removeRecursively();
    if (lock_ >= 0)
        ::close(lock_);
}

int RemoveAbandonedSaveFolders(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return 0;
    QList<QByteArray> candidates;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) == 0)
            candidates << QByteArray(e->d_name);
    }
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    for (const QByteArray& name : std::as_const(candidates)) {
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const int fd =
            ::openat(dirFd, (name + '/' + kLockName).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (removeHalfMade(dirFd, name))
                ++removed;
            continue;
        }
        // Free only when its owner has ended; held meanwhile, so two sweeps never race.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            QDir(QFile::decodeName(native + '/' + name)).removeRecursively())
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

QString CheckSaveTarget(const QString& fileName) {
    const QFileInfo target(fileName);
    const QString folder = target.absolutePath();
    const QString failed = QStringLiteral("The workbook could not be saved as %1").arg(fileName);
    if (!QFileInfo(folder).isDir())
        throw AppError(failed + QStringLiteral(": the folder does not exist."), errnum::PathNotFound);
    if (target.isDir())
        throw AppError(failed + QStringLiteral(": a folder of that name exists."));
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        throw AppError(failed + QStringLiteral(": permission denied."), errnum::PermissionDenied);
    return failed;
}

void SaveThroughPrivateFolder(const QString& fileName, const std::function<void(QFile& out)>& write) {
    const QString failed = CheckSaveTarget(fileName);
    const QFileInfo target(fileName);
    const PrivateSaveFolder privateSave(target.absolutePath());
    if (privateSave.path().isEmpty())
        throw AppError(failed + QStringLiteral(": no temporary file can be made in its folder."),
                       errnum::PermissionDenied);
    const QString temp = privateSave.path() + u'/' + target.fileName();
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw AppError(failed + QStringLiteral(": ") + out.errorString() + u'.');
    write(out);
    if (out.error() != QFileDevice::NoError || !out.flush() || ::fsync(out.handle()) != 0)
        throw AppError(failed + QStringLiteral(": ") + out.errorString() + u'.');
    out.close();
    if (std::rename(QFile::encodeName(temp).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int error = errno;
        throw AppError(failed + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error)) + u'.',
                       error == EACCES || error == EPERM ? errnum::PermissionDenied : 0);
    }
}

} // namespace tl
