// Any bytes as an XML part, read by the quick reader in pieces whose size the first byte
// chooses and by expat: where the quick reader reads the part at all, expat must read it too
// and give the handler exactly the same events.
#include "xml_events.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const qsizetype piece = qsizetype(data[0] % 32) + 1;
    const QByteArray xml(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const auto quick = tl::test::quickEvents(xml, piece);
    if (!quick)
        return 0;
    const auto expat = tl::test::expatEvents(xml);
    if (!expat) {
        std::fprintf(stderr, "the quick reader read what expat refuses\n");
        std::abort();
    }
    if (*quick != *expat) {
        std::fprintf(stderr, "quick: %s\nexpat: %s\n", quick->c_str(), expat->c_str());
        std::abort();
    }
    return 0;
}
