// The deletion engine's scan order and match rules, on the in-memory spreadsheet.
#include "deletion_engine.h"
#include "memory_spreadsheet.h"
#include "scripted_ui.h"
#include "test_support.h"

#include <QRandomGenerator>
#include <QtTest>

#include <new>
#include <stdexcept>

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

struct Recorder : DeletionListener {
    QStringList events;
    QStringList details; // with the matching cell's place and text
    QStringList lines;   // the first texts of each deleted line
    void deleted(const Deletion& d) override {
        details << QStringLiteral("%1@%2,%3=%4").arg(d.index).arg(d.row).arg(d.column).arg(d.cellText);
        lines << d.lineTexts.join(u'|');
        events << QStringLiteral("%1:%2%3:%4")
                      .arg(d.sheet, d.mode == DeleteMode::Rows ? "r" : "c")
                      .arg(d.index)
                      .arg(d.keyword);
    }
};

// The scan written out plainly: for every round, every keyword's pass tests every position of
// the measured rectangle in order, testing a position again after each deletion there; rounds
// repeat until one deletes nothing. Returns the deletions as the Recorder writes them.
bool plainMatch(const QString& text, const QString& keyword, int rule, bool ignoreCase) {
    if (keyword.isEmpty())
        return false;
    if (rule == 0)
        return ignoreCase ? text.toLower() == keyword.toLower() : text == keyword;
    if (rule == 1)
        return !text.isEmpty() &&
               text.contains(keyword, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
    return false;
}

// `lines` gets the first texts that are not empty of each deleted line, as the Recorder writes them.
QStringList plainScan(QList<QStringList>& rows, const QStringList& keywords, int rule, bool ignoreCase,
                      bool columns, QStringList* lines = nullptr) {
    const int lastRow = int(rows.size());
    int lastColumn = 0;
    for (const QStringList& r : rows)
        lastColumn = std::max(lastColumn, int(r.size()));
    auto cell = [&](int r, int c) {
        return r <= rows.size() && c <= rows[r - 1].size() ? rows[r - 1][c - 1] : QString();
    };
    QStringList events;
    for (;;) {
        int deleted = 0;
        for (const QString& keyword : keywords)
            for (int r = 1; r <= lastRow; ++r)
                for (int c = 1; c <= lastColumn; ++c)
                    while (plainMatch(cell(r, c), keyword, rule, ignoreCase)) {
                        ++deleted;
                        QStringList texts;
                        for (int i = 1;
                             i <= (columns ? lastRow : lastColumn) && texts.size() < kLineTextCount; ++i)
                            if (const QString t = columns ? cell(i, c) : cell(r, i); !t.isEmpty())
                                texts << t;
                        if (lines)
                            *lines << texts.join(u'|');
                        if (columns) {
                            for (QStringList& line : rows)
                                if (c <= line.size())
                                    line.removeAt(c - 1);
                            events << QStringLiteral("S:c%1:%2").arg(c).arg(keyword);
                        } else {
                            rows.removeAt(r - 1);
                            events << QStringLiteral("S:r%1:%2").arg(r).arg(keyword);
                        }
                    }
        if (deleted == 0)
            return events;
    }
}

// A random grid of short texts drawn from a small alphabet, so that keywords match often and
// deletions chain.
QList<QStringList> randomGrid(QRandomGenerator& g, const QStringList& alphabet) {
    QList<QStringList> rows;
    const int height = 1 + int(g.bounded(9));
    const int width = 1 + int(g.bounded(6));
    for (int r = 0; r < height; ++r) {
        QStringList line;
        for (int c = 0; c < width; ++c)
            line << alphabet.at(int(g.bounded(alphabet.size())));
        rows << line;
    }
    return rows;
}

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
        // The row moving up is tested only from the deleted one's column on in that pass: a
        // later round finds its match to the left.
        QTest::newRow("a match left of the column moving in goes in a later round")
            << "a,b,c;d,e,37;37,f,g;h,i,j" << QStringList{"37"} << 0 << false << false << "a,b,c;h,i,j";
        QTest::newRow("chart data: the next multiple of six goes too")
            << "1,2,3;2,4,6;3,6,9" << QStringList{"6"} << 0 << false << false << "1,2,3";
        QTest::newRow("moved-in row, whole cell ignoring case")
            << "a,B;b,c;d,e" << QStringList{"b"} << 0 << true << false << "d,e";
        QTest::newRow("moved-in row, containing")
            << "a,bk;kz,c;d,e" << QStringList{"k"} << 1 << false << false << "d,e";
        QTest::newRow("moved-in row, containing ignoring case")
            << "a,xKx;k,c;d,e" << QStringList{"k"} << 1 << true << false << "d,e";
        // Each keyword's pass enters the row past its match: only a second round finds it.
        QTest::newRow("moved-in row missed by every keyword's pass")
            << "a,b,x;c,d,y;y,e,f;g,h,i" << QStringList{"x", "y"} << 0 << false << false << "g,h,i";
        QTest::newRow("a chain of moved-in rows, each left of the last")
            << "a,b,c,37;d,e,37,f;g,37,h,i;37,j,k,l;m,n,o,p" << QStringList{"37"} << 0 << false << false
            << "m,n,o,p";
        QTest::newRow("a later keyword's pass tests them again")
            << "a,b,c;d,e,37;37,f,g;h,i,j" << QStringList{"37", "37"} << 0 << false << false << "a,b,c;h,i,j";
        QTest::newRow("whole cell keeps case")
            << "ABC;abc;x" << QStringList{"abc"} << 0 << false << false << "ABC;x";
        QTest::newRow("whole cell ignoring case")
            << "ABC;abc;x" << QStringList{"abc"} << 0 << true << false << "x";
        QTest::newRow("whole cell never trims")
            << "ABC ;x" << QStringList{"abc"} << 0 << true << false << "ABC ;x";
        QTest::newRow("whole cell converts no numbers")
            << "37.0;037;37" << QStringList{"37"} << 0 << false << false << "37.0;037";
        QTest::newRow("containing keeps case")
            << "THE CAT SAT;the cat" << QStringList{"cat"} << 1 << false << false << "THE CAT SAT";
        QTest::newRow("containing ignoring case")
            << "THE CAT SAT;the cat;dog" << QStringList{"cat"} << 1 << true << false << "dog";
        QTest::newRow("containing finds numbers inside numbers")
            << "137;3.7;37;12" << QStringList{"37"} << 1 << false << false << "3.7;12";
        QTest::newRow("empty keyword matches nothing when containing")
            << "a,;b,c" << QStringList{""} << 1 << false << false << "a;b,c";
        QTest::newRow("empty keyword matches no empty cell when whole")
            << "a,;b,c" << QStringList{""} << 0 << false << false << "a;b,c";
        QTest::newRow("no selection matches nothing")
            << "37" << QStringList{"37"} << -1 << false << false << "37";
        QTest::newRow("an unknown rule matches nothing")
            << "37" << QStringList{"37"} << 2 << false << false << "37";
        QTest::newRow("empty keyword list") << "37" << QStringList{} << 0 << false << false << "37";
        QTest::newRow("columns mode, the column moving in is tested again")
            << "a,37,37,b;c,d,e,f" << QStringList{"37"} << 0 << false << true << "a,b;c,f";
        QTest::newRow("columns mode, every column holding the keyword goes")
            << "a,b,37;c,37,d;e,f,g" << QStringList{"37"} << 0 << false << true << "a;c;e";
        QTest::newRow("columns mode, the column moving in holds the keyword above")
            << "a,37,b;c,d,e;37,f,37" << QStringList{"37"} << 0 << false << true << "";
        QTest::newRow("columns mode, moved-in columns with several keywords, containing")
            << "a,b,zx,c;d,ye,f,xg;h,i,j,k" << QStringList{"x", "y"} << 1 << false << true << "a;d;h";
        QTest::newRow("unicode ignoring case")
            << QString::fromUtf8("ÄRGER;ärger;x") << QStringList{QString::fromUtf8("ärger")} << 0 << true
            << false << "x";
        QTest::newRow("ASCII text against a keyword that lower-cases to ASCII")
            << QString::fromUtf8("k;x") << QStringList{QString::fromUtf8("\u212A")} << 0 << true << false
            << "x";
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

    // Random sheets against the plain scan: the same deletions in the same order, and no
    // remaining row or column holds a cell that matches a keyword.
    void matchesThePlainScan_data() {
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QStringList>("alphabet");
        QTest::addColumn<bool>("fixedTexts");
        QTest::addColumn<bool>("followFromFirstDeletion");
        QTest::addColumn<bool>("streamed");
        const QStringList plain{"", "1", "2", "6", "12", "a", "A", "ab", "b", "B", "ba", "x"};
        // Letters whose case rules differ between lower-casing and folding, and a surrogate pair.
        const QStringList unusual{"",
                                  QString::fromUtf8("\u212A"),
                                  "k",
                                  "K",
                                  QString::fromUtf8("\u00DF"),
                                  "ss",
                                  QString::fromUtf8("\u03C3"),
                                  QString::fromUtf8("\u03C2"),
                                  QString::fromUtf8("\u03A3"),
                                  QString::fromUtf8("\u0130"),
                                  "i",
                                  QString::fromUtf8("\u017F"),
                                  "s",
                                  QString::fromUtf8("\U0001D400"),
                                  QString::fromUtf8("\U00010400"),
                                  QString::fromUtf8("\U00010428")};
        for (int rule : {0, 1})
            for (bool ignore : {false, true})
                for (bool columns : {false, true}) {
                    const QString name =
                        QStringLiteral("%1, %2, %3")
                            .arg(rule == 0 ? "whole cell" : "containing",
                                 ignore ? "ignoring case" : "keeping case", columns ? "columns" : "rows");
                    QTest::newRow(qPrintable(name))
                        << rule << ignore << columns << plain << true << false << false;
                    QTest::newRow(qPrintable(name + ", unusual letters"))
                        << rule << ignore << columns << unusual << true << false << false;
                    // A sheet read once from the top: the same deletions, told in the same order.
                    QTest::newRow(qPrintable(name + ", read as a stream"))
                        << rule << ignore << columns << plain << true << false << true;
                    QTest::newRow(qPrintable(name + ", unusual letters, read as a stream"))
                        << rule << ignore << columns << unusual << true << false << true;
                    // Texts that may change with any deletion are read again after each one.
                    QTest::newRow(qPrintable(name + ", texts read again"))
                        << rule << ignore << columns << plain << false << false << false;
                    // A workbook handed to the office at its first deletion: the scan goes on
                    // as over texts that follow deletions, from where it stood.
                    QTest::newRow(qPrintable(name + ", texts that follow from the first deletion"))
                        << rule << ignore << columns << plain << true << true << false;
                }
    }
    void matchesThePlainScan() {
        QFETCH(int, rule);
        QFETCH(bool, ignoreCase);
        QFETCH(bool, columns);
        QFETCH(QStringList, alphabet);
        QFETCH(bool, fixedTexts);
        QFETCH(bool, followFromFirstDeletion);
        QFETCH(bool, streamed);
        QRandomGenerator g(QTest::currentDataTag() ? qHash(QByteArray(QTest::currentDataTag())) : 1);
        QStringList words = alphabet;
        for (int i = 0; i < 8; ++i) // texts of two letters make containing chains
            words << alphabet.at(int(g.bounded(alphabet.size()))) +
                         alphabet.at(int(g.bounded(alphabet.size())));
        for (int round = 0; round < 400; ++round) {
            const QList<QStringList> start = randomGrid(g, words);
            QStringList keywords;
            // Short lists and lists past the length where texts that may change are still indexed.
            const int count = round % 4 == 3 ? 16 + int(g.bounded(8)) : int(g.bounded(4));
            for (int i = 0; i < count; ++i)
                keywords << words.at(int(g.bounded(words.size())));

            QList<QStringList> expected = start;
            QStringList expectedLines;
            const QStringList expectedEvents =
                plainScan(expected, keywords, rule, ignoreCase, columns, &expectedLines);

            MemoryWorkbook wb;
            MemorySheet& s = wb.addSheet("S", start);
            s.fixedTexts = fixedTexts;
            s.readAsStream = streamed;
            if (followFromFirstDeletion)
                s.onDelete = [&s](int) { s.fixedTexts = false; };
            Options o;
            o.keywords = keywords;
            o.rule = rule;
            o.ignore = ignoreCase;
            o.mode = columns ? DeleteMode::Columns : DeleteMode::Rows;
            ScriptedUi ui;
            Recorder rec;
            DoIt(wb, "/o", o, ui, &rec);
            const QString context = gridText(start) + " / " + keywords.join('|');
            QVERIFY2(rec.events == expectedEvents,
                     qPrintable(context + ": " + rec.events.join(' ') + " != " + expectedEvents.join(' ')));
            // Each deleted line's first texts, as it stood just before it went.
            QVERIFY2(rec.lines == expectedLines,
                     qPrintable(context + ": " + rec.lines.join(' ') + " != " + expectedLines.join(' ')));
            MemorySheet reference("S", expected);
            QCOMPARE(s.rows(), reference.rows());
            if (streamed) {
                // Each deletion told by the same cell as the scan cell by cell tells it.
                MemoryWorkbook byCell;
                byCell.addSheet("S", start);
                Recorder cellRec;
                DoIt(byCell, "/o", o, ui, &cellRec);
                QVERIFY2(rec.details == cellRec.details, qPrintable(context + ": " + rec.details.join(' ') +
                                                                    " != " + cellRec.details.join(' ')));
            }
            for (const QStringList& line : s.rows())
                for (const QString& text : line)
                    for (const QString& keyword : keywords)
                        QVERIFY2(!plainMatch(text, keyword, rule, ignoreCase), qPrintable(context));
        }
    }

    // The bar moves while a long sheet is scanned, read cell by cell or streamed from the top
    // alike: the sheet's start, then every 256 rows, each told as sheet s of n, row r of m.
    void progressTellsTheRowsScanned_data() {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("cell by cell") << false;
        QTest::newRow("streamed") << true;
    }
    void progressTellsTheRowsScanned() {
        QFETCH(bool, streamed);
        struct Progress : DeletionListener {
            QStringList events;
            void deleted(const Deletion&) override {}
            void progressed(const ScanProgress& at) override {
                events << QStringLiteral("%1/%2 %3/%4").arg(at.sheet).arg(at.sheets).arg(at.row).arg(at.rows);
            }
        } progress;
        QList<QStringList> rows;
        for (int r = 1; r <= 600; ++r)
            rows << QStringList{QString::number(r), r % 7 ? "keep" : "drop"};
        MemoryWorkbook wb;
        wb.addSheet("A", {{"x"}});
        MemorySheet& s = wb.addSheet("B", rows);
        s.fixedTexts = true;
        s.readAsStream = streamed;
        Options o;
        o.keywords = {"drop"};
        ScriptedUi ui;
        DoIt(wb, "/o", o, ui, &progress);
        QCOMPARE(progress.events, (QStringList{"1/2 0/1", "2/2 0/600", "2/2 256/600", "2/2 512/600"}));
    }

    // A refused deletion ends its worksheet's scan; the listener hears every row (or column)
    // that still holds a match there, numbered as they stand then, with its first match.
    void refusalNamesWhatStays_data() {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<bool>("columns");
        QTest::addColumn<int>("allowed"); // deletions carried out before the refusals start
        QTest::addColumn<QStringList>("events");
        QTest::newRow("rows, every deletion refused")
            << "37,a;b,c;x,37;37,y" << false << 0
            << QStringList{"kept r1 (1,1) 37", "kept r3 (3,2) 37", "kept r4 (4,1) 37"};
        QTest::newRow("rows, refused after one deletion")
            << "37,a;b,c;x,37;37,y" << false << 1
            << QStringList{"S:r1:37", "kept r2 (2,2) 37", "kept r3 (3,1) 37"};
        QTest::newRow("columns, refused after one deletion")
            << "a,37,b,37;c,d,37,e" << true << 1
            << QStringList{"S:c2:37", "kept c2 (2,2) 37", "kept c3 (1,3) 37"};
    }
    void refusalNamesWhatStays() {
        QFETCH(QString, sheet);
        QFETCH(bool, columns);
        QFETCH(int, allowed);
        QFETCH(QStringList, events);
        struct Kept : Recorder {
            void refused(const Refusal& r) override {
                for (const KeptLine& k : r.kept)
                    events << QStringLiteral("kept %1%2 (%3,%4) %5")
                                  .arg(r.mode == DeleteMode::Rows ? "r" : "c")
                                  .arg(k.index)
                                  .arg(k.row)
                                  .arg(k.column)
                                  .arg(k.cellText);
            }
        } rec;
        MemoryWorkbook wb;
        MemorySheet& s = wb.addSheet("S", grid(sheet));
        int done = 0;
        s.onDelete = [&](int) {
            if (done++ >= allowed)
                throw std::runtime_error("protected");
        };
        Options o;
        o.keywords = {"37"};
        o.mode = columns ? DeleteMode::Columns : DeleteMode::Rows;
        ScriptedUi ui;
        const ScanOutcome outcome = DoIt(wb, "/o", o, ui, &rec);
        QCOMPARE(rec.events, events);
        QCOMPARE(ui.messages.size(), 1);
        QVERIFY(outcome.saved);
        QVERIFY(!outcome);
        QVERIFY(outcome.savedWithRefusals());
    }

    // A listener that does not want the deleted lines' texts costs no reads of them, and gets none.
    void lineTextsAreReadOnlyWhenWanted() {
        struct Unwanting : Recorder {
            bool wantsLineTexts() const override { return false; }
        };
        auto readsWith = [](DeletionListener* listener) {
            MemoryWorkbook wb;
            MemorySheet& s = wb.addSheet("S", {{"a", "drop", "b", "c"}, {"keep", "x", "y", "z"}});
            Options o;
            o.keywords = {"drop"};
            ScriptedUi ui;
            DoIt(wb, "/o", o, ui, listener);
            return s.reads;
        };
        Recorder wanting;
        Unwanting unwanting;
        QCOMPARE(readsWith(&unwanting), readsWith(nullptr));
        QVERIFY(readsWith(&wanting) > readsWith(nullptr));
        QCOMPARE(unwanting.lines, QStringList{""});
        QCOMPARE(wanting.lines, QStringList{"a|drop|b|c"});
    }

    // With the same sheet, a list of many keywords that match nothing reads no more cells than
    // one keyword does: the scan costs a look per cell, not per keyword and cell.
    void keywordsThatMatchNothingCostNoReads() {
        auto readsWith = [](const QStringList& keywords, int rule) {
            MemoryWorkbook wb;
            QList<QStringList> rows;
            for (int r = 0; r < 50; ++r)
                rows << QStringList{QStringLiteral("C%1").arg(r), QStringLiteral("name %1").arg(r)};
            MemorySheet& s = wb.addSheet("S", rows);
            Options o;
            o.keywords = keywords;
            o.rule = rule;
            ScriptedUi ui;
            DoIt(wb, "/o", o, ui);
            return s.reads;
        };
        QStringList many{"C7"};
        for (int i = 0; i < 10000; ++i)
            many << QStringLiteral("X%1").arg(i);
        for (int rule : {0, 1})
            QCOMPARE(readsWith(many, rule), readsWith({"C7"}, rule));
    }

    // A workbook whose texts start to follow deletions part way through (the office took it
    // over): the worksheets scanned before, whose texts seemed fixed then, are scanned again.
    void sheetsScannedBeforeTextsFollowedAreScannedAgain() {
        MemoryWorkbook wb;
        MemorySheet& a = wb.addSheet("A", grid("x,y;z,w"));
        MemorySheet& b = wb.addSheet("B", grid("37;q"));
        b.onDelete = [&](int) { a.fixedTexts = b.fixedTexts = false; };
        Options o;
        o.keywords = {"37"};
        ScriptedUi ui;
        DoIt(wb, "/o", o, ui);
        QCOMPARE(b.deletedRows, QList<int>{1});
        QCOMPARE(a.reads, 2 * 4);
        // Fixed throughout: one sweep.
        MemoryWorkbook fixed;
        MemorySheet& c = fixed.addSheet("A", grid("x,y;z,w"));
        fixed.addSheet("B", grid("37;q"));
        DoIt(fixed, "/o", o, ui);
        QCOMPARE(c.reads, 4);
    }

    // A read that fails while the sheet is first read leaves every position to be tested in
    // turn: the same deletions, and the failure is met where the scan meets it.
    void aReadFailingBeforeTheScanLeavesThePlainScan() {
        MemoryWorkbook wb;
        MemorySheet& s = wb.addSheet("S", grid("a,b,37;37,c,d;e,f,g"));
        int reads = 0;
        s.onRead = [&](int, int) {
            if (reads++ == 0)
                throw std::runtime_error("busy");
        };
        Options o;
        o.keywords = {"37"};
        ScriptedUi ui;
        Recorder rec;
        DoIt(wb, "/o", o, ui, &rec);
        QCOMPARE(rec.events, (QStringList{"S:r1:37", "S:r1:37"}));
        QCOMPARE(gridText(s.rows()), QString("e,f,g"));
        QVERIFY(ui.messages.isEmpty());
    }

    // Running out of memory is no failed read the scan can do without: whichever read meets it,
    // it leaves the scan for the run's own report instead of being taken for an unreadable cell.
    void outOfMemoryLeavesTheScan_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("reading the sheet before the passes") << "first read";
        QTest::newRow("asking whether texts follow deletions") << "texts survive";
        QTest::newRow("reading what stays after a refusal") << "kept";
    }
    void outOfMemoryLeavesTheScan() {
        QFETCH(QString, where);
        struct AskedOnce : MemorySheet {
            using MemorySheet::MemorySheet;
            bool textsSurviveDeletions() override {
                if (!asked++)
                    throw std::bad_alloc();
                return true;
            }
            int asked = 0;
        };
        MemoryWorkbook wb;
        if (where == "texts survive")
            wb.sheets.push_back(std::make_unique<AskedOnce>("S", grid("a,37;37,b")));
        else
            wb.addSheet("S", grid("a,37;37,b"));
        MemorySheet& s = *wb.sheets.front();
        int reads = 0;
        bool refused = false;
        if (where == "first read")
            s.onRead = [&](int, int) {
                if (reads++ == 0)
                    throw std::bad_alloc();
            };
        if (where == "kept") {
            s.onDelete = [&](int) {
                refused = true;
                throw std::runtime_error("protected");
            };
            s.onRead = [&](int, int) {
                if (refused)
                    throw std::bad_alloc();
            };
        }
        Options o;
        o.keywords = {"37"};
        ScriptedUi ui;
        Recorder rec;
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, DoIt(wb, "/o", o, ui, &rec));
        QVERIFY(wb.savedAs.isEmpty());
    }

    void offsetUsedRangeIsScannedFromTheFirstCell() {
        MemoryWorkbook wb;
        wb.sheets.push_back(std::make_unique<MemorySheet>("S", grid("x,37;37,y"), 5, 3));
        MemorySheet& s = *wb.sheets.back();
        QCOMPARE(s.lastUsedRow(), 6);
        QCOMPARE(s.lastUsedColumn(), 4);
        QSet<std::pair<int, int>> read;
        s.onRead = [&read](int row, int column) { read.insert({row, column}); };
        Options o;
        o.keywords = {"37"};
        ScriptedUi ui;
        DoIt(wb, "/out/a.xlsx", o, ui);
        // Row 5 goes; the row moving in keeps its keyword left of the match until the next round.
        QCOMPARE(s.deletedRows, (QList<int>{5, 5}));
        // Every position of rows 1..6 and columns 1..4 is read, and nothing outside them.
        QSet<std::pair<int, int>> everyPosition;
        for (int row = 1; row <= 6; ++row)
            for (int column = 1; column <= 4; ++column)
                everyPosition.insert({row, column});
        QCOMPARE(read, everyPosition);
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
    // keywords are "37" then "b"; a cell read fails at A1 every time, in each pass of both
    // rounds (the second round follows the deletion of "b,c").
    void failures_data() {
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QList<int>>("labels");
        QTest::addColumn<QString>("sheetA");
        QTest::newRow("failed whole-cell test keeping case never deletes")
            << 0 << false << "read" << QList<int>{134, 134, 134, 134} << "37,a";
        QTest::newRow("failed whole-cell test ignoring case never deletes")
            << 0 << true << "read" << QList<int>{124, 124, 124, 124} << "37,a";
        QTest::newRow("failed containing test never deletes")
            << 1 << false << "read" << QList<int>{146, 160, 146, 160, 146, 160, 146, 160} << "37,a";
        QTest::newRow("failed containing test ignoring case never deletes")
            << 1 << true << "read" << QList<int>{146, 150, 146, 150, 146, 150, 146, 150} << "37,a";
        QTest::newRow("refused deletion is reported once and ends the worksheet")
            << 0 << false << "delete" << QList<int>{138} << "37,a;b,c";
        QTest::newRow("refused deletion ignoring case")
            << 0 << true << "delete" << QList<int>{128} << "37,a;b,c";
        QTest::newRow("refused deletion when containing")
            << 1 << false << "delete" << QList<int>{164} << "37,a;b,c";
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
        if (failing == "read")
            a.onRead = [&](int r, int c) {
                if (r == 1 && c == 1)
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
            got << test::reportedLabel(m.text);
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
