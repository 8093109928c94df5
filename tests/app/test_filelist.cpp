// The file list on the real window: the drag gesture driven with mouse events, Delete and
// double-click, drops of real QMimeData, and the three buttons over real files and settings.
#include "form1.h"
#include "scripted_form.h"
#include "test_support.h"

#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>

using namespace tl;
using test::shown;

namespace {

// Positions count from 1, as the form's file list counts them (select and selectedIndex use the
// same numbering), so position 1 is top-level item 0. The point is in viewport coordinates, which
// the QTest mouse calls here expect because they target the viewport. The entries must already be
// laid out, which showWithColumn and fill see to.
QPoint centreOf(QTreeWidget* tree, int position) {
    return tree->visualItemRect(tree->topLevelItem(position - 1)).center();
}

// A left-button move over the list's visible area, as the pointer moves while the button is held.
void dragTo(QTreeWidget* tree, QPoint at) {
    // The changed button is NoButton while LeftButton is in the held-buttons set, which is how a
    // move with the button down is reported. The global point is mapped from the same local point,
    // so handlers reading either one agree.
    QMouseEvent move(QEvent::MouseMove, at, tree->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    // sendEvent delivers synchronously, so the list has acted on the move when dragTo returns, and
    // the caller may move again, release or check at once.
    QApplication::sendEvent(tree->viewport(), &move);
}

// A double-click as the user makes it: the first click of the pair selects the entry.
void doubleClick(QTreeWidget* tree, QPoint at) {
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
}

// The list's one column is made at load; these tests make it without the rest of the start-up.
void showWithColumn(test::ScriptedForm1& form) {
    // 7000 / 15 is integer division, giving a width of 466 pixels.
    form.ListView1->setHeaderLabels({QStringLiteral("Excel File(s)")});
    form.ListView1->setColumnWidth(0, 7000 / 15);
    // The window is shown and exposed before any test measures it, since visualItemRect and itemAt
    // report real geometry only once the window is on screen.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
}

// Entries go in through the form's file-list object, not by adding tree items directly.
void fill(test::ScriptedForm1& form, const QStringList& items) {
    for (const QString& item : items)
        form.fileList().append(item);
    QCoreApplication::processEvents(); // lets the list lay its entries out
}

// Each path becomes a file URL, as a file manager's drag carries it. The data is returned owned
// because the drag events only borrow a pointer, and it must outlive both of them.
std::unique_ptr<QMimeData> filesData(const QStringList& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

// Drags `data` over the list and drops it there; false when the list refused it while dragging.
bool dropOn(QTreeWidget* tree, const QMimeData* data) {
    // Any point inside the viewport serves, because the tests only look at what the list holds
    // afterwards.
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    // A real drag never reaches the drop when the enter event is refused, so neither does this
    // helper. That is how plain text is told apart from files.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    // True only means the enter was accepted; whether the drop added anything is read from the
    // list by the caller.
    return true;
}

} // namespace

// One temporary folder serves the whole test case. Each test writes under its own subfolder (drop,
// once, args or scan), so none sees another's files.
class TestFileListWindow : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    // Builds paths under the temporary folder, joined with a forward slash as Qt paths use on
    // every platform.
    QString p(const QString& rel) const { return tmp_.path() + u'/' + rel; }

private slots:
    void initTestCase() {
        // Every later path depends on this folder having been made.
        QVERIFY(tmp_.isValid());
        // Settings and the other user folders go under home in the temporary folder. The last test
        // reads the settings file back from there.
        test::isolateUserFolders(p("home"));
    }

    // Pressing on entry 1, passing over entry 2 and releasing on entry 3 moves a.xlsx to the end,
    // and b and c each move up one place. The selection follows the moved entry to position 3, the
    // pointer returns to the arrow, the drag state ends and no box is shown.
    void dragMovesAnEntryDown() {
        test::ScriptedForm1 form;
        // TL_BIN_DIR names the program folder, where the drag image is looked for.
        form.setProgramFolder(qEnvironmentVariable("TL_BIN_DIR"));
        showWithColumn(form);
        fill(form, {"/a.xlsx", "/b.xlsx", "/c.xlsx"});
        QTreeWidget* list = form.ListView1;

        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(list, 1));
        // The pointer is checked right after the press, so the drag pointer is set by the press
        // itself, before any move.
        QCOMPARE(list->cursor().shape(), Qt::BitmapCursor); // drag.ico beside the program
        // The pointer crosses each entry in turn, as a real drag does, rather than jumping from
        // the first entry to the last.
        dragTo(list, centreOf(list, 2));
        dragTo(list, centreOf(list, 3));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centreOf(list, 3));

        QCOMPARE(shown(list), QStringList({"/b.xlsx", "/c.xlsx", "/a.xlsx"}));
        QCOMPARE(form.fileList().selectedIndex(), 3);
        QCOMPARE(list->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!form.FileListDrag.dragActive());
        QVERIFY(form.ui().messages.isEmpty());
    }

    void dragWithoutTheImageFileStillWorks() {
        test::ScriptedForm1 form;
        // A folder that doesn't exist holds no drag image. The press falls back to the
        // vertical-resize pointer, and the move itself is unchanged.
        form.setProgramFolder(p("no-program-here"));
        showWithColumn(form);
        fill(form, {"/a.xlsx", "/b.xlsx"});
        QTreeWidget* list = form.ListView1;
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(list, 2));
        QCOMPARE(list->cursor().shape(), Qt::SizeVerCursor);
        dragTo(list, centreOf(list, 1));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centreOf(list, 1));
        // Moving upwards works too: entry 2 released on entry 1 swaps the two.
        QCOMPARE(shown(list), QStringList({"/b.xlsx", "/a.xlsx"}));
    }

    // Sixty entries are more than the view holds, so after scrolling to the bottom the first
    // entries are hidden, and a drag onto the top visible entry must bring the one above it into
    // view.
    void dragScrollsAtTheListsTopEdge() {
        test::ScriptedForm1 form;
        showWithColumn(form);
        QStringList items;
        // A field width of 2 padded with '0' gives the names "/f01.xlsx" to "/f60.xlsx".
        for (int i = 1; i <= 60; ++i)
            items << QString("/f%1.xlsx").arg(i, 2, 10, QChar(u'0'));
        fill(form, items);
        QTreeWidget* list = form.ListView1;
        list->scrollToBottom();
        // qWait(0) lets the event loop apply the scroll before itemAt is asked which entry is at
        // the top.
        QTest::qWait(0);
        // (5, 2) is just inside the viewport's top-left corner, so itemAt gives the first visible
        // entry; the +1 turns its 0-based index into a position.
        const int firstVisible = list->indexOfTopLevelItem(list->itemAt(5, 2)) + 1;
        QVERIFY(firstVisible > 2);
        const int scrolled = list->verticalScrollBar()->value();

        // Press on the second visible entry, move onto the first: the entry above it comes into view.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(list, firstVisible + 1));
        dragTo(list, centreOf(list, firstVisible));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centreOf(list, firstVisible));
        // The moved entry now sits at position firstVisible, and its text is items[firstVisible]
        // because the 0-based list runs one behind the positions. With firstVisible 40,
        // "/f41.xlsx" (items[40]) ends up as top-level item 39.
        QCOMPARE(list->topLevelItem(firstVisible - 1)->text(0), items[firstVisible]);
        // A smaller scroll value means the view moved up.
        QVERIFY(list->verticalScrollBar()->value() < scrolled);

        // In the middle of the list nothing scrolls.
        const int now = list->verticalScrollBar()->value();
        // Takes the entry at half the viewport's height. Moving it one place down keeps the
        // pointer away from both edges.
        const int middle = list->indexOfTopLevelItem(list->itemAt(5, list->viewport()->height() / 2)) + 1;
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centreOf(list, middle));
        dragTo(list, centreOf(list, middle + 1));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centreOf(list, middle + 1));
        QCOMPARE(list->verticalScrollBar()->value(), now);
    }

    // Clicking entry 2 makes b the entry clicked last, and Delete then removes it, leaving a and
    // c.
    void dragNeverTouchesARemovedEntry() {
        test::ScriptedForm1 form;
        showWithColumn(form);
        fill(form, {"/a.xlsx", "/b.xlsx", "/c.xlsx"});
        QTreeWidget* list = form.ListView1;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(list, 2));
        // keyClick sends the key to the list itself; the list also gets focus, as a user's click
        // would give it.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(shown(list), QStringList({"/a.xlsx", "/c.xlsx"}));

        // Pressing on empty space moves the entry clicked last, which is gone: nothing moves.
        const QPoint empty(10, list->viewport()->height() - 3);
        // The point is three pixels above the viewport's bottom edge, below the two remaining
        // entries, and this check proves no entry lies there.
        QVERIFY(!list->itemAt(empty));
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, empty);
        // The moves cross both remaining entries, so any move of a stale entry would change the
        // order checked below.
        dragTo(list, centreOf(list, 1));
        dragTo(list, centreOf(list, 2));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centreOf(list, 2));
        QCOMPARE(shown(list), QStringList({"/a.xlsx", "/c.xlsx"}));
    }

    // While the pointer is the hourglass, Delete, a double-click and PushButton2 all leave the
    // list as it is. With the default pointer each one acts: Delete takes the selected b, a
    // double-click takes a, and PushButton2 leaves the list empty.
    void deleteKeyAndDoubleClickRespectTheBusyPointer() {
        test::ScriptedForm1 form;
        showWithColumn(form);
        fill(form, {"/a.xlsx", "/b.xlsx", "/c.xlsx"});
        QTreeWidget* list = form.ListView1;
        list->setFocus();

        // Entry 2 is selected first so that Delete has a target, which makes its refusal visible.
        form.fileList().select(2);
        form.ui().setPointer(Pointer::Hourglass);
        QTest::keyClick(list, Qt::Key_Delete);
        doubleClick(list, centreOf(list, 2));
        QTest::mouseClick(form.PushButton2, Qt::LeftButton);
        QCOMPARE(shown(list), QStringList({"/a.xlsx", "/b.xlsx", "/c.xlsx"}));

        form.ui().setPointer(Pointer::Default);
        // b is selected again, so Delete's target is set explicitly after the ignored clicks.
        form.fileList().select(2);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(shown(list), QStringList({"/a.xlsx", "/c.xlsx"}));
        // Once b is gone, position 1 holds a.
        doubleClick(list, centreOf(list, 1));
        QCOMPARE(shown(list), QStringList({"/c.xlsx"}));
        QTest::mouseClick(form.PushButton2, Qt::LeftButton);
        QCOMPARE(list->topLevelItemCount(), 0);
        QTest::keyClick(list, Qt::Key_Delete); // empty list: nothing, no message
        QVERIFY(form.ui().messages.isEmpty());
    }

    // A named file is kept whatever its type, as notes.txt shows. A dropped folder is scanned with
    // its subfolders and listed after the named file: b.docx and old/c.xls are kept and the "~$"
    // file is left out. The pointer ends at the default and no box is shown.
    void dropOfFilesAndFolders() {
        test::writeFile(p("drop/data/a.xlsx"), "x");
        test::writeFile(p("drop/data/~$a.xlsx"), "x");
        test::writeFile(p("drop/data/b.docx"), "x");
        test::writeFile(p("drop/data/old/c.xls"), "x");
        test::writeFile(p("drop/notes.txt"), "x");
        test::ScriptedForm1 form;
        showWithColumn(form);

        QMimeData text;
        text.setText("selected text");
        // Plain text carries no file URLs, and the list refuses it at the enter event.
        QVERIFY(!dropOn(form.ListView1, &text));

        const auto files = filesData({p("drop/notes.txt"), p("drop/data")});
        QVERIFY(dropOn(form.ListView1, files.get()));
        QCOMPARE(shown(form.ListView1), QStringList({p("drop/notes.txt"), p("drop/data/a.xlsx"),
                                                     p("drop/data/b.docx"), p("drop/data/old/c.xls")}));
        QCOMPARE(form.ui().pointer(), Pointer::Default);
        QVERIFY(form.ui().messages.isEmpty());
    }

    // Each way of adding takes a file the list holds already once only, and the window's status
    // line says so; a dropped tree never brings in the output folder's results.
    void theListHoldsEachFileOnce() {
        // The output folder lies inside the dropped tree, so without the exclusion this earlier
        // result would be scanned in.
        test::writeFile(p("once/data/a.xlsx"), "x");
        test::writeFile(p("once/data/sub/b.xlsx"), "x");
        test::writeFile(p("once/data/results/a.xlsx"), "an earlier run's result");
        test::ScriptedForm1 form;
        showWithColumn(form);
        // Text1 holds the output folder that the scan leaves out.
        form.Text1->setText(p("once/data/results"));

        const auto tree = filesData({p("once/data")});
        QVERIFY(dropOn(form.ListView1, tree.get()));
        const QStringList listed{p("once/data/a.xlsx"), p("once/data/sub/b.xlsx")};
        QCOMPARE(shown(form.ListView1), listed);
        const QString leftOutput =
            "The output folder " + p("once/data/results") +
            " was left out of the scan: its files are results, not workbooks to process.";
        // The notice goes both to the recorded notices and to the window's status text.
        QCOMPARE(form.ui().notices, QStringList{leftOutput});
        QCOMPARE(form.progressText(), leftOutput);

        // The same file named, then its tree again, then through the dialog and the folder scan.
        const auto again = filesData({p("once/data/sub/../a.xlsx"), p("once/data")});
        QVERIFY(dropOn(form.ListView1, again.get()));
        QCOMPARE(shown(form.ListView1), listed);
        // Three duplicates: the named a.xlsx, then a.xlsx and sub/b.xlsx from the tree again. The
        // notice quotes the first one as it was given, "sub/.." included, although the list
        // matched it to the listed a.xlsx.
        const QString threeTwice =
            "3 files already in the list were not added again (the first: " + p("once/data/sub/../a.xlsx") +
            ")";
        // Scanning the tree a second time repeats the output-folder notice, so leftOutput appears
        // twice.
        QCOMPARE(form.ui().notices, QStringList({leftOutput, leftOutput, threeTwice}));
        QCOMPARE(form.progressText(), threeTwice);

        // setNextFiles, setNextInput and setNextFolder script the answers to the file dialog, the
        // file-type prompt and the folder dialog, which PushButton1 and PushButton6 then ask for.
        form.ui().setNextFiles(p("once/data/sub/b.xlsx"));
        QTest::mouseClick(form.PushButton1, Qt::LeftButton);
        form.ui().setNextInput("xlsx");
        form.ui().setNextFolder(p("once/data/sub"));
        QTest::mouseClick(form.PushButton6, Qt::LeftButton);
        QCOMPARE(shown(form.ListView1), listed);
        // mid(3) skips the three notices from the two drops. Each button reports b.xlsx on its own
        // line.
        QCOMPARE(form.ui().notices.mid(3),
                 QStringList({"Already in the list, not added again: " + p("once/data/sub/b.xlsx"),
                              "Already in the list, not added again: " + p("once/data/sub/b.xlsx")}));
        QVERIFY(form.ui().messages.isEmpty());
    }

    // What "Open With" hands the program: the same entries as a drop of the same paths, after
    // whatever the list already held; a web address is named and left out.
    void startArgumentsComeInAsADrop() {
        // A relative start path is read against the current folder, so the test moves into args
        // and back.
        test::writeFile(p("args/data/a.xlsx"), "x");
        test::writeFile(p("args/data/old/c.xls"), "x");
        test::writeFile(p("args/Q 3.ods"), "x");
        test::ScriptedForm1 form;
        showWithColumn(form);
        // An entry from before stays first, and the start paths come after it.
        form.fileList().append("/earlier.xlsx");
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(p("args")));
        // "data" is relative, the second argument is a file URL whose path holds a space, and the
        // third is a web address rather than a file.
        form.addStartPaths(
            {"data", QUrl::fromLocalFile(p("args/Q 3.ods")).toString(), "https://x.example/y.xlsx"});
        // The folder is restored before any check, because a failing QCOMPARE returns from the
        // test and would leave the later tests in args.
        QDir::setCurrent(cwd);
        QCOMPARE(shown(form.ListView1), QStringList({"/earlier.xlsx", p("args/data/a.xlsx"),
                                                     p("args/data/old/c.xls"), p("args/Q 3.ods")}));
        // The web address is named in a single box and left out of the list.
        QCOMPARE(form.ui().messages.size(), 1);
        QVERIFY(form.ui().messages.at(0).text.contains("https://x.example/y.xlsx"));
    }

    // PushButton1 adds the files chosen in the dialog. PushButton6 asks for a file type and a
    // folder, then scans that folder with its subfolders. Both answers are stored, and a new
    // window offers them again.
    void buttonsAddThroughTheDialogAndTheFolderScan() {
        test::writeFile(p("scan/a.xlsx"), "x");
        test::writeFile(p("scan/sub/b.xls"), "x");
        test::writeFile(p("scan/sub/c.csv"), "x");
        {
            test::ScriptedForm1 form;
            // The scripted answer is a folder followed by file names, each separated by a NUL
            // character. The form joins each name to the folder, so "/" and "a.xlsx" give
            // "/a.xlsx".
            form.ui().setNextFiles(QString("/") + QChar(u'\0') + "a.xlsx" + QChar(u'\0') + "b.xls");
            QTest::mouseClick(form.PushButton1, Qt::LeftButton);
            QCOMPARE(shown(form.ListView1), QStringList({"/a.xlsx", "/b.xls"}));

            form.ui().setNextInput("csv");
            form.ui().setNextFolder(p("scan"));
            // Only c.csv matches, and it is found in the subfolder sub.
            QTest::mouseClick(form.PushButton6, Qt::LeftButton);
            QCOMPARE(shown(form.ListView1), QStringList({"/a.xlsx", "/b.xls", p("scan/sub/c.csv")}));
            QCOMPARE(form.ui().pointer(), Pointer::Default);
        }
        // The answer and the folder are in the real settings file for the next start.
        QSettings stored(p("home/config/Vellmark.ini"), QSettings::IniFormat);
        QCOMPARE(stored.value("Tamberline/Extension").toString(), QString("csv"));
        QCOMPARE(stored.value("Tamberline/LastFolder").toString(), p("scan"));
        // A new window offers the stored "csv" as the prompt's default and the stored folder as
        // the dialog's starting point. The answer "xl*" then takes both a.xlsx and sub/b.xls.
        test::ScriptedForm1 again;
        again.ui().setNextInput("xl*");
        again.ui().setNextFolder(p("scan"));
        QTest::mouseClick(again.PushButton6, Qt::LeftButton);
        QCOMPARE(again.ui().inputDefaults, QStringList{"csv"});
        QCOMPARE(again.ui().folderInitials, QStringList{p("scan")});
        QCOMPARE(shown(again.ListView1), QStringList({p("scan/a.xlsx"), p("scan/sub/b.xls")}));
    }
};

// QTEST_MAIN makes the application object and runs each private slot as a test, with initTestCase
// first.
QTEST_MAIN(TestFileListWindow)
#include "test_filelist.moc"
