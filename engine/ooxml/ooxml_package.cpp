#include "ooxml_package.h"

#include "app_error.h"
#include "ooxml_declined.h"
#include "workbook_limits.h"
#include "zip_open.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>
#include <zip.h>

namespace tl::ooxml {

namespace {

QString zipErrorText(int code) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    QString why = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return why;
}

// An encrypted Office Open XML workbook is an OLE2 compound file holding the encryption
// description and the encrypted package as streams of these names.
bool isEncryptedPackage(const QByteArray& bytes) {
    static const QByteArray info = QByteArray("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
    return bytes.contains(info);
}

// Parts at least this large are inflated on a second thread while the caller reads the pieces
// before: on a large sheet the inflating would otherwise come on top of the reading.
constexpr qint64 kInflateAheadFrom = qint64(1) << 20;

// Reads `file` to its end on a second thread, handing each piece to `sink` on this one. `take`
// checks and counts each piece as it is inflated. Returns zip_fread's last result (negative for
// a damaged part); what `take` or `sink` throw comes out here, the first of them in the order
// of the bytes, as a read on one thread would give it.
zip_int64_t inflateAhead(zip_file_t* file, const std::function<void(zip_int64_t)>& take,
                         const std::function<void(const char*, qsizetype)>& sink) {
    constexpr size_t kPieces = 4;
    constexpr size_t kPieceSize = size_t(1) << 18;
    struct Piece {
        std::vector<char> bytes = std::vector<char>(kPieceSize);
        zip_int64_t size = 0;
    };
    std::array<Piece, kPieces> pieces;
    std::mutex mutex;
    std::condition_variable changed;
    size_t inflated = 0, read = 0; // pieces, counted from the start
    bool finished = false, abandoned = false;
    zip_int64_t last = 0;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            for (;;) {
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return abandoned || inflated - read < kPieces; });
                    if (abandoned)
                        break;
                }
                Piece& piece = pieces[inflated % kPieces];
                last = zip_fread(file, piece.bytes.data(), piece.bytes.size());
                if (last <= 0)
                    break;
                take(last);
                piece.size = last;
                {
                    std::lock_guard lock(mutex);
                    ++inflated;
                }
                changed.notify_all();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        changed.notify_all();
    });
    try {
        for (;;) {
            const Piece* piece = nullptr;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return read < inflated || finished; });
                if (read == inflated)
                    break;
                piece = &pieces[read % kPieces];
            }
            sink(piece->bytes.data(), qsizetype(piece->size));
            {
                std::lock_guard lock(mutex);
                ++read;
            }
            changed.notify_all();
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex);
            abandoned = true;
        }
        changed.notify_all();
        worker.join();
        throw;
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return last;
}

} // namespace

struct Package::Impl {
    std::string bytes; // a small file read whole, which the archive reads from
    zip_t* archive = nullptr;
    QHash<QString, zip_uint64_t> index;
    // Part names are told apart without case (ASCII only, as the packaging rules say).
    QHash<QString, QString> byFoldedName;
    QHash<QString, zip_uint64_t>::const_iterator find(const QString& name) const {
        auto it = index.constFind(name);
        if (it != index.constEnd())
            return it;
        const auto stored = byFoldedName.constFind(folded(name));
        return stored == byFoldedName.constEnd() ? index.constEnd() : index.constFind(*stored);
    }
    static QString folded(const QString& name) {
        QString f = name;
        for (QChar& c : f)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + (u'a' - u'A'));
        return f;
    }
    mutable std::vector<bool> verified;
    // Bytes of each part counted below: a part read a second time is not counted again.
    mutable std::vector<qint64> counted;
    mutable std::mutex mutex;
    // Bytes inflated so far, every part together: the limit holds even when the sizes the
    // archive declares lie.
    mutable long long inflated = 0;
    ~Impl() {
        if (archive)
            zip_discard(archive);
    }
};

std::unique_ptr<Package> Package::open(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw AppError(CannotOpenWorkbookText(path, QStringLiteral("the file does not exist.")),
                       errnum::PathNotFound);
    if (!info.isFile())
        throw AppError(CannotOpenWorkbookText(path, QStringLiteral("it is not a file.")));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(CannotOpenWorkbookText(path, QStringLiteral("permission denied.")),
                       errnum::PermissionDenied);
    if (info.size() == 0)
        throw AppError(CannotOpenWorkbookText(path, QStringLiteral("the file is empty (0 bytes).")));
    const std::optional<FileIdentity> identity = FileIdentity::ofDescriptor(file.handle());
    const QByteArray head = file.read(8);
    const bool zipHead =
        head.startsWith(QByteArray("PK\x03\x04", 4)) || head.startsWith(QByteArray("PK\x05\x06", 4));
    if (!zipHead) {
        if (head.startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
            file.seek(0);
            // The stream names sit in the compound file's directory, near its start for these
            // small containers; a whole read is bounded by the file itself.
            if (isEncryptedPackage(file.read(qint64(4) << 20)))
                throw AppError(CannotOpenWorkbookText(path, QStringLiteral("it is password-protected.")));
            throw Declined(QStringLiteral("a binary (OLE2) workbook, not a package"));
        }
        // Text, a binary workbook under another name, random bytes: the office judges those.
        throw Declined(QStringLiteral("not a zip package"));
    }

    std::unique_ptr<Package> p(new Package);
    p->d = std::make_unique<Impl>();
    p->path_ = path;
    p->identity_ = identity;
    int error = 0;
    // From the descriptor whose identity was taken, not the path again.
    p->d->archive = openArchive(file.handle(), ZIP_RDONLY | ZIP_CHECKCONS, p->d->bytes, &error);
    file.close();
    if (!p->d->archive)
        throw AppError(CannotOpenWorkbookText(
            path, QStringLiteral("the file is damaged (%1).").arg(zipErrorText(error))));
    const zip_int64_t n = zip_get_num_entries(p->d->archive, 0);
    // A small file that unpacks to gigabytes is refused before anything is inflated, as the
    // office route refuses it.
    std::vector<std::uint64_t> sizes;
    sizes.reserve(size_t(std::max<zip_int64_t>(n, 0)));
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(p->d->archive, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            sizes.push_back(st.size);
    }
    const long long declared = DeclaredUnpackSize(sizes);
    if (declared > WorkbookUnpackLimit())
        throw AppError(CannotOpenWorkbookText(path, UnpackLimitText(declared)));
    p->d->verified.assign(size_t(n), false);
    p->d->counted.assign(size_t(n), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(p->d->archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        const QString entry = name ? QString::fromUtf8(name) : QString();
        p->entries_.push_back(entry);
        p->d->index.insert(entry, zip_uint64_t(i));
        p->d->byFoldedName.insert(Impl::folded(entry), entry);
    }
    return p;
}

Package::~Package() = default;

bool Package::contains(const QString& name) const {
    return d->find(name) != d->index.constEnd();
}

QString Package::entryName(const QString& name) const {
    const auto it = d->find(name);
    return it == d->index.constEnd() ? name : it.key();
}

qint64 Package::inflatedSize(const QString& name) const {
    auto it = d->find(name);
    if (it == d->index.constEnd())
        return -1;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(d->archive, *it, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return -1;
    return qint64(st.size);
}

void Package::stream(const QString& name, const std::function<void(const char*, qsizetype)>& sink) const {
    auto it = d->find(name);
    if (it == d->index.constEnd())
        throw AppError(CannotOpenWorkbookText(
            path_, QStringLiteral("the file is damaged (part %1 is missing).").arg(name)));
    const zip_uint64_t at = *it;
    auto damaged = [&](const QString& why) {
        return AppError(CannotOpenWorkbookText(
            path_, QStringLiteral("the file is damaged (part %1: %2).").arg(name, why)));
    };
    std::unique_lock lock(d->mutex);
    zip_file_t* file = zip_fopen_index(d->archive, at, 0);
    if (!file)
        throw damaged(QString::fromUtf8(zip_strerror(d->archive)));
    qint64 total = 0;
    const auto take = [&](zip_int64_t got) {
        total += got;
        if (total > d->counted[at]) {
            d->inflated += total - d->counted[at];
            d->counted[at] = total;
        }
        if (d->inflated > WorkbookUnpackLimit())
            throw AppError(CannotOpenWorkbookText(path_, UnpackLimitText(d->inflated)));
        if (total > kPartLimit)
            throw AppError(CannotOpenWorkbookText(
                path_, QStringLiteral("part %1 inflates to more than %2 bytes.").arg(name).arg(kPartLimit)));
    };
    zip_int64_t got = 0;
    try {
        if (inflatedSize(name) >= kInflateAheadFrom) {
            got = inflateAhead(file, take, sink);
        } else {
            std::vector<char> buffer(1 << 16);
            while ((got = zip_fread(file, buffer.data(), buffer.size())) > 0) {
                take(got);
                sink(buffer.data(), qsizetype(got));
            }
        }
    } catch (...) {
        zip_fclose(file);
        throw;
    }
    if (got < 0) {
        const QString why = QString::fromUtf8(zip_file_strerror(file));
        zip_fclose(file);
        throw damaged(why);
    }
    zip_fclose(file);
    // The checksum covers the bytes there are; a directory that declares others is damaged, as
    // the office, which trusts it, would read the part wrongly.
    if (const qint64 declared = inflatedSize(name); declared >= 0 && declared != total)
        throw damaged(QStringLiteral("it holds %1 bytes where the package's directory says %2")
                          .arg(total)
                          .arg(declared));
    d->verified[at] = true;
}

QByteArray Package::read(const QString& name) const {
    QByteArray bytes;
    const qint64 size = inflatedSize(name);
    if (size > 0 && size <= kPartLimit)
        bytes.reserve(qsizetype(size));
    stream(name, [&](const char* data, qsizetype n) { bytes.append(data, n); });
    return bytes;
}

void Package::verifyRest() const {
    for (qsizetype i = 0; i < entries_.size(); ++i)
        if (!d->verified[size_t(i)])
            stream(entries_.at(i), [](const char*, qsizetype) {});
}

} // namespace tl::ooxml
