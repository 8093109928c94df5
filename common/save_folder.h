// The private folder a save writes into before its result is moved into place. The office
// leaves its own temporaries (lu*.tmp) beside what it stores, so a save killed half-way leaves
// this folder behind. Its owner holds a lock on a file inside for as long as the folder lives:
// once the owner is gone, for whatever reason, the lock is free, and a later run may remove it.
#pragma once

#include <QString>

#include <functional>

class QFile;

namespace tl {

class PrivateSaveFolder {
public:
    // Makes a new folder ".~tl..." in `folder`; path() is empty when that failed (errno tells).
    explicit PrivateSaveFolder(const QString& folder);
    // Removes the folder with everything in it, then lets go of the lock.
    ~PrivateSaveFolder();
    PrivateSaveFolder(const PrivateSaveFolder&) = delete;
    PrivateSaveFolder& operator=(const PrivateSaveFolder&) = delete;

    const QString& path() const { return path_; }

private:
    QString path_;
    int lock_ = -1;
};

// Removes every private save folder in `folder` whose owner is provably gone: its lock file is
// there and nobody holds it. A folder its owner did not finish making (empty, or holding only an
// unlocked new lock file) goes too: an owner that meets this starts its folder again. A folder in
// use, or one holding anything without a lock file (where locks don't work, or from elsewhere),
// is left alone. Returns how many were removed.
int RemoveAbandonedSaveFolders(const QString& folder);

// The checks every save makes of its target before it writes: its folder exists and may be
// written into, and no folder has its name. Returns "The workbook could not be saved as X", the
// start of every message of that save; throws AppError with such a message otherwise.
QString CheckSaveTarget(const QString& fileName);

// Writes `fileName` through a private save folder beside it: `write` fills the new file, which is
// flushed to the disk and only then moved over whatever had that name, so a failure never costs
// an earlier output. Throws AppError ("The workbook could not be saved as ...: why") when the
// file cannot be made or written; what `write` throws passes through.
void SaveThroughPrivateFolder(const QString& fileName, const std::function<void(QFile& out)>& write);

} // namespace tl
