/*
 * Works out how a CSV file is written (encoding, separator, quoting, line ends, column count) and
 * turns that into the option strings used to read and write it again. detectCsvFormat samples the
 * raw bytes with splitRaw; importOptions and exportOptions format the resulting CsvFormat;
 * survivingRecords maps written records back onto the source bytes using splitRecords; parseCsv
 * splits decoded text. The splitters share one quoting rule: a quote opens quoting only at a
 * field's start, a doubled quote inside quotes is a literal quote, and a line end inside quotes
 * stays in the field.
 */
#include "csv_format.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace tl::lo {

namespace {

// Charset numbers for the option strings. charset() picks one from the detected encoding.
constexpr int kUtf8 = 76;
constexpr int kWindows1252 = 1;
constexpr int kIso8859_1 = 12;
// Separator detection looks only at the first 200 records.
constexpr int kSampleRecords = 200;

// The fields of each record in the sample as (text, quoted) pairs; quotes are ASCII in every
// encoding handled here, so the raw bytes can be split before decoding.
struct RawField {
    // Only two flags are kept for each field: whether it opened with a quote, and whether any
    // content was seen. The separator and quoting checks need no more than that.
    bool quoted = false;
    bool empty = true;
};

// A maxRecords above 0 stops after that many records, and 0 reads everything. A quoted empty field
// is quoted but still empty. Bytes after a closing quote and before the next separator count as
// content of the same field.
std::vector<std::vector<RawField>> splitRaw(const QByteArray& bytes, char sep, int maxRecords) {
    std::vector<std::vector<RawField>> records;
    std::vector<RawField> record;
    RawField field;
    bool inQuotes = false;
    bool fieldStart = true;
    const int n = bytes.size();
    for (int i = 0; i < n; ++i) {
        const char ch = bytes[i];
        if (inQuotes) {
            if (ch == '"') {
                if (i + 1 < n && bytes[i + 1] == '"') {
                    ++i;
                    field.empty = false;
                } else {
                    inQuotes = false;
                }
            } else {
                field.empty = false;
            }
            continue;
        }
        if (ch == '"' && fieldStart) {
            inQuotes = true;
            field.quoted = true;
            fieldStart = false;
        } else if (ch == sep) {
            record.push_back(field);
            field = RawField{};
            fieldStart = true;
        } else if (ch == '\n' || ch == '\r') {
            // CR LF counts as one line end, and a lone CR also ends a record.
            if (ch == '\r' && i + 1 < n && bytes[i + 1] == '\n')
                ++i;
            record.push_back(field);
            records.push_back(std::move(record));
            record.clear();
            field = RawField{};
            fieldStart = true;
            if (maxRecords > 0 && int(records.size()) >= maxRecords)
                return records;
        } else {
            field.empty = false;
            fieldStart = false;
        }
    }
    // A last record with no line end is kept if anything of it was read. Data ending in a line end
    // adds no empty record.
    if (!fieldStart || !record.empty() || !field.empty) {
        record.push_back(field);
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace

// Checks strict UTF-8 one lead byte at a time, and pure ASCII passes. For example, C3 A9 has one
// continuation byte and gives 0xE9, which is at least the two-byte minimum of 0x80, so it passes.
bool isUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const uchar b = p[i];
        int extra;
        uint cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the data fails.
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        static const uint minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

int CsvFormat::charset() const {
    // The BOM and no-BOM UTF-8 cases share one charset; only SingleByte uses the charset chosen at
    // detection.
    return encoding == Encoding::SingleByte ? singleByteCharset : kUtf8;
}

QString CsvFormat::importOptions() const {
    QStringList formats;
    // Each column is listed as its 1-based number followed by 2, and the list is joined with
    // slashes, so three columns give 1/2/2/2/3/2. The separator goes in as its byte value, 44 for
    // a comma.
    for (int c = 1; c <= columns; ++c)
        formats << QString::number(c) << QStringLiteral("2");
    // separator, quote, charset, first line, column formats (all text), language, quoted field
    // as text, detect special numbers, -, -, trim spaces, -, evaluate formulas
    return QStringLiteral("%1,34,%2,1,%3,1033,true,false,false,false,false,0,false")
        .arg(int(uchar(separator)))
        .arg(charset())
        .arg(formats.join('/'));
}

QString CsvFormat::exportOptions() const {
    // separator, quote, charset, -, -, language, quote all text, -, save as shown, formulas,
    // trim spaces
    return QStringLiteral("%1,34,%2,1,,1033,%3,false,true,false,false")
        .arg(int(uchar(separator)))
        .arg(charset())
        .arg(quoteAll ? QStringLiteral("true") : QStringLiteral("false"));
}

CsvFormat detectCsvFormat(const QByteArray& bytes) {
    CsvFormat format;
    // A BOM is stripped from body, and every later check sees body. Without a BOM, any sequence
    // that is not strict UTF-8 makes the file single-byte.
    QByteArray body = bytes;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        format.encoding = CsvFormat::Encoding::Utf8Bom;
        body = bytes.mid(3);
    } else if (!isUtf8(bytes)) {
        format.encoding = CsvFormat::Encoding::SingleByte;
        // Bytes that Windows-1252 leaves undefined would be lost on the way back.
        const bool undefined = std::any_of(bytes.begin(), bytes.end(), [](char c) {
            const uchar u = uchar(c);
            return u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D;
        });
        // Any of those five bytes selects ISO-8859-1, which defines all 256 byte values; otherwise
        // Windows-1252 is used.
        format.singleByteCharset = undefined ? kIso8859_1 : kWindows1252;
    }

    // The separator: the candidate that splits most sampled lines into the same number (> 1) of
    // fields; ties go to the earlier candidate.
    const std::array<char, 4> candidates{',', ';', '\t', '|'};
    // With 10 lines of 3 comma-separated fields, the comma scores 10. A semicolon that splits none
    // of them sees only width-1 records, which are not counted, so it scores 0. Because the best
    // score starts at 0, the separator is assigned only when some candidate splits at least one
    // line.
    int bestScore = 0;
    for (char sep : candidates) {
        const auto records = splitRaw(body, sep, kSampleRecords);
        std::map<size_t, int> widths;
        for (const auto& r : records)
            if (r.size() > 1)
                ++widths[r.size()];
        int score = 0;
        for (const auto& [width, count] : widths)
            score = std::max(score, count);
        if (score > bestScore) {
            bestScore = score;
            format.separator = sep;
        }
    }

    // original holds the body without any BOM.
    format.original = body;
    const auto records = splitRaw(body, format.separator, 0);
    int quoted = 0, unquoted = 0;
    // The whole body is split again with the chosen separator. columns is the widest record and is
    // at least 1. Empty unquoted fields count neither for quoteAll nor against it.
    size_t columns = 1;
    for (const auto& r : records) {
        columns = std::max(columns, r.size());
        for (const auto& f : r) {
            if (f.quoted)
                ++quoted;
            else if (!f.empty)
                ++unquoted;
        }
    }
    format.quoteAll = quoted > 0 && unquoted == 0;
    int crlfEnds = 0, lfEnds = 0;
    bool inQuotes = false;
    // Line ends are counted only outside quotes, toggling at every quote, so the two quotes of a
    // doubled quote cancel. crlf is set only when every counted line end is CR LF; a body with no
    // line ends gets false.
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] == '"')
            inQuotes = !inQuotes;
        else if (body[i] == '\n' && !inQuotes)
            ++(i > 0 && body[i - 1] == '\r' ? crlfEnds : lfEnds);
    }
    format.crlf = crlfEnds > 0 && lfEnds == 0;
    // A first line of exactly sep= plus the separator, ended by LF or CR LF, is recorded. Offset 5
    // is where that line ends, because sep= and the separator take five bytes.
    format.separatorLine = body.startsWith(QByteArray("sep=") + format.separator) &&
                           (body.mid(5, 1) == "\n" || body.mid(5, 2) == "\r\n");
    format.columns = int(columns);
    return format;
}

// Adds a CR before each LF outside quotes that does not already follow one. Existing CR LF pairs,
// lone CRs and line breaks inside quoted fields stay as they are. The reserve allows for one added
// byte per 16.
QByteArray withCrlfLineEnds(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 16);
    bool inQuotes = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char ch = bytes[i];
        if (ch == '"')
            inQuotes = !inQuotes;
        else if (ch == '\n' && !inQuotes && (i == 0 || bytes[i - 1] != '\r'))
            out += '\r';
        out += ch;
    }
    return out;
}

namespace {

struct RawRecord {
    // begin and end are byte offsets into the split buffer, so mid(begin, end - begin) gives the
    // record with its line end.
    qsizetype begin = 0;
    qsizetype end = 0; // past the line end
    std::vector<QByteArray> fields;
};

// Unlike splitRaw, this keeps each field's unquoted bytes and the record's byte span. pending is
// set by any byte read outside quotes, so a final record with no line end is still returned.
std::vector<RawRecord> splitRecords(const QByteArray& bytes, char sep) {
    std::vector<RawRecord> records;
    RawRecord record;
    QByteArray field;
    bool inQuotes = false;
    bool fieldStart = true;
    bool pending = false;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char ch = bytes[i];
        if (inQuotes) {
            if (ch == '"') {
                if (i + 1 < n && bytes[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += ch;
            }
            continue;
        }
        pending = true;
        if (ch == '"' && fieldStart) {
            inQuotes = true;
            fieldStart = false;
        } else if (ch == sep) {
            record.fields.push_back(std::exchange(field, {}));
            fieldStart = true;
        } else if (ch == '\n' || ch == '\r') {
            if (ch == '\r' && i + 1 < n && bytes[i + 1] == '\n')
                ++i;
            record.fields.push_back(std::exchange(field, {}));
            record.end = i + 1;
            records.push_back(std::move(record));
            record = RawRecord{};
            record.begin = i + 1;
            fieldStart = true;
            pending = false;
        } else {
            field += ch;
            fieldStart = false;
        }
    }
    if (pending) {
        record.fields.push_back(std::move(field));
        record.end = n;
        records.push_back(std::move(record));
    }
    // Short rows come back padded with empty fields: compare without trailing empty ones.
    for (auto& r : records)
        while (!r.fields.empty() && r.fields.back().isEmpty())
            r.fields.pop_back();
    return records;
}

} // namespace

// For each written record in order, finds the next source record at or after the last match with
// equal fields, and copies that record's own bytes. Returns nullopt as soon as a written record
// has no such match. With source records A, B, C and written A, C, the result is the bytes of A
// followed by those of C.
std::optional<QByteArray> survivingRecords(const QByteArray& source, const QByteArray& written,
                                           char separator) {
    const auto from = splitRecords(source, separator);
    const auto to = splitRecords(written, separator);
    QByteArray result;
    result.reserve(source.size());
    size_t j = 0;
    for (const auto& record : to) {
        while (j < from.size() && from[j].fields != record.fields)
            ++j;
        if (j == from.size())
            return std::nullopt;
        // Copying from the source keeps its quoting, encoding and line ends byte for byte.
        result += source.mid(from[j].begin, from[j].end - from[j].begin);
        ++j;
    }
    return result;
}

// The same rules as splitRecords, applied to decoded text. Trailing empty fields are kept and no
// byte spans are recorded. A blank line yields one record holding one empty field, and text ending
// in a line end gets no extra record.
std::vector<std::vector<QString>> parseCsv(const QString& text, QChar separator) {
    std::vector<std::vector<QString>> records;
    std::vector<QString> record;
    QString field;
    bool inQuotes = false;
    bool fieldStart = true;
    bool pending = false; // something of the current record has been read
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text[i];
        if (inQuotes) {
            if (ch == u'"') {
                if (i + 1 < n && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += ch;
            }
            continue;
        }
        if (ch == u'"' && fieldStart) {
            inQuotes = true;
            fieldStart = false;
            pending = true;
        } else if (ch == separator) {
            record.push_back(std::move(field));
            field.clear();
            fieldStart = true;
            pending = true;
        } else if (ch == u'\n' || ch == u'\r') {
            if (ch == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
            fieldStart = true;
            pending = false;
        } else {
            field += ch;
            fieldStart = false;
            pending = true;
        }
    }
    if (pending) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace tl::lo
