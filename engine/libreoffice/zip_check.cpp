#include "zip_check.h"

#include "app_error.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <memory>
#include <vector>
#include <zip.h>

namespace tl::lo {

namespace {

const QSet<QString>& zipBasedSuffixes() {
    static const QSet<QString> s{"xlsx", "xlsm", "xltx", "xltm", "xlam", "ods", "ots"};
    return s;
}

QString cannotOpen(const QString& path, const QString& why) {
    return QStringLiteral("The workbook %1 could not be opened: %2").arg(path, why);
}

} // namespace

bool looksLikeZip(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    return head == QByteArray("PK\x03\x04", 4) || head == QByteArray("PK\x05\x06", 4);
}

void checkWorkbookFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw AppError(cannotOpen(path, QStringLiteral("the file does not exist.")), errnum::PathNotFound);
    if (!info.isFile())
        throw AppError(cannotOpen(path, QStringLiteral("it is not a file.")));
    if (!info.isReadable())
        throw AppError(cannotOpen(path, QStringLiteral("permission denied.")), errnum::PermissionDenied);
    const QString suffix = info.suffix().toLower();
    if (info.size() == 0 && (zipBasedSuffixes().contains(suffix) || suffix == "xls" || suffix == "xlt"))
        throw AppError(cannotOpen(path, QStringLiteral("the file is empty (0 bytes).")));
    if (!looksLikeZip(path))
        return; // binary and text formats (and encrypted Office files) are the office's to judge

    int error = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error), &zip_discard);
    if (!archive) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString why = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        throw AppError(cannotOpen(path, QStringLiteral("the file is damaged (%1).").arg(why)));
    }
    // Reading every entry to its end makes libzip verify its CRC.
    std::vector<char> buffer(1 << 16);
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(archive.get(), zip_uint64_t(i), 0);
        const QString entry = name ? QString::fromUtf8(name) : QString::number(i);
        zip_file_t* file = zip_fopen_index(archive.get(), zip_uint64_t(i), 0);
        if (!file)
            throw AppError(cannotOpen(path, QStringLiteral("the file is damaged (part %1: %2).")
                                                .arg(entry, QString::fromUtf8(zip_strerror(archive.get())))));
        zip_int64_t n;
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
        }
        QString why;
        if (n < 0)
            why = QString::fromUtf8(zip_file_strerror(file));
        zip_fclose(file);
        if (n < 0)
            throw AppError(
                cannotOpen(path, QStringLiteral("the file is damaged (part %1: %2).").arg(entry, why)));
    }
}

} // namespace tl::lo
