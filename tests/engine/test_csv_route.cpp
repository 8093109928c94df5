// The in-process CSV route against the office route, through the built tamberline-batch: the
// same deletions told the same way and the same bytes written, or the file goes to the office
// with the reason.
#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using tl::test::readFile;
using tl::test::utf16;
using tl::test::writeFile;

namespace {

// The executable path is built from TL_BIN_DIR; initTestCase checks it before any row runs.
QString batch() {
    return qEnvironmentVariable("TL_BIN_DIR") + QStringLiteral("/tamberline-batch");
}

struct Run {
    int exitCode = -1;
    // report holds every stdout line that is not a route line, so the two engines' reports can be
    // compared line for line.
    QStringList report; // without the route lines
    // routes holds the lines that contain ",,route,,,".
    QStringList routes;
    QString messages;
};

Run runBatch(const QString& engine, const QString& out, const QStringList& options, const QString& source) {
    QDir().mkpath(out);
    QProcess p;
    // --report - sends the report to stdout, and -- comes before the source so its path is never
    // read as an option.
    p.start(batch(), QStringList{"--engine", engine, "--out", out, "--report", "-"} + options +
                         QStringList{"--", source});
    // Waits for the batch at most 300 000 ms, five minutes.
    p.waitForFinished(300'000);
    Run r;
    r.exitCode = p.exitCode();
    r.messages = QString::fromUtf8(p.readAllStandardError());
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        (line.contains(QLatin1String(",,route,,,")) ? r.routes : r.report) << line;
    return r;
}

// Fields in the forms a spreadsheet's import may read as numbers, dates, times or booleans, and
// the texts such a reading could show them as.
const QStringList kForms{"1.50",
                         "007",
                         "+3",
                         "-0",
                         "1e3",
                         "1E-3",
                         "\"1,234\"",
                         "1 234",
                         "12%",
                         "$5",
                         "\xE2\x82\xAC"
                         "5",
                         "2024-01-02",
                         "1/2/2024",
                         "02.01.2024",
                         "12:30",
                         "12:30:45 PM",
                         "TRUE",
                         "false",
                         "\"0042\"",
                         "\" 12 \"",
                         " 12 ",
                         "12 ",
                         ".5",
                         "5.",
                         "NaN",
                         "inf",
                         "0x1F",
                         "=1+1",
                         "-",
                         "(5)",
                         "\"a\"\"b\"",
                         "x\"y",
                         "",
                         "\"\"",
                         "'7",
                         "1.5E+3",
                         "0,5",
                         "\"line\nbreak\"",
                         "\"cr\r\nlf\"",
                         "\t7",
                         "1/2",
                         "3 1/2",
                         "Jan 2",
                         "2.",
                         "\xC3\xA9t\xC3\xA9"};
// Joined with kForms in keywords(), so every whole-cell row also searches for these texts.
const QStringList kShown{"1.5",    "7",          "3",        "0",          "1000",   "0.001",
                         "1234",   "0.12",       "5",        "45293",      "45658",  "01/02/24",
                         "1/2/24", "2024-01-02", "12:30:00", "0.5",        "TRUE",   "FALSE",
                         "42",     "12",         "1500",     "1.5E+3",     "#NAME?", "2",
                         "31",     "-5",         "12:30 PM", "01/02/2024", "0.52"};

// The forms as a CSV file, one record each between plain fields, with `separator`.
QByteArray formsFile(char separator, const QByteArray& lineEnd) {
    // A header row id, form, more comes first, and then each form sits between a plain id field
    // and a plain z field.
    QByteArray bytes = QByteArray("id") + separator + "form" + separator + "more" + lineEnd;
    int n = 0;
    for (const QString& form : kForms) {
        QByteArray field = form.toUtf8();
        // With another separator, the comma inside "1,234" is plain text, so that one form is
        // written without quotes: with ';' its line is r7;1,234;z.
        if (separator != ',')
            field.replace("\"1,234\"", "1,234");
        // Ids start at r1, so the seventh form gets r7, the id the columns row looks for.
        bytes += "r" + QByteArray::number(++n) + separator + field + separator + "z" + lineEnd;
    }
    return bytes;
}

QStringList keywords() {
    QStringList k;
    for (QString form : kForms + kShown) {
        k << form;
        // A quoted form also adds its inner text with doubled quotes made single: "a""b" adds a"b;
        // the size check keeps a lone quote from counting as both ends.
        if (form.startsWith(u'"') && form.endsWith(u'"') && form.size() >= 2)
            k << form.mid(1, form.size() - 2).replace("\"\"", "\"");
    }
    return k;
}

QStringList keywordOptions(const QStringList& words) {
    QStringList o;
    // Each word becomes a --keyword option of its own.
    for (const QString& w : words)
        o << "--keyword" << w;
    return o;
}

// Records as the office would hold them: fields' texts, no trailing empty fields.
QList<QStringList> records(const QByteArray& bytes) {
    QList<QStringList> out;
    // Lines split only at LF with one CR removed, and fields only at commas with quotes left as
    // text; both outputs go through the same split.
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        QStringList fields = QString::fromUtf8(line).split(u',');
        // Trailing empty fields are dropped, so a,, and a compare equal.
        while (!fields.isEmpty() && fields.back().isEmpty())
            fields.removeLast();
        out << fields;
    }
    // Trailing empty records are dropped, so a final line end or trailing blank lines do not
    // count.
    while (!out.isEmpty() && out.back().isEmpty())
        out.removeLast();
    return out;
}

} // namespace

class TestCsvRoute : public QObject {
    Q_OBJECT
private slots:
    // Fails at once, showing the path, when the batch executable is not there.
    void initTestCase() { QVERIFY2(QFileInfo(batch()).isExecutable(), qPrintable(batch())); }

    // Every generated file: the office's deletions, in its words, and the same bytes written.
    void sameAsTheOffice_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("native");
        // What this route writes where the office writes otherwise; null: what the office writes.
        QTest::addColumn<QByteArray>("written");
        const QStringList whole = keywordOptions(keywords());
        // Contains-mode keywords match fragments, ignoring case; É is uppercase while the forms
        // hold é.
        const QStringList containing = QStringList{"--contains", "--ignore-case"} +
                                       keywordOptions({"1", "5", "/", ":", "\"", " ", "\xC3\x89", "NA"});
        // Four separators, three line ends and two keyword sets make 24 rows from the same forms.
        for (char sep : {',', ';', '\t', '|'})
            for (const QByteArray& end : {QByteArray("\n"), QByteArray("\r\n"), QByteArray("\r")}) {
                const QString name = QStringLiteral("separator %1, line end %2")
                                         .arg(sep == '\t' ? QStringLiteral("tab") : QString(QChar(sep)))
                                         .arg(end == "\n"   ? "LF"
                                              : end == "\r" ? "CR"
                                                            : "CRLF");
                QTest::newRow(qPrintable(name + ", whole cell"))
                    << formsFile(sep, end) << whole << true << QByteArray();
                QTest::newRow(qPrintable(name + ", containing"))
                    << formsFile(sep, end) << containing << true << QByteArray();
            }
        // The comma and CRLF file is the base for the encoding rows below.
        const QByteArray forms = formsFile(',', "\r\n");
        const QString text = QString::fromUtf8(forms);
        QTest::newRow("UTF-8 with a BOM")
            << QByteArray("\xEF\xBB\xBF") + forms << whole << true << QByteArray();
        QTest::newRow("UTF-16 LE with a BOM") << utf16(text, false, true) << whole << true << QByteArray();
        QTest::newRow("UTF-16 BE with a BOM") << utf16(text, true, true) << whole << true << QByteArray();
        QTest::newRow("UTF-16 LE without a BOM")
            << utf16(text, false, false) << whole << true << QByteArray();
        QTest::newRow("UTF-16 BE without a BOM") << utf16(text, true, false) << whole << true << QByteArray();
        QByteArray windows1252 = forms;
        // é and € become single bytes, so the file is no longer valid UTF-8.
        windows1252.replace("\xC3\xA9", "\xE9").replace("\xE2\x82\xAC", "\x80");
        QTest::newRow("Windows-1252") << windows1252
                                      << (whole + keywordOptions({"\xE2\x82\xAC"
                                                                  "5",
                                                                  "\xC3\xA9t\xC3\xA9"}))
                                      << true << QByteArray();
        QTest::newRow("ISO 8859-1 (a byte 1252 leaves undefined)")
            << windows1252 + "r,\x81\x9F,t\n"
            << (whole + keywordOptions({"\xC2\x81\xC2\x9F", "\xC5\xB8"})) << true << QByteArray();
        QTest::newRow("columns") << forms
                                 << (QStringList{"--columns"} + keywordOptions({"r7", "1/2/2024", "z"}))
                                 << true << QByteArray();
        QTest::newRow("columns, short records")
            << QByteArray("a,b,c\nd\ne,f,x,g\n,,,,x\n") << (QStringList{"--columns"} + keywordOptions({"x"}))
            << true << QByteArray();
        QTest::newRow("a first line sep=")
            << QByteArray("sep=;\na;b\nc;x\n") << keywordOptions({"x", "sep="}) << true << QByteArray();
        QTest::newRow("nothing deleted") << forms << keywordOptions({"nowhere"}) << true << QByteArray();
        // The office writes a line end for an empty sheet, and leaves out the blank lines that end
        // up last: this route writes the records that stay, whatever they hold.
        QTest::newRow("empty file") << QByteArray() << keywordOptions({"x"}) << true << QByteArray("");
        // The empty written value is non-null, so the own output must be empty, whatever the
        // office writes.
        QTest::newRow("every record goes")
            << QByteArray("x\r\nx\r\n") << keywordOptions({"x"}) << true << QByteArray("");
        QTest::newRow("no final line end")
            << QByteArray("a,b\nx,c") << keywordOptions({"x"}) << true << QByteArray();
        // Only the record x goes; the blank lines stay though the empty string is a keyword.
        QTest::newRow("blank lines") << QByteArray("a\n\n\nx\n\n") << keywordOptions({"x", ""}) << true
                                     << QByteArray("a\n\n\n\n");
        // Quoting that readers take in different ways goes to the office.
        QTest::newRow("text after a closing quote")
            << QByteArray("a,\"b\"c,d\nx,y,z\n") << keywordOptions({"x"}) << false << QByteArray();
        // A quote after a space and a quote never closed, like text after a closing quote, are
        // expected to go to the office route.
        QTest::newRow("a quote after spaces")
            << QByteArray("a, \"b\",d\nx,y,z\n") << keywordOptions({"x"}) << false << QByteArray();
        QTest::newRow("a quote never closed")
            << QByteArray("a,b\nx,\"y\n") << keywordOptions({"x"}) << false << QByteArray();
    }
    void sameAsTheOffice() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, options);
        QFETCH(bool, native);
        QFETCH(QByteArray, written);
        QTemporaryDir dir;
        // The source sits in its own in/ folder, and each engine writes data.csv into its own
        // folder, so the outputs do not collide.
        const QString source = dir.filePath("in/data.csv");
        writeFile(source, bytes);
        const Run office = runBatch("office", dir.filePath("office"), options, source);
        const Run own = runBatch("auto", dir.filePath("auto"), options, source);
        QCOMPARE(office.exitCode, 0);
        QCOMPARE(own.exitCode, 0);
        // The auto run reports one route line, and it ends in ",native" exactly when the row
        // expects the in-process route.
        QCOMPARE(own.routes.size(), 1);
        QVERIFY2(own.routes.front().endsWith(QLatin1String(",native")) == native,
                 qPrintable(own.routes.front()));
        // The reports, route line aside, must match the office's line for line.
        QCOMPARE(own.report, office.report);
        const QByteArray officeBytes = readFile(dir.filePath("office/data.csv"));
        const QByteArray ownBytes = readFile(dir.filePath("auto/data.csv"));
        // Rows with a written value compare the own output with it; --columns rows compare parsed
        // records; the rest compare bytes with the office's.
        if (!written.isNull())
            QCOMPARE(ownBytes, written);
        else if (options.contains("--columns"))
            // The office writes what stays of a record as it writes fields; this route keeps
            // each field's own bytes.
            QCOMPARE(records(ownBytes), records(officeBytes));
        else
            QCOMPARE(ownBytes, officeBytes);
    }
};

// Runs the tests with no GUI application.
QTEST_GUILESS_MAIN(TestCsvRoute)
#include "test_csv_route.moc"
