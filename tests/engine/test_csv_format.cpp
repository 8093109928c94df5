// How CSV files are recognised, split and put back together, on bytes alone (no office).
#include "csv_format.h"
#include "test_support.h"

#include <QTest>

using namespace tl::csv;
using tl::test::utf16;

namespace {

using Encoding = CsvFormat::Encoding;

// Records as one line each: fields between '|', quoted ones in <>, line breaks inside shown as
// \n and \r, then the record's own line end.
QByteArray render(const std::vector<CsvRecord>& records) {
    QByteArrayList lines;
    for (const auto& r : records) {
        QByteArrayList fields;
        for (const auto& f : r.fields) {
            QByteArray t = f.text;
            // Breaks inside a field are escaped so each record stays on one rendered line; a field
            // holding x, LF, y renders as x\ny.
            t.replace("\r", "\\r").replace("\n", "\\n");
            // The angle brackets tell an empty quoted field (<>) from an empty plain one
            // (nothing).
            fields << (f.quoted ? "<" + t + ">" : t);
        }
        // The table is indexed by int(r.lineEnd), so it maps the values 0 to 3 to no suffix, LF,
        // CRLF and CR; the last record of a file without a final break renders with no suffix.
        static const char* const ends[] = {"", " LF", " CRLF", " CR"};
        lines << fields.join('|') + ends[int(r.lineEnd)];
    }
    // Lines are joined without a trailing break, so an empty record list renders as an empty
    // array.
    return lines.join('\n');
}

} // namespace

// Both enums must be metatypes for QTest::addColumn and QFETCH to carry them in the data tables.
Q_DECLARE_METATYPE(CsvFormat::Encoding)
Q_DECLARE_METATYPE(tl::csv::CsvLineEnd)

class TestCsvFormat : public QObject {
    Q_OBJECT

private slots:
    void tokenizer_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<char>("separator");
        QTest::addColumn<QByteArray>("expected");
        // No bytes give no records at all, not one empty record.
        QTest::newRow("empty") << QByteArray() << ',' << QByteArray();
        // A lone LF is one record with no text, ended by LF.
        QTest::newRow("one empty line") << QByteArray("\n") << ',' << QByteArray(" LF");
        QTest::newRow("no final line break") << QByteArray("a,b\n1,2") << ',' << QByteArray("a|b LF\n1|2");
        // Each of LF, CRLF and CR ends a record, and CR followed by LF is one CRLF end, not a CR
        // end and then an empty LF record.
        QTest::newRow("every line end")
            << QByteArray("a\nb\r\nc\rd") << ',' << QByteArray("a LF\nb CRLF\nc CR\nd");
        // Inside quotes the separator, CR and LF are text, and a doubled quote stands for one
        // quote.
        QTest::newRow("quoted separator, quote and line breaks")
            << QByteArray("\"a,b\",\"say \"\"hi\"\"\",\"x\ny\",\"p\rq\",\"r\r\ns\"\r\n") << ','
            << QByteArray("<a,b>|<say \"hi\">|<x\\ny>|<p\\rq>|<r\\r\\ns> CRLF");
        QTest::newRow("quote inside an unquoted field is text")
            << QByteArray("ab\"c,d\n") << ',' << QByteArray("ab\"c|d LF");
        // Text after the closing quote joins the same field, which stays marked quoted: "ab" then
        // cd gives <abcd>.
        QTest::newRow("text after a closing quote")
            << QByteArray("\"ab\"cd,e\n") << ',' << QByteArray("<abcd>|e LF");
        // A quoted empty field, then two commas, make three fields: one quoted and empty, two
        // plain and empty.
        QTest::newRow("empty quoted and empty fields")
            << QByteArray("\"\",,\n") << ',' << QByteArray("<>|| LF");
        // An unclosed quote takes in the rest of the input, line break and comma included, and the
        // record has no line end.
        QTest::newRow("unterminated quote runs to the end")
            << QByteArray("a,\"b\nc,d") << ',' << QByteArray("a|<b\\nc,d>");
        QTest::newRow("other separator leaves commas alone")
            << QByteArray("a,b;c\n") << ';' << QByteArray("a,b|c LF");
        // A separator that is the quote character splits at that byte instead of opening a quoted
        // field.
        QTest::newRow("separator that is a quote") << QByteArray("a\"b\n") << '"' << QByteArray("a|b LF");
        // With LF as the separator, LF splits fields, so two lines are one record with no line
        // end.
        QTest::newRow("separator that is a line end") << QByteArray("a\nb") << '\n' << QByteArray("a|b");
    }
    void tokenizer() {
        QFETCH(QByteArray, bytes);
        QFETCH(char, separator);
        QFETCH(QByteArray, expected);
        const auto records = splitCsv(bytes, separator);
        QCOMPARE(render(records), expected);
        // The records tile the bytes.
        QByteArray joined;
        // at holds the end offset of the previous record, starting from 0.
        qsizetype at = 0;
        for (const auto& r : records) {
            // Each record must begin exactly where the previous one ended, so there are no gaps or
            // overlaps between records.
            QCOMPARE(r.begin, at);
            // begin and end are byte offsets into the input, end exclusive, and they include the
            // record's line end.
            joined += bytes.mid(r.begin, r.end - r.begin);
            at = r.end;
        }
        // The slices joined back must equal the input, so every byte, line ends included, belongs
        // to one record.
        QCOMPARE(joined, bytes);
    }

    void parsesTheOfficeExport() {
        // The input starts with the UTF-8 byte order mark, then a quoted UTF-8 field and a quoted
        // field with a line break.
        const auto records = parseCsv(QByteArray("\xEF\xBB\xBF\"caf\xC3\xA9\",\"x\ny\"\n\"\",1\n"));
        // Two records: the quoted LF stays inside the second field, and the final LF does not
        // start a third record.
        QCOMPARE(records.size(), size_t(2));
        // The mark is not part of the first field, the quotes are removed and the bytes are
        // decoded as UTF-8.
        QCOMPARE(records[0], (std::vector<QString>{QStringLiteral("café"), QStringLiteral("x\ny")}));
        QCOMPARE(records[1], (std::vector<QString>{QString(), QStringLiteral("1")}));
    }

    void detection_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<char>("separator");
        QTest::addColumn<bool>("quoteAll");
        QTest::addColumn<CsvFormat::Encoding>("encoding");
        // charset is compared as a plain int from f.charset(): the rows expect 76 for each UTF-8
        // and UTF-16 case, and 1 and 12 for the two single-byte cases.
        QTest::addColumn<int>("charset");
        QTest::addColumn<CsvLineEnd>("lineEnd");
        // columns is the field count of the widest record and records counts records, not lines.
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("separatorLine");

        QTest::newRow("comma") << QByteArray("a,b,c\n1,2,3\n") << ',' << false << Encoding::Utf8 << 76
                               << CsvLineEnd::Lf << 3 << 2 << false;
        // Commas occur here only inside quotes, and the semicolon is still the separator found.
        QTest::newRow("semicolon beats commas inside quotes")
            << QByteArray("a;\"b,c\";d\n1;\"2,3,4\";5\n") << ';' << false << Encoding::Utf8 << 76
            << CsvLineEnd::Lf << 3 << 2 << false;
        // quoteAll holds because every field is quoted, the empty "" included.
        QTest::newRow("tab, all quoted") << QByteArray("\"a\"\t\"b\"\n\"1\"\t\"\"\n") << '\t' << true
                                         << Encoding::Utf8 << 76 << CsvLineEnd::Lf << 2 << 2 << false;
        // The short second row does not lower columns, which stays 3 from the first row.
        QTest::newRow("pipe, short row") << QByteArray("a|b|c\n1|2\n") << '|' << false << Encoding::Utf8 << 76
                                         << CsvLineEnd::Lf << 3 << 2 << false;
        // A leading UTF-8 mark gives Utf8Bom, and the mark is not counted as text of the single
        // record.
        QTest::newRow("utf-8 with bom")
            << QByteArray("\xEF\xBB\xBF"
                          "a,\xC3\xA9\n")
            << ',' << false << Encoding::Utf8Bom << 76 << CsvLineEnd::Lf << 2 << 1 << false;
        // These bytes are not valid UTF-8, so the file is read as single-byte.
        QTest::newRow("windows-1252") << QByteArray("a,caf\xE9 \x80\n") << ',' << false
                                      << Encoding::SingleByte << 1 << CsvLineEnd::Lf << 2 << 1 << false;
        QTest::newRow("bytes 1252 leaves undefined")
            << QByteArray("a,\x81\x8D\n") << ',' << false << Encoding::SingleByte << 12 << CsvLineEnd::Lf << 2
            << 1 << false;
        // The LF inside quotes does not count as a line end, so CRLF is reported.
        QTest::newRow("crlf, line break inside quotes")
            << QByteArray("a,b\r\n1,\"x\ny\"\r\n") << ',' << false << Encoding::Utf8 << 76 << CsvLineEnd::CrLf
            << 2 << 2 << false;
        QTest::newRow("cr only, cr inside quotes")
            << QByteArray("a,b\r1,\"x\ry\"\r") << ',' << false << Encoding::Utf8 << 76 << CsvLineEnd::Cr << 2
            << 2 << false;
        // With one CRLF, one LF and one CR as record ends, Lf is reported and there are 3 records.
        QTest::newRow("mixed line ends") << QByteArray("a,b\r\n1,2\n3,4\r") << ',' << false << Encoding::Utf8
                                         << 76 << CsvLineEnd::Lf << 2 << 3 << false;
        // A first line sep=; gives the separator and sets separatorLine, and that line is counted
        // among the 3 records.
        QTest::newRow("separator line") << QByteArray("sep=;\na;b\n1;2\n") << ';' << false << Encoding::Utf8
                                        << 76 << CsvLineEnd::Lf << 2 << 3 << true;
        QTest::newRow("separator line, cr") << QByteArray("sep=;\ra;b\r1;2\r") << ';' << false
                                            << Encoding::Utf8 << 76 << CsvLineEnd::Cr << 2 << 3 << true;
        // UTF-16 is found in both byte orders, with the mark and, in the next rows, without it.
        QTest::newRow("utf-16 le with bom") << utf16("k,b\n1,\u00e9\n", false, true) << ',' << false
                                            << Encoding::Utf16Le << 76 << CsvLineEnd::Lf << 2 << 2 << false;
        QTest::newRow("utf-16 be with bom") << utf16("k;b\r\n1;\u00e9\r\n", true, true) << ';' << false
                                            << Encoding::Utf16Be << 76 << CsvLineEnd::CrLf << 2 << 2 << false;
        QTest::newRow("utf-16 le without bom")
            << utf16("k\tb\n1\t\u4e2d\n", false, false) << '\t' << false << Encoding::Utf16Le << 76
            << CsvLineEnd::Lf << 2 << 2 << false;
        QTest::newRow("utf-16 be without bom")
            << utf16("\"k\"|\"b\"\n\"1\"|\"\U0001F600\"\n", true, false) << '|' << true << Encoding::Utf16Be
            << 76 << CsvLineEnd::Lf << 2 << 2 << false;
        // The explicit length of 10 keeps the two NUL bytes, which alone do not make the file
        // count as UTF-16.
        QTest::newRow("a few nuls are not utf-16")
            << QByteArray("a,b\n1,\0\0x\n", 10) << ',' << false << Encoding::Utf8 << 76 << CsvLineEnd::Lf << 2
            << 2 << false;
        // Empty input still reports one column, zero records and an Lf line end.
        QTest::newRow("empty") << QByteArray() << ',' << false << Encoding::Utf8 << 76 << CsvLineEnd::Lf << 1
                               << 0 << false;
    }
    void detection() {
        QFETCH(QByteArray, bytes);
        QFETCH(char, separator);
        QFETCH(bool, quoteAll);
        QFETCH(CsvFormat::Encoding, encoding);
        QFETCH(int, charset);
        QFETCH(CsvLineEnd, lineEnd);
        QFETCH(int, columns);
        QFETCH(int, records);
        QFETCH(bool, separatorLine);
        const CsvFormat f = detectCsvFormat(bytes);
        QCOMPARE(f.separator, separator);
        QCOMPARE(f.quoteAll, quoteAll);
        QCOMPARE(f.encoding, encoding);
        QCOMPARE(f.charset(), charset);
        QCOMPARE(f.lineEnd, lineEnd);
        QCOMPARE(f.columns, columns);
        QCOMPARE(f.records, qsizetype(records));
        QCOMPARE(f.separatorLine, separatorLine);
        // None of these inputs produce a fault.
        QCOMPARE(f.fault, QString());
        if (f.utf16()) {
            // For UTF-16 input, original must be valid UTF-8, and utf16Bom must match whether the
            // input began with either UTF-16 mark.
            QVERIFY(isUtf8(f.original));
            QCOMPARE(f.utf16Bom, bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"));
        }
    }

    void limits_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fault");
        // A sheet of 3 rows, 2 columns and 4 characters to a cell.
        QTest::newRow("fits") << QByteArray("abcd,b\n\"x\r\nyz\",\"\"\"\"\"\"\n3\n") << QString();
        // Four two-byte characters are 8 bytes but 4 characters, and the two four-byte characters
        // stay within the limit, so the limit counts characters, not bytes.
        QTest::newRow("fits, counted in characters")
            << QByteArray("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9,\xF0\x9F\x98\x80\xF0\x9F\x98\x80\n") << QString();
        // UTF-16 input is measured after decoding: four characters fit.
        QTest::newRow("fits in utf-16") << utf16("\u00e9\u00e9\u00e9\u00e9\n", false, true) << QString();
        // In a single-byte file each byte is one character.
        QTest::newRow("fits in one byte a character") << QByteArray("\xE9\xE9\xE9\xE9\n") << QString();
        // Four records with no final break exceed 3 rows.
        QTest::newRow("too many rows") << QByteArray("1\n2\n3\n4") << "it has 4 lines";
        QTest::newRow("too many columns") << QByteArray("1,2,3\n") << "a line has 3 fields";
        QTest::newRow("too long") << QByteArray("abcde\n") << "a field is 5 characters long";
        // The doubled quote counts once: the field is ab"de, 5 characters.
        QTest::newRow("too long, quoted") << QByteArray("\"ab\"\"de\"\n") << "a field is 5 characters long";
        // abc plus one character above U+FFFF is reported as 5, so such a character counts as two.
        QTest::newRow("too long, a character past the plane")
            << QByteArray("abc\xF0\x9F\x98\x80\n") << "a field is 5 characters long";
        // The same count holds for UTF-16 input: abcd plus that character gives 6.
        QTest::newRow("too long in utf-16")
            << utf16("abcd\U0001F600\n", true, false) << "a field is 6 characters long";
        // The explicit length of 5 keeps the NUL byte; after the mark, 3 bytes cannot be whole
        // 16-bit units.
        QTest::newRow("utf-16 mark, odd length") << QByteArray("\xFF\xFE"
                                                               "a\0b",
                                                               5)
                                                 << "not UTF-16";
        // The last two bytes, read little-endian, give 0xD800, a high surrogate with no low one
        // after it.
        QTest::newRow("utf-16 mark, lone surrogate") << QByteArray("\xFF\xFE"
                                                                   "a\0\x00\xD8",
                                                                   6)
                                                     << "not UTF-16";
    }
    void limits() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fault);
        // The limits are 3 rows, 2 columns and 4 characters; an empty result means the file fits.
        const QString found = csvLimitFault(detectCsvFormat(bytes), SheetLimits{3, 2, 4});
        if (fault.isEmpty())
            QCOMPARE(found, QString());
        else
            QVERIFY2(found.contains(fault), qPrintable(found));
    }

    // What is stored, from the source and the office's export (written as the office writes:
    // LF line ends, quotes only where needed unless all were, UTF-8 for UTF-16 files).
    void writeBack_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("exported");
        QTest::addColumn<QByteArray>("expected");

        // Records missing from the export (1,drop) are dropped, and the rest keep their source
        // bytes: the quoted "2", the empty line the office wrote as ",,", and the last record with
        // no line end.
        QTest::newRow("rows: own quoting and short rows")
            << QByteArray("a,b,c\n1,drop\n\"2\",x\n,,\n\n4,\"\",y")
            << QByteArray("a,b,c\n2,x,\n,,\n,,\n4,,y\n") << QByteArray("a,b,c\n\"2\",x\n,,\n\n4,\"\",y");
        // Source line ends come back: CRLF after each record, LF and CRLF inside quotes as they
        // were, though the export has LF everywhere.
        QTest::newRow("rows: crlf with a line break inside quotes")
            << QByteArray("id,name\r\n1,drop\r\n2,\"x\ny\"\r\n3,\"p\r\nq\"\r\n")
            << QByteArray("id,name\n2,\"x\ny\"\n3,\"p\nq\"\n")
            << QByteArray("id,name\r\n2,\"x\ny\"\r\n3,\"p\r\nq\"\r\n");
        QTest::newRow("rows: cr only with a cr inside quotes")
            << QByteArray("id,name\r1,drop\r2,\"x\ry\"\r3,z\r") << QByteArray("id,name\n2,\"x\ny\"\n3,z\n")
            << QByteArray("id,name\r2,\"x\ry\"\r3,z\r");
        // The source's UTF-8 mark decides: it is kept when the source has it, and the next row
        // shows it is not added when only the export has it.
        QTest::newRow("rows: bom kept whatever the office writes")
            << QByteArray("\xEF\xBB\xBFid\n1\n2\n") << QByteArray("id\n2\n")
            << QByteArray("\xEF\xBB\xBFid\n2\n");
        QTest::newRow("rows: bom not added")
            << QByteArray("id\n1\n2\n") << QByteArray("\xEF\xBB\xBFid\n2\n") << QByteArray("id\n2\n");
        QTest::newRow("rows: single-byte")
            << QByteArray("id|n\n1|drop\n2|caf\xE9\n") << QByteArray("id|n\n2|caf\xE9\n")
            << QByteArray("id|n\n2|caf\xE9\n");
        // An empty export leaves an empty file.
        QTest::newRow("rows: all gone") << QByteArray("a\nb\n") << QByteArray() << QByteArray();
        // The export is UTF-8, and the result is written in the source's UTF-16 byte order and
        // mark.
        QTest::newRow("rows: utf-16 le with bom")
            << utf16("k,b\n1,\u00e9\n2,\"x\ny\"\n", false, true) << QByteArray("k,b\n2,\"x\ny\"\n")
            << utf16("k,b\n2,\"x\ny\"\n", false, true);
        // The export holds that character as UTF-8 bytes, and the result is UTF-16 big-endian
        // without a mark and with CR ends, as in the source.
        QTest::newRow("rows: utf-16 be without bom, cr only")
            << utf16("k;b\r1;\U0001F600\r2;\u4e2d\r", true, false) << QByteArray("k;b\n2;\xE4\xB8\xAD\n")
            << utf16("k;b\r2;\u4e2d\r", true, false);
        // When a column is removed the fields come from the export, but the line end is still the
        // source's CRLF.
        QTest::newRow("columns: crlf") << QByteArray("a,b,c\r\n1,\"x\ny\",2\r\n") << QByteArray("a,c\n1,2\n")
                                       << QByteArray("a,c\r\n1,2\r\n");
        QTest::newRow("columns: crlf keeps lf inside quotes")
            << QByteArray("a,b,c\r\n\"x\ny\",1,2\r\n") << QByteArray("a,c\n\"x\ny\",2\n")
            << QByteArray("a,c\r\n\"x\ny\",2\r\n");
        // The LF inside quotes in the export is written as the source's CR.
        QTest::newRow("columns: cr only, cr inside quotes too")
            << QByteArray("a,b\r\"x\ry\",1\r") << QByteArray("a\n\"x\ny\"\n") << QByteArray("a\r\"x\ry\"\r");
        // The export quotes the separator line as a field, and the result writes it as the source
        // had it.
        QTest::newRow("columns: separator line")
            << QByteArray("sep=;\na;b\n1;2\n") << QByteArray("\"sep=;\"\na\n1\n")
            << QByteArray("sep=;\na\n1\n");
        QTest::newRow("columns: separator line, cr")
            << QByteArray("sep=;\ra;b\r1;2\r") << QByteArray("\"sep=;\"\na\n1\n")
            << QByteArray("sep=;\ra\r1\r");
        QTest::newRow("columns: utf-16 le with bom")
            << utf16("k,b,c\r\n1,\u00e9,2\r\n", false, true) << QByteArray("k,c\n1,2\n")
            << utf16("k,c\r\n1,2\r\n", false, true);
        QTest::newRow("columns: utf-16 be with bom")
            << utf16("k,b\n\u00e9,2\n", true, true) << QByteArray("k\n\xC3\xA9\n")
            << utf16("k\n\u00e9\n", true, true);
    }
    void writeBack() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, exported);
        QFETCH(QByteArray, expected);
        // csvFileBytes takes the detected source format and the export, and returns the bytes to
        // store.
        QCOMPARE(csvFileBytes(detectCsvFormat(source), exported), expected);
    }

    void utf8Validity_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("abc") << true;
        QTest::newRow("two, three and four bytes")
            << QByteArray("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80") << true;
        QTest::newRow("cut at the end") << QByteArray("a\xE4\xB8") << false;
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
        // The rows after ascii are rejected: an overlong form, an encoded surrogate, a value past
        // U+10FFFF, a cut sequence, a lone continuation byte and a single-byte text.
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("past the last code point") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("windows-1252") << QByteArray("caf\xE9") << false;
    }
    void utf8Validity() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(tl::csv::isUtf8(bytes), valid);
    }
};

// Runs the tests with no GUI application.
QTEST_GUILESS_MAIN(TestCsvFormat)
#include "test_csv_format.moc"
