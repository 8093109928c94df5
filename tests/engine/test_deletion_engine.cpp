// The deletion engine's scan order and match rules, on the in-memory spreadsheet.
#include "deletion_engine.h"
#include "memory_spreadsheet.h"
#include "scripted_ui.h"

#include <QtTest>

using namespace tl;
using tl::test::MemorySheet;
using tl::test::MemoryWorkbook;

namespace {

// "a,b;c,d" is two rows of two cells.
QList<QStringList> grid(const QString& text) {
    QList<QStringList> rows;
    if (text.isEmpty())
        return rows;
    for (const QString& row : text.split(u';'))
        rows << row.split(u',');
    return rows;
}

QString gridText(const QList<QStringList>& rows) {
    QStringList out;
    for (const QStringList& r : rows)
        out << r.join(u',');
    return out.join(u';');
}

using Options = FixedRunOptions;

int reportedLabel(const ShownMessage& m) {
    const qsizetype at = m.text.indexOf(QStringLiteral("at line "));
    return at < 0 ? -1 : m.text.mid(at + 8).section(u'\r', 0, 0).toInt();
}

struct Recorder : DeletionListener {
    QStringList events;
    void deleted(const Deletion& d) override {
        events << QStringLiteral("%1:%2%3:%4").arg(d.sheet, d.mode == DeleteMode::Rows ? "r" : "c").arg(d.index).arg(d.keyword);
    }
};

} // namespace

class TestDeletionEngine : public QObject {
    Q_OBJECT
private slots:
    void scan_data() {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QString>("expected");

        QTest::newRow("the row moving in is tested again at the same position")
            << "h,h;x,37;y,37;z,1" << QStringList{"37"} << 0 << false << false << "h,h;z,1";
        QTest::newRow("cells left of the match are not tested in that pass")
            << "a,b,c;d,e,37;37,f,g;h,i,j" << QStringList{"37"} << 0 << false << false << "a,b,c;37,f,g;h,i,j";
        QTest::newRow("a later keyword's pass tests them again")
            << "a,b,c;d,e,37;37,f,g;h,i,j" << QStringList{"37", "37"} << 0 << false << false << "a,b,c;h,i,j";
        QTest::newRow("whole cell keeps case") << "ABC;abc;x" << QStringList{"abc"} << 0 << false << false << "ABC;x";
        QTest::newRow("whole cell ignoring case") << "ABC;abc;x" << QStringList{"abc"} << 0 << true << false << "x";
        QTest::newRow("whole cell never trims") << "ABC ;x" << QStringList{"abc"} << 0 << true << false << "ABC ;x";
        QTest::newRow("whole cell converts no numbers") << "37.0;037;37" << QStringList{"37"} << 0 << false << false
                                                        << "37.0;037";
        QTest::newRow("containing keeps case") << "THE CAT SAT;the cat" << QStringList{"cat"} << 1 << false << false
                                               << "THE CAT SAT";
        QTest::newRow("containing ignoring case") << "THE CAT SAT;the cat;dog" << QStringList{"cat"} << 1 << true
                                                  << false << "dog";
        QTest::newRow("containing finds numbers inside numbers") << "137;3.7;37;12" << QStringList{"37"} << 1 << false
                                                                 << false << "3.7;12";
        QTest::newRow("empty keyword matches nothing when containing") << "a,;b,c" << QStringList{""} << 1 << false
                                                                       << false << "a;b,c";
        QTest::newRow("empty keyword matches no empty cell when whole") << "a,;b,c" << QStringList{""} << 0 << false
                                                                        << false << "a;b,c";
        QTest::newRow("no selection matches nothing") << "37" << QStringList{"37"} << -1 << false << false << "37";
        QTest::newRow("an unknown rule matches nothing") << "37" << QStringList{"37"} << 2 << false << false << "37";
        QTest::newRow("empty keyword list") << "37" << QStringList{} << 0 << false << false << "37";
        QTest::newRow("columns mode, the column moving in is tested again")
            << "a,37,37,b;c,d,e,f" << QStringList{"37"} << 0 << false << true << "a,b;c,f";
        QTest::newRow("columns mode, every column holding the keyword goes")
            << "a,b,37;c,37,d;e,f,g" << QStringList{"37"} << 0 << false << true << "a;c;e";
        QTest::newRow("unicode ignoring case") << QString::fromUtf8("ÄRGER;ärger;x") << QStringList{QString::fromUtf8("ärger")}
                                               << 0 << true << false << "x";
        QTest::newRow("ASCII text against a keyword that lower-cases to ASCII")
            << QString::fromUtf8("k;x") << QStringList{QString::fromUtf8("\u212A")} << 0 << true << false << "x";
    }
    void scan() {
        QFETCH(QString, sheet);
        QFETCH(QStringList, keywords);
        QFETCH(int, rule);
        QFETCH(bool, ignoreCase);
        QFETCH(bool, columns);
        QFETCH(QString, expected);

        MemoryWorkbook wb;
        MemorySheet& s = wb.addSheet("Sheet1", grid(sheet));
        Options o;
        o.keywords = keywords;
        o.rule = rule;
        o.ignore = ignoreCase;
        o.mode = columns ? DeleteMode::Columns : DeleteMode::Rows;
        ScriptedUi ui;
        DoIt(wb, "/out/a.xlsx", o, ui);
        QCOMPARE(gridText(s.rows()), expected);
        QCOMPARE(wb.savedAs, QStringList{"/out/a.xlsx"});
        QVERIFY2(ui.messages.isEmpty(), qPrintable(ui.messageTexts().join('|')));
    }

    void offsetUsedRangeIsScannedFromTheFirstCell() {
        MemoryWorkbook wb;
        wb.sheets.push_back(std::make_unique<MemorySheet>("S", grid("x,37;37,y"), 5, 3));
        MemorySheet& s = *wb.sheets.back();
        QCOMPARE(s.lastUsedRow(), 6);
        QCOMPARE(s.lastUsedColumn(), 4);
        Options o;
        o.keywords = {"37"};
        ScriptedUi ui;
        DoIt(wb, "/out/a.xlsx", o, ui);
        // Row 5 goes; the row moving in keeps its keyword left of the match.
        QCOMPARE(s.deletedRows, (QList<int>{5}));
        // Every position of rows 1..6 and columns 1..4 is read at least once.
        QVERIFY(s.reads >= 6 * 4);
    }

    void severalSheetsEachWithItsOwnBoundsThenOneSave() {
        MemoryWorkbook wb;
        MemorySheet& a = wb.addSheet("A", grid("37;x;37"));
        MemorySheet& b = wb.addSheet("B", grid("y,z,w;q,37,r"));
        Options o;
        o.keywords = {"37", "w"};
        ScriptedUi ui;
        Recorder rec;
        wb.onSave = [&](const QString&) { QCOMPARE(a.rows(), grid("x")); };
        DoIt(wb, "/out/a.xlsx", o, ui, &rec);
        QCOMPARE(gridText(b.rows()), QString());
        QCOMPARE(rec.events, (QStringList{"A:r1:37", "A:r2:37", "B:r2:37", "B:r1:w"}));
        QCOMPARE(wb.savedAs.size(), 1);
        QVERIFY(ui.pointerHistory.contains(Pointer::Hourglass));
    }

    void scanCoversTheMeasuredRectangleAfterDeletions() {
        // Three rows measured; two deletions empty the bottom positions, which are still read.
        MemoryWorkbook wb;
        MemorySheet& s = wb.addSheet("S", grid("37;37;x"));
        QList<QPair<int, int>> positions;
        s.onRead = [&](int r, int c) { positions << qMakePair(r, c); };
        Options o;
        o.keywords = {"37"};
        ScriptedUi ui;
        DoIt(wb, "/o", o, ui);
        QVERIFY(positions.contains(qMakePair(3, 1)));
        QCOMPARE(gridText(s.rows()), QString("x"));
    }

    // Failures: each row names the failing call, the labels reported and what survives. The
    // keywords are "37" then "b"; a cell read fails only at A1 during the first pass.
    void failures_data() {
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QList<int>>("labels");
        QTest::addColumn<QString>("sheetA");
        QTest::newRow("failed whole-cell test keeping case never deletes")
            << 0 << false << "read" << QList<int>{134} << "37,a";
        QTest::newRow("failed whole-cell test ignoring case never deletes")
            << 0 << true << "read" << QList<int>{124} << "37,a";
        QTest::newRow("failed containing test never deletes")
            << 1 << false << "read" << QList<int>{146, 160} << "37,a";
        QTest::newRow("failed containing test ignoring case never deletes")
            << 1 << true << "read" << QList<int>{146, 150} << "37,a";
        QTest::newRow("refused deletion is reported once and ends the worksheet")
            << 0 << false << "delete" << QList<int>{138} << "37,a;b,c";
        QTest::newRow("refused deletion ignoring case") << 0 << true << "delete" << QList<int>{128} << "37,a;b,c";
        QTest::newRow("refused deletion when containing") << 1 << false << "delete" << QList<int>{164} << "37,a;b,c";
        QTest::newRow("refused deletion when containing, ignoring case")
            << 1 << true << "delete" << QList<int>{154} << "37,a;b,c";
        QTest::newRow("failed save is reported") << 0 << false << "save" << QList<int>{176} << "";
        QTest::newRow("failed measure reports both bounds and skips the sheet")
            << 0 << false << "bounds" << QList<int>{104, 106} << "37,a;b,c";
    }
    void failures() {
        QFETCH(int, rule);
        QFETCH(bool, ignoreCase);
        QFETCH(QString, failing);
        QFETCH(QList<int>, labels);
        QFETCH(QString, sheetA);

        struct BadBounds : MemorySheet {
            using MemorySheet::MemorySheet;
            int lastUsedRow() override { throw std::runtime_error("no range"); }
            int lastUsedColumn() override { throw std::runtime_error("no range"); }
        };
        MemoryWorkbook wb;
        if (failing == "bounds")
            wb.sheets.push_back(std::make_unique<BadBounds>("A", grid("37,a;b,c")));
        else
            wb.addSheet("A", grid("37,a;b,c"));
        MemorySheet& a = *wb.sheets.front();
        MemorySheet& b = wb.addSheet("B", grid("37;c"));
        bool firstPass = true;
        if (failing == "read")
            a.onRead = [&](int r, int c) {
                if (r == 1 && c == 2)
                    firstPass = false;
                if (r == 1 && c == 1 && firstPass)
                    throw std::runtime_error("read failed");
            };
        if (failing == "delete")
            a.onDelete = [](int) { throw std::runtime_error("protected"); };
        if (failing == "save")
            wb.onSave = [](const QString&) { throw std::runtime_error("disk full"); };

        Options o;
        o.keywords = {"37", "b"};
        o.rule = rule;
        o.ignore = ignoreCase;
        ScriptedUi ui;
        DoIt(wb, "/o", o, ui);
        QList<int> got;
        for (const ShownMessage& m : ui.messages) {
            got << reportedLabel(m);
            QVERIFY(m.text.contains("in Quorvane2021/08/31.Excel1.DoIt at line "));
            QCOMPARE(m.caption, QString("Application Error"));
        }
        QCOMPARE(got, labels);
        QCOMPARE(gridText(a.rows()), sheetA);
        QCOMPARE(gridText(b.rows()), QString("c"));
    }
};

QTEST_GUILESS_MAIN(TestDeletionEngine)
#include "test_deletion_engine.moc"
