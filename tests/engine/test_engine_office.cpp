// The deletion engine on the real LibreOffice: the scan-order cases that a cached or bulk read
// could get wrong, on small workbooks the test makes, checked in the saved files.
#include "deletion_engine.h"
#include "libreoffice.h"
#include "scripted_ui.h"
#include "test_support.h"
#include "workbook_io.h"
#include "workbook_layouts.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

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

// A worksheet whose every deletion is carried out by the office before the next call: the
// office's own asking the backend must equal when it holds deletions back and carries them out
// together, in blocks from the bottom up.
class OneByOneSheet : public Worksheet {
public:
    // Every other member forwards unchanged; only the two deletions add a step, so this wrapper
    // changes when the office carries out a deletion and nothing else the engine sees.
    explicit OneByOneSheet(Worksheet& s) : s_(s) {}
    QString name() const override { return s_.name(); }
    int lastUsedRow() override { return s_.lastUsedRow(); }
    int lastUsedColumn() override { return s_.lastUsedColumn(); }
    QString cellText(int r, int c) override { return s_.cellText(r, c); }
    // The deletion goes to the real sheet first. The measuring call right after it forces the
    // office to apply it before the engine's next read.
    void deleteRow(int r) override {
        s_.deleteRow(r);
        s_.lastUsedRow(); // measuring the sheet carries out what is held back
    }
    // Columns are forced the same way as rows, by measuring the sheet once after each deletion.
    void deleteColumn(int c) override {
        s_.deleteColumn(c);
        s_.lastUsedRow();
    }
    bool textsSurviveDeletions() override { return s_.textsSurviveDeletions(); }

private:
    // A reference and not an owner, so the wrapped office sheet must outlive this wrapper.
    Worksheet& s_;
};
// Wraps each sheet of the office workbook once, when the wrapper is built. Sheets keep the
// office's 1-based numbering.
class OneByOneBook : public Workbook {
public:
    explicit OneByOneBook(Workbook& b) : b_(b) {
        // The sheet count is read only here, so a sheet added or removed later would not show in
        // the wrapper.
        for (int i = 1; i <= b.worksheetCount(); ++i)
            sheets_.push_back(std::make_unique<OneByOneSheet>(b.worksheet(i)));
    }
    int worksheetCount() override { return int(sheets_.size()); }
    // Maps the 1-based sheet number to a vector slot, e.g. sheet 1 is slot 0. An out-of-range
    // number throws from at().
    Worksheet& worksheet(int i) override { return *sheets_.at(size_t(i - 1)); }
    // Saving goes straight to the office workbook, so the file holds whatever the office has
    // applied by then.
    void saveAs(const QString& f) override { b_.saveAs(f); }

private:
    Workbook& b_;
    std::vector<std::unique_ptr<OneByOneSheet>> sheets_;
};

// Turns each event into one text line, so the two runs can be compared as plain string lists.
class Recorder : public DeletionListener {
public:
    QStringList seen;
    void deleted(const Deletion& d) override {
        // The format is "sheet index row/column keyword", e.g. "Merged 2 2/1 drop" for a deletion
        // at row 2, column 1 of sheet Merged.
        seen << QStringLiteral("%1 %2 %3/%4 %5")
                    .arg(d.sheet)
                    .arg(d.index)
                    .arg(d.row)
                    .arg(d.column)
                    .arg(d.keyword);
    }
    void refused(const Refusal& r) override {
        QStringList kept;
        for (const KeptLine& k : r.kept)
            kept << QString::number(k.index);
        // The kept line indices are joined with commas, e.g. "Array refused, kept 2".
        seen << QStringLiteral("%1 refused, kept %2").arg(r.sheet, kept.join(u','));
    }
};

QString python(const QStringList& arguments) {
    QProcess p;
    // Uses /usr/bin/python3 when it exists, and otherwise whatever python3 the search path gives.
    p.start(QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3")
                                              : QStringLiteral("python3"),
            arguments);
    // A timeout after 60 seconds, a crash or a nonzero exit all give text that starts "python
    // failed: ". That text is never empty, so a caller expecting empty output fails and shows the
    // error output.
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "python failed: " + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString deferralScript() {
    // TL_SOURCE_DIR must name the source tree's root, since the script path is built under it.
    return QString::fromLocal8Bit(qgetenv("TL_SOURCE_DIR")) + "/tests/engine/deferral_books.py";
}

} // namespace

// Lets QTest columns and QFETCH carry WorkbookLayout values.
Q_DECLARE_METATYPE(tl::WorkbookLayout)

class TestEngineOffice : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // One office session for the whole test case. It writes the source books, reads the saved
    // outputs and converts .xlsx to .xls.
    std::unique_ptr<OfficeSession> session_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // User folders are moved under the temporary directory before the session starts.
        test::isolateUserFolders(dir_.filePath("home"));
        session_ = std::make_unique<OfficeSession>();
    }
    // Ends the session explicitly, before the temporary directory goes away with the test object.
    void cleanupTestCase() { session_.reset(); }

    void scan_data() {
        // The rule column uses 0 for whole cell and 1 for containing; -1 matches nothing.
        QTest::addColumn<WorkbookLayout>("book");
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<int>("rule");
        QTest::addColumn<bool>("columns");
        // The expected column is in describe() form: sheets joined by "|", rows by ";", cells by
        // ",".
        QTest::addColumn<QString>("expected");

        // Deleting row 2 (a,37) moves b,37 into row 2. Unless row 2 is read again, b,37 would
        // survive.
        QTest::newRow("the row moving in is tested again")
            << book({sheet("S", {row({"h", "h"}), row({"a", "37"}), row({"b", "37"}), row({"c", "1"})})})
            << QStringList{"37"} << 0 << false << "S:h,h;c,1";
        // Row 1 goes for 37 in C1. The row moving in holds 37 in A1, a column the scan has already
        // passed, so only a later round removes it.
        QTest::newRow("a match left of the column moving in goes in a later round")
            << book({sheet("S", {row({"a", "b", "37"}), row({"37", "c", "d"}), row({"e", "f", "g"})})})
            << QStringList{"37"} << 0 << false << "S:e,f,g";
        // Row 2 goes for its 6. Row 3,6,9 then moves into row 2 and shows a 6 too, so it goes as
        // well and only 1,2,3 is left.
        QTest::newRow("chart data: the next multiple of six goes too")
            << book({sheet("S", {row({"1", "2", "3"}), row({"2", "4", "6"}), row({"3", "6", "9"})})})
            << QStringList{"6"} << 0 << false << "S:1,2,3";
        // "bk" holds k, so row 1 goes. "kz" moves into row 1 and holds k, so it goes too, leaving
        // d,e.
        QTest::newRow("moved-in row, containing")
            << book({sheet("S", {row({"a", "bk"}), row({"kz", "c"}), row({"d", "e"})})}) << QStringList{"k"}
            << 1 << false << "S:d,e";
        // Rows 1 to 3 each hold x or y, and each must go even though deletions keep moving them
        // up.
        QTest::newRow("moved-in row missed by every keyword's pass")
            << book({sheet("S", {row({"a", "b", "x"}), row({"c", "d", "y"}), row({"y", "e", "f"}),
                                 row({"g", "h", "i"})})})
            << QStringList{"x", "y"} << 0 << false << "S:g,h,i";
        // Columns B (ye), C (zx) and D (xg) each contain a keyword. Only column A (a, d, h) stays.
        QTest::newRow("columns mode, moved-in columns with several keywords, containing")
            << book({sheet("S", {row({"a", "b", "zx", "c"}), row({"d", "ye", "f", "xg"}),
                                 row({"h", "i", "j", "k"})})})
            << QStringList{"x", "y"} << 1 << true << "S:a;d;h";
        // A count of rows shows the keyword only after a later keyword's pass deleted a row.
        QTest::newRow("a formula showing a keyword after a later pass")
            << book({sheet("S", {row({"=ROWS(A2:A4)"}), row({"b"}), row({"x"}), row({"c"}), row({"d"})})})
            << QStringList{"2", "x"} << 0 << false << "S:b;c;d";
        // The sheet's data starts at row 5, column 3. The 37 sits in row 6, so that row goes.
        // Keeping the output from A1 gives four empty rows and two empty leading cells:
        // ";;;;,,x,y".
        QTest::newRow("a used range away from A1 is scanned from A1")
            << book({sheet("S", {row({"x", "y"}), row({"37", "z"})}, 5, 3)}) << QStringList{"37"} << 0
            << false << "S:;;;;,,x,y";
        // Both formatted cells show "12.5%", which is among the keywords, so both rows go.
        QTest::newRow("a number matches by its displayed text")
            << book({sheet("S", {row({CellLayout("0.125", "0.0%")}), row({CellLayout("0.125", "0.0%")}),
                                 row({"keep"})})})
            << QStringList{"0.125", "12.5%"} << 0 << false << "S:keep";
        // "137" contains 37, and the cell 37 formatted 0.00 shows "37.00", which also contains it.
        // "3.7" does not, so it stays.
        QTest::newRow("containing finds the keyword inside displayed numbers")
            << book({sheet("S", {row({"137"}), row({"3.7"}), row({CellLayout("37", "0.00")}), row({"x"})})})
            << QStringList{"37"} << 1 << false << "S:3.7;x";
        // One loses its row 1 and Two loses its row 2, where B2 holds 37, each within its own
        // bounds.
        QTest::newRow("every sheet with its own bounds")
            << book({sheet("One", {row({"37"}), row({"a"})}),
                     sheet("Two", {row({"b", "c", "d"}), row({"e", "37", "f"})})})
            << QStringList{"37"} << 0 << false << "One:a|Two:b,c,d";
        // Columns B and C both hold 37. After B goes, C moves into B and must be tested again.
        QTest::newRow("columns mode")
            << book({sheet("S", {row({"a", "37", "37", "b"}), row({"c", "d", "e", "f"})})})
            << QStringList{"37"} << 0 << true << "S:a,b;c,f";
        // With no keywords nothing goes, but the output is still saved.
        QTest::newRow("an empty keyword list still saves")
            << book({sheet("S", {row({"37"})})}) << QStringList{} << 0 << false << "S:37";
        QTest::newRow("no match rule deletes nothing")
            << book({sheet("S", {row({"37"})})}) << QStringList{"37"} << -1 << false << "S:37";
        // A formula's text changes when rows go: each row moving into row 2 shows 2 in turn.
        QTest::newRow("formula texts are read again after a deletion")
            << book({sheet("S", {row({"=ROW()"}), row({"=ROW()"}), row({"=ROW()"}), row({"=ROW()"})})})
            << QStringList{"2"} << 0 << false << "S:1";
        // Deleting row 2 (37) turns C3's =SUM(A1:A3), 5+37+6=48, into =SUM(A1:A2) on row 2,
        // showing 11. That matches the second keyword, so that row goes too and only 5,10 is left.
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

        // Each data row gets its own input and output file, named after its tag.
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
        // Any message the run shows fails the row, and the failure lists the message texts.
        QVERIFY2(ui.messages.isEmpty(), qPrintable(ui.messageTexts().join('|')));
        QCOMPARE(describe(session_->read(output)), expected);
        // "PK" is the zip signature, so the saved file still has the .xlsx container.
        QCOMPARE(test::readFile(output).left(2), QByteArray("PK")); // still an .xlsx
    }

    // Deletions the office carries out together, in blocks from the bottom up, must leave what
    // it leaves carrying them out one by one as the scan asks: the same deletions told, and the
    // same worksheet, chart and drawing parts saved (merges, hidden and sized rows, outlines, a
    // chart's ranges).
    void heldBackDeletionsSaveWhatOneByOneDo_data() {
        // The file name under the deferral directory. When the book column has no sheets, the file
        // comes from the Python script.
        QTest::addColumn<QString>("file");
        QTest::addColumn<WorkbookLayout>("book"); // written here when it has sheets
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QStringList>("keywords");
        // Uses the same "sheet index row/column keyword" form that Recorder writes.
        QTest::addColumn<QString>("told"); // a line the listener must have heard
        const QStringList drop{"drop"};
        QTest::newRow("merged cells")
            << "merged.xlsx" << WorkbookLayout() << false << drop << "Merged 2 2/1 drop";
        QTest::newRow("merged cells, columns")
            << "merged-columns.xlsx" << WorkbookLayout() << true << drop << "Merged 2 1/2 drop";
        QTest::newRow("hidden, sized and grouped rows")
            << "hidden.xlsx" << WorkbookLayout() << false << drop << "Hidden 2 2/1 drop";
        QTest::newRow("a chart over the rows")
            << "chart.xlsx" << WorkbookLayout() << false << drop << "Chart 5 5/1 drop";
        // The last row an .xls holds goes too: 68 deletions, the last at 65,536 less the 67 before.
        QTest::newRow("the last row of an .xls")
            << "limit.xls" << WorkbookLayout() << false << drop << "Data 65469 65469/1 drop";

        // Twelve rows where every third is "drop": rows 3, 6, 9 and 12. Four go and eight remain.
        QList<QList<CellLayout>> data;
        for (int r = 1; r <= 12; ++r)
            data << QList<CellLayout>{r % 3 == 0 ? CellLayout("drop")
                                                 : CellLayout(QStringLiteral("r%1").arg(r))};
        // The count shows 8 only once the first sheet's four rows are gone.
        QTest::newRow("a formula on a later sheet counts the held-back deletions")
            << "counted.xlsx"
            << book({sheet("Data", data), sheet("Count", {row({"=COUNTA($Data.A1:A12)"}), row({"keep"})})})
            << false << QStringList{"drop", "8"} << "Count 1 1/1 8";
        // Row 2 holds "drop" but lies inside the array formula over B1:B3. The expected told line
        // reports this sheet refused, with index 2 kept.
        SheetLayout array = sheet("Array", {row({"1"}), row({"drop"}), row({"3"})});
        array.arrayFormulas << ArrayFormulaLayout{"B1:B3", "=A1:A3"};
        // The refusal on the second sheet comes after the first sheet's deletions were held back.
        QTest::newRow("a refusal after held-back deletions")
            << "refused.xlsx" << book({sheet("Data", data), array}) << false << drop
            << "Array refused, kept 2";
    }
    void heldBackDeletionsSaveWhatOneByOneDo() {
        QFETCH(QString, file);
        QFETCH(WorkbookLayout, book);
        QFETCH(bool, columns);
        QFETCH(QStringList, keywords);
        QFETCH(QString, told);
        const QString in = dir_.filePath("deferral");
        QDir().mkpath(in);
        // A row with its own sheets is written fresh each time. Otherwise the script makes the
        // fixture files, and limit.xlsx is converted to limit.xls, only when the file is not there
        // yet.
        if (!book.sheets.isEmpty()) {
            session_->write(in + "/" + file, book);
        } else if (!QFile::exists(in + "/" + file)) {
            const QString made = python({deferralScript(), "make", in});
            QVERIFY2(made.isEmpty(), qPrintable(made));
            session_->convert(in + "/limit.xlsx", in + "/limit.xls");
        }
        Options o;
        o.keywords = keywords;
        o.mode = columns ? DeleteMode::Columns : DeleteMode::Rows;
        // The deletions told, what the run came to, and the output.
        auto run = [&](bool oneByOne, QStringList& seen) {
            const QString output =
                dir_.filePath(QStringLiteral("deferral-out/%1/%2").arg(oneByOne ? "one" : "held", file));
            QDir().mkpath(QFileInfo(output).absolutePath());
            ScriptedUi ui;
            Recorder recorder;
            auto instance = libreOfficeFactory()();
            Workbook& wb = instance->open(in + "/" + file);
            OneByOneBook direct(wb);
            const ScanOutcome outcome =
                DoIt(oneByOne ? static_cast<Workbook&>(direct) : wb, output, o, ui, &recorder);
            instance->quit();
            seen = recorder.seen;
            // A summary line closes the told lines, so the comparisons also cover the run's
            // counts.
            seen << QStringLiteral("saved %1, %2 failures, %3 refusals, %4 messages")
                        .arg(outcome.saved)
                        .arg(outcome.failures)
                        .arg(outcome.refusals)
                        .arg(ui.messages.size());
            return output;
        };
        QStringList heldSeen, oneSeen;
        // The held-back run goes first. Both runs read the same input file.
        const QString held = run(false, heldSeen);
        const QString one = run(true, oneSeen);
        QVERIFY2(heldSeen.contains(told), qPrintable(heldSeen.join(u'|')));
        // Saved, and refused only where a refusal is told.
        const bool refusal = told.contains(QLatin1String("refused"));
        // The last line is the summary. A refusal row expects one failure, one refusal and one
        // message; every other row expects none.
        QCOMPARE(heldSeen.last(), refusal ? QString("saved 1, 1 failures, 1 refusals, 1 messages")
                                          : QString("saved 1, 0 failures, 0 refusals, 0 messages"));
        QCOMPARE(heldSeen, oneSeen);
        const QList<SheetTexts> heldTexts = session_->read(held);
        QCOMPARE(describe(heldTexts), describe(session_->read(one)));
        if (!file.endsWith(QLatin1String(".xlsx"))) {
            // For the .xls, 68 rows go out of 65,536, and the last row left must be "r65534".
            QCOMPARE(heldTexts.at(0).rows.size(), 65536 - 68);
            QCOMPARE(heldTexts.at(0).rows.last().at(0), QString("r65534"));
            return;
        }
        // The script lists the saved package parts. A worksheet part must appear before the
        // listings are compared, so an empty listing cannot pass.
        const QString heldParts = python({deferralScript(), "parts", held});
        QVERIFY(heldParts.contains("== xl/worksheets/"));
        QCOMPARE(heldParts, python({deferralScript(), "parts", one}));
    }
};

QTEST_GUILESS_MAIN(TestEngineOffice)
#include "test_engine_office.moc"
