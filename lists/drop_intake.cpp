#include "drop_intake.h"

#include "app_error.h"
#include "folder_scan.h"
#include "list_model.h"
#include "paths.h"
#include "ui.h"

#include <QMimeData>
#include <QUrl>

namespace tl {

bool AcceptsFileDrop(const QMimeData& data) {
    if (!data.hasUrls())
        return false;
    const QList<QUrl> urls = data.urls();
    if (urls.isEmpty())
        return false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty())
            return false;
    }
    return true;
}

QStringList DroppedPaths(const QMimeData& data) {
    QStringList paths;
    if (!AcceptsFileDrop(data))
        return paths;
    for (const QUrl& url : data.urls())
        paths << url.toLocalFile();
    return paths;
}

void DropFiles(const QStringList& paths, ListModel& list, Ui& ui) {
    for (const QString& path : paths) {
        try {
            const int attributes = FileAttributes(path);
            if (attributes >= 0 && (attributes & attr::Directory)) {
                for (const QString& file : TreeFiles(path, QStringLiteral("*.*"), ui))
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
