// Workbooks the office would load in part, or that would take the machine's memory, fail before
// anything is written: checked on the real office with files damaged here.
#include "app_error.h"
#include "libreoffice.h"
#include "native_spreadsheet.h"
#include "test_support.h"
#include "workbook_io.h"
#include "workbook_limits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <random>

using namespace tl;

namespace {

QString describe(const std::function<void()>& f) {
    try {
        f();
    } catch (const AppError& e) {
        return e.description();
    }
    return {};
}

// Sixty rows: "row N" and N.
WorkbookLayout sixtyRows() {
    SheetLayout s;
    s.name = QStringLiteral("Data");
    for (int r = 1; r <= 60; ++r)
        s.rows << QList<CellLayout>{CellLayout(QStringLiteral("row %1").arg(r)),
                                    CellLayout(QString::number(r))};
    WorkbookLayout b;
    b.sheets << s;
    return b;
}

// Rewrites one part of a zip-based workbook (see edit_zip_part.py for the modes).
void editPart(const QString& file, const QString& part, const QStringList& edit) {
    QProcess p;
    p.start(
        QStringLiteral("python3"),
        QStringList{qEnvironmentVariable("TL_SOURCE_DIR") + "/tests/engine/edit_zip_part.py", file, part} +
            edit);
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
}

// A cell of content in every place of a block of rows and columns, written as one repeated
// cell: a few bytes in the file, hundreds of millions of cells in the office.
const char kRepeatedBlock[] =
    "<table:table-row table:number-rows-repeated=\"500000\">"
    "<table:table-cell table:number-columns-repeated=\"1000\" office:value-type=\"float\" "
    "office:value=\"7\"><text:p>7</text:p></table:table-cell></table:table-row>";

// Runs a Python script with Debian's interpreter (where python3-xlsxwriter lives; another
// python3 may come first on PATH).
void python(const QString& script, const QStringList& arguments) {
    QProcess p;
    p.start(QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3")
                                              : QStringLiteral("python3"),
            QStringList{"-c", script} + arguments);
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
             p.readAllStandardError().constData());
}

// The office's own export of `source` into `folder` (`format` as --convert-to takes it), from a
// profile of its own inside `folder`; empty when it succeeded, else why it did not.
QString convertWithOffice(const QString& source, const QString& format, const QString& folder) {
    const QString soffice = libreOfficeExecutable();
    if (soffice.isEmpty())
        return QStringLiteral("no soffice.bin");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", folder);
    // soffice.bin ends with 81 after making a new profile, and the soffice script starts it again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(soffice, {"--headless", "--invisible", "--norestore", "--nologo",
                          "-env:UserInstallation=file://" + folder + "/profile", "--convert-to", format,
                          "--outdir", folder, source});
        if (!p.waitForFinished(180000))
            return QStringLiteral("the conversion did not end");
        if (p.exitCode() == 0)
            return {};
        if (p.exitCode() != 81)
            return QStringLiteral("exit code %1: ").arg(p.exitCode()) +
                   QString::fromUtf8(p.readAllStandardError());
    }
    return QStringLiteral("the office kept asking to be started again");
}

// The BOF records of a BIFF8 worksheet and of a chart.
const QByteArray kSheetBof("\x09\x08\x10\x00\x00\x06\x10\x00", 8);
const QByteArray kChartBof("\x09\x08\x10\x00\x00\x06\x20\x00", 8);

// Three sheets, the first and the last with a chart: "Data" 29 rows by 13 columns ("row N" in
// column A), "Plain" 5 rows, "Tail" 12 rows.
const char kChartBook[] = R"(
import sys, xlsxwriter
book = xlsxwriter.Workbook(sys.argv[1])
def fill(name, rows, columns):
    sheet = book.add_worksheet(name)
    for r in range(rows):
        sheet.write(r, 0, "row %d" % (r + 1))
        for c in range(1, columns):
            sheet.write(r, c, (r + 1) * (c + 1))
    return sheet
for name, rows, columns, chart in (("Data", 29, 13, True), ("Plain", 5, 2, False), ("Tail", 12, 3, True)):
    sheet = fill(name, rows, columns)
    if chart:
        c = book.add_chart({"type": "column"})
        c.add_series({"values": "='%s'!$B$1:$B$%d" % (name, rows)})
        sheet.insert_chart("P2", c)
book.close()
)";

} // namespace

class TestWorkbookSafety : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<OfficeSession> session_;
    QString sourceXlsx_;
    QString sourceOds_;
    QString sourceXls_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // A fresh copy of the sixty-row workbook in the format the name says.
    QString copyOf(const QString& name) {
        const QString& source = name.endsWith(".ods") ? sourceOds_ : sourceXlsx_;
        const QString file = path("cases/" + name);
        QDir().mkpath(path("cases"));
        QFile::remove(file);
        if (!QFile::copy(source, file))
            qFatal("cannot copy %s", qPrintable(source));
        return file;
    }

    // The office's own .xls of kChartBook (made once), checked to hold a chart's BOF between the
    // first sheet's BOF and the second's; empty when it could not be made.
    QString chartsXls() {
        const QString folder = path("charts");
        const QString xls = folder + "/charts.xls";
        if (QFileInfo::exists(xls))
            return xls;
        QDir().mkpath(folder);
        python(kChartBook, {folder + "/charts.xlsx"});
        const QString converted = convertWithOffice(folder + "/charts.xlsx", "xls", folder);
        if (!converted.isEmpty())
            qWarning("%s", qPrintable(converted));
        const QByteArray bytes = test::readFile(xls);
        const qsizetype firstSheet = bytes.indexOf(kSheetBof);
        const qsizetype chart = bytes.indexOf(kChartBof, firstSheet);
        if (firstSheet < 0 || chart < 0 || bytes.indexOf(kSheetBof, firstSheet + 1) < chart) {
            qWarning("%s holds no chart inside its first sheet", qPrintable(xls));
            return {};
        }
        return xls;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        test::isolateUserFolders(dir_.filePath("home"));
        session_ = std::make_unique<OfficeSession>();
        sourceXlsx_ = path("sixty.xlsx");
        sourceOds_ = path("sixty.ods");
        sourceXls_ = path("sixty.xls");
        session_->write(sourceXlsx_, sixtyRows());
        session_->write(sourceOds_, sixtyRows());
    }
    void cleanupTestCase() { session_.reset(); }

    void soundWorkbooksStillLoad_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("xlsx") << "sound.xlsx";
        QTest::newRow("ods") << "sound.ods";
    }
    void soundWorkbooksStillLoad() {
        QFETCH(QString, name);
        const QString file = copyOf(name);
        Workbook& wb = session_->application().open(file);
        QCOMPARE(wb.worksheet(1).lastUsedRow(), 60);
        QCOMPARE(wb.worksheet(1).cellText(60, 1), QString("row 60"));
    }

    void damagedPartsFailTheFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QStringList>("edit");
        QTest::addColumn<QString>("reason");
        const QString sheet = QStringLiteral("xl/worksheets/sheet1.xml");
        const QString strings = QStringLiteral("xl/sharedStrings.xml");
        const QString content = QStringLiteral("content.xml");
        QTest::newRow("xlsx garbage inside a row's tag")
            << "garbage.xlsx" << sheet << QStringList{"replace", "<row r=\"30\"", "<row r=\"30\" <<garbage"}
            << "XML is broken";
        QTest::newRow("xlsx sheet cut off part-way")
            << "cut.xlsx" << sheet << QStringList{"cut"} << "XML is broken";
        QTest::newRow("xlsx entity declared and used")
            << "entity.xlsx" << sheet << QStringList{"insert", "<!DOCTYPE worksheet [<!ENTITY e \"30\">]>"}
            << "declares an entity (e)";
        QTest::newRow("xlsx external entity")
            << "external.xlsx" << sheet
            << QStringList{"insert", "<!DOCTYPE worksheet [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"}
            << "declares an entity (x)";
        QTest::newRow("xlsx nested entities")
            << "laughs.xlsx" << sheet
            << QStringList{"insert", "<!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                                     "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"}
            << "declares an entity (a)";
        QTest::newRow("xlsx shared strings broken")
            << "strings.xlsx" << strings << QStringList{"replace", "<si>", "<si><<"} << "XML is broken";
        QTest::newRow("xlsx shared strings with an entity")
            << "strings-entity.xlsx" << strings << QStringList{"insert", "<!DOCTYPE sst [<!ENTITY s \"x\">]>"}
            << "declares an entity (s)";
        QTest::newRow("ods content cut off part-way")
            << "cut.ods" << content << QStringList{"cut"} << "XML is broken";
        QTest::newRow("ods garbage inside a row's tag")
            << "garbage.ods" << content
            << QStringList{"replace", "<table:table-row ", "<table:table-row <<garbage "} << "XML is broken";
        QTest::newRow("ods entity declared")
            << "entity.ods" << content
            << QStringList{"insert", "<!DOCTYPE office:document-content [<!ENTITY e \"x\">]>"}
            << "declares an entity (e)";
    }
    void damagedPartsFailTheFile() {
        QFETCH(QString, name);
        QFETCH(QString, part);
        QFETCH(QStringList, edit);
        QFETCH(QString, reason);
        const QString file = copyOf(name);
        editPart(file, part, edit);
        const QString error = describe([&] { session_->application().open(file); });
        QVERIFY2(error.contains("the file is damaged (part " + part + ": "), qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY2(error.contains(file), qPrintable(error));
    }

    // The whole program, saving into the source's own folder: the damaged source stays as it
    // was and the run says it failed.
    void damagedSourceIsNeverReplaced() {
        const QString folder = path("in-place");
        QDir().mkpath(folder);
        const QString file = folder + "/book.xlsx";
        QVERIFY(QFile::copy(sourceXlsx_, file));
        editPart(file, "xl/worksheets/sheet1.xml", {"replace", "<row r=\"30\"", "<row r=\"30\" <<garbage"});
        const QByteArray before = test::readFile(file);
        QProcess batch;
        batch.start(qEnvironmentVariable("TL_BIN_DIR") + "/tamberline-batch",
                    {"--out", folder, "--in-place", "--keyword", "row 3", "--jobs", "1", file});
        QVERIFY(batch.waitForFinished(300000));
        const QString messages = QString::fromUtf8(batch.readAllStandardError());
        QCOMPARE(batch.exitCode(), 1);
        QVERIFY2(messages.contains("damaged"), qPrintable(messages));
        QCOMPARE(test::readFile(file), before);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"book.xlsx"});
    }

    void cellsBeyondTheOfficeFail_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QStringList>("edit");
        QTest::addColumn<QString>("reason");
        const QString sheet = QStringLiteral("xl/worksheets/sheet1.xml");
        QTest::newRow("xlsx row past the last row")
            << "far-row.xlsx" << sheet
            << QStringList{"replace", "</sheetData>",
                           "<row r=\"1048577\"><c r=\"A1048577\" "
                           "t=\"inlineStr\"><is><t>far</t></is></c></row>"
                           "</sheetData>"}
            << "1048577, beyond the last row";
        QTest::newRow("xlsx column past the last column")
            << "far-column.xlsx" << sheet
            << QStringList{"replace", "</row>", "<c r=\"XFE1\" t=\"inlineStr\"><is><t>far</t></is></c></row>"}
            << "has cells in column 16385, beyond the last column";
        QTest::newRow("ods row past the last row")
            << "far-row.ods"
            << "content.xml"
            << QStringList{"replace", "</table:table>",
                           "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell/>"
                           "</table:table-row><table:table-row><table:table-cell "
                           "office:value-type=\"string\">"
                           "<text:p>far</text:p></table:table-cell></table:table-row></table:table>"}
            << "beyond the last row";
        QTest::newRow("ods column past the last column")
            << "far-column.ods"
            << "content.xml"
            << QStringList{"replace", "</table:table-row>",
                           "<table:table-cell table:number-columns-repeated=\"20000\"/><table:table-cell "
                           "office:value-type=\"string\"><text:p>far</text:p></table:table-cell></"
                           "table:table-row>"}
            << "beyond the last column";
    }
    void cellsBeyondTheOfficeFail() {
        QFETCH(QString, name);
        QFETCH(QString, part);
        QFETCH(QStringList, edit);
        QFETCH(QString, reason);
        const QString file = copyOf(name);
        editPart(file, part, edit);
        const QString error = describe([&] { session_->application().open(file); });
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY2(error.contains(file), qPrintable(error));
    }

    // Two hundred bytes past the header changed at random (fixed seeds): the file either fails,
    // or every row comes back. A .xls loaded in part never passes for the whole.
    void damagedXlsNeverLoadsInPart_data() {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void damagedXlsNeverLoadsInPart() {
        QFETCH(quint32, seed);
        if (!QFileInfo::exists(sourceXls_))
            session_->write(sourceXls_, sixtyRows());
        QByteArray bytes = test::readFile(sourceXls_);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> where(512, int(bytes.size()) - 1);
        std::uniform_int_distribution<int> value(0, 255);
        for (int i = 0; i < 200; ++i)
            bytes[where(random)] = char(value(random));
        const QString file = path(QStringLiteral("cases/random-%1.xls").arg(seed));
        QDir().mkpath(path("cases"));
        test::writeFile(file, bytes);
        int lastRow = 0;
        // An office of its own: a damaged file may end the office that reads it.
        OfficeSession office;
        const QString error = describe([&] {
            Workbook& wb = office.application().open(file);
            lastRow = wb.worksheetCount() > 0 ? wb.worksheet(1).lastUsedRow() : 0;
        });
        if (!error.isEmpty()) {
            qInfo("%s", qPrintable(error));
            QVERIFY2(error.contains(file), qPrintable(error));
            return;
        }
        QVERIFY2(lastRow >= 60, qPrintable(QStringLiteral("loaded with only %1 rows").arg(lastRow)));
    }

    // The office's own .xls of a sheet with a chart holds the chart's records between a BOF and
    // an EOF of their own inside the sheet's: a sound file, loaded whole and saved with the
    // deletions.
    void xlsWithChartsIsProcessed() {
        const QString xls = chartsXls();
        QVERIFY(!xls.isEmpty());
        const QString folder = path("charts");
        QDir().mkpath(folder + "/out");
        QProcess batch;
        batch.start(qEnvironmentVariable("TL_BIN_DIR") + "/tamberline-batch",
                    {"--out", folder + "/out", "--keyword", "row 3", "--jobs", "1", xls});
        QVERIFY(batch.waitForFinished(300000));
        const QString messages = QString::fromUtf8(batch.readAllStandardError());
        QVERIFY2(batch.exitCode() == 0, qPrintable(messages));
        QVERIFY2(messages.contains("saved, 3 rows deleted"), qPrintable(messages));
        const auto back = session_->read(folder + "/out/charts.xls");
        QCOMPARE(back.size(), 3);
        const QList<int> rows{28, 4, 11};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(back.at(i).rows.size(), rows.at(i));
            QCOMPARE(back.at(i).rows.first().first(), QString("row 1"));
            QCOMPARE(back.at(i).rows.at(2).first(), QString("row 4"));
        }
        QCOMPARE(back.at(0).rows.first().size(), 13);
    }

    // Following a chart's BOF must not hide a sheet that lost its own end: the next sheet's BOF
    // where its EOF was still fails the file.
    void xlsSheetWithoutItsEndFails() {
        const QString sound = chartsXls();
        QVERIFY(!sound.isEmpty());
        QByteArray bytes = test::readFile(sound);
        const qsizetype second = bytes.indexOf(kSheetBof, bytes.indexOf(kSheetBof) + 1);
        QVERIFY(second > 4);
        QCOMPARE(bytes.mid(second - 4, 4), QByteArray("\x0A\x00\x00\x00", 4));
        bytes[second - 4] = 0; // the EOF becomes a record of no meaning
        const QString file = path("cases/no-end.xls");
        test::writeFile(file, bytes);
        const QString error = describe([&] { session_->application().open(file); });
        QVERIFY2(error.contains("the file is damaged (sheet 1 has no end record)"), qPrintable(error));
    }

    // Both routes refuse the same file for the same reason: the in-process one must not become
    // the way around the limit.
    void unpackingBeyondTheLimitFails_data() {
        QTest::addColumn<bool>("native");
        QTest::newRow("office") << false;
        QTest::newRow("in-process") << true;
    }
    void unpackingBeyondTheLimitFails() {
        QFETCH(bool, native);
        const QString file = copyOf(QStringLiteral("padded-%1.xlsx").arg(QTest::currentDataTag()));
        editPart(file, "xl/worksheets/sheet1.xml", {"pad", "3000000"});
        QVERIFY(QFileInfo(file).size() < 1000000);
        const auto open = [&](const QString& path) -> int {
            if (native)
                return ooxml::NativeWorkbook(path).worksheet(1).lastUsedRow();
            return session_->application().open(path).worksheet(1).lastUsedRow();
        };
        SetWorkbookUnpackLimit(2 << 20);
        const QString error = describe([&] { open(file); });
        SetWorkbookUnpackLimit(0);
        QVERIFY2(
            error.contains("could not be opened: it unpacks to more than 3 MB, beyond the limit of 2 MB"),
            qPrintable(error));
        // Under the default limit the same file is sound.
        QCOMPARE(open(file), 60);
    }

    // A sheet the in-process reader starts quickly and then reads again with expat (here for the
    // comment at its very end) counts once towards the limit: twice, a sound workbook would be
    // refused.
    void aPartReadAgainCountsOnce() {
        const QString file = copyOf(QStringLiteral("read-again.xlsx"));
        editPart(file, "xl/worksheets/sheet1.xml", {"tail", "3000000"});
        SetWorkbookUnpackLimit(4 << 20);
        const QString error =
            describe([&] { QCOMPARE(ooxml::NativeWorkbook(file).worksheet(1).lastUsedRow(), 60); });
        SetWorkbookUnpackLimit(0);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // A small file that asks the office for more memory than it may take fails with that reason,
    // and the run goes on with the next file.
    void memoryLimitEndsOnlyThatFile() {
        const QString in = path("memory-in");
        const QString out = path("memory-out");
        QDir().mkpath(in);
        QDir().mkpath(out);
        const QString huge = in + "/huge.ods";
        QVERIFY(QFile::copy(sourceOds_, huge));
        editPart(huge, "content.xml",
                 {"replace", "</table:table-row>", QString("</table:table-row>") + kRepeatedBlock});
        QVERIFY(QFileInfo(huge).size() < 100000);
        QVERIFY(QFile::copy(sourceOds_, in + "/small.ods"));
        QProcess batch;
        batch.start(qEnvironmentVariable("TL_BIN_DIR") + "/tamberline-batch",
                    {"--out", out, "--keyword", "row 3", "--jobs", "1", "--memory-limit", "600", huge,
                     in + "/small.ods"});
        QVERIFY(batch.waitForFinished(300000));
        const QString messages = QString::fromUtf8(batch.readAllStandardError());
        QCOMPARE(batch.exitCode(), 1);
        QVERIFY2(messages.contains("needs more memory than allowed"), qPrintable(messages));
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"small.ods"});
        QCOMPARE(session_->read(out + "/small.ods").at(0).rows.size(), 59);
    }
};

QTEST_GUILESS_MAIN(TestWorkbookSafety)
#include "test_workbook_safety.moc"
