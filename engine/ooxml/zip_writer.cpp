/*
 * Writes a zip archive front to back to a descriptor, with each entry's CRC and sizes known before
 * its bytes. begin() writes a local header and records the entry with its offset. data() then
 * streams exactly the declared compressed bytes, and finish() writes the central directory and end
 * records from what begin() recorded. Calls must run begin, data until the declared size is
 * reached, further entries, then finish. put() buffers all output and counts offset_, and zip64
 * fields appear only where a size, offset or count does not fit its field.
 */
#include "zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace tl::ooxml {

namespace {

// A value equal to the maximum already counts as over, because a field holding 0xFFFFFFFF tells
// readers to take the real value from the zip64 extra field.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
// General-purpose flag bit 3 announces sizes after the data, so it is cleared: the local header
// here always carries them.
constexpr std::uint16_t kDataDescriptor = 1u << 3;
constexpr size_t kBuffer = size_t(1) << 18;

// Little-endian, low byte first: v = 0x0102 with bytes = 2 appends 0x02 then 0x01.
void le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// The date and time as the zip format keeps them, in local time as libzip and the office read
// them; before 1980 they cannot be written and become its first day.
std::pair<std::uint16_t, std::uint16_t> dosTime(std::time_t t) {
    struct tm tm {};
    // A time of 0, or one before 1980, becomes 1980-01-01 00:00: date (1 << 5) | 1 is month 1, day
    // 1, year offset 0.
    if (t == 0 || !localtime_r(&t, &tm) || tm.tm_year < 80)
        return {0, (1 << 5) | 1};
    // Seconds are kept in two-second units: 13:45:31 packs as (13 << 11) | (45 << 5) | 15.
    return {std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
            std::uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::system_error(n < 0 ? errno : EIO, std::generic_category());
        bytes.remove_prefix(size_t(n));
    }
}

bool sizesOver(const ZipWriter::Entry& e) {
    return e.size >= kMax32 || e.compressedSize >= kMax32;
}

} // namespace

ZipWriter::ZipWriter(int fd) : fd_(fd) {
    buffer_.reserve(kBuffer);
}

// The buffer is flushed before a piece that would overflow it, so a large piece written directly
// still lands after everything put before it. offset_ counts bytes as given, buffered or not.
void ZipWriter::put(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kBuffer)
        flush();
    offset_ += bytes.size();
    if (bytes.size() >= kBuffer)
        writeAll(fd_, bytes); // large pieces go straight to the file, not through the buffer
    else
        buffer_.append(bytes);
}

void ZipWriter::flush() {
    writeAll(fd_, buffer_);
    buffer_.clear();
}

// Throws unless the previous entry received all its declared bytes. The offset is recorded before
// the header is put, so it points at the header's signature.
void ZipWriter::begin(const Entry& given) {
    if (remaining_ != 0)
        throw std::logic_error("a zip entry was left short of its bytes");
    Entry e = given;
    e.flags = std::uint16_t(e.flags & ~kDataDescriptor);
    const bool zip64 = sizesOver(e);
    const auto [time, date] = dosTime(e.mtime);
    std::string h;
    le(h, 0x04034b50, 4);
    le(h, zip64 ? 45 : 20, 2);
    le(h, e.flags, 2);
    le(h, e.method, 2);
    le(h, time, 2);
    le(h, date, 2);
    le(h, e.crc, 4);
    // With zip64, both 32-bit size fields hold the marker, and extra field 0x0001 (16 bytes, 20
    // with its own header) holds both real sizes.
    le(h, zip64 ? kMax32 : e.compressedSize, 4);
    le(h, zip64 ? kMax32 : e.size, 4);
    le(h, e.name.size(), 2);
    le(h, zip64 ? 20 : 0, 2);
    h += e.name;
    if (zip64) {
        le(h, 0x0001, 2);
        le(h, 16, 2);
        le(h, e.size, 8);
        le(h, e.compressedSize, 8);
    }
    written_.push_back({e, offset_});
    put(h);
    // data() counts down from here. finish() and the next begin() refuse a nonzero remainder.
    remaining_ = e.compressedSize;
}

void ZipWriter::data(std::string_view bytes) {
    if (bytes.size() > remaining_)
        throw std::logic_error("a zip entry was given more bytes than it declared");
    remaining_ -= bytes.size();
    put(bytes);
}

void ZipWriter::finish() {
    if (remaining_ != 0)
        throw std::logic_error("a zip entry was left short of its bytes");
    const std::uint64_t directoryAt = offset_;
    for (const Written& w : written_) {
        const Entry& e = w.entry;
        std::string extra;
        // Only the values that overflow go into the extra field, in the order size, compressed
        // size, offset.
        if (e.size >= kMax32)
            le(extra, e.size, 8);
        if (e.compressedSize >= kMax32)
            le(extra, e.compressedSize, 8);
        if (w.offset >= kMax32)
            le(extra, w.offset, 8);
        const bool zip64 = !extra.empty();
        const std::uint16_t version = zip64 || sizesOver(e) ? 45 : 20;
        const auto [time, date] = dosTime(e.mtime);
        std::string h;
        le(h, 0x02014b50, 4);
        // The high byte holds the entry's madeBy, the low byte the version: 45 when zip64 is used,
        // 20 otherwise.
        le(h, (std::uint16_t(e.madeBy) << 8) | version, 2);
        le(h, version, 2);
        le(h, e.flags, 2);
        le(h, e.method, 2);
        le(h, time, 2);
        le(h, date, 2);
        le(h, e.crc, 4);
        le(h, std::min<std::uint64_t>(e.compressedSize, kMax32), 4);
        le(h, std::min<std::uint64_t>(e.size, kMax32), 4);
        le(h, e.name.size(), 2);
        le(h, zip64 ? extra.size() + 4 : 0, 2);
        le(h, 0, 2); // comment
        le(h, 0, 2); // disk
        le(h, 0, 2); // internal attributes
        le(h, e.externalAttributes, 4);
        le(h, std::min<std::uint64_t>(w.offset, kMax32), 4);
        h += e.name;
        if (zip64) {
            le(h, 0x0001, 2);
            le(h, extra.size(), 2);
            h += extra;
        }
        put(h);
    }
    const std::uint64_t directorySize = offset_ - directoryAt;
    const std::uint64_t count = written_.size();
    std::string end;
    // The zip64 end record covers its 44 bytes after the size field. Its locator points back at it
    // and names one disk.
    if (count >= kMax16 || directoryAt >= kMax32 || directorySize >= kMax32) {
        const std::uint64_t recordAt = offset_;
        le(end, 0x06064b50, 4);
        le(end, 44, 8);
        le(end, (3u << 8) | 45, 2);
        le(end, 45, 2);
        le(end, 0, 4);
        le(end, 0, 4);
        le(end, count, 8);
        le(end, count, 8);
        le(end, directorySize, 8);
        le(end, directoryAt, 8);
        le(end, 0x07064b50, 4);
        le(end, 0, 4);
        le(end, recordAt, 8);
        le(end, 1, 4);
    }
    le(end, 0x06054b50, 4);
    le(end, 0, 2);
    le(end, 0, 2);
    le(end, std::min<std::uint64_t>(count, kMax16), 2);
    le(end, std::min<std::uint64_t>(count, kMax16), 2);
    le(end, std::min<std::uint64_t>(directorySize, kMax32), 4);
    le(end, std::min<std::uint64_t>(directoryAt, kMax32), 4);
    le(end, 0, 2);
    put(end);
    // The end record must reach the descriptor, since nothing is put after finish().
    flush();
}

} // namespace tl::ooxml
