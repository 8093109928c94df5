// The file list's own operations: the open-file dialog's results, clearing and removing with the
// busy rule, and the drag gesture's text exchange and scrolling.
#include "app_error.h"
#include "error_report.h"
#include "file_list.h"
#include "scripted_ui.h"
#include "string_list_model.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tl;

namespace {

// Text the error report puts before "at line N" for the add-files procedure; the dialog failure
// test looks for it followed by step 112.
const QString kAddName = QStringLiteral("in Quorvane2021/08/31.Form1.PushButton1_Click ");
// Exact wording, carriage returns included, of the single message shown when a reply holds too
// many files.
const QString kTooMany =
    QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.");

// Builds a multi-select reply in the dialog's own shape: the folder first, then each bare name,
// all split by NUL characters. A reply with no separator is one full path.
QString joined(const QStringList& parts) {
    return parts.join(QChar(u'\0'));
}

} // namespace

class TestFileList : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a dialog reply with what AddExcelFiles must append after the entry already
    // there. An empty reply (cancel) appends nothing. A single path is taken as it stands, doubled
    // slash kept. With several parts, each name is joined to the folder with one "/", so "/" and
    // "a.xlsx" give "/a.xlsx", not "//a.xlsx". The dialog's order is kept, not sorted.
    void addExcelFiles_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("appended");
        QTest::newRow("cancelled") << QString() << QStringList{};
        QTest::newRow("one file, as returned") << "/data//q1.xlsx" << QStringList{"/data//q1.xlsx"};
        QTest::newRow("two in the root")
            << joined({"/", "a.xlsx", "b.xls"}) << QStringList{"/a.xlsx", "/b.xls"};
        QTest::newRow("several, in dialog order")
            << joined({"/data", "z.xlsx", "a.xlsx", "m.xlsm"})
            << QStringList{"/data/z.xlsx", "/data/a.xlsx", "/data/m.xlsm"};
        // A name need not exist on disk: the reply is joined and appended without asking the file
        // system.
        QTest::newRow("a name that names no file")
            << joined({"/data", "typed.xlsx", "a.xlsx"}) << QStringList{"/data/typed.xlsx", "/data/a.xlsx"};
    }
    void addExcelFiles() {
        QFETCH(QString, reply);
        QFETCH(QStringList, appended);
        ScriptedUi ui;
        // Starts from one entry, so the rows show that new paths go after what is there rather
        // than replacing it.
        StringListModel list({"/first.xlsx"});
        ui.setNextFiles(reply);
        AddExcelFiles(list, ui);
        QCOMPARE(list.items(), QStringList{"/first.xlsx"} + appended);
        // The dialog opens once per call with this title, the cancelled row included.
        QCOMPARE(ui.fileDialogTitles, QStringList{"Add File(s) - Hold Ctrl to select multiple files"});
        // Description and pattern pairs are separated by "|" and the string ends with "|".
        QCOMPARE(
            ui.fileDialogFilters,
            QStringList{"Excel Files (*.xl*)|*.xl*|All Spreadsheets (*.xlsx *.xlsm *.xltx *.xls *.xlt *.ods "
                        "*.ots *.fods *.csv)|*.xlsx;*.xlsm;*.xltx;*.xls;*.xlt;*.ods;*.ots;*.fods;*.csv|All "
                        "Files (*)|*|"});
        // No row, not even cancel, shows a message.
        QVERIFY(ui.messages.isEmpty());
    }

    // AddExcelFiles itself does no duplicate check, unlike OnceFileList below: two additions of
    // one path give two entries.
    void sameFileTwiceGivesTwoEntries() {
        ScriptedUi ui;
        StringListModel list;
        // Two replies are queued, and each AddExcelFiles call takes the next one in turn.
        ui.setNextFiles("/data/a.xlsx");
        ui.setNextFiles("/data/a.xlsx");
        AddExcelFiles(list, ui);
        AddExcelFiles(list, ui);
        QCOMPARE(list.items(), QStringList({"/data/a.xlsx", "/data/a.xlsx"}));
    }

    // The window's list holds each file once: a name of a file it holds already is left out and
    // kept for the notice. `<d>` is a real folder holding a.xlsx, b.xlsx and the link l.xlsx to a.xlsx.
    void onceFileList_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("leftOut");
        // The exact same path again is kept once, and the new copy goes to leftOut.
        QTest::newRow("the same path again") << QStringList{"<d>/a.xlsx"} << QStringList{"<d>/a.xlsx"}
                                             << QStringList{"<d>/a.xlsx"} << QStringList{"<d>/a.xlsx"};
        // Duplicates inside one addition are caught as well. The second a.xlsx is left out, b.xlsx
        // passes, and first-seen order stays.
        QTest::newRow("twice in one addition")
            << QStringList{} << QStringList{"<d>/a.xlsx", "<d>/b.xlsx", "<d>/a.xlsx"}
            << QStringList{"<d>/a.xlsx", "<d>/b.xlsx"} << QStringList{"<d>/a.xlsx"};
        // Paths are compared once resolved: a doubled slash and a "../d/." detour back into the
        // same folder both name a.xlsx. leftOut keeps each spelling exactly as it was given.
        QTest::newRow("another spelling")
            << QStringList{"<d>/a.xlsx"} << QStringList{"<d>//a.xlsx", "<d>/../d/./a.xlsx"}
            << QStringList{"<d>/a.xlsx"} << QStringList{"<d>//a.xlsx", "<d>/../d/./a.xlsx"};
        // A symbolic link resolves to its target, so a link to a listed file counts as that file.
        QTest::newRow("a link to a listed file") << QStringList{"<d>/a.xlsx"} << QStringList{"<d>/l.xlsx"}
                                                 << QStringList{"<d>/a.xlsx"} << QStringList{"<d>/l.xlsx"};
        QTest::newRow("other files are added") << QStringList{"<d>/a.xlsx"} << QStringList{"<d>/b.xlsx"}
                                               << QStringList{"<d>/a.xlsx", "<d>/b.xlsx"} << QStringList{};
        // gone.xlsx, and the folder x, do not exist, so the disk cannot resolve them. The cleaned
        // text "<d>/x/../gone.xlsx" still equals "<d>/gone.xlsx". other.xlsx, also absent, is a
        // new name and is added.
        QTest::newRow("a missing file by its cleaned path")
            << QStringList{"<d>/gone.xlsx"} << QStringList{"<d>/x/../gone.xlsx", "<d>/other.xlsx"}
            << QStringList{"<d>/gone.xlsx", "<d>/other.xlsx"} << QStringList{"<d>/x/../gone.xlsx"};
        // Duplicates already in the list before wrapping stay as they are. Only additions are
        // checked, so a third a.xlsx is left out.
        QTest::newRow("what the list held twice stays")
            << QStringList{"<d>/a.xlsx", "<d>/a.xlsx"} << QStringList{"<d>/a.xlsx"}
            << QStringList{"<d>/a.xlsx", "<d>/a.xlsx"} << QStringList{"<d>/a.xlsx"};
    }
    void onceFileList() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, added);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, leftOut);
        // A real folder is needed because the link and spelling rows only become equal after
        // resolving through the file system.
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString d = tmp.path() + "/d";
        QVERIFY(QDir().mkpath(d));
        // Empty files are enough: only their existence and paths matter, and a.xlsx must exist as
        // the link's target.
        for (const char* name : {"/a.xlsx", "/b.xlsx"}) {
            QFile f(d + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(d + "/a.xlsx", d + "/l.xlsx"));
        // Swaps "<d>" in each row's text for the folder made above; "<d>/a.xlsx" becomes tmp's
        // path plus "/d/a.xlsx".
        const auto real = [&](QStringList texts) {
            for (QString& t : texts)
                t.replace("<d>", d);
            return texts;
        };
        StringListModel list(real(before));
        // The wrapper starts from the model's existing entries, and its append writes through to
        // that same model.
        OnceFileList once(list);
        for (const QString& path : real(added))
            once.append(path);
        QCOMPARE(list.items(), real(listed));
        QCOMPARE(once.leftOut(), real(leftOut));
        // The wrapper's count stays equal to the model's, so it keeps no rows of its own.
        QCOMPARE(once.count(), list.count());
    }

    // The set of known files follows removals, edits and clears: once a path is no longer in the
    // list, it can be appended again.
    void onceFileListTakesAFileAgainOnceRemoved() {
        StringListModel list({"/w/a.xlsx", "/w/b.xlsx"});
        OnceFileList once(list);
        // Indices are 1-based. This removes a and leaves {b}, so appending a gives {b, a}.
        once.remove(1);
        once.append("/w/a.xlsx");
        // Overwrites b with c, giving {c, a}. b is no longer known, so the next append is
        // accepted: {c, a, b}.
        once.setText(1, "/w/c.xlsx");
        once.append("/w/b.xlsx");
        // Clearing empties the list and the known set, so c is accepted again. Across the whole
        // sequence nothing was left out.
        once.clear();
        once.append("/w/c.xlsx");
        QCOMPARE(list.items(), QStringList{"/w/c.xlsx"});
        QCOMPARE(once.leftOut(), QStringList{});
    }

    // Nothing left out gives empty text, meaning no notice. One path is named in full. Two or more
    // give the count and name only the first path.
    void leftOutTwiceNotice_data() {
        QTest::addColumn<QStringList>("leftOut");
        QTest::addColumn<QString>("notice");
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("one") << QStringList{"/w/a.xlsx"} << "Already in the list, not added again: /w/a.xlsx";
        QTest::newRow("several") << QStringList{"/w/a.xlsx", "/w/b.xlsx"}
                                 << "2 files already in the list were not added again (the first: /w/a.xlsx)";
    }
    void leftOutTwiceNotice() {
        QFETCH(QStringList, leftOut);
        QFETCH(QString, notice);
        QCOMPARE(LeftOutTwiceNotice(leftOut), notice);
    }

    // A reply of 2000 names appends none of them. It shows only kTooMany, captioned with the
    // application title, with no icon and an OK button.
    void tooManyFilesGetTheirOwnMessageOnly() {
        ScriptedUi ui;
        ui.setApplicationTitle("Tamberline");
        StringListModel list;
        QStringList parts{"/data"};
        // Zero-padded to five digits: i = 7 gives "workbook-00007.xlsx".
        for (int i = 0; i < 2000; ++i)
            parts << QString("workbook-%1.xlsx").arg(i, 5, 10, QChar(u'0'));
        ui.setNextFiles(joined(parts));
        AddExcelFiles(list, ui);
        QCOMPARE(list.count(), 0);
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(ui.messages[0].text, kTooMany);
        // The caption is the title set above, not the "Application Error" caption the error report
        // uses.
        QCOMPARE(ui.messages[0].caption, QString("Tamberline"));
        QCOMPARE(ui.messages[0].icon, Icon::None);
        QCOMPARE(ui.messages[0].buttons, Buttons::Ok);
    }

    void otherDialogFailureIsReportedAtStep112() {
        ScriptedUi ui;
        StringListModel list;
        // The next file dialog fails with this code instead of returning files.
        ui.setNextFileError(32755);
        AddExcelFiles(list, ui);
        QCOMPARE(list.count(), 0);
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(ui.messages[0].caption, QString("Application Error"));
        QVERIFY(ui.messages[0].text.contains(kAddName + "at line 112\r"));
    }

    // While busy, clearing is refused and the list stays whole. An empty list clears without
    // complaint.
    void clearList_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("clears") << QStringList{"/a", "/b"} << false << QStringList{};
        QTest::newRow("empty list") << QStringList{} << false << QStringList{};
        QTest::newRow("busy") << QStringList{"/a", "/b"} << true << QStringList{"/a", "/b"};
    }
    void clearList() {
        QFETCH(QStringList, items);
        QFETCH(bool, busy);
        QFETCH(QStringList, after);
        ScriptedUi ui;
        if (busy)
            ui.setPointer(Pointer::Hourglass);
        StringListModel list(items);
        ClearFileList(list, ui);
        QCOMPARE(list.items(), after);
        // A refusal while busy is silent.
        QVERIFY(ui.messages.isEmpty());
    }

    // selected is 1-based, and 0 means nothing is selected. removed is the 1-based index
    // RemoveSelectedFile reports, or 0 when it did nothing: while busy, on an empty list, or with
    // no selection.
    void removeSelected_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("removed");
        QTest::newRow("middle") << QStringList{"a", "b", "c"} << 2 << false << QStringList{"a", "c"} << 2;
        QTest::newRow("last") << QStringList{"a", "b", "c"} << 3 << false << QStringList{"a", "b"} << 3;
        QTest::newRow("busy") << QStringList{"a", "b", "c"} << 2 << true << QStringList{"a", "b", "c"} << 0;
        QTest::newRow("empty list") << QStringList{} << 0 << false << QStringList{} << 0;
        QTest::newRow("nothing selected")
            << QStringList{"a", "b"} << 0 << false << QStringList{"a", "b"} << 0;
    }
    void removeSelected() {
        QFETCH(QStringList, items);
        QFETCH(int, selected);
        QFETCH(bool, busy);
        QFETCH(QStringList, after);
        QFETCH(int, removed);
        ScriptedUi ui;
        if (busy)
            ui.setPointer(Pointer::Hourglass);
        StringListModel list(items);
        list.select(selected);
        // This return value is what a drag gesture's entryRemoved is given afterwards.
        QCOMPARE(RemoveSelectedFile(list, ui), removed);
        QCOMPARE(list.items(), after);
    }

    // Drives one gesture: press on `from`, then move over each of `path` (0 = empty space),
    // pointer in the middle of a 150-row view.
    void dragMovesTheTextAlong_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("from");
        QTest::addColumn<QList<int>>("path");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("selected");
        // Each move onto another row swaps texts with the dragged entry, which then travels with
        // the pointer. From 1, hovering 1 changes nothing; over 2 gives b, a, c; over 3 gives b,
        // c, a. The selection ends on 3.
        QTest::newRow("down over b then c")
            << QStringList{"a", "b", "c"} << 1 << QList<int>{1, 2, 3} << QStringList{"b", "c", "a"} << 3;
        QTest::newRow("back up again")
            << QStringList{"a", "b", "c"} << 3 << QList<int>{3, 2, 1} << QStringList{"c", "a", "b"} << 1;
        // A jump swaps only the two rows involved: a at 1 and d at 4 change places, while b and c
        // stay.
        QTest::newRow("jump several places")
            << QStringList{"a", "b", "c", "d"} << 1 << QList<int>{4} << QStringList{"d", "b", "c", "a"} << 4;
        // Equal texts are not swapped, and the selection stays on 2.
        QTest::newRow("equal text changes nothing")
            << QStringList{"a", "x", "x"} << 2 << QList<int>{3} << QStringList{"a", "x", "x"} << 2;
        // A hit of 0 is space below the last row, so nothing moves.
        QTest::newRow("over empty space")
            << QStringList{"a", "b"} << 1 << QList<int>{0, 0} << QStringList{"a", "b"} << 1;
    }
    void dragMovesTheTextAlong() {
        QFETCH(QStringList, items);
        QFETCH(int, from);
        QFETCH(QList<int>, path);
        QFETCH(QStringList, after);
        QFETCH(int, selected);
        ScriptedUi ui;
        StringListModel list(items);
        // Gesture order: mouseDown arms the gesture, and itemClick takes the selected entry and
        // shows the custom pointer. Each mouseMove passes the hit row, the pointer's y and the
        // view height. mouseUp ends the gesture.
        FileListDragGesture drag;
        list.select(from);
        drag.mouseDown();
        drag.itemClick(list);
        QCOMPARE(drag.listPointer(), Pointer::Custom);
        for (int hit : path)
            drag.mouseMove(list, ui, hit, 75, 150);
        drag.mouseUp();
        QCOMPARE(list.items(), after);
        QCOMPARE(list.selectedIndex(), selected);
        // After release the pointer is the arrow again and the gesture is inactive.
        QCOMPARE(drag.listPointer(), Pointer::Arrow);
        QVERIFY(!drag.dragActive());
        QCOMPARE(list.lastEnsuredVisible, 0);
    }

    // Without a mouseDown, an itemClick does not arm the gesture, and the later move changes
    // nothing.
    void moveWithoutPressChangesNothing() {
        ScriptedUi ui;
        StringListModel list({"a", "b"});
        FileListDragGesture drag;
        list.select(1);
        drag.itemClick(list);
        drag.mouseMove(list, ui, 2, 75, 150);
        QCOMPARE(list.items(), QStringList({"a", "b"}));
    }

    // The gesture remembers the last clicked entry after release. A new press with no item click
    // drags entry 1 again, so a move over 2 swaps a and b.
    void pressOnEmptySpaceMovesTheEntryClickedLast() {
        ScriptedUi ui;
        StringListModel list({"a", "b", "c"});
        FileListDragGesture drag;
        list.select(1);
        drag.mouseDown();
        drag.itemClick(list);
        drag.mouseUp();
        drag.mouseDown(); // on empty space: no item click
        drag.mouseMove(list, ui, 2, 75, 150);
        QCOMPARE(list.items(), QStringList({"b", "a", "c"}));
    }

    void removedDraggedEntryIsNeverTouched_data() {
        QTest::addColumn<bool>("clear");
        QTest::newRow("removed by Delete") << false;
        QTest::newRow("list cleared and refilled") << true;
    }
    // The remembered entry goes away, either by removal or by clear and refill. A press on empty
    // space and a move must then leave the list as it is, even though the old index 2 holds a row
    // again.
    void removedDraggedEntryIsNeverTouched() {
        QFETCH(bool, clear);
        ScriptedUi ui;
        StringListModel list({"a", "b", "c"});
        FileListDragGesture drag;
        list.select(2);
        drag.mouseDown();
        drag.itemClick(list);
        drag.mouseUp();
        if (clear) {
            ClearFileList(list, ui);
            // listCleared makes the gesture forget its entry. The refill puts x and y at indices 1
            // and 2, so index 2 is filled again.
            drag.listCleared();
            list.append("x");
            list.append("y");
        } else {
            // RemoveSelectedFile removes b and returns 2, the dragged index, which entryRemoved
            // receives.
            drag.entryRemoved(RemoveSelectedFile(list, ui));
        }
        const QStringList before = list.items();
        drag.mouseDown();
        drag.mouseMove(list, ui, 1, 75, 150);
        QCOMPARE(list.items(), before);
    }

    // A removal above the dragged entry shifts the remembered index down by one instead of
    // forgetting it.
    void draggedEntryFollowsRemovalsAboveIt() {
        ScriptedUi ui;
        StringListModel list({"a", "b", "c"});
        FileListDragGesture drag;
        list.select(3);
        drag.mouseDown();
        drag.itemClick(list);
        drag.entryRemoved(1); // "a" goes: "c" is now second
        list.remove(1);
        // c now sits at 2, so moving over 1 swaps it with b, giving c, b.
        drag.mouseMove(list, ui, 1, 75, 150);
        QCOMPARE(list.items(), QStringList({"c", "b"}));
    }

    // y is the pointer's height in a 150-high view. Near the top (10), the row above the hit row
    // is scrolled into view; near the bottom (140), the row below. Mid-view (75 or 100) never
    // scrolls. There is no scroll when no row lies above or below, or when the pointer rests on
    // the dragged entry. A visible value of 0 means no scroll was asked for.
    void scrollsNearTheListsEdges_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("hit");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("visible");
        const QStringList five{"a", "b", "c", "d", "e"};
        // From 3 over row 2 at the top edge: the row above, 1, is made visible.
        QTest::newRow("top edge: the entry above") << five << 3 << 2 << 10 << 1;
        QTest::newRow("top edge, first entry: nothing above") << five << 2 << 1 << 10 << 0;
        QTest::newRow("middle: never") << five << 3 << 2 << 75 << 0;
        QTest::newRow("middle, just inside") << five << 3 << 4 << 100 << 0;
        // From 3 over row 4 at the bottom edge: the row below, 5, is made visible.
        QTest::newRow("bottom edge: the entry below") << five << 3 << 4 << 140 << 5;
        QTest::newRow("bottom edge, last entry: nothing below") << five << 4 << 5 << 140 << 0;
        QTest::newRow("resting on the dragged entry") << five << 3 << 3 << 10 << 0;
    }
    void scrollsNearTheListsEdges() {
        QFETCH(QStringList, items);
        QFETCH(int, from);
        QFETCH(int, hit);
        QFETCH(int, y);
        QFETCH(int, visible);
        ScriptedUi ui;
        StringListModel list(items);
        FileListDragGesture drag;
        list.select(from);
        drag.mouseDown();
        drag.itemClick(list);
        // One move only, so its scroll request, if any, is the one left in lastEnsuredVisible.
        drag.mouseMove(list, ui, hit, y, 150);
        QCOMPARE(list.lastEnsuredVisible, visible);
    }

    // Hovering with no gesture turns a custom pointer into the default but leaves the hourglass,
    // so the busy sign survives hovering.
    void hoverRuleKeepsTheHourglass_data() {
        QTest::addColumn<Pointer>("before");
        QTest::addColumn<Pointer>("after");
        QTest::newRow("hand becomes default") << Pointer::Custom << Pointer::Default;
        QTest::newRow("hourglass stays") << Pointer::Hourglass << Pointer::Hourglass;
    }
    void hoverRuleKeepsTheHourglass() {
        QFETCH(Pointer, before);
        QFETCH(Pointer, after);
        ScriptedUi ui;
        ui.setPointer(before);
        StringListModel list({"a"});
        FileListDragGesture drag;
        // No press and no item click: a plain hover over row 1.
        drag.mouseMove(list, ui, 1, 75, 150);
        QCOMPARE(ui.pointer(), after);
    }
};

// Runs without a GUI; ScriptedUi records dialogs, messages and pointers for the checks.
QTEST_GUILESS_MAIN(TestFileList)
#include "test_file_list.moc"
