// Comma-separated text: recognising how a file is written (separator, quoting, encoding, line
// ends) so that the office reads and writes it the same way, and putting the office's output
// back into the file's own form. Pure functions of bytes: nothing here talks to the office.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

namespace tl::csv {

enum class CsvLineEnd { None, Lf, CrLf, Cr };

// One record as written: its fields' texts (quotes removed, "" made ", line breaks inside quotes
// as written) and where it lies in the bytes, line end included.
struct CsvRecord {
    struct Field {
        QByteArray text;
        bool quoted = false;
        // Quoting that readers take in different ways: text after the closing quote, or a
        // quote never closed.
        bool strayQuote = false;
        // Where the field lies in the bytes, quotes included.
        qsizetype begin = 0;
        qsizetype end = 0;
    };
    std::vector<Field> fields;
    qsizetype begin = 0;
    qsizetype end = 0;
    CsvLineEnd lineEnd = CsvLineEnd::None;
};

// Reads the records of RFC 4180 text one at a time: a quote opens a quoted field only at the
// start of a field; quoted fields may hold separators, "" and line breaks; records end in LF,
// CR LF or a bare CR; a final line break ends the last record. Quotes, separators and line ends
// are ASCII in every encoding handled here (UTF-8 and single-byte), so the bytes are split
// before any decoding.
class CsvTokenizer {
public:
    CsvTokenizer(QByteArrayView bytes, char separator) : bytes_(bytes), separator_(separator) {}
    // Fills `record` with the next record; false at the end of the bytes.
    bool next(CsvRecord& record);

private:
    QByteArrayView bytes_;
    char separator_;
    qsizetype pos_ = 0;
};

// Every record of the bytes.
std::vector<CsvRecord> splitCsv(QByteArrayView bytes, char separator);

struct CsvFormat {
    enum class Encoding { Utf8, Utf8Bom, SingleByte, Utf16Le, Utf16Be };
    char separator = ',';
    // Every non-empty field of the file is quoted (else only where needed).
    bool quoteAll = false;
    Encoding encoding = Encoding::Utf8;
    // UTF-16 files only: the file begins with a byte-order mark.
    bool utf16Bom = false;
    // The office's text-encoding number for the single-byte fallback (Windows-1252, or ISO 8859-1
    // when the file holds bytes that 1252 leaves undefined).
    int singleByteCharset = 1;
    // The most fields on one line; every column is read as text so that nothing is reformatted.
    int columns = 1;
    // Records in the file (lines, counting line breaks inside quotes as part of their record).
    qsizetype records = 0;
    // The longest field, in the office's characters (UTF-16 code units).
    qsizetype longestField = 0;
    // The file begins with Excel's "sep=X" line, which the office writes back quoted.
    bool separatorLine = false;
    // How every record ends (LF also stands for a mix of kinds, which comes back as LF).
    CsvLineEnd lineEnd = CsvLineEnd::Lf;
    // The file holds no LF byte at all (old Mac files: line breaks inside quotes are CR too).
    bool noLf = false;
    // The file's text after any BOM, as the office is given it: the file's own bytes, or for
    // UTF-16 files the same text in UTF-8. A save puts the surviving records back in their
    // own bytes.
    QByteArray original;
    // Why the file cannot be loaded without losing something (empty when it can).
    QString fault;

    bool utf16() const { return encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be; }
    int charset() const;
    // Filter options of "Text - txt - csv (StarCalc)" for loading and for storing.
    QString importOptions() const;
    QString exportOptions() const;
};

CsvFormat detectCsvFormat(const QByteArray& bytes);

// The separator of text whose records begin `body` (UTF-8, or single-byte): the candidate that
// splits most of the first records into the same number (> 1) of fields. With `whole` false the
// bytes are only the start of the text: nothing when a record counted may go on past them.
std::optional<char> chooseSeparator(QByteArrayView body, bool whole = true);
// Which byte order the NULs of the start of a file without a mark point to, when it looks like
// UTF-16 (true: big-endian).
std::optional<bool> utf16ByNuls(QByteArrayView bytes);
// Whether single-byte text holding these bytes is read as ISO 8859-1 rather than Windows-1252:
// one of them is a byte that 1252 leaves undefined.
bool undefinedInWindows1252(QByteArrayView bytes);
// How many characters of UTF-16 text one field of UTF-8 (or single-byte) bytes is in the office.
qsizetype officeFieldLength(const QByteArray& text, bool utf8);

// What a sheet holds at most.
struct SheetLimits {
    qsizetype rows = 0;
    int columns = 0;
    qsizetype cellLength = 0;
};
// Why a file of this format does not fit a sheet of these limits (empty when it does).
QString csvLimitFault(const CsvFormat& format, const SheetLimits& limits);

// The office's own CSV export (UTF-8, with or without a BOM) as records of texts.
std::vector<std::vector<QString>> parseCsv(QByteArrayView utf8, char separator = ',');

// The bytes to store for a CSV file of `format`, from the office's export of the edited sheet
// (in the encoding of `format.exportOptions()`). When the export holds exactly a subsequence of
// the loaded records, those records in their original bytes (quoting, line ends, short rows and
// all); otherwise (columns went) the export, with the file's separator line and line ends
// restored. In both cases with the file's BOM and in the file's encoding.
QByteArray csvFileBytes(const CsvFormat& format, const QByteArray& exported);

// When the office's export after deleting rows (`written`) holds exactly a subsequence of the
// source's records, those records in their original bytes; nothing otherwise. Both without a
// BOM. Line breaks inside fields compare equal whatever their kind: the office reads CR and
// CR LF inside quotes as LF.
std::optional<QByteArray> survivingRecords(QByteArrayView source, QByteArrayView written, char separator);

// The bytes with every line end outside quoted fields made `lineEnd` (line breaks inside
// quoted fields stay as they are unless `insideToo`).
QByteArray withLineEnds(QByteArrayView bytes, char separator, CsvLineEnd lineEnd, bool insideToo = false);

// The file names read as comma-separated text (.csv, .tsv, .tab, .txt, any letter case).
bool isCsvName(const QString& path);
// A binary workbook under a text name (an .xls compound file, a zip package): the office reads
// it by its contents, not as text.
bool looksBinary(QByteArrayView head);

// The text as UTF-16 bytes in the given byte order, without a mark.
QByteArray encodeUtf16(const QString& text, bool bigEndian);

// True when the bytes are valid UTF-8.
bool isUtf8(QByteArrayView bytes);

} // namespace tl::csv
