// What a scan costs on the native route and on the routed one, in cells read: a long keyword
// list reads no more than one keyword, with or without a formula on the sheet, and deletes the
// same rows. A sheet whose texts cannot change is never read again after a deletion.
#include "deletion_engine.h"
#include "native_spreadsheet.h"
#include "scripted_ui.h"
#include "writer_route.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

using namespace tl;

namespace {

class CountingSheet : public Worksheet {
public:
    CountingSheet(Worksheet& inner, long long& reads) : inner_(inner), reads_(reads) {}
    QString name() const override { return inner_.name(); }
    int lastUsedRow() override { return inner_.lastUsedRow(); }
    int lastUsedColumn() override { return inner_.lastUsedColumn(); }
    QString cellText(int row, int column) override {
        ++reads_;
        return inner_.cellText(row, column);
    }
    void deleteRow(int row) override { inner_.deleteRow(row); }
    void deleteColumn(int column) override { inner_.deleteColumn(column); }
    bool textsSurviveDeletions() override { return inner_.textsSurviveDeletions(); }

private:
    Worksheet& inner_;
    long long& reads_;
};

class CountingBook : public Workbook {
public:
    explicit CountingBook(Workbook& inner) : inner_(inner) {
        for (int i = 1; i <= inner.worksheetCount(); ++i)
            sheets_.push_back(std::make_unique<CountingSheet>(inner.worksheet(i), reads));
    }
    int worksheetCount() override { return int(sheets_.size()); }
    Worksheet& worksheet(int index) override { return *sheets_.at(size_t(index - 1)); }
    void saveAs(const QString&) override {}
    long long reads = 0;

private:
    Workbook& inner_;
    std::vector<std::unique_ptr<CountingSheet>> sheets_;
};

struct Deletions : DeletionListener {
    QStringList lines;
    void deleted(const Deletion& d) override { lines << d.sheet + ":" + QString::number(d.index); }
};

} // namespace

class TestOoxmlScanCost : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // 400 rows of 5 columns; every tenth row holds "drop" (or "drops": the contains rule's).
    QString makeSheet(bool formula) {
        const QString path = dir_.filePath(formula ? "with-formula.xlsx" : "plain.xlsx");
        QProcess p;
        p.start(
            "/usr/bin/python3",
            {"-c",
             "import sys, xlsxwriter\n"
             "wb = xlsxwriter.Workbook(sys.argv[1]); ws = wb.add_worksheet('Data')\n"
             "for r in range(400):\n"
             "    ws.write_row(r, 0, ['drops' if r % 10 == 3 else 'k%d' % r, r, 'x%d' % r, r * 0.5, 'y'])\n"
             "if sys.argv[2] == '1':\n"
             "    ws.write_formula('F1', '=1+1', None, 2)\n"
             "wb.close()\n",
             path, formula ? "1" : "0"});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            qFatal("%s", p.readAllStandardError().constData());
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void keywordListCostsOneKeyword_data() {
        QTest::addColumn<bool>("routed");
        QTest::addColumn<bool>("formula");
        QTest::addColumn<int>("rule");
        for (bool routed : {false, true})
            for (bool formula : {false, true})
                for (int rule : {0, 1})
                    QTest::addRow("%s%s, %s", routed ? "routed" : "native", formula ? ", a formula" : "",
                                  rule ? "contains" : "whole cell")
                        << routed << formula << rule;
    }
    void keywordListCostsOneKeyword() {
        QFETCH(bool, routed);
        QFETCH(bool, formula);
        QFETCH(int, rule);
        const QString file = makeSheet(formula);
        const QString keyword = rule == 0 ? "drops" : "rop";
        auto scan = [&](int keywords, QStringList* lines) {
            SpreadsheetFactory office = []() -> std::unique_ptr<SpreadsheetApplication> {
                throw std::runtime_error("the office is not needed here");
            };
            auto app =
                routed ? ooxml::routedFactory(office, ooxml::EngineChoice::Auto)() : ooxml::nativeFactory()();
            CountingBook book(app->open(file));
            FixedRunOptions o;
            o.rule = rule;
            o.keywords << keyword;
            for (int i = 1; i < keywords; ++i)
                o.keywords << QStringLiteral("never %1").arg(i);
            ScriptedUi ui;
            Deletions d;
            DoIt(book, "/nowhere/out.xlsx", o, ui, &d);
            *lines = d.lines;
            app->quit();
            return book.reads;
        };
        QStringList one;
        const long long reads = scan(1, &one);
        QCOMPARE(one.size(), 40);
        for (int keywords : {16, 1000, 10000}) {
            QStringList lines;
            QCOMPARE(scan(keywords, &lines), reads);
            QCOMPARE(lines, one);
        }
        // One reading of the sheet for the index, then a few reads at each match, and the first
        // texts (five at most) of each line that goes, which the listener is told of.
        QVERIFY2(reads <= 400 * 6 + 3 * 40 + kLineTextCount * 40, qPrintable(QString::number(reads)));
    }
};

QTEST_GUILESS_MAIN(TestOoxmlScanCost)
#include "test_ooxml_scan_cost.moc"
