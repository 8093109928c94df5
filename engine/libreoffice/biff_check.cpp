/*
 * Reads an .xls file's compound-file container and its BIFF8 Workbook stream to check that each
 * record chain it reads is whole, and measures how far each sheet's cells reach. readBiffReach
 * checks the signature and builds a CompoundFile, whose constructor loads the allocation table,
 * directory, mini allocation table and mini stream; it then asks that object for the Workbook
 * stream. The workbook globals are walked to their EOF to collect each sheet's offset and type,
 * and walkSheet then follows each sheet's records from that offset. Any inconsistency is thrown
 * through damaged, so the first one found ends the whole read.
 */
#include "biff_check.h"

#include "app_error.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tl::lo {

namespace {

// Marker values in an allocation table: the last sector of a chain, and an unused sector. A chain
// that starts at either has no sectors.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;

// Every damage report leaves by this throw, so no function here returns a partial result after
// damage.
[[noreturn]] void damaged(const QString& why) {
    throw AppError(why);
}

// Little-endian reads. Each byte is cast to uint8_t first so that a negative char cannot
// sign-extend into the upper bits. No bounds are checked here.
std::uint16_t u16(const char* p) {
    return std::uint16_t(std::uint8_t(p[0]) | (std::uint8_t(p[1]) << 8));
}
std::uint32_t u32(const char* p) {
    return std::uint32_t(u16(p)) | (std::uint32_t(u16(p + 2)) << 16);
}

// The compound file ("OLE2") holding the workbook's streams.
class CompoundFile {
public:
    // bytes_ is kept as a reference, so the array passed in must outlive the object. The steps run
    // in order because each needs the one before: the header, then the allocation table, then the
    // directory and mini structures that chain() reads through it.
    explicit CompoundFile(const QByteArray& bytes) : bytes_(bytes) {
        if (bytes_.size() < 512)
            damaged(QStringLiteral("its header is cut off"));
        const char* h = bytes_.constData();
        const int shift = u16(h + 0x1E);
        const int miniShift = u16(h + 0x20);
        // Only sector shifts 9 and 12 (512- or 4096-byte sectors) and mini shift 6 (64-byte mini
        // sectors) are accepted.
        if ((shift != 9 && shift != 12) || miniShift != 6)
            damaged(QStringLiteral("its header is invalid"));
        sectorSize_ = 1 << shift;
        miniCutoff_ = u32(h + 0x38);
        // Sector 0 begins after one sector's worth of header. A 20480-byte file with 4096-byte
        // sectors holds (20480 - 4096) / 4096 = 4 whole sectors; a trailing partial sector is not
        // counted.
        sectorCount_ = std::max<qint64>(0, (bytes_.size() - sectorSize_) / sectorSize_);

        // The sectors of the allocation table: 109 named in the header, the rest in a chain.
        std::vector<std::uint32_t> fatSectors;
        const std::uint32_t fatCount = u32(h + 0x2C);
        // A table that claims more sectors than the file holds is rejected before any loop runs on
        // that count.
        if (fatCount > std::uint32_t(sectorCount_))
            damaged(QStringLiteral("its allocation table is larger than the file"));
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(fatCount, 109); ++i)
            fatSectors.push_back(u32(h + 0x4C + std::size_t(4) * i));
        std::uint32_t difat = u32(h + 0x44);
        // Each chained list sector holds sectorSize_/4 - 1 sector numbers (127 at 512 bytes), and
        // its last four bytes name the next one. The hop count, bounded by the sector count, stops
        // a chain that loops.
        for (std::uint32_t hops = 0; fatSectors.size() < fatCount; ++hops) {
            if (difat >= std::uint32_t(sectorCount_) || hops > std::uint32_t(sectorCount_))
                damaged(QStringLiteral("its allocation table is broken"));
            const char* s = sector(difat);
            const int perSector = sectorSize_ / 4 - 1;
            for (int i = 0; i < perSector && fatSectors.size() < fatCount; ++i)
                fatSectors.push_back(u32(s + std::size_t(4) * std::size_t(i)));
            difat = u32(s + std::size_t(4) * std::size_t(perSector));
        }
        // Each table sector adds sectorSize_/4 entries to fat_, which is 128 per sector at 512
        // bytes.
        for (std::uint32_t s : fatSectors) {
            if (s >= std::uint32_t(sectorCount_))
                damaged(QStringLiteral("its allocation table is broken"));
            const char* p = sector(s);
            for (int i = 0; i < sectorSize_ / 4; ++i)
                fat_.push_back(u32(p + std::size_t(4) * std::size_t(i)));
        }

        // The directory's size is unknown (-1), so its whole chain is read. At least one 128-byte
        // entry must exist, because the first entry's start and size locate the mini stream below.
        directory_ = chain(fat_, u32(h + 0x30), sectorSize_, nullptr, -1);
        if (directory_.size() < 128)
            damaged(QStringLiteral("its directory is missing"));
        const char* root = directory_.constData();
        // The mini table and mini stream may be absent (mayBeEmpty). The mini stream is cut to the
        // size that the first directory entry gives.
        const QByteArray miniFatBytes = chain(fat_, u32(h + 0x3C), sectorSize_, nullptr, -1, true);
        for (qsizetype i = 0; i + 4 <= miniFatBytes.size(); i += 4)
            miniFat_.push_back(u32(miniFatBytes.constData() + i));
        miniStream_ = chain(fat_, u32(root + 0x74), sectorSize_, nullptr, qint64(u32(root + 0x78)), true);
    }

    // The named stream of the root storage; empty when there is none.
    std::optional<QByteArray> stream(const QString& name) const {
        // Entries are 128 bytes and are scanned in order. An entry is skipped when its type byte
        // is not 2 or its name length is out of range. The stored byte length counts a terminating
        // null, so 18 bytes give 8 characters. The first name that matches, ignoring case, wins.
        for (qsizetype at = 0; at + 128 <= directory_.size(); at += 128) {
            const char* e = directory_.constData() + at;
            const int nameBytes = u16(e + 0x40);
            if (e[0x42] != 2 || nameBytes < 2 || nameBytes > 64)
                continue;
            const QString entry = QString::fromUtf16(reinterpret_cast<const char16_t*>(e), nameBytes / 2 - 1);
            if (entry.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            const std::uint32_t start = u32(e + 0x74);
            const qint64 size = u32(e + 0x78);
            // A stream below the header's cutoff is read as 64-byte mini sectors from the mini
            // stream, chained through miniFat_; a larger one is read as whole sectors through
            // fat_. With a cutoff of 4096, a 3000-byte stream takes the first path.
            if (size < miniCutoff_)
                return chain(miniFat_, start, 64, &miniStream_, size);
            return chain(fat_, start, sectorSize_, nullptr, size);
        }
        return std::nullopt;
    }

private:
    // Sector n begins one sector past the start of the file: with 512-byte sectors, sector 0 is at
    // byte 512 and sector 3 at byte 2048.
    const char* sector(std::uint32_t n) const { return bytes_.constData() + qint64(n + 1) * sectorSize_; }

    // The bytes of a chain of sectors (or of mini sectors inside `container`), cut to `size`
    // when it is known; a chain that leaves the file, loops or ends early is damage.
    QByteArray chain(const std::vector<std::uint32_t>& table, std::uint32_t start, int unit,
                     const QByteArray* container, qint64 size, bool mayBeEmpty = false) const {
        QByteArray out;
        // A chain that starts at a marker passes only when its size is 0, or when its size is
        // unknown and mayBeEmpty is set. A known size above 0 always fails here.
        if (start == kEndOfChain || start == kFreeSector) {
            if (size > 0 || (!mayBeEmpty && size != 0))
                damaged(QStringLiteral("a stream has no sectors"));
            return out;
        }
        // This count bounds both the sector numbers and the hops. A chain with more hops than
        // there are units must revisit one.
        const qint64 available = container ? container->size() / unit : sectorCount_;
        std::uint32_t at = start;
        for (qint64 hops = 0; at != kEndOfChain; ++hops) {
            if (at >= table.size() || qint64(at) >= available || hops > available)
                damaged(QStringLiteral("a stream's sector chain is broken"));
            // Whole units are appended even past the wanted size, and the truncate below removes
            // the excess. A 100-byte stream in 64-byte mini sectors reads 128 bytes and keeps 100.
            out.append(container ? container->constData() + qint64(at) * unit : sector(at), unit);
            // Once enough bytes are read the walk stops, without requiring the chain's end marker.
            if (size >= 0 && out.size() >= size)
                break;
            at = table[at];
        }
        if (size >= 0) {
            if (out.size() < size)
                damaged(QStringLiteral("a stream is shorter than its directory says"));
            out.truncate(size);
        }
        return out;
    }

    // sector() and chain() point straight into this buffer.
    const QByteArray& bytes_;
    int sectorSize_ = 512;
    qint64 sectorCount_ = 0;
    std::uint32_t miniCutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> miniFat_;
    QByteArray directory_;
    QByteArray miniStream_;
};

// The record types this check looks at. For the cell records among them, the code reads the row
// from the first 16 bits of data and the column from the next 16.
enum Record : std::uint16_t {
    Formula = 0x0006,
    Eof = 0x000A,
    FilePass = 0x002F,
    BoundSheet = 0x0085,
    MulRk = 0x00BD,
    RString = 0x00D6,
    LabelSst = 0x00FD,
    Number = 0x0203,
    Label = 0x0204,
    BoolErr = 0x0205,
    Rk = 0x027E,
    Bof = 0x0809,
};

struct SheetEntry {
    // The position of the sheet's BOF within the Workbook stream, taken from its BoundSheet
    // record.
    std::uint32_t offset;
    std::uint8_t type; // 0 worksheet, 1 macro sheet, 2 chart, 6 module
};

// Walks one substream from its BOF to its EOF and measures its cells. A sheet holds the
// substreams of its embedded charts, each with a BOF and EOF of its own, so the walk follows
// their nesting and measures only the sheet's own cells; a BOF where another sheet begins means
// this one lost its end.
SheetReach walkSheet(const QByteArray& stream, std::uint32_t offset, const QString& which,
                     const std::vector<SheetEntry>& sheets) {
    SheetReach reach;
    qint64 at = offset;
    bool first = true;
    int depth = 0;
    for (;;) {
        if (at + 4 > stream.size())
            damaged(QStringLiteral("%1 ends before its last record").arg(which));
        const char* r = stream.constData() + at;
        const std::uint16_t type = u16(r);
        const std::uint16_t size = u16(r + 2);
        if (at + 4 + size > stream.size())
            damaged(QStringLiteral("%1 has a record that runs past the end of the file").arg(which));
        if (first && type != Bof)
            damaged(QStringLiteral("%1 does not begin where the workbook says").arg(which));
        // A later BOF either opens an embedded substream, raising depth, or sits at another
        // sheet's recorded offset, which means this sheet never reached its EOF.
        if (!first && type == Bof) {
            if (std::any_of(sheets.begin(), sheets.end(),
                            [at](const SheetEntry& s) { return qint64(s.offset) == at; }))
                damaged(QStringLiteral("%1 has no end record").arg(which));
            ++depth;
        }
        first = false;
        const char* data = r + 4;
        // Inside a nested substream the switch runs on 0, which no case matches, so those records
        // never widen the reach.
        switch (depth == 0 ? type : 0) { // a chart's records are not the sheet's cells
        case Formula:
        case RString:
        case LabelSst:
        case Number:
        case Label:
        case BoolErr:
        case Rk:
            // Rows and columns are stored from 0, so a cell at row 0, column 2 makes the reach at
            // least 1 row and 3 columns.
            if (size >= 4) {
                reach.lastRow = std::max<long long>(reach.lastRow, u16(data) + 1);
                reach.lastColumn = std::max<long long>(reach.lastColumn, u16(data + 2) + 1);
            }
            break;
        case MulRk:
            if (size >= 6) {
                reach.lastRow = std::max<long long>(reach.lastRow, u16(data) + 1);
                // The record's last two bytes give the column that is measured; its first two give
                // the row.
                reach.lastColumn = std::max<long long>(reach.lastColumn, u16(data + size - 2) + 1);
            }
            break;
        default:
            break;
        }
        at += 4 + size;
        // Only an EOF at depth 0 ends the walk. An EOF inside a nested substream just closes that
        // level.
        if (type == Eof) {
            if (depth == 0)
                return reach;
            --depth;
        }
    }
}

} // namespace

std::optional<std::vector<SheetReach>> readBiffReach(const QByteArray& file) {
    static const QByteArray signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // A file without the compound-file signature is left to the office rather than counted as
    // damaged.
    if (!file.startsWith(signature))
        return std::nullopt;
    const CompoundFile compound(file);
    const auto workbook = compound.stream(QStringLiteral("Workbook"));
    if (!workbook)
        return std::nullopt; // BIFF5 and older keep a "Book" stream; not judged here
    const QByteArray& stream = *workbook;
    if (stream.size() < 8 || u16(stream.constData()) != Bof)
        damaged(QStringLiteral("its workbook stream does not begin with a workbook record"));
    // The 16 bits after the BOF's size are its version. Only 0x0600, BIFF8, is judged; other
    // versions return nothing.
    if (u16(stream.constData() + 4) != 0x0600)
        return std::nullopt;

    std::vector<SheetEntry> sheets;
    qint64 at = 0;
    // The workbook globals run from the first BOF to their EOF. Another BOF before that EOF means
    // the globals lost their end.
    for (bool first = true;; first = false) {
        if (at + 4 > stream.size())
            damaged(QStringLiteral("its workbook records end early"));
        const char* r = stream.constData() + at;
        const std::uint16_t type = u16(r);
        const std::uint16_t size = u16(r + 2);
        if (at + 4 + size > stream.size())
            damaged(QStringLiteral("a workbook record runs past the end of the file"));
        if (!first && type == Bof)
            damaged(QStringLiteral("its workbook records have no end"));
        if (type == FilePass)
            return std::nullopt; // encrypted: the office asks for the password
        if (type == BoundSheet) {
            if (size < 8)
                damaged(QStringLiteral("a sheet record is cut off"));
            // The data of a BoundSheet begins with the sheet's 32-bit offset, and data byte 5 is
            // its type.
            sheets.push_back({u32(r + 4), std::uint8_t(r[4 + 5])});
        }
        at += 4 + size;
        if (type == Eof)
            break;
    }

    std::vector<SheetReach> result;
    // Modules get no entry in the result. Charts and macro sheets are still walked for damage,
    // then reported with an empty reach. The sheet number in messages counts every BoundSheet,
    // modules included.
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (sheets[i].type == 6)
            continue; // a macro module, not a sheet
        const QString which = QStringLiteral("sheet %1").arg(i + 1);
        if (sheets[i].offset >= std::uint32_t(stream.size()))
            damaged(QStringLiteral("%1 lies outside the file").arg(which));
        const SheetReach reach = walkSheet(stream, sheets[i].offset, which, sheets);
        result.push_back(sheets[i].type == 0 ? reach : SheetReach{});
    }
    return result;
}

} // namespace tl::lo
