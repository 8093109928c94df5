// The native .xlsx reader against the office route: every cell's text and every sheet's used
// range, on generated workbooks and on every workbook the project ships.
#include "app_error.h"
#include "cell_text.h"
#include "error_report.h"
#include "native_spreadsheet.h"
#include "ooxml_declined.h"
#include "ooxml_package.h"
#include "ooxml_reader.h"
#include "test_support.h"
#include "workbook_io.h"
#include "workbook_limits.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tl;

namespace {

QString sourceDir() {
    return qEnvironmentVariable("TL_SOURCE_DIR", QStringLiteral(TL_TEST_SOURCE_DIR));
}

// cells counts every position visited, declined ones included. declined is -1 when the whole
// workbook was declined, and differences and declines hold one readable line per finding.
struct Comparison {
    int cells = 0;
    int declined = 0;
    QStringList differences;
    QStringList declines;
};

} // namespace

class TestOoxmlReader : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Created only after both generator scripts succeed in initTestCase, and released in
    // cleanupTestCase after the totals are printed.
    std::unique_ptr<OfficeSession> office_;
    // Summed over every row of sameTextsAsTheOffice and printed once at the end.
    int totalCells_ = 0;
    int totalDeclined_ = 0;

    QString generated(const QString& name) const { return dir_.path() + "/cases/" + name; }

    // Reads the workbook both ways and compares them cell by cell, over the larger of the two
    // used ranges. Cells the native side declines are counted, not compared.
    Comparison compare(const QString& path) {
        Comparison out;
        auto native = std::make_unique<ooxml::WorkbookModel>();
        std::unique_ptr<ooxml::Package> package;
        try {
            package = ooxml::Package::open(path);
            *native = ooxml::readWorkbook(*package);
        } catch (const ooxml::Declined& d) {
            out.declines << QStringLiteral("whole workbook: %1").arg(d.reason());
            // The -1 tells a declined workbook apart from one with no declined cells.
            // sameTextsAsTheOffice clamps it to 0 before adding it to the totals.
            out.declined = -1;
            return out;
        }
        ooxml::CellTexts texts(*native);
        Workbook& book = office_->application().open(path);
        // Sheets are paired by name, not by position, because the office may list sheets that the
        // native model does not hold.
        QHash<QString, const ooxml::Sheet*> byName;
        for (const auto& s : native->sheets)
            byName.insert(s.name, &s);
        const int count = book.worksheetCount();
        for (int i = 1; i <= count; ++i) {
            Worksheet& sheet = book.worksheet(i);
            const int officeRows = sheet.lastUsedRow(), officeColumns = sheet.lastUsedColumn();
            const ooxml::Sheet* mine = byName.value(sheet.name());
            if (!mine) {
                // A chart sheet becomes an empty ordinary sheet in the office: nothing to scan.
                bool empty = true;
                for (int r = 1; r <= officeRows; ++r)
                    for (int c = 1; c <= officeColumns; ++c)
                        empty = empty && sheet.cellText(r, c).isEmpty();
                if (!empty)
                    out.differences << QStringLiteral("sheet \"%1\" missing").arg(sheet.name());
                continue;
            }
            const int rows = ooxml::lastUsedRow(*native, *mine),
                      columns = ooxml::lastUsedColumn(*native, *mine);
            // A mismatch is recorded, but the scan still runs. For example, native 10/4 against
            // office 12/3 gives a scan of 12 rows by 4 columns, so every text in either range is
            // compared.
            if (rows != officeRows || columns != officeColumns)
                out.differences << QStringLiteral("sheet \"%1\": used range ends at %2/%3, office %4/%5")
                                       .arg(sheet.name())
                                       .arg(rows)
                                       .arg(columns)
                                       .arg(officeRows)
                                       .arg(officeColumns);
            for (int r = 1; r <= std::max(rows, officeRows); ++r)
                for (int c = 1; c <= std::max(columns, officeColumns); ++c) {
                    const QString expected = sheet.cellText(r, c);
                    const ooxml::Cell* cell = ooxml::findCell(*mine, r, c);
                    QString why;
                    // A cell missing from the native sheet counts as empty text: it matches an
                    // empty office cell and differs from a filled one. A present cell may give
                    // nullopt, which means declined, with the reason in why.
                    const std::optional<QString> got =
                        cell ? texts.text(*mine, *cell, &why) : std::optional<QString>(QString());
                    ++out.cells;
                    if (!got) {
                        ++out.declined;
                        out.declines << QStringLiteral("%1!%2: %3 (office: \"%4\")")
                                            .arg(sheet.name(), ooxml::cellName(r, c), why, expected);
                        continue;
                    }
                    if (*got != expected)
                        out.differences << QStringLiteral("%1!%2: \"%3\", office \"%4\"")
                                               .arg(sheet.name(), ooxml::cellName(r, c), *got, expected);
                }
        }
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QProcess make;
        // Writes the generated workbooks into dir_/cases with the project's script. Each run waits
        // up to two minutes, and a failing script's stderr becomes the failure message.
        make.start(QStringLiteral("/usr/bin/python3"),
                   {sourceDir() + "/tests/engine/ooxml/make_cases.py", dir_.path() + "/cases"});
        QVERIFY(make.waitForFinished(120000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
        // Reuses the same QProcess now that the first run has finished, to write wide.xlsx beside
        // the generated cases.
        make.start(QStringLiteral("/usr/bin/python3"), {sourceDir() + "/bench/make_wide_sheet.py",
                                                        generated(QStringLiteral("wide.xlsx")), "3000"});
        QVERIFY(make.waitForFinished(120000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
        office_ = std::make_unique<OfficeSession>();
    }

    void cleanupTestCase() {
        qInfo("native reader: %d cells compared, %d declined", totalCells_, totalDeclined_);
        office_.reset();
    }

    void sameTextsAsTheOffice_data() {
        QTest::addColumn<QString>("path");
        // When true, a single declined cell fails the row, on top of the check that the texts
        // match.
        QTest::addColumn<bool>("whole"); // every cell read, none left to the office
        for (const char* name : {"formats.xlsx", "dates1904.xlsx", "layout.xlsx", "openpyxl.xlsx",
                                 "inline.xlsx", "iso-dates-odd.xlsx", "error-values-odd.xlsx"})
            QTest::newRow(name) << generated(QString::fromLatin1(name)) << false;
        // What real workbooks hold and the reader once left to the office.
        for (const char* name :
             {"seconds.xlsx", "numbers-as-text.xlsx", "iso-dates.xlsx", "iso-dates-1904.xlsx",
              "error-values.xlsx", "workbook-type-by-extension.xlsx"})
            QTest::newRow(name) << generated(QString::fromLatin1(name)) << true;
        // The benchmark's sheet, at a size the office reads quickly.
        QTest::newRow("bench/make_wide_sheet.py") << generated(QStringLiteral("wide.xlsx")) << false;
        // Every workbook the project ships.
        QDirIterator it(sourceDir(), {"*.xlsx", "*.xlsm"}, QDir::Files, QDirIterator::Subdirectories);
        // Every shipped .xlsx or .xlsm under the source directory becomes a row. Each row is
        // tagged with its path relative to that directory and requires only matching texts.
        while (it.hasNext()) {
            const QString path = it.next();
            // Skips build trees and git metadata, so only workbooks in the source tree are
            // compared.
            if (path.contains(QLatin1String("/build")) || path.contains(QLatin1String("/.git/")))
                continue;
            QTest::newRow(qPrintable(QDir(sourceDir()).relativeFilePath(path))) << path << false;
        }
    }
    void sameTextsAsTheOffice() {
        QFETCH(QString, path);
        QFETCH(bool, whole);
        const Comparison c = compare(path);
        totalCells_ += c.cells;
        // Clamped so that a wholly declined workbook (-1) does not lower the total.
        totalDeclined_ += std::max(c.declined, 0);
        // Logging is capped at 400 declines and 3000 differences per workbook. The verify message
        // still reports the full count of differences.
        for (const QString& d : c.declines.mid(0, 400))
            qInfo("declined %s", qPrintable(d));
        for (const QString& d : c.differences.mid(0, 3000))
            qWarning("differs %s", qPrintable(d));
        QVERIFY2(c.differences.isEmpty(),
                 qPrintable(QStringLiteral("%1 differences").arg(c.differences.size())));
        if (whole)
            QVERIFY2(c.declines.isEmpty(), qPrintable(c.declines.mid(0, 5).join(u'\n')));
    }

    // Damaged and hostile packages fail with a reason, as they do on the office route.
    void refusesDamagedPackages_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("officeRefusesToo");
        // Reasons are matched as substrings. Texts such as "the file is damaged (" pin only the
        // start of the detail that follows.
        QTest::newRow("empty") << "damaged-empty.xlsx"
                               << "the file is empty (0 bytes)." << true;
        QTest::newRow("truncated") << "damaged-truncated.xlsx"
                                   << "the file is damaged (" << true;
        QTest::newRow("bad checksum") << "damaged-crc.xlsx"
                                      << "the file is damaged (part xl/worksheets/sheet1.xml" << true;
        // The office reads these in part without a word; the native route refuses them.
        QTest::newRow("entity declarations") << "damaged-entities.xlsx"
                                             << "declares entities" << false;
        QTest::newRow("external entity") << "damaged-external-entity.xlsx"
                                         << "declares entities" << false;
        QTest::newRow("malformed sheet") << "damaged-xml.xlsx"
                                         << "the file is damaged (part xl/worksheets/sheet1.xml" << false;
        QTest::newRow("password-protected") << "damaged-password.xlsx"
                                            << "it is password-protected." << false;
        // A style index no int holds is a style that does not exist, not the one it wraps to.
        QTest::newRow("style past every number") << "number-style-huge.xlsx"
                                                 << "a cell style that does not exist" << false;
        QTest::newRow("style as text") << "number-style-text.xlsx"
                                       << "a cell style that is not a number" << false;
    }
    void refusesDamagedPackages() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QFETCH(bool, officeRefusesToo);
        const QString path = generated(name);
        QString native;
        try {
            ooxml::NativeWorkbook book(path);
            QFAIL("the native reader opened a damaged package");
        } catch (const AppError& e) {
            native = e.description();
        }
        // Every native refusal starts with the same sentence naming the path, whatever the reason.
        QVERIFY2(native.startsWith(QStringLiteral("The workbook %1 could not be opened: ").arg(path)),
                 qPrintable(native));
        QVERIFY2(native.contains(reason), qPrintable(native));
        if (officeRefusesToo) {
            QString office;
            try {
                office_->application().open(path);
            } catch (...) {
                office = describeException(std::current_exception());
            }
            // Compares the first 18 characters of the text between the first and second ": " in
            // each message. For "…could not be opened: the file is empty (0 bytes)." that text is
            // "the file is empty ", so the office must refuse for the same kind of reason.
            QCOMPARE(office.section(QStringLiteral(": "), 1, 1).left(18),
                     native.section(QStringLiteral(": "), 1, 1).left(18));
        }
    }

    // What is not a package at all is the office's to judge (it may read text as CSV, an .xls
    // renamed): the native route declines it instead of failing it. So are numbers in the
    // workbook's and the styles' own attributes the reader cannot read: the office reads them
    // its own way, and a value guessed for them would be a wrong read.
    void declinesWhatTheOfficeJudges_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        // An empty reason is contained in any string, so this row checks only that the workbook is
        // declined rather than failed.
        QTest::newRow("not a package") << "damaged-not-a-zip.xlsx"
                                       << "";
        QTest::newRow("sheetId past int") << "number-sheetid-huge.xlsx"
                                          << "has a sheetId the reader cannot read (4294967297)";
        QTest::newRow("sheetId as text") << "number-sheetid-text.xlsx"
                                         << "has a sheetId the reader cannot read (one)";
        QTest::newRow("custom format id past int")
            << "number-numfmt-huge.xlsx"
            << "a style's numFmtId the reader cannot read (4294967460)";
        QTest::newRow("cell format id as text") << "number-xf-numfmt-text.xlsx"
                                                << "a style's numFmtId the reader cannot read (date)";
        QTest::newRow("negative fill") << "number-xf-fill-negative.xlsx"
                                       << "a style's fillId the reader cannot read (-1)";
        QTest::newRow("border past int") << "number-xf-border-huge.xlsx"
                                         << "a style's borderId the reader cannot read (9999999999";
    }
    void declinesWhatTheOfficeJudges() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        try {
            ooxml::NativeWorkbook book(generated(name));
            QFAIL("the native reader read it");
        } catch (const ooxml::Declined& d) {
            QVERIFY2(d.reason().contains(reason), qPrintable(d.reason()));
        }
    }

    // Deletions on the model give the same texts and used ranges as the same deletions in the
    // office, in rows and in columns mode.
    void deletionsMatchTheOffice_data() {
        QTest::addColumn<QString>("name");
        // Step tokens name a sheet, a colon, then r or c followed by a 1-based index.
        QTest::addColumn<QString>("steps"); // Sheet:r3 deletes row 3 of Sheet, Sheet:c2 column 2
        QTest::newRow("rows") << "openpyxl.xlsx"
                              << "Second:r3 Second:r3 Second:r10 Second:r29 Written by openpyxl:r1 Second:r1";
        QTest::newRow("columns") << "openpyxl.xlsx"
                                 << "Written by openpyxl:c2 Written by openpyxl:c2 Second:c1 Second:c5";
        QTest::newRow("mixed") << "layout.xlsx"
                               << "Gaps:r5 Gaps:c4 Bordered:r1 Merged:r4 Merged:c1 Bordered:c6";
        QTest::newRow("past the end") << "openpyxl.xlsx"
                                      << "Written by openpyxl:r500 Written by openpyxl:c300 Second:r2";
    }
    void deletionsMatchTheOffice() {
        QFETCH(QString, name);
        QFETCH(QString, steps);
        // A copy of its own: the office keeps every workbook it opened in this session.
        const QString path =
            dir_.path() + QStringLiteral("/deleting-%1-%2").arg(QTest::currentDataTag(), name);
        // QFile::copy fails if the target exists. The data tag in the name keeps each row's copy
        // distinct within the one temporary directory.
        QVERIFY(QFile::copy(generated(name), path));
        ooxml::NativeWorkbook native(path);
        Workbook& office = office_->application().open(path);
        auto byName = [](Workbook& book, const QString& name) -> Worksheet& {
            for (int j = 1; j <= book.worksheetCount(); ++j)
                if (book.worksheet(j).name() == name)
                    return book.worksheet(j);
            throw AppError(QStringLiteral("no sheet ") + name);
        };
        // Splits at a space followed by a capital letter, so a sheet name containing spaces stays
        // whole as long as none of its later words starts with a capital. "Second:r3 Second:r10"
        // becomes "Second:r3" and "Second:r10".
        for (const QString& step : steps.split(QRegularExpression(QStringLiteral(" (?=[A-Z])")))) {
            const QString sheet = step.section(u':', 0, 0);
            const QString what = step.section(u':', 1, 1);
            // The text after the letter is the index, for example "r500" gives 500. Indexes past
            // the used range are passed through unchanged to both sides.
            const int index = what.mid(1).toInt();
            if (what.startsWith(u'r')) {
                // Each step is applied to both workbooks in the same order, so both see the same
                // sequence of deletions.
                byName(native, sheet).deleteRow(index);
                byName(office, sheet).deleteRow(index);
            } else {
                byName(native, sheet).deleteColumn(index);
                byName(office, sheet).deleteColumn(index);
            }
        }
        // For layout.xlsx the office lists one sheet more than the native model holds, so the
        // counts are compared with that one subtracted.
        QCOMPARE(native.worksheetCount(), office.worksheetCount() - (name == "layout.xlsx" ? 1 : 0));
        for (int i = 1; i <= native.worksheetCount(); ++i) {
            Worksheet& mine = native.worksheet(i);
            Worksheet* theirs = nullptr;
            // The office sheet is looked up by name because the two sides' positions need not
            // agree.
            for (int j = 1; j <= office.worksheetCount(); ++j)
                if (office.worksheet(j).name() == mine.name())
                    theirs = &office.worksheet(j);
            QVERIFY(theirs);
            QCOMPARE(mine.lastUsedRow(), theirs->lastUsedRow());
            QCOMPARE(mine.lastUsedColumn(), theirs->lastUsedColumn());
            // The used ranges are already equal here, so scanning the native range also covers the
            // office range.
            for (int r = 1; r <= mine.lastUsedRow(); ++r)
                for (int c = 1; c <= mine.lastUsedColumn(); ++c)
                    QCOMPARE(mine.cellText(r, c), theirs->cellText(r, c));
        }
    }

    // A sheet the quick XML reader gives up on only at its end (a comment after the root) is
    // read again by expat: the texts written on the other thread for the first reading are
    // forgotten, and the workbook shows exactly what the plain copy shows.
    void sheetReadAgainShowsTheSameTexts() {
        const QString plain = generated(QStringLiteral("wide.xlsx"));
        const QString again = generated(QStringLiteral("wide-read-again.xlsx"));
        // Removes a copy left from an earlier run, because QFile::copy does not overwrite an
        // existing file.
        QFile::remove(again);
        QVERIFY(QFile::copy(plain, again));
        QProcess edit;
        // The project's script rewrites the copy's sheet part in its "tail" mode. The plain file
        // stays untouched as the reference.
        edit.start(QStringLiteral("/usr/bin/python3"), {sourceDir() + "/tests/engine/edit_zip_part.py", again,
                                                        "xl/worksheets/sheet1.xml", "tail", "10"});
        QVERIFY(edit.waitForFinished(60000));
        QVERIFY2(edit.exitCode() == 0, edit.readAllStandardError().constData());
        // Both files are opened natively; the office takes no part in this check.
        ooxml::NativeWorkbook a(plain), b(again);
        Worksheet& x = a.worksheet(1);
        Worksheet& y = b.worksheet(1);
        QCOMPARE(y.lastUsedRow(), x.lastUsedRow());
        QCOMPARE(y.lastUsedColumn(), x.lastUsedColumn());
        for (int r = 1; r <= x.lastUsedRow(); ++r)
            for (int c = 1; c <= x.lastUsedColumn(); ++c)
                QCOMPARE(y.cellText(r, c), x.cellText(r, c));
    }

    // A text of a hundred megabytes in a workbook of a few hundred kilobytes: under a memory
    // limit below it the in-process route fails the workbook before it holds the text, with the
    // words the office route uses, and a workbook within the limit still opens.
    void memoryLimitHoldsInProcess_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("close");
        QTest::newRow("shared string") << "layout.xlsx"
                                       << "xl/sharedStrings.xml"
                                       << "<t>"
                                       << "</t>";
        QTest::newRow("inline string") << "wide.xlsx"
                                       << "xl/worksheets/sheet1.xml"
                                       << "<t>"
                                       << "</t>";
        QTest::newRow("cell value") << "wide.xlsx"
                                    << "xl/worksheets/sheet1.xml"
                                    << "<v>"
                                    << "</v>";
    }
    void memoryLimitHoldsInProcess() {
        QFETCH(QString, file);
        QFETCH(QString, part);
        QFETCH(QString, open);
        QFETCH(QString, close);
        const QString plain = generated(file);
        // Removed before copying for the same reason as above: QFile::copy refuses to overwrite.
        const QString huge = generated("huge-text-" + file);
        QFile::remove(huge);
        QVERIFY(QFile::copy(plain, huge));
        QProcess edit;
        // The script's "widen" mode grows the text between the given open and close tags to
        // 100000000, well past the limit set below.
        edit.start(QStringLiteral("/usr/bin/python3"), {sourceDir() + "/tests/engine/edit_zip_part.py", huge,
                                                        part, "widen", open, close, "100000000"});
        QVERIFY(edit.waitForFinished(120000));
        QVERIFY2(edit.exitCode() == 0, edit.readAllStandardError().constData());
        // 64 << 20 bytes is 64 MiB, the figure the expected message quotes as "64 MB".
        SetWorkbookMemoryLimit(64 << 20);
        // The guard resets the limit to 0 on every way out of this function, including an early
        // return from a failed QVERIFY or QFAIL.
        const auto restore = qScopeGuard([] { SetWorkbookMemoryLimit(0); });
        // The unmodified workbook must still open under the same limit with more than one used
        // row, which shows the limit does not refuse everything.
        QVERIFY(ooxml::NativeWorkbook(plain).worksheet(1).lastUsedRow() > 1);
        try {
            ooxml::NativeWorkbook book(huge);
            QFAIL("a workbook beyond the memory limit was read");
        } catch (const AppError& e) {
            QVERIFY2(e.description().contains("it needs more memory than allowed (it may use 64 MB here)"),
                     qPrintable(e.description()));
            // The refusal must name the widened copy's path, not the plain file's.
            QVERIFY2(e.description().contains(huge), qPrintable(e.description()));
        }
    }

    void protectedSheetsRefuseDeletions() {
        // Relies on layout.xlsx holding a sheet named "Protected" whose A1 reads "locked".
        ooxml::NativeWorkbook book(generated("layout.xlsx"));
        Worksheet* sheet = nullptr;
        for (int i = 1; i <= book.worksheetCount(); ++i)
            if (book.worksheet(i).name() == "Protected")
                sheet = &book.worksheet(i);
        QVERIFY(sheet);
        try {
            sheet->deleteRow(1);
            QFAIL("a protected sheet lost a row");
        } catch (const AppError& e) {
            QCOMPARE(e.description(),
                     QStringLiteral("Row 1 of the worksheet \"Protected\" could not be deleted: the "
                                    "worksheet is protected."));
        }
        // The refused deletion must leave row 1 in place.
        QCOMPARE(sheet->cellText(1, 1), QStringLiteral("locked"));
    }
};

QTEST_GUILESS_MAIN(TestOoxmlReader)
#include "test_ooxml_reader.moc"
