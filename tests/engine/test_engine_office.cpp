// The deletion engine on the real LibreOffice: the scan-order cases that a cached or bulk read
// could get wrong, on small workbooks the test makes, checked in the saved files.
#include "deletion_engine.h"
#include "libreoffice.h"
#include "scripted_ui.h"
#include "test_support.h"
#include "workbook_io.h"
#include "workbook_layouts.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tl;
using test::book;
using test::sheet;

namespace {

using Options = FixedRunOptions;

QList<CellLayout> row(std::initializer_list<CellLayout> cells) {
    return QList<CellLayout>(cells);
}

// Every sheet as "name:a,b;c,d" with trailing empty cells and rows dropped.
QString describe(const QList<SheetTexts>& sheets) {
    QStringList out;
    for (const SheetTexts& s : sheets) {
        const QList<QStringList> rows = test::withoutTrailingEmpties(s.rows);
        QStringList lines;
        for (const QStringList& r : rows)
            lines << r.join(u',');
        out << s.name + ":" + lines.join(u';');
    }
    return out.join(u'|');
}

} // namespace

Q_DECLARE_METATYPE(tl::WorkbookLayout)

class TestEngineOffice : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<OfficeSession> session_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        test::isolateUserFolders(dir_.filePath("home"));
        session_ = std::make_unique<OfficeSession>();
    }
    void cleanupTestCase() { session_.reset(); }

    void scan_data() {
        QTest::addColumn<WorkbookLayout>("book");
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QString>("expected");

        QTest::newRow("the row moving in is tested again")
            << book({sheet("S", {row({"h", "h"}), row({"a", "37"}), row({"b", "37"}), row({"c", "1"})})})
            << QStringList{"37"} << 0 << false << "S:h,h;c,1";
        QTest::newRow("a match left of the column moving in goes in a later round")
            << book({sheet("S", {row({"a", "b", "37"}), row({"37", "c", "d"}), row({"e", "f", "g"})})})
            << QStringList{"37"} << 0 << false << "S:e,f,g";
        QTest::newRow("chart data: the next multiple of six goes too")
            << book({sheet("S", {row({"1", "2", "3"}), row({"2", "4", "6"}), row({"3", "6", "9"})})})
            << QStringList{"6"} << 0 << false << "S:1,2,3";
        QTest::newRow("moved-in row, containing")
            << book({sheet("S", {row({"a", "bk"}), row({"kz", "c"}), row({"d", "e"})})}) << QStringList{"k"}
            << 1 << false << "S:d,e";
        QTest::newRow("moved-in row missed by every keyword's pass")
            << book({sheet("S", {row({"a", "b", "x"}), row({"c", "d", "y"}), row({"y", "e", "f"}),
                                 row({"g", "h", "i"})})})
            << QStringList{"x", "y"} << 0 << false << "S:g,h,i";
        QTest::newRow("columns mode, moved-in columns with several keywords, containing")
            << book({sheet("S", {row({"a", "b", "zx", "c"}), row({"d", "ye", "f", "xg"}),
                                 row({"h", "i", "j", "k"})})})
            << QStringList{"x", "y"} << 1 << true << "S:a;d;h";
        // A count of rows shows the keyword only after a later keyword's pass deleted a row.
        QTest::newRow("a formula showing a keyword after a later pass")
            << book({sheet("S", {row({"=ROWS(A2:A4)"}), row({"b"}), row({"x"}), row({"c"}), row({"d"})})})
            << QStringList{"2", "x"} << 0 << false << "S:b;c;d";
        QTest::newRow("a used range away from A1 is scanned from A1")
            << book({sheet("S", {row({"x", "y"}), row({"37", "z"})}, 5, 3)}) << QStringList{"37"} << 0
            << false << "S:;;;;,,x,y";
        QTest::newRow("a number matches by its displayed text")
            << book({sheet("S", {row({CellLayout("0.125", "0.0%")}), row({CellLayout("0.125", "0.0%")}),
                                 row({"keep"})})})
            << QStringList{"0.125", "12.5%"} << 0 << false << "S:keep";
        QTest::newRow("containing finds the keyword inside displayed numbers")
            << book({sheet("S", {row({"137"}), row({"3.7"}), row({CellLayout("37", "0.00")}), row({"x"})})})
            << QStringList{"37"} << 1 << false << "S:3.7;x";
        QTest::newRow("every sheet with its own bounds")
            << book({sheet("One", {row({"37"}), row({"a"})}),
                     sheet("Two", {row({"b", "c", "d"}), row({"e", "37", "f"})})})
            << QStringList{"37"} << 0 << false << "One:a|Two:b,c,d";
        QTest::newRow("columns mode")
            << book({sheet("S", {row({"a", "37", "37", "b"}), row({"c", "d", "e", "f"})})})
            << QStringList{"37"} << 0 << true << "S:a,b;c,f";
        QTest::newRow("an empty keyword list still saves")
            << book({sheet("S", {row({"37"})})}) << QStringList{} << 0 << false << "S:37";
        QTest::newRow("no match rule deletes nothing")
            << book({sheet("S", {row({"37"})})}) << QStringList{"37"} << -1 << false << "S:37";
        // A formula's text changes when rows go: each row moving into row 2 shows 2 in turn.
        QTest::newRow("formula texts are read again after a deletion")
            << book({sheet("S", {row({"=ROW()"}), row({"=ROW()"}), row({"=ROW()"}), row({"=ROW()"})})})
            << QStringList{"2"} << 0 << false << "S:1";
        QTest::newRow("formulas that point at deleted rows")
            << book({sheet("S", {row({"5", "=A1*2"}), row({"37", "=A2*2"}), row({"6", "=SUM(A1:A3)"})})})
            << QStringList{"37", "11"} << 0 << false << "S:5,10";
    }
    void scan() {
        QFETCH(WorkbookLayout, book);
        QFETCH(QStringList, keywords);
        QFETCH(int, rule);
        QFETCH(bool, columns);
        QFETCH(QString, expected);

        const QString source = dir_.filePath(QStringLiteral("in/%1.xlsx").arg(QTest::currentDataTag()));
        const QString output = dir_.filePath(QStringLiteral("out/%1.xlsx").arg(QTest::currentDataTag()));
        QDir().mkpath(dir_.filePath("in"));
        QDir().mkpath(dir_.filePath("out"));
        session_->write(source, book);

        Options o;
        o.keywords = keywords;
        o.rule = rule;
        o.mode = columns ? DeleteMode::Columns : DeleteMode::Rows;
        ScriptedUi ui;
        {
            auto instance = libreOfficeFactory()();
            Workbook& wb = instance->open(source);
            QVERIFY(DoIt(wb, output, o, ui));
            instance->quit();
        }
        QVERIFY2(ui.messages.isEmpty(), qPrintable(ui.messageTexts().join('|')));
        QCOMPARE(describe(session_->read(output)), expected);
        QCOMPARE(test::readFile(output).left(2), QByteArray("PK")); // still an .xlsx
    }
};

QTEST_GUILESS_MAIN(TestEngineOffice)
#include "test_engine_office.moc"
