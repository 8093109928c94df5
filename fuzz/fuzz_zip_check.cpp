// Any bytes as a workbook file given to the archive check; the file lives in memory-backed
// storage when the system has it.
#include "app_error.h"
#include "fuzz_input.h"
#include "zip_check.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = tl::fuzz::inputPath();
    if (!tl::fuzz::writeInput(path, data, size))
        return 0;
    try {
        tl::lo::checkWorkbookFile(path);
    } catch (const tl::AppError&) {
    }
    return 0;
}
