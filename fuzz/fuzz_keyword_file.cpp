// Any bytes as a keyword list file.
#include "keyword_list.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList keywords = tl::KeywordsFromBytes(bytes);
    // Every keyword is a piece of one decoded text: together they cannot outgrow it.
    qsizetype total = 0;
    for (const QString& k : keywords)
        total += k.size();
    if (total > tl::DecodeKeywordText(bytes).size())
        std::abort();
    return 0;
}
