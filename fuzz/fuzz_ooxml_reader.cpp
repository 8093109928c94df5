// Any bytes as an .xlsx given to the native reader: opening, reading every part it knows,
// rendering every cell, and a deletion on each sheet. A failure must be an AppError or a
// decline, never a crash, a hang or unbounded memory.
#include "fuzz_input.h"
#include "native_walk.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = tl::fuzz::inputPath();
    if (tl::fuzz::writeInput(path, data, size))
        tl::fuzz::walkNativeWorkbook(path);
    return 0;
}
