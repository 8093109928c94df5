/*
 * Exposes the LibreOffice backend to the rest of the program. The factory and the memory-limit
 * calls pass straight to the lo layer. The process scan walks /proc for this user's soffice.bin
 * processes.
 */
#include "libreoffice.h"

#include "office_process.h"
#include "uno_workbook.h"
#include "zip_check.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace tl {

SpreadsheetFactory libreOfficeFactory(OldExcelSave oldExcel) {
    return [oldExcel]() -> std::unique_ptr<SpreadsheetApplication> {
        return std::make_unique<lo::LoApplication>(oldExcel);
    };
}

void setLibreOfficeMemoryLimit(long long bytes) {
    lo::setOfficeMemoryLimit(bytes);
}

long long libreOfficeMemoryLimit() {
    return lo::officeMemoryLimit();
}

long long defaultLibreOfficeMemoryLimit(int instancesAtOnce) {
    return lo::defaultOfficeMemoryLimit(instancesAtOnce);
}

QString libreOfficeExecutable() {
    return lo::findSoffice();
}

bool foreignLibreOfficeRunning() {
    const uid_t me = getuid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        // Only numeric entries of /proc are processes.
        entry.toInt(&numeric);
        if (!numeric)
            continue;
        const QString base = "/proc/" + entry;
        struct stat st {};
        // Processes of other users are skipped, as are those gone before stat.
        if (stat(QFile::encodeName(base).constData(), &st) != 0 || st.st_uid != me)
            continue;
        QFile comm(base + "/comm");
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "soffice.bin")
            continue;
        QFile cmdline(base + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // Offices this program started carry kProfileMarker in their command line, so the first
        // soffice.bin without it answers true.
        if (!cmdline.readAll().contains(lo::kProfileMarker))
            return true;
    }
    return false;
}

} // namespace tl
