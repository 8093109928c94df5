// Rows deleted from a sheet read natively: where each row stands after any run of deletions,
// held against a plain list that is renumbered on every deletion.
#include "ooxml_model.h"

#include <QTest>
#include <algorithm>
#include <random>

using namespace tl::ooxml;

namespace {

// A sheet whose row N (as read) holds one number cell N in column 1, for the given rows only.
Sheet sheetWithRows(const std::vector<int>& numbers) {
    Sheet s;
    s.name = QStringLiteral("Sheet1");
    for (int n : numbers) {
        Cell c;
        c.column = 1;
        c.type = CellType::Number;
        c.number = n;
        Row r;
        r.number = r.sourceNumber = n;
        r.cells = s.cells.add(std::span<const Cell>(&c, 1));
        s.rows.push_back(r);
    }
    return s;
}

} // namespace

class TestOoxmlModel : public QObject {
    Q_OBJECT
private slots:
    void rowsStandWhereDeletionsLeaveThem_data() {
        QTest::addColumn<std::vector<int>>("rows");
        QTest::addColumn<std::vector<int>>("deletions"); // current numbers, as a scan asks them
        QTest::newRow("first row, again and again")
            << std::vector<int>{1, 2, 3, 4, 5} << std::vector<int>{1, 1, 1};
        QTest::newRow("last row") << std::vector<int>{1, 2, 3, 4, 5} << std::vector<int>{5, 4};
        QTest::newRow("rows with gaps") << std::vector<int>{2, 3, 7, 8, 20} << std::vector<int>{3, 1, 4, 15};
        QTest::newRow("empty rows between") << std::vector<int>{1, 10} << std::vector<int>{2, 2, 2, 1};
        // Lines below the last row that holds cells move nothing that is read, but are counted.
        QTest::newRow("beyond the last row") << std::vector<int>{1, 2, 3} << std::vector<int>{50, 2, 40};
        QTest::newRow("every row") << std::vector<int>{1, 2, 3, 4} << std::vector<int>{4, 1, 1, 1};
        QTest::newRow("power of two rows")
            << std::vector<int>{1, 2, 4, 8, 16, 32} << std::vector<int>{16, 8, 30};
    }
    void rowsStandWhereDeletionsLeaveThem() {
        QFETCH(std::vector<int>, rows);
        QFETCH(std::vector<int>, deletions);
        checkAgainstRenumbering(rows, deletions);
    }

    // Long runs of deletions in the order a scan makes them (from the top, from the bottom,
    // anywhere), each held against the renumbered list after every step.
    void longRunsOfDeletions() {
        std::minstd_rand draw(20261213); // fixed: a failure must repeat
        for (int round = 0; round < 40; ++round) {
            std::vector<int> rows;
            for (int n = 1; n <= 300; ++n)
                if (draw() % 3 != 0)
                    rows.push_back(n);
            std::vector<int> deletions;
            int standing = rows.back();
            while (standing > 1 && deletions.size() < 200) {
                deletions.push_back(1 + int(draw() % unsigned(standing)));
                --standing;
            }
            checkAgainstRenumbering(rows, deletions);
            if (QTest::currentTestFailed())
                return;
        }
    }

private:
    static void checkAgainstRenumbering(const std::vector<int>& rows, const std::vector<int>& deletions) {
        Sheet sheet = sheetWithRows(rows);
        WorkbookModel book;
        std::vector<int> places(size_t(rows.back()) + 60); // line as read at each place now
        for (size_t i = 0; i < places.size(); ++i)
            places[i] = int(i) + 1;
        RowHint hint; // kept across deletions: what it remembers must not outlive them
        for (int d : deletions) {
            deleteSheetRow(sheet, d);
            places.erase(places.begin() + (d - 1));
            int lastHolding = 1;
            for (int at = 1; at <= int(places.size()); ++at) {
                const int source = places[size_t(at - 1)];
                const bool holds = std::binary_search(rows.begin(), rows.end(), source);
                const Cell* c = findCell(sheet, at, 1, &hint);
                QVERIFY2(bool(c) == holds,
                         qPrintable(QStringLiteral("row %1 after deleting %2").arg(at).arg(d)));
                if (c)
                    QCOMPARE(int(c->number), source);
                if (holds)
                    lastHolding = at;
            }
            QCOMPARE(lastUsedRow(book, sheet), lastHolding);
        }
        QCOMPARE(int(sheet.deletions.size()), int(deletions.size()));
    }
};

QTEST_GUILESS_MAIN(TestOoxmlModel)
#include "test_ooxml_model.moc"
