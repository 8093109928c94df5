// The records of a CSV file read as they stream past, in blocks, so that a file of any size
// takes no more memory than its longest record.
#pragma once

#include "csv_format.h"

#include <QByteArray>
#include <QIODevice>

namespace tl::csv {

class CsvRecordStream {
public:
    // `device` is read from its current place (after any byte-order mark). UTF-16 text is read
    // as UTF-8, which the tokenizer splits. A record longer than `longestRecord` bytes fails.
    CsvRecordStream(QIODevice& device, CsvFormat::Encoding encoding, char separator, qsizetype longestRecord);

    // The next record and its bytes (UTF-8 for UTF-16 text, else the file's own), which hold
    // until the next call; false at the end. Throws CsvInputError for what cannot be read.
    bool next(CsvRecord& record, QByteArrayView& bytes);
    // The line of the file on which the last record begins, from 1.
    qint64 line() const { return line_; }

private:
    void fill(qsizetype atLeast);

    QIODevice& device_;
    CsvFormat::Encoding encoding_;
    char separator_;
    qsizetype longest_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool end_ = false;
    qint64 line_ = 0;
    qint64 nextLine_ = 1;
    // UTF-16: a byte or a high surrogate left over from the last block.
    QByteArray carry_;
};

// Why a file cannot be read, with the line where that shows.
struct CsvInputError {
    qint64 line = 0;
    QString why;
};

} // namespace tl::csv
