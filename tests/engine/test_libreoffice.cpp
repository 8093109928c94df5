// The LibreOffice backend against a real office, on small workbooks made here.
#include "app_error.h"
#include "libreoffice.h"
#include "test_support.h"
#include "workbook_io.h"
#include "workbook_layouts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

using namespace tl;
using test::book;
using test::sheet;

namespace {

// Turns a brace list of rows into the QList<QStringList> type the workbook reads return, so
// QCOMPARE compares like with like.
QList<QStringList> texts(std::initializer_list<QStringList> rows) {
    return QList<QStringList>(rows);
}

// Runs f and gives the AppError's description, or an empty string when f returns normally;
// exceptions of any other type pass through to the test.
QString describe(const std::function<void()>& f) {
    try {
        f();
    } catch (const AppError& e) {
        return e.description();
    }
    return {};
}

// The worksheet's texts through the bulk read and cell by cell from the office.
void compareWithOffice(Worksheet& ws, int rows, int columns) {
    // Rows and columns are 1-based; callers may pass more than the used area, so cells past the
    // data are compared as well.
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            QCOMPARE(ws.cellText(r, c), cellTextDirect(ws, r, c));
}

// A minimal workbook in Gnumeric's XML with one sheet, "One", holding the text "hello" in its
// first cell (Row and Col count from 0).
const char kGnumeric[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gnm:Workbook xmlns:gnm=\"http://www.gnumeric.org/v10.dtd\">\n"
    "  <gnm:SheetNameIndex><gnm:SheetName>One</gnm:SheetName></gnm:SheetNameIndex>\n"
    "  <gnm:Sheets><gnm:Sheet><gnm:Name>One</gnm:Name><gnm:MaxCol>1</gnm:MaxCol><gnm:MaxRow>1</gnm:MaxRow>\n"
    "    <gnm:Cells><gnm:Cell Row=\"0\" Col=\"0\" ValueType=\"60\">hello</gnm:Cell></gnm:Cells>\n"
    "  </gnm:Sheet></gnm:Sheets>\n"
    "</gnm:Workbook>\n";

// Runs a Python script with Debian's interpreter (where python3-xlsxwriter lives; another
// python3 may come first on PATH) and gives its output, or its errors when it failed.
QString runPython(const QStringList& arguments) {
    // Waits at most 60 seconds; a timeout, a crash or a non-zero exit all give the "python
    // failed:" text with stderr, so callers that expect empty output see the reason in the failure
    // message.
    QProcess p;
    const QString interpreter =
        QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    p.start(interpreter, arguments);
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "python failed: " + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}
// Runs an inline script via -c; the extra arguments reach it as sys.argv[1] onward.
QString python(const QString& script, const QStringList& arguments) {
    return runPython(QStringList{"-c", script} + arguments);
}
// Runs a script file with the given arguments after it.
QString runScript(const QString& file, const QStringList& arguments) {
    return runPython(QStringList{file} + arguments);
}

} // namespace

// Each test drives the office through the shared OfficeSession or through a fresh instance from
// libreOfficeFactory, on files made under one temporary folder, and checks the results through the
// backend's own reads or through Python scripts.
class TestLibreOffice : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // One office session shared by most tests, built in initTestCase and dropped in
    // cleanupTestCase; tests that kill, stop or replace an office start their own instance
    // instead, so this one stays usable.
    std::unique_ptr<OfficeSession> session_;

    // Builds paths inside the temporary folder, e.g. path("rt/book.xlsx") gives
    // "<temp>/rt/book.xlsx"; subfolders still have to be made with mkpath.
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // User folders move under the temporary folder before the session starts, so the office's
        // profile and settings are made there and not in the real home.
        test::isolateUserFolders(dir_.filePath("home"));
        session_ = std::make_unique<OfficeSession>();
    }
    void cleanupTestCase() { session_.reset(); }

    // Each row pairs a file name, whose extension picks the format, with the bytes the saved file
    // must start with; "PK" opens the ZIP-based formats, and the CSV must start with its header
    // line.
    void roundTripKeepsTheFormat_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("xlsx") << "book.xlsx" << QByteArray("PK");
        QTest::newRow("xlsm") << "book.xlsm" << QByteArray("PK");
        QTest::newRow("xls") << "book.xls" << QByteArray("\xD0\xCF\x11\xE0", 4);
        QTest::newRow("ods") << "book.ods" << QByteArray("PK");
        QTest::newRow("csv") << "book.csv" << QByteArray("Name,Value\n");
    }
    void roundTripKeepsTheFormat() {
        QFETCH(QString, name);
        QFETCH(QByteArray, signature);
        const QString source = path("rt/" + name);
        const QString outFolder = path("rt-out-" + name);
        QDir().mkpath(path("rt"));
        QDir().mkpath(outFolder);
        // CSV holds only one sheet, so the second sheet is added for the other formats only and
        // the sheet count checked at the end differs.
        const bool csv = name.endsWith(".csv");
        auto layout =
            book({sheet("Data", {{"Name", "Value"}, {"keep", "1"}, {"drop", "2"}, {"keep too", "3"}})});
        if (!csv)
            layout.sheets << sheet("Other", {{"x", "drop"}});
        session_->write(source, layout);

        Workbook& wb = session_->application().open(source);
        Worksheet& ws = wb.worksheet(1);
        // Rows: 1 header, 2 "keep", 3 "drop", 4 "keep too"; after deleting row 3 the "keep too"
        // row moves up to index 3.
        QCOMPARE(ws.cellText(3, 1), QString("drop"));
        ws.deleteRow(3);
        QCOMPARE(ws.cellText(3, 1), QString("keep too"));
        const QString out = outFolder + "/" + name;
        wb.saveAs(out);

        // Checks the format was kept and not just the extension: an xlsx saved as ods would not
        // start with the xlsx signature.
        QVERIFY(test::readFile(out).startsWith(signature));
        const auto back = session_->read(out);
        QCOMPARE(back.at(0).rows, texts({{"Name", "Value"}, {"keep", "1"}, {"keep too", "3"}}));
        QCOMPARE(back.size(), csv ? 1 : 2);
        // Only the saved file may remain in the output folder, so the save left no temporary or
        // lock files beside it.
        QCOMPARE(QDir(outFolder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{name});
    }

    void failingLoadsSayWhy_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // empty: made by the office below
        QTest::addColumn<QString>("reason");
        // Deterministic filler: each byte comes from its index by the formula, so the same 4096
        // bytes are made on every run.
        QByteArray random(4096, 0);
        for (int i = 0; i < random.size(); ++i)
            random[i] = char((i * 7919 + 13) % 251);
        // An empty bytes value means the office writes the file itself, with a password.
        QTest::newRow("password ods") << "secret.ods" << QByteArray() << "password-protected";
        // The marker values "truncate", "crc", "0" and "missing" are read by failingLoadsSayWhy as
        // instructions; any other value is written to the file as it stands.
        QTest::newRow("truncated xlsx") << "truncated.xlsx" << QByteArray("truncate") << "damaged";
        QTest::newRow("bad crc xlsx") << "crc.xlsx" << QByteArray("crc") << "damaged";
        QTest::newRow("random bytes xlsx") << "random.xlsx" << random << "could not be opened";
        QTest::newRow("text named xlsx")
            << "text.xlsx" << QByteArray("just some text\n") << "could not be opened";
        QTest::newRow("empty xlsx") << "empty.xlsx" << QByteArray("0") << "empty (0 bytes)";
        QTest::newRow("empty xls") << "empty.xls" << QByteArray("0") << "empty (0 bytes)";
        QTest::newRow("empty ods") << "empty.ods" << QByteArray("0") << "empty (0 bytes)";
        QTest::newRow("missing") << "missing.xlsx" << QByteArray("missing") << "does not exist";
    }
    void failingLoadsSayWhy() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString file = path("bad/" + name);
        QDir().mkpath(path("bad"));
        const auto layout = book({sheet("S", {{"a", "b"}, {"c", "d"}})});
        if (bytes.isEmpty()) {
            auto secret = layout;
            secret.password = "pw";
            session_->write(file, secret);
        } else if (bytes == "truncate") {
            session_->write(file, layout);
            const QByteArray whole = test::readFile(file);
            // Keeps only the first half of a valid file, e.g. 6000 bytes become 3000, so the
            // archive loses its end and its central directory.
            test::writeFile(file, whole.left(whole.size() / 2));
        } else if (bytes == "crc") {
            session_->write(file, layout);
            QByteArray whole = test::readFile(file);
            // Flip a byte inside the compressed data of the first entry: the archive's
            // directory stays intact, only the entry's checksum tells.
            const int nameLength = uchar(whole[26]) | (uchar(whole[27]) << 8);
            const int extraLength = uchar(whole[28]) | (uchar(whole[29]) << 8);
            const int data = 30 + nameLength + extraLength;
            // XOR with 0x55 always changes the byte, so the stored checksum no longer matches the
            // data.
            whole[data + 5] = char(whole[data + 5] ^ 0x55);
            test::writeFile(file, whole);
        } else if (bytes == "0") {
            // A file that exists but has zero bytes, unlike the "missing" row, for which nothing
            // is written.
            test::writeFile(file, {});
        } else if (bytes != "missing") {
            test::writeFile(file, bytes);
        }
        const QString error = describe([&] { session_->application().open(file); });
        QVERIFY2(error.contains(reason), qPrintable(error));
        // The message must name the file too, not only the reason, so a user with many files knows
        // which one failed.
        QVERIFY2(error.contains(file), qPrintable(error));
    }

    void cellTextEqualsGetString() {
        const QString file = path("tricky.xlsx");
        // Cells that a bulk read could render differently from the office: percent, date and
        // fraction formats, formulas giving booleans and errors, quotes, line breaks, tabs, forced
        // text, a conditional red format, an exponent, Unicode and a unit in the format.
        SheetLayout s = sheet("Tricky", {
                                            {CellLayout("0.125", "0.0%"), CellLayout("45293", "YYYY-MM-DD"),
                                             CellLayout("45293.75", "DD.MM.YY HH:MM"), "=TRUE()", "=1=2"},
                                            {"say \"hi\"", "two\nlines", "tab\there", "=1/0", "=NA()"},
                                            {CellLayout("1234567.891", "#,##0.00"),
                                             CellLayout("0.75", "# ?/?"), CellLayout("00123", "@", true),
                                             CellLayout("=not a formula", {}, true), "  spaced  "},
                                            {CellLayout("-5", "0.00;[RED]-0.00"), "1e20", "0.1", "Ünïcödé ✓",
                                             CellLayout("3", "\"kg \"0")},
                                        });
        // A first cell reading "sep=;", forced to text, so it stays plain text and is not taken as
        // a CSV separator line.
        SheetLayout first = sheet("SepFirst", {{CellLayout("sep=;", {}, true), "x"}});
        session_->write(file, book({s, first}));
        Workbook& wb = session_->application().open(file);
        for (int i = 1; i <= wb.worksheetCount(); ++i) {
            Worksheet& ws = wb.worksheet(i);
            // Settle the formula results as the office shows them for good.
            compareWithOffice(ws, ws.lastUsedRow(), ws.lastUsedColumn());
        }
        // 0.125 shown with format 0.0% reads 12.5%, the displayed text and not the stored value.
        QCOMPARE(wb.worksheet(1).cellText(1, 1), QString("12.5%"));
        QCOMPARE(wb.worksheet(1).cellText(2, 2), QString("two\nlines"));
        QCOMPARE(wb.worksheet(2).cellText(1, 1), QString("sep=;"));
        // A cell far beyond the used area gives an empty string, not an error.
        QCOMPARE(wb.worksheet(1).cellText(40, 40), QString());
    }

    void usedAreaIsAbsolute() {
        const QString file = path("used.ods");
        // Three rows of up to three cells, the middle row empty, placed with their top-left corner
        // at row 4, column 3.
        SheetLayout offset = sheet("Offset", {{"a", "", "b"}, {}, {"", "c"}});
        offset.firstRow = 4;
        offset.firstColumn = 3;
        session_->write(file, book({offset, sheet("Empty", {})}));
        Workbook& wb = session_->application().open(file);
        QCOMPARE(wb.worksheetCount(), 2);
        QCOMPARE(wb.worksheet(1).name(), QString("Offset"));
        // Used-area ends are absolute sheet positions: rows 4 to 6 and columns 3 to 5, not 3 rows
        // by 3 columns counted from the data's corner.
        QCOMPARE(wb.worksheet(1).lastUsedRow(), 6);
        QCOMPARE(wb.worksheet(1).lastUsedColumn(), 5);
        // A sheet with nothing in it still reports 1 for its last row and its last column.
        QCOMPARE(wb.worksheet(2).lastUsedRow(), 1);
        QCOMPARE(wb.worksheet(2).lastUsedColumn(), 1);
        QCOMPARE(wb.worksheet(1).cellText(4, 3), QString("a"));
        // Cells before the offset data exist and read empty.
        QCOMPARE(wb.worksheet(1).cellText(1, 1), QString());
    }

    // Deletions held back and merged into one call must leave what deleting one by one would.
    void deletionsMatchTheOffice_data() {
        QTest::addColumn<bool>("formulas");
        QTest::newRow("plain values") << false;
        QTest::newRow("with formulas") << true;
    }
    void deletionsMatchTheOffice() {
        QFETCH(bool, formulas);
        const QString file = path(formulas ? "del-formulas.xlsx" : "del-plain.xlsx");
        QList<QList<CellLayout>> rows;
        for (int r = 1; r <= 12; ++r) {
            QList<CellLayout> line;
            for (int c = 1; c <= 5; ++c)
                line << CellLayout(QStringLiteral("r%1c%2").arg(r).arg(c));
            if (formulas)
                line << CellLayout("=ROW()") << CellLayout(QStringLiteral("=$Other.A%1").arg(r));
            rows << line;
        }
        QList<QList<CellLayout>> other;
        for (int r = 1; r <= 12; ++r)
            other << QList<CellLayout>{CellLayout(QString::number(r * 10)),
                                       formulas ? CellLayout("=COLUMN()") : CellLayout("x")};
        session_->write(file, book({sheet("Main", rows), sheet("Other", other)}));
        Workbook& wb = session_->application().open(file);
        Worksheet& main = wb.worksheet(1);
        Worksheet& second = wb.worksheet(2);
        QCOMPARE(main.cellText(3, 1), QString("r3c1"));
        // The number of columns compareWithOffice checks: 5 plain text columns, plus the two
        // formula columns when formulas are on.
        const int columns = formulas ? 7 : 5;
        // Runs at one index, then elsewhere, then columns, then the other sheet.
        main.deleteRow(3);
        // Deletions at the same index remove r3 and then r4, so row 3 now reads r5.
        main.deleteRow(3);
        QCOMPARE(main.cellText(3, 1), QString("r5c1"));
        main.deleteRow(3);
        // Rows are now r1, r2, r6 to r12, so index 7 removes r10; deleting row 1 then leaves 7
        // rows starting at r2.
        main.deleteRow(7);
        main.deleteRow(1);
        second.deleteRow(2);
        second.deleteColumn(1);
        main.deleteColumn(2);
        // Deleting column 2 twice removes c2 and c3, so column 2 shows c4 and the formula columns
        // move from 6 and 7 to 4 and 5.
        main.deleteColumn(2);
        // Compares the whole original 12 by 7 area, so rows and columns emptied at the end must
        // read empty just as the office shows them.
        compareWithOffice(main, 12, columns);
        compareWithOffice(second, 12, 2);
        QCOMPARE(main.cellText(1, 1), QString("r2c1"));
        QCOMPARE(main.cellText(1, 2), QString("r2c4"));
        if (formulas) {
            QCOMPARE(main.cellText(1, 4), QString("1"));     // =ROW() after the moves
            // Column A of Other was deleted, so the reference in column 5 points at nothing and
            // the office shows #REF!.
            QCOMPARE(main.cellText(1, 5), QString("#REF!")); // its source column went
        }
        // 12 rows less the five deleted leaves 7 used rows, checked again in the saved file below.
        QCOMPARE(main.lastUsedRow(), 7);
        wb.saveAs(path(formulas ? "del-formulas-out.xlsx" : "del-plain-out.xlsx"));
        const auto back = session_->read(path(formulas ? "del-formulas-out.xlsx" : "del-plain-out.xlsx"));
        QCOMPARE(back.at(0).rows.at(0).at(0), QString("r2c1"));
        QCOMPARE(back.at(0).rows.size(), 7);
    }

    // Many deletions held back until the save: the office must end up with the model's rows.
    void scatteredDeletionsLeaveTheRightRows() {
        const QString file = path("scattered.ods");
        QList<QList<CellLayout>> rows;
        // The expected texts, changed in step with every deletion on the sheet and compared at
        // each step and after the save.
        QList<QStringList> model;
        for (int r = 1; r <= 150; ++r) {
            QList<CellLayout> line;
            QStringList texts;
            for (int c = 1; c <= 6; ++c) {
                line << CellLayout(QStringLiteral("%1/%2").arg(r).arg(c));
                texts << QStringLiteral("%1/%2").arg(r).arg(c);
            }
            rows << line;
            model << texts;
        }
        session_->write(file, book({sheet("S", rows)}));
        Workbook& wb = session_->application().open(file);
        Worksheet& ws = wb.worksheet(1);
        QCOMPARE(ws.cellText(1, 1), QString("1/1"));
        unsigned seed = 7;
        // A fixed-seed pseudo-random sequence, so every run deletes the same rows; next(bound)
        // gives a number from 1 to bound, e.g. next(150) lies in 1..150.
        auto next = [&](int bound) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 8) % unsigned(bound)) + 1;
        };
        // Enough deletions to be carried out in several batches while reading goes on.
        for (int i = 0; i < 80; ++i) {
            const int r = next(int(model.size()));
            ws.deleteRow(r);
            model.removeAt(r - 1);
            if (i % 3 == 0)
                ws.deleteRow(r); // a run at one index, as after a match the row moving up
            // The second deletion can hit the row past the end when r was the last row; the model
            // then loses nothing.
            if (i % 3 == 0 && r <= model.size())
                model.removeAt(r - 1);
            if (i == 20 || i == 61) {
                // Column deletions at steps 20 and 61 come between batches of row deletions, so
                // merged runs of rows must be carried out before the column goes.
                ws.deleteColumn(2);
                for (auto& line : model)
                    line.removeAt(1);
            }
            // Reading a cell between deletions forces those held back to be applied; a row past
            // the model's end must read empty.
            QCOMPARE(ws.cellText(r, 1), r <= model.size() ? model[r - 1][0] : QString());
        }
        const QString out = path("scattered-out.ods");
        wb.saveAs(out);
        // The saved file is read back with the extra argument true and must match the model row
        // for row and cell for cell.
        QCOMPARE(session_->read(out, true).at(0).rows, model);
    }

    // The office fills a sheet's end with a new row for each it removes, sized by its own
    // default: they must be the sheet's default again, or the saved sheet reaches its last row
    // (every new row written, the used range to row 1,048,576). Workbooks as other programs write
    // them, whose rows are not the office's default height; every tenth row goes.
    void rowsTheOfficeAddsAtTheBottomAreNotWritten_data() {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("saved");
        QTest::newRow("xlsxwriter, saved as xlsx") << "xlsxwriter"
                                                   << "xlsx";
        QTest::newRow("openpyxl, saved as xlsx") << "openpyxl"
                                                 << "xlsx";
        QTest::newRow("ods with rows of its own height") << "ods"
                                                         << "ods";
    }
    void rowsTheOfficeAddsAtTheBottomAreNotWritten() {
        QFETCH(QString, maker);
        QFETCH(QString, saved);
        // The helper script's location comes from TL_SOURCE_DIR; its "make" step writes the source
        // workbooks into the temporary folder and prints nothing on success.
        const QString script =
            QString::fromLocal8Bit(qgetenv("TL_SOURCE_DIR")) + "/tests/engine/bottom_rows.py";
        const QString made = runScript(script, {"make", path(".")});
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const QString source = path("bottom-" + maker + "." + saved);
        Workbook& wb = session_->application().open(source);
        Worksheet& ws = wb.worksheet(1);
        // Deleted from the bottom up, so each index still names the original row: rows 43, 33, 23,
        // 13 and 3, one in every ten.
        for (int row : {43, 33, 23, 13, 3})
            ws.deleteRow(row);
        // Five rows are gone, so the used area ends at row 45 and the rows the office adds at the
        // bottom must not count as used.
        QCOMPARE(ws.lastUsedRow(), 45);
        const QString out = path("bottom-out-" + maker + "." + saved);
        wb.saveAs(out);
        const QString found = runScript(script, {"check", out});
        // The script's "check" step prints facts about the saved sheet, and the expected text
        // differs between the xlsx and the ods rows.
        const QString expected = saved == "xlsx" ? QString("45 A1:B45") : QString("1048576 1");
        QVERIFY2(found.trimmed() == expected, qPrintable(found));
        // Reading the saved file back must also give exactly 45 rows.
        QCOMPARE(session_->read(out).at(0).rows.size(), 45);
    }

    void refusedDeletionsFailAtTheCall() {
        const QString file = path("refuse.ods");
        SheetLayout locked = sheet("Locked", {{"a"}, {"b"}, {"c"}});
        // Sheet protection must make row and column deletions fail when they are asked for, not
        // later when held-back deletions are applied.
        locked.protect = true;
        SheetLayout array = sheet("Array", {{"1"}, {"2"}, {"3"}, {"4"}});
        // B1:B3 is one array formula doubling A1:A3, so B2 shows 2*2 = 4.
        array.arrayFormulas << ArrayFormulaLayout{"B1:B3", "=A1:A3*2"};
        session_->write(file, book({locked, array}));
        Workbook& wb = session_->application().open(file);
        Worksheet& ws = wb.worksheet(1);
        QCOMPARE(ws.cellText(2, 1), QString("b"));
        const QString error = describe([&] { ws.deleteRow(2); });
        QVERIFY2(error.contains("protected"), qPrintable(error));
        QVERIFY(!describe([&] { ws.deleteColumn(1); }).isEmpty());
        // The refused deletion left the sheet as it was.
        QCOMPARE(ws.cellText(2, 1), QString("b"));

        Worksheet& arr = wb.worksheet(2);
        QCOMPARE(arr.cellText(2, 2), QString("4"));
        // Row 2 cuts through the array range B1:B3, which the office refuses.
        const QString arrayError = describe([&] { arr.deleteRow(2); });
        QVERIFY2(!arrayError.isEmpty(), "deleting a row through an array formula must fail");
        QCOMPARE(arr.cellText(2, 1), QString("2"));
        // Row 4 lies below the array range, so its deletion succeeds; the sheet had 4 rows, so row
        // 4 then reads empty.
        arr.deleteRow(4);
        QCOMPARE(arr.cellText(4, 1), QString());
    }

    void unwritableFormatFailsCleanly() {
        // A Gnumeric file: the office reads it but has no filter to write it.
        const QString file = path("ro/book.gnumeric");
        QDir().mkpath(path("ro"));
        QDir().mkpath(path("ro-out"));
        test::writeFile(file, kGnumeric);
        Workbook* wb = nullptr;
        const QString openError = describe([&] { wb = &session_->application().open(file); });
        // The test only makes sense when this office can read Gnumeric, so an open failure skips
        // it rather than failing.
        if (!openError.isEmpty())
            QSKIP(qPrintable("this office does not read Gnumeric files: " + openError));
        const QString out = path("ro-out/book.gnumeric");
        // A file already at the target, whose content must survive the failed save.
        test::writeFile(out, "earlier output");
        const QString error = describe([&] { wb->saveAs(out); });
        QVERIFY2(error.contains("cannot write"), qPrintable(error));
        QCOMPARE(test::readFile(out), QByteArray("earlier output"));
        // The failed save left no temporary file in the output folder.
        QCOMPARE(QDir(path("ro-out")).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"book.gnumeric"});
    }

    void failedStoreKeepsEarlierOutput() {
        const QString file = path("keep.xlsx");
        session_->write(file, book({sheet("S", {{"a"}})}));
        Workbook& wb = session_->application().open(file);
        QDir().mkpath(path("keep-out"));
        // A name that fits, while the temporary name beside it does not: the store itself fails.
        const QString out = path("keep-out/" + QString(240, 'k') + ".xlsx");
        test::writeFile(out, "earlier output");
        const QString error = describe([&] { wb.saveAs(out); });
        QVERIFY2(!error.isEmpty(), "the store must fail");
        QCOMPARE(test::readFile(out), QByteArray("earlier output"));
        // Only the earlier file is in the folder: no temporary remains.
        QCOMPARE(QDir(path("keep-out")).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);
        // The source workbook is untouched by the failed save and still starts as a ZIP archive.
        QCOMPARE(test::readFile(file).left(2), QByteArray("PK"));
        // Into a folder that does not exist: a clear error, no file.
        QVERIFY(describe([&] { wb.saveAs(path("nowhere/keep.xlsx")); }).contains("does not exist"));
    }

    // Another program saving into the same folder has its own temporaries there; a save of ours
    // must leave every file it did not write alone, also those that appear while it runs.
    void saveLeavesOtherFilesInTheFolderAlone() {
        const QString file = path("shared-source.xlsx");
        session_->write(file, book({sheet("S", {{"a"}, {"b"}})}));
        Workbook& wb = session_->application().open(file);
        const QString folder = path("shared-out");
        QDir().mkpath(folder);
        // stop ends the neighbour's loop; made counts its files and, with one writer, also names
        // the next one, so the files are lu0.tmp up to lu<made-1>.tmp.
        std::atomic<bool> stop{false};
        std::atomic<int> made{0};
        std::thread neighbour([&] {
            while (!stop) {
                // A new file about every millisecond while the save runs, named like temporaries
                // another program might leave.
                test::writeFile(QStringLiteral("%1/lu%2.tmp").arg(folder).arg(made.load()), "theirs");
                ++made;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // The neighbour keeps writing for the whole save, so files appear while the office is
        // storing.
        const QString error = describe([&] { wb.saveAs(folder + "/shared.xlsx"); });
        // The thread is stopped and joined before any check, since a failing check returns early
        // and a running std::thread destroyed at scope end would end the program.
        stop = true;
        neighbour.join();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // At least one foreign file was made, so the check below is not trivially true.
        QVERIFY(made > 0);
        QStringList expected{"shared.xlsx"};
        for (int i = 0; i < made; ++i)
            expected << QStringLiteral("lu%1.tmp").arg(i);
        // Every entry is listed, hidden ones too, so a leftover of the save's own or a lost
        // foreign file shows in the comparison.
        QStringList present = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        present.sort();
        expected.sort();
        QCOMPARE(present, expected);
    }

    // Each row gives a source file and the exact bytes expected after deleting the row that holds
    // "drop me"; all other bytes, with separators, quoting, line ends, encoding and BOM, must stay
    // as they were.
    void csvRoundTripsByteForByte_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("semicolon") << QByteArray("id;name;amount\n1;drop me;1,50\n2;\"a;b\";007\n")
                                   << QByteArray("id;name;amount\n2;\"a;b\";007\n");
        QTest::newRow("tab, all quoted")
            << QByteArray("\"id\"\t\"name\"\n\"1\"\t\"drop me\"\n\"2\"\t\"say \"\"hi\"\"\"\n")
            << QByteArray("\"id\"\t\"name\"\n\"2\"\t\"say \"\"hi\"\"\"\n");
        QTest::newRow("comma, utf-8 with bom")
            << QByteArray("\xEF\xBB\xBFid,name\n1,drop me\n2,\xC3\xBC\x62\x65r\n")
            << QByteArray("\xEF\xBB\xBFid,name\n2,\xC3\xBC\x62\x65r\n");
        QTest::newRow("pipe, single-byte") << QByteArray("id|name\n1|drop me\n2|caf\xE9 \x80 5\n")
                                           << QByteArray("id|name\n2|caf\xE9 \x80 5\n");
        QTest::newRow("crlf, line break inside quotes")
            << QByteArray("id,name\r\n1,drop me\r\n2,\"x\ny\"\r\n3,z\r\n")
            << QByteArray("id,name\r\n2,\"x\ny\"\r\n3,z\r\n");
        QTest::newRow("short rows, empty lines, empty quotes, no final line break")
            << QByteArray("a,b,c\n1,drop me\n2,x\n,,\n\n4,\"\",y\n\"5\",z")
            << QByteArray("a,b,c\n2,x\n,,\n\n4,\"\",y\n\"5\",z");
        QTest::newRow("separator line")
            << QByteArray("sep=;\nid;name\n1;drop me\n2;x\n") << QByteArray("sep=;\nid;name\n2;x\n");
        QTest::newRow("quoted line break, formula text, number text")
            << QByteArray("a,b\n\"x\ny\",=1+1\ndrop me,1e5\n0012,-0\n")
            << QByteArray("a,b\n\"x\ny\",=1+1\n0012,-0\n");
        QTest::newRow("cr only, cr inside quotes") << QByteArray("id,name\r1,drop me\r2,\"x\ry\"\r3,z\r")
                                                   << QByteArray("id,name\r2,\"x\ry\"\r3,z\r");
        QTest::newRow("crlf inside quotes") << QByteArray("id,name\r\n1,drop me\r\n2,\"x\r\ny\"\r\n")
                                            << QByteArray("id,name\r\n2,\"x\r\ny\"\r\n");
        // test::utf16 builds the encoded bytes; its two flags pick the byte order and whether a
        // BOM comes first, as the row names show.
        QTest::newRow("utf-16 le with bom") << test::utf16("k,b\ndrop me,b\n1,\u00e9\n", false, true)
                                            << test::utf16("k,b\n1,\u00e9\n", false, true);
        QTest::newRow("utf-16 be with bom, crlf")
            << test::utf16("k;b\r\n1;drop me\r\n2;\u4e2d \U0001F600\r\n", true, true)
            << test::utf16("k;b\r\n2;\u4e2d \U0001F600\r\n", true, true);
        QTest::newRow("utf-16 le without bom")
            << test::utf16("k\tb\ndrop me\t1\n\"\u00e9\"\t2\n", false, false)
            << test::utf16("k\tb\n\"\u00e9\"\t2\n", false, false);
        QTest::newRow("utf-16 be without bom") << test::utf16("k,b\ndrop me,1\n\u00e9,2\n", true, false)
                                               << test::utf16("k,b\n\u00e9,2\n", true, false);
    }
    void csvRoundTripsByteForByte() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, expected);
        // The data tag names the folder, so each row's files stay apart.
        const QString file = path(QStringLiteral("csv-%1/data.csv").arg(QTest::currentDataTag()));
        const QString outFolder = path(QStringLiteral("csv-%1/out").arg(QTest::currentDataTag()));
        test::writeFile(file, source);
        QDir().mkpath(outFolder);
        Workbook& wb = session_->application().open(file);
        Worksheet& ws = wb.worksheet(1);
        int row = 1;
        // Looks for "drop me" in column 1 or 2 of rows 1 to 9: the && stops as soon as either cell
        // matches, and row < 10 ends the search when none does.
        while (ws.cellText(row, 1) != "drop me" && ws.cellText(row, 2) != "drop me" && row < 10)
            ++row;
        // Reaching row 10 means "drop me" was not found within the first nine rows.
        QVERIFY(row < 10);
        ws.deleteRow(row);
        wb.saveAs(outFolder + "/data.csv");
        QCOMPARE(test::readFile(outFolder + "/data.csv"), expected);
    }

    // With a column gone the office's own output is kept, in the file's line ends and with its
    // separator line as it was.
    void csvColumnDeletion_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("expected");
        // A column deletion rewrites every line, so the expected output is the office's own
        // rendering, yet line ends, encoding and the separator line must match the source.
        QTest::newRow("crlf") << QByteArray("a,b,c\r\n1,\"x\ny\",2\r\n") << QByteArray("a,c\r\n1,2\r\n");
        // Deleting column b leaves one column, and the "sep=;" line stays as the first line.
        QTest::newRow("separator line") << QByteArray("sep=;\na;b\n1;2\n") << QByteArray("sep=;\na\n1\n");
        QTest::newRow("cr only, cr inside quotes")
            << QByteArray("a,b,c\r\"x\ry\",1,2\r") << QByteArray("a,c\r\"x\ry\",2\r");
        QTest::newRow("utf-16 le with bom")
            << test::utf16("k,b,c\n\u00e9,1,2\n", false, true) << test::utf16("k,c\n\u00e9,2\n", false, true);
        QTest::newRow("utf-16 be without bom") << test::utf16("k,b,c\r\n\u00e9,1,2\r\n", true, false)
                                               << test::utf16("k,c\r\n\u00e9,2\r\n", true, false);
    }
    void csvColumnDeletion() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, expected);
        const QString folder = path(QStringLiteral("csvcol-%1").arg(QTest::currentDataTag()));
        test::writeFile(folder + "/data.csv", source);
        QDir().mkpath(folder + "/out");
        Workbook& wb = session_->application().open(folder + "/data.csv");
        wb.worksheet(1).deleteColumn(2);
        wb.saveAs(folder + "/out/data.csv");
        QCOMPARE(test::readFile(folder + "/out/data.csv"), expected);
    }

    // What a sheet cannot hold fails the file before it is loaded (the office would cut it
    // silently); what just fits is loaded and saved whole.
    void csvLimits_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("fault");
        QTest::newRow("longest cell") << "cell" << 65'535 << QString();
        QTest::newRow("cell one character too long")
            << "cell" << 65'536 << "a field is 65536 characters long and a cell holds at most 65535";
        QTest::newRow("widest line") << "columns" << 16'384 << QString();
        QTest::newRow("one column too many")
            << "columns" << 16'385 << "a line has 16385 fields and a worksheet holds at most 16384 columns";
        QTest::newRow("most lines") << "rows" << 1'048'576 << QString();
        QTest::newRow("one line too many")
            << "rows" << 1'048'577 << "it has 1048577 lines and a worksheet holds at most 1048576 rows";
    }
    void csvLimits() {
        QFETCH(QString, shape);
        QFETCH(int, size);
        QFETCH(QString, fault);
        QByteArray kept;
        if (shape == "cell") {
            // Characters, not bytes: two bytes each in UTF-8.
            kept = "a,\"" + QString(size, QChar(0xE9)).toUtf8() + "\"\n";
        } else if (shape == "columns") {
            QByteArrayList fields;
            for (int c = 1; c <= size; ++c)
                fields << "c" + QByteArray::number(c);
            // One line of fields c1 to c<size>, so the line's width is exactly size fields.
            kept = fields.join(',') + "\n";
        } else {
            // size-1 lines of "r" plus the "drop me" line below make exactly size lines, e.g.
            // 1,048,576 for "most lines".
            kept = QByteArray("r\n").repeated(size - 1);
        }
        // The "drop me" line goes first, so deleting row 1 must leave exactly the kept bytes.
        const QByteArray source = "drop me\n" + kept;
        const QString folder = path(QStringLiteral("csvlimit-%1").arg(QTest::currentDataTag()));
        test::writeFile(folder + "/data.csv", source);
        QDir().mkpath(folder + "/out");
        if (!fault.isEmpty()) {
            const QString error = describe([&] { session_->application().open(folder + "/data.csv"); });
            QVERIFY2(error.contains(fault), qPrintable(error));
            // A file over a limit must fail at open, before the office could load part of it.
            return;
        }
        Workbook& wb = session_->application().open(folder + "/data.csv");
        QCOMPARE(wb.worksheet(1).cellText(1, 1), QStringLiteral("drop me"));
        wb.worksheet(1).deleteRow(1);
        wb.saveAs(folder + "/out/data.csv");
        // QVERIFY with == and not QCOMPARE, so a mismatch does not print megabytes of data.
        QVERIFY(test::readFile(folder + "/out/data.csv") == kept);
    }

    // A workbook saved the way Excel writes one: a chart anchored at E9 over the data in A1:C5,
    // with a title. Deleting some of its source rows keeps the chart and its drawing; its ranges
    // shrink and it moves up as in Calc by hand.
    void chartSurvivesDeletedSourceRows_data() {
        // Rows are deleted in list order, each index taken on the sheet as it is after the
        // deletions before it.
        QTest::addColumn<QList<int>>("deletions"); // as asked, one after the other
        QTest::addColumn<bool>("formula");         // deletions are then carried out one by one at once
        // The expected chart ranges, sorted, and the drawing's 1-based top row after the save.
        QTest::addColumn<QString>("shown");
        // Deleting row 3 and then header row 1 shrinks A2:A5 to A1:A3, and the anchor at row 9
        // moves up two rows to row 7.
        QTest::newRow("lower row first") << QList<int>{3, 1} << false << "A1:A3 B1:B3 C1:C3, from row 7";
        QTest::newRow("upper row first") << QList<int>{1, 2} << false << "A1:A3 B1:B3 C1:C3, from row 7";
        // Deleting row 3 alone shrinks A2:A5 to A2:A4 and moves the chart from row 9 to row 8.
        QTest::newRow("one row") << QList<int>{3} << false << "A2:A4 B2:B4 C2:C4, from row 8";
        // Rows 7 and 6 lie below the data but above the chart: the ranges stay A2:A5 and the chart
        // moves from row 9 to row 7.
        QTest::newRow("rows below the data") << QList<int>{7, 6} << false << "A2:A5 B2:B5 C2:C5, from row 7";
        QTest::newRow("with a formula, lower row first")
            << QList<int>{3, 1} << true << "A1:A3 B1:B3 C1:C3, from row 7";
    }
    void chartSurvivesDeletedSourceRows() {
        QFETCH(QList<int>, deletions);
        QFETCH(bool, formula);
        QFETCH(QString, shown);
        const QString folder = path(QStringLiteral("chart-%1").arg(QTest::currentDataTag()));
        QDir().mkpath(folder + "/out");
        const QString source = folder + "/chart.xlsx", saved = folder + "/out/chart.xlsx";
        // The maker script prints nothing on success, so comparing with an empty string shows its
        // errors when it fails.
        QCOMPARE(python(QStringLiteral(R"(
import sys, xlsxwriter
wb = xlsxwriter.Workbook(sys.argv[1])
ws = wb.add_worksheet('Data')
for r, row in enumerate([['Name', 'A', 'B'], ['x', 1, 2], ['y', 3, 4], ['z', 5, 6], ['w', 7, 8]]):
    ws.write_row(r, 0, row)
chart = wb.add_chart({'type': 'column'})
for c in 'BC':
    chart.add_series({'name': '=Data!$%s$1' % c, 'categories': '=Data!$A$2:$A$5',
                      'values': '=Data!$%s$2:$%s$5' % (c, c)})
chart.set_title({'name': 'Totals'})
ws.insert_chart('E9', chart)
if sys.argv[2] == 'formula':
    ws.write_formula('G2', '=B2*2', None, 2)
wb.close()
)"),
                        {source, formula ? "formula" : "plain"}),
                 QString());

        // The chart comes from a writer other than the office, whose output the office must still
        // keep through deletions and a save.
        Workbook& wb = session_->application().open(source);
        for (int row : deletions)
            wb.worksheet(1).deleteRow(row);
        wb.saveAs(saved);

        // The chart's data ranges (its series' categories and values) and the drawing's top row.
        const QString found = python(QStringLiteral(R"(
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
charts = [n for n in names if n.startswith('xl/charts/chart')]
drawings = [n for n in names if n.startswith('xl/drawings/drawing')]
if len(charts) != 1 or len(drawings) != 1:
    print('charts %d, drawings %d' % (len(charts), len(drawings)), end='')
    sys.exit()
refs = re.findall(r'<c:f>Data!\$(\w)\$(\d+):\$(\w)\$(\d+)</c:f>', z.read(charts[0]).decode())
row = int(re.search(r'<xdr:from>.*?<xdr:row>(\d+)</xdr:row>', z.read(drawings[0]).decode()).group(1))
print(' '.join(sorted(set('%s%s:%s%s' % r for r in refs))) + ', from row %d' % (row + 1), end='')
)"),
                                     {saved});
        QCOMPARE(found, shown);
    }

    void killedOfficeFailsTheCall() {
        const QString file = path("killed.xlsx");
        session_->write(file, book({sheet("A", {{"a"}}), sheet("B", {{"b"}})}));
        // Office processes already under this program, such as the shared session's; taking them
        // away from the list after the start leaves only the new one.
        const auto before = test::officeChildren(getpid());
        auto app = libreOfficeFactory()();
        auto mine = test::officeChildren(getpid());
        for (pid_t p : before)
            mine.removeAll(p);
        QCOMPARE(mine.size(), 1);
        const pid_t office = mine.first();
        Workbook& wb = app->open(file);
        QCOMPARE(wb.worksheet(1).cellText(1, 1), QString("a"));
        // SIGKILL ends the office without any chance to clean up, so the backend finds out only at
        // its next call.
        kill(office, SIGKILL);
        // The second sheet has not been read yet, so this call must reach the dead office and
        // fail, naming LibreOffice in its message.
        const QString error = describe([&] { wb.worksheet(2).cellText(1, 1); });
        QVERIFY2(error.contains("LibreOffice"), qPrintable(error));
        QVERIFY(!describe([&] { wb.saveAs(path("killed-out.xlsx")); }).isEmpty());
        // The failed save must not leave a partial file behind.
        QVERIFY(!QFile::exists(path("killed-out.xlsx")));
        app->quit();
        // A second quit after the first must not throw or hang.
        app->quit();
        QVERIFY(test::processGone(office, 5000));
        // Nothing of the killed office stays beside the user's workbook.
        QCOMPARE(QDir(dir_.path()).entryList({".~lock*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    void unusableOfficeFailsToStart_data() {
        QTest::addColumn<QByteArray>("program"); // empty: a path that names nothing
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << "could not be found";
        // A script that exits with code 3 at once must be reported with its exit code.
        QTest::newRow("ends at once") << QByteArray("#!/bin/sh\nexit 3\n") << "exit code 3";
    }
    void unusableOfficeFailsToStart() {
        QFETCH(QByteArray, program);
        QFETCH(QString, reason);
        // For the "missing" row nothing is written, so this path names no file.
        const QString fake = path(QStringLiteral("fake-%1/soffice.bin").arg(QTest::currentDataTag()));
        if (!program.isEmpty()) {
            test::writeFile(fake, program);
            QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // TAMBERLINE_SOFFICE names the office executable the factory starts; the previous value is
        // kept to put back afterwards.
        const QByteArray saved = qgetenv("TAMBERLINE_SOFFICE");
        qputenv("TAMBERLINE_SOFFICE", QFile::encodeName(fake));
        const QString error = describe([] { libreOfficeFactory()(); });
        // Restored before the check, since a failing QVERIFY2 returns early and would leave the
        // fake office in place for later tests.
        qputenv("TAMBERLINE_SOFFICE", saved);
        // An unset variable reads back as empty; putting back an empty value would leave it set,
        // so it is removed instead.
        if (saved.isEmpty())
            qunsetenv("TAMBERLINE_SOFFICE");
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    void hungOfficeIsEnded() {
        const QString file = path("hung.xlsx");
        session_->write(file, book({sheet("A", {{"a"}})}));
        const auto before = test::officeChildren(getpid());
        auto app = libreOfficeFactory()();
        auto mine = test::officeChildren(getpid());
        for (pid_t p : before)
            mine.removeAll(p);
        QCOMPARE(mine.size(), 1);
        Workbook& wb = app->open(file);
        Worksheet& ws = wb.worksheet(1);
        // SIGSTOP freezes the office without ending it, so calls to it hang rather than fail.
        kill(mine.first(), SIGSTOP);
        // Both limits are cut to 1.5 seconds so the hang is seen quickly, and longer ones are set
        // again before any check can return early.
        setLibreOfficeTimeLimits(std::chrono::milliseconds(1500), std::chrono::milliseconds(1500));
        const QString error = describe([&] { ws.cellText(1, 1); });
        setLibreOfficeTimeLimits(std::chrono::seconds(60), std::chrono::seconds(300));
        QVERIFY2(error.contains("stopped responding"), qPrintable(error));
        // The backend must end the frozen process itself, within 5 seconds.
        QVERIFY(test::processGone(mine.first(), 5000));
        QVERIFY(!describe([&] { wb.saveAs(path("hung-out.xlsx")); }).isEmpty());
        app->quit();
        QVERIFY(!QFile::exists(path("hung-out.xlsx")));
    }

    // An office that first asks for a restart (exit code 81), both while the profile template is
    // made and when an instance starts, is started again.
    void restartRequestIsHonoured() {
        const QString real = libreOfficeExecutable();
        QVERIFY(!real.isEmpty());
        const QString folder = path("restarting");
        const QString fake = folder + "/soffice.bin";
        const QString file = path("restart.ods");
        session_->write(file, book({sheet("S", {{"a"}})}));
        // The fake office exits with 81 once for the start that carries --accept and once for any
        // other start, leaving a marker file each time, and then runs the real office with the
        // same arguments.
        test::writeFile(fake,
                        QStringLiteral("#!/bin/sh\n"
                                       "case \"$*\" in *--accept*) flag=accept ;; *) flag=init ;; esac\n"
                                       "if [ ! -e \"%1/$flag\" ]; then touch \"%1/$flag\"; exit 81; fi\n"
                                       "exec \"%2\" \"$@\"\n")
                            .arg(folder, real)
                            .toUtf8());
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The version files tell the template which office it is for.
        const QString program = QFileInfo(real).absolutePath();
        QFile::copy(program + "/bootstraprc", folder + "/bootstraprc");
        QFile::copy(program + "/versionrc", folder + "/versionrc");
        const QByteArray saved = qgetenv("TAMBERLINE_SOFFICE");
        qputenv("TAMBERLINE_SOFFICE", QFile::encodeName(fake));
        QString error;
        QString text;
        try {
            auto app = libreOfficeFactory()();
            text = app->open(file).worksheet(1).cellText(1, 1);
            app->quit();
        } catch (const AppError& e) {
            error = e.description();
        }
        qputenv("TAMBERLINE_SOFFICE", saved);
        if (saved.isEmpty())
            qunsetenv("TAMBERLINE_SOFFICE");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(text, QString("a"));
        // Both markers exist, so each kind of start was asked to restart once and went on after
        // it.
        QVERIFY(QFile::exists(folder + "/init"));
        QVERIFY(QFile::exists(folder + "/accept"));
    }

    void quitEndsTheOffice() {
        const auto others = test::officeChildren(getpid());
        auto app = libreOfficeFactory()();
        auto mine = test::officeChildren(getpid());
        for (pid_t p : others)
            mine.removeAll(p);
        QCOMPARE(mine.size(), 1);
        // The office must be gone within 5 seconds, and a later open on the quit application must
        // fail.
        app->quit();
        QVERIFY(test::processGone(mine.first(), 5000));
        QVERIFY(!describe([&] { app->open(path("keep.xlsx")); }).isEmpty());
        { auto dropped = libreOfficeFactory()(); }
        QCOMPARE(test::officeChildren(getpid()).size(), others.size());
    }

    void officeDiesWithItsProgram() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TL_LO_TEST_CHILD", "1");
        child.setProcessEnvironment(env);
        // Starts this same test program; TL_LO_TEST_CHILD sends it into main's child branch, which
        // starts an office and waits.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // The child prints "ready" only after its office is up, so offices are looked for under
        // the child only then.
        QVERIFY(child.waitForReadyRead(60000));
        const QByteArray ready = child.readLine().trimmed();
        QCOMPARE(ready, QByteArray("ready"));
        const auto offices = test::officeChildren(pid_t(child.processId()));
        QCOMPARE(offices.size(), 1);
        // SIGKILL leaves the child no time to end its office; the office must notice on its own
        // and end within 5 seconds.
        kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        QVERIFY(test::processGone(offices.first(), 5000));
    }

    void foreignOfficeIsSeen() {
        // An office started from a profile folder without this program's marker.
        QTemporaryDir profile;
        const QString soffice = libreOfficeExecutable();
        QVERIFY(!soffice.isEmpty());
        QProcess office;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Sends the office's temporary files into the temporary profile folder, which is removed
        // with it.
        env.insert("TMPDIR", profile.path()); // its temporary files go when the folder goes
        office.setProcessEnvironment(env);
        office.start(soffice, {"--headless", "--invisible", "--norestore", "--nologo",
                               "-env:UserInstallation=file://" + profile.path() + "/profile"});
        QVERIFY(office.waitForStarted());
        QElapsedTimer t;
        t.start();
        bool seen = false;
        // Polls every 50 milliseconds for up to 10 seconds, since the office needs time to start
        // before it can be seen.
        while (!seen && t.elapsed() < 10000) {
            seen = foreignLibreOfficeRunning();
            QTest::qWait(50);
        }
        // Ended before the check, so a failing QVERIFY does not leave the office running.
        office.kill();
        office.waitForFinished();
        QVERIFY(seen);
    }
};

// Runs the test class, or, in a child started by officeDiesWithItsProgram, holds an office
// instance until the process is killed.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("TL_LO_TEST_CHILD")) {
        // Started by officeDiesWithItsProgram: hold an instance until killed.
        QCoreApplication app(argc, argv);
        auto office = tl::libreOfficeFactory()();
        QFile out;
        // stdout is written through a QFile and flushed, so "ready" reaches the parent at once and
        // not when a buffer fills.
        out.open(stdout, QIODevice::WriteOnly);
        out.write("ready\n");
        out.flush();
        // pause() sleeps until a signal; the loop keeps the process here until the parent's
        // SIGKILL.
        for (;;)
            pause();
    }
    // The application object is made before the test class, since the QTest run and the office
    // backend need it.
    QCoreApplication app(argc, argv);
    TestLibreOffice test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_libreoffice.moc"
