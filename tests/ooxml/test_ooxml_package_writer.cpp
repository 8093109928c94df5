// The native writer on whole packages made as Excel and openpyxl make them: what it takes, what
// it leaves to the office and why, and that every part it does not change keeps its bytes.
#include "app_error.h"
#include "deletion_engine.h"
#include "memory_spreadsheet.h"
#include "ooxml_declined.h"
#include "ooxml_package.h"
#include "ooxml_reader.h"
#include "scripted_ui.h"
#include "writer_deps.h"
#include "writer_package.h"
#include "writer_route.h"
#include "writer_sheet.h"
#include "zip_entries.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <zip.h>

using namespace tl::ooxml;
using tl::test::rawEntries;

namespace {

// Returns the named entry of the package at `path` uncompressed, through the shared test helper;
// every check of a saved part's XML reads the part through here rather than opening the zip
// itself.
QByteArray part(const QString& path, const char* name) {
    return tl::test::inflatedEntry(path, name);
}

} // namespace

// Drives PackageWriter as the route uses it: prepare with the deletions, then save to a target.
// Each test reads an empty string from declineOf as "taken" and any other text as the reason the
// workbook was declined.
class TestOoxmlPackageWriter : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Folder the Python script fills with case workbooks in initTestCase; the data-driven tests
    // open their sources from here by file name, and never write into it.
    QString cases_;

private slots:
    // Runs once before any test, so every test can rely on the case files already being in place
    // under the temporary directory.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // The cases live in a subfolder, which leaves the top of dir_ to the saved targets that
        // takesOrDeclines scans for leftover temporaries.
        cases_ = dir_.filePath("cases");
        // The script takes the output folder as its one argument; its path comes from
        // TL_SOURCE_DIR, so the test must run with that set to the source tree.
        QProcess p;
        p.start(
            "/usr/bin/python3",
            {QString::fromLocal8Bit(qgetenv("TL_SOURCE_DIR")) + "/tests/ooxml/make_writer_cases.py", cases_});
        // Up to two minutes for the script; a nonzero exit fails here with the script's stderr as
        // the message, before any test can fail for a missing case.
        QVERIFY(p.waitForFinished(120000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

    // Rows 3, 7 and 8 of "Data" go (asked as 3, 6, 6: each after the ones before went).
    void takesOrDeclines_data() {
        // Each row names a case workbook and what prepare must answer when rows 3, 6, 6 of "Data"
        // go.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("declined"); // a word of the reason; empty: taken
        // An empty second column means the writer must take the workbook; takesOrDeclines then
        // checks the saved package part by part.
        QTest::newRow("plain") << "plain.xlsx"
                               << "";
        QTest::newRow("merges, panes, links, breaks, print titles") << "merges_panes_links.xlsx"
                                                                    << "";
        QTest::newRow("formulas that read lines that stay") << "formulas_elsewhere.xlsx"
                                                            << "";
        // The reason is matched case-insensitively as a substring, so one word such as "reads" is
        // enough to tell this decline from the others.
        QTest::newRow("formula that reads a deleted line") << "formula_reads_deleted.xlsx"
                                                           << "reads";
        QTest::newRow("formulas in the deleted rows themselves") << "formula_in_same_row.xlsx"
                                                                 << "";
        // Taken once the route has computed the formula again where its cell stands now.
        QTest::newRow("position function") << "uses_row.xlsx"
                                           << "gives a line that a deletion moves";
        QTest::newRow("array formula that moves whole") << "array_moving.xlsx"
                                                        << "";
        QTest::newRow("validations and formats") << "validations_formats.xlsx"
                                                 << "";
        QTest::newRow("validations and formats in the extension list") << "extension_rules.xlsx"
                                                                       << "";
        QTest::newRow("chart of cells that go") << "with_chart.xlsx"
                                                << "";
        QTest::newRow("charts of cells that stay") << "chart_of_kept_cells.xlsx"
                                                   << "";
        QTest::newRow("chart of cells that move") << "chart_of_moving_cells.xlsx"
                                                  << "";
        QTest::newRow("pictures, shapes and a chart frame") << "drawing_objects.xlsx"
                                                            << "";
        QTest::newRow("pictures anchored by one cell") << "one_cell_anchor.xlsx"
                                                       << "";
        QTest::newRow("picture fixed in place below deleted rows") << "drawing_fixed_in_place.xlsx"
                                                                   << "";
        QTest::newRow("picture that keeps its size over deleted rows") << "drawing_keeps_size.xlsx"
                                                                       << "";
        // Fixed-in-place and keep-size pictures are taken over rows of the default height but
        // declined when the deleted rows have heights of their own.
        QTest::newRow("picture fixed in place over rows of their own heights")
            << "drawing_fixed_tall_row.xlsx"
            << "fixed in place";
        QTest::newRow("picture that keeps its size over rows of their own heights")
            << "drawing_keeps_size_tall_row.xlsx"
            << "keeps its size";
        QTest::newRow("table") << "with_table.xlsx"
                               << "";
        QTest::newRow("tables that shrink, move and stay") << "tables_moving.xlsx"
                                                           << "";
        // Losing a table's header row and losing all its data rows are declined with reasons of
        // their own; a table that only shrinks or moves is taken.
        QTest::newRow("table that loses its header row") << "table_loses_header.xlsx"
                                                         << "loses a table's header row";
        QTest::newRow("table that loses every data row") << "table_loses_data.xlsx"
                                                         << "loses every data row of a table";
        QTest::newRow("comment") << "with_comment.xlsx"
                                 << "";
        QTest::newRow("comments on cells that stay, move and go") << "comments_moving.xlsx"
                                                                  << "";
        QTest::newRow("threaded comments") << "threaded_comments.xlsx"
                                           << "";
        QTest::newRow("form control beside the comments") << "form_control.xlsx"
                                                          << "has form controls";
        QTest::newRow("picture on another sheet") << "with_image_elsewhere.xlsx"
                                                  << "";
        QTest::newRow("openpyxl") << "openpyxl_validation.xlsx"
                                  << "";
        QTest::newRow("shared formula whose master goes") << "shared_master_goes.xlsx"
                                                          << "";
        QTest::newRow("shared formulas that move, shrink and stay") << "shared_formulas_moving.xlsx"
                                                                    << "";
        QTest::newRow("shared formulas in an openpyxl workbook") << "shared_formulas_openpyxl.xlsx"
                                                                 << "";
        QTest::newRow("picture in the page header") << "header_image.xlsx"
                                                    << "";
        QTest::newRow("drawing that anchors nothing") << "empty_drawing.xlsx"
                                                      << "";
        // The reason names, in parentheses, the part kind that stopped the route, so a match on
        // the whole phrase also checks that the right part was named.
        QTest::newRow("cells mapped to XML") << "cells_mapped_to_xml.xlsx"
                                             << "parts this route does not move (tableSingleCells)";
        // A pivot table that reads the rows is taken, its cache source moved (see
        // pivotSourceFollowsItsSheet); one standing among the rows is declined.
        QTest::newRow("pivot table of the rows") << "pivot_of_losing_sheet.xlsx"
                                                 << "";
        QTest::newRow("pivot table among the rows") << "pivot_on_losing_sheet.xlsx"
                                                    << "has pivot tables";
    }

    // A pivot cache's source (Data!B1:D11, a header and ten rows) after deletions on its sheet:
    // moved and shrunk as Excel has it, or declined where the table's fields would change.
    void pivotSourceFollowsItsSheet_data() {
        // Deletions in the order prepare takes them: each number counts rows or columns as they
        // stand after the ones before have gone.
        QTest::addColumn<QList<int>>("sequence");
        // False deletes rows, true deletes columns; the same flag goes to prepare as its second
        // argument.
        QTest::addColumn<bool>("columns");
        // A result holding ':' is the expected new ref; anything else is a fragment of the decline
        // reason.
        QTest::addColumn<QString>("result"); // the new source, or a word of the reason declined
        // Rows 3, 6, 6 are original rows 3, 7 and 8, all inside B1:D11, so the source loses three
        // rows: D11 becomes D8.
        QTest::newRow("rows inside") << QList<int>{3, 6, 6} << false << "B1:D8";
        QTest::newRow("last row") << QList<int>{11} << false << "B1:D10";
        // Two deletions of row 12 remove original rows 12 and 13, both below the source, which
        // keeps B1:D11 and its part unchanged.
        QTest::newRow("rows below") << QList<int>{12, 12} << false << "B1:D11";
        QTest::newRow("header row") << QList<int>{1} << false << "loses its header row";
        // Ten deletions of row 2 remove original rows 2 to 11 one by one, which is every data row
        // under the header.
        QTest::newRow("every data row") << QList<int>(10, 2) << false << "loses every row";
        // Deleting column A shifts B:D one column left to A:C; deleting column E, past D, leaves
        // the source as it was.
        QTest::newRow("column before") << QList<int>{1} << true << "A1:C11";
        QTest::newRow("column after") << QList<int>{5} << true << "B1:D11";
        QTest::newRow("column inside") << QList<int>{3} << true << "loses a column";
    }
    void pivotSourceFollowsItsSheet() {
        QFETCH(QList<int>, sequence);
        QFETCH(bool, columns);
        QFETCH(QString, result);
        PackageWriter w(cases_ + "/pivot_of_losing_sheet.xlsx");
        // declineOf runs the lambda and hands back the reason text when prepare declines; prepare
        // must run inside it so a decline becomes a value the test can check.
        const QString why = tl::ooxml::declineOf([&] {
            w.prepare(
                {{"Data", "xl/worksheets/sheet1.xml", std::vector<int>(sequence.begin(), sequence.end())}},
                columns);
        });
        // Declined rows end here after checking the reason; nothing is saved for them.
        if (!result.contains(u':')) {
            QVERIFY2(why.contains(result), qPrintable(why));
            return;
        }
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // The data tag goes into the file name so each row saves its own package and none
        // overwrites another's.
        const QString target = dir_.filePath(QStringLiteral("pivot-%1.xlsx").arg(QTest::currentDataTag()));
        w.save(target);
        const QString cache = QString::fromUtf8(part(target, "xl/pivotCache/pivotCacheDefinition1.xml"));
        // The exact element text checks the ref and that the sheet name stays "Data"; a changed
        // attribute order would also fail this match.
        QVERIFY2(cache.contains(QStringLiteral("<worksheetSource ref=\"%1\" sheet=\"Data\"/>").arg(result)),
                 qPrintable(cache));
        // The cache part must count as changed exactly when its ref moved: for "B1:D11" the writer
        // has to leave the part untouched rather than rewrite it to the same text.
        QCOMPARE(w.changedParts().contains("xl/pivotCache/pivotCacheDefinition1.xml"), result != "B1:D11");
    }
    // Sparklines stand in cells and read ranges of their own: each moves with its cell and goes
    // with it, and its range moves and shrinks as a formula's does.
    void sparklinesMoveWithTheirCells_data() {
        // Sparklines are compared as "formula location" pairs, one per sparkline in the sheet
        // after the save.
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QStringList>("expected");
        QStringList rows, columns;
        // Rows case: three of the rows go, so sparklines remain on rows 2 to 9, each still reading
        // A:E of its own row and standing in F.
        for (int r = 2; r <= 9; ++r)
            rows << QStringLiteral("Data!A%1:E%1 F%1").arg(r);
        // Columns case: deleting C shrinks each A:E range to A:D and moves its cell from F to E,
        // and all rows 2 to 12 stay.
        for (int r = 2; r <= 12; ++r)
            columns << QStringLiteral("Data!A%1:D%1 E%1").arg(r);
        QTest::newRow("rows 3, 7 and 8") << false << rows;
        QTest::newRow("column C") << true << columns;
    }
    void sparklinesMoveWithTheirCells() {
        QFETCH(bool, columns);
        QFETCH(QStringList, expected);
        PackageWriter w(cases_ + "/sparklines.xlsx");
        // Both modes must be taken; the same deletions as elsewhere, {3} for a column, {3, 6, 6}
        // for rows.
        QVERIFY(tl::ooxml::declineOf([&] {
                    w.prepare({{"Data", "xl/worksheets/sheet1.xml",
                                columns ? std::vector<int>{3} : std::vector<int>{3, 6, 6}}},
                              columns);
                }).isEmpty());
        const QString target = dir_.filePath(QStringLiteral("sparklines-%1.xlsx").arg(columns));
        w.save(target);
        const QString xml = QString::fromUtf8(part(target, "xl/worksheets/sheet1.xml"));
        // Captures the formula and the location of each sparkline; it expects the two elements
        // written back to back with no whitespace or attributes, as the writer puts them.
        static const QRegularExpression sparkline(QStringLiteral(
            "<x14:sparkline><xm:f>([^<]*)</xm:f><xm:sqref>([^<]*)</xm:sqref></x14:sparkline>"));
        QStringList got;
        for (auto m = sparkline.globalMatch(xml); m.hasNext();) {
            const auto s = m.next();
            got << s.captured(1) + " " + s.captured(2);
        }
        // Both lists are sorted because only the set of pairs is checked, not the order of the
        // sparklines in the part.
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
    }

    void takesOrDeclines() {
        QFETCH(QString, file);
        QFETCH(QString, declined);
        const QString source = cases_ + "/" + file;
        PackageWriter w(source);
        const QString why = tl::ooxml::declineOf([&] {
            // Rows 3, 6, 6: deleting 3 moves 7 up to 6, deleting 6 removes that original row 7,
            // and original 8, now at 6, goes with the last one.
            w.prepare({{"Data", "xl/worksheets/sheet1.xml", {3, 6, 6}}}, false);
        });
        // For a declined case only the reason is checked; the writer has nothing to save.
        if (!declined.isEmpty()) {
            QVERIFY2(why.contains(declined, Qt::CaseInsensitive), qPrintable(why));
            return;
        }
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString target = dir_.filePath("out-" + file);
        w.save(target);
        // rawEntries gives each entry's stored bytes, checksum and method, read straight from the
        // zip without inflating.
        const auto before = rawEntries(source);
        const auto after = rawEntries(target);
        const QStringList changed = w.changedParts();
        const QStringList removed = w.removedParts();
        // A removed part must be gone from the target, and every other part must still be there.
        for (const auto& [name, e] : before) {
            if (removed.contains(name)) {
                QVERIFY(!after.count(name));
                continue;
            }
            QVERIFY2(after.count(name), qPrintable(name));
            if (changed.contains(name))
                continue;
            // An unchanged part must keep its compressed bytes, checksum and method as stored, so
            // the writer copies such entries without inflating and deflating them again.
            QVERIFY2(after.at(name).compressed == e.compressed, qPrintable(name));
            QCOMPARE(after.at(name).crc, e.crc);
            QCOMPARE(after.at(name).method, e.method);
        }
        // Together with the loop, this count shows that the writer added no part that was not in
        // the source.
        QCOMPARE(after.size() + size_t(removed.size()), before.size());
        // Rows go from this sheet, so it is always among the parts the writer rewrote.
        QVERIFY(changed.contains("xl/worksheets/sheet1.xml"));
        // The save may use temporaries named ".~tl*" beside the target; none of them may remain in
        // the folder after a save that succeeded.
        QVERIFY(QDir(dir_.path()).entryList({".~tl*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }

    // The parts beside the sheet after rows 3, 7 and 8 go (or column C): what each object's
    // anchor, cell or range says, where the office would put it, and Excel where they differ.
    void objectsMoveWithTheirCells_data() {
        // Each row names the part to check after the save, the texts it must hold and texts it
        // must no longer hold.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("gone");
        // Builds a drawing anchor corner; xdr:col and xdr:row count from zero in DrawingML, so row
        // 8 here is the sheet's ninth row.
        const auto corner = [](const char* which, int col, const char* colOff, int row, const char* rowOff) {
            return QStringLiteral(
                       "<xdr:%1><xdr:col>%2</xdr:col><xdr:colOff>%3</xdr:colOff><xdr:row>%4</xdr:row>"
                       "<xdr:rowOff>%5</xdr:rowOff></xdr:%1>")
                .arg(which)
                .arg(col)
                .arg(colOff)
                .arg(row)
                .arg(rowOff);
        };
        // Rows 3, 6, 6 again: a picture below the deletions moves up and keeps its height, a frame
        // spanning them loses the rows, and a box lying only on deleted rows keeps its width with
        // from and to on the same row.
        QTest::newRow("drawing, rows") << "drawing_objects.xlsx" << false << "xl/drawings/drawing1.xml"
                                       << QStringList{// a picture below: moves, keeps its size
                                                      corner("from", 4, "0", 8, "0"),
                                                      corner("to", 4, "381000", 9, "95250"),
                                                      // a chart frame over the rows: shrinks
                                                      corner("from", 6, "0", 1, "0"),
                                                      corner("to", 13, "304800", 12, "76200"),
                                                      // a text box on rows 7 and 8: no height
                                                      corner("from", 5, "0", 5, "0"),
                                                      corner("to", 6, "152400", 5, "0")}
                                       << QStringList();
        // Column C deleted: the frame's from column and its to column both move one to the left.
        QTest::newRow("drawing, columns")
            << "drawing_objects.xlsx" << true << "xl/drawings/drawing1.xml"
            << QStringList{corner("from", 3, "0", 11, "0"), corner("to", 12, "304800", 15, "76200")}
            << QStringList();
        // One-cell anchors have only a from corner, which moves with its cell or stays above the
        // deletions.
        QTest::newRow("one-cell anchors")
            << "one_cell_anchor.xlsx" << false << "xl/drawings/drawing1.xml"
            << QStringList{corner("from", 3, "0", 5, "0"), corner("from", 3, "0", 8, "0")} << QStringList();
        // Comments on cells that stay or move keep or change their refs; the one on a deleted cell
        // goes, its text with it.
        QTest::newRow("comments") << "comments_moving.xlsx" << false << "xl/comments1.xml"
                                  << QStringList{"<comment ref=\"C2\"", "<comment ref=\"A4\"",
                                                 "<comment ref=\"E9\"", "<comment ref=\"A17\""}
                                  << QStringList{"on B7"};
        // Comment shapes in the VML move with their cells; x:Row counts from zero, so the shape at
        // x:Row 6, on sheet row 7, must have gone.
        QTest::newRow("comment shapes")
            << "comments_moving.xlsx" << false << "xl/drawings/vmlDrawing1.vml"
            << QStringList{"<x:Anchor>1, 15, 2, 10, 3, 15, 6, 4</x:Anchor>"
                           "<x:AutoFill>False</x:AutoFill><x:Row>3</x:Row>",
                           "<x:Row>8</x:Row><x:Column>4</x:Column>", "<x:Row>1</x:Row><x:Column>2</x:Column>"}
            << QStringList{"<x:Row>6</x:Row>"};
        QTest::newRow("comments, columns") << "comments_moving.xlsx" << true << "xl/comments1.xml"
                                           << QStringList{"<comment ref=\"D12\""} << QStringList{"on C2"};
        // Chart refs below the deletions move up three rows; none may still name rows 10 or 12.
        QTest::newRow("chart of cells that move up")
            << "chart_of_moving_cells.xlsx" << false << "xl/charts/chart1.xml"
            << QStringList{"<c:f>Data!$A$7:$A$9</c:f>", "<c:f>Data!$D$7:$D$9</c:f>", "<c:f>Data!$E$9</c:f>"}
            << QStringList{"$10", "$12"};
        // A series over rows that go shrinks from A2:A12 to A2:A9 and its cached points drop to
        // eight, the last at index 7.
        QTest::newRow("chart of cells that go")
            << "with_chart.xlsx" << false << "xl/charts/chart1.xml"
            << QStringList{"<c:f>Data!$A$2:$A$9</c:f>", "<c:ptCount val=\"8\"/>", "<c:pt idx=\"7\">"}
            << QStringList{"$A$12", "<c:pt idx=\"8\">"};
        // With column C deleted the refs in D and E move to C and D; no ref may still name column
        // E.
        QTest::newRow("chart of cells that move left")
            << "chart_of_moving_cells.xlsx" << true << "xl/charts/chart1.xml"
            << QStringList{"<c:f>Data!$A$10:$A$12</c:f>", "<c:f>Data!$C$10:$C$12</c:f>",
                           "<c:f>Data!$D$12</c:f>"}
            << QStringList{"$E$"};
        // Ranges in the extension list shrink as the cells do; the rule on A7:A8, rows that go, is
        // removed along with its identifier.
        QTest::newRow("formats and validations in the extension list")
            << "extension_rules.xlsx" << false << "xl/worksheets/sheet1.xml"
            << QStringList{"<xm:sqref>E2:E9</xm:sqref>", "<xm:sqref>D2:D9</xm:sqref>",
                           "<xm:f>Lists!$A$1:$A$3</xm:f>"}
            << QStringList{"A7:A8", "{DA7ABA51-AAAA-BBBB-0001-000000000001}"};
        // In column mode rows 7 and 8 stay, so A7:A8 does; the E range moves to D.
        QTest::newRow("formats and validations in the extension list, columns")
            << "extension_rules.xlsx" << true << "xl/worksheets/sheet1.xml"
            << QStringList{"<xm:sqref>D2:D12</xm:sqref>", "<xm:sqref>C2:C12</xm:sqref>",
                           "<xm:sqref>A7:A8</xm:sqref>"}
            << QStringList{"E2:E12"};
        // Of the three tables, one loses rows from its range, one moves up whole, and one moves
        // left when column C goes; each autoFilter follows its table.
        QTest::newRow("table that shrinks")
            << "tables_moving.xlsx" << false << "xl/tables/table1.xml"
            << QStringList{"ref=\"G2:H9\"", "<autoFilter ref=\"G2:H9\"/>"} << QStringList();
        QTest::newRow("table that moves")
            << "tables_moving.xlsx" << false << "xl/tables/table2.xml"
            << QStringList{"ref=\"G11:H13\"", "<autoFilter ref=\"G11:H13\"/>"} << QStringList();
        QTest::newRow("table that moves left")
            << "tables_moving.xlsx" << true << "xl/tables/table3.xml"
            << QStringList{"ref=\"I1:J2\"", "<autoFilter ref=\"I1:J2\"/>"} << QStringList();
    }
    void objectsMoveWithTheirCells() {
        QFETCH(QString, file);
        QFETCH(bool, columns);
        QFETCH(QString, changed);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, gone);
        const QString source = cases_ + "/" + file;
        PackageWriter w(source);
        const QString why = tl::ooxml::declineOf([&] {
            w.prepare({{"Data", "xl/worksheets/sheet1.xml",
                        columns ? std::vector<int>{3} : std::vector<int>{3, 6, 6}}},
                      columns);
        });
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // prepare has already decided which parts change; the part under check must be among them
        // before any save.
        QVERIFY(w.changedParts().contains(changed));
        const QString target = dir_.filePath("objects-" + QString(QTest::currentDataTag()) + ".xlsx");
        w.save(target);
        // Only the part under check is inflated; the other parts are covered by takesOrDeclines.
        const QString xml = QString::fromUtf8(part(target, changed.toUtf8().constData()));
        for (const QString& e : expected)
            QVERIFY2(xml.contains(e), qPrintable(e));
        for (const QString& g : gone)
            QVERIFY2(!xml.contains(g), qPrintable(g));
    }

    // Shared formulas whose cells move or go: each cell that stays holds its own formula, the
    // master's moved by the cell's distance and then by the deletions; a group that nothing
    // moves stays as written.
    void sharedFormulasMove_data() {
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("gone");
        // Each shared group the deletions touch is written out as plain per-cell formulas, the
        // master's formula moved to the cell and then past the deletions.
        QTest::newRow("rows") << false
                              << QStringList{// the master's row went
                                             "<c r=\"G3\" t=\"str\"><f>A3&amp;\"g\"</f>",
                                             "<c r=\"G5\" t=\"str\"><f>A5&amp;\"g\"</f>",
                                             // a middle row went
                                             "<c r=\"H2\" t=\"str\"><f>A2&amp;\"h\"</f>",
                                             "<c r=\"H3\" t=\"str\"><f>A3&amp;\"h\"</f>",
                                             // the last rows went
                                             "<c r=\"I4\" t=\"str\"><f>D4&amp;\"i\"</f>",
                                             "<c r=\"I5\" t=\"str\"><f>D5&amp;\"i\"</f>",
                                             // a block moved up
                                             "<c r=\"K8\" t=\"str\"><f>B8&amp;F8</f>",
                                             // filled right, moved up, reading rows that stay
                                             "<c r=\"E11\" t=\"str\"><f>E2&amp;\"r\"</f>",
                                             // above the deletions: kept as written
                                             "<c r=\"K1\" t=\"str\"><f t=\"shared\" ref=\"K1:K2\" si=\"4\">"}
                              << QStringList{"r=\"I6\"", "si=\"0\"", "si=\"5\""};
        // In column mode no shared formula is left at all, and E14, in the columns that go, is
        // gone.
        QTest::newRow("columns") << true << QStringList{"<c r=\"H5\" t=\"str\"><f>C5&amp;\"i\"</f>",
                                                        "<c r=\"B14\" t=\"str\"><f>B2&amp;\"r\"</f>",
                                                        "<c r=\"C14\" t=\"str\"><f>C2&amp;\"r\"</f>",
                                                        "<c r=\"D14\" t=\"str\"><f>D2&amp;\"r\"</f>",
                                                        "<c r=\"J1\" t=\"str\"><f>A1&amp;\"k\"</f>",
                                                        "<c r=\"J11\" t=\"str\"><f>B11&amp;E11</f>"}
                                 << QStringList{"r=\"E14\"", "t=\"shared\""};
    }
    void sharedFormulasMove() {
        QFETCH(bool, columns);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, gone);
        PackageWriter w(cases_ + "/shared_formulas_moving.xlsx");
        const QString why = tl::ooxml::declineOf([&] {
            w.prepare({{"Data", "xl/worksheets/sheet1.xml",
                        columns ? std::vector<int>{3} : std::vector<int>{3, 6, 6}}},
                      columns);
        });
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString target = dir_.filePath("shared-" + QString(QTest::currentDataTag()) + ".xlsx");
        w.save(target);
        const QString xml = QString::fromUtf8(part(target, "xl/worksheets/sheet1.xml"));
        for (const QString& e : expected)
            QVERIFY2(xml.contains(e), qPrintable(e));
        for (const QString& g : gone)
            QVERIFY2(!xml.contains(g), qPrintable(g));
    }

    // A print title's sheet number that is no number sends the workbook on, instead of turning
    // into a name of another sheet.
    void damagedSheetNumberOfANameDeclines_data() {
        // Each value is one that must not be read as a valid sheet number: not a number, too large
        // for an int, or negative.
        QTest::addColumn<QString>("number");
        QTest::newRow("letters") << "x0";
        QTest::newRow("beyond an int") << "99999999999999999999";
        QTest::newRow("negative") << "-3";
    }
    void damagedSheetNumberOfANameDeclines() {
        QFETCH(QString, number);
        const QString source = cases_ + "/merges_panes_links.xlsx";
        // The hash of the value keeps each row's damaged copy in a file of its own.
        const QString damaged = dir_.filePath("named-" + QString::number(qHash(number)) + ".xlsx");
        QProcess p;
        // Copies the case entry by entry, replacing localSheetId="0" in the workbook; the assert
        // fails the script, and the test with it, if the case has no such attribute to damage.
        p.start("/usr/bin/python3",
                {"-c",
                 "import sys, zipfile\n"
                 "src, dst, num = sys.argv[1:]\n"
                 "with zipfile.ZipFile(src) as a, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as b:\n"
                 "    for i in a.infolist():\n"
                 "        d = a.read(i.filename)\n"
                 "        if i.filename == 'xl/workbook.xml':\n"
                 "            assert b'localSheetId=\"0\"' in d\n"
                 "            d = d.replace(b'localSheetId=\"0\"', ('localSheetId=\"%s\"' % num).encode())\n"
                 "        b.writestr(i, d)\n",
                 source, damaged, number});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        PackageWriter w(damaged);
        const QString why = tl::ooxml::declineOf([&] {
            // Deleting one row is enough: the writer must read the defined names and decline on
            // the sheet number before writing anything.
            w.prepare({{"Data", "xl/worksheets/sheet1.xml", {3}}}, false);
        });
        QVERIFY2(why.contains("sheet number"), qPrintable(why));
    }

    // Relationships of the sheet that cannot be read hide what they name (here a drawing behind
    // a broken tag): the deletions are not written past them.
    // The reader keeps each formula as it reads the cells, so that the writer's check of what a
    // deletion could change need not read the sheets again: both readings must agree on every
    // case, and on the forms a formula element takes.
    void formulasReadWithTheCellsAreTheWritersOwn() {
        // Every case workbook in name order; formula_forms.xlsx must be among them as the check of
        // the element forms below relies on it.
        const QStringList files = QDir(cases_).entryList({"*.xlsx"}, QDir::Files, QDir::Name);
        QVERIFY(files.contains("formula_forms.xlsx"));
        for (const QString& file : files) {
            const QString path = QDir(cases_).filePath(file);
            WorkbookModel model;
            // A workbook the reader declines is skipped, as its formulas are never used;
            // formula_forms.xlsx, though, must always be read.
            try {
                model = readWorkbook(*Package::open(path));
            } catch (const Declined&) {
                QVERIFY(file != "formula_forms.xlsx");
                continue; // nothing of it is used then
            }
            WorkbookFormulas written;
            // The writer's own pass over the same file; its sheets and formulas are compared in
            // order with the reader's, field by field.
            PackageWriter(path).collectFormulas(written);
            QCOMPARE(written.sheets.size(), model.sheets.size());
            for (size_t i = 0; i < model.sheets.size(); ++i) {
                const std::vector<CellFormula>& read = model.sheets[i].formulas;
                const std::vector<CellFormula>& own = written.sheets[i].formulas;
                // The reader must have kept the formulas for every sheet, or its list would say
                // nothing about what a deletion could change.
                QVERIFY(model.sheets[i].formulasKnown);
                QCOMPARE(written.sheets[i].sheet, model.sheets[i].name.toStdString());
                QVERIFY2(read.size() == own.size(), qPrintable(file));
                for (size_t f = 0; f < read.size(); ++f) {
                    const QString where = QStringLiteral("%1, formula %2").arg(file).arg(f);
                    // Each formula's first and last cell, text and array flag must match, so a
                    // formula spanning several cells covers the same range in both readings.
                    QVERIFY2(read[f].row == own[f].row && read[f].column == own[f].column, qPrintable(where));
                    QVERIFY2(read[f].lastRow == own[f].lastRow && read[f].lastColumn == own[f].lastColumn,
                             qPrintable(where));
                    QVERIFY2(read[f].text == own[f].text, qPrintable(where));
                    QVERIFY2(read[f].array == own[f].array, qPrintable(where));
                }
            }
        }
        // Values expected from formula_forms.xlsx itself: the text comes back unescaped, as "a&b"
        // and "<c>" show, and one formula element has empty text.
        const WorkbookModel forms = readWorkbook(*Package::open(QDir(cases_).filePath("formula_forms.xlsx")));
        struct Expected {
            int row, column, lastRow, lastColumn;
            std::string text;
        };
        const std::vector<Expected> expected{{1, 1, 1, 1, "\"a&b\"&\"<c>\""}, {1, 2, 4, 2, "A1*2"},
                                             {2, 3, 3, 4, "A2:B3*1"},         {3, 5, 3, 5, "SUM(A1:A2)"},
                                             {4, 6, 6, 6, "Data!A4+1"},       {5, 7, 5, 7, ""},
                                             {9, 1, 9, 1, "SUM(A1:A8)"}};
        const std::vector<CellFormula>& got = forms.sheets.at(0).formulas;
        QCOMPARE(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // Compared one field at a time so a failure names the field and the index that differ.
            QCOMPARE(got[i].row, expected[i].row);
            QCOMPARE(got[i].column, expected[i].column);
            QCOMPARE(got[i].lastRow, expected[i].lastRow);
            QCOMPARE(got[i].lastColumn, expected[i].lastColumn);
            QCOMPARE(got[i].text, expected[i].text);
        }
    }

    void unreadableSheetRelationshipsDecline() {
        const QString source = cases_ + "/plain.xlsx";
        const QString damaged = dir_.filePath("broken-rels.xlsx");
        QProcess p;
        // Copies plain.xlsx and appends, in zipfile's 'a' mode, a sheet relationships part whose
        // XML is broken by a stray tag before the relationship naming a drawing.
        p.start(
            "/usr/bin/python3",
            {"-c",
             "import sys, zipfile, shutil\n"
             "shutil.copy(sys.argv[1], sys.argv[2])\n"
             "with zipfile.ZipFile(sys.argv[2], 'a') as z:\n"
             "    z.writestr('xl/worksheets/_rels/sheet1.xml.rels', '<?xml version=\"1.0\"?>'\n"
             "        '<Relationships "
             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">'\n"
             "        '<x <Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/'\n"
             "        'officeDocument/2006/relationships/drawing\" Target=\"../drawings/drawing1.xml\"/>'\n"
             "        '</Relationships>')\n",
             source, damaged});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        PackageWriter w(damaged);
        const QString why = tl::ooxml::declineOf([&] {
            // One row is deleted; prepare must decline on the relationships it cannot read instead
            // of writing the deletion with the drawing unaccounted for.
            w.prepare({{"Data", "xl/worksheets/sheet1.xml", {3}}}, false);
        });
        QVERIFY2(why.contains("relationships that could not be read"), qPrintable(why));
    }

    void nothingDeletedKeepsEveryByte() {
        const QString source = cases_ + "/merges_panes_links.xlsx";
        PackageWriter w(source);
        // An empty list of deletions is still taken; the save must then write a copy in which
        // every entry keeps its stored bytes.
        QVERIFY(tl::ooxml::declineOf([&] { w.prepare({}, false); }).isEmpty());
        const QString target = dir_.filePath("same.xlsx");
        w.save(target);
        const auto before = rawEntries(source);
        const auto after = rawEntries(target);
        QCOMPARE(after.size(), before.size());
        for (const auto& [name, e] : before)
            QVERIFY2(after.at(name).compressed == e.compressed, qPrintable(name));
    }

    void sheetContentMoves() {
        const QString source = cases_ + "/merges_panes_links.xlsx";
        PackageWriter w(source);
        QVERIFY(tl::ooxml::declineOf([&] {
                    // Rows 3, 6, 6 of the merges case; the checks below follow what the sheet and
                    // the workbook hold after the three rows went.
                    w.prepare({{"Data", "xl/worksheets/sheet1.xml", {3, 6, 6}}}, false);
                }).isEmpty());
        const QString target = dir_.filePath("moved.xlsx");
        w.save(target);
        const QByteArray sheet = part(target, "xl/worksheets/sheet1.xml");
        // The used range, the merges below and the hyperlink below move up three rows; the
        // hyperlink on row 3 goes with its row.
        QVERIFY(sheet.contains("<dimension ref=\"A1:E17\"/>"));
        QVERIFY(sheet.contains("<mergeCell ref=\"D11:E13\"/>"));
        QVERIFY(sheet.contains("<mergeCell ref=\"A15:B15\"/>"));
        QVERIFY(sheet.contains("<hyperlink ref=\"E9\""));
        QVERIFY(!sheet.contains("<hyperlink ref=\"E3\""));
        QVERIFY(sheet.contains("<brk id=\"7\""));
        // The ignored-error range shrinks with the sheet; the evalError entry is gone.
        QVERIFY2(sheet.contains("<ignoredError sqref=\"A1:E17\" numberStoredAsText=\"1\"/>"),
                 sheet.constData());
        QVERIFY(!sheet.contains("evalError"));
        // The sheet ends at row 17, so no row 18 may remain.
        QVERIFY(!sheet.contains("<row r=\"18\""));
        const QByteArray book = part(target, "xl/workbook.xml");
        // The print area in the workbook shrinks with the rows; the print titles on row 1, above
        // the deletions, stay.
        QVERIFY(book.contains("Data!$A$1:$E$17"));
        QVERIFY(book.contains("Data!$1:$1"));
    }

    // A sheet of several megabytes, deflated on both cores as it is rewritten: its part holds
    // what the rewrite writes whole (checksum and sizes checked as libzip reads it), the formula
    // on the other sheet moved with it, and every other part keeps its stored bytes.
    void largeSheetDeflatedAsWritten() {
        // Made here, not with the other cases: the office would take minutes over its deletions.
        const QString source = dir_.filePath("large.xlsx");
        // 60000 rows of six columns by xlsxwriter; column B holds "drop" wherever r % 3 == 2, rows
        // 3, 6, 9 and so on, and the other sheet reads Data!B59999.
        QProcess make;
        make.start("/usr/bin/python3",
                   {"-c",
                    "import sys, xlsxwriter\n"
                    "wb = xlsxwriter.Workbook(sys.argv[1])\n"
                    "ws = wb.add_worksheet('Data')\n"
                    "for r in range(60000):\n"
                    "    for c in range(6):\n"
                    "        ws.write(r, c, 'drop' if c == 1 and r % 3 == 2 else 't%d_%d' % (r + 1, c))\n"
                    "wb.add_worksheet('Other').write_formula(0, 0, '=Data!B59999', None, 't59999_1')\n"
                    "wb.close()\n",
                    source});
        QVERIFY(make.waitForFinished(120000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
        std::vector<int> sequence;
        // Row 3 + 2(k - 1) as the k-th deletion removes original row 3k: 3, then 6 at 5, then 9 at
        // 7, up to 40001, which is 20000 rows in all.
        for (int row = 3; row <= 40001; row += 2) // rows 3, 6, 9, ... each after the ones before went
            sequence.push_back(row);
        PackageWriter w(source);
        QVERIFY(tl::ooxml::declineOf([&] {
                    w.prepare({{"Data", "xl/worksheets/sheet1.xml", sequence}}, false);
                }).isEmpty());
        const QString target = dir_.filePath("large-saved.xlsx");
        w.save(target);

        // The expected sheet is rewritten in memory with the same line map, so the saved part can
        // be compared with what one whole rewrite gives.
        const LineMap map = LineMap::fromSequence(sequence);
        SheetLineMaps lookup;
        lookup.maps.push_back({"xl/worksheets/sheet1.xml", "Data", map});
        const QByteArray xml = part(source, "xl/worksheets/sheet1.xml");
        const SheetResult whole =
            rewriteSheet(std::string_view(xml.constData(), size_t(xml.size())), "Data", map, lookup);
        // Above 3 MiB the sheet is large enough to take the deflate path this test is about.
        QVERIFY(whole.changed && whole.xml.size() > (size_t(3) << 20));
        int error = 0;
        // ZIP_CHECKCONS makes libzip check the archive's consistency when opening, so a wrong
        // directory or header fails here.
        zip_t* z = zip_open(QFile::encodeName(target).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        QVERIFY(z);
        zip_stat_t st;
        QCOMPARE(zip_stat(z, "xl/worksheets/sheet1.xml", 0, &st), 0);
        zip_file_t* f = zip_fopen(z, "xl/worksheets/sheet1.xml", 0);
        // One byte more than the size stat reports: if the entry held more than it declares, the
        // extra bytes would land in the buffer and fail the comparison below.
        std::string written(st.size + 1, '\0');
        zip_int64_t got = 0, n = 0;
        while ((n = zip_fread(f, written.data() + got, written.size() - size_t(got))) > 0)
            got += n;
        // zip_fread ends with 0 only after all the data was read and checked; a checksum that does
        // not match gives -1.
        QCOMPARE(n, zip_int64_t(0)); // the checksum held
        written.resize(size_t(got));
        zip_fclose(f);
        zip_discard(z);
        QVERIFY(written == whole.xml);
        // B59999 has 19999 deleted rows above it (the multiples of 3 below it), so the formula on
        // the other sheet must read B40000.
        QVERIFY(part(target, "xl/worksheets/sheet2.xml").contains("Data!B40000"));

        const auto before = rawEntries(source);
        const auto after = rawEntries(target);
        QCOMPARE(after.size(), before.size());
        // Only the two sheets and the workbook may differ; every other entry keeps its compressed
        // bytes and checksum.
        for (const auto& [name, e] : before)
            if (name != "xl/worksheets/sheet1.xml" && name != "xl/worksheets/sheet2.xml" &&
                name != "xl/workbook.xml")
                QVERIFY2(after.at(name).compressed == e.compressed && after.at(name).crc == e.crc,
                         qPrintable(name));
    }

    void columnsMode() {
        const QString source = cases_ + "/plain.xlsx";
        PackageWriter w(source);
        QVERIFY(tl::ooxml::declineOf([&] {
                    // Column C of plain.xlsx deleted in column mode: the used range, the row spans
                    // and the cells all end at column D.
                    w.prepare({{"Data", "xl/worksheets/sheet1.xml", {3}}}, true);
                }).isEmpty());
        const QString target = dir_.filePath("columns.xlsx");
        w.save(target);
        const QByteArray sheet = part(target, "xl/worksheets/sheet1.xml");
        QVERIFY(sheet.contains("<dimension ref=\"A1:D12\"/>"));
        QVERIFY(sheet.contains("spans=\"1:4\""));
        QVERIFY(!sheet.contains("r=\"E1\""));
    }

    // A picture that keeps its size over deleted rows of their own heights, which the writer
    // leaves to the office only at the save; an office that then refuses to repeat a deletion
    // must not leave the run's report claiming it.
    void officeRefusingTheHandedOverDeletionsSavesNothing() {
        const QString source = cases_ + "/drawing_keeps_size_tall_row.xlsx";
        tl::test::MemoryOffice office;
        // An in-memory office holding the source with a "Data" sheet, whose delete handler refuses
        // every row with an AppError.
        tl::test::MemorySheet& data = office.add(source).addSheet("Data", {});
        data.onDelete = [](int) { throw tl::AppError(QStringLiteral("the office keeps this row"), 1004); };
        RouteNote route;
        // The Auto route runs through the factory and records its RouteNote, so the test sees
        // whether the native route kept the run.
        auto app = routedFactory(office.factory(), EngineChoice::Auto,
                                 [&](const QString&, const RouteNote& n) { route = n; })();
        tl::FixedRunOptions o;
        // The keyword "drop" picks the rows to delete, which the native route hands over to the
        // office at the save because of the picture.
        o.keywords = {"drop"};
        tl::ScriptedUi ui;
        const QString out = dir_.filePath("refused-replay.xlsx");
        const tl::ScanOutcome outcome = tl::DoIt(app->open(source), out, o, ui);
        app->quit();
        // The office's refusal must leave the run unsaved, with no output file at all, and the
        // route must have given the workbook up naming the picture as the cause.
        QVERIFY(!outcome.saved);
        QVERIFY(!QFile::exists(out));
        QVERIFY(!route.native);
        QVERIFY2(route.reason.contains("picture"), qPrintable(route.reason));
        // The message the user sees must name the row and sheet the office refused and pass on the
        // office's own text.
        const QString shown = ui.messageTexts().join(u'\n');
        QVERIFY2(
            shown.contains("refused to repeat a deletion the native route had made (row 3 of the worksheet "
                           "\"Data\"): the office keeps this row"),
            qPrintable(shown));
    }

    void failedSaveKeepsEarlierOutput() {
        const QString source = cases_ + "/plain.xlsx";
        PackageWriter w(source);
        QVERIFY(tl::ooxml::declineOf([&] {
                    w.prepare({{"Data", "xl/worksheets/sheet1.xml", {3}}}, false);
                }).isEmpty());
        // A target in a folder that does not exist must fail with an AppError.
        QVERIFY_THROWS_EXCEPTION(tl::AppError, w.save(dir_.filePath("no-such-folder/x.xlsx")));
        // An earlier file at the target, then the folder made read-only, so the save cannot
        // replace the file.
        const QString target = dir_.filePath("locked/x.xlsx");
        QVERIFY(QDir().mkpath(dir_.filePath("locked")));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier output");
        old.close();
        QFile::setPermissions(dir_.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Where the process can still write to the read-only folder, as root can, the save would
        // succeed, so the check of the earlier output runs only where writing is refused.
        if (::access(QFile::encodeName(dir_.filePath("locked")).constData(), W_OK) != 0) {
            QVERIFY_THROWS_EXCEPTION(tl::AppError, w.save(target));
            QFile again(target);
            QVERIFY(again.open(QIODevice::ReadOnly));
            // The failed save must leave the earlier output byte for byte as it was.
            QCOMPARE(again.readAll(), QByteArray("earlier output"));
        }
        // Write permission is given back so that QTemporaryDir can remove the folder when the test
        // ends.
        QFile::setPermissions(dir_.filePath("locked"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

// Runs the tests with a QCoreApplication and no GUI, as nothing here opens a window.
QTEST_GUILESS_MAIN(TestOoxmlPackageWriter)
#include "test_ooxml_package_writer.moc"
