// The keyword list: the line rules of list files, the byte-order marks, and the three buttons
// driven through ScriptedUi over real files in a temporary folder.
#include "app_error.h"
#include "error_report.h"
#include "keyword_list.h"
#include "scripted_ui.h"
#include "string_list_model.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <sys/stat.h>

using namespace tl;

namespace {

// Builds the bytes of a UTF-16 list file: the byte-order mark, then each QChar code unit split
// into two bytes in the chosen order. A character outside the basic plane is two QChar surrogates,
// so it becomes four bytes.
QByteArray utf16(const QString& text, bool littleEndian) {
    // FF FE marks little-endian and FE FF marks big-endian, so the reader under test must pick the
    // byte order from these first two bytes.
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
    for (QChar c : text) {
        // For example, ü is code unit 0x00FC, so lo is 0xFC and hi is 0x00; little-endian writes
        // FC 00 and big-endian writes 00 FC.
        const char lo = char(c.unicode() & 0xFF);
        const char hi = char(c.unicode() >> 8);
        if (littleEndian)
            out.append(lo).append(hi);
        else
            out.append(hi).append(lo);
    }
    return out;
}

// Builds the exact application-error text expected from the load-keyword-files procedure at the
// given label, so a test can compare the whole message rather than a part of it.
QString errorReport(int label, const QString& description) {
    return applicationErrorText(description, kLoadKeywordFilesProcedure, label);
}

} // namespace

// Each test function, and each data row of one, works in a fresh numbered subfolder of one
// temporary folder, so files written by an earlier row never reach a later one.
class TestKeywordList : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    // The current case folder, set by init before every test and used by file() to place its
    // files.
    QString dir_;
    // Counts init calls so that each case folder gets a different number.
    int case_ = 0;

    // Writes the given bytes under the case folder and returns the full path, so a test can pass
    // that path to LoadListFromFile or script it as a dialog answer.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir_ + "/" + name;
        test::writeFile(path, bytes);
        return path;
    }

private slots:
    // QtTest calls init before every test function and every data row, so this runs once per case.
    void init() {
        QVERIFY(tmp_.isValid());
        // The third call, for example, gives the folder <tmp>/case3.
        dir_ = tmp_.path() + "/case" + QString::number(++case_);
        QVERIFY(QDir().mkpath(dir_));
    }

    // The rows fix the line rules. CR LF, a lone CR and a lone LF each end a line. A trailing lone
    // LF leaves one more empty item, which a trailing CR LF or CR does not. White space,
    // duplicates and order are kept.
    void bytesToKeywords_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("keywords");
        // An empty file gives no items at all, not one empty item.
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        QTest::newRow("CR LF lines with a blank one")
            << QByteArray("a\r\n\r\nb\r\n") << QStringList{"a", "", "b"};
        QTest::newRow("LF-only file ends with an empty item")
            << QByteArray("a\nb\n") << QStringList{"a", "b", ""};
        QTest::newRow("CR alone ends a line") << QByteArray("a\rb\r") << QStringList{"a", "b"};
        QTest::newRow("last line without terminator") << QByteArray("a\r\nb") << QStringList{"a", "b"};
        QTest::newRow("single CR LF is one empty item") << QByteArray("\r\n") << QStringList{""};
        // Compare with the row above: a lone LF leaves an empty item on each side, while CR LF
        // gives only one.
        QTest::newRow("single LF is two empty items") << QByteArray("\n") << QStringList{"", ""};
        QTest::newRow("two CRs are two lines") << QByteArray("a\r\r") << QStringList{"a", ""};
        QTest::newRow("LF before CR LF") << QByteArray("a\n\r\nb") << QStringList{"a", "", "b"};
        QTest::newRow("mixed line ends") << QByteArray("a\r\nb\rc\nd") << QStringList{"a", "b", "c", "d"};
        QTest::newRow("blanks and tabs kept")
            << QByteArray("  x \t\r\n  \r\n") << QStringList{"  x \t", "  "};
        QTest::newRow("duplicates kept in order") << QByteArray("37\r\n37\r\n") << QStringList{"37", "37"};
        QTest::newRow("UTF-8 text") << QByteArray("M\xC3\xBCller\r\n\xE6\x9D\xB1\xE4\xBA\xAC\r\n")
                                    << QStringList{QString::fromUtf8("Müller"), QString::fromUtf8("東京")};
        // The UTF-8 mark is removed only as the first three bytes of the file.
        QTest::newRow("UTF-8 mark dropped") << QByteArray("\xEF\xBB\xBF"
                                                          "a\r\nb\r\n")
                                            << QStringList{"a", "b"};
        QTest::newRow("UTF-8 mark alone gives nothing") << QByteArray("\xEF\xBB\xBF") << QStringList{};
        QTest::newRow("UTF-8 mark before a blank first line")
            << QByteArray("\xEF\xBB\xBF\r\nb") << QStringList{"", "b"};
        // Past the start, the same three bytes decode to the character U+FEFF and stay part of the
        // keyword.
        QTest::newRow("mark after the start is kept") << QByteArray("a\r\n\xEF\xBB\xBF"
                                                                    "b")
                                                      << QStringList{"a", QString(QChar(0xFEFF)) + "b"};
        QTest::newRow("UTF-16 LE") << utf16(QString::fromUtf8("a\r\nMüller\r\n\r\nz"), true)
                                   << QStringList{"a", QString::fromUtf8("Müller"), "", "z"};
        QTest::newRow("UTF-16 BE with LF only")
            << utf16(QString::fromUtf8("a\nb\n"), false) << QStringList{"a", "b", ""};
        // The emoji reaches the file as a surrogate pair, and the expected single keyword needs
        // the reader to join the pair back into one character.
        QTest::newRow("UTF-16 outside the basic plane")
            << utf16(QString::fromUtf8("x😀y\r\n"), true) << QStringList{QString::fromUtf8("x😀y")};
        // A bare UTF-16 mark, like a bare UTF-8 mark, gives an empty list.
        QTest::newRow("UTF-16 mark alone gives nothing") << QByteArray("\xFF\xFE") << QStringList{};
    }

    // Checks the decoder directly, then the same bytes through a real file, whose keywords must be
    // appended after the item the list already holds.
    void bytesToKeywords() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, keywords);
        QCOMPARE(KeywordsFromBytes(bytes), keywords);

        // The same through a real file, appended after what the list holds.
        ScriptedUi ui;
        StringListModel list({"before"});
        LoadListFromFile(list, file("list.txt", bytes), ui);
        // An existing item stays first, so loading appends and never replaces.
        QCOMPARE(list.items(), QStringList{"before"} + keywords);
        // Only a keyword ending in white space brings a box: the warning, once.
        const bool spaced = std::any_of(keywords.begin(), keywords.end(),
                                        [](const QString& k) { return !k.isEmpty() && k.back().isSpace(); });
        // The warning comes at most once per file, and a file with no such keyword shows no box at
        // all.
        QCOMPARE(ui.messages.size(), spaced ? 1 : 0);
    }

    // A keyword that ends in a space or tab is kept as read, but one warning per list names the
    // list and every such line.
    void trailingSpaceWarnsOncePerList_data() {
        QTest::addColumn<QByteArray>("bytes");
        // lines holds 1-based line numbers of the keywords that end in white space.
        QTest::addColumn<QList<int>>("lines");
        QTest::addColumn<QString>("named");
        QTest::newRow("tab after the keyword")
            << QByteArray("draft\t\r\nok\r\n") << QList<int>{1} << "(line 1)";
        QTest::newRow("space after the keyword")
            << QByteArray("ok\r\ndraft \r\n") << QList<int>{2} << "(line 2)";
        QTest::newRow("several lines, one warning")
            << QByteArray("a \r\nb\r\nc\t\r\nd  ") << QList<int>{1, 3, 4} << "(lines 1, 3, 4)";
        QTest::newRow("a lone LF starts a line too")
            << QByteArray("x\ny \r\n") << QList<int>{2} << "(line 2)";
        QTest::newRow("a line of blanks") << QByteArray("ok\r\n  \r\n") << QList<int>{2} << "(line 2)";
        // C2 A0 decodes to U+00A0, which QChar::isSpace treats as white space, so it warns like a
        // plain space.
        QTest::newRow("no-break space") << QByteArray("draft\xC2\xA0") << QList<int>{1} << "(line 1)";
        QTest::newRow("UTF-16 list") << utf16(QString::fromUtf8("a\r\nb\t"), true) << QList<int>{2}
                                     << "(line 2)";
        // Only the last character matters, so leading blanks and tabs bring no warning.
        QTest::newRow("leading blanks are no warning") << QByteArray(" x\r\n\ty") << QList<int>{} << "";
        QTest::newRow("empty lines are no warning") << QByteArray("\r\n\r\na\n") << QList<int>{} << "";
    }

    void trailingSpaceWarnsOncePerList() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, lines);
        QFETCH(QString, named);
        // LinesEndingInSpace numbers the decoded keywords from 1, in the order they were decoded.
        QCOMPARE(LinesEndingInSpace(KeywordsFromBytes(bytes)), lines);

        ScriptedUi ui;
        ui.setApplicationTitle("Tamberline");
        StringListModel list({"before"});
        const QString path = file("list.txt", bytes);
        // A second, clean file is loaded in the same selection. It must add "plain" without a box
        // of its own, so exactly one message shows the warning is per list.
        file("clean.txt", "plain");
        // joinDialogSelection turns full paths into the string the file dialog would return for a
        // multiple selection.
        ui.setNextFiles(joinDialogSelection({path, dir_ + "/clean.txt"}));
        LoadKeywordFiles(list, ui);
        // Files are appended in selection order, each after the one before.
        QCOMPARE(list.items(), QStringList{"before"} + KeywordsFromBytes(bytes) + QStringList{"plain"});
        if (lines.isEmpty()) {
            QVERIFY(ui.messages.isEmpty());
            return;
        }
        QCOMPARE(ui.messages.size(), 1);
        const ShownMessage& m = ui.messages[0];
        QCOMPARE(m.buttons, Buttons::Ok);
        QCOMPARE(m.icon, Icon::Warning);
        QCOMPARE(m.caption, QString("Tamberline"));
        QVERIFY2(m.text.startsWith("The keyword list " + path + " has keywords that end in a space or tab " +
                                   named + "."),
                 qPrintable(m.text));
        // The whole text must equal what TrailingSpaceWarning builds from the same path and line
        // numbers, not only the opening checked above.
        QCOMPARE(m.text, TrailingSpaceWarning(path, lines));
        // The warning box must not leave the busy pointer showing.
        QCOMPARE(ui.pointer(), Pointer::Default);
    }

    // A missing file is a message with no icon and not an exception, and the list stays unchanged.
    void missingFileSaysSo() {
        ScriptedUi ui;
        ui.setApplicationTitle("Tamberline");
        StringListModel list({"kept"});
        LoadListFromFile(list, dir_ + "/nope.txt", ui);
        QCOMPARE(list.items(), QStringList{"kept"});
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(ui.messages[0].text, QString("File not found"));
        QCOMPARE(ui.messages[0].caption, QString("Tamberline"));
        QCOMPARE(ui.messages[0].buttons, Buttons::Ok);
        QCOMPARE(ui.messages[0].icon, Icon::None);

        // A name typed into the dialog that names no file.
        ui.setNextFiles(dir_ + "/typed.txt");
        LoadKeywordFiles(list, ui);
        QCOMPARE(list.items(), QStringList{"kept"});
        QCOMPARE(ui.messageTexts(), (QStringList{"File not found", "File not found"}));
        QCOMPARE(ui.pointer(), Pointer::Default);
    }

    // A folder or a pipe makes LoadListFromFile throw AppError rather than show a message, and
    // nothing is added to the list.
    void unreadableFileThrows() {
        // A folder exists but is no list file; this holds for root too.
        QVERIFY(QDir().mkpath(dir_ + "/folder.txt"));
        ScriptedUi ui;
        StringListModel list;
        QVERIFY_THROWS_EXCEPTION(AppError, LoadListFromFile(list, dir_ + "/folder.txt", ui));
        QCOMPARE(list.count(), 0);
        // ReadKeywordFile throws even for a missing path. The "File not found" box comes only from
        // LoadListFromFile.
        QVERIFY_THROWS_EXCEPTION(AppError, ReadKeywordFile(dir_ + "/missing.txt"));
        // A pipe is refused instead of waiting for a writer that never comes.
        const QByteArray fifo = QFile::encodeName(dir_ + "/pipe.txt");
        // mkfifo returns 0 on success, and 0600 lets the owner read and write the pipe.
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QVERIFY_THROWS_EXCEPTION(AppError, LoadListFromFile(list, dir_ + "/pipe.txt", ui));
        QCOMPARE(list.count(), 0);
    }

    // Each answer is one AddKeyword call: an empty answer adds nothing, while blanks and repeats
    // are added as typed.
    void addKeyword_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("cancel or empty changes nothing") << QStringList{""} << QStringList{"x"};
        QTest::newRow("blanks are a keyword") << QStringList{"  "} << QStringList{"x", "  "};
        QTest::newRow("the same twice gives two items")
            << QStringList{"37", "37"} << QStringList{"x", "37", "37"};
        QTest::newRow("kept exactly as typed") << QStringList{" Ab c "} << QStringList{"x", " Ab c "};
    }

    void addKeyword() {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, items);
        ScriptedUi ui;
        StringListModel list({"x"});
        for (const QString& a : answers) {
            ui.setNextInput(a);
            AddKeyword(list, ui);
        }
        QCOMPARE(list.items(), items);
        // Each call asks once, so the number of prompts equals the number of answers.
        QCOMPARE(ui.inputPrompts.size(), answers.size());
        QCOMPARE(ui.inputPrompts.front(), QString("Enter keyword to add: "));
        // The input box opens with an empty default, not the last keyword added.
        QCOMPARE(ui.inputDefaults.front(), QString());
        QVERIFY(ui.messages.isEmpty());
    }

    // Clearing an already empty list is allowed and shows nothing, as the second call checks.
    void clearKeywords() {
        ScriptedUi ui;
        StringListModel list({"a", "", "a"});
        ClearKeywords(list, ui);
        QCOMPARE(list.count(), 0);
        ClearKeywords(list, ui);
        QCOMPARE(list.count(), 0);
        QVERIFY(ui.messages.isEmpty());
    }

    // An empty dialog result means cancel. The dialog was still shown once with its title and
    // filter, but the pointer was never changed.
    void cancelledDialogChangesNothing() {
        ScriptedUi ui;
        StringListModel list({"a"});
        ui.setNextFiles("");
        LoadKeywordFiles(list, ui);
        QCOMPARE(list.items(), QStringList{"a"});
        QCOMPARE(ui.fileDialogTitles, QStringList{"Load List(s) - Hold Ctrl to select multiple list files"});
        // The filter is pairs of label and pattern, each part followed by a pipe.
        QCOMPARE(ui.fileDialogFilters, QStringList{"Text Files (*.txt)|*.txt|All Files (*.*)|*.*|"});
        QVERIFY(ui.pointerHistory.isEmpty());
        QVERIFY(ui.messages.isEmpty());
    }

    void oneFile() {
        ScriptedUi ui;
        StringListModel list({"a"});
        ui.setNextFiles(file("one.txt", "b\r\nc"));
        LoadKeywordFiles(list, ui);
        QCOMPARE(list.items(), (QStringList{"a", "b", "c"}));
        // Loading shows the hourglass once and restores the default pointer afterwards.
        QCOMPARE(ui.pointerHistory, (QList<Pointer>{Pointer::Hourglass, Pointer::Default}));
        QVERIFY(ui.messages.isEmpty());
    }

    void severalFilesInDialogOrder() {
        ScriptedUi ui;
        StringListModel list({"first"});
        file("a.txt", "a1\r\na2\r\n");
        file("b.txt", "b1\nb2");
        // A multiple selection is the folder, then NUL-separated file names in the given order.
        // Here b.txt comes before a.txt, and the list follows that order.
        ui.setNextFiles(dir_ + QChar(u'\0') + "b.txt" + QChar(u'\0') + "a.txt");
        LoadKeywordFiles(list, ui);
        QCOMPARE(list.items(), (QStringList{"first", "b1", "b2", "a1", "a2"}));
        QCOMPARE(ui.pointerHistory, (QList<Pointer>{Pointer::Hourglass, Pointer::Default}));
        QVERIFY(ui.messages.isEmpty());
    }

    void missingFileAmongSeveral() {
        ScriptedUi ui;
        StringListModel list;
        file("a.txt", "a");
        file("c.txt", "c");
        // The middle name names no file. The other two files still load around it, and only one
        // message appears.
        ui.setNextFiles(joinDialogSelection({dir_ + "/a.txt", dir_ + "/typed-name.txt", dir_ + "/c.txt"}));
        LoadKeywordFiles(list, ui);
        QCOMPARE(list.items(), (QStringList{"a", "c"}));
        QCOMPARE(ui.messageTexts(), QStringList{"File not found"});
        QCOMPARE(ui.pointer(), Pointer::Default);
    }

    // A file that cannot be read is reported at the step that loads it; the next files still
    // load and the pointer comes back. Only paths of a multiple selection are normalised.
    void unreadableFile_data() {
        QTest::addColumn<bool>("several");
        // label is the line label the error text must name: 120 for a single file and 134 for a
        // file in a multiple selection.
        QTest::addColumn<int>("label");
        QTest::newRow("single file, path unchanged") << false << 120;
        QTest::newRow("among several, path normalised") << true << 134;
    }

    void unreadableFile() {
        QFETCH(bool, several);
        QFETCH(int, label);
        QVERIFY(QDir().mkpath(dir_ + "/folder.txt"));
        file("z.txt", "z");
        ScriptedUi ui;
        StringListModel list;
        if (several)
            ui.setNextFiles(dir_ + "/" + QChar(u'\0') + "folder.txt" + QChar(u'\0') + "z.txt");
        else
            ui.setNextFiles(dir_ + "//folder.txt");
        LoadKeywordFiles(list, ui);

        QCOMPARE(ui.messages.size(), 1);
        const ShownMessage& m = ui.messages[0];
        QCOMPARE(m.caption, QString("Application Error"));
        QCOMPARE(m.icon, Icon::Warning);
        // The label must follow the procedure name and be followed by two CRs.
        QVERIFY2(m.text.contains(kLoadKeywordFilesProcedure + "at line " + QString::number(label) + "\r\r"),
                 qPrintable(m.text));
        const QString shownPath = several ? dir_ + "/folder.txt" : dir_ + "//folder.txt";
        // Only the first CR LF-separated line of the message is searched for the path followed by
        // a colon.
        QVERIFY2(m.text.section("\r\n", 0, 0).contains(shownPath + ":"), qPrintable(m.text));
        // In the multiple case, z.txt still loads after the folder fails.
        QCOMPARE(list.items(), several ? QStringList{"z"} : QStringList{});
        QCOMPARE(ui.pointerHistory, (QList<Pointer>{Pointer::Hourglass, Pointer::Default}));
    }

    // A failure of the dialog itself is reported with label 108. It happens before any file is
    // read, so the pointer is never switched and the list stays empty.
    void dialogOverflowStops() {
        ScriptedUi ui;
        StringListModel list;
        ui.setNextFileError(errnum::DialogBufferTooSmall);
        LoadKeywordFiles(list, ui);
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(ui.messages[0].text,
                 errorReport(108, "The common dialog function failed during initialization."));
        QCOMPARE(list.count(), 0);
        QVERIFY(ui.pointerHistory.isEmpty());
    }
};

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication, so no window system is needed; every
// box goes to ScriptedUi.
QTEST_GUILESS_MAIN(TestKeywordList)
#include "test_keyword_list.moc"
