// The folder scan and its walk over real folders: level order, "~" and hidden files, bad names,
// the extension answers, the cancel paths, the root's path text, permission-denied and vanished
// folders, and link loops.
#include "error_report.h"
#include "folder_scan.h"
#include "string_list_model.h"
#include "test_lists_support.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tl;
using namespace tl::test;

namespace {

// Text the error report puts before "at line N" for the folder scan; the too-long test looks for
// it with step 124.
const QString kScanName = QStringLiteral("in Quorvane2021/08/31.Form1.PushButton6_Click ");
// User and group id the tree is handed to, and that the child process switches to, when the tests
// run as root.
constexpr uid_t kNobody = 65534;
// Sole line withoutPrivileges returns when the child could not switch users or reach the tree; the
// caller skips on it.
const QString kNoUnprivilegedUser = QStringLiteral("cannot become nobody");

// Creates a folder from raw bytes, so names that are not text can be made. An existing folder is
// accepted, and any other failure ends the run.
void makeDir(const QByteArray& path) {
    if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST)
        qFatal("mkdir %s", path.constData());
}
// Creates or truncates a file from a raw byte path and writes one byte to it. Any failure ends the
// run.
void makeFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, "x", 1) != 1)
        qFatal("write %s", path.constData());
    ::close(fd);
}

// Root passes every permission check, so a permission-denied folder only shows up for another
// user: when the tests run as root, the tree is handed to "nobody" and `work` runs in a child
// process that has become nobody; its lines come back through a pipe.
QStringList withoutPrivileges(const QString& tree, const std::function<QStringList()>& work) {
    // Not root: permission checks already apply, so work runs right here.
    if (::geteuid() != 0)
        return work();
    // Hidden and system entries are included, so every entry under the tree, and the tree itself,
    // go to nobody. lchown changes links themselves, not their targets.
    QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    ::lchown(QFile::encodeName(tree).constData(), kNobody, kNobody);
    while (it.hasNext())
        ::lchown(QFile::encodeName(it.next()).constData(), kNobody, kNobody);
    int fds[2];
    if (::pipe(fds) != 0)
        qFatal("pipe");
    // The child runs work and writes its lines to the pipe. The parent reads to end of file, then
    // waits for the child's exit status.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Also when the temporary folder sits where nobody may not go.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
            ::access(QFile::encodeName(tree).constData(), R_OK | X_OK) != 0)
            ::_exit(3);
        // Lines are joined by newlines, and the parent splits on them and drops empty parts, so
        // empty lines do not come back.
        const QByteArray out = work().join(u'\n').toUtf8();
        qsizetype done = 0;
        // A pipe write may take only part of the bytes, hence the loop. A failed write exits with
        // 4, which the parent reports as "child failed".
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.constData() + done, size_t(out.size() - done));
            if (n <= 0)
                ::_exit(4);
            done += n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray in;
    char buf[4096];
    ssize_t n;
    // read returns 0 only once every write end is closed. The parent closed its own just before,
    // so the loop ends when the child exits.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        in.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit 3 means the child could not become nobody or reach the tree, and the caller turns it
    // into a skip. Any other non-zero or abnormal end becomes "child failed", which fails the
    // comparison.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        return {kNoUnprivilegedUser};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {QStringLiteral("child failed")};
    return QString::fromUtf8(in).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestFolderScan : public QObject {
    Q_OBJECT

    QString root_;
    // A fresh temporary folder for each test, made in init and removed in cleanup, so no two tests
    // share a tree.
    std::unique_ptr<QTemporaryDir> tmp_;

    // Absolute path under this test's root: p("data/a.xlsx") gives the root plus "/data/a.xlsx".
    QString p(const QString& rel) const { return root_ + u'/' + rel; }

    // Queues the extension answer, then the folder chooser's answer, and runs one window scan. It
    // returns the whole list, earlier entries included.
    QStringList scan(const QString& answer, const QString& folder, ScriptedUi& ui, MemorySettings& settings,
                     StringListModel& list) {
        ui.setNextInput(answer);
        ui.setNextFolder(folder);
        AddAllFilesInFolder(list, ui, settings);
        return list.items();
    }

private slots:
    void init() {
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
        root_ = tmp_->path();
        ::chmod(QFile::encodeName(root_).constData(), 0755);
    }
    void cleanup() {
        // A folder left without permissions must not keep the temporary folder from going.
        QDirIterator it(root_, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        ::chmod(QFile::encodeName(root_).constData(), 0755);
        // Collected first, then made open. A folder at mode 0 is still listed by its parent even
        // though its own contents could not be read.
        QStringList dirs;
        while (it.hasNext())
            dirs << it.next();
        for (const QString& d : dirs)
            ::chmod(QFile::encodeName(d).constData(), 0755);
        // By bytes: names that are not UTF-8 cannot be removed through text.
        std::error_code ignored;
        // The error_code form ignores failures instead of throwing.
        std::filesystem::remove_all(QFile::encodeName(root_).toStdString(), ignored);
        tmp_.reset();
    }

    // Files are appended level by level: the chosen folder's files, then those one level down,
    // then two, then three. Within a level, folders come without regard to case, B before old
    // before Z.
    void appendsLevelByLevel() {
        touch(p("data/a.xlsx"));
        // A name beginning "~$" is left out even though it matches.
        touch(p("data/~$a.xlsx"));
        touch(p("data/notes.txt"));
        touch(p("data/old/b.xls"));
        touch(p("data/B/b2.xlsx"));
        touch(p("data/B/C/c.xlsx"));
        touch(p("data/B/C/D/d.xlsx"));
        touch(p("data/Z/z.xlsx"));
        ScriptedUi ui;
        MemorySettings settings;
        // LastFolder is offered as the chooser's starting folder.
        settings.values["LastFolder"] = "/somewhere/before";
        StringListModel list({"/already/there.xlsx"});
        const QStringList items = scan("xl*", p("data"), ui, settings, list);
        // Level 0 gives a.xlsx; level 1 gives B, old, Z; level 2 gives B/C; level 3 gives B/C/D.
        // notes.txt and "~$a.xlsx" are absent.
        QCOMPARE(items, QStringList({"/already/there.xlsx", p("data/a.xlsx"), p("data/B/b2.xlsx"),
                                     p("data/old/b.xls"), p("data/Z/z.xlsx"), p("data/B/C/c.xlsx"),
                                     p("data/B/C/D/d.xlsx")}));
        QCOMPARE(ui.inputDefaults, QStringList{"xl*"});
        QCOMPARE(ui.inputPrompts.value(0),
                 QString("Enter file extension to load:\r\r(* for all files, txt for all "
                         "txt files, doc for all doc files, etc.)"));
        QCOMPARE(ui.folderPrompts, QStringList{"Please select folder:"});
        QCOMPARE(ui.folderInitials, QStringList{"/somewhere/before"});
        // Both answers are saved: the extension as typed, and the chosen folder as LastFolder.
        QCOMPARE(settings.values.value("Extension"), QString("xl*"));
        QCOMPARE(settings.values.value("LastFolder"), p("data"));
        // The hourglass is shown for the walk, then set back to the default.
        QCOMPARE(ui.pointerHistory, (QList<Pointer>{Pointer::Hourglass, Pointer::Default}));
        QVERIFY(ui.messages.isEmpty());
    }

    void extensionAnswers_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("names");
        // Letter case counts and "*.*" needs a dot: this platform's own matching.
        QTest::newRow("xl*") << "xl*" << QStringList{"a.xlsx", "c.xls", "d.xl"};
        // "*" takes every name with a dot. README has none and is left out, and the folder
        // dir.xlsx is never listed.
        QTest::newRow("all") << "*" << QStringList{"a.xlsx", "B.XLSX", "c.xls", "d.xl", "e.txt"};
        QTest::newRow("txt") << "txt" << QStringList{"e.txt"};
        // Case counts here: "XLSX" takes only B.XLSX, and "xl*" passed it by.
        QTest::newRow("upper case") << "XLSX" << QStringList{"B.XLSX"};
        // No match gives an empty list, yet the answer is still saved.
        QTest::newRow("no such extension") << "ods" << QStringList{};
    }
    void extensionAnswers() {
        QFETCH(QString, answer);
        QFETCH(QStringList, names);
        for (const char* n : {"a.xlsx", "B.XLSX", "c.xls", "d.xl", "e.txt", "README"})
            touch(p(QString("f/") + n));
        // A folder named like a match must not be listed as a file.
        QDir().mkpath(p("f/dir.xlsx"));
        ScriptedUi ui;
        MemorySettings settings;
        StringListModel list;
        scan(answer, p("f"), ui, settings, list);
        QStringList expected;
        for (const QString& n : names)
            expected << p("f/" + n);
        QCOMPARE(list.items(), expected);
        // The answer is stored as typed, not as the pattern built from it.
        QCOMPARE(settings.values.value("Extension"), answer);
        QVERIFY(ui.messages.isEmpty());
    }

    // An empty answer is a cancel. The chooser is never opened, settings keep only the stored csv,
    // which was offered as the default, and the pointer is never touched.
    void cancelledQuestionStopsAtOnce() {
        touch(p("f/a.xlsx"));
        ScriptedUi ui;
        MemorySettings settings;
        settings.values["Extension"] = "csv";
        StringListModel list;
        ui.setNextInput("");
        AddAllFilesInFolder(list, ui, settings);
        QCOMPARE(list.count(), 0);
        QCOMPARE(ui.inputDefaults, QStringList{"csv"});
        QVERIFY(ui.folderPrompts.isEmpty());
        QCOMPARE(settings.values, (QMap<QString, QString>{{"Extension", "csv"}}));
        QVERIFY(ui.pointerHistory.isEmpty());
    }

    // Cancelling the chooser still saves the extension answer, but leaves LastFolder and the
    // pointer alone.
    void cancelledFolderKeepsTheAnswer() {
        touch(p("f/a.csv"));
        ScriptedUi ui;
        MemorySettings settings;
        settings.values["LastFolder"] = p("f");
        StringListModel list;
        scan("csv", "", ui, settings, list);
        QCOMPARE(list.count(), 0);
        QCOMPARE(settings.values.value("Extension"), QString("csv"));
        QCOMPARE(settings.values.value("LastFolder"), p("f"));
        QVERIFY(ui.pointerHistory.isEmpty());
        QVERIFY(ui.messages.isEmpty());
    }

    void hiddenFiles() {
        touch(p("h/.writable.xlsx"));
        touch(p("h/.readonly.xlsx"));
        ::chmod(QFile::encodeName(p("h/.readonly.xlsx")).constData(), 0444);
        touch(p("h/.hid/in-hidden-folder.xlsx"));
        touch(p("h/plain.xlsx"));
        ScriptedUi ui;
        MemorySettings settings;
        StringListModel list;
        scan("xl*", p("h"), ui, settings, list);
        // Archive plus hidden and nothing else (a writable dot file) is left out; a hidden
        // read-only file is not exactly that, and a hidden folder is entered.
        QCOMPARE(list.items(),
                 QStringList({p("h/.readonly.xlsx"), p("h/plain.xlsx"), p("h/.hid/in-hidden-folder.xlsx")}));
        // KeepsListedFile gives the same verdict as the scan: false for the writable dot file,
        // true for the read-only one.
        QVERIFY(!KeepsListedFile(p("h/.writable.xlsx")));
        QVERIFY(KeepsListedFile(p("h/.readonly.xlsx")));
    }

    // Each of these five folder names is rejected by the scan's name rules. Such a folder is
    // passed by with everything under it, while the folder whose name is valid text is entered.
    void badFolderNamesAreNotEntered() {
        const QByteArray base = QFile::encodeName(p("bad"));
        makeDir(base);
        const QList<QByteArray> bad{"ask?dir",
                                    "ctl\x01"
                                    "dir",
                                    "del\x7f"
                                    "dir",
                                    "c1\xc2\x85"
                                    "dir",
                                    "\xff\xfe"
                                    "dir"};
        // Each rejected folder gets a file and a nested folder holding another file, so neither
        // level may show up.
        for (const QByteArray& name : bad) {
            makeDir(base + '/' + name);
            makeFile(base + '/' + name + "/x.xlsx");
            makeDir(base + '/' + name + "/deeper");
            makeFile(base + '/' + name + "/deeper/y.xlsx");
        }
        touch(p("bad/good \xc3\xbc \xe2\x82\xac/ok.xlsx"));
        ScriptedUi ui;
        MemorySettings settings;
        StringListModel list;
        scan("xl*", p("bad"), ui, settings, list);
        // Compared as decoded UTF-8 text, the form in which list entries are kept.
        QCOMPARE(list.items(), QStringList{p(QString::fromUtf8("bad/good \xc3\xbc \xe2\x82\xac/ok.xlsx"))});
    }

    // Bad: "?", control characters such as tab, DEL, the range 0x80 to 0x9f (both ends tested),
    // 0xfffd and a lone surrogate. Fine: 0xa0, just past that range, ordinary non-ASCII letters
    // and signs, and an empty name.
    void hasBadNameChars_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("bad");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("plain") << "Quarter 3.xlsx" << false;
        QTest::newRow("question mark") << "a?b" << true;
        QTest::newRow("tab") << "a\tb" << true;
        QTest::newRow("DEL") << QString("a") + QChar(0x7f) << true;
        QTest::newRow("C1 first") << QString(QChar(0x80)) << true;
        QTest::newRow("C1 last") << QString(QChar(0x9f)) << true;
        QTest::newRow("no-break space") << QString(QChar(0xa0)) << false;
        QTest::newRow("accented") << QString::fromUtf8("r\xc3\xa9sum\xc3\xa9") << false;
        QTest::newRow("euro sign") << QString::fromUtf8("\xe2\x82\xac") << false;
        QTest::newRow("CJK") << QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac") << false;
        QTest::newRow("stand-in for bad bytes") << QString(QChar(0xfffd)) << true;
        QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << true;
    }
    void hasBadNameChars() {
        QFETCH(QString, name);
        QFETCH(bool, bad);
        QCOMPARE(HasBadNameChars(name), bad);
    }

    // GetFolderFiles takes a full pattern with its dot. It keeps dot files, and its names come
    // back ordered without regard to case, with ".h.xlsx" first.
    void getFolderFiles_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("xl*") << "*.xl*" << QStringList{".h.xlsx", "a.xlsx", "c.xls", "d.xl", "link.xlsx"};
        QTest::newRow("all") << "*.*" << QStringList{".h.xlsx", "a.xlsx", "B.XLSX",   "c.xls",
                                                     "d.xl",    "e.txt",  "link.xlsx"};
        QTest::newRow("txt") << "*.txt" << QStringList{"e.txt"};
        QTest::newRow("case counts") << "*.XLSX" << QStringList{"B.XLSX"};
        QTest::newRow("nothing") << "*.ods" << QStringList{};
    }
    void getFolderFiles() {
        QFETCH(QString, pattern);
        QFETCH(QStringList, names);
        for (const char* n : {"a.xlsx", "B.XLSX", "c.xls", "d.xl", "e.txt", "README", ".h.xlsx"})
            touch(p(QString("g/") + n));
        QDir().mkpath(p("g/dir.xlsx"));
        // link.xlsx points at a real file and is listed. dangling.xlsx points nowhere and
        // pipe.xlsx is a named pipe; neither is listed.
        QVERIFY(QFile::link(p("g/a.xlsx"), p("g/link.xlsx")));
        QVERIFY(QFile::link(p("g/missing.xlsx"), p("g/dangling.xlsx")));
        QCOMPARE(::mkfifo(QFile::encodeName(p("g/pipe.xlsx")).constData(), 0644), 0);
        QCOMPARE(GetFolderFiles(p("g"), pattern), names);
        // A trailing "/" on the folder gives the same names.
        QCOMPARE(GetFolderFiles(p("g") + "/", pattern), names);
        // The scan takes the same names from what its walk kept (less the writable hidden one).
        ScriptedUi ui;
        // TreeFiles gives full paths and drops the writable dot file, as the window scan does.
        QStringList expected;
        for (const QString& n : names) {
            if (!n.startsWith(u'.'))
                expected << p("g/" + n);
        }
        QCOMPARE(TreeFiles(p("g"), pattern, ui), expected);
    }

    // "?" matches one character, so a name ending in a two-byte character matches "*.?" just as
    // "plain.o" does, while "two.oo" does not.
    void wildcardsCountCharactersNotBytes_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("plain pattern, accented name") << "*.xl*"
                                                      << QStringList{QString::fromUtf8("\xc3\xbc"
                                                                                       "ber.xlsx")};
        QTest::newRow("accented pattern")
            << QString::fromUtf8("*.\xc3\xb6") << QStringList{QString::fromUtf8("daten.\xc3\xb6")};
        QTest::newRow("one character, one or two bytes")
            << "*.?" << QStringList{QString::fromUtf8("daten.\xc3\xb6"), "plain.o"};
    }
    void wildcardsCountCharactersNotBytes() {
        QFETCH(QString, pattern);
        QFETCH(QStringList, names);
        for (const char* n : {"\xc3\xbc"
                              "ber.xlsx",
                              "daten.\xc3\xb6", "plain.o", "two.oo"})
            touch(p("u/") + QString::fromUtf8(n));
        // GetFolderFiles and TreeFiles agree on each row.
        QCOMPARE(GetFolderFiles(p("u"), pattern), names);
        ScriptedUi ui;
        QStringList paths;
        for (const QString& n : names)
            paths << p("u/" + n);
        QCOMPARE(TreeFiles(p("u"), pattern, ui), paths);
    }

    // A folder that does not exist gives an empty list, not an error.
    void getFolderFilesOfMissingFolderIsEmpty() {
        QCOMPARE(GetFolderFiles(p("nowhere"), "*.*"), QStringList{});
    }

    // A run's results kept inside the scanned tree are never taken as its sources: the walk does
    // not enter the output folder, however it reaches it, and says so. The folder a scan starts
    // from is the user's choice, also when it is the output folder.
    void outputFolderIsNeverEntered_data() {
        QTest::addColumn<bool>("window");    // AddAllFilesInFolder, else TreeFiles
        QTest::addColumn<QString>("output"); // relative to the tree's parent
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<bool>("noticed");
        const QStringList all{"t/a.xlsx", "t/out/r.xlsx", "t/out/deep/s.xlsx", "t/sub/b.xlsx"};
        const QStringList withoutOut{"t/a.xlsx", "t/sub/b.xlsx"};
        // Each case runs twice, once through the window scan and once through TreeFiles, so both
        // routes keep the rule.
        for (const bool window : {true, false}) {
            const QString route = window ? "window scan: " : "tree files: ";
            QTest::newRow(qPrintable(route + "output folder inside the tree"))
                << window << "t/out" << withoutOut << true;
            // A detour through sub/.. and a trailing slash still name t/out.
            QTest::newRow(qPrintable(route + "the same folder through another name"))
                << window << "t/sub/../out/" << withoutOut << true;
            QTest::newRow(qPrintable(route + "output folder outside the tree"))
                << window << "elsewhere" << all << false;
            QTest::newRow(qPrintable(route + "no output folder")) << window << "" << all << false;
            // A folder that is not on disk matches nothing, so everything is taken and no notice
            // appears.
            QTest::newRow(qPrintable(route + "an output folder that is not there"))
                << window << "t/gone" << all << false;
            // The starting folder is the user's choice: when it is the output folder, the whole
            // tree, out included, is scanned.
            QTest::newRow(qPrintable(route + "the scanned folder is the output folder"))
                << window << "t" << all << false;
        }
    }
    void outputFolderIsNeverEntered() {
        QFETCH(bool, window);
        QFETCH(QString, output);
        QFETCH(QStringList, taken);
        QFETCH(bool, noticed);
        for (const char* f : {"t/a.xlsx", "t/out/r.xlsx", "t/out/deep/s.xlsx", "t/sub/b.xlsx"})
            touch(p(f));
        QDir().mkpath(p("elsewhere"));
        // Empty text means no output folder at all.
        const QString outputFolder = output.isEmpty() ? QString() : p(output);
        ScriptedUi ui;
        QStringList found;
        if (window) {
            MemorySettings settings;
            StringListModel list;
            ui.setNextInput("xlsx");
            ui.setNextFolder(p("t"));
            AddAllFilesInFolder(list, ui, settings, outputFolder);
            found = list.items();
        } else {
            found = TreeFiles(p("t"), QStringLiteral("*.xlsx"), ui, outputFolder);
        }
        QStringList expected;
        for (const QString& f : taken)
            expected << p(f);
        // Both sides are sorted, since these rows test which files are taken, not their order.
        found.sort();
        expected.sort();
        QCOMPARE(found, expected);
        // One notice, in OutputFolderLeftOutNotice's wording, when the output folder was passed
        // by; none otherwise.
        QCOMPARE(ui.notices, noticed ? QStringList{OutputFolderLeftOutNotice(outputFolder)} : QStringList{});
        QVERIFY(ui.messages.isEmpty());
    }

    // The output folder lies outside the tree and is reached through a link inside it. It is still
    // recognised, and the notice names it as given, not by the link's path.
    void outputFolderLinkedIntoTheTreeIsNotEntered() {
        touch(p("t/a.xlsx"));
        touch(p("results/r.xlsx"));
        QVERIFY(QFile::link(p("results"), p("t/link")));
        ScriptedUi ui;
        QCOMPARE(TreeFiles(p("t"), QStringLiteral("*.xlsx"), ui, p("results")), QStringList{p("t/a.xlsx")});
        QCOMPARE(ui.notices.size(), 1);
        QVERIFY2(ui.notices[0].startsWith("The output folder " + p("results") + " was left out of the scan"),
                 qPrintable(ui.notices[0]));
        // Without it, the link is followed like any folder.
        QCOMPARE(TreeFiles(p("t"), QStringLiteral("*.xlsx"), ui).size(), 2);
    }

    // The window scan does no duplicate check: a second scan of one folder appends the same path
    // again.
    void scanningTwiceDoublesTheEntries() {
        touch(p("t/a.xlsx"));
        ScriptedUi ui;
        MemorySettings settings;
        StringListModel list;
        scan("xl*", p("t"), ui, settings, list);
        scan("xl*", p("t"), ui, settings, list);
        QCOMPARE(list.items(), QStringList({p("t/a.xlsx"), p("t/a.xlsx")}));
    }

    // Finding no match is not a failure: nothing is appended, no message appears, and the pointer
    // still goes to the hourglass and back.
    void folderWithoutMatchesAppendsNothing() {
        touch(p("n/a.txt"));
        QDir().mkpath(p("n/empty"));
        ScriptedUi ui;
        MemorySettings settings;
        StringListModel list;
        scan("xl*", p("n"), ui, settings, list);
        QCOMPARE(list.count(), 0);
        QVERIFY(ui.messages.isEmpty());
        QCOMPARE(ui.pointerHistory, (QList<Pointer>{Pointer::Hourglass, Pointer::Default}));
    }

    void rootFolderPathText() {
        // The chosen root ("/", the one folder the chooser gives with its "/") enters the
        // collection as "//" and its subfolders as "//name/". A made tree given the same way
        // ends in "/" as well and shows the same forms.
        QDir().mkpath(p("r/a"));
        QDir().mkpath(p("r/b"));
        ScriptedUi ui;
        // chosen ends in "/", and the walk is seeded with one more, giving the root plus "/r//".
        const QString chosen = p("r") + u'/';
        QStringList folders{chosen + u'/'};
        GetSubDirectories2016(folders, false, ui);
        // The seed stays first, exactly as given, and each subfolder is joined straight onto it
        // with a trailing "/", as in "/r//a/".
        QCOMPARE(folders, QStringList({chosen + "/", chosen + "/a/", chosen + "/b/"}));
        QVERIFY(ui.messages.isEmpty());
        // Each entry loses its last "/" before the names are joined on.
        QCOMPARE(ScannedFilePath(QString("//").chopped(1), "a.xlsx"), QString("/a.xlsx"));
        QCOMPARE(ScannedFilePath(QString("//tmp/").chopped(1), "a.xlsx"), QString("/tmp/a.xlsx"));
        QCOMPARE(ScannedFilePath("/data", "a.xlsx"), QString("/data/a.xlsx"));
    }

    void clickIsHandledDuringTheWalk() {
        QDir().mkpath(p("y/a/a1"));
        QDir().mkpath(p("y/b"));
        HookedUi ui;
        // Each yield of the walk processes pending events, so queued work can run mid-walk.
        ui.onYield = [](int) { QCoreApplication::processEvents(); };
        QStringList folders{p("y/")};
        // A click waiting when the walk starts is handled while the walk runs, before the
        // walk has found its folders.
        qsizetype foldersAtClick = -1;
        // Queued, so it runs only when events are processed, and here that happens only inside the
        // walk's yields.
        QMetaObject::invokeMethod(
            qApp, [&] { foldersAtClick = folders.size(); }, Qt::QueuedConnection);
        GetSubDirectories2016(folders, true, ui);
        // Level order again: the seed, then a/ and b/, then a/a1/.
        QCOMPARE(folders, QStringList({p("y/"), p("y/a/"), p("y/b/"), p("y/a/a1/")}));
        // 1 means the queued call ran while only the seed was in the list.
        QCOMPARE(foldersAtClick, 1);
    }

    void permissionDeniedFolderIsDropped() {
        touch(p("top/a.xlsx"));
        touch(p("top/locked/x.xlsx"));
        touch(p("top/locked/sub/y.xlsx"));
        touch(p("top/open/b.xlsx"));
        touch(p("alone/z.xlsx"));
        const QString top = p("top");
        const QString alone = p("alone");
        // Inside work, which may run as nobody, the locked subfolder and the chosen "alone" folder
        // are set to mode 0.
        const QStringList lines = withoutPrivileges(root_, [&] {
            ::chmod(QFile::encodeName(top + "/locked").constData(), 0);
            ::chmod(QFile::encodeName(alone).constData(), 0);
            HookedUi ui; // no event loop in a forked child
            QStringList folders{top + "/"};
            // The walk drops the locked folder and everything under it, without a message.
            GetSubDirectories2016(folders, true, ui);
            MemorySettings settings;
            StringListModel list;
            ui.setNextInput("xl*");
            ui.setNextFolder(top);
            AddAllFilesInFolder(list, ui, settings);
            // A chosen folder that cannot be listed gives nothing, and no message either.
            ui.setNextInput("xl*");
            ui.setNextFolder(alone);
            AddAllFilesInFolder(list, ui, settings);
            // Three lines come back: the folder list, the list entries, and the message count.
            return QStringList{folders.join(u'|'), list.items().join(u'|'),
                               QString::number(ui.messages.size())};
        });
        // Only the sentinel line leads to a skip; "child failed" reaches the comparison and fails
        // it.
        if (lines == QStringList{kNoUnprivilegedUser})
            QSKIP("running as root, which passes every permission check, without a way to become nobody");
        // The folders are top/ and open/. The entries are a.xlsx and open/b.xlsx, with nothing
        // from alone. The message count is 0.
        QCOMPARE(lines,
                 QStringList({top + "/|" + top + "/open/", top + "/a.xlsx|" + top + "/open/b.xlsx", "0"}));
    }

    void folderTooLongToListIsReportedAtStep124() {
        // A chosen folder whose path is longer than the system takes: the walk passes it by, and
        // listing its files fails at step 124 with the report; the scan still ends normally.
        QByteArray path = QFile::encodeName(root_);
        int fd = ::open(path.constData(), O_DIRECTORY | O_RDONLY);
        QVERIFY(fd >= 0);
        std::vector<QByteArray> chain;
        // Each step works relative to the previous folder's handle, because the whole path is too
        // long to pass. Names are 240 "d"s plus the index, and steps continue until the path text
        // reaches PATH_MAX.
        while (path.size() < PATH_MAX) {
            const QByteArray name = QByteArray(240, 'd') + QByteArray::number(int(chain.size()));
            QCOMPARE(::mkdirat(fd, name.constData(), 0755), 0);
            const int next = ::openat(fd, name.constData(), O_DIRECTORY | O_RDONLY);
            ::close(fd);
            fd = next;
            QVERIFY(fd >= 0);
            chain.push_back(name);
            path += '/' + name;
        }
        // The only matching file sits at the bottom, where no path can reach it.
        const int file = ::openat(fd, "a.xlsx", O_CREAT | O_WRONLY, 0644);
        QVERIFY(file >= 0);
        ::close(file);
        ::close(fd);

        ScriptedUi ui;
        MemorySettings settings;
        StringListModel list;
        // Given as text, as the chooser would give it; the walk passes it by, and listing its
        // files fails.
        scan("xl*", QFile::decodeName(path), ui, settings, list);
        QCOMPARE(list.count(), 0);
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(ui.messages[0].caption, QString("Application Error"));
        QVERIFY(ui.messages[0].text.contains("\r\n" + kScanName + "at line 124\r"));
        // The pointer still returns to the default after the failure.
        QCOMPARE(ui.pointerHistory, (QList<Pointer>{Pointer::Hourglass, Pointer::Default}));

        // Too long to remove by path as well: undo the chain from the inside out.
        std::vector<int> fds{::open(QFile::encodeName(root_).constData(), O_DIRECTORY | O_RDONLY)};
        // Opens each level but the last, removes the file through a handle on the last, then
        // removes each folder from its parent's handle, deepest first.
        for (size_t i = 0; i + 1 < chain.size(); ++i)
            fds.push_back(::openat(fds.back(), chain[i].constData(), O_DIRECTORY | O_RDONLY));
        ::unlinkat(::openat(fds.back(), chain.back().constData(), O_DIRECTORY | O_RDONLY), "a.xlsx", 0);
        for (size_t i = chain.size(); i-- > 0;) {
            ::unlinkat(fds[i], chain[i].constData(), AT_REMOVEDIR);
            ::close(fds[i]);
        }
    }

    void vanishedFolderIsDroppedWithoutAMessage() {
        touch(p("v/gone/x.xlsx"));
        touch(p("v/gone/deeper/y.xlsx"));
        touch(p("v/keep/k.xlsx"));
        HookedUi ui;
        bool removed = false;
        // Yields: entering v (1), listing gone (2) and keep (3), entering gone (4): gone goes
        // after it was found to exist and before its subfolders are listed.
        ui.onYield = [&](int call) {
            if (call == 4)
                removed = QDir(p("v/gone")).removeRecursively();
        };
        MemorySettings settings;
        StringListModel list;
        scan("xl*", p("v"), ui, settings, list);
        QVERIFY(removed);
        // gone and deeper give nothing and no message; keep's file is still taken.
        QCOMPARE(list.items(), QStringList{p("v/keep/k.xlsx")});
        QVERIFY(ui.messages.isEmpty());
    }

    void vanishedChosenFolderGivesNothing() {
        touch(p("w/x.xlsx"));
        HookedUi ui;
        // The first yield, on entering the chosen folder, removes it.
        ui.onYield = [&](int call) {
            if (call == 1)
                QDir(p("w")).removeRecursively();
        };
        QStringList folders{p("w/")};
        GetSubDirectories2016(folders, true, ui);
        // Even the seed is dropped: the list ends empty rather than holding the vanished folder.
        QCOMPARE(folders, QStringList{});
        QVERIFY(ui.messages.isEmpty());
    }

    void linkLoopEnds() {
        touch(p("top/a.xlsx"));
        touch(p("top/sub/b.xlsx"));
        touch(p("outside/o.xlsx"));
        // sub/up points back to top, and self points to top itself. twin1 and twin2 both point to
        // outside.
        QVERIFY(QFile::link("..", p("top/sub/up")));
        QVERIFY(QFile::link(".", p("top/self")));
        QVERIFY(QFile::link(p("outside"), p("top/twin1")));
        QVERIFY(QFile::link(p("outside"), p("top/twin2")));
        ScriptedUi ui;
        MemorySettings settings;
        StringListModel list;
        scan("xl*", p("top"), ui, settings, list);
        // Each folder once: a link back up the tree, and a second way into one folder, are
        // not entered again.
        QCOMPARE(list.items(), QStringList({p("top/a.xlsx"), p("top/sub/b.xlsx"), p("top/twin1/o.xlsx")}));
        QVERIFY(ui.messages.isEmpty());
    }

    // A name that is not UTF-8 cannot go on the list; it is named, never dropped without a word.
    void namesThatAreNotTextAreNamed() {
        const QByteArray base = QFile::encodeName(p("n"));
        makeDir(base);
        makeFile(base + "/caf\xe9.xlsx");
        makeFile(base + "/caf\xe9.txt"); // not asked for: not named
        makeFile(base + "/good.xlsx");
        // A folder whose name is not text is named, and nothing inside it is listed.
        makeDir(base + "/d\xff");
        makeFile(base + "/d\xff/inside.xlsx");
        // In the message, each byte that is not text is written as "\x" and two upper-case hex
        // digits, and a folder's name ends in "/".
        const QStringList named{p("n/caf\\xE9.xlsx"), p("n/d\\xFF/")};
        const QString message = NotTextMessage(named);
        QCOMPARE(message,
                 "These files and folders were left out: their names are not valid UTF-8 text, so this "
                 "program cannot open them. Rename them to include them.\r\n\r\n" +
                     named.join("\r\n"));

        ScriptedUi ui;
        MemorySettings settings;
        StringListModel list;
        // The scan lists only good.xlsx and shows the one message, as a warning.
        QCOMPARE(scan("xl*", p("n"), ui, settings, list), QStringList{p("n/good.xlsx")});
        QCOMPARE(ui.messageTexts(), QStringList{message});
        QCOMPARE(ui.messages.first().icon, Icon::Warning);

        // Cleared so the next call's messages stand on their own.
        ui.clearRecord();
        QCOMPARE(TreeFiles(p("n"), "*.xl*", ui), QStringList{p("n/good.xlsx")});
        QCOMPARE(ui.messageTexts(), QStringList{message});

        ui.clearRecord();
        // When given a list to fill, TreeFiles puts the names there and shows no message.
        QStringList notText;
        QCOMPARE(TreeFiles(p("n"), NameFilter(QStringList{"xlsx"}), ui, &notText),
                 QStringList{p("n/good.xlsx")});
        QCOMPARE(notText, named);
        QVERIFY(ui.messages.isEmpty());
    }

    // NameFilter takes bare extensions and matches the part after the last dot, without regard to
    // case. A name that is only a dot and an extension, one with the extension in the middle, and
    // one with no dot are not taken.
    void extensionFilter_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::newRow("plain") << "a.xlsx" << true;
        QTest::newRow("upper case") << "A.XLSX" << true;
        QTest::newRow("mixed case") << "a.Ods" << true;
        QTest::newRow("another of the list") << "a.csv" << true;
        QTest::newRow("longer extension") << "a.xlsxx" << false;
        QTest::newRow("only the extension") << ".xlsx" << false;
        QTest::newRow("extension inside") << "a.xlsx.bak" << false;
        QTest::newRow("no dot") << "xlsx" << false;
        QTest::newRow("not in the list") << "a.docx" << false;
    }
    void extensionFilter() {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        // matches is given the name's raw bytes.
        QCOMPARE(NameFilter(QStringList{"xlsx", "ods", "csv"}).matches(QFile::encodeName(name).constData()),
                 taken);
    }

    // TreeFiles keeps the scan's rules: "~$" names and writable dot files are left out, and
    // subfolders are walked after the folder's own files.
    void treeFilesTakesEveryFileOfTheTree() {
        touch(p("d/a.xlsx"));
        touch(p("d/~$a.xlsx"));
        touch(p("d/.hidden.xlsx"));
        touch(p("d/b.docx"));
        touch(p("d/old/c.xls"));
        ScriptedUi ui;
        QCOMPARE(TreeFiles(p("d"), "*.*", ui), QStringList({p("d/a.xlsx"), p("d/b.docx"), p("d/old/c.xls")}));
        // A trailing "/" on the folder adds no extra slash to the results.
        QCOMPARE(TreeFiles(p("d") + "/", "*.xl*", ui), QStringList({p("d/a.xlsx"), p("d/old/c.xls")}));
    }
};

// No GUI is needed: ScriptedUi and HookedUi stand between the scan and any window.
QTEST_GUILESS_MAIN(TestFolderScan)
#include "test_folder_scan.moc"
