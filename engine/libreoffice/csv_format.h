// Comma-separated text: recognising how a file is written (separator, quoting, encoding) so that
// the office reads and writes it the same way, and parsing the office's own exports.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace tl::lo {

struct CsvFormat {
    enum class Encoding { Utf8, Utf8Bom, SingleByte };
    char separator = ',';
    // Every non-empty field of the file is quoted (else only where needed).
    bool quoteAll = false;
    Encoding encoding = Encoding::Utf8;
    // The office's text-encoding number for the single-byte fallback (Windows-1252, or ISO 8859-1
    // when the file holds bytes that 1252 leaves undefined).
    int singleByteCharset = 1;
    // The most fields on one line; every column is read as text so that nothing is reformatted.
    int columns = 1;
    // The file begins with Excel's "sep=X" line, which the office writes back quoted.
    bool separatorLine = false;
    // Lines end in CR LF (the office writes LF).
    bool crlf = false;
    // The file's bytes after any BOM, as loaded: a save puts the surviving records back in
    // their own bytes.
    QByteArray original;

    int charset() const;
    // Filter options of "Text - txt - csv (StarCalc)" for loading and for storing.
    QString importOptions() const;
    QString exportOptions() const;
};

CsvFormat detectCsvFormat(const QByteArray& bytes);

// RFC 4180 records (quoted fields may hold separators, quotes as "" and line breaks; lines end
// in LF or CRLF; a final line break ends the last record).
std::vector<std::vector<QString>> parseCsv(const QString& text, QChar separator = u',');

// The office's CSV output with every line end outside quoted fields made CR LF (line breaks
// inside quoted fields stay as they are).
QByteArray withCrlfLineEnds(const QByteArray& bytes);

// When the office's export after deleting rows (`written`) holds exactly a subsequence of the
// source's records, those records in their original bytes (quoting, line ends, short rows and
// all); an empty result otherwise (columns went, or a text changed). Both without a BOM.
std::optional<QByteArray> survivingRecords(const QByteArray& source, const QByteArray& written,
                                           char separator);

// True when the bytes are valid UTF-8.
bool isUtf8(const QByteArray& bytes);

} // namespace tl::lo
