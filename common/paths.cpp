/*
 * Normalises and splits path text and answers questions about the file system through stat, lstat,
 * open and access. It also deletes files and maps file modes onto the attribute bits declared
 * beside these routines. Among candidate folders checked in a fixed order, it picks the one
 * holding the program's delivered files. Every query turns an empty path or a failing system call
 * into false or -1 rather than an error.
 */
#include "paths.h"

#include "ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl {

namespace {

QString foldPairs(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        // Example: "a///b" gives "a//b": the first pair folds and the third slash is kept.
        if (text[i] == u'/' && i + 1 < text.size() && text[i + 1] == u'/')
            ++i; // a pair becomes one; pairs do not overlap
    }
    return out;
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

QString FixBackslashes(const QString& path) {
    if (!path.startsWith(u'/'))
        return foldPairs(path);
    qsizetype first = 0;
    // All leading slashes go before folding, so "///x//y" becomes "/x/y".
    while (first < path.size() && path[first] == u'/')
        ++first;
    return QStringLiteral("/") + foldPairs(QStringView(path).mid(first));
}

QString FileNameOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    // A path ending in "/" gives an empty name.
    return slash < 0 ? path : path.mid(slash + 1);
}

bool PathExists(const QString& path) {
    if (path.isEmpty())
        return false;
    struct stat st {};
    // stat follows links, so a dangling link counts as absent.
    return ::stat(native(path).constData(), &st) == 0;
}

bool FolderExists(const QString& path) {
    if (path.isEmpty())
        return false;
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExistingFile(const QString& path) {
    if (path.isEmpty())
        return false;
    // O_PATH opens without needing read permission. A link is followed, and any item that is not a
    // folder, such as a device, counts as a file.
    const int fd = ::open(native(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool isFile = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return isFile;
}

void KillFile(const QString& path, Ui& ui) {
    ui.processEvents();
    const QByteArray name = native(path);
    if (name.isEmpty() || ::unlink(name.constData()) == 0)
        return;
    // The forced delete: a read-only file goes too. Folders are never removed here.
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return;
    if (!S_ISLNK(st.st_mode))
        ::chmod(name.constData(), (st.st_mode | S_IWUSR) & 07777);
    ::unlink(name.constData());
}

int FileAttributes(const QString& path) {
    if (path.isEmpty())
        return -1;
    const QByteArray name = native(path);
    struct stat lst {};
    // lstat comes first so that a link itself is seen; its target's type and mode then decide
    // folder and read-only.
    if (::lstat(name.constData(), &lst) != 0)
        return -1;
    struct stat st = lst;
    if (S_ISLNK(lst.st_mode) && ::stat(name.constData(), &st) != 0)
        st = lst; // a dangling link is still a link
    int bits = 0;
    if (S_ISDIR(st.st_mode))
        bits |= attr::Directory;
    else
        bits |= attr::Archive;
    if (S_ISLNK(lst.st_mode))
        bits |= attr::ReparsePoint;
    // Root may write anything; the mode bits still say what the owner meant.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(name.constData(), W_OK) != 0)
        bits |= attr::ReadOnly;
    QString base = path;
    // Trailing slashes go so that ".cache/" still counts as hidden; "/" is kept whole and gives an
    // empty name.
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    if (FileNameOf(base).startsWith(u'.') && FileNameOf(base) != u"." && FileNameOf(base) != u"..")
        bits |= attr::Hidden;
    return bits;
}

namespace {

bool holdsDeliveredFiles(const QString& folder) {
    if (folder.isEmpty())
        return false;
    const QDir dir(folder);
    // Any one of the four names is enough.
    return dir.exists(QStringLiteral("HAND-M.CUR")) || dir.exists(QStringLiteral("drag.ico")) ||
           dir.exists(QStringLiteral("x/o.cjs")) || dir.exists(QStringLiteral("Samples"));
}

} // namespace

QString DeliveredFilesFolder(const QString& executableFolder, const QString& installedFolder) {
    if (holdsDeliveredFiles(executableFolder))
        return executableFolder;
    const QString beside = QDir::cleanPath(executableFolder + QStringLiteral("/../share/tamberline"));
    if (holdsDeliveredFiles(beside))
        return beside;
    const QString installed = QDir::cleanPath(installedFolder);
    if (!installedFolder.isEmpty() && holdsDeliveredFiles(installed))
        return installed;
    return executableFolder;
}

QString ProgramFolder() {
    return DeliveredFilesFolder(QCoreApplication::applicationDirPath(),
                                QStringLiteral(TL_INSTALLED_DATA_DIR));
}

QStringList WorkbookExtensions() {
    // Not .xltm: the office writes a macro template as a plain one, which Excel then refuses
    // under that name. Not .xlsb and the like: the office reads them but cannot write them.
    return {QStringLiteral("xlsx"), QStringLiteral("xlsm"), QStringLiteral("xltx"),
            QStringLiteral("xls"),  QStringLiteral("xlt"),  QStringLiteral("ods"),
            QStringLiteral("ots"),  QStringLiteral("fods"), QStringLiteral("csv")};
}

QString MoreWorkbookFilters() {
    QStringList patterns;
    for (const QString& extension : WorkbookExtensions())
        patterns << QStringLiteral("*.") + extension;
    // Example with the first two extensions: "All Spreadsheets (*.xlsx *.xlsm)|*.xlsx;*.xlsm|All
    // Files (*)|*|", with spaces in the description and semicolons in the pattern list.
    return QStringLiteral("All Spreadsheets (%1)|%2|All Files (*)|*|")
        .arg(patterns.join(u' '), patterns.join(u';'));
}

} // namespace tl
