// Any bytes as a CSV file: the tokenizer, format detection with the filter options and limits
// made from it, the parser of the office's export, the line-end rewrite (which must not change
// its own output), and the write-back of surviving records with the input's second half
// standing in for the office's export.
#include "csv_format.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tl::csv;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const CsvFormat format = detectCsvFormat(bytes);
    (void)format.importOptions();
    (void)format.exportOptions();
    (void)csvLimitFault(format, SheetLimits{1048576, 16384, 32767});
    (void)splitCsv(bytes, format.separator);
    (void)parseCsv(bytes, format.separator);
    (void)csvFileBytes(format, bytes);
    for (CsvLineEnd end : {CsvLineEnd::CrLf, CsvLineEnd::Lf, CsvLineEnd::Cr}) {
        const QByteArray once = withLineEnds(bytes, format.separator, end);
        if (withLineEnds(once, format.separator, end) != once)
            std::abort();
    }
    const qsizetype half = bytes.size() / 2;
    (void)survivingRecords(QByteArrayView(bytes).first(half), QByteArrayView(bytes).sliced(half),
                           format.separator);
    (void)survivingRecords(bytes, bytes, format.separator);
    return 0;
}
