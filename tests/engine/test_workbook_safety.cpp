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
