#include "zip_check.h"

#include "app_error.h"
#include "biff_check.h"
#include "workbook_limits.h"
#include "xml_check.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace tl::lo {

namespace {

const QSet<QString>& zipBasedSuffixes() {
    static const QSet<QString> s{"xlsx", "xlsm", "xltx", "xltm", "xlam", "ods", "ots"};
    return s;
}

QString damaged(const QString& path, const QString& why) {
    return CannotOpenWorkbookText(path, QStringLiteral("the file is damaged (%1).").arg(why));
}

std::optional<XmlPartCheck::Kind> xmlKind(const QString& entry, bool ods) {
    using Kind = XmlPartCheck::Kind;
    if (ods)
        return entry == QLatin1String("content.xml") ? std::optional(Kind::OdsContent) : std::nullopt;
    if (entry.startsWith(QLatin1String("xl/worksheets/")) && entry.endsWith(QLatin1String(".xml")) &&
        entry.count(u'/') == 2)
        return Kind::OoxmlSheet;
    if (entry == QLatin1String("xl/sharedStrings.xml"))
        return Kind::Plain;
    if (entry == QLatin1String("xl/workbook.xml"))
        return Kind::OoxmlWorkbook;
    if (entry == QLatin1String("xl/_rels/workbook.xml.rels"))
        return Kind::Relationships;
    return std::nullopt;
}

// "worksheets/sheet1.xml" relative to xl/, or "/xl/worksheets/sheet1.xml" from the root.
QString partOfTarget(const QString& target) {
    const QString path = target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
    QStringList out;
    for (const QString& segment : path.split(u'/')) {
        if (segment == QLatin1String(".."))
            out.isEmpty() ? void() : out.removeLast();
        else if (segment != QLatin1String(".") && !segment.isEmpty())
            out.push_back(segment);
    }
    return out.join(u'/');
}

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

bool manifestDeclaresEncryption(zip_t* archive) {
    zip_file_t* file = zip_fopen(archive, "META-INF/manifest.xml", 0);
    if (!file)
        return false;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> closer(file, &zip_fclose);
    QByteArray manifest;
    char buffer[1 << 14];
    zip_int64_t n;
    // A manifest is a few kilobytes; a larger one is read no further than that.
    while (manifest.size() < (1 << 20) && (n = zip_fread(file, buffer, sizeof buffer)) > 0)
        manifest.append(buffer, qsizetype(n));
    return manifest.contains("encryption-data");
}

} // namespace

bool looksLikeZip(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    return head == QByteArray("PK\x03\x04", 4) || head == QByteArray("PK\x05\x06", 4);
}

DeclaredReach checkWorkbookFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw AppError(CannotOpenWorkbookText(path, QStringLiteral("the file does not exist.")),
                       errnum::PathNotFound);
    if (!info.isFile())
        throw AppError(CannotOpenWorkbookText(path, QStringLiteral("it is not a file.")));
    if (!info.isReadable())
        throw AppError(CannotOpenWorkbookText(path, QStringLiteral("permission denied.")),
                       errnum::PermissionDenied);
    const QString suffix = info.suffix().toLower();
    if (info.size() == 0 && (zipBasedSuffixes().contains(suffix) || suffix == "xls" || suffix == "xlt"))
        throw AppError(CannotOpenWorkbookText(path, QStringLiteral("the file is empty (0 bytes).")));
    if (!looksLikeZip(path)) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw AppError(CannotOpenWorkbookText(path, f.errorString() + '.'));
        if (!f.peek(8).startsWith("\xD0\xCF\x11\xE0"))
            return {}; // text formats and others are the office's to judge
        try {
            return readBiffReach(f.readAll()).value_or(DeclaredReach{});
        } catch (const AppError& e) {
            throw AppError(damaged(path, e.description()));
        }
    }

    int error = 0;
    Archive archive(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error),
                    &zip_discard);
    if (!archive) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString why = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        throw AppError(damaged(path, why));
    }
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    const long long limit = WorkbookUnpackLimit();
    const auto tooBig = [&](long long size) {
        return AppError(CannotOpenWorkbookText(path, UnpackLimitText(size)));
    };
    // The sizes the archive declares refuse a bomb before anything is inflated; the counted
    // bytes below hold even when they lie.
    std::vector<std::uint64_t> sizes;
    sizes.reserve(size_t(std::max<zip_int64_t>(entries, 0)));
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            sizes.push_back(st.size);
    }
    const long long declared = DeclaredUnpackSize(sizes);
    if (declared > limit)
        throw tooBig(declared);

    // OpenDocument keeps its cells in content.xml at the root; Office Open XML never has one.
    const bool ods = zip_name_locate(archive.get(), "content.xml", 0) >= 0;
    // An encrypted OpenDocument file keeps its parts encrypted: the office asks for the password.
    const bool encrypted = ods && manifestDeclaresEncryption(archive.get());
    std::map<QString, std::unique_ptr<XmlPartCheck>> parts;

    // Reading every entry to its end makes libzip verify its CRC.
    std::vector<char> buffer(1 << 16);
    long long unpacked = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(archive.get(), zip_uint64_t(i), 0);
        const QString entry = name ? QString::fromUtf8(name) : QString::number(i);
        zip_file_t* file = zip_fopen_index(archive.get(), zip_uint64_t(i), 0);
        if (!file)
            throw AppError(damaged(
                path,
                QStringLiteral("part %1: %2").arg(entry, QString::fromUtf8(zip_strerror(archive.get())))));
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> closer(file, &zip_fclose);
        XmlPartCheck* xml = nullptr;
        if (const auto kind = encrypted ? std::nullopt : xmlKind(entry, ods))
            xml = (parts[entry] = std::make_unique<XmlPartCheck>(*kind)).get();
        zip_int64_t n;
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) {
            unpacked += n;
            if (unpacked > limit)
                throw tooBig(unpacked);
            if (xml && !xml->feed(buffer.data(), size_t(n), false))
                throw AppError(damaged(path, QStringLiteral("part %1: %2").arg(entry, xml->error())));
        }
        if (n < 0)
            throw AppError(damaged(
                path, QStringLiteral("part %1: %2").arg(entry, QString::fromUtf8(zip_file_strerror(file)))));
        if (xml && !xml->feed(buffer.data(), 0, true))
            throw AppError(damaged(path, QStringLiteral("part %1: %2").arg(entry, xml->error())));
    }

    if (ods) {
        const auto it = parts.find(QStringLiteral("content.xml"));
        return it != parts.end() ? it->second->reach() : DeclaredReach{};
    }
    // The worksheets in the workbook's order, through the workbook's relationships.
    const auto book = parts.find(QStringLiteral("xl/workbook.xml"));
    const auto rels = parts.find(QStringLiteral("xl/_rels/workbook.xml.rels"));
    if (book == parts.end() || rels == parts.end())
        return {};
    std::map<QString, QString> targets;
    for (const auto& [id, target] : rels->second->relationships())
        targets[id] = partOfTarget(target);
    // Without them the office reads every text cell empty, and would save the sheets so. It finds
    // them whatever the case of their name, as it does not find a sheet.
    if (const QString& strings = rels->second->sharedStringsTarget(); !strings.isEmpty()) {
        const QString part = partOfTarget(strings);
        if (zip_name_locate(archive.get(), part.toUtf8().constData(), ZIP_FL_NOCASE) < 0)
            throw AppError(damaged(
                path, QStringLiteral("part %1, which holds the shared strings, is missing").arg(part)));
    }
    DeclaredReach result;
    for (const QString& id : book->second->sheetIds()) {
        const auto target = targets.find(id);
        // The office finds a sheet's part only under the exact name the workbook gives (not
        // told apart without case, nor with %-escapes undone), and would save the sheet empty.
        if (target != targets.end() &&
            zip_name_locate(archive.get(), target->second.toUtf8().constData(), 0) < 0)
            throw AppError(
                damaged(path, QStringLiteral("part %1, which the workbook names for a sheet, is missing")
                                  .arg(target->second)));
        const auto sheet = target == targets.end() ? parts.end() : parts.find(target->second);
        result.push_back(sheet == parts.end() ? SheetReach{} : sheet->second->reach().front());
    }
    return result;
}

} // namespace tl::lo
