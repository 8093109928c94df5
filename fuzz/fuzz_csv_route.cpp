// Any bytes as a CSV file on the in-process route: opened (or declined, or failed with the
// line), read as a stream, saved with nothing deleted, which must give the input back byte for
// byte, then saved without its even rows and without its first column. A failure must be an
// AppError or a decline, never a crash, a hang or unbounded memory.
#include "app_error.h"
#include "csv_workbook.h"
#include "fuzz_input.h"

#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString folder = QFileInfo(tl::fuzz::inputPath()).path();
    const QString path = folder + QStringLiteral("/book.csv");
    const QString out = folder + QStringLiteral("/out/book.csv");
    if (!tl::fuzz::writeInput(path, data, size))
        return 0;
    QDir().mkpath(folder + QStringLiteral("/out"));
    try {
        QString declined;
        const auto book = tl::csv::openCsvWorkbook(path, &declined);
        if (!book)
            return 0;
        tl::Worksheet& sheet = book->worksheet(1);
        tl::StreamedSheet* stream = sheet.streamed();
        if (!stream)
            std::abort();
        int rows = 0;
        stream->readRows([&](int row, std::span<const QStringView>) { rows = row; });
        book->saveAs(out);
        QFile saved(out);
        if (!saved.open(QIODevice::ReadOnly) ||
            saved.readAll() != QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)))
            std::abort();
        std::vector<int> even;
        for (int r = 2; r <= rows; r += 2)
            even.push_back(r);
        stream->dropLines(true, even);
        book->saveAs(out);
        stream->dropLines(false, {1});
        book->saveAs(out);
    } catch (const tl::AppError&) {
    }
    return 0;
}
