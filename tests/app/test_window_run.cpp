// A real run through the window: workbooks made by LibreOffice, the output folder chosen with
// the browse button, "Start Deleting" clicked, and the saved workbooks read back.
#include "form1.h"
#include "libreoffice.h"
#include "scripted_form.h"
#include "test_support.h"
#include "workbook_io.h"
#include "workbook_layouts.h"
#include "writer_route.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <mutex>

using namespace tl;
using test::book;
using test::sheet;

namespace {

QList<QStringList> sheetRows(const QList<SheetTexts>& sheets, const QString& name) {
    for (const SheetTexts& s : sheets)
        if (s.name == name)
            return s.rows;
    return {{"<no sheet " + name + ">"}};
}

// The first texts that are not empty of a row (or a column) of `rows`, as the preview names them.
QStringList firstTexts(const QList<QStringList>& rows, int number, bool column) {
    QStringList texts;
    const QStringList line = column ? [&] {
        QStringList c;
        for (const QStringList& r : rows)
            c << r.value(number - 1);
        return c;
    }()
                                    : rows.value(number - 1);
    for (const QString& t : line)
        if (!t.isEmpty() && texts.size() < kLineTextCount)
            texts << t;
    return texts;
}

} // namespace

class TestWindowRun : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        test::isolateUserFolders(tmp_.path() + "/home");
        if (qEnvironmentVariableIsSet("TL_CLOSE_DURING_RUN"))
            return; // the child of closeDuringRunEndsEverything works on the parent's files
        QDir().mkpath(tmp_.path() + "/in/one");
        QDir().mkpath(tmp_.path() + "/in/two");
        QDir().mkpath(tmp_.path() + "/out");
        OfficeSession office;
        office.write(
            tmp_.path() + "/in/one/prices.xlsx",
            book({sheet(
                      "Prices",
                      {{"Item", "Code"}, {"bolt", "37"}, {"nut", "137"}, {"washer", "3.7"}, {"Screw", "37"}}),
                  sheet("Notes", {{"37"}, {"keep"}})}));
        office.write(tmp_.path() + "/in/two/stock.ods",
                     book({sheet("Stock", {{"a", "B"}, {"SCREW", "x"}, {"c", "d"}})}));
        office.write(tmp_.path() + "/in/one/legacy.xls", book({sheet("Old", {{"x", "screw"}, {"y", "z"}})}));
        // An older output of the same name is replaced.
        test::writeFile(tmp_.path() + "/out/prices.xlsx", "old output");
    }

    void runThroughTheWindow() {
        test::ScriptedForm1 w(libreOfficeFactory()); // also for the start-up check
        w.setProgramFolder(tmp_.path() + "/program");
        int unloads = 0;
        w.setUnloadAction([&] { ++unloads; });
        w.setRunningInstanceProbe([] { return false; });
        w.Form_Load();
        QCOMPARE(unloads, 0);
        QVERIFY2(w.ui().messages.isEmpty(), qPrintable(w.ui().messageTexts().join("\n")));

        w.ui().setNextFolder(tmp_.path() + "/out");
        QTest::mouseClick(w.PushButton10, Qt::LeftButton);
        QCOMPARE(w.Text1->text(), tmp_.path() + "/out/");

        w.fileList().append(tmp_.path() + "/in/one/prices.xlsx");
        w.fileList().append(tmp_.path() + "/in/two/stock.ods");
        w.fileList().append(tmp_.path() + "/in/one/legacy.xls");
        w.keywordList().append("37");
        w.keywordList().append("screw");
        w.Combo1->setCurrentIndex(0); // the whole cell
        w.Check2->setChecked(true);   // any letter case
        w.Option1->setChecked(true);  // rows

        QVERIFY(test::runToEnd(w, [&] { QTest::mouseClick(w.PushButton7, Qt::LeftButton); }));
        QCOMPARE(w.ui().messageTexts(), QStringList{"Done."});
        QCOMPARE(w.ProgressBar1->value(), 0);
        QCOMPARE(w.ProgressBar1->text(), QString("Progress Bar"));
        QCOMPARE(w.ui().pointer(), Pointer::Default);
        QVERIFY(!w.running());

        const QList<SheetTexts> prices = readWorkbookTexts(tmp_.path() + "/out/prices.xlsx");
        QCOMPARE(sheetRows(prices, "Prices"),
                 (QList<QStringList>{{"Item", "Code"}, {"nut", "137"}, {"washer", "3.7"}}));
        QCOMPARE(sheetRows(prices, "Notes"), (QList<QStringList>{{"keep"}}));
        const QList<SheetTexts> stock = readWorkbookTexts(tmp_.path() + "/out/stock.ods");
        QCOMPARE(sheetRows(stock, "Stock"), (QList<QStringList>{{"a", "B"}, {"c", "d"}}));
        const QList<SheetTexts> legacy = readWorkbookTexts(tmp_.path() + "/out/legacy.xls");
        QCOMPARE(sheetRows(legacy, "Old"), (QList<QStringList>{{"y", "z"}}));
        // Each file keeps its own format.
        QVERIFY(test::readFile(tmp_.path() + "/out/prices.xlsx").startsWith("PK"));
        QVERIFY(test::readFile(tmp_.path() + "/out/legacy.xls").startsWith("\xD0\xCF\x11\xE0"));
        // The sources are untouched.
        QCOMPARE(sheetRows(readWorkbookTexts(tmp_.path() + "/in/two/stock.ods"), "Stock").size(), 3);
    }

    // The window takes the native route where it gives the office's result, and its summary
    // names the route of every file, with why a file went to the office.
    void doneBoxNamesEachRoute() {
        test::ScriptedForm1 w;
        w.setSpreadsheetFactory(
            ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Auto,
                                 [&w](const QString& source, const ooxml::RouteNote& note) {
                                     w.noteRoute(source, ooxml::routeText(note));
                                 }));
        w.setProgramFolder(tmp_.path() + "/program");
        w.setUnloadAction([] {});
        w.setRunningInstanceProbe([] { return false; });
        QDir().mkpath(tmp_.path() + "/out-routes");
        w.Text1->setText(tmp_.path() + "/out-routes");
        w.Combo1->addItems({"Cell Matching Keyword", "Cell Containing Keyword"});
        w.Combo1->setCurrentIndex(0);
        w.Check2->setChecked(true);
        w.Option1->setChecked(true);
        w.fileList().append(tmp_.path() + "/in/one/prices.xlsx");
        w.fileList().append(tmp_.path() + "/in/one/legacy.xls");
        w.keywordList().append("screw");
        QVERIFY(test::runToEnd(w));
        QCOMPARE(w.ui().messageTexts(), QStringList{"Done."});
        QCOMPARE(w.ui().messages.back().details,
                 QString("2 of 2 files saved.\n"
                         "\n"
                         "Deleted:\n"
                         "prices.xlsx: 1 row, in-process\n"
                         "legacy.xls: 1 row, by LibreOffice (the native route reads only .xlsx and .xlsm "
                         "workbooks)"));
        QCOMPARE(sheetRows(readWorkbookTexts(tmp_.path() + "/out-routes/prices.xlsx"), "Prices").size(), 4);
        QCOMPARE(sheetRows(readWorkbookTexts(tmp_.path() + "/out-routes/legacy.xls"), "Old"),
                 (QList<QStringList>{{"y", "z"}}));
    }

    // An Excel 95 workbook is saved as Excel 97-2003 under its own name, and the Done box says so.
    void doneBoxTellsAFormatChange() {
        const QString source = tmp_.path() + "/in-old/old95.xls";
        const QString made = test::writeOldExcel(source, "Excel 95", {"keep", "screw", "keep too"});
        QVERIFY2(made.isEmpty(), qPrintable(made));
        test::ScriptedForm1 w(libreOfficeFactory());
        w.setProgramFolder(tmp_.path() + "/program");
        w.setUnloadAction([] {});
        w.setRunningInstanceProbe([] { return false; });
        QDir().mkpath(tmp_.path() + "/out-old");
        w.Text1->setText(tmp_.path() + "/out-old");
        w.Combo1->addItems({"Cell Matching Keyword", "Cell Containing Keyword"});
        w.Combo1->setCurrentIndex(0);
        w.Option1->setChecked(true);
        w.fileList().append(source);
        w.keywordList().append("screw");
        QVERIFY(test::runToEnd(w));
        QCOMPARE(w.ui().messageTexts(), QStringList{"Done."});
        QCOMPARE(w.ui().messages.back().details,
                 QString("1 of 1 file saved.\n"
                         "\n"
                         "Deleted:\n"
                         "old95.xls: 1 row (saved as Excel 97–2003; the source was Excel 95)"));
        QVERIFY(test::isExcel97(test::readFile(tmp_.path() + "/out-old/old95.xls")));
        QCOMPARE(readWorkbookTexts(tmp_.path() + "/out-old/old95.xls").at(0).rows,
                 (QList<QStringList>{{"keep"}, {"keep too"}}));
    }

    void columnsContainingKeyword() {
        test::ScriptedForm1 w(libreOfficeFactory());
        w.setProgramFolder(tmp_.path() + "/program");
        w.setUnloadAction([] {});
        w.setRunningInstanceProbe([] { return false; });
        QDir().mkpath(tmp_.path() + "/out2");
        w.Combo1->addItems({"Cell Matching Keyword", "Cell Containing Keyword"});
        w.Combo1->setCurrentIndex(1);
        w.Check2->setChecked(false);
        w.Option2->setChecked(true);
        w.Text1->setText(tmp_.path() + "/out2");
        w.fileList().append(tmp_.path() + "/in/two/stock.ods");
        w.keywordList().append("B");
        w.keywordList().append("CRE");
        QVERIFY(test::runToEnd(w));
        QCOMPARE(w.ui().messageTexts(), QStringList{"Done."});
        // Column B holds "B"; column A holds "SCREW", which contains "CRE".
        QCOMPARE(sheetRows(readWorkbookTexts(tmp_.path() + "/out2/stock.ods"), "Stock"),
                 (QList<QStringList>{{""}}));
    }

    // The preview, on either route, lists exactly what the run started from it deletes: each
    // workbook's output is its source without the rows (or columns) listed, each listed with the
    // texts it holds in the source, and the run's report names the same; a file the run fails
    // shows why. Nothing is saved until the run.
    void previewListsWhatTheRunDeletes_data() {
        QTest::addColumn<int>("route");
        QTest::addColumn<bool>("columns");
        QTest::newRow("in-process, rows") << int(ooxml::EngineChoice::Auto) << false;
        QTest::newRow("in-process, columns") << int(ooxml::EngineChoice::Auto) << true;
        QTest::newRow("office, rows") << int(ooxml::EngineChoice::Office) << false;
        QTest::newRow("office, columns") << int(ooxml::EngineChoice::Office) << true;
    }
    void previewListsWhatTheRunDeletes() {
        QFETCH(int, route);
        QFETCH(bool, columns);
        // The route tests' workbooks whose texts no deletion changes.
        const QString in = tmp_.path() + "/preview-in";
        const QStringList names{"plain.xlsx", "merges_panes_links.xlsx", "with_table.xlsx",
                                "validations_formats.xlsx", "broken.xlsx"};
        if (!QFileInfo::exists(in + "/plain.xlsx")) {
            QProcess make;
            make.start("/usr/bin/python3",
                       {qEnvironmentVariable("TL_SOURCE_DIR") + "/tests/ooxml/make_writer_cases.py", in});
            QVERIFY(make.waitForFinished(120000));
            QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
            test::writeFile(in + "/broken.xlsx", "this is no workbook");
        }
        const QString out = tmp_.path() + "/preview-out-" + QString::number(qHash(QTest::currentDataTag()));
        QDir().mkpath(out);

        test::ScriptedForm1 w;
        std::mutex routesMutex;
        QStringList routes;
        w.setSpreadsheetFactory(ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice(route),
                                                     [&](const QString&, const ooxml::RouteNote& note) {
                                                         std::lock_guard lock(routesMutex);
                                                         routes << (note.native ? "native" : "office");
                                                     }));
        w.setProgramFolder(tmp_.path() + "/program");
        w.setUnloadAction([] {});
        w.setRunningInstanceProbe([] { return false; });
        w.Text1->setText(out);
        w.Combo1->addItems({"Cell Matching Keyword", "Cell Containing Keyword"});
        w.Combo1->setCurrentIndex(0);
        (columns ? w.Option2 : w.Option1)->setChecked(true);
        for (const QString& name : names)
            w.fileList().append(in + "/" + name);
        w.keywordList().append(columns ? "dropcol" : "drop");

        // Back first: nothing is saved.
        w.ui().setNextPreviewChoice(PreviewChoice::Back);
        QVERIFY(test::runToEnd(w, [&] { w.PreviewAction->trigger(); }));
        QCOMPARE(w.ui().previews.size(), 1);
        QVERIFY(w.ui().messages.isEmpty());
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
        const QList<PreviewFile> preview = w.ui().previews.front().files;
        {
            // Each of the four workbooks took the route asked for; the broken one, none.
            std::lock_guard lock(routesMutex);
            QCOMPARE(routes, QStringList(4, route == int(ooxml::EngineChoice::Office) ? "office" : "native"));
        }

        // Then the run from the preview, its report saved from the Done box.
        const QString report = out + "-report.csv";
        w.ui().clearRecord();
        w.ui().setNextPreviewChoice(PreviewChoice::Run);
        w.ui().setNextAnswer(Answer::Ok);  // the broken file's report
        w.ui().setNextAnswer(Answer::Yes); // the Done box: "Save Report..."
        w.ui().setNextSaveFile(report);
        QVERIFY(test::runToEnd(w, [&] { w.PreviewAction->trigger(); }));
        QCOMPARE(w.ui().previews.size(), 1);
        QCOMPARE(w.ui().previews.front().files, preview);
        // The run reports the broken file as it always does; the preview showed the same reason.
        QCOMPARE(w.ui().messages.size(), 2);
        QCOMPARE(w.ui().messages.front().caption, QString("Application Error"));
        const QString failure = w.ui().messages.front().text;
        QCOMPARE(w.ui().messages.back().text, QString("Done."));
        QVERIFY(!w.running());
        QCOMPARE(preview.size(), names.size());
        // Both routes show the same preview: the office's rows come after the in-process ones.
        static QMap<bool, QList<PreviewFile>> byMode;
        if (byMode.contains(columns))
            QCOMPARE(preview, byMode.value(columns));
        byMode.insert(columns, preview);
        QStringList listed; // as the report writes them
        OfficeSession office;
        for (const PreviewFile& file : preview) {
            if (file.source.endsWith("broken.xlsx")) {
                QVERIFY(!file.refusal.isEmpty());
                QVERIFY2(failure.startsWith(file.refusal + "\r\n"),
                         qPrintable(failure + " / " + file.refusal));
                QVERIFY(file.lines.isEmpty());
                QVERIFY(!QFileInfo::exists(out + "/broken.xlsx"));
                continue;
            }
            QVERIFY2(file.refusal.isEmpty(), qPrintable(file.source + ": " + file.refusal));
            QVERIFY2(!file.lines.isEmpty(), qPrintable(file.source));
            const QList<SheetTexts> source = office.read(file.source);
            const QList<SheetTexts> saved = office.read(out + "/" + QFileInfo(file.source).fileName());
            for (const SheetTexts& sheet : source) {
                QList<QStringList> rows = sheet.rows;
                QList<int> gone;
                for (const PreviewLine& line : file.lines) {
                    if (line.sheet != sheet.name)
                        continue;
                    QCOMPARE(line.column, columns);
                    QCOMPARE(line.texts, firstTexts(sheet.rows, line.number, columns));
                    gone << line.number;
                    QStringList fields{
                        file.source,  line.sheet,   columns ? "column" : "row", QString::number(line.number),
                        line.keyword, line.cellText};
                    for (int i = 0; i < kLineTextCount; ++i)
                        fields << line.texts.value(i);
                    listed << fields.join(u',');
                }
                // From the last, so that the numbers still hold.
                std::sort(gone.rbegin(), gone.rend());
                for (int n : gone) {
                    if (columns) {
                        for (QStringList& r : rows)
                            if (n <= r.size())
                                r.removeAt(n - 1);
                    } else {
                        rows.removeAt(n - 1);
                    }
                }
                QCOMPARE(test::withoutTrailingEmpties(sheetRows(saved, sheet.name)),
                         test::withoutTrailingEmpties(rows));
            }
        }
        QStringList reported;
        for (const QString& line : QString::fromUtf8(test::readFile(report)).split(u'\n', Qt::SkipEmptyParts))
            if (line.contains(columns ? ",column," : ",row,"))
                reported << line;
        listed.sort();
        reported.sort();
        QCOMPARE(reported, listed);
    }

    // Results that would replace originals: the window asks once, before the first file, and a
    // No (also the keyboard's default) ends the run with nothing changed.
    void replacingOriginalsIsAskedFirst_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("no") << int(Answer::No);
        QTest::newRow("yes") << int(Answer::Yes);
    }
    void replacingOriginalsIsAskedFirst() {
        QFETCH(int, answer);
        const QString folder = tmp_.path() + "/own-" + QTest::currentDataTag();
        QDir().mkpath(folder + "/old");
        for (const QString name : {"prices.xlsx", "legacy.xls"})
            QVERIFY(QFile::copy(tmp_.path() + "/in/one/" + name, folder + "/" + name));
        QVERIFY(QFile::copy(tmp_.path() + "/in/two/stock.ods", folder + "/old/stock.ods"));
        const QByteArray prices = test::readFile(folder + "/prices.xlsx");
        const QByteArray legacy = test::readFile(folder + "/legacy.xls");

        test::ScriptedForm1 w(libreOfficeFactory());
        w.setProgramFolder(tmp_.path() + "/program");
        w.setUnloadAction([] {});
        w.setRunningInstanceProbe([] { return false; });
        w.Combo1->addItems({"Cell Matching Keyword", "Cell Containing Keyword"});
        w.Combo1->setCurrentIndex(0);
        w.Check2->setChecked(true);
        w.Text1->setText(folder);
        w.fileList().append(folder + "/old/stock.ods"); // its output goes beside, and replaces nothing
        w.fileList().append(folder + "/prices.xlsx");
        w.fileList().append(folder + "/legacy.xls");
        w.keywordList().append("screw");
        w.ui().setNextAnswer(Answer(answer));
        QVERIFY(test::runToEnd(w));

        QVERIFY(!w.ui().messages.isEmpty());
        const ShownMessage question = w.ui().messages.first();
        QCOMPARE(question.text,
                 QString("2 original workbooks on the list would be replaced by results of this "
                         "run: the output folder holds them.\r\n\r\nWould you like to proceed "
                         "anyway?"));
        QCOMPARE(question.buttons, Buttons::YesNoDefaultNo);
        QVERIFY(!w.running());
        if (Answer(answer) == Answer::No) {
            QCOMPARE(w.ui().messages.size(), 1); // no "Done.": nothing was done
            QCOMPARE(test::readFile(folder + "/prices.xlsx"), prices);
            QCOMPARE(test::readFile(folder + "/legacy.xls"), legacy);
            QVERIFY(!QFileInfo::exists(folder + "/stock.ods"));
            QCOMPARE(w.ui().pointer(), Pointer::Default);
            return;
        }
        QCOMPARE(w.ui().messageTexts().mid(1), QStringList{"Done."});
        QCOMPARE(sheetRows(readWorkbookTexts(folder + "/prices.xlsx"), "Prices"),
                 (QList<QStringList>{{"Item", "Code"}, {"bolt", "37"}, {"nut", "137"}, {"washer", "3.7"}}));
        QCOMPARE(sheetRows(readWorkbookTexts(folder + "/stock.ods"), "Stock"),
                 (QList<QStringList>{{"a", "B"}, {"c", "d"}}));
    }

    // "Stop" in the middle of a big workbook, on either route: that workbook is given up (no
    // output, no save folder left, its office ended and its temporary folder gone), the file done
    // before it stays done, the one after it is not started, and the box says "Stopped.".
    void stopMidWorkbook_data() {
        QTest::addColumn<int>("route");
        QTest::addColumn<bool>("whileOfficeWorks"); // else at the big workbook's first deletion
        QTest::newRow("native, at a deletion") << int(ooxml::EngineChoice::Native) << false;
        QTest::newRow("office, at a deletion") << int(ooxml::EngineChoice::Office) << false;
        QTest::newRow("office, while it loads") << int(ooxml::EngineChoice::Office) << true;
    }
    void stopMidWorkbook() {
        QFETCH(int, route);
        QFETCH(bool, whileOfficeWorks);
        const QString in = tmp_.path() + "/stop-in";
        if (!QFileInfo::exists(in + "/big.xlsx")) {
            for (const auto& [name, rows] :
                 {std::pair{"small.xlsx", 3}, {"big.xlsx", 60000}, {"after.xlsx", 3}}) {
                const QString made = test::writeRowsWorkbook(in + "/" + name, rows, 1000);
                QVERIFY2(made.isEmpty(), qPrintable(made));
            }
        }
        const QString out = tmp_.path() + "/stop-out-" +
                            QString::number(QTest::currentDataTag()[0] == 'n' ? 0
                                            : whileOfficeWorks                ? 2
                                                                              : 1);
        QDir().mkpath(out);
        // The offices' own temporary folders go here, so that what is left of them shows.
        const QString officeTemp = out + "-tmp";
        QDir().mkpath(officeTemp);
        const QByteArray oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(officeTemp));
        auto restoreTemp = qScopeGuard([&] { qputenv("TMPDIR", oldTemp); });

        test::ScriptedForm1 w;
        w.setSpreadsheetFactory(ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice(route)));
        w.setProgramFolder(tmp_.path() + "/program");
        w.setUnloadAction([] {});
        w.setRunningInstanceProbe([] { return false; });
        w.Text1->setText(out);
        w.Combo1->addItems({"Cell Matching Keyword", "Cell Containing Keyword"});
        w.Combo1->setCurrentIndex(0);
        w.Option1->setChecked(true);
        for (const char* name : {"small.xlsx", "big.xlsx", "after.xlsx"})
            w.fileList().append(in + "/" + name);
        w.keywordList().append("drop");

        struct StopAtBigDeletion : DeletionListener {
            test::ScriptedForm1* w = nullptr;
            QString current;
            std::atomic<bool> clicked{false};
            void sheetStarted(const QString&) override {}
            void deleted(const Deletion&) override {
                if (!w || clicked)
                    return;
                // The big workbook is the one whose progress text the window shows.
                test::onWindowThread(w, [this] {
                    if (w->progressText().contains("big.xlsx") && !clicked.exchange(true))
                        QTest::mouseClick(w->PushButton7, Qt::LeftButton);
                });
            }
        } atDeletion;
        QTimer whileWorking;
        if (whileOfficeWorks) {
            // The click comes while the office has the big workbook in hand.
            whileWorking.setInterval(20);
            QObject::connect(&whileWorking, &QTimer::timeout, &w, [&] {
                if (w.progressText().contains("big.xlsx") &&
                    !test::officeChildren(pid_t(QCoreApplication::applicationPid())).isEmpty()) {
                    whileWorking.stop();
                    atDeletion.clicked = true;
                    QTest::mouseClick(w.PushButton7, Qt::LeftButton);
                }
            });
            whileWorking.start();
        } else {
            atDeletion.w = &w;
        }
        w.setDeletionListener(&atDeletion);
        QVERIFY(test::runToEnd(w));
        QVERIFY(atDeletion.clicked);
        QCOMPARE(w.ui().messageTexts(), QStringList{"Stopped."});
        QCOMPARE(w.ui().messages.back().details, "1 of 3 files saved.\n\nDeleted:\nsmall.xlsx: 1 row\n\n" +
                                                     in + "/big.xlsx: not processed (stopped)\n" + in +
                                                     "/after.xlsx: not processed (stopped)");
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"small.xlsx"});
        QVERIFY(test::officeChildren(pid_t(QCoreApplication::applicationPid())).isEmpty());
        QCOMPARE(QDir(officeTemp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{});
    }

    // Closing the window in the middle of a real run ends the program at once, and with it the
    // office it started. Runs this test program again as a child that closes its window at the
    // first deletion; its offices carry the child's own temporary folder in their command line.
    void closeDuringRunEndsEverything() {
        if (qEnvironmentVariableIsSet("TL_CLOSE_DURING_RUN"))
            QSKIP("this is the child's half");
        const QString childTemp = tmp_.path() + "/child-temp";
        QDir().mkpath(childTemp);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TL_CLOSE_DURING_RUN", tmp_.path());
        env.insert("TMPDIR", childTemp);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"childClosesDuringRun"});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0); // 3: the run went on after the close; 4: no office seen
        QVERIFY(!QFile::exists(tmp_.path() + "/out3/prices.xlsx"));
        // No office of the child outlives it.
        QStringList left;
        for (int wait = 0; wait < 50; ++wait) {
            left = test::processesWhoseCommandLineHolds(QFile::encodeName(childTemp));
            if (left.isEmpty())
                break;
            QTest::qWait(100);
        }
        QVERIFY2(left.isEmpty(), qPrintable("still running: " + left.join(' ')));
    }

    void childClosesDuringRun() {
        const QString parentTmp = qEnvironmentVariable("TL_CLOSE_DURING_RUN");
        if (parentTmp.isEmpty())
            QSKIP("started by closeDuringRunEndsEverything only");
        struct CloseAtFirstDeletion : DeletionListener {
            test::ScriptedForm1* w = nullptr;
            void deleted(const Deletion&) override {
                // The office at work must be visible to the parent's search, or that proves nothing.
                if (test::processesWhoseCommandLineHolds(QFile::encodeName(QDir::tempPath())).isEmpty())
                    std::_Exit(4);
                test::onWindowThread(w, [this] { w->close(); });
            }
        } closer;
        test::ScriptedForm1 w(libreOfficeFactory());
        closer.w = &w;
        w.setRunningInstanceProbe([] { return false; });
        w.setDeletionListener(&closer);
        w.Combo1->addItems({"Cell Matching Keyword", "Cell Containing Keyword"});
        w.Combo1->setCurrentIndex(0);
        QDir().mkpath(parentTmp + "/out3");
        w.Text1->setText(parentTmp + "/out3");
        w.fileList().append(parentTmp + "/in/one/prices.xlsx");
        w.keywordList().append("37");
        w.show();
        QVERIFY(test::runToEnd(w));
        std::_Exit(3); // only reached when closing did not end the program
    }
};

QTEST_MAIN(TestWindowRun)
#include "test_window_run.moc"
