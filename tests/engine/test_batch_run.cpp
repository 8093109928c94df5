// The batch run's order, refusals, progress and failure handling, and the application checks,
// with the in-memory spreadsheet application.
#include "batch_run.h"
#include "checks.h"
#include "error_report.h"
#include "memory_spreadsheet.h"
#include "scripted_ui.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QtTest>

#include <new>
#include <stdexcept>

using namespace tl;
using tl::test::MemoryOffice;

namespace {

// Stands in for the batch window. It records every progress value and text in order, and fileAt is
// 1-based and throws std::out_of_range outside 1..count.
struct View : BatchView {
    QStringList files;
    QString folder;
    QList<double> values;
    QStringList texts;
    // When set, it runs on every file read before the bounds check, so a test can watch or alter
    // the list as the run reads it.
    std::function<void(int)> onFileRead;
    int fileCount() const override { return int(files.size()); }
    QString fileAt(int index) const override {
        if (onFileRead)
            onFileRead(index);
        if (index < 1 || index > files.size())
            throw std::out_of_range("Index out of bounds");
        return files.at(index - 1);
    }
    QString outputFolder() const override { return folder; }
    void setProgressValue(double v) override { values << v; }
    void setProgressText(const QString& t) override { texts << t; }
};

// Fixed options for every test: the single keyword "37", case ignored, match rule 0, and deletion
// by rows. keyword(i) is 1-based.
struct Options : RunOptions {
    QStringList keywords{"37"};
    int keywordCount() const override { return int(keywords.size()); }
    QString keyword(int i) const override { return keywords.at(i - 1); }
    int matchRule() const override { return 0; }
    bool ignoreCase() const override { return true; }
    DeleteMode deleteMode() const override { return DeleteMode::Rows; }
};

} // namespace

class TestBatchRun : public QObject {
    Q_OBJECT

    QTemporaryDir out_;
    // Reset in init before each test function. out_ is the one temporary directory for the whole
    // object and outlives every test function.
    MemoryOffice office_;
    View view_;
    Options options_;
    ScriptedUi ui_;
    // Passed to RunBatch by reference. Every test that runs a batch expects it to be false once
    // the run returns.
    bool flag_ = false;
    bool foreignRunning_ = false;

    // Built fresh for each call. The check for an already running instance reads foreignRunning_
    // at call time, so a test sets it before run().
    BatchServices services() {
        BatchServices services;
        services.newInstance = office_.factory();
        services.foreignInstanceRunning = [this] { return foreignRunning_; };
        return services;
    }
    void run() { RunBatch(flag_, view_, options_, ui_, services()); }
    // One workbook through the batch's steps, as the run takes each.
    int process(const QString& source, const BatchServices& s) {
        // Uses the same location text that the full run's reports carry, so a direct call reports
        // a failure the way a file within a run does.
        Procedure p(ui_, "in Quorvane2021/08/31.Form1.PushButton7_Click ");
        return int(ProcessWorkbook(p, source, out_.path(), options_, ui_, s));
    }
    void addFile(const QString& path) {
        // Row 1 holds the keyword and row 2 does not, so after a run only {"x"} should remain.
        office_.add(path).addSheet("S", {{"37"}, {"x"}});
        view_.files << path;
    }

private slots:
    void init() {
        office_ = MemoryOffice();
        office_.catalogue.clear();
        view_ = View();
        // View() leaves the folder empty, so it is pointed back at the temporary directory.
        view_.folder = out_.path();
        ui_ = ScriptedUi();
        flag_ = false;
        foreignRunning_ = false;
    }

    void refusals_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details"); // behind "Show Details...": which folder
        // "<out>" is replaced by the temporary directory's path, both in the folder and in the
        // expected details.
        QTest::newRow("empty list") << 0 << "<out>"
                                    << "No files added."
                                    << "";
        QTest::newRow("missing folder") << 1 << "/no/such/folder"
                                        << "Folder does not exist. Please select another folder."
                                        << "The output folder: /no/such/folder";
        QTest::newRow("empty folder text") << 1 << ""
                                           << "Folder does not exist. Please select another folder."
                                           << "No output folder is given.";
        QTest::newRow("a file, not a folder") << 1 << "<out>/a.xlsx"
                                              << "Folder does not exist. Please select another folder."
                                              << "The output folder: <out>/a.xlsx";
    }
    void refusals() {
        QFETCH(int, files);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        QFETCH(QString, details);
        for (int i = 0; i < files; ++i)
            addFile(QStringLiteral("/src/%1.xlsx").arg(i));
        view_.folder = QString(folder).replace("<out>", out_.path());
        // Creates a.xlsx in the output folder so that the "a file, not a folder" row names an
        // existing file rather than a missing path.
        QFile(out_.path() + "/a.xlsx").open(QIODevice::WriteOnly);
        // A pointer other than the default: a refused run must leave it exactly as it was.
        ui_.setPointer(Pointer::Custom);
        run();
        QCOMPARE(ui_.messageTexts(), QStringList{message});
        QCOMPARE(ui_.messages.front().details, QString(details).replace("<out>", out_.path()));
        QCOMPARE(ui_.messages.front().caption, ui_.applicationTitle());
        // A refusal happens before any instance, progress value or text.
        QCOMPARE(office_.instancesStarted, 0);
        QVERIFY(view_.values.isEmpty());
        QVERIFY(view_.texts.isEmpty());
        QCOMPARE(ui_.pointer(), Pointer::Custom);
        QVERIFY(!flag_);
    }

    void progressAndOrderForFourFiles() {
        for (const char* name : {"a.xlsx", "b.xls", "c.ods", "d.csv"})
            addFile(QStringLiteral("/src/") + name);
        QList<double> valuesWhileOpening;
        office_.onOpen = [&](const QString&) { valuesWhileOpening << view_.values.last(); };
        run();
        // A file counts once its steps have ended.
        QCOMPARE(valuesWhileOpening, (QList<double>{0, 25, 50, 75}));
        // After file k of n the bar reads 100*k/n, for example 25 after the first of four, and the
        // values between files appear twice. The run ends by setting 0 and the text "Progress
        // Bar".
        QCOMPARE(view_.values, (QList<double>{0, 25, 25, 50, 50, 75, 75, 100, 0}));
        QCOMPARE(view_.texts, (QStringList{"Processing: a.xlsx", "Processing: b.xls", "Processing: c.ods",
                                           "Processing: d.csv", "Progress Bar"}));
        QCOMPARE(office_.opened, view_.files);
        QCOMPARE(office_.instancesStarted, 4);
        QCOMPARE(office_.instancesQuit, 4);
        QCOMPARE(ui_.messageTexts(), QStringList{"Done."});
        QCOMPARE(ui_.pointer(), Pointer::Default);
        QVERIFY(ui_.pointerHistory.contains(Pointer::Hourglass));
        QCOMPARE(ui_.processEventsCalls, 8); // two yields per file
        QVERIFY(!flag_);
        // Each workbook loses its matching row and is saved once, under the output folder with its
        // source's file name.
        for (auto& wb : office_.catalogue) {
            QCOMPARE(wb->sheets.front()->rows(), (QList<QStringList>{{"x"}}));
            QCOMPARE(wb->savedAs, QStringList{out_.path() + "/" + QFileInfo(wb->path).fileName()});
        }
    }

    void aClickDuringARunDoesNothing() {
        addFile("/src/a.xlsx");
        addFile("/src/b.xlsx");
        int nestedMessages = -1;
        // The inner run() stands for a second click while the outer run yields. It must add no
        // message and start no instance, so only the two files' instances are counted.
        office_.onOpen = [&](const QString&) {
            const auto before = ui_.messages.size();
            run(); // the user clicks again while the run yields
            nestedMessages = int(ui_.messages.size() - before);
        };
        run();
        QCOMPARE(nestedMessages, 0);
        QCOMPARE(office_.instancesStarted, 2);
        QCOMPARE(ui_.messageTexts(), QStringList{"Done."});
        QVERIFY(!flag_);
    }

    void runningInstanceQuestion_data() {
        QTest::addColumn<bool>("proceed");
        QTest::newRow("yes goes on") << true;
        QTest::newRow("no ends the run") << false;
    }
    void runningInstanceQuestion() {
        QFETCH(bool, proceed);
        addFile("/src/a.xlsx");
        addFile("/src/b.xlsx");
        foreignRunning_ = true;
        ui_.setNextAnswer(proceed ? Answer::Yes : Answer::No);
        run();
        // The question comes first, before any file is opened.
        QCOMPARE(ui_.messages.front().text, alreadyRunningQuestion());
        // It names what runs here, and where to end it on this desktop.
        QCOMPARE(alreadyRunningQuestion(),
                 QString("LibreOffice may be open. It is recommended that you close LibreOffice first.\r"
                         "Use your system monitor > soffice.bin if necessary.\r\n\r\n"
                         "Would you like to proceed anyway?"));
        QCOMPARE(ui_.messages.front().buttons, Buttons::YesNo);
        QCOMPARE(ui_.messages.front().icon, Icon::None);
        if (proceed) {
            QCOMPARE(ui_.messageTexts().mid(1), QStringList{"Done."}); // asked once, not per file
            QCOMPARE(office_.instancesStarted, 2);
        } else {
            // Answering No ends the run before any instance, progress value or pointer change.
            QCOMPARE(ui_.messages.size(), 1);
            QCOMPARE(office_.instancesStarted, 0);
            QVERIFY(view_.values.isEmpty());
            QCOMPARE(ui_.pointer(), Pointer::Default);
            QVERIFY(ui_.pointerHistory.isEmpty());
        }
        QVERIFY(!flag_);
    }

    void outputPath_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("output");
        // The rows show that trailing and doubled separators collapse, and that the root folder
        // gives "/a.xlsx".
        QTest::newRow("plain") << "/out"
                               << "/in/a.xlsx"
                               << "/out/a.xlsx";
        QTest::newRow("trailing separator") << "/out/"
                                            << "/in/a.xlsx"
                                            << "/out/a.xlsx";
        QTest::newRow("two trailing separators") << "/out//"
                                                 << "/in/a.xlsx"
                                                 << "/out/a.xlsx";
        QTest::newRow("root") << "/"
                              << "/in/a.xlsx"
                              << "/a.xlsx";
        QTest::newRow("doubled inside") << "/data//out"
                                        << "/in/a.xlsx"
                                        << "/data/out/a.xlsx";
    }
    void outputPath() {
        QFETCH(QString, folder);
        QFETCH(QString, source);
        QFETCH(QString, output);
        QCOMPARE(OutputPathFor(folder, source), output);
    }

    void sameNameFromTwoFoldersGoesToOnePath() {
        addFile("/one/a.xlsx");
        addFile("/two/a.xlsx");
        // Both sources share the file name a.xlsx, so both saves name the one target in the output
        // folder.
        view_.folder = out_.path() + "/";
        run();
        const QString target = out_.path() + "/a.xlsx";
        QCOMPARE(office_.catalogue[0]->savedAs, QStringList{target});
        QCOMPARE(office_.catalogue[1]->savedAs, QStringList{target});
    }

    void aFileThatDoesNotOpenIsReportedAndTheRunGoesOn() {
        // Listed in the view but not in the office's catalogue, so opening it fails; addFile is
        // bypassed on purpose.
        view_.files << "/src/missing.xlsx";
        addFile("/src/b.xlsx");
        run();
        QCOMPARE(ui_.messages.size(), 2);
        // Each failing step carries its own label, so the label pins which step failed; the text
        // also names the procedure's location.
        QCOMPARE(test::reportedLabel(ui_.messages[0].text), 122);
        QVERIFY(ui_.messages[0].text.contains("in Quorvane2021/08/31.Form1.PushButton7_Click at line 122"));
        QCOMPARE(ui_.messages[1].text, QString("Done."));
        QCOMPARE(office_.instancesStarted, 2);
        // Both instances started, and none is left alive, the failed file's included.
        QCOMPARE(office_.instancesAlive, 0); // the failed file's instance ended too
        QCOMPARE(office_.catalogue[0]->savedAs.size(), 1);
    }

    // Out of memory in a workbook's scan fails that file where the run's report names it, as any
    // step's failure does; the next file is still processed.
    void outOfMemoryInTheScanFailsTheFileAndTheRunGoesOn() {
        addFile("/src/a.xlsx");
        addFile("/src/b.xlsx");
        // The first read of a's sheet throws std::bad_alloc, so the failure is reported under the
        // scan's label with an "Out of memory" text.
        office_.catalogue[0]->sheets[0]->onRead = [](int, int) { throw std::bad_alloc(); };
        run();
        QCOMPARE(ui_.messages.size(), 2);
        QCOMPARE(test::reportedLabel(ui_.messages[0].text), 134);
        QVERIFY(ui_.messages[0].text.startsWith("Out of memory"));
        QCOMPARE(ui_.messages[1].text, QString("Done."));
        QVERIFY(office_.catalogue[0]->savedAs.isEmpty());
        QCOMPARE(office_.catalogue[1]->savedAs.size(), 1);
    }

    void aFileRemovedDuringTheRunIsSkipped() {
        addFile("/src/a.xlsx");
        addFile("/src/b.xlsx");
        // While a is open the list shrinks to one entry. The second file is never opened, and the
        // first message carries the label of the step that reads the list.
        office_.onOpen = [&](const QString&) { view_.files.removeLast(); };
        run();
        QCOMPARE(office_.opened, QStringList{"/src/a.xlsx"});
        QCOMPARE(test::reportedLabel(ui_.messages[0].text), 116);
        QCOMPARE(ui_.messages.last().text, QString("Done."));
    }

    void dryRunDeletesButSavesNothingAndTellsTheListener() {
        addFile("/src/a.xlsx");
        struct Rec : DeletionListener {
            QStringList seen;
            void deleted(const Deletion& d) override { seen << d.sheet + ":" + QString::number(d.index); }
        } rec;
        QStringList sources;
        BatchServices s = services();
        // With dryRun the deletion still happens and is heard, and the outcome is Saved, yet
        // savedAs stays empty.
        s.dryRun = true;
        s.listenerFor = [&](const QString& source) -> DeletionListener* {
            sources << source;
            // listenerFor is called once per workbook, with its source path.
            return &rec;
        };
        Procedure p(ui_, "in Quorvane2021/08/31.Form1.PushButton7_Click ");
        QCOMPARE(int(ProcessWorkbook(p, "/src/a.xlsx", out_.path(), options_, ui_, s)),
                 int(WorkbookOutcome::Saved));
        QCOMPARE(sources, QStringList{"/src/a.xlsx"});
        QCOMPARE(rec.seen, QStringList{"S:1"});
        QVERIFY(office_.catalogue[0]->savedAs.isEmpty());
        QCOMPARE(office_.instancesAlive, 0);

        // The same Procedure is reused. A throwing save and a file missing from the catalogue both
        // give Failed.
        office_.catalogue[0]->onSave = [](const QString&) { throw std::runtime_error("disk full"); };
        s.dryRun = false;
        QCOMPARE(int(ProcessWorkbook(p, "/src/a.xlsx", out_.path(), options_, ui_, s)),
                 int(WorkbookOutcome::Failed));
        QCOMPARE(int(ProcessWorkbook(p, "/src/missing.xlsx", out_.path(), options_, ui_, s)),
                 int(WorkbookOutcome::Failed));
    }

    // A worksheet that refuses deletions: the workbook is still saved, the outcome says so, and
    // the listener hears which rows stay; any other failure besides makes the file a failed one.
    void refusedDeletionsStillSave_data() {
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<int>("outcome");
        QTest::newRow("saved with refused deletions") << false << int(WorkbookOutcome::SavedWithRefusals);
        QTest::newRow("a failed save besides") << true << int(WorkbookOutcome::Failed);
    }
    void refusedDeletionsStillSave() {
        QFETCH(bool, saveFails);
        QFETCH(int, outcome);
        test::MemoryWorkbook& wb = office_.add("/src/a.xlsx");
        // Rows 2 and 4 of "Locked" match the keyword. Its onDelete throws, so both are refused,
        // while row 1 of "Open" is deleted normally.
        test::MemorySheet& locked = wb.addSheet("Locked", {{"x"}, {"37"}, {"y"}, {"37"}});
        wb.addSheet("Open", {{"37"}, {"z"}});
        locked.onDelete = [](int) { throw std::runtime_error("protected"); };
        if (saveFails)
            wb.onSave = [](const QString&) { throw std::runtime_error("disk full"); };
        view_.files << "/src/a.xlsx";
        view_.folder = out_.path();
        struct Rec : DeletionListener {
            QStringList seen;
            void deleted(const Deletion& d) override { seen << d.sheet + ":" + QString::number(d.index); }
            void refused(const Refusal& r) override {
                for (const KeptLine& k : r.kept)
                    seen << r.sheet + " keeps " + QString::number(k.index) + ":" + k.cellText;
            }
        } rec;
        BatchServices s = services();
        s.listenerFor = [&](const QString&) -> DeletionListener* { return &rec; };
        QCOMPARE(process("/src/a.xlsx", s), outcome);
        // The refusal's kept lines come first, in sheet order, each with its index and cell text.
        QCOMPARE(rec.seen, (QStringList{"Locked keeps 2:37", "Locked keeps 4:37", "Open:1"}));
        QCOMPARE(wb.sheets[0]->rows(), (QList<QStringList>{{"x"}, {"37"}, {"y"}, {"37"}}));
        // A refused deletion still saves once, but a throwing save on top leaves nothing saved and
        // makes the file Failed.
        QCOMPARE(wb.savedAs.size(), saveFails ? 0 : 1);
    }

    // A stop seen once the output is saved leaves that workbook done, as its file says; one seen
    // before the save gives the workbook up with nothing saved. Either way the instance ends.
    void stopAfterTheSaveLeavesTheWorkbookDone_data() {
        QTest::addColumn<bool>("duringSave");
        QTest::addColumn<int>("outcome");
        QTest::newRow("stop as the save completes") << true << int(WorkbookOutcome::Saved);
        QTest::newRow("stop at a deletion") << false << int(WorkbookOutcome::Stopped);
    }
    void stopAfterTheSaveLeavesTheWorkbookDone() {
        QFETCH(bool, duringSave);
        QFETCH(int, outcome);
        test::MemoryWorkbook& wb = office_.add("/src/a.xlsx");
        test::MemorySheet& sheet = wb.addSheet("S", {{"37"}, {"x"}});
        std::stop_source stopping;
        if (duringSave)
            wb.onSave = [&](const QString&) { stopping.request_stop(); };
        else
            sheet.onDelete = [&](int) { stopping.request_stop(); };
        BatchServices s = services();
        s.stop = stopping.get_token();
        QCOMPARE(process("/src/a.xlsx", s), outcome);
        QCOMPARE(wb.savedAs.size(), duringSave ? 1 : 0);
        QCOMPARE(office_.instancesAlive, 0);
    }

    void checks() {
        ScriptedUi ui;
        int ended = 0;
        // With a working factory the check passes, ends the instance it made and shows nothing.
        // The callback is not called here: ended is only 1 after the failing call below.
        QVERIFY(CheckInstalled(ui, office_.factory(), [&] { ++ended; }));
        QCOMPARE(office_.instancesAlive, 0);
        QVERIFY(ui.messages.isEmpty());

        // A factory that throws makes the check fail. It runs the callback once and shows a single
        // message with no icon and an OK button.
        QVERIFY(!CheckInstalled(
            ui, []() -> std::unique_ptr<SpreadsheetApplication> { throw std::runtime_error("x"); },
            [&] { ++ended; }));
        QCOMPARE(ended, 1);
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(ui.messages[0].icon, Icon::None);
        QCOMPARE(ui.messages[0].buttons, Buttons::Ok);
        // The message's paragraphs are separated by a blank CRLF line, and there are five of them.
        const QStringList paragraphs = ui.messages[0].text.split("\r\n\r\n");
        QCOMPARE(paragraphs.size(), 5);
        QCOMPARE(paragraphs[0], QString("Error 842001. A normal instance of Excel could not be created."));
        QVERIFY(paragraphs[4].startsWith("4. All versions of Excel are supported"));

        // A throwing check and an empty std::function both count as not running.
        QVERIFY(!IsExcelRunning([]() -> bool { throw std::runtime_error("no instance"); }));
        QVERIFY(!IsExcelRunning({}));
        QVERIFY(IsExcelRunning([] { return true; }));
        // When nothing runs, WarnExcelOpen asks nothing and returns false. ui still holds only the
        // message from the failed check above.
        QVERIFY(!WarnExcelOpen(ui, [] { return false; }));
        QCOMPARE(ui.messages.size(), 1); // nothing asked
    }
};

QTEST_GUILESS_MAIN(TestBatchRun)
#include "test_batch_run.moc"
