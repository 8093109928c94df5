// tamberline-batch: its command line, the report's numbering, and real runs of the built command
// over a small folder tree on the real LibreOffice.
#include "batch_command.h"
#include "batch_options.h"
#include "batch_report.h"
#include "batch_run.h"
#include "console_ui.h"
#include "paths.h"
#include "run_summary.h"
#include "save_folder.h"
#include "test_support.h"
#include "workbook_io.h"
#include "workbook_layouts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tl;
using test::book;
using test::sheet;

// Registered so that QTest data columns can carry the parser's action and a file status.
Q_DECLARE_METATYPE(tl::ParsedArguments::Action)
Q_DECLARE_METATYPE(tl::FileStatus)

namespace {

// exitCode stays -1 when the command timed out or did not exit normally. out and err stay empty
// after a timeout.
struct CommandRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The report's header: the six columns it always had, then the first texts of the deleted line.
const QString kHeader =
    QStringLiteral("source,sheet,deleted,number,keyword,cell text,line text 1,line text 2,"
                   "line text 3,line text 4,line text 5");

// TL_BIN_DIR names the folder of the built programs, so these tests run the real command in a
// process of its own.
QString batchExecutable() {
    return qEnvironmentVariable("TL_BIN_DIR") + QStringLiteral("/tamberline-batch");
}

// Waits at most 300000 ms, five minutes. A command still running then is killed and waited for, so
// no child outlives the test, and the empty CommandRun is returned.
CommandRun runCommand(const QStringList& arguments) {
    QProcess process;
    process.start(batchExecutable(), arguments);
    CommandRun run;
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash gives -1 rather than whatever exitCode would report for it.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The command with arguments that are bytes, not text: QProcess would encode them as UTF-8, so
// a small exec in between turns hexadecimal back into the bytes.
CommandRun runCommandBytes(const QList<QByteArray>& arguments) {
    // The program path also goes through hex, taken as the file system's bytes, so every element
    // of the argument list is bytes.
    QStringList hex{QString::fromLatin1(QFile::encodeName(batchExecutable()).toHex())};
    for (const QByteArray& a : arguments)
        hex << QString::fromLatin1(a.toHex());
    // python's execv replaces the interpreter with the command in the same process, so the exit
    // code, standard output and standard error read below are the command's own.
    QProcess process;
    process.start(
        QStringLiteral("python3"),
        QStringList{QStringLiteral("-c"), QStringLiteral("import os, sys\n"
                                                         "a = [bytes.fromhex(x) for x in sys.argv[1:]]\n"
                                                         "os.execv(a[0], a)\n")} +
            hex);
    CommandRun run;
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The sources named on a report's status lines, in order.
QStringList reportedSources(const QString& report) {
    QStringList sources;
    for (const QString& line : QString::fromUtf8(test::readFile(report)).split(u'\n', Qt::SkipEmptyParts)) {
        // A status line's source is the field before ",,status,,,". at > 0 skips the header and
        // any line without that marker. A quoted source keeps its quotes here.
        const qsizetype at = line.indexOf(QStringLiteral(",,status,,,"));
        if (at > 0)
            sources << line.left(at);
    }
    return sources;
}

// Every file under `root` with its bytes and modification time, for "nothing changed" checks.
QStringList snapshot(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // Each entry holds the path, the modification time in ms and the content as hex. Any
        // write, touch, new file or removed file therefore changes the sorted list.
        entries << path + u' ' + QString::number(info.lastModified().toMSecsSinceEpoch()) + u' ' +
                       QString::fromLatin1(test::readFile(path).toHex());
    }
    entries.sort();
    return entries;
}

// Flattens read-back sheets to text: each sheet name on its own line, then each row's shown texts
// joined by '|'. The tree's sub/a.xlsx after its run gives "Data\nDrop\nkeep\n".
QString texts(const QList<SheetTexts>& sheets) {
    QString s;
    for (const SheetTexts& sheet : sheets) {
        s += sheet.name + u'\n';
        for (const QStringList& row : sheet.rows)
            s += row.join(u'|') + u'\n';
    }
    return s;
}

} // namespace

// One OfficeSession is started for the case and used to write the test workbooks and read outputs
// back. The tree and the keyword file are made once in initTestCase and shared by later tests,
// which write only to folders of their own under tmp_.
class TestBatchCli : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    QString tree_;
    QString keywordFile_;
    std::unique_ptr<OfficeSession> office_;

    QString path(const QString& relative) const { return tmp_.path() + u'/' + relative; }
    // mkpath also succeeds when the folder already exists, so a call with the same name returns
    // the same folder.
    QString newFolder(const QString& relative) const {
        QDir().mkpath(path(relative));
        return path(relative);
    }
    // Both keyword sources are given, the --keyword word first. --ext xl* limits the walk to the
    // Excel names in the tree, so notes.csv is left out.
    QStringList treeArguments(const QString& out, const QString& report) const {
        return {QStringLiteral("--out"),
                out,
                QStringLiteral("--keyword"),
                QStringLiteral("drop"),
                QStringLiteral("--keywords"),
                keywordFile_,
                QStringLiteral("--report"),
                report,
                QStringLiteral("--ext"),
                QStringLiteral("xl*"),
                tree_};
    }
    // The report of a run over the tree with treeArguments(); `saved` is the status of each
    // file that was not refused. Each opened workbook says which route it took: the .xlsx ones
    // in-process, the others (and the damaged one, which neither route opens) not.
    QStringList treeReport(const QString& saved) const {
        // Deletions follow keyword order: "drop" takes rows 3, 4 and 6 of Data, then "obsolete"
        // takes row 5, each numbered as in the source. b.xls row 2 matches "12.5%" because its
        // 0.125 shows as a percentage, while the plain 0.125 in row 4 stays. broken.xlsx has no
        // route line, and reportLines cuts off its reason.
        const QString t = tree_;
        return {
            kHeader,
            t + "/a.xlsx,Data,row,3,drop,drop,drop,2,x,,",
            t + "/a.xlsx,Data,row,4,drop,drop,pear,drop,y,,",
            t + "/a.xlsx,Data,row,6,drop,drop,drop,6,z,,",
            t + "/a.xlsx,Data,row,5,obsolete,obsolete,plum,5,obsolete,,",
            t + "/a.xlsx,Notes,row,1,drop,drop,drop,,,,",
            t + "/a.xlsx,,route,,,native",
            t + "/a.xlsx,,status,,," + saved,
            t + "/b.xls,S,row,2,12.5%,12.5%,12.5%,,,,",
            t + "/b.xls,S,row,3,\"a,\"\"b\"\"\",\"a,\"\"b\"\"\",\"a,\"\"b\"\"\",,,,",
            t + "/b.xls,,route,,,office: the native route reads only .xlsx and .xlsm workbooks",
            t + "/b.xls,,status,,," + saved,
            t + "/broken.xlsx,,status,,,failed: ",
            t + "/sub/a.xlsx,Data,row,1,drop,drop,drop,,,,",
            t + "/sub/a.xlsx,,route,,,native",
            t + "/sub/a.xlsx,,status,,," + saved,
        };
    }
    // The report's lines with the failed file's reason, which follows "failed: ", cut off into
    // `reason`.
    QStringList reportLines(const QString& report, QString* reason = nullptr) const {
        QStringList lines = QString::fromUtf8(test::readFile(report)).split(u'\n', Qt::SkipEmptyParts);
        const QString failed = tree_ + QStringLiteral("/broken.xlsx,,status,,,failed: ");
        for (QString& line : lines) {
            if (!line.startsWith(failed))
                continue;
            if (reason)
                *reason = line.mid(failed.size());
            // The line is cut back to the prefix, so comparing with treeReport ignores the wording
            // of the reason.
            line = failed;
        }
        return lines;
    }

private slots:
    void initTestCase();
    void parsing_data();
    void parsing();
    void originalNumbers_data();
    void originalNumbers();
    void sameNamedSourcesShareOneJob();
    void keptRowsAreReportedAndSummed();
    void reportFieldsAreQuoted();
    void saveNoteTakesTheStatus_data();
    void saveNoteTakesTheStatus();
    void runOverTreeReportsEveryDeletion();
    void oneJobAndTwoJobsGiveTheSameFiles();
    void dryRunLeavesOutputFolderUntouched();
    void columnsContainingIgnoringCase();
    void aFailedSaveFailsThatFileOnly();
    void protectedSheetSavesWithRefusedDeletions();
    void oldExcelIsSavedAsExcel97_data();
    void oldExcelIsSavedAsExcel97();
    void refusals_data();
    void refusals();
    void reportReplacesItsFileOnlyWhenComplete();
    void reportThatCannotBeWrittenFailsTheRun();
    void inPlaceReplacesTheOriginals();
    void nothingDeletedIsACopy_data();
    void nothingDeletedIsACopy();
    void foldersTakeEveryWorkbookFormat_data();
    void foldersTakeEveryWorkbookFormat();
    void shardOfFollowsTheFileName_data();
    void shardOfFollowsTheFileName();
    void shardsTogetherTakeEveryFileOnce();
    void namesThatAreNotTextAreNamed();
    void abandonedSaveFoldersAreRemoved();
    void childHoldsASaveFolder();
    void keywordEndingInSpaceIsNamedOnce();
    void aFileGivenTwiceIsProcessedOnce();
    void outputsInsideTheTreeAreNotTakenAgain();
    void reportOnStandardOutput();
    void reportTellsTheLineTexts_data();
    void reportTellsTheLineTexts();
    void liveBarShowsWhereTheScanIs();
    void interruptGivesUpTheWorkbookInHand_data();
    void interruptGivesUpTheWorkbookInHand();
    // Ends the office session when the case is over, before the test object and its temporary
    // folder are destroyed.
    void cleanupTestCase() { office_.reset(); }
};

void TestBatchCli::initTestCase() {
    QVERIFY(tmp_.isValid());
    // The same binary is started again as a child with this variable set, and the child needs only
    // tmp_.
    if (qEnvironmentVariableIsSet("TL_SAVE_FOLDER_CHILD"))
        return; // the child of abandonedSaveFoldersAreRemoved needs none of it
    QVERIFY2(QFileInfo(batchExecutable()).isExecutable(), qPrintable(batchExecutable()));
    // The office session writes the test workbooks in their real formats and reads outputs back
    // for checking.
    office_ = std::make_unique<OfficeSession>();

    // The tree: root/a.xlsx, root/b.xls, root/broken.xlsx, an owner file the walk skips, and
    // root/sub/a.xlsx, whose output replaces that of root/a.xlsx.
    tree_ = newFolder(QStringLiteral("tree"));
    newFolder(QStringLiteral("tree/sub"));
    WorkbookLayout a;
    // Data holds "drop" in three rows, in column A or B, and "obsolete" in one row, so both
    // keyword order and original numbering show in the report.
    a.sheets = {sheet(QStringLiteral("Data"), {{"Name", "Qty", "Note"},
                                               {"apple", "1", "keep"},
                                               {"drop", "2", "x"},
                                               {"pear", "drop", "y"},
                                               {"plum", "5", "obsolete"},
                                               {"drop", "6", "z"},
                                               {"fig", "7", "last"}}),
                sheet(QStringLiteral("Notes"), {{"drop"}, {"keep"}})};
    office_->write(tree_ + QStringLiteral("/a.xlsx"), a);
    WorkbookLayout b;
    // The cell 0.125 with the format 0.0% shows as "12.5%" and matches that keyword. The third row
    // holds a comma and quotes, which the report must quote.
    b.sheets = {sheet(
        QStringLiteral("S"),
        {{"v"}, {CellLayout(QStringLiteral("0.125"), QStringLiteral("0.0%"))}, {"a,\"b\""}, {"0.125"}})};
    office_->write(tree_ + QStringLiteral("/b.xls"), b);
    WorkbookLayout subA;
    // With case kept, only the first row's "drop" matches. "Drop" stays, giving the output
    // "Data\nDrop\nkeep\n".
    subA.sheets = {sheet(QStringLiteral("Data"), {{"drop"}, {"Drop"}, {"keep"}})};
    office_->write(tree_ + QStringLiteral("/sub/a.xlsx"), subA);
    // Text under a workbook's name: no route can open it, so this file fails and the run exits
    // with SomeFailed.
    test::writeFile(tree_ + QStringLiteral("/broken.xlsx"), QByteArrayLiteral("this is no workbook"));
    test::writeFile(tree_ + QStringLiteral("/~$a.xlsx"), QByteArrayLiteral("owner file"));
    // Not an xl* name, so --ext xl* leaves it out.
    test::writeFile(tree_ + QStringLiteral("/notes.csv"), QByteArrayLiteral("drop\n"));

    // "obsolete", "12.5%" and a keyword holding a comma and quotes, CR LF line ends.
    keywordFile_ = path(QStringLiteral("keywords.txt"));
    test::writeFile(keywordFile_, QByteArrayLiteral("obsolete\r\n12.5%\r\na,\"b\"\r\n"));

    // For the refusals: an empty input folder and an output folder that must stay untouched.
    newFolder(QStringLiteral("empty"));
    newFolder(QStringLiteral("refusal-out"));
    // An output folder holding a hard link to a source.
    const QString linked = newFolder(QStringLiteral("linked-out"));
    // A hard link, so the output folder holds the same file as a source under another path.
    // refusals checks that the guard still catches it.
    QVERIFY(::link(QFile::encodeName(tree_ + "/b.xls").constData(),
                   QFile::encodeName(linked + "/b.xls").constData()) == 0);
}

void TestBatchCli::parsing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<ParsedArguments::Action>("action");
    QTest::addColumn<QString>("expected"); // a summary of the command, or a part of the error

    using A = ParsedArguments::Action;
    // The defaults: rows, match rule 0, case kept, no extension, jobs 0, saving, no report and no
    // keywords.
    QTest::newRow("defaults") << QStringList{"--out", "o", "f.xlsx"} << A::Run
                              << "out=o rows rule=0 case ext= jobs=0 save report= kw=[] paths=[f.xlsx]";
    QTest::newRow("in place, one shard")
        << QStringList{"--in-place", "--shard", "3/12", "--out", "o", "f.xlsx"} << A::Run
        << "out=o rows rule=0 case ext= jobs=0 save report= kw=[] paths=[f.xlsx] in-place shard=3/12";
    QTest::newRow("refuse a format change")
        << QStringList{"--out", "o", "--refuse-format-change", "f.xls"} << A::Run
        << "out=o rows rule=0 case ext= jobs=0 save report= kw=[] paths=[f.xls] refuse-format-change";
    // The "=" form is accepted for --shard, and 1/1 is the only shard.
    QTest::newRow("the only shard") << QStringList{"--shard=1/1", "--out", "o", "f.xlsx"} << A::Run
                                    << "out=o rows rule=0 case ext= jobs=0 save report= kw=[] paths=[f.xlsx] "
                                       "shard=1/1";
    QTest::newRow("every option")
        << QStringList{"--columns", "--contains", "--ignore-case", "--dry-run", "--jobs", "3", "--ext",
                       "csv",       "--report",   "r.csv",         "--out",     "o",      "a", "b"}
        << A::Run << "out=o columns rule=1 nocase ext=csv jobs=3 dry report=r.csv kw=[] paths=[a,b]";
    QTest::newRow("keywords in the order given")
        << QStringList{"--keyword", "x", "--keywords", "k.txt", "--keyword=-y", "--out=o", "p"} << A::Run
        << "out=o rows rule=0 case ext= jobs=0 save report= kw=[x,@k.txt,-y] paths=[p]";
    // The value of --keyword is taken as given, even when it looks like an option.
    QTest::newRow("a value may begin with a dash")
        << QStringList{"--out", "o", "--keyword", "--columns", "p"} << A::Run
        << "out=o rows rule=0 case ext= jobs=0 save report= kw=[--columns] paths=[p]";
    // After "--" every argument is a path, even "--columns" and "-".
    QTest::newRow("paths after --")
        << QStringList{"--out", "o", "--", "--columns", "-"} << A::Run
        << "out=o rows rule=0 case ext= jobs=0 save report= kw=[] paths=[--columns,-]";
    // The leading dot of --ext is dropped. "." alone leaves nothing and is refused further down.
    QTest::newRow("extension with its dot")
        << QStringList{"--ext", ".xlsx", "--out", "o", "p"} << A::Run
        << "out=o rows rule=0 case ext=xlsx jobs=0 save report= kw=[] paths=[p]";
    // Parsing accepts an empty --out. The run refuses it later with its own message, as the
    // refusals rows show.
    QTest::newRow("empty output folder is the run's refusal")
        << QStringList{"--out", "", "p"} << A::Run
        << "out= rows rule=0 case ext= jobs=0 save report= kw=[] paths=[p]";
    // --help wins even with an unknown option after it.
    QTest::newRow("help") << QStringList{"--out", "o", "--help", "--bogus"} << A::Help << "";
    QTest::newRow("short help") << QStringList{"-h"} << A::Help << "";
    QTest::newRow("version") << QStringList{"--version"} << A::Version << "";

    QTest::newRow("no output folder") << QStringList{"p"} << A::UsageError << "--out";
    QTest::newRow("no path") << QStringList{"--out", "o"} << A::UsageError << "no workbook";
    QTest::newRow("unknown option") << QStringList{"--out", "o", "--rows", "p"} << A::UsageError
                                    << "'--rows'";
    QTest::newRow("short unknown option") << QStringList{"--out", "o", "-x", "p"} << A::UsageError << "'-x'";
    QTest::newRow("missing value") << QStringList{"p", "--out"} << A::UsageError << "needs a value";
    QTest::newRow("flag with value") << QStringList{"--out", "o", "--dry-run=yes", "p"} << A::UsageError
                                     << "takes no value";
    // --jobs must be a whole number of at least 1.
    QTest::newRow("jobs zero") << QStringList{"--out", "o", "--jobs", "0", "p"} << A::UsageError << "--jobs";
    QTest::newRow("jobs not a number")
        << QStringList{"--out", "o", "--jobs", "two", "p"} << A::UsageError << "--jobs";
    QTest::newRow("jobs twice") << QStringList{"--out", "o", "--jobs", "1", "--jobs", "2", "p"}
                                << A::UsageError << "more than once";
    QTest::newRow("out twice") << QStringList{"--out", "o", "--out", "q", "p"} << A::UsageError
                               << "more than once";
    QTest::newRow("empty extension") << QStringList{"--out", "o", "--ext", ".", "p"} << A::UsageError
                                     << "--ext";
    QTest::newRow("empty list file name")
        << QStringList{"--out", "o", "--keywords", "", "p"} << A::UsageError << "--keywords";
    // Every shard form other than K/N in plain digits with 1 ≤ K ≤ N is refused with the same
    // message, including a sign, a leading space, a zero and missing parts.
    for (const char* shard : {"0/3", "4/3", "1/0", "3", "1/2/3", "a/b", "-1/2", "+1/2", " 1/2", "1/"})
        QTest::newRow(qPrintable(QStringLiteral("shard ") + shard))
            << QStringList{"--out", "o", "--shard", shard, "p"} << A::UsageError << "'--shard' needs K/N";
    QTest::newRow("shard twice") << QStringList{"--out", "o", "--shard", "1/2", "--shard", "2/2", "p"}
                                 << A::UsageError << "more than once";
}

void TestBatchCli::parsing() {
    QFETCH(QStringList, arguments);
    QFETCH(ParsedArguments::Action, action);
    QFETCH(QString, expected);

    const ParsedArguments parsed = ParseBatchArguments(arguments);
    QCOMPARE(parsed.action, action);
    if (action == ParsedArguments::Action::UsageError) {
        QVERIFY2(parsed.error.contains(expected), qPrintable(parsed.error));
        return;
    }
    // Help and version carry no command to check.
    if (action != ParsedArguments::Action::Run)
        return;
    const BatchCommand& c = parsed.command;
    QStringList keywords;
    for (const KeywordSource& k : c.keywords)
        keywords << (k.isFile ? u'@' + k.text : k.text);
    // Each multi-argument arg fills the lowest free placeholders in turn: %1 and %2, then %3, then
    // %4 and %5, then %6, and finally %7 to %10. The optional parts are appended only when set,
    // matching the data rows.
    const QString summary =
        QStringLiteral("out=%1 %2 rule=%3 %4 ext=%5 jobs=%6 %7 report=%8 kw=[%9] paths=[%10]")
            .arg(c.outputFolder, c.mode == DeleteMode::Rows ? "rows" : "columns")
            .arg(c.matchRule)
            .arg(c.ignoreCase ? "nocase" : "case", c.extension)
            .arg(c.jobs)
            .arg(c.dryRun ? "dry" : "save", c.reportPath, keywords.join(u','), c.paths.join(u',')) +
        (c.inPlace ? QStringLiteral(" in-place") : QString()) +
        (c.shardCount > 0 ? QStringLiteral(" shard=%1/%2").arg(c.shard).arg(c.shardCount) : QString()) +
        (c.refuseFormatChange ? QStringLiteral(" refuse-format-change") : QString());
    QCOMPARE(summary, expected);
}

// Each row removes lines by their number at that moment and expects the numbers they had before
// the first deletion.
void TestBatchCli::originalNumbers_data() {
    QTest::addColumn<QList<int>>("removedNow"); // numbers at the moment of each deletion
    QTest::addColumn<QList<int>>("original");

    QTest::newRow("same position twice") << QList<int>{3, 3, 3} << QList<int>{3, 4, 5};
    QTest::newRow("ascending with gaps") << QList<int>{2, 4, 4} << QList<int>{2, 5, 6};
    QTest::newRow("later pass returns above") << QList<int>{5, 2, 5, 1} << QList<int>{5, 2, 7, 1};
    QTest::newRow("descending") << QList<int>{9, 5, 1} << QList<int>{9, 5, 1};
    // Each removal shifts the lines below it up by one, so current 2, 3, 4 and 5 were originally
    // 2, 4, 6 and 8.
    QTest::newRow("every other line, top down") << QList<int>{2, 3, 4, 5} << QList<int>{2, 4, 6, 8};
    QTest::newRow("just below the last removed") << QList<int>{5, 4, 4} << QList<int>{5, 4, 6};
}

void TestBatchCli::originalNumbers() {
    QFETCH(QList<int>, removedNow);
    QFETCH(QList<int>, original);
    OriginalNumbers numbers;
    QList<int> got;
    for (int now : removedNow)
        got << numbers.remove(now);
    QCOMPARE(got, original);
}

// OutputGroups groups sources by the path they would take in /out/, which is by file name. The
// three a.xlsx are at indices 0, 2 and 4, the two b.xls at 1 and 5, then c.ods. Groups come in
// order of first appearance.
void TestBatchCli::sameNamedSourcesShareOneJob() {
    const QStringList files{"/x/a.xlsx", "/y/b.xls", "/y/a.xlsx", "/z/c.ods", "/z/a.xlsx", "/x/b.xls"};
    const std::vector<std::vector<int>> expected{{0, 2, 4}, {1, 5}, {3}};
    QCOMPARE(OutputGroups(files, QStringLiteral("/out/")), expected);
}

void TestBatchCli::keptRowsAreReportedAndSummed() {
    // A kept line has six fields only, with "row kept" in the deleted column and no line texts.
    // The cell text holding a comma is quoted.
    const QList<RecordedKept> kept{
        {QStringLiteral("Data"), DeleteMode::Rows, 4, QStringLiteral("drop"), QStringLiteral("drop, it")},
        {QStringLiteral("Other"), DeleteMode::Rows, 2, QStringLiteral("x"), QStringLiteral("x")}};
    QCOMPARE(ReportLines(QStringLiteral("/in/a.xlsx"), {}, FileStatus::SavedWithRefusals, {}, kept),
             QStringLiteral("/in/a.xlsx,Data,row kept,4,drop,\"drop, it\"\n"
                            "/in/a.xlsx,Other,row kept,2,x,x\n"
                            "/in/a.xlsx,,status,,,saved with refused deletions\n"));
    // KeptSummary names each worksheet in the order given and joins them with "; ".
    QCOMPARE(KeptSummary(kept), QStringLiteral("row 4 stays in \"Data\"; row 2 stays in \"Other\""));
    QList<RecordedKept> many;
    for (int i = 1; i <= 12; ++i)
        many << RecordedKept{QStringLiteral("C"), DeleteMode::Columns, i, QStringLiteral("k"),
                             QStringLiteral("k")};
    // Twelve kept columns: the first ten are listed and the rest counted as "and 2 more". Three
    // are listed in full, with "and" before the last.
    QCOMPARE(KeptSummary(many),
             QStringLiteral("columns 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 2 more stay in \"C\""));
    QCOMPARE(KeptSummary(many.mid(0, 3)), QStringLiteral("columns 1, 2 and 3 stay in \"C\""));
}

void TestBatchCli::reportFieldsAreQuoted() {
    const QList<RecordedDeletion> deletions{{QStringLiteral("My, sheet"), DeleteMode::Columns, 3,
                                             QStringLiteral("say \"hi\""), QStringLiteral("two\nlines")}};
    // The source holding a comma is quoted on every line. A deletion without line texts still ends
    // with five empty fields, and the cell text's line break stays inside its quotes.
    QCOMPARE(
        ReportLines(QStringLiteral("/in/a,b.xlsx"), deletions, FileStatus::Saved),
        QStringLiteral(
            "\"/in/a,b.xlsx\",\"My, sheet\",column,3,\"say \"\"hi\"\"\",\"two\nlines\",,,,,\n"
            "\"/in/a,b.xlsx\",,status,,,saved\n")); // A failed file's reason is one line in the status field.
    QCOMPARE(ReportLines(QStringLiteral("/in/c.xls"), {}, FileStatus::Failed,
                         QStringLiteral("It is damaged,\r\nbadly.")),
             QStringLiteral("/in/c.xls,,status,,,\"failed: It is damaged, badly.\"\n"));
    // A reason is shown only for a failed file. With Saved it is dropped.
    QCOMPARE(ReportLines(QStringLiteral("/in/c.xls"), {}, FileStatus::Saved, QStringLiteral("ignored")),
             QStringLiteral("/in/c.xls,,status,,,saved\n"));
}

void TestBatchCli::saveNoteTakesTheStatus_data() {
    QTest::addColumn<FileStatus>("status");
    QTest::addColumn<QString>("shown");
    const QString note = QStringLiteral("saved as Excel 97–2003; the source was Excel 95");
    QTest::newRow("saved") << FileStatus::Saved << note;
    QTest::newRow("with refusals") << FileStatus::SavedWithRefusals
                                   << QStringLiteral("saved with refused deletions; ") + note;
    // A file that failed after its save is told as failed.
    QTest::newRow("failed") << FileStatus::Failed << QStringLiteral("failed: why");
}

void TestBatchCli::saveNoteTakesTheStatus() {
    QFETCH(FileStatus, status);
    QFETCH(QString, shown);
    const QString note = QStringLiteral("saved as Excel 97–2003; the source was Excel 95");
    // The note takes the place of "saved", follows "saved with refused deletions; ", and is
    // dropped for a failed file, whose status shows the reason instead.
    QCOMPARE(ReportLines(QStringLiteral("/in/old.xls"), {}, status, QStringLiteral("why"), {}, {}, note),
             QStringLiteral("/in/old.xls,,status,,,") + shown + u'\n');
    // The window's summary and report say the same.
    RunSummary summary(DeleteMode::Rows);
    FileOutcome outcome;
    outcome.source = QStringLiteral("/in/old.xls");
    outcome.output = QStringLiteral("/out/old.xls");
    outcome.status = status;
    outcome.reason = QStringLiteral("why");
    outcome.saveNote = note;
    outcome.route = QStringLiteral("office: why");
    summary.add(outcome);
    QVERIFY2(summary.reportCsv().endsWith(QStringLiteral("/in/old.xls,,status,,,") + shown + u'\n'),
             qPrintable(summary.reportCsv()));
    // A failed file is not in the Deleted section, so this check runs only for saved ones. It
    // reads 0 rows because the outcome has no deletions.
    if (status != FileStatus::Failed)
        QVERIFY2(summary.details().contains(
                     QStringLiteral("old.xls: 0 rows") +
                     (status == FileStatus::Saved ? QString()
                                                  : QStringLiteral(" (saved with refused deletions)")) +
                     QStringLiteral(" (") + note + QStringLiteral("), by LibreOffice (why)")),
                 qPrintable(summary.details()));
}

// Runs the built command over the whole tree with two jobs. --verbose adds, below the failure's
// description, where in the program it was raised.
void TestBatchCli::runOverTreeReportsEveryDeletion() {
    const QString out = newFolder(QStringLiteral("out-jobs2"));
    const QString report = path(QStringLiteral("report-jobs2.csv"));
    const CommandRun run = runCommand(QStringList{"--jobs", "2", "--verbose"} + treeArguments(out, report));
    // broken.xlsx fails, so the exit status is SomeFailed even though the other three files are
    // saved.
    QCOMPARE(run.exitCode, exitcode::SomeFailed);
    QString reason;
    QCOMPARE(reportLines(report, &reason), treeReport(QStringLiteral("saved")));
    const QString t = tree_;
    // A failed file's status carries its reason: the description the report box showed first.
    QVERIFY2(reason.startsWith("The workbook ") && !reason.contains("Quorvane"), qPrintable(reason));
    QVERIFY2(run.err.contains(reason + "\nin Quorvane2021/08/31.Form1.PushButton7_Click"),
             qPrintable(run.err));

    // The failure is the window's report, and the run went on after it.
    QVERIFY2(run.err.contains(QStringLiteral("Application Error (") + t + QStringLiteral("/broken.xlsx)")),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("in Quorvane2021/08/31.Form1.PushButton7_Click at line 122\n")),
             qPrintable(run.err));
    // The failed file's report is shown exactly once, and the run still ends with a summary of all
    // four files.
    QCOMPARE(run.err.count(QStringLiteral("Application Error")), 1);
    QVERIFY2(run.err.contains(QStringLiteral("Done. 3 of 4 files saved, 1 failed.")), qPrintable(run.err));
    // The replaced output is named before the first file starts.
    const QString warning =
        QStringLiteral("Warning: %1/a.xlsx and %1/sub/a.xlsx both go to %2/a.xlsx; the result "
                       "of the later one replaces the earlier one's.\n")
            .arg(t, out);
    QCOMPARE(run.err.count(QStringLiteral("Warning: ")), 1);
    // The warning about the shared output must come before the first progress line, "[1/4]".
    QVERIFY2(run.err.indexOf(warning) >= 0 &&
                 run.err.indexOf(warning) < run.err.indexOf(QStringLiteral("[1/4]")),
             qPrintable(run.err));
    // MultilineOption lets ^ match at every line start, so this counts lines beginning "[n/4] ":
    // one per file, the failed one included.
    QCOMPARE(run.err.count(
                 QRegularExpression(QStringLiteral("^\\[\\d/4\\] "), QRegularExpression::MultilineOption)),
             4);

    // The later a.xlsx wins; nothing else lands in the output folder, no job folder stays.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"a.xlsx", "b.xls"}));
    // sub/a.xlsx, the later source, wrote the output last. b.xls kept only its first and last
    // rows.
    QCOMPARE(texts(office_->read(out + QStringLiteral("/a.xlsx"))), QStringLiteral("Data\nDrop\nkeep\n"));
    QCOMPARE(texts(office_->read(out + QStringLiteral("/b.xls"))), QStringLiteral("S\nv\n0.125\n"));
}

// Two jobs and one job must give byte-identical reports, so report order does not depend on which
// job finishes first.
void TestBatchCli::oneJobAndTwoJobsGiveTheSameFiles() {
    const QString two = newFolder(QStringLiteral("same-jobs2"));
    const QString reportTwo = path(QStringLiteral("same-jobs2.csv"));
    QCOMPARE(runCommand(QStringList{"--jobs", "2"} + treeArguments(two, reportTwo)).exitCode,
             exitcode::SomeFailed);
    const QString one = newFolder(QStringLiteral("same-jobs1"));
    const QString report = path(QStringLiteral("same-jobs1.csv"));
    const CommandRun run = runCommand(QStringList{"--jobs", "1"} + treeArguments(one, report));
    QCOMPARE(run.exitCode, exitcode::SomeFailed);

    QCOMPARE(test::readFile(report), test::readFile(reportTwo));
    const QStringList names = QDir(one).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(names, QDir(two).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    for (const QString& name : names) {
        // Saved files carry their save time, so their displayed contents are compared.
        QCOMPARE(texts(office_->read(one + u'/' + name)), texts(office_->read(two + u'/' + name)));
    }
}

// The output folder already holds an earlier a.xlsx and a subfolder. snapshot records bytes and
// times, so a dry run that wrote or touched anything would fail the comparison.
void TestBatchCli::dryRunLeavesOutputFolderUntouched() {
    const QString out = newFolder(QStringLiteral("out-dry"));
    test::writeFile(out + QStringLiteral("/a.xlsx"), QByteArrayLiteral("an earlier output"));
    test::writeFile(out + QStringLiteral("/keep/sentinel.txt"), QByteArrayLiteral("x"));
    const QStringList before = snapshot(out);

    const QString report = path(QStringLiteral("report-dry.csv"));
    const CommandRun run = runCommand(QStringList{"--dry-run"} + treeArguments(out, report));
    QCOMPARE(run.exitCode, exitcode::SomeFailed);
    QCOMPARE(snapshot(out), before);

    // The same rows as a real run; only the status of the files not refused differs.
    QCOMPARE(reportLines(report), treeReport(QStringLiteral("not saved (dry run)")));
    // A dry run's summary counts checked files, not saved ones.
    QVERIFY2(
        run.err.contains(QStringLiteral("Done. 3 of 4 files checked, nothing saved (dry run), 1 failed.")),
        qPrintable(run.err));
}

// With --contains and --ignore-case, "old" matches "Old price", "OLD code" and a cell lower in
// column 5, so columns 2, 4 and 5 go. A column's line texts run top to bottom, so column 5 gives
// "keep" then "old".
void TestBatchCli::columnsContainingIgnoringCase() {
    const QString in = newFolder(QStringLiteral("columns"));
    WorkbookLayout layout;
    layout.sheets = {sheet(QStringLiteral("C"),
                           {{"id", "Old price", "name", "OLD code", "keep"}, {"1", "9", "x", "7", "old"}})};
    office_->write(in + QStringLiteral("/c.ods"), layout);
    const QString out = newFolder(QStringLiteral("columns-out"));
    const QString report = path(QStringLiteral("report-columns.csv"));
    const CommandRun run = runCommand({"--out", out, "--columns", "--contains", "--ignore-case", "--keyword",
                                       "old", "--ext", "ods", "--report", report, in});
    QCOMPARE(run.exitCode, exitcode::Ok);
    const QString source = in + QStringLiteral("/c.ods");
    QCOMPARE(QString::fromUtf8(test::readFile(report)),
             kHeader + u'\n' + source + QStringLiteral(",C,column,2,old,Old price,Old price,9,,,\n") +
                 source + QStringLiteral(",C,column,4,old,OLD code,OLD code,7,,,\n") + source +
                 QStringLiteral(",C,column,5,old,old,keep,old,,,\n") + source +
                 QStringLiteral(",,route,,,office: the native route reads only .xlsx and .xlsm workbooks\n") +
                 source + QStringLiteral(",,status,,,saved\n"));
    // Only the id and name columns remain.
    QCOMPARE(texts(office_->read(out + QStringLiteral("/c.ods"))), QStringLiteral("C\nid|name\n1|x\n"));
}

void TestBatchCli::aFailedSaveFailsThatFileOnly() {
    // Side by side, each job saves into a folder of its own and moves the file into place: a
    // move that cannot happen fails that file with the text a direct save would give.
    const QString out = newFolder(QStringLiteral("blocked-out"));
    // A folder named a.xlsx, with a folder inside it, stands where a.xlsx's result would be moved.
    QDir().mkpath(out + QStringLiteral("/a.xlsx/inside"));
    const QString report = path(QStringLiteral("report-blocked.csv"));
    const CommandRun run = runCommand({"--jobs", "2", "--out", out, "--keyword", "drop", "--report", report,
                                       tree_ + QStringLiteral("/a.xlsx"), tree_ + QStringLiteral("/b.xls")});
    QCOMPARE(run.exitCode, exitcode::SomeFailed);
    // Without --verbose a terminal hears what went wrong, not where in the program.
    const QString why = QStringLiteral("The workbook could not be saved as ") + out +
                        QStringLiteral("/a.xlsx: a folder of that name exists.");
    QVERIFY2(run.err.contains(why + QStringLiteral("\n")), qPrintable(run.err));
    // Without --verbose, neither the program location nor any mention of a screenshot appears.
    QVERIFY2(!run.err.contains(QStringLiteral("Quorvane")) && !run.err.contains(QStringLiteral("screenshot")),
             qPrintable(run.err));
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"a.xlsx", "b.xls"}));
    // The blocking folder keeps its content, and b.xls, handled by the other job, is saved.
    QVERIFY(QFileInfo(out + QStringLiteral("/a.xlsx/inside")).isDir());
    const QStringList statuses = QString::fromUtf8(test::readFile(report))
                                     .split(u'\n', Qt::SkipEmptyParts)
                                     .filter(QStringLiteral(",,status,,,"));
    QCOMPARE(statuses,
             (QStringList{tree_ + "/a.xlsx,,status,,,failed: " + why, tree_ + "/b.xls,,status,,,saved"}));
}

void TestBatchCli::protectedSheetSavesWithRefusedDeletions() {
    // The protected sheet refuses its deletions; the open one loses its row; the file is saved,
    // and the status, the report and the exit status say that rows that were to go stay.
    const QString in = newFolder(QStringLiteral("locked"));
    WorkbookLayout layout;
    SheetLayout locked = sheet(QStringLiteral("Locked"), {{"a"}, {"drop"}, {"b"}, {"drop"}});
    // protect marks the first sheet as protected when the office writes it.
    locked.protect = true;
    layout.sheets = {locked, sheet(QStringLiteral("Open"), {{"drop"}, {"keep"}})};
    office_->write(in + QStringLiteral("/p.ods"), layout);
    const QString out = newFolder(QStringLiteral("locked-out"));
    const QString report = path(QStringLiteral("report-locked.csv"));
    const CommandRun run =
        runCommand({"--out", out, "--keyword", "drop", "--ext", "ods", "--report", report, in});
    // Refused deletions make the exit status SomeFailed even though the file is saved.
    QCOMPARE(run.exitCode, exitcode::SomeFailed);
    const QString source = in + QStringLiteral("/p.ods");
    // Deletion lines come first, then the kept lines, then the route, then the status.
    QCOMPARE(QString::fromUtf8(test::readFile(report)),
             kHeader + u'\n' + source + QStringLiteral(",Open,row,1,drop,drop,drop,,,,\n") + source +
                 QStringLiteral(",Locked,row kept,2,drop,drop\n") + source +
                 QStringLiteral(",Locked,row kept,4,drop,drop\n") + source +
                 QStringLiteral(",,route,,,office: the native route reads only .xlsx and .xlsm workbooks\n") +
                 source + QStringLiteral(",,status,,,saved with refused deletions\n"));
    QVERIFY2(run.err.contains(source + QStringLiteral(": saved with refused deletions, 1 row deleted; rows 2 "
                                                      "and 4 stay in \"Locked\"")),
             qPrintable(run.err));
    // The command line's summary counts a save with refused deletions apart from plain saves, so
    // it reads 0 of 1.
    QVERIFY2(run.err.contains(QStringLiteral("Done. 0 of 1 files saved, 1 saved with refused deletions.")),
             qPrintable(run.err));
    // The protected sheet keeps both "drop" rows, and the open sheet has lost its first row.
    QCOMPARE(texts(office_->read(out + QStringLiteral("/p.ods"))),
             QStringLiteral("Locked\na\ndrop\nb\ndrop\nOpen\nkeep\n"));
}

// Formats the office reads but no longer writes: saved as Excel 97-2003 under their own name,
// and the status says so; with --refuse-format-change they fail as they always did.
void TestBatchCli::oldExcelIsSavedAsExcel97_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("uiName"); // the office's name of the format
    QTest::newRow("Excel 95") << "Excel 95" << false << "Microsoft Excel 95";
    QTest::newRow("Excel 4.0") << "Excel 4.0" << false << "Microsoft Excel 4.0";
    QTest::newRow("Excel 95 refused") << "Excel 95" << true << "Microsoft Excel 95";
    QTest::newRow("Excel 4.0 refused") << "Excel 4.0" << true << "Microsoft Excel 4.0";
}

void TestBatchCli::oldExcelIsSavedAsExcel97() {
    QFETCH(QString, format);
    QFETCH(bool, refuse);
    QFETCH(QString, uiName);
    // Spaces in the data tag become dashes, so each row writes into folders and a report of its
    // own.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    const QString source = path("old-" + tag + "/old.xls");
    // writeOldExcel returns an empty string on success and the reason otherwise.
    const QString made = test::writeOldExcel(source, format, {"keep", "drop", "keep too", "drop"});
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const QByteArray before = test::readFile(source);
    // The source is checked not to be Excel 97 already, so isExcel97 on the output later shows a
    // change of format.
    QVERIFY(!test::isExcel97(before));
    const QString out = newFolder("old-out-" + tag);
    const QString report = path("old-report-" + tag + ".csv");
    QStringList arguments{"--out", out, "--keyword", "drop", "--report", report};
    if (refuse)
        arguments << "--refuse-format-change";
    const CommandRun run = runCommand(arguments << source);
    const QStringList statuses = QString::fromUtf8(test::readFile(report))
                                     .split(u'\n', Qt::SkipEmptyParts)
                                     .filter(QStringLiteral(",,status,,,"));
    // In both cases the source keeps its bytes.
    QCOMPARE(test::readFile(source), before);
    if (refuse) {
        QCOMPARE(run.exitCode, exitcode::SomeFailed);
        const QString why =
            QStringLiteral("The workbook could not be saved as %1/old.xls: LibreOffice can read its "
                           "format (%2) but cannot write it.")
                .arg(out, uiName);
        QVERIFY2(run.err.contains(why), qPrintable(run.err));
        QCOMPARE(statuses, QStringList{source + ",,status,,,failed: " + why});
        // When refused, the output folder holds nothing, not even a partial save.
        QVERIFY(QDir(out).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        return;
    }
    QVERIFY2(run.exitCode == exitcode::Ok, qPrintable(run.err));
    const QString note = QStringLiteral("saved as Excel 97–2003; the source was ") + format;
    QVERIFY2(run.err.contains(source + ": saved, 2 rows deleted (" + note + ")"), qPrintable(run.err));
    // The status field holds the note alone, in place of "saved".
    QCOMPARE(statuses, QStringList{source + ",,status,,," + note});
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"old.xls"});
    QVERIFY(test::isExcel97(test::readFile(out + "/old.xls")));
    const QList<SheetTexts> back = office_->read(out + "/old.xls");
    QCOMPARE(back.size(), 1);
    // Both "drop" rows are gone and the two "keep" rows remain.
    QCOMPARE(back.at(0).rows, (QList<QStringList>{{"keep"}, {"keep too"}}));
}

void TestBatchCli::refusals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // The folders are made by initTestCase: a _data function only names things.
    const QString in = path(QStringLiteral("tree"));
    const QString empty = path(QStringLiteral("empty"));
    const QString out = path(QStringLiteral("refusal-out"));
    QTest::newRow("missing output folder") << QStringList{"--out", path("nowhere"), in}
                                           << "The output folder " + path("nowhere") + " does not exist.\n";
    QTest::newRow("empty output folder text")
        << QStringList{"--out", "", in} << "No output folder given: --out is empty.\n";
    QTest::newRow("no files in the folder") << QStringList{"--out", out, empty} << "No files added.\n";
    QTest::newRow("no file of the extension")
        << QStringList{"--out", out, "--ext", "docx", in} << "No files added.\n";
    QTest::newRow("missing path") << QStringList{"--out", out, path("gone.xlsx")}
                                  << "gone.xlsx: no such file or folder";
    QTest::newRow("missing list file")
        << QStringList{"--out", out, "--keywords", path("none.txt"), in} << "File not found: ";
    QTest::newRow("bad usage") << QStringList{"--out", out, "--jobs", "-1", in} << "Usage: tamberline-batch";
    QTest::newRow("report in a missing folder")
        << QStringList{"--out", out, "--report", path("nowhere/r.csv"), in} << "cannot be written";

    // A report path that is a workbook or keyword list of the run: by the file, however named.
    const QString a = in + QStringLiteral("/a.xlsx");
    // A report path equal to a source is refused.
    QTest::newRow("report names a source") << QStringList{"--out", out, "--report", a, in}
                                           << "The report " + a + " would replace the workbook " + a;
    // QFile::link makes a symbolic link, so this row shows that the check follows links to the
    // file itself.
    QFile::link(a, path(QStringLiteral("link-to-a.xlsx")));
    QTest::newRow("report is a link to a source")
        << QStringList{"--out", out, "--report", path("link-to-a.xlsx"), a}
        << "would replace the workbook " + a;
    // The report would be the very file that b.xls's output of this run writes.
    QTest::newRow("report names an output to be made")
        << QStringList{"--out", out, "--report", out + "/b.xls", in + "/b.xls"}
        << "would be replaced by the output " + out + "/b.xls of this run";
    // The same output reached through "..", which shows that paths are compared after resolving.
    QTest::newRow("report names an output through another path")
        << QStringList{"--out", out, "--report", in + "/../refusal-out/b.xls", in + "/b.xls"}
        << "would be replaced by the output " + out + "/b.xls of this run";
    // The run reads the keyword list, so writing the report over it is refused too.
    QTest::newRow("report names the keyword list")
        << QStringList{"--out", out, "--keywords", keywordFile_, "--report", keywordFile_, a}
        << "would replace the keyword list " + keywordFile_;

    // Results that would replace originals: refused unless asked for.
    const QString guard = QStringLiteral("The output folder holds workbooks of this run, which their results "
                                         "would replace:\n  %1\nChoose another output folder, or give "
                                         "--in-place to replace these workbooks");
    // The output folder is the source folder. With --ext xls only b.xls is a source, so only it is
    // named.
    QTest::newRow("output folder is the source folder")
        << QStringList{"--out", in, "--ext", "xls", in} << guard.arg(in + "/b.xls");
    // sub/a.xlsx would go to tree/a.xlsx, which is itself a source of this run.
    QTest::newRow("a source of the same name in the output folder")
        << QStringList{"--out", in, in + "/sub/a.xlsx", a} << guard.arg(a);
    // The same guard stops a dry run, even though a dry run would write nothing.
    QTest::newRow("a dry run refuses as the run would")
        << QStringList{"--out", in, "--dry-run", a} << guard.arg(a);
    const QString linked = path(QStringLiteral("linked-out"));
    QTest::newRow("a hard link to a source in the output folder")
        << QStringList{"--out", linked, in + "/b.xls"} << guard.arg(in + "/b.xls");
}

// Every refusal must exit with Refused, print nothing on standard output, and leave the output
// folder, the tree and the keyword list as they were.
void TestBatchCli::refusals() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const QStringList before = snapshot(path(QStringLiteral("refusal-out")));
    const QStringList sources = snapshot(tree_);
    const QByteArray keywords = test::readFile(keywordFile_);
    const CommandRun run = runCommand(arguments);
    QCOMPARE(run.exitCode, exitcode::Refused);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    QCOMPARE(snapshot(path(QStringLiteral("refusal-out"))), before);
    QCOMPARE(snapshot(tree_), sources);
    QCOMPARE(test::readFile(keywordFile_), keywords);
}

void TestBatchCli::reportReplacesItsFileOnlyWhenComplete() {
    // A second name for the old report shows whether it was written over in place or replaced
    // by a new file at the end.
    const QString report = path(QStringLiteral("replaced-report.csv"));
    test::writeFile(report, QByteArrayLiteral("an older report"));
    const QString second = path(QStringLiteral("replaced-report-second-name.csv"));
    // The hard link gives the old report a second name on the same inode. Rewriting the file in
    // place would change both names, while writing a new file and renaming it over the first
    // leaves the second name with the old bytes.
    QVERIFY(::link(QFile::encodeName(report).constData(), QFile::encodeName(second).constData()) == 0);
    const QString out = newFolder(QStringLiteral("report-out"));
    const CommandRun run =
        runCommand({"--out", out, "--keyword", "drop", "--report", report, tree_ + "/b.xls"});
    QCOMPARE(run.exitCode, exitcode::Ok);
    QCOMPARE(reportedSources(report), QStringList{tree_ + "/b.xls"});
    // The second name still holds the older report.
    QCOMPARE(test::readFile(second), QByteArrayLiteral("an older report"));
    // Nothing of the temporary stays beside it.
    QCOMPARE(QDir(tmp_.path()).entryList({"replaced-report*"}, QDir::Files | QDir::Hidden),
             (QStringList{"replaced-report-second-name.csv", "replaced-report.csv"}));
}

// A disk that takes no more bytes when the report is closed (here a limit on the size of any file
// the command writes, with the signal for it ignored, so writes fail as on a full disk): the run
// fails with the reason, and the earlier report is kept as it was.
void TestBatchCli::reportThatCannotBeWrittenFailsTheRun() {
    const QString folder = newFolder(QStringLiteral("full-disk"));
    const QString book = folder + QStringLiteral("/many.xlsx");
    QProcess make;
    // xlsxwriter makes a 100-row workbook whose rows all hold "drop", so the report has 100
    // deletion lines.
    make.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, xlsxwriter\n"
                               "wb = xlsxwriter.Workbook(sys.argv[1]); ws = wb.add_worksheet()\n"
                               "for r in range(100): ws.write_row(r, 0, ['drop', r])\n"
                               "wb.close()\n"),
                book});
    QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
    const QString report = folder + QStringLiteral("/report.csv");
    test::writeFile(report, QByteArrayLiteral("an older report"));
    const QString out = newFolder(QStringLiteral("full-disk/out"));
    // ulimit -f 1 limits the size of any file the command writes. trap '' XFSZ makes it ignore the
    // signal, so the write returns an error reported as "File too large". "bash" fills $0, so "$@"
    // is the command and its arguments, and exec runs it in the same process under those limits.
    // The native engine and a dry run keep the workbook itself from being saved.
    QProcess process;
    // 1 KiB: the report's header fits, its lines (several KiB, still inside the write buffer) do not.
    process.start(QStringLiteral("/bin/bash"),
                  {QStringLiteral("-c"), QStringLiteral("ulimit -f 1; trap '' XFSZ; exec \"$@\""),
                   QStringLiteral("bash"), batchExecutable(), QStringLiteral("--engine"),
                   QStringLiteral("native"), QStringLiteral("--dry-run"), QStringLiteral("--out"), out,
                   QStringLiteral("--keyword"), QStringLiteral("drop"), QStringLiteral("--report"), report,
                   book});
    QVERIFY(process.waitForFinished(120000));
    const QString said = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    QVERIFY2(process.exitCode() == exitcode::SomeFailed, qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("The report %1 could not be written: File too large").arg(report)),
             qPrintable(said));
    // The old report survives, nothing temporary is left beside it, and the dry run wrote no
    // output.
    QCOMPARE(test::readFile(report), QByteArrayLiteral("an older report"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"many.xlsx", "report.csv"}));
    QVERIFY(QDir(out).isEmpty());
}

// --in-place lets the output folder be the source folder. The workbook is replaced by its result,
// which no longer has the drop rows of either sheet.
void TestBatchCli::inPlaceReplacesTheOriginals() {
    const QString folder = newFolder(QStringLiteral("in-place"));
    QVERIFY(QFile::copy(tree_ + "/a.xlsx", folder + "/a.xlsx"));
    const CommandRun run = runCommand({"--out", folder, "--in-place", "--keyword", "drop", folder});
    QCOMPARE(run.exitCode, exitcode::Ok);
    QVERIFY2(run.err.contains(QStringLiteral("Done. 1 of 1 files saved.")), qPrintable(run.err));
    QCOMPARE(texts(office_->read(folder + "/a.xlsx")),
             QStringLiteral("Data\nName|Qty|Note\napple|1|keep\nplum|5|obsolete\nfig|7|last\nNotes\nkeep\n"));
}

// A workbook from which nothing is deleted comes out as its source, byte for byte, on every
// route and in every format (written again, the office would change what nobody asked it to);
// over the source itself nothing is written at all.
void TestBatchCli::nothingDeletedIsACopy_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("engine");
    // One row per workbook extension the program takes, each on the automatic route and again
    // forced through the office.
    for (const QString& extension : WorkbookExtensions())
        for (const char* engine : {"auto", "office"})
            QTest::newRow(qPrintable(extension + " " + engine)) << extension << QString::fromLatin1(engine);
}

void TestBatchCli::nothingDeletedIsACopy() {
    QFETCH(QString, extension);
    QFETCH(QString, engine);
    const QString in = path(QStringLiteral("untouched"));
    const QString source = in + "/book." + extension;
    // The source is made once per extension and reused by both engine rows.
    if (!QFileInfo::exists(source)) {
        QDir().mkpath(in);
        WorkbookLayout layout;
        layout.sheets = {sheet(QStringLiteral("S"), {{"keep", "1.50"}, {"007", "also kept"}})};
        office_->write(source, layout);
    }
    // An unreadable file gives empty bytes. Checking that the source is not empty keeps the
    // equality below from passing on two empty results.
    auto bytes = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QString out = newFolder("untouched-" + extension + "-" + engine);
    // "absent" matches nothing, so no line is deleted.
    const CommandRun run = runCommand({"--out", out, "--engine", engine, "--keyword", "absent", source});
    QCOMPARE(run.exitCode, exitcode::Ok);
    QVERIFY(!bytes(source).isEmpty());
    QVERIFY2(bytes(out + "/book." + extension) == bytes(source), qPrintable(run.err));

    // In place: the source stays the very file it was.
    const QString own = newFolder("untouched-in-place-" + extension + "-" + engine);
    QVERIFY(QFile::copy(source, own + "/book." + extension));
    // Zero-initialised stat buffers, filled by the two calls below.
    struct stat before {
    }, after{};
    QCOMPARE(::stat(QFile::encodeName(own + "/book." + extension).constData(), &before), 0);
    const CommandRun inPlace =
        runCommand({"--out", own, "--in-place", "--engine", engine, "--keyword", "absent", own});
    QCOMPARE(inPlace.exitCode, exitcode::Ok);
    QCOMPARE(::stat(QFile::encodeName(own + "/book." + extension).constData(), &after), 0);
    // The same inode and the same modification nanoseconds show that the source was neither
    // replaced by a new file nor written.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(bytes(own + "/book." + extension), bytes(source));
}

void TestBatchCli::foldersTakeEveryWorkbookFormat_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("taken"); // file names, in the walk's order

    // The expected order is the walk's order, case-insensitive by name, so UPPER.XLSX falls among
    // the book files.
    QStringList all;
    for (const QString& extension : WorkbookExtensions())
        all << "book." + extension;
    all << QStringLiteral("UPPER.XLSX");
    all.sort(Qt::CaseInsensitive);
    QTest::newRow("every format by default") << QStringList{} << all;
    // --ext narrows the walk to one extension. Matching keeps letter case, so "xlsx" does not take
    // UPPER.XLSX.
    QTest::newRow("--ext narrows it") << QStringList{"--ext", "ods"} << QStringList{"book.ods"};
    QTest::newRow("--ext keeps letter case") << QStringList{"--ext", "xlsx"} << QStringList{"book.xlsx"};
}

void TestBatchCli::foldersTakeEveryWorkbookFormat() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, taken);
    const QString in = path(QStringLiteral("formats"));
    if (!QFileInfo::exists(in)) {
        newFolder(QStringLiteral("formats"));
        WorkbookLayout layout;
        layout.sheets = {sheet(QStringLiteral("S"), {{"keep"}, {"drop"}})};
        for (const QString& extension : WorkbookExtensions())
            office_->write(in + "/book." + extension, layout);
        // A copy under an upper-case extension, plus a text file and a document that the walk must
        // skip.
        QVERIFY(QFile::copy(in + "/book.xlsx", in + "/UPPER.XLSX"));
        test::writeFile(in + "/notes.txt", "drop\n");
        test::writeFile(in + "/letter.docx", "not a workbook");
    }
    // The temporary object gives a unique folder name and removes its folder as it goes out of
    // scope, so mkpath creates the folder again for this row.
    const QString out = QTemporaryDir(path(QStringLiteral("formats-out-XXXXXX"))).path();
    QDir().mkpath(out);
    // The report sits beside the output folder, not in it, so it is no part of the output.
    const QString report = out + ".csv";
    const CommandRun run = runCommand(QStringList{"--out", out, "--keyword", "drop", "--report", report} +
                                      options + QStringList{in});
    QCOMPARE(run.exitCode, exitcode::Ok);
    QStringList expected;
    for (const QString& name : taken)
        expected << in + u'/' + name;
    QCOMPARE(reportedSources(report), expected);
    // Each saved back in its own format, without the matching row.
    for (const QString& name : taken) {
        const QList<SheetTexts> sheets = office_->read(out + u'/' + name);
        QVERIFY2(!sheets.isEmpty(), qPrintable(name));
        QCOMPARE(sheets.first().rows, (QList<QStringList>{{"keep"}}));
        // The first four bytes, the file's signature, match the source's, so each file was written
        // back in its own format.
        QCOMPARE(test::readFile(out + u'/' + name).left(4), test::readFile(in + u'/' + name).left(4));
    }
}

void TestBatchCli::shardOfFollowsTheFileName_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("shards");
    QTest::addColumn<int>("shard");
    // Pinned: every machine, and every later version, must agree on these.
    QTest::newRow("a.xlsx of 2") << "/x/a.xlsx" << 2 << 1;
    QTest::newRow("a.xlsx of 3") << "/x/a.xlsx" << 3 << 2;
    // Only the file name counts, so another folder and a relative path give the same shard as
    // /x/a.xlsx.
    QTest::newRow("folder does not count") << "/mnt/share/elsewhere/a.xlsx" << 3 << 2;
    QTest::newRow("relative path") << "a.xlsx" << 3 << 2;
    QTest::newRow("a space") << "/s/Quarterly Sales.xlsx" << 4 << 3;
    QTest::newRow("ods") << "/s/Survey Responses.ods" << 4 << 4;
    QTest::newRow("xls") << "/s/Warehouse Stock.xls" << 4 << 2;
    QTest::newRow("UTF-8 name") << QString::fromUtf8("/d/\xC3\xA9.csv") << 7 << 7;
    QTest::newRow("one shard holds all") << "/b.csv" << 1 << 1;
}

void TestBatchCli::shardOfFollowsTheFileName() {
    QFETCH(QString, source);
    QFETCH(int, shards);
    QFETCH(int, shard);
    QCOMPARE(ShardOf(source, shards), shard);
}

// Eight CSV files, two of them named north.csv, each run as one shard of three in a dry run. The
// reports' sources together must be every file exactly once, which sorted equality with the full
// list shows.
void TestBatchCli::shardsTogetherTakeEveryFileOnce() {
    const QString in = newFolder(QStringLiteral("shards"));
    newFolder(QStringLiteral("shards/deeper"));
    QStringList all;
    for (const char* name : {"north.csv", "south.csv", "east.csv", "west.csv", "deeper/north.csv",
                             "deeper/centre.csv", "deeper/up.csv", "deeper/down.csv"}) {
        test::writeFile(in + u'/' + QLatin1String(name), "keep\ndrop\n");
        all << in + u'/' + QLatin1String(name);
    }
    constexpr int kShards = 3;
    const QString out = newFolder(QStringLiteral("shards-out"));
    QStringList taken;
    QList<QStringList> byShard;
    for (int k = 1; k <= kShards; ++k) {
        const QString report = path(QStringLiteral("shard-%1.csv").arg(k));
        const CommandRun run =
            runCommand({"--out", out, "--dry-run", "--keyword", "drop", "--shard",
                        QStringLiteral("%1/%2").arg(k).arg(kShards), "--report", report, in});
        QCOMPARE(run.exitCode, exitcode::Ok);
        byShard << reportedSources(report);
        taken << byShard.last();
        // Sources sharing an output share a shard, in list order.
        QCOMPARE(byShard.last().contains(in + "/north.csv"),
                 byShard.last().contains(in + "/deeper/north.csv"));
    }
    std::sort(all.begin(), all.end());
    std::sort(taken.begin(), taken.end());
    QCOMPARE(taken, all);

    // The same split whatever order the paths come in: here one by one, backwards.
    QStringList backwards = all;
    std::reverse(backwards.begin(), backwards.end());
    for (int k = 1; k <= kShards; ++k) {
        const QString report = path(QStringLiteral("shard-backwards-%1.csv").arg(k));
        // The files are named one by one, in reverse order and with no keyword, and each shard
        // must take the same set as before.
        const CommandRun run =
            runCommand(QStringList{"--out", out, "--dry-run", "--shard",
                                   QStringLiteral("%1/%2").arg(k).arg(kShards), "--report", report} +
                       backwards);
        QCOMPARE(run.exitCode, exitcode::Ok);
        QStringList got = reportedSources(report);
        QStringList expected = byShard.at(k - 1);
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(got, expected);
    }
}

// Names are written as raw bytes: 0xE9 and 0xFF on their own are not valid UTF-8.
void TestBatchCli::namesThatAreNotTextAreNamed() {
    const QString in = newFolder(QStringLiteral("bytes"));
    test::writeFile(in + "/good.csv", "keep\ndrop\n");
    const QByteArray native = QFile::encodeName(in);
    const QByteArray file = native + "/caf\xE9.csv";
    const QByteArray folder = native + "/d\xFF";
    for (const QByteArray& f : {file, folder + "/inside.csv"}) {
        // The folder is made before the file inside it. The first name does not lie in that
        // folder.
        if (f.startsWith(folder))
            QVERIFY(::mkdir(folder.constData(), 0700) == 0);
        // Through the bytes: a QString path would lose them.
        FILE* raw = std::fopen(f.constData(), "wb");
        QVERIFY(raw);
        std::fputs("keep\ndrop\n", raw);
        std::fclose(raw);
    }
    const QString out = newFolder(QStringLiteral("bytes-out"));

    const CommandRun scan = runCommand({"--out", out, "--keyword", "drop", in});
    QCOMPARE(scan.exitCode, exitcode::SomeFailed);
    // The message shows an undecodable byte as a \x escape and advises renaming the file.
    QVERIFY2(scan.err.contains("Not processed: " + in +
                               "/caf\\xE9.csv: the name is not valid UTF-8 text; rename it to include it.\n"),
             qPrintable(scan.err));
    QVERIFY2(scan.err.contains("Not entered: " + in + "/d\\xFF/: the name is not valid UTF-8 text"),
             qPrintable(scan.err));
    // The walk counts the file it could not name and the folder it could not enter, and still
    // saves good.csv.
    QVERIFY2(scan.err.contains(
                 "Done. 1 of 2 files saved, 1 not processed (1 for a name that is not text), 1 folder "
                 "not entered (its name is not text)."),
             qPrintable(scan.err));
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"good.csv"});

    // Named directly on the command line as bytes, the file is still not processed.
    const CommandRun direct = runCommandBytes({"--out", QFile::encodeName(out), "--keyword", "drop", file});
    QCOMPARE(direct.exitCode, exitcode::SomeFailed);
    QVERIFY2(direct.err.contains("Not processed: " + in + "/caf\\xE9.csv: the name is not valid UTF-8 text"),
             qPrintable(direct.err));
    QVERIFY2(direct.err.contains("Done. 0 of 1 files saved, 1 not processed"), qPrintable(direct.err));

    // A report path with an undecodable name is refused before the run starts.
    const CommandRun report = runCommandBytes({"--out", QFile::encodeName(out), "--report",
                                               native + "/r\xE9.csv", QFile::encodeName(in + "/good.csv")});
    QCOMPARE(report.exitCode, exitcode::Refused);
    QVERIFY2(report.err.contains(in + "/r\\xE9.csv: the name is not valid UTF-8 text"),
             qPrintable(report.err));

    // Qt's removal cannot name them either.
    ::unlink(file.constData());
    ::unlink((folder + "/inside.csv").constData());
    ::rmdir(folder.constData());
}

// A save killed half-way leaves its private folder: the next run into that folder removes it,
// and only it: a folder whose owner still works, and one whose owner cannot be proved gone, stay.
void TestBatchCli::abandonedSaveFoldersAreRemoved() {
    // The child started below runs this same test binary with the variable set. There this test is
    // skipped, and childHoldsASaveFolder does the work.
    if (qEnvironmentVariableIsSet("TL_SAVE_FOLDER_CHILD"))
        QSKIP("this is the child's half");
    const QString out = newFolder(QStringLiteral("abandoned-out"));
    // Starts the child and reads its output until the "folder: " line that names the save folder
    // it holds. Returns empty if the child ends, or stays silent for a minute, first.
    auto startOwner = [&](QProcess& child) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TL_SAVE_FOLDER_CHILD", out);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"childHoldsASaveFolder"});
        while (child.waitForReadyRead(60000) || child.canReadLine()) {
            while (child.canReadLine()) {
                const QString line = QString::fromUtf8(child.readLine()).trimmed();
                // The path follows the 8 characters of "folder: ".
                if (line.startsWith(QStringLiteral("folder: ")))
                    return line.mid(8);
            }
        }
        return QString();
    };
    QProcess killed;
    const QString killedFolder = startOwner(killed);
    QVERIFY2(QFileInfo(killedFolder + "/lu1234.tmp").isFile(), qPrintable(killedFolder));
    ::kill(pid_t(killed.processId()), SIGKILL);
    // The child was sent SIGKILL, which gives it no chance to remove its folder.
    QVERIFY(killed.waitForFinished(60000));
    QVERIFY(QFileInfo(killedFolder).isDir()); // killed: nothing removed it

    QProcess working;
    const QString workingFolder = startOwner(working);
    QVERIFY2(QFileInfo(workingFolder).isDir(), qPrintable(workingFolder));
    // A folder with the save folders' prefix but no lock file. The run cannot tell whether its
    // owner is gone, so the folder must stay.
    const QString unproven = out + "/.~tlunproven";
    test::writeFile(unproven + "/lu99.tmp", "no lock file: its owner cannot be told");
    // Owners killed while making their folders: before the lock file, and before it was locked.
    const QString halfEmpty = out + "/.~tlhalf01";
    QVERIFY(QDir().mkpath(halfEmpty));
    const QString halfNew = out + "/.~tlhalf02";
    test::writeFile(halfNew + "/.owner-new", "");

    // A real save into the folder removes the killed child's folder and both half-made ones. It
    // keeps the folder whose owner still runs and the unproven one.
    const CommandRun run = runCommand({"--out", out, "--keyword", "drop", tree_ + "/b.xls"});
    QCOMPARE(run.exitCode, exitcode::Ok);
    QVERIFY(!QFileInfo::exists(killedFolder));
    QVERIFY(!QFileInfo::exists(halfEmpty));
    QVERIFY(!QFileInfo::exists(halfNew));
    QVERIFY(QFileInfo(workingFolder + "/lu1234.tmp").isFile());
    QVERIFY(QFileInfo(unproven + "/lu99.tmp").isFile());

    // A dry run saves nothing, so it leaves the folder alone.
    working.kill();
    // Killing the second child makes its folder abandoned too. The dry run must leave it;
    // RemoveAbandonedSaveFolders then removes it and returns 1.
    QVERIFY(working.waitForFinished(60000));
    QVERIFY(runCommand({"--out", out, "--dry-run", tree_ + "/b.xls"}).exitCode == exitcode::Ok);
    QVERIFY(QFileInfo(workingFolder).isDir());
    QCOMPARE(RemoveAbandonedSaveFolders(out), 1);
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{".~tlunproven", "b.xls"}));
}

void TestBatchCli::childHoldsASaveFolder() {
    const QString out = qEnvironmentVariable("TL_SAVE_FOLDER_CHILD");
    if (out.isEmpty())
        QSKIP("started by abandonedSaveFoldersAreRemoved only");
    // PrivateSaveFolder makes its folder in `out` and holds it while the object lives.
    PrivateSaveFolder folder(out);
    QVERIFY(!folder.path().isEmpty());
    test::writeFile(folder.path() + "/lu1234.tmp", "the office's own temporary");
    std::printf("folder: %s\n", QFile::encodeName(folder.path()).constData());
    // Flushed at once, because standard output to a pipe is buffered and the parent is waiting for
    // this line.
    std::fflush(stdout);
    QThread::sleep(120); // killed long before
}

// A folder with one small workbook: "keep", "draft", "keep2" in column A.
static QString smallTree(OfficeSession& office, const QString& root) {
    QDir().mkpath(root + "/in");
    WorkbookLayout layout;
    layout.sheets = {sheet(QStringLiteral("S"), {{"keep"}, {"draft"}, {"keep2"}})};
    office.write(root + "/in/a.xlsx", layout);
    return root + "/in";
}

void TestBatchCli::keywordEndingInSpaceIsNamedOnce() {
    const QString in = smallTree(*office_, newFolder(QStringLiteral("spaced")));
    const QString list = path(QStringLiteral("spaced/words.txt"));
    // "draft" ends in a tab, "other" in a space, and "third" in nothing. CR LF line ends do not
    // count as trailing spaces.
    test::writeFile(list, "draft\t\r\nother \r\nthird\r\n");
    const QString report = path(QStringLiteral("spaced/report.csv"));
    const CommandRun run = runCommand(
        {"--out", newFolder("spaced/out"), "--dry-run", "--keywords", list, "--report", report, in});
    QCOMPARE(run.exitCode, exitcode::Ok);
    // One line for the list, naming it and both lines; the keywords stay as read, so nothing matches.
    QCOMPARE(run.err.count(QStringLiteral("Warning: ")), 1);
    QVERIFY2(
        run.err.contains(QStringLiteral("Warning: The keyword list %1 has keywords that end in a space or "
                                        "tab (lines 1, 2).")
                             .arg(list)),
        qPrintable(run.err));
    QCOMPARE(reportedSources(report), QStringList{in + "/a.xlsx"});
    // The keywords are used as read, so "draft" followed by a tab never matches the cell "draft"
    // and no row line is reported.
    QVERIFY(!QString::fromUtf8(test::readFile(report)).contains(",row,"));
}

void TestBatchCli::aFileGivenTwiceIsProcessedOnce() {
    const QString in = smallTree(*office_, newFolder(QStringLiteral("twice")));
    const QString report = path(QStringLiteral("twice/report.csv"));
    // Named, named through another spelling (which the command cleans), and within its folder.
    const CommandRun run = runCommand({"--out", newFolder("twice/out"), "--keyword", "draft", "--report",
                                       report, in + "/a.xlsx", in + "/../in/a.xlsx", in});
    QCOMPARE(run.exitCode, exitcode::Ok);
    QCOMPARE(reportedSources(report), QStringList{in + "/a.xlsx"});
    // Three mentions of one file make two extra ones, reported in one line that names the first.
    QVERIFY2(run.err.contains(QStringLiteral("2 files were given more than once (the first: %1/a.xlsx); "
                                             "each is processed once.\n")
                                  .arg(in)),
             qPrintable(run.err));
    // The same file given three times is not a clash of outputs, so no warning appears.
    QVERIFY2(!run.err.contains(QStringLiteral("Warning: ")), qPrintable(run.err)); // no output clash
    QVERIFY2(run.err.contains(QStringLiteral("Done. 1 of 1 files saved.")), qPrintable(run.err));
}

void TestBatchCli::outputsInsideTheTreeAreNotTakenAgain() {
    const QString root = newFolder(QStringLiteral("inside"));
    const QString in = smallTree(*office_, root);
    // The output folder lies inside the scanned folder.
    const QString out = newFolder(QStringLiteral("inside/in/results"));
    for (int round = 1; round <= 2; ++round) {
        const QString report = root + QStringLiteral("/report%1.csv").arg(round);
        // If the output folder were not left out, the second round would also take results/a.xlsx
        // from the first round.
        const CommandRun run = runCommand({"--out", out, "--keyword", "draft", "--report", report, in});
        QVERIFY2(run.exitCode == exitcode::Ok, qPrintable(run.err));
        QCOMPARE(reportedSources(report), QStringList{in + "/a.xlsx"});
        // The second run leaves the first run's results out; each run says the folder was left out.
        QVERIFY2(run.err.contains(QStringLiteral("The output folder %1 was left out of the scan").arg(out)),
                 qPrintable(run.err));
    }
    // Only the "draft" row is gone, and only once.
    QCOMPARE(texts(office_->read(out + "/a.xlsx")), QStringLiteral("S\nkeep\nkeep2\n"));
}

// Each deletion line ends with the first texts of the line that went, as they showed, the same on
// every route the file can take.
void TestBatchCli::reportTellsTheLineTexts_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("expected"); // the deletion lines, after the source's field

    const QString in = newFolder(QStringLiteral("line-texts"));
    // write returns the file's full path so each row can name it.
    const auto write = [&](const QString& name, const QList<QList<CellLayout>>& rows) {
        office_->write(in + u'/' + name, book({sheet(QStringLiteral("S"), rows)}));
        return in + u'/' + name;
    };
    // Nine cells in row 2, two of them empty, so the first five that are not empty are a, b, c,
    // drop and d.
    const QString many =
        write(QStringLiteral("many.xlsx"), {{"keep"}, {"a", "", "b", "c", "drop", "", "d", "e", "f"}});
    // The number shows with two decimals, the serial number in its date format, and the formula as
    // its computed value, so the line texts are the texts as shown.
    const QString shown = write(QStringLiteral("shown.xlsx"),
                                {{"drop", CellLayout(QStringLiteral("89.9"), QStringLiteral("0.00")),
                                  CellLayout(QStringLiteral("45292"), QStringLiteral("YYYY-MM-DD")), "=B1*2"},
                                 {"keep"}});
    const QString quoted = write(QStringLiteral("quoted.xlsx"), {{"x, \"y\"", "drop"}, {"keep"}});
    const QString columns = write(QStringLiteral("columns.xlsx"), {{"id", "drop"}, {"1", ""}, {"2", "x"}});
    const QString ods = write(QStringLiteral("sheet.ods"), {{"keep"}, {"", "drop", "z"}});
    // The CSV's second line starts with an empty field, and its quoted "x,y" is one field, so the
    // line texts are drop, x,y and w. The sheet takes the file's base name, "table".
    const QString csv = in + QStringLiteral("/table.csv");
    test::writeFile(csv, QByteArrayLiteral("keep,1\n,drop,\"x,y\",,w\nkeep,2\n"));

    // Every case runs on the automatic route and again forced through the office, and both must
    // give the same lines.
    for (const QString& engine : {QStringLiteral("auto"), QStringLiteral("office")}) {
        const auto row = [&](const char* name, const QString& file, const QStringList& options,
                             const QStringList& expected) {
            QTest::addRow("%s, %s", name, qPrintable(engine))
                << file << (QStringList{"--engine", engine} + options) << expected;
        };
        row("the first five that are not empty", many, {}, {"S,row,2,drop,drop,a,b,c,drop,d"});
        row("as the cells show", shown, {}, {"S,row,1,drop,drop,drop,89.90,2024-01-01,179.8,"});
        row("quoted where needed", quoted, {}, {"S,row,1,drop,drop,\"x, \"\"y\"\"\",drop,,,"});
        row("a column, top to bottom", columns, {"--columns"}, {"S,column,2,drop,drop,drop,x,,,"});
        row("by the office", ods, {}, {"S,row,2,drop,drop,drop,z,,,"});
        row("a text file", csv, {}, {"table,row,2,drop,drop,drop,\"x,y\",w,,"});
    }
}

void TestBatchCli::reportTellsTheLineTexts() {
    QFETCH(QString, file);
    QFETCH(QStringList, options);
    QFETCH(QStringList, expected);
    // The output folder's name is a hash of the file and the options, so each row gets a folder of
    // its own.
    const QString out =
        newFolder(QStringLiteral("line-texts-out/") + QString::number(qHash(file + options.join(u' '))));
    // "--report -" sends the report to standard output. "--" makes the file a path even if its
    // name began with a dash.
    const CommandRun run = runCommand(QStringList{"--out", out, "--keyword", "drop", "--report", "-"} +
                                      options + QStringList{"--", file});
    QVERIFY2(run.exitCode == exitcode::Ok, qPrintable(run.err));
    QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), kHeader);
    QStringList deletions;
    for (const QString& line : lines.mid(1)) {
        QVERIFY2(line.startsWith(file + u','), qPrintable(line));
        const QString rest = line.mid(file.size() + 1);
        // Only deletion lines are collected; route and status lines are left out.
        if (!rest.startsWith(QStringLiteral(",route,")) && !rest.startsWith(QStringLiteral(",status,")))
            deletions << rest;
    }
    QCOMPARE(deletions, expected);
}

void TestBatchCli::reportOnStandardOutput() {
    const QString in = smallTree(*office_, newFolder(QStringLiteral("stdout")));
    const QString out = newFolder(QStringLiteral("stdout/out"));
    // Where a file named "-" would land.
    const QString before = QDir::currentPath();
    // The command runs with the test's folder as its current directory, so a file named "-" would
    // appear there and be caught.
    QDir::setCurrent(path(QStringLiteral("stdout")));
    const CommandRun run = runCommand({"--out", out, "--keyword", "draft", "--report", "-", in});
    QDir::setCurrent(before);
    QCOMPARE(run.exitCode, exitcode::Ok);
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("stdout/-"))));
    // Standard output is the report alone; the per-file line and the summary are on standard error.
    QCOMPARE(run.out, kHeader + QStringLiteral("\n"
                                               "%1/a.xlsx,S,row,2,draft,draft,draft,,,,\n"
                                               "%1/a.xlsx,,route,,,native\n"
                                               "%1/a.xlsx,,status,,,saved\n")
                                    .arg(in));
    QVERIFY2(run.err.contains(QStringLiteral("[1/1] %1/a.xlsx: saved, 1 row deleted").arg(in)),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("Done. 1 of 1 files saved.")), qPrintable(run.err));
}

// On a terminal the bar shows, beside each file under way, where its scan is.
void TestBatchCli::liveBarShowsWhereTheScanIs() {
    // tmpfile gives a temporary stream for ConsoleOutput to write to. It is read back after the
    // output object is destroyed.
    std::FILE* stream = std::tmpfile();
    QVERIFY(stream);
    {
        ConsoleOutput output(stream, true, 2);
        output.fileStarted(QStringLiteral("/in/b.xlsx"));
        // The progress text for the file under way, built the way ScanProgressText builds it.
        output.fileProgress(QStringLiteral("/in/b.xlsx"), ScanProgressText(ScanProgress{1, 2, 5, 9}));
        output.finish();
    }
    std::rewind(stream);
    QByteArray written(4096, '\0');
    written.resize(qsizetype(std::fread(written.data(), 1, size_t(written.size()), stream)));
    std::fclose(stream);
    // The bar is redrawn after each carriage return, so the text after the last one is what the
    // terminal shows at the end.
    const QByteArray last = written.split('\r').last();
    // Within an 80-column line: its end may be cut.
    QVERIFY2(last.contains("Processing: b.xlsx (sheet 1 of 2, row"), written.constData());
}

// The first SIGTERM (or Ctrl-C) in the middle of a big workbook gives it up, on either route: no
// output, no save folder, no office left and its temporary folder gone; the file done before
// stays done, the file after it is not started, and the run ends "Stopped." with status 130.
void TestBatchCli::interruptGivesUpTheWorkbookInHand_data() {
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("signal");
    QTest::newRow("native, SIGTERM") << QStringLiteral("native") << int(SIGTERM);
    QTest::newRow("office, SIGTERM") << QStringLiteral("office") << int(SIGTERM);
    QTest::newRow("office, SIGINT") << QStringLiteral("office") << int(SIGINT);
}
void TestBatchCli::interruptGivesUpTheWorkbookInHand() {
    QFETCH(QString, engine);
    QFETCH(int, signal);
    const QString in = newFolder(QStringLiteral("interrupt-in"));
    // The three workbooks are made once, for the first row. The big one has 300000 rows, so its
    // scan is still running when the signal arrives.
    if (!QFileInfo::exists(in + QStringLiteral("/b-big.xlsx")))
        for (const auto& [name, rows] :
             {std::pair{"a-small.xlsx", 3}, {"b-big.xlsx", 300000}, {"c-after.xlsx", 3}}) {
            const QString made = test::writeRowsWorkbook(in + u'/' + QLatin1String(name), rows, 1000);
            QVERIFY2(made.isEmpty(), qPrintable(made));
        }
    // Characters other than letters become dashes, so each row has folders of its own.
    const QString tag = QString::fromLatin1(QTest::currentDataTag())
                            .replace(QRegularExpression(QStringLiteral("[^a-zA-Z]")), "-");
    const QString out = newFolder(QStringLiteral("interrupt-out-") + tag);
    const QString officeTemp = newFolder(QStringLiteral("interrupt-tmp-") + tag);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TMPDIR points into a folder of the test, so anything the command and the office leave there
    // can be checked.
    env.insert(QStringLiteral("TMPDIR"), officeTemp);
    process.setProcessEnvironment(env);
    process.start(batchExecutable(),
                  {QStringLiteral("--jobs"), QStringLiteral("1"), QStringLiteral("--engine"), engine,
                   QStringLiteral("--out"), out, QStringLiteral("--keyword"), QStringLiteral("drop"),
                   in + QStringLiteral("/a-small.xlsx"), in + QStringLiteral("/b-big.xlsx"),
                   in + QStringLiteral("/c-after.xlsx")});
    QVERIFY(process.waitForStarted());
    // The small file's line says the big one is in hand; a moment later its work is well under way.
    QString err;
    // Waits until standard error names a-small.xlsx, by which point that file is done and the big
    // one is in hand, or until the process ends.
    while (!err.contains(QStringLiteral("a-small.xlsx")) && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += QString::fromUtf8(process.readAllStandardError());
    }
    // The further 300 ms lets the big file's work get well under way before the signal.
    QTest::qWait(300);
    QVERIFY2(process.state() == QProcess::Running, qPrintable(err));
    QElapsedTimer stopping;
    stopping.start();
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(120000));
    // The time from the signal to the exit is logged, not checked.
    qInfo("ended %lld ms after the signal", static_cast<long long>(stopping.elapsed()));
    err += QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Exit status 130 after a normal exit, so the command handled the signal itself.
    QCOMPARE(process.exitCode(), 130);
    QVERIFY2(err.contains(QStringLiteral("b-big.xlsx: not processed (stopped)")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("Stopped. 1 of 3 files saved, 2 not processed.")), qPrintable(err));
    // Only the small file's output exists: there is no partial big file and no save folder, and
    // c-after.xlsx was never started.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("a-small.xlsx")});
    QCOMPARE(QDir(officeTemp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{});
    // No process whose command line holds the temporary folder is left, so no office outlived the
    // run.
    QVERIFY(test::processesWhoseCommandLineHolds(QFile::encodeName(officeTemp)).isEmpty());
}

// No GUI is needed, since the command under test runs in its own process.
QTEST_GUILESS_MAIN(TestBatchCli)
#include "test_batch_cli.moc"
