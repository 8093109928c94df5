// The native .xlsx reader against the office route: every cell's text and every sheet's used
// range, on generated workbooks and on every workbook the project ships.
#include "app_error.h"
#include "cell_text.h"
#include "native_spreadsheet.h"
#include "ooxml_declined.h"
#include "ooxml_package.h"
#include "ooxml_reader.h"
#include "test_support.h"
#include "workbook_io.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tl;

namespace {

QString sourceDir() {
    return qEnvironmentVariable("TL_SOURCE_DIR", QStringLiteral(TL_TEST_SOURCE_DIR));
}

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
    std::unique_ptr<OfficeSession> office_;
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
            out.declined = -1;
            return out;
        }
        ooxml::CellTexts texts(*native);
        Workbook& book = office_->application().open(path);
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
        make.start(QStringLiteral("/usr/bin/python3"),
                   {sourceDir() + "/tests/engine/ooxml/make_cases.py", dir_.path() + "/cases"});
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
        for (const char* name : {"formats.xlsx", "dates1904.xlsx", "layout.xlsx", "openpyxl.xlsx"})
            QTest::newRow(name) << generated(QString::fromLatin1(name));
        // Every workbook the project ships.
        QDirIterator it(sourceDir(), {"*.xlsx", "*.xlsm"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/build")) || path.contains(QLatin1String("/.git/")))
                continue;
            QTest::newRow(qPrintable(QDir(sourceDir()).relativeFilePath(path))) << path;
        }
    }
    void sameTextsAsTheOffice() {
        QFETCH(QString, path);
        const Comparison c = compare(path);
        totalCells_ += c.cells;
        totalDeclined_ += std::max(c.declined, 0);
        for (const QString& d : c.declines.mid(0, 400))
            qInfo("declined %s", qPrintable(d));
        for (const QString& d : c.differences.mid(0, 3000))
            qWarning("differs %s", qPrintable(d));
        QVERIFY2(c.differences.isEmpty(),
                 qPrintable(QStringLiteral("%1 differences").arg(c.differences.size())));
    }
};

QTEST_GUILESS_MAIN(TestOoxmlReader)
#include "test_ooxml_reader.moc"
