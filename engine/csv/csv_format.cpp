/*
 * Splits CSV bytes into records with one tokenizer that the other routines reuse: detection runs
 * it to learn separator, quoting, line ends and widths, chooseSeparator runs it once per
 * candidate, and survivingRecords runs two side by side. detectCsvFormat comes first, since the
 * options strings and csvFileBytes read the format it fills. UTF-16 input becomes UTF-8 there and
 * is kept as format.original, which csvFileBytes matches the office's export against before
 * encoding the result back.
 */
#include "csv_format.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <utility>

namespace tl::csv {

namespace {

constexpr int kUtf8 = 76;
constexpr int kWindows1252 = 1;
constexpr int kIso8859_1 = 12;
constexpr int kSampleRecords = 200;
// The start of a file without a byte-order mark that is looked at for UTF-16's NULs.
constexpr qsizetype kUtf16Sample = 4096;

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

QByteArrayView lineEndBytes(CsvLineEnd lineEnd) {
    switch (lineEnd) {
    case CsvLineEnd::Lf:
        return "\n";
    case CsvLineEnd::CrLf:
        return "\r\n";
    case CsvLineEnd::Cr:
        return "\r";
    case CsvLineEnd::None:
        break;
    }
    return {};
}

// The text of UTF-16 bytes (no BOM) in the given byte order; nothing when they are not UTF-16
// (an odd byte at the end, a lone surrogate).
std::optional<QString> decodeUtf16(QByteArrayView bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QString text(bytes.size() / 2, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    // wantLow is set after a high surrogate: a low unit is accepted only then, and anything else
    // after a high one fails. D800 DC00 passes; DC00 alone, D800 0041, or a high unit left at the
    // end returns nothing.
    bool wantLow = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar a = p[2 * i], b = p[2 * i + 1];
        const char16_t u = bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
        const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
        if (wantLow != low)
            return std::nullopt;
        wantLow = high;
        out[i] = u;
    }
    if (wantLow)
        return std::nullopt;
    return text;
}

} // namespace

// ASCII text in UTF-16 has a NUL in every other byte.
std::optional<bool> utf16ByNuls(QByteArrayView bytes) {
    // Only whole units of the first 4096 bytes are counted: 4097 bytes give 4096, 7 give 6. Byte i
    // is the first of its unit when i is even.
    const qsizetype n = std::min(bytes.size(), kUtf16Sample) & ~qsizetype(1);
    qsizetype even = 0, odd = 0;
    for (qsizetype i = 0; i < n; ++i)
        if (bytes[i] == '\0')
            ++(i % 2 == 0 ? even : odd);
    // Most characters of a CSV file (separators, digits, line ends) are ASCII: at least a
    // quarter of them, with few NULs on the other side (characters such as U+4E00 or the low
    // half of a surrogate pair put one there).
    const qsizetype units = n / 2;
    if (units == 0)
        return std::nullopt;
    // False means little-endian, whose ASCII units end in NUL. With 100 units, 30 NULs in odd
    // bytes and at most 7 in even ones give false; 30 and 10 give no verdict.
    if (odd * 4 >= units && even * 4 <= odd)
        return false;
    if (even * 4 >= units && odd * 4 <= even)
        return true;
    return std::nullopt;
}

// A CR LF inside quotes is one line break there.
qsizetype officeFieldLength(const QByteArray& text, bool utf8) {
    // Counts UTF-16 code units: in UTF-8 each ASCII or lead byte counts one, continuation bytes
    // none, and a four-byte lead one more; in single-byte text every byte counts. The CR of each
    // CR LF is skipped, so "a\r\nb" is 3.
    qsizetype length = 0;
    const auto* p = reinterpret_cast<const uchar*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const uchar b = p[i];
        if (b == '\r' && i + 1 < n && p[i + 1] == '\n')
            continue;
        if (!utf8 || b < 0x80 || b >= 0xC0)
            ++length;
        if (utf8 && b >= 0xF0)
            ++length; // a surrogate pair
    }
    return length;
}

namespace {

// The field's text with every line break made LF, as the office holds it.
QByteArray officeText(const QByteArray& text) {
    if (!text.contains('\r'))
        return text;
    QByteArray out = text;
    // CR LF goes first so that it becomes one LF, not two; the lone CRs left then become LF.
    out.replace("\r\n", "\n");
    out.replace('\r', '\n');
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Records

bool CsvTokenizer::next(CsvRecord& record) {
    const qsizetype n = bytes_.size();
    // Past the end there is no record: empty bytes give none, and a final line break does not
    // start an empty one.
    if (pos_ >= n)
        return false;
    // The record's fields are reused from the last one, so their texts keep their room.
    size_t count = 0;
    // Fields past count are reset on use, and the resize below drops those a longer earlier record
    // left, so record holds only this record's fields.
    const auto nextField = [&]() -> CsvRecord::Field& {
        if (count == record.fields.size())
            record.fields.emplace_back();
        CsvRecord::Field& f = record.fields[count++];
        f.text.truncate(0);
        f.quoted = f.strayQuote = false;
        f.begin = f.end = 0;
        return f;
    };
    record.begin = pos_;
    record.lineEnd = CsvLineEnd::None;
    const char* p = bytes_.data();
    CsvRecord::Field* field = &nextField();
    bool fieldStart = true;
    qsizetype i = pos_;
    while (i < n) {
        const char ch = p[i];
        if (fieldStart)
            field->begin = i;
        // A quote anywhere but at a field's start goes to the unquoted branch and stays in the
        // text as a character.
        if (ch == '"' && fieldStart) {
            // A quoted part: runs up to the next quote, "" standing for one.
            field->quoted = true;
            fieldStart = false;
            ++i;
            for (;;) {
                const qsizetype quote = bytes_.indexOf('"', i);
                // An unclosed quote takes every remaining byte, separators and line breaks
                // included, into this field, so the record runs to the end of the bytes.
                if (quote < 0) {
                    field->strayQuote = true;
                    field->text.append(p + i, n - i);
                    i = n;
                    break;
                }
                field->text.append(p + i, quote - i);
                i = quote + 1;
                // A doubled quote adds one quote and the quoted part goes on; a single one closes
                // it.
                if (i < n && p[i] == '"') {
                    field->text += '"';
                    ++i;
                } else {
                    break;
                }
            }
        } else if (ch == separator_) {
            field->end = i;
            field = &nextField();
            fieldStart = true;
            ++i;
        } else if (ch == '\n' || ch == '\r') {
            if (ch == '\r' && i + 1 < n && p[i + 1] == '\n') {
                record.lineEnd = CsvLineEnd::CrLf;
                ++i;
            } else {
                record.lineEnd = ch == '\n' ? CsvLineEnd::Lf : CsvLineEnd::Cr;
            }
            ++i;
            break;
        } else {
            // An unquoted run, or what follows a closing quote: kept as it stands.
            const qsizetype start = i;
            while (i < n && p[i] != separator_ && p[i] != '\n' && p[i] != '\r')
                ++i;
            field->text.append(p + start, i - start);
            // Text after a closing quote, as in "ab"c, is kept (abc) and marks the field stray.
            field->strayQuote = field->strayQuote || field->quoted;
            fieldStart = false;
        }
    }
    // When the bytes end right after a separator, as in "a,", the empty last field starts at 2,
    // not at the 0 it was reset to; after a line break its start is moved back before the line
    // end.
    if (fieldStart)
        field->begin = i - lineEndBytes(record.lineEnd).size();
    field->end = i - lineEndBytes(record.lineEnd).size();
    record.fields.resize(count);
    record.end = i;
    pos_ = i;
    return true;
}

std::vector<CsvRecord> splitCsv(QByteArrayView bytes, char separator) {
    std::vector<CsvRecord> records;
    CsvTokenizer tokenizer(bytes, separator);
    CsvRecord record;
    while (tokenizer.next(record))
        records.push_back(std::move(record));
    return records;
}

std::vector<std::vector<QString>> parseCsv(QByteArrayView utf8, char separator) {
    // The BOM is dropped before splitting so the first field does not begin with it; only each
    // field's decoded text is kept.
    if (utf8.startsWith(QByteArrayView(kUtf8Bom)))
        utf8 = utf8.sliced(3);
    std::vector<std::vector<QString>> records;
    CsvTokenizer tokenizer(utf8, separator);
    CsvRecord record;
    while (tokenizer.next(record)) {
        std::vector<QString> texts;
        texts.reserve(record.fields.size());
        for (const auto& f : record.fields)
            texts.push_back(QString::fromUtf8(f.text));
        records.push_back(std::move(texts));
    }
    return records;
}

// ---------------------------------------------------------------------------------------------
// Encodings

bool isUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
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
        // The continuation bytes at i+1 to i+extra must lie inside the bytes: a two-byte lead as
        // the last byte fails.
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        static const uint minimum[] = {0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, under the two-byte minimum; ED A0 80 decodes to 0xD800 and fails as
        // a surrogate.
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

QByteArray encodeUtf16(const QString& text, bool bigEndian) {
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        bytes[2 * i + (bigEndian ? 0 : 1)] = char(u >> 8);
        bytes[2 * i + (bigEndian ? 1 : 0)] = char(u & 0xFF);
    }
    return bytes;
}

bool isCsvName(const QString& path) {
    static const QSet<QString> s{"csv", "tsv", "tab", "txt"};
    // Only the last suffix counts, in any case: "a.tar.CSV" is a CSV name, "a.csv.gz" is not.
    return s.contains(QFileInfo(path).suffix().toLower());
}

bool looksBinary(QByteArrayView head) {
    return head.startsWith(QByteArrayView("\xD0\xCF\x11\xE0", 4)) || head.startsWith("PK");
}

int CsvFormat::charset() const {
    // UTF-16 files reach the office as UTF-8 and come back from it so.
    return encoding == Encoding::SingleByte ? singleByteCharset : kUtf8;
}

QString CsvFormat::importOptions() const {
    QStringList formats;
    // Each column gets its number and the format 2, joined by '/': three columns give 1/2/2/2/3/2.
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

// ---------------------------------------------------------------------------------------------
// Detection

CsvFormat detectCsvFormat(const QByteArray& bytes) {
    CsvFormat format;
    QByteArray body = bytes;
    std::optional<bool> utf16BigEndian;
    // A UTF-8 BOM is cut from the body, so original never holds it; csvFileBytes puts it back.
    if (bytes.startsWith(kUtf8Bom)) {
        format.encoding = CsvFormat::Encoding::Utf8Bom;
        body = bytes.mid(3);
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        utf16BigEndian = bytes.startsWith("\xFE\xFF");
        format.utf16Bom = true;
        body = bytes.mid(2);
    } else if (bytes.contains('\0')) {
        utf16BigEndian = utf16ByNuls(bytes);
    }
    if (utf16BigEndian) {
        const auto text = decodeUtf16(body, *utf16BigEndian);
        if (text) {
            format.encoding = *utf16BigEndian ? CsvFormat::Encoding::Utf16Be : CsvFormat::Encoding::Utf16Le;
            body = text->toUtf8();
        } else if (format.utf16Bom) {
            format.fault = QStringLiteral("it begins as UTF-16 text but is not UTF-16 throughout.");
            format.utf16Bom = false;
            body = bytes;
        } else {
            body = bytes;
        }
    }
    // Only plain UTF-8 bytes are checked: a body after a UTF-8 BOM stays Utf8Bom even when
    // invalid.
    if (!format.utf16() && format.encoding != CsvFormat::Encoding::Utf8Bom && !isUtf8(body)) {
        format.encoding = CsvFormat::Encoding::SingleByte;
        // Bytes that Windows-1252 leaves undefined would be lost on the way back.
        format.singleByteCharset = undefinedInWindows1252(body) ? kIso8859_1 : kWindows1252;
    }

    // With whole text chooseSeparator always answers; it keeps ',' when no candidate splits any
    // record.
    format.separator = chooseSeparator(body).value_or(',');

    const bool utf8 = format.encoding != CsvFormat::Encoding::SingleByte;
    qsizetype quoted = 0, unquoted = 0;
    size_t columns = 1;
    qsizetype lf = 0, crlf = 0, cr = 0;
    CsvRecord record;
    CsvTokenizer tokenizer(body, format.separator);
    while (tokenizer.next(record)) {
        ++format.records;
        columns = std::max(columns, record.fields.size());
        for (const auto& f : record.fields) {
            // Empty unquoted fields count on neither side, so "a",,"b" still gives quoteAll.
            if (f.quoted)
                ++quoted;
            else if (!f.text.isEmpty())
                ++unquoted;
            format.longestField = std::max(format.longestField, officeFieldLength(f.text, utf8));
        }
        switch (record.lineEnd) {
        case CsvLineEnd::Lf:
            ++lf;
            break;
        case CsvLineEnd::CrLf:
            ++crlf;
            break;
        case CsvLineEnd::Cr:
            ++cr;
            break;
        case CsvLineEnd::None:
            break;
        }
    }
    format.quoteAll = quoted > 0 && unquoted == 0;
    // Only a file whose every ended record uses CR LF, or every one a bare CR, keeps that kind; a
    // mix, or no line break at all, stays Lf. A last record without a break is not counted.
    if (crlf > 0 && lf == 0 && cr == 0)
        format.lineEnd = CsvLineEnd::CrLf;
    else if (cr > 0 && lf == 0 && crlf == 0)
        format.lineEnd = CsvLineEnd::Cr;
    format.noLf = !body.contains('\n');
    const QByteArray sepLine = QByteArray("sep=") + format.separator;
    // The line must name the separator chosen and be followed at once by a line break: "sep=;\r\n"
    // counts when ';' won, "sep=;x" does not.
    format.separatorLine = body.startsWith(sepLine) && (body.mid(5, 1) == "\n" || body.mid(5, 1) == "\r");
    format.columns = int(std::min<size_t>(columns, size_t(std::numeric_limits<int>::max())));
    format.original = std::move(body);
    return format;
}

std::optional<char> chooseSeparator(QByteArrayView body, bool whole) {
    // Ties go to the earlier candidate.
    const std::array<char, 4> candidates{',', ';', '\t', '|'};
    // Each candidate's score is how many of its first records share the commonest width above one.
    // Lines a;b, c;d and e,f score 2 for ';' and 1 for ',', so ';' wins; the strict comparison
    // below leaves ties to the earlier candidate and all-zero scores to ','.
    int bestScore = 0;
    char best = ',';
    CsvRecord record;
    for (char sep : candidates) {
        CsvTokenizer tokenizer(body, sep);
        std::map<size_t, int> widths;
        for (int r = 0; r < kSampleRecords && tokenizer.next(record); ++r) {
            // A record reaching the last byte of a partial text may be cut off, so no answer is
            // given; an unclosed quote leads here, since its record runs to the end.
            if (!whole && record.end == body.size())
                return std::nullopt;
            if (record.fields.size() > 1)
                ++widths[record.fields.size()];
        }
        int score = 0;
        for (const auto& [width, count] : widths)
            score = std::max(score, count);
        if (score > bestScore) {
            bestScore = score;
            best = sep;
        }
    }
    return best;
}

bool undefinedInWindows1252(QByteArrayView bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) {
        const uchar u = uchar(c);
        return u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D;
    });
}

QString csvLimitFault(const CsvFormat& format, const SheetLimits& limits) {
    // Only the first fault is given: the format's own, then rows, columns and field length. A
    // count equal to its limit fits.
    if (!format.fault.isEmpty())
        return format.fault;
    if (format.records > limits.rows)
        return QStringLiteral("it has %1 lines and a worksheet holds at most %2 rows.")
            .arg(format.records)
            .arg(limits.rows);
    if (format.columns > limits.columns)
        return QStringLiteral("a line has %1 fields and a worksheet holds at most %2 columns.")
            .arg(format.columns)
            .arg(limits.columns);
    if (format.longestField > limits.cellLength)
        return QStringLiteral("a field is %1 characters long and a cell holds at most %2.")
            .arg(format.longestField)
            .arg(limits.cellLength);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Writing back

QByteArray withLineEnds(QByteArrayView bytes, char separator, CsvLineEnd lineEnd, bool insideToo) {
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 16);
    const QByteArrayView end = lineEndBytes(lineEnd);
    CsvTokenizer tokenizer(bytes, separator);
    CsvRecord record;
    while (tokenizer.next(record)) {
        const QByteArrayView own = lineEndBytes(record.lineEnd);
        QByteArrayView body = bytes.sliced(record.begin, record.end - record.begin - own.size());
        // Inside the record CR LF is made LF first so that every break then becomes one target
        // end; a record with only lone CRs inside keeps them.
        if (insideToo && body.contains('\n'))
            out += body.toByteArray().replace("\r\n", "\n").replace('\n', end.toByteArray());
        else
            out += body;
        out += record.lineEnd == CsvLineEnd::None ? QByteArrayView() : end;
    }
    return out;
}

// For each written record, source records are skipped until one has the same texts; the skipped
// ones are the deleted rows. Source A, B, C against written A, C gives A and C in their own bytes,
// line ends included. A written record found nowhere later in the source, such as one with a
// column gone, gives nothing; an empty export gives empty bytes.
std::optional<QByteArray> survivingRecords(QByteArrayView source, QByteArrayView written, char separator) {
    // Short rows come back padded with empty fields: records compare without trailing empty ones.
    const auto texts = [](const CsvRecord& r) {
        std::vector<QByteArray> t;
        t.reserve(r.fields.size());
        for (const auto& f : r.fields)
            t.push_back(officeText(f.text));
        while (!t.empty() && t.back().isEmpty())
            t.pop_back();
        return t;
    };
    CsvTokenizer from(source, separator), to(written, separator);
    CsvRecord a, b;
    QByteArray result;
    result.reserve(source.size());
    while (to.next(b)) {
        const auto wanted = texts(b);
        for (;;) {
            if (!from.next(a))
                return std::nullopt;
            if (texts(a) == wanted)
                break;
        }
        result += source.sliced(a.begin, a.end - a.begin);
    }
    return result;
}

QByteArray csvFileBytes(const CsvFormat& format, const QByteArray& exported) {
    QByteArray bytes = exported;
    // The office decides about the byte-order mark itself; the file keeps its own.
    if (bytes.startsWith(kUtf8Bom))
        bytes.remove(0, 3);
    if (auto kept = survivingRecords(format.original, bytes, format.separator)) {
        // Rows were only deleted: the rest goes back exactly as it was written.
        bytes = std::move(*kept);
    } else {
        // Excel's separator line comes back quoted; it keeps its own form.
        const QByteArray quotedLine = QByteArray("\"sep=") + format.separator + "\"";
        // Only when the file had the line and the export begins with its quoted form followed by a
        // line break: "\"sep=;\"\n" becomes "sep=;\n".
        if (format.separatorLine && bytes.startsWith(quotedLine) &&
            (bytes.mid(quotedLine.size(), 1) == "\n" || bytes.mid(quotedLine.size(), 1) == "\r"))
            bytes.replace(0, quotedLine.size(), QByteArray("sep=") + format.separator);
        // LF files take the export's ends as they are; for the others the ends are rewritten, and
        // line breaks inside quotes too only for CR files without any LF.
        if (format.lineEnd != CsvLineEnd::Lf)
            bytes = withLineEnds(bytes, format.separator, format.lineEnd,
                                 format.lineEnd == CsvLineEnd::Cr && format.noLf);
    }
    switch (format.encoding) {
    case CsvFormat::Encoding::Utf8Bom:
        bytes.prepend(kUtf8Bom);
        break;
    case CsvFormat::Encoding::Utf16Le:
    case CsvFormat::Encoding::Utf16Be: {
        const bool bigEndian = format.encoding == CsvFormat::Encoding::Utf16Be;
        // The UTF-8 bytes are decoded and written back as UTF-16; the mark returns only if the
        // file had one.
        bytes = encodeUtf16(QString::fromUtf8(bytes), bigEndian);
        if (format.utf16Bom)
            bytes.prepend(bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE"));
        break;
    }
    case CsvFormat::Encoding::Utf8:
    case CsvFormat::Encoding::SingleByte:
        break;
    }
    return bytes;
}

} // namespace tl::csv
