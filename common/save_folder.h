// The private folder a save writes into before its result is moved into place. The office
// leaves its own temporaries (lu*.tmp) beside what it stores, so a save killed half-way leaves
// this folder behind. Its owner holds a lock on a file inside for as long as the folder lives:
// once the owner is gone, for whatever reason, the lock is free, and a later run may remove it.
#pragma once

#include <QString>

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

} // namespace tl
