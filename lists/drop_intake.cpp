/*
 * Turns dragged data and command-line arguments into local file paths, then appends those paths to
 * the file list. A folder among them is replaced by every file of its tree, leaving out the output
 * folder. AcceptsFileDrop decides for the whole drag at once, and DroppedPaths depends on it, so a
 * drag that mixes local files with anything else yields no paths at all.
 */
#include "drop_intake.h"

#include "app_error.h"
#include "folder_scan.h"
#include "list_model.h"
#include "paths.h"
#include "ui.h"

#include <QDir>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

namespace tl {

bool AcceptsFileDrop(const QMimeData& data) {
    if (!data.hasUrls())
        return false;
    const QList<QUrl> urls = data.urls();
    if (urls.isEmpty())
        return false;
    // One URL that is not a local file refuses the whole drop, not just that entry.
    for (const QUrl& url : urls) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            return false;
    }
    return true;
}

QStringList DroppedPaths(const QMimeData& data) {
    QStringList paths;
    // A mixed drop gives an empty list rather than its local part.
    if (!AcceptsFileDrop(data))
        return paths;
    for (const QUrl& url : data.urls())
        paths << url.toLocalFile();
    return paths;
}

QStringList CommandLinePaths(const QStringList& arguments, const QString& workingFolder,
                             QStringList* refused) {
    QStringList paths;
    for (const QString& arg : arguments) {
        // A scheme is letters before "://" (or "file:" alone); anything else is a path, also
        // a file name that happens to hold a colon.
        static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
        const bool urlLike = arg.contains(QLatin1String("://")) && scheme.match(arg).hasMatch();
        if (urlLike || arg.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            QUrl url(arg);
            // "localhost" is this machine; another host's file is not a local one.
            if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
                url.setHost(QString());
            if (url.isLocalFile() && url.host().isEmpty() && !url.toLocalFile().isEmpty()) {
                paths << url.toLocalFile();
                continue;
            }
            if (refused)
                *refused << arg;
            continue;
        }
        // With workingFolder "/home/u/w", "../a.xlsx" gives "/home/u/a.xlsx".
        paths << QDir::cleanPath(QDir(workingFolder).absoluteFilePath(arg));
    }
    return paths;
}

void DropFiles(const QStringList& paths, ListModel& list, Ui& ui, const QString& outputFolder) {
    for (const QString& path : paths) {
        try {
            const int attributes = FileAttributes(path);
            // A negative result counts as no folder, so the path is appended as given.
            if (attributes >= 0 && (attributes & attr::Directory)) {
                for (const QString& file : TreeFiles(path, QStringLiteral("*.*"), ui, outputFolder))
                    list.append(file);
            } else {
                list.append(path);
            }
        } catch (...) {
            ui.message(QStringLiteral("Could not add ") + path + QStringLiteral(":\r\n") +
                           describeException(std::current_exception()),
                       Buttons::Ok, Icon::Warning);
        }
    }
}

} // namespace tl
