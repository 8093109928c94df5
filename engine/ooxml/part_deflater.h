// A rewritten part deflated as its bytes come, on the cores there are: the package writer stores
// the result as it is, so a large sheet is never held inflated a second time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tl::ooxml {

// A raw deflate stream (no zlib or gzip wrapper, as a zip entry holds it) and what the entry's
// headers say of it.
struct DeflatedPart {
    std::string data;
    std::uint32_t crc = 0;  // CRC-32 of the inflated bytes
    std::uint64_t size = 0; // inflated bytes
};

class PartDeflater {
public:
    PartDeflater();
    ~PartDeflater();
    PartDeflater(const PartDeflater&) = delete;
    PartDeflater& operator=(const PartDeflater&) = delete;

    void write(std::string_view bytes);
    // The whole stream; the deflater is spent.
    DeflatedPart finish();
    // Compressed bytes held so far, for a caller that counts its memory.
    std::uint64_t held() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

DeflatedPart deflatePart(std::string_view whole);

} // namespace tl::ooxml
