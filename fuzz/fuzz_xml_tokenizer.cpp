// Any bytes as an XML part, read by the route's tokenizer in pieces whose size the first byte
// chooses, through the writer's cursor, and by expat. Where the route reads the part, expat
// must read it too and give the handler exactly the same events, and the cursor must give them
// and every byte back; where the route calls it malformed, expat must refuse it; where expat
// refuses it, the route must not read it. A decline (the part goes to the office) is always
// allowed.
#include "xml_events.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void fail(const char* why, const std::string& detail) {
    std::fprintf(stderr, "%s\n%s\n", why, detail.c_str());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    using Outcome = tl::test::OurEvents::Outcome;
    const qsizetype piece = qsizetype(data[0] % 32) + 1;
    const QByteArray xml(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const auto ours = tl::test::ourEvents(xml, piece);
    const auto expat = tl::test::expatEvents(xml);
    if (ours.outcome == Outcome::Malformed && expat)
        fail("the route refused what expat reads", ours.log);
    if (ours.outcome == Outcome::Read) {
        if (!expat)
            fail("the route read what expat refuses", ours.log);
        if (ours.log != *expat)
            fail("the route and expat differ", "route: " + ours.log + "\nexpat: " + *expat);
        const auto cursor = tl::test::cursorEvents(xml);
        if (!cursor.read || !cursor.bytesKept || cursor.log != ours.log)
            fail("the cursor and the reader differ", "cursor: " + cursor.log + "\nreader: " + ours.log);
    }
    return 0;
}
