// A zip archive written entry by entry onto a file, each entry's data handed over already
// compressed: copied parts keep the bytes they were stored with, rewritten ones are deflated
// by their writer. Sizes and checksums are known before each entry, so every header is written
// once, in order, and the file is never read back. ZIP64 records are written where a size, an
// offset or the number of entries needs them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tl::ooxml {

class ZipWriter {
public:
    struct Entry {
        std::string name; // as stored, bytes as they are
        std::uint16_t method = 8;
        std::uint16_t flags = 0; // general purpose bits; the data descriptor bit is cleared
        std::time_t mtime = 0;   // 0: the zip format's earliest date
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
        std::uint8_t madeBy = 3; // host system of the external attributes (3: Unix)
        std::uint32_t externalAttributes = 0;
    };

    // Writes onto `fd`, which stays the caller's. Throws std::system_error when a write fails.
    explicit ZipWriter(int fd);
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // The entry's header; then exactly entry.compressedSize bytes through data().
    void begin(const Entry& entry);
    void data(std::string_view bytes);
    // The central directory. Throws std::logic_error when an entry got other than its bytes.
    void finish();

private:
    struct Written {
        Entry entry;
        std::uint64_t offset;
    };
    void put(std::string_view bytes);
    void flush();
    int fd_;
    std::string buffer_;
    std::uint64_t offset_ = 0;
    std::uint64_t remaining_ = 0;
    std::vector<Written> written_;
};

} // namespace tl::ooxml
