// One real run over the delivered sample workbooks with the sample keyword, as a new user would
// make it: the sample button fills both lists, the batch run drives real LibreOffice instances,
// and every saved workbook is read back and compared with its source, sheet by sheet.
#include "app_settings.h"
#include "batch_run.h"
#include "libreoffice.h"
#include "samples.h"
#include "scripted_ui.h"
#include "string_list_model.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace tl;

namespace {

using Grid = QList<QStringList>;

class ListOptions : public RunOptions {
public:
    explicit ListOptions(const ListModel& keywords) : keywords_(keywords) {}
    int keywordCount() const override { return keywords_.count(); }
    QString keyword(int index) const override { return keywords_.text(index); }
    int matchRule() const override { return 0; }
    bool ignoreCase() const override { return true; }
    DeleteMode deleteMode() const override { return DeleteMode::Rows; }

private:
    const ListModel& keywords_;
};

class ListView : public BatchView {
public:
    ListView(const ListModel& files, QString out) : files_(files), out_(std::move(out)) {}
    int fileCount() const override { return files_.count(); }
    QString fileAt(int index) const override { return files_.text(index); }
    QString outputFolder() const override { return out_; }
    void setProgressValue(double) override {}
    void setProgressText(const QString&) override {}

private:
    const ListModel& files_;
    QString out_;
};

Grid readSheet(Worksheet& sheet) {
    Grid grid;
    const int rows = sheet.lastUsedRow();
    const int columns = sheet.lastUsedColumn();
    for (int r = 1; r <= rows; ++r) {
        QStringList row;
        for (int c = 1; c <= columns; ++c)
            row << sheet.cellText(r, c);
        while (!row.isEmpty() && row.last().isEmpty())
            row.removeLast();
        grid << row;
    }
    while (!grid.isEmpty() && grid.last().isEmpty())
        grid.removeLast();
    return grid;
}

QMap<QString, Grid> readWorkbook(SpreadsheetApplication& app, const QString& path) {
    Workbook& book = app.open(path);
    QMap<QString, Grid> sheets;
    for (int i = 1; i <= book.worksheetCount(); ++i)
        sheets.insert(book.worksheet(i).name(), readSheet(book.worksheet(i)));
    return sheets;
}

// Totals and averages over the kept rows change with the deletions; their labels stay.
bool isAggregateRow(const QStringList& row) {
    return row.contains("Total") || row.value(0) == "Responses" || row.value(0) == "Average age";
}

// The workbook format the file's bytes show, whatever its name says.
QString formatOf(const QString& path) {
    const QByteArray bytes = test::readFile(path);
    if (bytes.startsWith("\xD0\xCF\x11\xE0"))
        return "xls";
    if (bytes.startsWith("PK\x03\x04")) {
        if (bytes.contains("mimetypeapplication/vnd.oasis.opendocument.spreadsheet"))
            return "ods";
        if (bytes.contains("xl/workbook.xml"))
            return "xlsx";
    }
    return "unknown";
}

} // namespace

class TestSamplesRun : public QObject {
    Q_OBJECT

private slots:
    void runOverTheDeliveredSamples() {
        const QString bin = qEnvironmentVariable("TL_BIN_DIR");
        if (bin.isEmpty())
            QSKIP("TL_BIN_DIR is not set (run through ctest)");
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        test::isolateUserFolders(tmp.path() + "/home");
        const QString out = tmp.path() + "/out";
        QVERIFY(QDir().mkpath(out));

        // The delivered workbooks, in a program folder of this test's own, so that nothing the
        // run may leave behind lands beside the built program.
        const QString program = tmp.path() + "/program";
        QVERIFY(QDir().mkpath(program + "/Samples"));
        const QStringList delivered = QDir(bin + "/Samples").entryList(QDir::Files, QDir::Name);
        QCOMPARE(delivered.size(), 4);
        for (const QString& name : delivered)
            QVERIFY(QFile::copy(bin + "/Samples/" + name, program + "/Samples/" + name));

        // First start records the samples; the button fills both lists.
        AppSettings settings(tmp.path() + "/Vellmark.ini");
        ScriptedUi ui;
        RecordSampleSnapshot(settings, ui, program);
        StringListModel files;
        StringListModel keywords;
        ui.setNextAnswer(Answer::No);
        LoadSamplesAndKeyword(files, keywords, settings, ui, program);
        QCOMPARE(files.count(), 4);
        QCOMPARE(keywords.items(), QStringList{"37"});

        ListOptions options(keywords);
        ListView view(files, out);
        BatchServices services;
        services.newInstance = libreOfficeFactory();
        services.foreignInstanceRunning = [] { return false; };
        bool running = false;
        ui.clearRecord();
        RunBatch(running, view, options, ui, services);
        QCOMPARE(ui.messageTexts(), QStringList{"Done."});
        // The run leaves nothing beside the sources (no lock files, no temporary files).
        QCOMPARE(QDir(program + "/Samples").entryList(QDir::Files | QDir::Hidden, QDir::Name), delivered);

        auto reader = services.newInstance();
        int deletedRows = 0;
        QMap<QString, int> deletedPerFile;
        for (const QString& source : files.items()) {
            const QString saved = out + "/" + QFileInfo(source).fileName();
            QVERIFY2(QFileInfo::exists(saved), qPrintable(saved));
            // Saved in the workbook's own format.
            QCOMPARE(formatOf(source), QFileInfo(source).suffix());
            QCOMPARE(formatOf(saved), QFileInfo(source).suffix());
            const QMap<QString, Grid> before = readWorkbook(*reader, source);
            const QMap<QString, Grid> after = readWorkbook(*reader, saved);
            QCOMPARE(after.keys(), before.keys());
            for (auto it = before.begin(); it != before.end(); ++it) {
                Grid kept;
                for (const QStringList& row : it.value()) {
                    if (!row.contains("37"))
                        kept << row;
                }
                deletedRows += int(it.value().size() - kept.size());
                deletedPerFile[QFileInfo(source).fileName()] += int(it.value().size() - kept.size());
                const Grid& got = after.value(it.key());
                const QString where = QFileInfo(source).fileName() + " / " + it.key();
                QVERIFY2(got.size() == kept.size(), qPrintable(where));
                for (qsizetype r = 0; r < kept.size(); ++r) {
                    if (isAggregateRow(kept[r]))
                        QCOMPARE(got[r].value(0), kept[r].value(0));
                    else
                        QVERIFY2(got[r] == kept[r],
                                 qPrintable(where + " row " + QString::number(r + 1) + ": " +
                                            got[r].join(",") + " <> " + kept[r].join(",")));
                }
            }
            if (source.endsWith("Warehouse Stock.xls")) {
                // The month row and the one depot row without a 37 stay; 137 and 3.7 are no match.
                const Grid counts = after.value("Monthly Counts");
                QCOMPARE(counts.size(), 2);
                QCOMPARE(counts[0].value(0), QString("Month"));
                QCOMPARE(counts[1].mid(0, 8),
                         (QStringList{"Overflow", "51", "48", "137", "44", "39", "41", "3.7"}));
            }
        }
        // The rows of each delivered workbook that hold a cell showing 37, counted in the samples
        // themselves: whatever the reading above concludes, the run must have removed these.
        const QMap<QString, int> expected{{"Field Readings.xlsx", 4},
                                          {"Quarterly Sales.xlsx", 8},
                                          {"Survey Responses.ods", 5},
                                          {"Warehouse Stock.xls", 5}};
        QCOMPARE(deletedPerFile, expected);
        QCOMPARE(deletedRows, 22);
        reader->quit();
    }
};

QTEST_GUILESS_MAIN(TestSamplesRun)
#include "test_samples_run.moc"
