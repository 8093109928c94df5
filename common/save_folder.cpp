#include "save_folder.h"

#include "app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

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

// Moves the complete file `from` over the target, replacing whatever had its name.
void moveOver(const QByteArray& from, const QFileInfo& target, const QString& failed) {
    if (std::rename(from.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int error = errno;
        throw AppError(failed + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error)) + u'.',
                       error == EACCES || error == EPERM ? errnum::PermissionDenied : 0);
    }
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

namespace {

// The file written through a private folder and moved over the target.
void writeThroughPrivateFolder(const QFileInfo& target, const QString& failed,
                               const std::function<void(QFile& out)>& write) {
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
    moveOver(QFile::encodeName(temp), target, failed);
}

// Gives the unnamed file `fd`, written and on the disk, the target's name. False when this file
// system cannot; nothing is named then.
bool nameUnnamedFile(int fd, const QFileInfo& target, const QString& failed) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD,
                 QFile::encodeName(target.absoluteFilePath()).constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    // A link cannot replace a file: the new one gets a name in a private folder first and is
    // moved over the old one from there, so that a run killed in between leaves only what a later
    // run sweeps away.
    const PrivateSaveFolder privateSave(target.absolutePath());
    if (privateSave.path().isEmpty())
        return false;
    const QByteArray temp = QFile::encodeName(privateSave.path() + u'/' + target.fileName());
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temp.constData(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    moveOver(temp, target, failed);
    return true;
}

} // namespace

void SaveThroughPrivateFolder(const QString& fileName, const std::function<void(QFile& out)>& write) {
    const QString failed = CheckSaveTarget(fileName);
    const QFileInfo target(fileName);
    // Most saves make a new file in an output folder: an unnamed file in that folder, named once
    // it is complete and on the disk, costs no folder and leaves nothing behind when the run is
    // killed. File systems without unnamed files take the private folder.
    const int fd =
        ::open(QFile::encodeName(target.absolutePath()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0)
        return writeThroughPrivateFolder(target, failed, write);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    {
        QFile out;
        if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            throw AppError(failed + QStringLiteral(": ") + out.errorString() + u'.');
        write(out);
        if (out.error() != QFileDevice::NoError || !out.flush() || ::fsync(fd) != 0)
            throw AppError(failed + QStringLiteral(": ") + out.errorString() + u'.');
    }
    if (nameUnnamedFile(fd, target, failed))
        return;
    // Written but not nameable here (no /proc, say): the same bytes go through a private folder.
    writeThroughPrivateFolder(target, failed, [&](QFile& out) {
        QFile written;
        if (::lseek(fd, 0, SEEK_SET) != 0 ||
            !written.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            throw AppError(failed + QStringLiteral(": the written file cannot be read back."));
        constexpr qint64 kBlock = qint64(1) << 20;
        QByteArray block;
        while (!(block = written.read(kBlock)).isEmpty())
            if (out.write(block) != block.size())
                throw AppError(failed + QStringLiteral(": ") + out.errorString() + u'.');
        if (written.error() != QFileDevice::NoError)
            throw AppError(failed + QStringLiteral(": the written file cannot be read back."));
    });
}

} // namespace tl
