// Moving references with deleted rows and columns: formulas, range lists and the sheet part.
#include "formula_refs.h"
#include "ooxml_declined.h"
#include "ref_shift.h"
#include "writer_deps.h"
#include "writer_objects.h"
#include "writer_sheet.h"

#include <QTest>

using namespace tl::ooxml;

namespace {

// Turns a comma list such as "3, 7,8" into {3, 7, 8}. Each piece is trimmed before toInt.
// SkipEmptyParts makes "" give an empty vector, which the rows use for "nothing deleted".
std::vector<int> ints(const QString& list) {
    std::vector<int> v;
    for (const QString& s : list.split(',', Qt::SkipEmptyParts))
        v.push_back(s.trimmed().toInt());
    return v;
}

// A ShiftLookup that knows one sheet. find hands out the map only when sameSheetName matches the
// given name against sheet, and nullptr for every other sheet. The "other sheet any case" row
// shows that "data" matches "Data". anyShift reports whether the map deletes anything at all.
struct OneSheet : ShiftLookup {
    std::string sheet;
    LineMap map;
    // Rows unless a test sets Columns. The same LineMap numbers are then read as column indexes,
    // so 1 is column A.
    Axis ax = Axis::Rows;
    const LineMap* find(std::string_view name) const override {
        return sameSheetName(name, sheet) ? &map : nullptr;
    }
    Axis axis() const override { return ax; }
    bool anyShift() const override { return !map.empty(); }
};

} // namespace

// Each slot ending in _data declares columns with addColumn and adds named rows. QtTest then runs
// the slot of the same name without the suffix once per row, and that slot reads the row's values
// with QFETCH.
class TestOoxmlFormulaShift : public QObject {
    Q_OBJECT
private slots:
    // sequence lists deletions one at a time, each number being the line's position at that
    // moment. deleted lists the original line numbers that went, in ascending order. For "2,3,4":
    // after 2 goes, current 3 is original 4; after that, current 4 is original 6, so the result is
    // "2,4,6".
    void lineMapFromSequence_data() {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("deleted");
        // Deleting 5 pulls original 6 up into 5, so the second 5 removes original 6.
        QTest::newRow("same line twice: the next one moved in") << "5,5"
                                                                << "5,6";
        // Deleting from the bottom leaves the lines above in place, so each number is already an
        // original one and only the order changes.
        QTest::newRow("bottom-up") << "9,4,2"
                                   << "2,4,9";
        QTest::newRow("top-down") << "2,3,4"
                                  << "2,4,6";
        QTest::newRow("mixed") << "3,1,3"
                               << "1,3,5";
        QTest::newRow("nothing") << ""
                                 << "";
    }
    void lineMapFromSequence() {
        QFETCH(QString, sequence);
        QFETCH(QString, deleted);
        // deleted() is compared as a whole vector, so it must come back sorted ascending with no
        // repeats, as ints gives the expected values.
        QCOMPARE(LineMap::fromSequence(ints(sequence)).deleted(), ints(deleted));
    }

    // Maps the span first..last through a map of deleted original lines. expected is "a:b" for
    // what survives, or "" when no line of it is left.
    void mapRange_data() {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("expected");
        // Two lines above the span go, so 5..8 moves up by 2 to 3..6.
        QTest::newRow("below: moves up") << "2,3" << 5 << 8 << "3:6";
        QTest::newRow("above: stays") << "10" << 1 << 8 << "1:8";
        QTest::newRow("inside: shrinks") << "4,5" << 3 << 8 << "3:6";
        QTest::newRow("first line goes") << "3" << 3 << 8 << "3:7";
        QTest::newRow("all lines go") << "3,4" << 3 << 4 << "";
        // A span that reaches kMaxRow still ends at kMaxRow after a line goes, rather than at
        // 1048575. A whole-column reference therefore stays whole.
        QTest::newRow("to the sheet's end: keeps reaching it") << "5" << 1 << kMaxRow << "1:1048576";
    }
    void mapRange() {
        QFETCH(QString, deleted);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QString, expected);
        // kMaxRow is passed as the sheet's last line. The result is an optional pair, empty once
        // every line of the span is deleted.
        const auto m = LineMap::fromDeleted(ints(deleted)).mapRange(first, last, kMaxRow);
        // An empty optional prints as an empty QString, which is how the "all lines go" row
        // expects "".
        QCOMPARE(m ? QStringLiteral("%1:%2").arg(m->first).arg(m->second) : QString(), expected);
    }

    // own is the sheet the formula sits on; an unqualified reference belongs to it. Only sheet
    // "Data" has deletions in the lookup. ok false means shiftFormula could not place every
    // reference, and the text is then expected back unchanged.
    void shift_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("own");     // the formula's sheet
        QTest::addColumn<QString>("deleted"); // lines of sheet "Data"
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("ok");
        // rows
        QTest::newRow("cell below moves up") << "A10*2"
                                             << "Data"
                                             << "3" << false << "A9*2" << true;
        // Unlike copying a formula (see translate), "$" does not pin a reference when lines are
        // deleted. Both $B$10 and B$4 move up when row 3 goes.
        QTest::newRow("absolute moves too") << "$B$10+B$4"
                                            << "Data"
                                            << "3" << false << "$B$9+B$3" << true;
        QTest::newRow("cell above stays") << "A2"
                                          << "Data"
                                          << "3" << false << "A2" << true;
        // A single cell on a deleted line becomes #REF!, while the rest of the expression is kept.
        QTest::newRow("deleted cell") << "A3+1"
                                      << "Data"
                                      << "3" << false << "#REF!+1" << true;
        // Rows 3 and 4 go from inside 1..10, so the far end moves up by 2.
        QTest::newRow("range shrinks") << "SUM(A1:A10)"
                                       << "Data"
                                       << "3,4" << false << "SUM(A1:A8)" << true;
        // A range written bottom-first keeps its order. Only each end is mapped, so A10 becomes A9
        // and A1 stays.
        QTest::newRow("reversed range") << "SUM(A10:A1)"
                                        << "Data"
                                        << "3" << false << "SUM(A9:A1)" << true;
        // When every line of an area goes, the whole area becomes one #REF!, not one per end.
        QTest::newRow("range gone") << "SUM(B3:C4)"
                                    << "Data"
                                    << "3,4" << false << "SUM(#REF!)" << true;
        QTest::newRow("whole rows") << "SUM(5:7)"
                                    << "Data"
                                    << "1" << false << "SUM(4:6)" << true;
        // Row 6 goes inside $5:$7, so the end shrinks to $6 and the "$" signs stay.
        QTest::newRow("whole rows absolute") << "SUM($5:$7)"
                                             << "Data"
                                             << "6" << false << "SUM($5:$6)" << true;
        QTest::newRow("whole columns untouched by rows") << "SUM(A:B)"
                                                         << "Data"
                                                         << "1" << false << "SUM(A:B)" << true;
        // A sheet-qualified reference moves even from another sheet, since the lookup is asked by
        // the reference's own sheet name.
        QTest::newRow("other sheet unquoted") << "Data!A5"
                                              << "Other"
                                              << "1" << false << "Data!A4" << true;
        // The sheet name matches in any case, and the formula keeps the spelling it was written
        // with.
        QTest::newRow("other sheet any case") << "data!A5"
                                              << "Other"
                                              << "1" << false << "data!A4" << true;
        // Here the unqualified A5 means Other!A5, and Other has no map, so nothing moves.
        QTest::newRow("unqualified on another sheet stays") << "A5"
                                                            << "Other"
                                                            << "1" << false << "A5" << true;
        QTest::newRow("quoted sheet") << "'Data'!$A$5:$B$6"
                                      << "Other"
                                      << "1" << false << "'Data'!$A$4:$B$5" << true;
        // Text inside double quotes is not read as a reference, even when it spells a cell.
        QTest::newRow("string left alone") << "\"A5\"&A5"
                                           << "Data"
                                           << "1" << false << "\"A5\"&A4" << true;
        // A doubled quote inside a string is an escaped quote and does not end the string, so "A5"
        // inside it still stays.
        QTest::newRow("escaped quote in string") << "\"say \"\"A5\"\"\"&A5"
                                                 << "Data"
                                                 << "1" << false << "\"say \"\"A5\"\"\"&A4" << true;
        // LOG10 has the shape of column LOG, row 10, but it is followed by "(", so it is kept as a
        // function name.
        QTest::newRow("function that looks like a cell") << "LOG10(A5)"
                                                         << "Data"
                                                         << "1" << false << "LOG10(A4)" << true;
        QTest::newRow("name untouched") << "Total*A5"
                                        << "Data"
                                        << "1" << false << "Total*A4" << true;
        // The E in the exponent of 1E+5 is not taken as a column.
        QTest::newRow("number with exponent") << "1E+5+A5"
                                              << "Data"
                                              << "1" << false << "1E+5+A4" << true;
        QTest::newRow("array constant") << "SUM({1,2;3,4})+A5"
                                        << "Data"
                                        << "1" << false << "SUM({1,2;3,4})+A4" << true;
        QTest::newRow("error literal") << "IF(A5,#N/A,#REF!)"
                                       << "Data"
                                       << "1" << false << "IF(A4,#N/A,#REF!)" << true;
        // A reference into another workbook, marked by [1], is left alone even though its sheet is
        // named Data.
        QTest::newRow("other workbook untouched") << "[1]Data!A5"
                                                  << "Data"
                                                  << "1" << false << "[1]Data!A5" << true;
        QTest::newRow("structured reference untouched") << "SUM(T[Col])+A5"
                                                        << "Data"
                                                        << "1" << false << "SUM(T[Col])+A4" << true;
        // A 3-D reference over a span of sheets is not handled. ok comes back false and the text
        // is unchanged.
        QTest::newRow("3-D reference") << "SUM(Data:Other!A5)"
                                       << "Other"
                                       << "1" << false << "SUM(Data:Other!A5)" << false;
        // An empty own sheet stands for a workbook-wide name. An unqualified A5 then has no sheet
        // to belong to, so ok is false.
        QTest::newRow("no sheet in a workbook-wide name") << "A5"
                                                          << ""
                                                          << "1" << false << "A5" << false;
        // Data!Total names something on Data and is not a cell, so nothing changes and ok stays
        // true.
        QTest::newRow("sheet-prefixed name") << "Data!Total+1"
                                             << "Other"
                                             << "1" << false << "Data!Total+1" << true;
        QTest::newRow("true and false") << "IF(TRUE,A5,FALSE)"
                                        << "Data"
                                        << "1" << false << "IF(TRUE,A4,FALSE)" << true;
        // A quoted non-Latin name with a space is read as one sheet name. Since it is not Data, A5
        // stays.
        QTest::newRow("non-Latin sheet name") << "'Données 1'!A5"
                                              << "Other"
                                              << "1" << false << "'Données 1'!A5" << true;
        // columns
        QTest::newRow("column to the right moves left") << "D1+$E$2"
                                                        << "Data"
                                                        << "2" << true << "C1+$D$2" << true;
        // Column B is deleted, so B1 is gone.
        QTest::newRow("deleted column") << "B1"
                                        << "Data"
                                        << "2" << true << "#REF!" << true;
        // Column C goes from inside B:D, so the range ends at C.
        QTest::newRow("whole columns shrink") << "SUM(B:D)"
                                              << "Data"
                                              << "3" << true << "SUM(B:C)" << true;
        QTest::newRow("whole rows untouched by columns") << "SUM(1:2)"
                                                         << "Data"
                                                         << "1" << true << "SUM(1:2)" << true;
        // Deleting column A moves AB (28) to AA (27), so the letters are written again in
        // two-letter form.
        QTest::newRow("two-letter column") << "AB7"
                                           << "Data"
                                           << "1" << true << "AA7" << true;
    }
    void shift() {
        QFETCH(QString, formula);
        QFETCH(QString, own);
        QFETCH(QString, deleted);
        QFETCH(bool, columns);
        QFETCH(QString, expected);
        QFETCH(bool, ok);
        // The lookup always speaks for "Data", so only references that resolve to that sheet can
        // move.
        OneSheet lookup;
        lookup.sheet = "Data";
        lookup.map = LineMap::fromDeleted(ints(deleted));
        lookup.ax = columns ? Axis::Columns : Axis::Rows;
        const ShiftedFormula s = shiftFormula(formula.toStdString(), own.toStdString(), lookup);
        QCOMPARE(s.ok, ok);
        QCOMPARE(QString::fromStdString(s.text), expected);
        // changed must be true exactly when the text differs. "cell above stays" therefore also
        // checks that an untouched formula is not reported as changed.
        QCOMPARE(s.changed, expected != formula);
    }

    // formulaParts is expected to list each reference as a full area with its sheet, and each
    // defined name in order.
    void parts_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("refs");
        QTest::addColumn<QString>("names");
        QTest::newRow("cells and areas") << "SUM(A1:B2)+Sheet2!C3"
                                         << "A1:B2|Sheet2!C3:C3"
                                         << "";
        // A whole column A:A spans rows 1..1048576. Whole rows 3:4 span columns A..XFD.
        QTest::newRow("whole rows and columns") << "A:A+3:4"
                                                << "A1:A1048576|A3:XFD4"
                                                << "";
        // The quoted sheet 'It''s' comes back with its doubled apostrophe undone.
        QTest::newRow("quoted with apostrophe") << "'It''s'!A1"
                                                << "It's!A1:A1"
                                                << "";
        QTest::newRow("names") << "Rate*Total"
                               << ""
                               << "Rate|Total";
        // Words followed by "(" are functions, so NOW and TODAY are not listed as names.
        QTest::newRow("functions are no names") << "NOW()+TODAY()"
                                                << ""
                                                << "";
    }
    // Every reference is rebuilt as "Sheet!A1:B2" from its first and last column and row. The
    // sheet prefix is only written when sheet is not empty. Parts are joined with "|".
    void parts() {
        QFETCH(QString, formula);
        QFETCH(QString, refs);
        QFETCH(QString, names);
        const FormulaParts p = formulaParts(formula.toStdString());
        QVERIFY(p.understood);
        QStringList got;
        for (const FormulaRef& r : p.refs)
            got << (r.sheet.empty() ? QString() : QString::fromStdString(r.sheet) + "!") +
                       QString::fromStdString(columnName(r.firstColumn) + std::to_string(r.firstRow) + ":" +
                                              columnName(r.lastColumn) + std::to_string(r.lastRow));
        QCOMPARE(got.join('|'), refs);
        QStringList n;
        for (const auto& s : p.names)
            n << QString::fromStdString(s);
        QCOMPARE(n.join('|'), names);
    }

    // Each row holds a worksheet part and original lines of sheet Data to delete. expected is the
    // part after rewriting, or "" when the rewrite must refuse.
    void sheet_data() {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QString>("expected"); // empty: declined
        // Opening of a worksheet part, with the main and relationships namespaces; every row's XML
        // starts with it.
        const QString head =
            "<?xml version=\"1.0\"?><worksheet "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
        // Row 2 goes. Row 4 becomes row 3 and keeps its ht and customHeight. B4 becomes B3 and its
        // formula A1+A4 becomes A1+A3. The dimension shrinks from A1:B4 to A1:B3, and row 1's
        // spans stay.
        QTest::newRow("rows go, cells and formulas move")
            << head + "<dimension ref=\"A1:B4\"/><sheetData><row r=\"1\" spans=\"1:2\"><c "
                      "r=\"A1\"><v>1</v></c></row>"
                      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c></row><row r=\"4\" ht=\"20\" "
                      "customHeight=\"1\">"
                      "<c r=\"B4\"><f>A1+A4</f><v>2</v></c></row></sheetData></worksheet>"
            << "2" << false
            << head + "<dimension ref=\"A1:B3\"/><sheetData><row r=\"1\" spans=\"1:2\"><c "
                      "r=\"A1\"><v>1</v></c></row>"
                      "<row r=\"3\" ht=\"20\" customHeight=\"1\"><c "
                      "r=\"B3\"><f>A1+A3</f><v>2</v></c></row></sheetData>"
                      "</worksheet>";
        // Rows 2 and 6 go. A1:B3 loses a row and becomes A1:B2. C2:D2 lies wholly in row 2 and
        // vanishes. A5:A6 would shrink to the single cell A4, so it is dropped too, and count
        // falls to 1.
        QTest::newRow("merged cells shrink, vanish, or become one cell")
            << head +
                   "<sheetData/><mergeCells count=\"3\"><mergeCell ref=\"A1:B3\"/><mergeCell ref=\"C2:D2\"/>"
                   "<mergeCell ref=\"A5:A6\"/></mergeCells></worksheet>"
            << "2,6" << false
            << head +
                   "<sheetData/><mergeCells count=\"1\"><mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>";
        // Columns 1 and 3 go. The width entry for column 1 is dropped, and 2..4 loses column 3 to
        // become 1..2. Cell A1 goes, B1 becomes A1, D1 becomes B1, and spans 1:4 become 1:2.
        QTest::newRow("columns go: cells, spans, widths")
            << head +
                   "<cols><col min=\"1\" max=\"1\" width=\"5\"/><col min=\"2\" max=\"4\" width=\"9\"/></cols>"
                   "<sheetData><row r=\"1\" spans=\"1:4\"><c r=\"A1\"/><c r=\"B1\"><v>1</v></c><c "
                   "r=\"D1\"><v>4</v>"
                   "</c></row></sheetData></worksheet>"
            << "1,3" << true
            << head +
                   "<cols><col min=\"1\" max=\"2\" width=\"9\"/></cols><sheetData><row r=\"1\" spans=\"1:2\">"
                   "<c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>4</v></c></row></sheetData></worksheet>";
        // The one frozen row lies above deleted row 3, so the pane is kept as it was. The
        // selection at A5 follows its cell to A4.
        QTest::newRow("frozen header kept, selection moves")
            << head + "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
                      "state=\"frozen\"/><selection pane=\"bottomLeft\" activeCell=\"A5\" "
                      "sqref=\"A5\"/></sheetView>"
                      "</sheetViews><sheetData/></worksheet>"
            << "3" << false
            << head + "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
                      "state=\"frozen\"/><selection pane=\"bottomLeft\" activeCell=\"A4\" "
                      "sqref=\"A4\"/></sheetView>"
                      "</sheetViews><sheetData/></worksheet>";
        // Row 2 is inside the two frozen rows, so the rewrite refuses rather than change the
        // frozen area.
        QTest::newRow("deletion inside frozen rows declines")
            << head + "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"2\" topLeftCell=\"A3\" "
                      "state=\"frozen\"/></sheetView></sheetViews><sheetData/></worksheet>"
            << "2" << false << "";
        // Row 3 goes. The sqref "A1:A9 C3" loses C3 entirely and A1:A9 shrinks to A1:A8. The
        // validation on B3 is removed and count falls to 1, while B5:B6 moves to B4:B5.
        QTest::newRow("validation and format ranges")
            << head + "<sheetData/><conditionalFormatting sqref=\"A1:A9 C3\"><cfRule type=\"cellIs\" "
                      "priority=\"1\" "
                      "operator=\"greaterThan\"><formula>5</formula></cfRule></conditionalFormatting>"
                      "<dataValidations count=\"2\"><dataValidation type=\"list\" "
                      "sqref=\"B3\"><formula1>$D$1:$D$9"
                      "</formula1></dataValidation><dataValidation type=\"whole\" sqref=\"B5:B6\"><formula1>1"
                      "</formula1></dataValidation></dataValidations></worksheet>"
            << "3" << false
            << head +
                   "<sheetData/><conditionalFormatting sqref=\"A1:A8\"><cfRule type=\"cellIs\" "
                   "priority=\"1\" "
                   "operator=\"greaterThan\"><formula>5</formula></cfRule></conditionalFormatting>"
                   "<dataValidations count=\"1\"><dataValidation type=\"whole\" sqref=\"B4:B5\"><formula1>1"
                   "</formula1></dataValidation></dataValidations></worksheet>";
        // A rule formula with a relative reference (A1>5, escaped) makes the rewrite refuse.
        QTest::newRow("relative rule formula declines")
            << head + "<sheetData/><conditionalFormatting sqref=\"A1:A9\"><cfRule type=\"expression\" "
                      "priority=\"1\">"
                      "<formula>A1&gt;5</formula></cfRule></conditionalFormatting></worksheet>"
            << "3" << false << "";
        // The hyperlink on A3 is removed with its row. The one on A4 moves to A3 and keeps its
        // r:id.
        QTest::newRow("hyperlink in a deleted row goes")
            << head + "<sheetData/><hyperlinks><hyperlink ref=\"A3\" r:id=\"rId1\"/><hyperlink ref=\"A4\" "
                      "r:id=\"rId2\"/></hyperlinks></worksheet>"
            << "3" << false
            << head +
                   "<sheetData/><hyperlinks><hyperlink ref=\"A3\" r:id=\"rId2\"/></hyperlinks></worksheet>";
        // A shared formula that moves: each cell that stays gets its own formula, as the
        // master's moved by the cell's distance and then by the deletions.
        const auto rowsOf = [](const QStringList& rows) {
            // Wraps rows in sheetData and closes the worksheet, so each shared-formula row lists
            // only its rows.
            QString x = "<sheetData>";
            for (const QString& r : rows)
                x += r;
            return x + "</sheetData></worksheet>";
        };
        // Row 1 holds the master and goes. B2 reads A2*2 as the master moved one row, and the
        // deletion makes that A1*2. B3 likewise becomes A2*2. Both get plain formulas without t,
        // ref or si, and B2's ca attribute is kept.
        QTest::newRow("shared formula whose master goes")
            << head +
                   rowsOf({"<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\" "
                           "ca=\"1\">A1*2</f><v>2</v></c></row>",
                           "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\" ca=\"1\"/><v>4</v></c></row>",
                           "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"></f><v>6</v></c></row>"})
            << "1" << false
            << head + rowsOf({"<row r=\"1\"><c r=\"B1\"><f ca=\"1\">A1*2</f><v>4</v></c></row>",
                              "<row r=\"2\"><c r=\"B2\"><f>A2*2</f><v>6</v></c></row>"});
        // Row 3 goes. Original B4 read A3, which is deleted, so it becomes #REF!. Original B5 read
        // A4, which becomes A3. The master B2 loses its group and keeps A1.
        QTest::newRow("shared formula with a deleted line between a cell and what it reads")
            << head +
                   rowsOf({"<row r=\"2\"><c r=\"B2\"><f t=\"shared\" ref=\"B2:B5\" si=\"0\">A1</f></c></row>",
                           "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/></c></row>",
                           "<row r=\"4\"><c r=\"B4\"><f t=\"shared\" si=\"0\"/></c></row>",
                           "<row r=\"5\"><c r=\"B5\"><f t=\"shared\" si=\"0\"/></c></row>"})
            << "3" << false
            << head + rowsOf({"<row r=\"2\"><c r=\"B2\"><f>A1</f></c></row>",
                              "<row r=\"3\"><c r=\"B3\"><f>#REF!</f></c></row>",
                              "<row r=\"4\"><c r=\"B4\"><f>A3</f></c></row>"});
        // Row 5 is below every cell of the group and below what any of them reads, so the part
        // comes back byte for byte.
        QTest::newRow("shared formula above the deletions, reading cells that stay")
            << head + rowsOf({"<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B2\" "
                              "si=\"0\">A1+A$4</f></c></row>",
                              "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/></c></row>"})
            << "5" << false
            << head + rowsOf({"<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B2\" "
                              "si=\"0\">A1+A$4</f></c></row>",
                              "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/></c></row>"});
        // Row 3 goes. B1 read A4, now A3, and B2 read A5, now A4. The group is written out as two
        // plain formulas.
        QTest::newRow("shared formula above the deletions whose last cell reads a moving one")
            << head +
                   rowsOf({"<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B2\" si=\"0\">A4</f></c></row>",
                           "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/></c></row>"})
            << "3" << false
            << head + rowsOf({"<row r=\"1\"><c r=\"B1\"><f>A3</f></c></row>",
                              "<row r=\"2\"><c r=\"B2\"><f>A4</f></c></row>"});
        // Column C goes. D1 read C1*2 as the master moved two columns; C1 is deleted, so the cell,
        // now at C1, holds #REF!*2.
        QTest::newRow("shared formula across columns, one of them deleted")
            << head + rowsOf({"<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:D1\" si=\"3\">A1*2</f></c>"
                              "<c r=\"C1\"><f t=\"shared\" si=\"3\"/></c><c r=\"D1\"><f t=\"shared\" "
                              "si=\"3\"/></c></row>"})
            << "3" << true
            << head +
                   rowsOf({"<row r=\"1\"><c r=\"B1\"><f>A1*2</f></c><c r=\"C1\"><f>#REF!*2</f></c></row>"});
        // Row 1 goes with B1 and C1. B2 read A2+$A$3 and C2 read B2+$A$3. After the shift they sit
        // on row 1 as A1+$A$2 and B1+$A$2.
        QTest::newRow("shared formula over an area, its master's row deleted")
            << head +
                   rowsOf({"<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:C2\" si=\"0\">A1+$A$3</f></c>"
                           "<c r=\"C1\"><f t=\"shared\" si=\"0\"/></c></row>",
                           "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/></c><c r=\"C2\"><f "
                           "t=\"shared\" si=\"0\"/></c></row>"})
            << "1" << false
            << head +
                   rowsOf(
                       {"<row r=\"1\"><c r=\"B1\"><f>A1+$A$2</f></c><c r=\"C1\"><f>B1+$A$2</f></c></row>"});
        // Formats and validations in the extension list (x14) move as the sheet's own do.
        const QString x14 = "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
                            "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\"";
        // Builds one extension entry holding a data-bar format: formula is its cfvo value and
        // sqref the cells it covers.
        const auto bar = [&](const QString& formula, const QString& sqref) {
            return "<ext uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\" " + x14 +
                   "><x14:conditionalFormattings><x14:conditionalFormatting><x14:cfRule type=\"dataBar\" "
                   "id=\"{1}\"><x14:dataBar><x14:cfvo type=\"num\"><xm:f>" +
                   formula +
                   "</xm:f></x14:cfvo><x14:cfvo type=\"autoMax\"/></x14:dataBar></x14:cfRule><xm:sqref>" +
                   sqref + "</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext>";
        };
        // Builds one extension block of list validations. Each item is "formula|sqref", and count
        // is written as given.
        const auto lists = [&](const QString& count, const QStringList& items) {
            QString x = "<ext uri=\"{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}\" " + x14 +
                        "><x14:dataValidations count=\"" + count + "\">";
            for (const QString& i : items) {
                const QStringList fs = i.split(u'|');
                x += "<x14:dataValidation type=\"list\"><x14:formula1><xm:f>" + fs[0] +
                     "</xm:f></x14:formula1><xm:sqref>" + fs[1] + "</xm:sqref></x14:dataValidation>";
            }
            return x + "</x14:dataValidations></ext>";
        };
        // Row 3 goes. The bar's $D$5 becomes $D$4 and its cells A1:A9 C3 become A1:A8. The
        // validation on B3 is dropped, while $E$4:$E$9 on B5:B6 becomes $E$3:$E$8 on B4:B5.
        QTest::newRow("extension formats and validations move, shrink and go")
            << head + "<sheetData/><extLst>" + bar("$D$5", "A1:A9 C3") +
                   lists("2", {"Other!$A$1:$A$5|B3", "$E$4:$E$9|B5:B6"}) + "</extLst></worksheet>"
            << "3" << false
            << head + "<sheetData/><extLst>" + bar("$D$4", "A1:A8") + lists("1", {"$E$3:$E$8|B4:B5"}) +
                   "</extLst></worksheet>";
        // The bar covers only A3, so its whole ext element goes. The remaining validation moves
        // from B5 to B4, and its Other!$A$1 formula does not change.
        QTest::newRow("extension format whose cells all go goes with its extension")
            << head + "<sheetData/><extLst>" + bar("0", "A3") + lists("1", {"Other!$A$1|B5"}) +
                   "</extLst></worksheet>"
            << "3" << false
            << head + "<sheetData/><extLst>" + lists("1", {"Other!$A$1|B4"}) + "</extLst></worksheet>";
        // Column B goes. The validation on B2 is dropped. D2:E4 becomes C2:D4, and its $A$1:$D$1
        // becomes $A$1:$C$1.
        QTest::newRow("extension validations, columns")
            << head + "<sheetData/><extLst>" + lists("2", {"$A$1:$D$1|B2", "$A$1:$D$1|D2:E4"}) +
                   "</extLst></worksheet>"
            << "2" << true
            << head + "<sheetData/><extLst>" + lists("1", {"$A$1:$C$1|C2:D4"}) + "</extLst></worksheet>";
        // A relative reference in an extension formula makes the rewrite refuse, as it does for
        // the sheet's own rules.
        QTest::newRow("relative extension formula declines")
            << head + "<sheetData/><extLst>" + bar("A1", "A1:A9") + "</extLst></worksheet>"
            << "3" << false << "";
        // Each sparkline's cell and data move; one in a deleted row goes, and so does its group.
        const auto sparklines = [&](const QStringList& groups) {
            // Each group string holds sparklines split by spaces. In each, the part before "|" is
            // the data range and the rest is the sparkline's cell.
            QString xml = head + "<sheetData/><extLst><ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\" " +
                          x14 + "><x14:sparklineGroups>";
            for (const QString& g : groups) {
                xml += "<x14:sparklineGroup><x14:colorSeries theme=\"4\"/><x14:sparklines>";
                for (const QString& one : g.split(u' '))
                    xml += "<x14:sparkline><xm:f>" + one.section(u'|', 0, 0) + "</xm:f><xm:sqref>" +
                           one.section(u'|', 1) + "</xm:sqref></x14:sparkline>";
                xml += "</x14:sparklines></x14:sparklineGroup>";
            }
            return xml + "</x14:sparklineGroups></ext></extLst></worksheet>";
        };
        // Row 3 goes. In the first group the F3 sparkline is dropped and F5 moves to F4 with data
        // A4:E4. The second group's only sparkline sits on G3, so the group goes. The third keeps
        // H1, and its data shrinks to A2:E5.
        QTest::newRow("sparklines") << sparklines({"Data!A1:E1|F1 Data!A3:E3|F3 Data!A5:E5|F5",
                                                   "Data!A3:E3|G3", "Data!A2:E6|H1"})
                                    << "3" << false
                                    << sparklines({"Data!A1:E1|F1 Data!A4:E4|F4", "Data!A2:E5|H1"});
        // The sparkline's cell F1 stays but every line of its data goes, so the rewrite refuses.
        QTest::newRow("sparkline whose data all goes declines")
            << sparklines({"Data!A3:E3|F1"}) << "3" << false << "";
        // A follower that names si 7 with no master for it on the sheet makes the rewrite refuse.
        QTest::newRow("shared formula follower without its master declines")
            << head + rowsOf({"<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"7\"/></c></row>"}) << "1"
            << false << "";
        // A drawing on a sheet that loses rows makes the rewrite refuse.
        QTest::newRow("drawing declines") << head + "<sheetData/><drawing r:id=\"rId1\"/></worksheet>"
                                          << "2" << false << "";
        // The escaped &lt; and &amp; stay escaped in the output. Only A5 and A6 move up by one.
        QTest::newRow("escaped formula text")
            << head + "<sheetData><row r=\"5\"><c "
                      "r=\"A5\"><f>IF(A6&lt;1,\"a&amp;b\",A6)</f></c></row></sheetData>"
                      "</worksheet>"
            << "1" << false
            << head + "<sheetData><row r=\"4\"><c "
                      "r=\"A4\"><f>IF(A5&lt;1,\"a&amp;b\",A5)</f></c></row></sheetData>"
                      "</worksheet>";
        // Rows of values are written without the tokenizer; these shapes must come out as the
        // tokenizer writes them.
        const QString dy = "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\">";
        // head without its closing ">", with the x14ac namespace added so that rows can carry
        // x14ac:dyDescent.
        const QString headDy = head.left(head.size() - 1) + " " + dy;
        // Row 2, written with single quotes, goes, and the whitespace around it stays, which gives
        // two line breaks. The output also keeps a self-closing row, a cell with s before r, an
        // unescaped ">" in inline text, and spaces before ">" in tags, exactly as written apart
        // from the new numbers.
        QTest::newRow("rows of values in every shape move")
            << headDy +
                   "<sheetData>\n  <row r=\"1\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" "
                   "t=\"s\"><v>0</v></c></row>"
                   "\n  <row r='2'><c r='A2'><v>1</v></c></row>\n  <row r=\"3\" ht=\"5\" customHeight=\"1\"/>"
                   "\n  <row r=\"4\" spans=\"1:3\">\n    <c s=\"1\" r=\"A4\"/>\n    <c r=\"C4\" "
                   "t=\"inlineStr\">"
                   "<is><r><rPr><b/></rPr><t xml:space=\"preserve\"> a&amp;b>c </t></r></is></c>\n  </row>"
                   "\n  <row r=\"5\" ><c r=\"B5\" ><v>2</v></c ></row >\n</sheetData></worksheet>"
            << "2" << false
            << headDy +
                   "<sheetData>\n  <row r=\"1\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" "
                   "t=\"s\"><v>0</v></c></row>"
                   "\n  \n  <row r=\"2\" ht=\"5\" customHeight=\"1\"/>"
                   "\n  <row r=\"3\" spans=\"1:3\">\n    <c s=\"1\" r=\"A3\"/>\n    <c r=\"C3\" "
                   "t=\"inlineStr\">"
                   "<is><r><rPr><b/></rPr><t xml:space=\"preserve\"> a&amp;b>c </t></r></is></c>\n  </row>"
                   "\n  <row r=\"4\" ><c r=\"B4\" ><v>2</v></c ></row >\n</sheetData></worksheet>";
        // A row of 400 valued cells; longMoved is the same row as it should read after moving up
        // one line.
        QString longRow = "<row r=\"3\">", longMoved = "<row r=\"2\">";
        for (int c = 1; c <= 400; ++c) {
            const QString column = QString::fromStdString(columnName(c));
            longRow += "<c r=\"" + column + "3\"><v>" + QString::number(c) + "</v></c>";
            longMoved += "<c r=\"" + column + "2\"><v>" + QString::number(c) + "</v></c>";
        }
        longRow += "</row>";
        longMoved += "</row>";
        // Row 2 goes from rows that hold a comment, CDATA that spells a row tag, attributes in
        // another namespace and a v element in a foreign namespace. The replace calls turn the
        // built rows into rows 8 and 7. Row 7's cell A9 becomes A8, and row 9's A8 formula becomes
        // A7.
        QTest::newRow("rows the tokenizer reads move alike")
            << head + rowsOf({"<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>",
                              "<row r=\"3\"><!-- note --><c r=\"A3\"><v>1</v></c></row>",
                              "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t><![CDATA[<row "
                              "r=\"9\">]]></t></is></c></row>",
                              "<row r=\"5\" xmlns:q=\"urn:q\"><c r=\"A5\" q:x=\"1\"><v>2</v></c></row>",
                              "<row r=\"6\"><c r=\"A6\"><x:v xmlns:x=\"urn:other\">3</x:v></c></row>",
                              "<row r=\"7\"><c r=\"A9\"><v>4</v></c></row>",
                              longRow.replace("\"3", "\"8").replace("3\"", "8\""),
                              "<row r=\"9\"><c r=\"A9\"><f>A8</f><v>4</v></c></row>"})
            << "2" << false
            << head + rowsOf({"<row r=\"2\"><!-- note --><c r=\"A2\"><v>1</v></c></row>",
                              "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t><![CDATA[<row "
                              "r=\"9\">]]></t></is></c></row>",
                              "<row r=\"4\" xmlns:q=\"urn:q\"><c r=\"A4\" q:x=\"1\"><v>2</v></c></row>",
                              "<row r=\"5\"><c r=\"A5\"><x:v xmlns:x=\"urn:other\">3</x:v></c></row>",
                              "<row r=\"6\"><c r=\"A8\"><v>4</v></c></row>",
                              longMoved.replace("\"2", "\"7").replace("2\"", "7\""),
                              "<row r=\"8\"><c r=\"A8\"><f>A7</f><v>4</v></c></row>"});
        // XFD is the last column, so XFD3 still moves, to XFD2.
        QTest::newRow("the last column moves")
            << head + rowsOf({"<row r=\"3\"><c r=\"XFD3\"/></row>"}) << "1" << false
            << head + rowsOf({"<row r=\"2\"><c r=\"XFD2\"/></row>"});
        // XFE lies past XFD and is no valid address, so the rewrite refuses.
        QTest::newRow("an address past the last column declines")
            << head + rowsOf({"<row r=\"3\"><c r=\"XFE3\"/></row>"}) << "1" << false << "";
        // A row number written with a leading zero is refused.
        QTest::newRow("an address with a leading zero declines")
            << head + rowsOf({"<row r=\"3\"><c r=\"A03\"/></row>"}) << "1" << false << "";
        // A row without its r attribute cannot be renumbered, so the rewrite refuses.
        QTest::newRow("a row without its number declines")
            << head + rowsOf({"<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>",
                              "<row><c r=\"A2\"><v>1</v></c></row>"})
            << "1" << false << "";
    }
    // Runs three rewriters on the same part and requires the same refusal text from each: whole
    // text, by tokens, and streamed in pieces. The bytes they give must agree as well. Only then
    // is the result checked against expected.
    void sheet() {
        QFETCH(QString, xml);
        QFETCH(QString, deleted);
        QFETCH(bool, columns);
        QFETCH(QString, expected);
        OneSheet lookup;
        lookup.sheet = "Data";
        lookup.map = LineMap::fromDeleted(ints(deleted));
        lookup.ax = columns ? Axis::Columns : Axis::Rows;
        SheetResult r;
        // declineOf gives the refusal's text, empty when the call went through; r is only filled
        // in that case.
        const QString declined =
            declineOf([&] { r = rewriteSheet(xml.toStdString(), "Data", lookup.map, lookup); });
        SheetResult byTokens;
        QCOMPARE(declineOf(
                     [&] { byTokens = rewriteSheetByTokens(xml.toStdString(), "Data", lookup.map, lookup); }),
                 declined);
        // Counted as changed once a cell's address is written again, moved or not: the bytes agree.
        QCOMPARE(byTokens.changed ? byTokens.xml : xml.toStdString(), r.changed ? r.xml : xml.toStdString());
        // Read as it is inflated, a few bytes at a time, and written to a sink: the same part,
        // or the same refusal, whatever the cuts between the pieces.
        const std::string whole = xml.toStdString();
        for (const size_t piece : {1, 2, 5}) {
            size_t at = 0;
            std::string written;
            SheetResult streamed;
            // Hands out at most room, piece and the remaining bytes, whichever is least, and
            // advances at. Once all is read it returns 0. With a piece of 1, for example, every
            // tag is cut at every byte.
            const PartSource source = [&](char* to, size_t room) {
                const size_t n = std::min({room, piece, whole.size() - at});
                std::copy_n(whole.data() + at, n, to);
                at += n;
                return n;
            };
            const QString refused = declineOf([&] {
                // The last argument is a sink; every piece it gets is appended to written, in
                // order.
                streamed = rewriteSheet(source, "Data", lookup.map, lookup, {}, nullptr,
                                        [&](std::string_view p) { written += p; });
            });
            QCOMPARE(refused, declined);
            QCOMPARE(streamed.changed, r.changed);
            // Output is only compared when the rewrite went through and changed something;
            // otherwise only the refusal and changed flags must match.
            if (declined.isEmpty() && r.changed)
                QCOMPARE(written, r.xml);
        }
        if (expected.isEmpty()) {
            // A row that expects a refusal fails with the rewritten XML as its message.
            QVERIFY2(!declined.isEmpty(), r.xml.c_str());
            return;
        }
        QVERIFY2(declined.isEmpty(), qPrintable(declined));
        // An unchanged part is compared as the input itself.
        QCOMPARE(QString::fromStdString(r.changed ? r.xml : xml.toStdString()), expected);
    }

    // A table's ranges are written again only when their lines move; one written from its far
    // end stays as it is while nothing in it goes.
    void tableRanges_data() {
        // ref is the table's own range, and expected is its range after the rewrite, or "" when
        // the part must not change.
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QString>("expected"); // empty: unchanged
        QTest::newRow("reversed, nothing deleted, columns") << "E14:C16"
                                                            << "" << true << "";
        QTest::newRow("reversed, nothing deleted, rows") << "C16:E14"
                                                         << "" << false << "";
        QTest::newRow("reversed, a line elsewhere goes") << "E14:C16"
                                                         << "20" << true << "";
        // Row 15 goes from rows 14..16, and the range comes back in order as C14:E15.
        QTest::newRow("reversed, a line of it goes") << "C16:E14"
                                                     << "15" << false << "C14:E15";
        // Row 2 goes above the table, so every row of it moves up by one.
        QTest::newRow("in order, a line above goes") << "C14:E16"
                                                     << "2" << false << "C13:E15";
    }
    void tableRanges() {
        QFETCH(QString, ref);
        QFETCH(QString, deleted);
        QFETCH(bool, columns);
        QFETCH(QString, expected);
        // Wraps a range in a table part with no header row and three columns, so expected and
        // actual compare as whole parts.
        const auto table = [](const QString& r) {
            return ("<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"1\" "
                    "name=\"T\" displayName=\"T\" ref=\"" +
                    r +
                    "\" headerRowCount=\"0\"><tableColumns count=\"3\"><tableColumn id=\"1\" name=\"a\"/>"
                    "<tableColumn id=\"2\" name=\"b\"/><tableColumn id=\"3\" "
                    "name=\"c\"/></tableColumns></table>")
                .toStdString();
        };
        OneSheet lookup;
        lookup.sheet = "S";
        // No deletions gives a default LineMap, and such a map is expected to leave every table
        // unchanged.
        lookup.map = deleted.isEmpty() ? LineMap() : LineMap::fromDeleted(ints(deleted));
        lookup.ax = columns ? Axis::Columns : Axis::Rows;
        PartResult r;
        const QString declined = declineOf([&] { r = rewriteTable(table(ref), "S", lookup.map, lookup); });
        QVERIFY2(declined.isEmpty(), qPrintable(declined));
        QCOMPARE(r.changed, !expected.isEmpty());
        if (r.changed)
            QCOMPARE(QString::fromStdString(r.xml), QString::fromStdString(table(expected)));
    }

    // translateFormula moves a formula as if it were copied by rows and columns. Relative parts
    // move and parts with "$" stay. expected is "" when a reference would fall off the sheet.
    void translate_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("expected"); // empty: no formula there
        QTest::newRow("relative cell") << "A1*2" << 1 << 0 << "A2*2";
        // Moving 2 rows and 3 columns: $A$1 stays, A$1 moves only its column to D, and $A1 moves
        // only its row to 3.
        QTest::newRow("'$' holds its bound") << "$A$1+A$1+$A1" << 2 << 3 << "$A$1+D$1+$A3";
        QTest::newRow("area") << "SUM(A1:B$2)" << 1 << 1 << "SUM(B2:C$2)";
        QTest::newRow("other sheets") << "Other!A1+'My Sheet'!B$2" << 1 << 0 << "Other!A2+'My Sheet'!B$2";
        // $2 holds the end of 1:$2, so only the start moves, to 2. A:A moves one column to B:B.
        QTest::newRow("whole rows and columns") << "SUM(1:$2)+SUM(A:A)" << 1 << 1 << "SUM(2:$2)+SUM(B:B)";
        QTest::newRow("strings, functions and names stay")
            << "\"A1\"&LOG10(A1)&Rate" << 1 << 0 << "\"A1\"&LOG10(A2)&Rate";
        QTest::newRow("up and left") << "C3" << -2 << -1 << "B1";
        // Row 1 moved up one would be row 0, so no formula comes back.
        QTest::newRow("past the top") << "A1" << -1 << 0 << "";
        // One column right of XFD lies past the last column, so again nothing comes back.
        QTest::newRow("past the last column") << "XFD1" << 0 << 1 << "";
    }
    void translate() {
        QFETCH(QString, formula);
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(QString, expected);
        const auto got = translateFormula(formula.toStdString(), rows, columns);
        QCOMPARE(got ? QString::fromStdString(*got) : QString(), expected);
    }

    // A shared formula filled over its own line's cells reads nothing of the lines that go with
    // its other cells; a cell of it that reads a deleted line of another cell still stands.
    void sharedFormulaReadsPerCell_data() {
        // formula is the master's text, written for the first cell of area. deleted lines go on
        // sheet Data, and declined says whether the check must refuse.
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("area"); // the master first
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<bool>("columns");
        QTest::addColumn<bool>("declined");
        // Each cell reads only its own row, so a deleted row takes its reader with it and nothing
        // standing loses a source.
        QTest::newRow("own row, one row goes") << "A2*B2"
                                               << "F2:F12"
                                               << "3" << false << false;
        QTest::newRow("own row, several go") << "A2*B2"
                                             << "F2:F12"
                                             << "3,7,8" << false << false;
        QTest::newRow("plain formula reading its own deleted row") << "A3"
                                                                   << "F3"
                                                                   << "3" << false << false;
        // F4 reads A3 and stays, so deleting row 3 is refused.
        QTest::newRow("the row above, a middle row goes") << "A1"
                                                          << "F2:F6"
                                                          << "3" << false << true;
        // Only F6 read row 5; row 6 goes with F6 itself, and no cell that stays read it.
        QTest::newRow("the row above, the row below the group goes") << "A1"
                                                                     << "F2:F6"
                                                                     << "6" << false << false;
        // F6 stays and reads A5, so deleting row 5 is refused.
        QTest::newRow("the row above, the last row read goes") << "A1"
                                                               << "F2:F6"
                                                               << "5" << false << true;
        // Every cell reads A$1, so deleting row 1 is refused.
        QTest::newRow("a fixed row every cell reads") << "A$1*A2"
                                                      << "F2:F6"
                                                      << "1" << false << true;
        // The group's only cell is in row 1, so it goes with the row it reads.
        QTest::newRow("the whole group goes with the line it reads") << "A$1*A2"
                                                                     << "F1:F1"
                                                                     << "1" << false << false;
        QTest::newRow("own column") << "B2"
                                    << "B14:E14"
                                    << "3" << true << false;
        // C14 reads B2 and stays, so deleting column B is refused even though B14 goes too.
        QTest::newRow("the column before") << "A2"
                                           << "B14:E14"
                                           << "2" << true << true;
        // F5 reads A5:B6 and stays, so row 6 cannot go even though F6 goes with it.
        QTest::newRow("area over the own row and the next") << "SUM(A2:B3)"
                                                            << "F2:F6"
                                                            << "6" << false << true;
    }
    void sharedFormulaReadsPerCell() {
        QFETCH(QString, formula);
        QFETCH(QString, area);
        QFETCH(QString, deleted);
        QFETCH(bool, columns);
        QFETCH(bool, declined);
        const auto a = parseRange(area.toStdString());
        QVERIFY(a);
        // One entry covers the whole group: first row, first column, master text, last row, last
        // column, taken from the parsed area.
        const SheetFormulas sheet{
            "Data", {{a->first.row, a->first.column, formula.toStdString(), a->last.row, a->last.column}}};
        // Built from this one sheet, with no defined names, in a workbook whose only sheet is
        // Data.
        const FormulaDependencies deps({sheet}, {}, {"Data"});
        const Axis axis = columns ? Axis::Columns : Axis::Rows;
        DeletedSourceLines gone(axis);
        std::vector<int> lines = ints(deleted);
        // Going from the bottom up leaves every line above in place, so each number given to
        // remove is both its original and its current line.
        std::sort(lines.rbegin(), lines.rend()); // bottom-up: each source line is its current one
        QString why;
        // Stops at the first refusal, so why holds the reason for the lowest deleted line that was
        // refused.
        for (int line : lines)
            if (why.isEmpty())
                why = declineOf([&] { deps.checkDeletion("Data", axis, gone.remove("Data", line), gone); });
        // Passes when a refusal came exactly where declined expects one, and prints the reason
        // otherwise.
        QVERIFY2(why.isEmpty() != declined, qPrintable(why));
    }

    // A sheet that loses nothing keeps every byte when no formula points into moving lines.
    void untouchedSheetUnchanged() {
        // Data loses row 2, while the sheet rewritten here is Other, which loses nothing. Its
        // formula reads Other!A2, which is not on the moving sheet.
        OneSheet lookup;
        lookup.sheet = "Data";
        lookup.map = LineMap::fromDeleted({2});
        const std::string xml =
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>"
            "<row r=\"1\"><c r=\"A1\"><f>Other!A2</f></c></row></sheetData><drawing "
            "r:id=\"rId1\"/></worksheet>";
        SheetResult r;
        // The drawing does not make this rewrite refuse, since the sheet neither loses lines nor
        // holds a formula that moves.
        QVERIFY(declineOf([&] { r = rewriteSheet(xml, "Other", LineMap(), lookup); }).isEmpty());
        QVERIFY(!r.changed);
        // Even unchanged, the rewrite reports the one formula it read.
        QCOMPARE(r.formulas.size(), size_t(1));
    }

    // Names that each refer to the next one many times are resolved once each: ten uses per
    // level, eight levels deep, would be 10^8 resolutions one path at a time.
    void namesReferringToEachOtherAreResolvedOnce() {
        // Step_a through Step_h each hold ten uses of the next letter. Step_i finally reads
        // Data!$B$5, so one cell's Step_a reaches that single cell through eight levels.
        std::vector<DefinedName> names;
        for (int level = 0; level < 8; ++level) {
            std::string text;
            for (int use = 0; use < 10; ++use)
                text += (use ? "+" : "") + std::string("Step_") + char('a' + level + 1);
            names.push_back({std::string("Step_") + char('a' + level), -1, text});
        }
        names.push_back({"Step_i", -1, "Data!$B$5"});
        SheetFormulas sheet{"Data", {{1, 1, "Step_a", 1, 1}}};
        const FormulaDependencies deps({sheet}, names, {"Data"});
        DeletedSourceLines gone(Axis::Rows);
        // Row 5 holds the cell the chain ends in, so its deletion is refused.
        QVERIFY(!declineOf([&] {
                     deps.checkDeletion("Data", Axis::Rows, gone.remove("Data", 5), gone);
                 }).isEmpty());
        DeletedSourceLines other(Axis::Rows);
        // Row 6 is read by nothing, so its deletion goes through on a fresh DeletedSourceLines.
        QVERIFY(declineOf([&] {
                    deps.checkDeletion("Data", Axis::Rows, other.remove("Data", 6), other);
                }).isEmpty());
        // A name that refers to itself is no answer at all.
        names.back().text = "Step_a";
        const FormulaDependencies loop({sheet}, names, {"Data"});
        QVERIFY(!declineOf([&] { loop.checkDeletion("Data", Axis::Rows, 9, other); }).isEmpty());
    }
};

// Runs the tests without a GUI application. The .moc include below is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestOoxmlFormulaShift)
#include "test_ooxml_formula_shift.moc"
