// A number format code and a value from any bytes: wherever the UTF-8 fast path writes a text,
// it must be byte for byte what the full renderer shows, the renderer must not decline the
// value, and a declined value must leave the text as it was.
//
// Bytes 0-7: the value's bits; byte 8: bit 0 the 1904 date system, bit 1 the value taken
// instead as bytes 0-7 as a whole number over a power of ten (bits 2-5), where rounding is
// decided; the rest: the code in UTF-8.
#include "number_format.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(const tl::ooxml::NumberFormat& format, double value, bool date1904) {
    static const std::string before = "<before>";
    std::string out = before;
    if (!format.appendShown(value, date1904, out)) {
        if (out != before)
            std::abort();
        return;
    }
    const std::optional<QString> full = format.render(value, date1904);
    if (!full || out.compare(0, before.size(), before) != 0 ||
        out.substr(before.size()) != full->toStdString())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tl::ooxml;
    if (size < 9)
        return 0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, data, sizeof bits);
    double value = 0;
    const std::uint8_t flags = data[8];
    if (flags & 2) {
        // 15 significant digits at most, as cells hold them.
        const auto whole = std::int64_t(bits % 2000000000000000ULL) - 1000000000000000LL;
        value = double(whole) / std::pow(10.0, (flags >> 2) & 15);
    } else {
        std::memcpy(&value, &bits, sizeof value);
    }
    const bool date1904 = flags & 1;
    const QString code = QString::fromUtf8(reinterpret_cast<const char*>(data) + 9, qsizetype(size - 9));
    check(NumberFormat(code), value, date1904);
    std::string general;
    if (appendGeneral(value, general)) {
        const std::optional<QString> full = renderGeneral(value);
        if (!full || general != full->toStdString())
            std::abort();
    } else if (!general.empty()) {
        std::abort();
    }
    return 0;
}
