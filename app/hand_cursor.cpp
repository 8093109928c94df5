/*
 * Turns the bytes of a cursor file into a QCursor. loadCursorFile reads at most the first
 * mebibyte, and cursorFromBytes builds the cursor from cursorImageFromBytes. That function checks
 * the header and the first directory entry, cuts out that entry's image and takes the hot spot
 * from it. A PNG image goes to Qt and anything else to decodeDib. Only the first image is ever
 * used, and any malformed input ends in an AppError.
 */
#include "hand_cursor.h"

#include "app_error.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>

namespace tl {

namespace {

// Every decoding failure ends here, so callers see one error code for any malformed file.
[[noreturn]] void bad(const QString& why) {
    throw AppError(QStringLiteral("Invalid cursor file: ") + why, 481);
}

// These readers check no bounds; each caller has checked the size before reading.
quint16 u16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 u32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
qint32 i32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<qint32>(b.constData() + at);
}

// A device-independent bitmap of 32 bits (alpha in the colour data) or 1, 4 or 8 bits with a
// colour table, followed by its 1-bit AND mask; rows are bottom-up. Every count and offset comes
// from the file, so each is taken unsigned and checked against the data before anything is read.
QImage decodeDib(const QByteArray& dib) {
    const qsizetype available = dib.size();
    // Forty bytes cover every header field read below, up to the colours-used count at byte 32.
    if (available < 40 || u32(dib, 0) < 40)
        bad(QStringLiteral("no bitmap header"));
    const qsizetype headerSize = u32(dib, 0);
    const qint32 width = i32(dib, 4);
    // The stored height counts colour rows and mask rows together: a 32×32 cursor stores 64, and
    // an odd 65 rounds down to 32.
    const qint32 height = i32(dib, 8) / 2; // colour rows plus mask rows
    const int bpp = u16(dib, 14);
    if (width <= 0 || height <= 0 || width > 256 || height > 256)
        bad(QStringLiteral("bad size"));
    if (u32(dib, 16) != 0)
        bad(QStringLiteral("compressed bitmap"));
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 32)
        bad(QStringLiteral("unsupported colour depth"));
    qsizetype paletteSize = 0;
    if (bpp <= 8) {
        const qsizetype fullTable = qsizetype(1) << bpp;
        const qsizetype used = u32(dib, 32);
        if (used > fullTable)
            bad(QStringLiteral("more colours than the depth allows"));
        // A used count of zero means the full table: 4 bits with 0 gives 16 entries, while 4 bits
        // with 20 is refused.
        paletteSize = used == 0 ? fullTable : used;
    }
    // Each term is at most 2^32 (header) or a few hundred kilobytes (table, rows), so the sums
    // stay far inside qsizetype.
    const qsizetype paletteAt = headerSize;
    const qsizetype colourAt = paletteAt + paletteSize * 4;
    // Rows are padded to whole 32-bit words. Width 20 at 4 bits is 80 bits, (80+31)/32 = 3 words,
    // so 12 bytes; its mask row is (20+31)/32 = 1 word, so 4 bytes.
    const qsizetype colourStride = ((qsizetype(width) * bpp + 31) / 32) * 4;
    const qsizetype maskAt = colourAt + colourStride * height;
    const qsizetype maskStride = ((qsizetype(width) + 31) / 32) * 4;
    if (available < maskAt)
        bad(QStringLiteral("truncated bitmap"));
    // The colour data must be complete, but a short or missing mask is allowed, and then every
    // pixel shows.
    const bool hasMask = available - maskAt >= maskStride * height;

    QImage image(width, height, QImage::Format_ARGB32);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        const int row = height - 1 - y;
        const uchar* colours =
            reinterpret_cast<const uchar*>(dib.constData() + colourAt + colourStride * row);
        const uchar* mask =
            hasMask ? reinterpret_cast<const uchar*>(dib.constData() + maskAt + maskStride * row) : nullptr;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            QRgb c;
            if (bpp == 32) {
                const uchar* p = colours + qsizetype(x) * 4;
                c = qRgba(p[2], p[1], p[0], p[3]);
                anyAlpha = anyAlpha || p[3] != 0;
            } else {
                const int bitsAt = x * bpp;
                // Pixels are packed from the high bit down. At 4 bits and x = 3, bitsAt is 12, so
                // byte 1 is shifted by 8−4−4 = 0 and the low nibble is kept.
                const qsizetype index = (colours[bitsAt / 8] >> (8 - bpp - bitsAt % 8)) & ((1 << bpp) - 1);
                // A table smaller than the full depth leaves indexes that point past its end.
                if (index >= paletteSize)
                    bad(QStringLiteral("colour outside the table"));
                const uchar* p = reinterpret_cast<const uchar*>(dib.constData() + paletteAt + index * 4);
                c = qRgb(p[2], p[1], p[0]);
            }
            const bool transparent = mask && ((mask[x / 8] >> (7 - x % 8)) & 1);
            if (bpp != 32 && transparent)
                c = qRgba(0, 0, 0, 0);
            out[x] = c;
        }
    }
    // Alpha at zero throughout means the alpha bytes are unused, so the mask alone decides what
    // shows.
    if (bpp == 32 && !anyAlpha && hasMask) {
        // An old-style 32-bit image without alpha: the mask says what shows.
        for (int y = 0; y < height; ++y) {
            const uchar* mask =
                reinterpret_cast<const uchar*>(dib.constData() + maskAt + maskStride * (height - 1 - y));
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                out[x] = ((mask[x / 8] >> (7 - x % 8)) & 1) ? qRgba(0, 0, 0, 0) : (out[x] | 0xff000000u);
        }
    }
    return image;
}

} // namespace

QImage cursorImageFromBytes(const QByteArray& bytes, QPoint* hotSpot) {
    if (bytes.size() < 22 || u16(bytes, 0) != 0 || u16(bytes, 2) != 2 || u16(bytes, 4) < 1)
        bad(QStringLiteral("not a cursor"));
    const int hotX = u16(bytes, 10);
    const int hotY = u16(bytes, 12);
    const quint32 size = u32(bytes, 14);
    const quint32 offset = u32(bytes, 18);
    // Testing size against the bytes left after offset, rather than offset+size, cannot overflow
    // quint32.
    if (offset >= quint32(bytes.size()) || size > quint32(bytes.size()) - offset)
        bad(QStringLiteral("image outside the file"));
    const QByteArray data = bytes.mid(offset, size);
    QImage image;
    if (data.startsWith("\x89PNG"))
        image = QImage::fromData(data, "PNG");
    else
        image = decodeDib(data);
    // After this check, the hot spot is pulled inside the image: x 40 on a 32-wide image becomes
    // 31.
    if (image.isNull())
        bad(QStringLiteral("unreadable image"));
    *hotSpot = QPoint(qMin(hotX, image.width() - 1), qMin(hotY, image.height() - 1));
    return image;
}

QCursor cursorFromBytes(const QByteArray& bytes) {
    QPoint hotSpot;
    const QImage image = cursorImageFromBytes(bytes, &hotSpot);
    return QCursor(QPixmap::fromImage(image), hotSpot.x(), hotSpot.y());
}

QCursor loadCursorFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Could not open %1: %2").arg(path, file.errorString()), 53);
    // A file longer than 1 MiB is cut there, so an image placed past that limit fails as "image
    // outside the file".
    return cursorFromBytes(file.read(1 << 20));
}

} // namespace tl
