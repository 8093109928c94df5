/*
 * Builds the open-file dialog's joined answer: empty for no paths, the full path for one, else the
 * folder then NUL-separated names.
 */
#include "ui.h"

#include <QFileInfo>

namespace tl {

QString joinDialogSelection(const QStringList& paths) {
    if (paths.isEmpty())
        return {};
    if (paths.size() == 1)
        return paths.front();
    // The folder is taken from the first path alone; /a/x and /a/y give "/a", NUL, "x", NUL, "y".
    QString joined = QFileInfo(paths.front()).absolutePath();
    for (const QString& p : paths)
        joined += QChar(u'\0') + QFileInfo(p).fileName();
    return joined;
}

} // namespace tl
