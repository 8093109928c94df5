// Any bytes as a cursor file: either an image with its hot spot inside, or AppError.
#include "app_error.h"
#include "hand_cursor.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        QPoint hotSpot;
        const QImage image = tl::cursorImageFromBytes(bytes, &hotSpot);
        if (image.isNull() || !image.rect().contains(hotSpot))
            std::abort();
    } catch (const tl::AppError&) {
    }
    return 0;
}
