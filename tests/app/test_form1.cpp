// The main window's own behaviour: start-up against a real settings file, the option controls
// writing back, the browse and help buttons, the hover rule and the batch run's wiring, with an
// in-memory spreadsheet application.
#include "app_settings.h"
#include "checks.h"
#include "form1.h"
#include "memory_spreadsheet.h"
#include "scripted_form.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <thread>

#include <atomic>
#include <chrono>
#include <stdexcept>

using namespace tl;

namespace {

// Every load failure checked below has text that starts with this, followed by where in the load
// step it failed.
const QString LoadName = QStringLiteral("in Quorvane2021/08/31.Form1.Form_Load ");

// One window on a fresh user folder, its program folder empty, spreadsheets in memory.
struct Fixture {
    // Members are destroyed in reverse order: form goes first, then office, then tmp. The window
    // therefore never outlives the spreadsheets it was built with or the folder that holds its
    // settings.
    QTemporaryDir tmp;
    // Holds the spreadsheets in memory; its counters (instancesStarted, instancesAlive, opened)
    // show what the window asked of the spreadsheet application.
    test::MemoryOffice office;
    std::unique_ptr<test::ScriptedForm1> form;
    // The unload action only counts here instead of ending the program, so the closing tests can
    // check that it ran exactly once.
    int unloads = 0;

    // Stored values are written before the window exists, so Form_Load finds them as it would
    // after an earlier session. The settings object is gone at the inner brace, before the window
    // is made.
    explicit Fixture(const QMap<QString, QString>& stored = {}) {
        // Settings land in home/config under the temporary folder, so no test reads or writes the
        // real user's store.
        test::isolateUserFolders(tmp.path() + "/home");
        // The program folder exists but holds nothing unless a test writes into it, such as a
        // cursor file.
        QDir().mkpath(program());
        {
            AppSettings s;
            for (auto it = stored.begin(); it != stored.end(); ++it)
                s.write(it.key(), it.value());
        }
        form = std::make_unique<test::ScriptedForm1>(office.factory());
        form->setProgramFolder(program());
        form->setUnloadAction([this] { ++unloads; });
        // No other instance is reported running unless a test replaces this probe; with true, a
        // run asks alreadyRunningQuestion first.
        form->setRunningInstanceProbe([] { return false; });
    }
    QString program() const { return tmp.path() + "/program"; }
    // With its trailing slash, this is the output folder shown when nothing is stored.
    QString desktop() const { return tmp.path() + "/home/Desktop/"; }
    // "<missing>" tells an absent key apart from one stored empty. An empty stored folder reads as
    // "", while a cancelled browse with nothing stored reads as "<missing>".
    QString stored(const QString& key) const {
        AppSettings s;
        return s.contains(key) ? s.read(key, {}) : QStringLiteral("<missing>");
    }
    ScriptedUi& ui() { return form->ui(); }
    // Only boxes captioned "Application Error" count. Load and write failures are shown that way;
    // the done, help and refusal boxes are left out.
    QStringList errors() const {
        QStringList texts;
        for (const ShownMessage& m : form->ui().messages)
            if (m.caption == u"Application Error")
                texts << m.text;
        return texts;
    }
};

// The monotonic clock in milliseconds, as input events carry their time.
quint64 nowMs() {
    // queueClick stamps its events with this value, and the latency test subtracts that stamp from
    // a later reading, so both ends use the same clock.
    return quint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

// A left click as the window system queues it, stamped with the moment it was made; the window
// handles it whenever its thread comes to its queue.
void queueClick(QWidget* button) {
    // A point just inside the button's top-left corner.
    const QPointF at(4, 4);
    const quint64 stamp = nowMs();
    // The press lists LeftButton as held and the release lists no button, as Qt reports the
    // buttons held after each event.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        auto* e =
            new QMouseEvent(type, at, button->mapToGlobal(at), Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // Press and release share one stamp, the moment the click was made.
        e->setTimestamp(stamp);
        // postEvent takes ownership of the heap event and queues it. Nothing is handled until the
        // window's thread returns to its event loop.
        QCoreApplication::postEvent(button, e);
    }
}

// Waits on the run's thread, at most `limit`, for `done`: the run stays in its workbook meanwhile.
bool waitOnRunThread(const std::atomic<bool>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // Yielding in a loop keeps the run thread inside its read hook. The click can therefore only
    // be handled by the window thread while the workbook is still open. Returns done, which is
    // false once the limit has passed.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    return done;
}

// A pointer move as the window system delivers it, through the window's event filters.
void hover(QWidget* w, QPoint at) {
    // No button is down at all, so this is a hover, not a drag. sendEvent passes it through the
    // event filters installed on the widget before the widget itself gets it.
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

// Each test builds its own Fixture with its own temporary folder and settings store, so no test
// depends on another's leftovers.
class TestForm1 : public QObject {
    Q_OBJECT

private slots:
    // These checks run before Form_Load, so they see the built-in values; Check2 starts unticked
    // here, while the load ticks it when nothing is stored.
    void controlsAsDesigned() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        QCOMPARE(w.size(), QSize(1064, 417));
        // Names, captions and places (twips / 15).
        QCOMPARE(w.findChild<QPushButton*>("PushButton7")->text(), QString("Start Deleting"));
        QCOMPARE(w.PushButton7->geometry(), QRect(536, 347, 520, 27));
        QCOMPARE(w.findChild<QGroupBox*>("Frame4")->title(), QString("Save Results To This Folder"));
        QCOMPARE(w.Text1->parentWidget(), w.Frame4);
        QCOMPARE(w.Text1->geometry(), QRect(16, 20, 433, 23));
        QCOMPARE(w.ListView1->geometry(), QRect(8, 8, 520, 169));
        QCOMPARE(w.Option1->text(), QString("Delete Rows"));
        QVERIFY(w.Option1->isChecked());
        QVERIFY(!w.Option2->isChecked());
        QVERIFY(!w.Check2->isChecked());
        QCOMPARE(w.ProgressBar1->value(), 0);
        QCOMPARE(w.ProgressBar1->text(), QString("Progress Bar"));
        QCOMPARE(w.ListView1->toolTip(),
                 QString("Drag and drop files here. Double-click item to remove it. "
                         "Move | line to right and out of window to reveal full names."));
        QCOMPARE(w.ListView2->toolTip(),
                 QString("Move | line to right and out of window to reveal full names."));
        QVERIFY(w.font().bold());
        QCOMPARE(w.font().pointSizeF(), 9.0);
        QCOMPARE(w.PushButton1->font().pointSizeF(), 11.25);
        // findChild looks up children by object name, so each of these names must be set on a
        // child; the failure message names the one that is missing.
        for (const char* name :
             {"Frame1", "Frame2", "Frame3", "Frame4", "Option1", "Option2", "Check2", "Combo1", "Text1",
              "ListView1", "ListView2", "ProgressBar1", "PushButton1", "PushButton10"})
            QVERIFY2(w.findChild<QWidget*>(name), name);
    }

    // With nothing stored, the load fills the two lists' headers and the combo, ticks Check2 and
    // shows the desktop as the output folder. It writes these values to the store but never stores
    // a last folder.
    void startWithEmptyStore() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        QVERIFY2(f.errors().isEmpty(), qPrintable(f.errors().join("\n")));
        QCOMPARE(w.windowTitle(), QString("Tamberline"));
        QCOMPARE(f.ui().applicationTitle(), QString("Tamberline"));
        QCOMPARE(w.ListView1->headerItem()->text(0), QString("Excel File(s)"));
        QCOMPARE(w.ListView1->columnWidth(0), 467);
        QCOMPARE(w.ListView2->headerItem()->text(0), QString("Keyword Text To Match By"));
        QCOMPARE(w.Combo1->count(), 2);
        QCOMPARE(w.Combo1->itemText(0), QString("Cell Matching Keyword"));
        QCOMPARE(w.Combo1->itemText(1), QString("Cell Containing Keyword"));
        QCOMPARE(w.Combo1->currentIndex(), 0);
        QVERIFY(w.Check2->isChecked());
        QVERIFY(w.Option1->isChecked());
        QCOMPARE(w.Text1->text(), f.desktop());
        // The change events wrote the restored values straight back.
        QCOMPARE(f.stored(key::ComboIndex), QString("0"));
        QCOMPARE(f.stored(key::IgnoreCase), QString("1"));
        QCOMPARE(f.stored(key::Text1), f.desktop());
        // The load stores no last browse folder; in browseForOutputFolder only a chosen folder
        // writes one.
        QCOMPARE(f.stored(key::LastFolderDot), QString("<missing>"));
        // The settings live in the user's configuration folder under the maker's name.
        QVERIFY(QFile::exists(f.tmp.path() + "/home/config/Vellmark.ini"));
        QSettings raw(f.tmp.path() + "/home/config/Vellmark.ini", QSettings::IniFormat);
        QCOMPARE(raw.value("Tamberline/ComboIndex").toString(), QString("0"));
        // The start-up check made one instance and let it go; nothing was drawn to open.
        QCOMPARE(f.office.instancesStarted, 1);
        QCOMPARE(f.office.instancesAlive, 0);
        QVERIFY(f.ui().opened.isEmpty());
        QCOMPARE(f.unloads, 0);
        QCOMPARE(w.running(), false);
    }

    // Each row stores a combo index and an ignore-case text, then gives the expected index and
    // tick, the stored texts afterwards, and whether a failure is reported. The tick follows the
    // number the text starts with, with blanks inside it ignored: "7abc" reads 7 and ticks, " 0 1"
    // reads 1, "-1" ticks, and "abc" and "" read 0.
    void startWithStoredValues_data() {
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("ignoreCase");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("comboAfter");
        QTest::addColumn<QString>("ignoreAfter");
        QTest::addColumn<bool>("reported");

        QTest::newRow("containing, unticked") << "1"
                                              << "0" << 1 << false << "1"
                                              << "0" << false;
        QTest::newRow("ticked by 2") << "0"
                                     << "2" << 0 << true << "0"
                                     << "1" << false;
        // A tick is written back as "1", while an untick leaves the stored text untouched, as
        // "abc", "0.0" and "" show.
        QTest::newRow("ticked by 7, written back") << "0"
                                                   << "7" << 0 << true << "0"
                                                   << "1" << false;
        QTest::newRow("leading number 7abc") << "0"
                                             << "7abc" << 0 << true << "0"
                                             << "1" << false;
        QTest::newRow("not a number counts as 0") << "0"
                                                  << "abc" << 0 << false << "0"
                                                  << "abc" << false;
        QTest::newRow("blanks inside the number") << "0"
                                                  << " 0 1" << 0 << true << "0"
                                                  << "1" << false;
        QTest::newRow("zero with a fraction") << "0"
                                              << "0.0" << 0 << false << "0"
                                              << "0.0" << false;
        QTest::newRow("negative ticks") << "0"
                                        << "-1" << 0 << true << "0"
                                        << "1" << false;
        QTest::newRow("empty counts as 0") << "0"
                                           << "" << 0 << false << "0"
                                           << "" << false;
        QTest::newRow("combo blanks") << " 1 "
                                      << "1" << 1 << true << "1"
                                      << "1" << false;
        // The combo text is rounded half to even: "0.5" gives 0 and "1.4" gives 1. "1.5" gives 2,
        // which, like "2", "-1", "99999", text or an empty value, lies outside the two items. Each
        // of these is reported, leaves the combo at -1 and keeps the stored text.
        QTest::newRow("combo 0.5 rounds to even 0") << "0.5"
                                                    << "1" << 0 << true << "0"
                                                    << "1" << false;
        QTest::newRow("combo 1.4 rounds to 1") << "1.4"
                                               << "1" << 1 << true << "1"
                                               << "1" << false;
        QTest::newRow("combo 1.5 rounds to 2: failure") << "1.5"
                                                        << "1" << -1 << true << "1.5"
                                                        << "1" << true;
        QTest::newRow("combo 2: failure") << "2"
                                          << "1" << -1 << true << "2"
                                          << "1" << true;
        QTest::newRow("combo -1: failure") << "-1"
                                           << "1" << -1 << true << "-1"
                                           << "1" << true;
        QTest::newRow("combo text: failure") << "abc"
                                             << "1" << -1 << true << "abc"
                                             << "1" << true;
        QTest::newRow("combo empty: failure") << ""
                                              << "1" << -1 << true << ""
                                              << "1" << true;
        QTest::newRow("combo huge: failure") << "99999"
                                             << "1" << -1 << true << "99999"
                                             << "1" << true;
    }
    void startWithStoredValues() {
        QFETCH(QString, combo);
        QFETCH(QString, ignoreCase);
        QFETCH(int, index);
        QFETCH(bool, ticked);
        QFETCH(QString, comboAfter);
        QFETCH(QString, ignoreAfter);
        QFETCH(bool, reported);

        // Text1 is stored as "/srv/out/" so the folder can be seen restored whatever the other two
        // values do.
        Fixture f({{key::ComboIndex, combo}, {key::IgnoreCase, ignoreCase}, {key::Text1, "/srv/out/"}});
        f.form->Form_Load();
        QCOMPARE(f.form->Combo1->currentIndex(), index);
        // matchRule reads the same index the combo shows, -1 included.
        QCOMPARE(f.form->matchRule(), index);
        QCOMPARE(f.form->Check2->isChecked(), ticked);
        QCOMPARE(f.stored(key::ComboIndex), comboAfter);
        QCOMPARE(f.stored(key::IgnoreCase), ignoreAfter);
        QCOMPARE(f.form->Text1->text(), QString("/srv/out/"));
        if (reported) {
            QCOMPARE(f.errors().size(), 1);
            // The failure is named by the load step and its place within it.
            QVERIFY2(f.errors().front().contains(LoadName + "at line 116"), qPrintable(f.errors().front()));
        } else {
            QVERIFY2(f.errors().isEmpty(), qPrintable(f.errors().join("\n")));
        }
        // The steps after the failure ran all the same.
        QCOMPARE(f.office.instancesStarted, 1);
    }

    // A stored empty folder comes back empty; it is not replaced by the desktop, as a missing key
    // is.
    void emptyStoredFolderStaysEmpty() {
        Fixture f({{key::Text1, ""}});
        f.form->Form_Load();
        QCOMPARE(f.form->Text1->text(), QString());
        QCOMPARE(f.stored(key::Text1), QString());
    }

    // Every change of the text is stored as it happens: clear() stores "", and each typed
    // character stores the text so far, ending with "/o/d".
    void typingStoresEveryText() {
        Fixture f;
        f.form->Form_Load();
        f.form->Text1->clear();
        QCOMPARE(f.stored(key::Text1), QString());
        f.form->Text1->setFocus();
        QTest::keyClicks(f.form->Text1, "/o/d");
        QCOMPARE(f.stored(key::Text1), QString("/o/d"));
        // The next start shows what was typed last.
        test::ScriptedForm1 again(f.office.factory());
        again.setProgramFolder(f.program());
        again.Form_Load();
        QCOMPARE(again.Text1->text(), QString("/o/d"));
    }

    void unwritableStoreIsReportedAndWindowGoesOn() {
        Fixture f;
        f.form->Form_Load();
        const QString ini = f.tmp.path() + "/home/config/Vellmark.ini";
        // The settings file is removed so that a folder can be made at its path.
        QVERIFY(QFile::remove(ini));
        QVERIFY(QDir().mkpath(ini)); // the store's file is now a folder
        // The load's own record is dropped, so only the failed write is counted.
        f.ui().clearRecord();
        f.form->Text1->setText("/x");
        QCOMPARE(f.form->Text1->text(), QString("/x"));
        // The text still changes, and the failed write is reported once, naming the control.
        QCOMPARE(f.errors().size(), 1);
        QVERIFY(f.errors().front().contains("Text1"));
    }

    // The combo index and the tick are stored on each change. The rows-or-columns choice is not
    // stored, and each getter reads the control's current state.
    void optionChangesAreStored() {
        Fixture f;
        f.form->Form_Load();
        f.form->Combo1->setCurrentIndex(1);
        QCOMPARE(f.stored(key::ComboIndex), QString("1"));
        f.form->Check2->setChecked(false);
        QCOMPARE(f.stored(key::IgnoreCase), QString("0"));
        // Rows or columns is never stored and read live.
        QCOMPARE(f.form->deleteMode(), DeleteMode::Rows);
        f.form->Option2->setChecked(true);
        QCOMPARE(f.form->deleteMode(), DeleteMode::Columns);
        QCOMPARE(f.form->ignoreCase(), false);
        QCOMPARE(f.form->matchRule(), 1);
        // Keywords count from 1 and keep their blanks.
        f.form->keywordList().append(" a ");
        QCOMPARE(f.form->keywordCount(), 1);
        QCOMPARE(f.form->keyword(1), QString(" a "));
    }

    // setNextDraw scripts the load's random draw; only 7 opens the home page.
    void randomDrawOpensHomePage_data() {
        QTest::addColumn<int>("draw");
        QTest::addColumn<bool>("opens");
        QTest::newRow("7 opens") << 7 << true;
        QTest::newRow("8 does not") << 8 << false;
        QTest::newRow("1 does not") << 1 << false;
    }
    void randomDrawOpensHomePage() {
        QFETCH(int, draw);
        QFETCH(bool, opens);
        Fixture f;
        f.ui().setNextDraw(draw);
        f.form->Form_Load();
        QCOMPARE(f.ui().opened.size(), opens ? 1 : 0);
        if (opens)
            QVERIFY(f.ui().opened.front().startsWith("https://www.vellmark.example/"));
    }

    // A cursor file that isn't a cursor makes the cursor step fail. The box names that step's
    // place, and the steps after it (the title, the combo items and the spreadsheet check) still
    // run.
    void failingStepIsReportedAndStartGoesOn() {
        Fixture f;
        test::writeFile(f.program() + "/HAND-M.CUR", "not a cursor");
        f.form->Form_Load();
        QCOMPARE(f.errors().size(), 1);
        QVERIFY2(f.errors().front().contains(LoadName + "at line 102"), qPrintable(f.errors().front()));
        QCOMPARE(f.form->windowTitle(), QString("Tamberline"));
        QCOMPARE(f.form->Combo1->count(), 2);
        QCOMPARE(f.office.instancesStarted, 1);
    }

    // The real cursor file is copied from the resources folder of the source tree that
    // TL_SOURCE_DIR names; the hot spot (10, 0) comes from that file.
    void handCursorFromProgramFolder() {
        Fixture f;
        QFile::copy(QString(qgetenv("TL_SOURCE_DIR")) + "/resources/HAND-M.CUR", f.program() + "/HAND-M.CUR");
        f.form->Form_Load();
        QVERIFY(f.errors().isEmpty());
        QCOMPARE(f.form->customPointer().shape(), Qt::BitmapCursor);
        QCOMPARE(f.form->customPointer().hotSpot(), QPoint(10, 0));
    }

    // The factory throws on its only try. The load makes no second attempt, calls the unload
    // action once and shows just the not-installed message, not as an Application Error.
    void noSpreadsheetApplicationEndsProgram() {
        Fixture f;
        int tries = 0;
        f.form->setSpreadsheetFactory([&]() -> std::unique_ptr<SpreadsheetApplication> {
            ++tries;
            throw std::runtime_error("no office");
        });
        f.form->Form_Load();
        QCOMPARE(tries, 1);
        QCOMPARE(f.unloads, 1);
        QCOMPARE(f.ui().messageTexts(), QStringList{notInstalledMessage()});
        QVERIFY(f.errors().isEmpty());
    }

    // An empty choice means the dialog was cancelled. A chosen folder gains one trailing slash in
    // Text1 and is stored as the last folder without it; the root "/" already ends in a slash and
    // keeps just one. A cancel leaves Text1, its stored copy and the last folder as they were, an
    // absent one included.
    void browseForOutputFolder_data() {
        QTest::addColumn<QString>("lastFolder");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("text1");
        QTest::addColumn<QString>("lastAfter");
        QTest::newRow("folder gets one slash") << ""
                                               << "/data/out"
                                               << "/data/out/"
                                               << "/data/out";
        QTest::newRow("root keeps its slash") << "/data"
                                              << "/"
                                              << "/"
                                              << "/";
        QTest::newRow("cancel changes nothing") << "/data"
                                                << ""
                                                << "/keep/"
                                                << "/data";
        QTest::newRow("cancel with nothing stored") << "<missing>"
                                                    << ""
                                                    << "/keep/"
                                                    << "<missing>";
    }
    void browseForOutputFolder() {
        QFETCH(QString, lastFolder);
        QFETCH(QString, chosen);
        QFETCH(QString, text1);
        QFETCH(QString, lastAfter);
        QMap<QString, QString> stored{{key::Text1, "/keep/"}};
        // For the "<missing>" rows the key is left out rather than stored empty.
        if (lastFolder != u"<missing>")
            stored[key::LastFolderDot] = lastFolder;
        Fixture f(stored);
        f.form->Form_Load();
        f.ui().setNextFolder(chosen);
        QTest::mouseClick(f.form->PushButton10, Qt::LeftButton);
        QCOMPARE(f.ui().folderPrompts, QStringList{"Please select folder:"});
        // The dialog opens at the stored last folder, or at an empty one when none is stored.
        QCOMPARE(f.ui().folderInitials, QStringList{lastFolder == u"<missing>" ? QString() : lastFolder});
        QCOMPARE(f.form->Text1->text(), text1);
        QCOMPARE(f.stored(key::Text1), text1);
        QCOMPARE(f.stored(key::LastFolderDot), lastAfter);
        QVERIFY(f.errors().isEmpty());
    }

    // PushButton9 shows a single OK box with no icon, captioned with the window's title.
    void helpMessage() {
        Fixture f;
        f.form->Form_Load();
        QTest::mouseClick(f.form->PushButton9, Qt::LeftButton);
        QCOMPARE(f.ui().messages.size(), 1);
        const ShownMessage m = f.ui().messages.front();
        QCOMPARE(m.text,
                 QString("Questions? Please contact Team Vellmark at https://www.vellmark.example/contact/"));
        QCOMPARE(m.caption, QString("Tamberline"));
        QCOMPARE(m.buttons, Buttons::Ok);
        QCOMPARE(m.icon, Icon::None);
    }

    void f1IsHelp() {
        Fixture f;
        f.form->Form_Load();
        f.form->show();
        // The window must be active for the key to reach ListView2; F1 gives the same box as the
        // help button.
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        QTest::keyClick(f.form->ListView2, Qt::Key_F1);
        QCOMPARE(
            f.ui().messageTexts(),
            QStringList{"Questions? Please contact Team Vellmark at https://www.vellmark.example/contact/"});
    }

    // Delete removes the selected keyword as it removes the selected file; a busy window keeps it.
    void deleteKeyRemovesSelectedKeyword() {
        Fixture f;
        f.form->Form_Load();
        f.form->show();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        for (const char* k : {"alpha", "beta", "gamma"})
            f.form->keywordList().append(QString::fromUtf8(k));
        QTreeWidget* list = f.form->ListView2;
        list->setFocus();
        // Item 1 is "beta", the middle keyword.
        list->setCurrentItem(list->topLevelItem(1));
        f.ui().setPointer(Pointer::Hourglass);
        // While the hourglass shows, Delete leaves all three keywords.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(list->topLevelItemCount(), 3);
        f.ui().setPointer(Pointer::Default);
        QTest::keyClick(list, Qt::Key_Delete);
        QStringList left;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            left << list->topLevelItem(i)->text(0);
        QCOMPARE(left, (QStringList{"alpha", "gamma"}));
        QVERIFY(f.ui().messages.isEmpty());
    }

    // The custom pointer shows over the two buttons hovered here, and the default one over a
    // frame, a list's viewport and the window's bottom-right area. The move handlers called
    // directly follow the same rule.
    void hoverRule() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        hover(w.PushButton3, QPoint(5, 5));
        QCOMPARE(f.ui().pointer(), Pointer::Custom);
        QCOMPARE(w.cursor().shape(), w.customPointer().shape());
        hover(w.Frame1, QPoint(400, 5));
        QCOMPARE(f.ui().pointer(), Pointer::Default);
        hover(w.PushButton7, QPoint(5, 5));
        QCOMPARE(f.ui().pointer(), Pointer::Custom);
        hover(w.ListView2->viewport(), QPoint(5, 5));
        QCOMPARE(f.ui().pointer(), Pointer::Default);
        // The handler called without any event gives the same pointer as hovering its button.
        w.PushButton7_MouseMove();
        QCOMPARE(f.ui().pointer(), Pointer::Custom);
        // A point near the bottom-right corner of the 1064 × 417 window.
        hover(&w, QPoint(1060, 410));
        QCOMPARE(f.ui().pointer(), Pointer::Default);
        // A busy window keeps its hourglass everywhere.
        f.ui().setPointer(Pointer::Hourglass);
        // The hourglass shows as the wait cursor on the window itself.
        QCOMPARE(w.cursor().shape(), Qt::WaitCursor);
        w.PushButton1_MouseMove();
        w.Frame4_MouseMove();
        w.Form_MouseMove();
        hover(w.PushButton10, QPoint(3, 3));
        // Neither the handlers nor the hover over PushButton10 replace the hourglass.
        QCOMPARE(f.ui().pointer(), Pointer::Hourglass);
    }

    // Closing a shown window calls the unload action exactly once.
    void closingEndsProgram() {
        Fixture f;
        f.form->show();
        f.form->close();
        QCOMPARE(f.unloads, 1);
    }

    // Closing while a run works calls the unload action at once, inside the close, not when the
    // run ends.
    void closingDuringRunEndsProgramAtOnce() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        for (const QString s : {"/in/a.xlsx", "/in/b.xlsx"}) {
            f.office.add(s).addSheet("S", {{"x"}});
            w.fileList().append(s);
        }
        w.Text1->setText(f.tmp.path());
        w.show();
        int unloadsDuringRun = -1;
        // onOpen fires as the run opens a workbook, and the window's part is handed to the
        // window's thread. The negative starting value limits the close to the first workbook.
        f.office.onOpen = [&](const QString&) {
            if (unloadsDuringRun < 0)
                test::onWindowThread(&w, [&] {
                    w.close(); // as the window system asks, while the run works
                    unloadsDuringRun = f.unloads;
                });
        };
        // runToEnd still sees the run finish after the window was closed.
        QVERIFY(test::runToEnd(w));
        QCOMPARE(unloadsDuringRun, 1); // ended inside the run, not after it
    }

    // ---- The batch run through the window ----

    void refusals_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        QTest::newRow("no files") << QStringList{} << "<tmp>"
                                  << "No files added.";
        QTest::newRow("missing folder") << QStringList{"/w/a.xlsx"} << "<tmp>/nowhere"
                                        << "Folder does not exist. Please select another folder.";
        QTest::newRow("empty folder text") << QStringList{"/w/a.xlsx"} << ""
                                           << "Folder does not exist. Please select another folder.";
        QTest::newRow("folder is a file") << QStringList{"/w/a.xlsx"} << "<tmp>/file"
                                          << "Folder does not exist. Please select another folder.";
    }
    void refusals() {
        QFETCH(QStringList, files);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        test::writeFile(f.tmp.path() + "/file", "x");
        for (const QString& p : files)
            w.fileList().append(p);
        // The folder text is set through the control, as a user would type it.
        w.Text1->setText(QString(folder).replace("<tmp>", f.tmp.path()));
        // The bar is set to 40 so a refused run can be seen to leave it alone.
        w.ProgressBar1->setValue(40);
        const int started = f.office.instancesStarted;
        // The load's messages are dropped so only the refusal's box is compared.
        f.ui().clearRecord();
        QVERIFY(test::runToEnd(w, [&] { QTest::mouseClick(w.PushButton7, Qt::LeftButton); }));
        QCOMPARE(f.ui().messageTexts(), QStringList{message});
        QCOMPARE(f.ui().messages.front().caption, QString("Tamberline"));
        // A refused run starts no spreadsheet instance and records no pointer change, not even the
        // hourglass.
        QCOMPARE(f.office.instancesStarted, started);
        QCOMPARE(w.ProgressBar1->value(), 40);
        QVERIFY(f.ui().pointerHistory.isEmpty());
        QVERIFY(!w.running());
    }

    // With another instance reported running, the run asks first. No ends it without another box
    // and without any instance beyond the load's check.
    void declinedWarningEndsRunQuietly() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        f.office.add("/w/a.xlsx");
        w.fileList().append("/w/a.xlsx");
        w.Text1->setText(f.tmp.path());
        w.setRunningInstanceProbe([] { return true; });
        f.ui().clearRecord();
        f.ui().setNextAnswer(Answer::No);
        QVERIFY(test::runToEnd(w));
        QCOMPARE(f.ui().messageTexts(), QStringList{alreadyRunningQuestion()});
        QCOMPARE(f.office.instancesStarted, 1);
        QVERIFY(!w.running());
    }

    void progressForFourFiles() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        // The names differ in extension, and one holds a space and a "%", which the progress text
        // shows as they are.
        const QStringList sources{"/in/a.xlsx", "/in/b.xls", "/in/c.ods", "/in/d 100%.xlsx"};
        for (const QString& s : sources) {
            f.office.add(s).addSheet("Sheet1", {{"keep"}});
            w.fileList().append(s);
        }
        w.Text1->setText(f.tmp.path() + "/");
        QList<int> values;
        QStringList texts;
        QStringList barTexts;
        QList<Pointer> pointers;
        // As each workbook opens, onOpen records the bar value, the status text, the bar text and
        // the pointer on the window's thread.
        f.office.onOpen = [&](const QString&) {
            test::onWindowThread(&w, [&] {
                values << w.ProgressBar1->value();
                texts << w.progressText();
                barTexts << w.ProgressBar1->text();
                pointers << f.ui().pointer();
            });
        };
        f.ui().clearRecord();
        QVERIFY(test::runToEnd(w, [&] { QTest::mouseClick(w.PushButton7, Qt::LeftButton); }));
        QCOMPARE(values, (QList<int>{0, 25, 50, 75})); // a file counts once it is done
        QCOMPARE(texts, (QStringList{"Processing: a.xlsx", "Processing: b.xls", "Processing: c.ods",
                                     "Processing: d 100%.xlsx"}));
        QCOMPARE(barTexts, texts);
        QCOMPARE(pointers, QList<Pointer>(4, Pointer::Hourglass));
        QCOMPARE(w.ProgressBar1->value(), 0);
        QCOMPARE(w.ProgressBar1->text(), QString("Progress Bar"));
        QCOMPARE(f.ui().messageTexts(), QStringList{"Done."});
        QCOMPARE(f.ui().pointer(), Pointer::Default);
        // One instance comes from the load's check and one from each file, and all of them are
        // released at the end.
        QCOMPARE(f.office.instancesStarted, 1 + 4);
        QCOMPARE(f.office.instancesAlive, 0);
        QVERIFY(!w.running());
    }

    // The bar moves while a big workbook is scanned, within that file's share, and its text says
    // which worksheet of how many and which row of how many the scan has come to.
    void progressWithinAWorkbook() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        f.office.add("/in/a.xlsx").addSheet("S", {{"keep"}});
        test::MemoryWorkbook& big = f.office.add("/in/b.xlsx");
        // Each of b.xlsx's two sheets holds 1000 rows; the hook looks at the window when row 600
        // is read in either one.
        test::MemorySheet& first = big.addSheet("One", QList<QStringList>(1000, QStringList{"keep"}));
        test::MemorySheet& second = big.addSheet("Two", QList<QStringList>(1000, QStringList{"keep"}));
        w.fileList().append("/in/a.xlsx");
        w.fileList().append("/in/b.xlsx");
        w.Text1->setText(f.tmp.path());
        QList<int> values;
        QStringList texts;
        // The hook is given a row and a column; only the row is used.
        auto look = [&](int row, int) {
            if (row == 600)
                test::onWindowThread(&w, [&] {
                    values << w.ProgressBar1->value();
                    texts << w.progressText();
                });
        };
        first.onRead = look;
        second.onRead = look;
        QVERIFY(test::runToEnd(w));
        // Each row is read once: at row 600 the scan told of row 512 last. Half the bar is a.xlsx.
        QCOMPARE(values, (QList<int>{50 + 512 * 25 / 1000, 75 + 512 * 25 / 1000}));
        QCOMPARE(texts, (QStringList{"Processing: b.xlsx (sheet 1 of 2, row 512 of 1000)",
                                     "Processing: b.xlsx (sheet 2 of 2, row 512 of 1000)"}));
    }

    // Three files give 0, 33 and 67: 100 / 3 = 33.3 rounds to 33 and 200 / 3 = 66.7 rounds to 67,
    // so the share is rounded, not cut off.
    void threeFilesRoundTheBar() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        for (const QString s : {"/in/a.xlsx", "/in/b.xlsx", "/in/c.xlsx"}) {
            f.office.add(s).addSheet("S", {{"x"}});
            w.fileList().append(s);
        }
        w.Text1->setText(f.tmp.path());
        QList<int> values;
        f.office.onOpen = [&](const QString&) {
            test::onWindowThread(&w, [&] { values << w.ProgressBar1->value(); });
        };
        QVERIFY(test::runToEnd(w));
        QCOMPARE(values, (QList<int>{0, 33, 67}));
    }

    // During a run the button reads "Stop". Its click in the middle of a workbook gives up that
    // workbook (nothing saved, its instance ended) and starts no other; the files done stay
    // done, and the box says "Stopped." with the same details. A later click starts a new run.
    void stopMidWorkbook() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        test::MemoryWorkbook& done = f.office.add("/in/a.xlsx");
        done.addSheet("S", {{"drop"}, {"keep"}});
        QList<QStringList> rows(1000, QStringList{"keep"});
        // Row 501 of b.xlsx holds a match, in the middle of its 1000 rows.
        rows[500] = QStringList{"drop"};
        test::MemoryWorkbook& big = f.office.add("/in/b.xlsx");
        test::MemorySheet& bigSheet = big.addSheet("S", rows);
        f.office.add("/in/c.xlsx").addSheet("S", {{"drop"}});
        for (const QString s : {"/in/a.xlsx", "/in/b.xlsx", "/in/c.xlsx"})
            w.fileList().append(s);
        w.keywordList().append("drop");
        w.Text1->setText(f.tmp.path());
        QString caption;
        bool clicked = false;
        bigSheet.onRead = [&](int, int) {
            // std::exchange returns the old value and sets the flag to true, so only the first
            // read clicks Stop.
            if (std::exchange(clicked, true))
                return;
            test::onWindowThread(&w, [&] {
                // The caption is read on the window's thread in the middle of the run.
                caption = w.PushButton7->text();
                QTest::mouseClick(w.PushButton7, Qt::LeftButton);
            });
        };
        f.ui().clearRecord();
        QVERIFY(test::runToEnd(w));
        QCOMPARE(caption, QString("Stop"));
        QCOMPARE(done.savedAs, QStringList{f.tmp.path() + "/a.xlsx"});
        QVERIFY(big.savedAs.isEmpty());
        QVERIFY(bigSheet.reads < 1000); // given up within the scan, not after it
        // c.xlsx is never opened.
        QCOMPARE(f.office.opened, (QStringList{"/in/a.xlsx", "/in/b.xlsx"}));
        QCOMPARE(f.office.instancesAlive, 0);
        QCOMPARE(f.ui().messageTexts(), QStringList{"Stopped."});
        // a.xlsx lost its one "drop" row, and the two files after the stop are listed by full
        // path.
        QCOMPARE(f.ui().messages.back().details, QString("1 of 3 files saved.\n"
                                                         "\n"
                                                         "Deleted:\n"
                                                         "a.xlsx: 1 row\n"
                                                         "\n"
                                                         "/in/b.xlsx: not processed (stopped)\n"
                                                         "/in/c.xlsx: not processed (stopped)"));
        QCOMPARE(w.PushButton7->text(), QString("Start Deleting"));
        QCOMPARE(w.ProgressBar1->value(), 0);
        QCOMPARE(w.ProgressBar1->text(), QString("Progress Bar"));
        QCOMPARE(f.ui().pointer(), Pointer::Default);
        // With clicked already true the hook would do nothing; clearing it leaves the second run
        // with no hook at all.
        bigSheet.onRead = nullptr;
        f.ui().clearRecord();
        // The second run goes through all three files again and saves b.xlsx this time.
        QVERIFY(test::runToEnd(w));
        QCOMPARE(f.ui().messageTexts(), QStringList{"Done."});
        QCOMPARE(big.savedAs, QStringList{f.tmp.path() + "/b.xlsx"});
    }

    // The window answers while a workbook is being worked on: a click made in the middle of a
    // workbook is handled at once (measured from the click's own time stamp), and what it shows
    // comes before the run's end.
    void clicksDuringRunAreHandledAtOnce() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        test::MemorySheet& sheet = f.office.add("/in/a.xlsx").addSheet("S", {{"x"}, {"drop"}, {"y"}});
        w.fileList().append("/in/a.xlsx");
        w.keywordList().append("drop");
        w.Text1->setText(f.tmp.path());
        // Atomics are used because the run thread reads these flags while the window thread writes
        // them.
        std::atomic<bool> handled{false};
        std::atomic<bool> handledDuringWorkbook{false};
        quint64 latencyMs = 0;
        // The press's own stamp, taken as the window handles it.
        quint64 pressedAt = 0;
        // The filter keeps the press's time stamp and returns false, so the button still gets the
        // press.
        struct PressStamp : QObject {
            quint64* at;
            explicit PressStamp(quint64* a) : at(a) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::MouseButtonPress)
                    *at = static_cast<QInputEvent*>(e)->timestamp();
                return false;
            }
        } stamp(&pressedAt);
        w.PushButton9->installEventFilter(&stamp);
        std::atomic<int> reads{0};
        // The slot runs on the window thread as the click lands. It takes the latency from the
        // click's own stamp and records whether the run is still going with no "Done." box yet.
        QObject::connect(w.PushButton9, &QPushButton::clicked, &w, [&] {
            latencyMs = nowMs() - pressedAt;
            handledDuringWorkbook = w.running() && !f.ui().messageTexts().contains("Done.");
            handled = true;
        });
        std::atomic<bool> clicked{false};
        // The first read queues the click, then holds the run inside that read until the click is
        // handled. A handled click therefore shows the window thread is free in the middle of a
        // workbook.
        sheet.onRead = [&](int, int) {
            if (clicked.exchange(true))
                return;
            test::onWindowThread(&w, [&] { queueClick(w.PushButton9); });
            waitOnRunThread(handled);
        };
        f.ui().clearRecord();
        QVERIFY(test::runToEnd(w));
        QVERIFY(handled);
        QVERIFY(handledDuringWorkbook);
        // From the click's stamp to its handling must take under 100 ms.
        QVERIFY2(latencyMs < 100, qPrintable(QString::number(latencyMs)));
        const QStringList shown = f.ui().messageTexts();
        // Two boxes are expected: the help box from PushButton9, shown mid-run, and then the run's
        // "Done.".
        QCOMPARE(shown.size(), 2);
        QVERIFY(shown.front().startsWith("Questions? Please contact Team Vellmark"));
        QCOMPARE(shown.back(), QString("Done."));
        // The run still deleted the matching second row.
        QCOMPARE(sheet.deletedRows, QList<int>{2});
    }

    // The options are taken from the controls as each workbook begins: a change made while one
    // is worked on holds from the next one on, and never mixes two rules in one workbook.
    void optionsChangedDuringRunHoldFromNextWorkbook() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        // Each sheet has "drop" in row 2, column 1, so whichever of the two was deleted shows
        // which rule was used.
        test::MemorySheet& first = f.office.add("/in/a.xlsx").addSheet("S", {{"a", "b"}, {"drop", "c"}});
        test::MemorySheet& second = f.office.add("/in/b.xlsx").addSheet("S", {{"a", "b"}, {"drop", "c"}});
        w.fileList().append("/in/a.xlsx");
        w.fileList().append("/in/b.xlsx");
        w.keywordList().append("drop");
        w.Text1->setText(f.tmp.path());
        w.Option1->setChecked(true);
        bool changed = false;
        // The first workbook's onOpen switches the option to columns on the window's thread;
        // std::exchange keeps this to that one time.
        f.office.onOpen = [&](const QString&) {
            if (std::exchange(changed, true))
                return;
            test::onWindowThread(&w, [&] { w.Option2->setChecked(true); });
        };
        QVERIFY(test::runToEnd(w));
        // The first workbook keeps the row rule it began with, and the second takes the columns
        // rule.
        QCOMPARE(first.deletedRows, QList<int>{2});
        QVERIFY(first.deletedColumns.isEmpty());
        QCOMPARE(second.deletedColumns, QList<int>{1});
        QVERIFY(second.deletedRows.isEmpty());
    }

    // Trailing slashes, from none to three, all give a single slash between the folder and the
    // file name.
    void outputPathNormalised_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("plain") << "";
        QTest::newRow("one slash") << "/";
        QTest::newRow("two slashes") << "//";
        QTest::newRow("three slashes") << "///";
    }
    void outputPathNormalised() {
        QFETCH(QString, suffix);
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        test::MemoryWorkbook& book = f.office.add("/in/data/a.xlsx");
        book.addSheet("S", {{"x"}});
        w.fileList().append("/in/data/a.xlsx");
        QDir().mkpath(f.tmp.path() + "/out");
        w.Text1->setText(f.tmp.path() + "/out" + suffix);
        QVERIFY(test::runToEnd(w));
        // The saved path keeps only the source's file name; its folder /in/data doesn't carry
        // over.
        QCOMPARE(book.savedAs, QStringList{f.tmp.path() + "/out/a.xlsx"});
    }

    // Two sources named r.xlsx both save to the same output path in list order, so the second
    // replaces the first.
    void twoSourcesWithOneName() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        test::MemoryWorkbook& first = f.office.add("/one/r.xlsx");
        first.addSheet("S", {{"1"}});
        test::MemoryWorkbook& second = f.office.add("/two/r.xlsx");
        second.addSheet("S", {{"2"}});
        w.fileList().append("/one/r.xlsx");
        w.fileList().append("/two/r.xlsx");
        w.Text1->setText(f.tmp.path());
        QVERIFY(test::runToEnd(w));
        QCOMPARE(first.savedAs, QStringList{f.tmp.path() + "/r.xlsx"});
        QCOMPARE(second.savedAs, QStringList{f.tmp.path() + "/r.xlsx"});
        QCOMPARE(f.office.opened, (QStringList{"/one/r.xlsx", "/two/r.xlsx"}));
    }

    // A run with a failure: the box still says "Done." with its OK button; behind "Show Details..."
    // are the files saved, the failure and why, what each file lost and the replaced output.
    void doneBoxDetails() {
        Fixture f;
        // The form is bound as Form1, so only the base type's members are used.
        Form1& w = *f.form;
        w.Form_Load();
        f.office.add("/in/a.xlsx").addSheet("S", {{"drop"}, {"keep"}, {"drop"}});
        f.office.add("/one/r.xlsx").addSheet("S", {{"1"}});
        // /in/gone.xlsx is never added to the in-memory office, so opening it fails.
        f.office.add("/two/r.xlsx").addSheet("S", {{"drop"}});
        for (const char* p : {"/in/a.xlsx", "/in/gone.xlsx", "/one/r.xlsx", "/two/r.xlsx"})
            w.fileList().append(QString::fromUtf8(p));
        w.keywordList().append("drop");
        w.Text1->setText(f.tmp.path() + "/");
        f.ui().clearRecord();
        QVERIFY(test::runToEnd(w));
        const ShownMessage done = f.ui().messages.back();
        QCOMPARE(done.text, QString("Done."));
        QCOMPARE(done.buttons, Buttons::Ok);
        QCOMPARE(done.caption, QString("Tamberline"));
        const QString out = f.tmp.path() + "/";
        // The counts follow the list: a.xlsx loses two rows, /one/r.xlsx none and /two/r.xlsx one.
        // One row takes the singular, while zero and two take the plural.
        QCOMPARE(done.details,
                 QString("3 of 4 files saved, 1 failed.\n"
                         "\n"
                         "Failed:\n"
                         "gone.xlsx: '/in/gone.xlsx' could not be found. (/in/gone.xlsx)\n"
                         "\n"
                         "Deleted:\n"
                         "a.xlsx: 2 rows\n"
                         "r.xlsx: 0 rows\n"
                         "r.xlsx: 1 row\n"
                         "\n"
                         "Replaced by a later file of this run:\n" +
                         out + "r.xlsx: the result of /one/r.xlsx was replaced by that of /two/r.xlsx"));
        QVERIFY(f.ui().saveFileSuggestions.isEmpty()); // OK alone saves nothing
    }

    // A protected worksheet refuses its deletions: the file is still saved, and the details say
    // so and name the rows that hold a match and stay.
    void doneBoxNamesRowsThatStay() {
        Fixture f;
        Form1& w = *f.form;
        w.Form_Load();
        test::MemoryWorkbook& book = f.office.add("/in/p.xlsx");
        test::MemorySheet& locked = book.addSheet("Locked", {{"x"}, {"drop"}, {"y"}, {"drop"}});
        book.addSheet("Open", {{"drop"}, {"z"}});
        // Every deletion on Locked throws, so its two matches stay while the match on the Open
        // sheet goes.
        locked.onDelete = [](int) { throw std::runtime_error("protected"); };
        w.fileList().append("/in/p.xlsx");
        w.keywordList().append("drop");
        w.Text1->setText(f.tmp.path());
        f.ui().clearRecord();
        QVERIFY(test::runToEnd(w));
        QCOMPARE(book.savedAs, QStringList{f.tmp.path() + "/p.xlsx"});
        const ShownMessage done = f.ui().messages.back();
        QCOMPARE(done.text, QString("Done."));
        QCOMPARE(done.details,
                 QString("1 of 1 file saved.\n"
                         "\n"
                         "Deleted:\n"
                         "p.xlsx: 1 row (saved with refused deletions: rows 2 and 4 stay in \"Locked\")"));
    }

    // "Save Report..." writes the run's facts in the command line's report format.
    void doneBoxSavesTheReport() {
        Fixture f;
        Form1& w = *f.form;
        w.Form_Load();
        f.office.add("/in/a,b.xlsx").addSheet("S", {{"keep"}, {"drop"}});
        w.fileList().append("/in/a,b.xlsx");
        w.keywordList().append("drop");
        w.Text1->setText(f.tmp.path());
        const QString report = f.tmp.path() + "/run.csv";
        // setNextSaveFile answers the save dialog that the report button opens.
        f.ui().setNextAnswer(Answer::Yes); // the Done box: "Save Report..."
        f.ui().setNextSaveFile(report);
        QVERIFY(test::runToEnd(w));
        // The save dialog suggests a fixed report name in the output folder.
        QCOMPARE(f.ui().saveFileSuggestions, QStringList{f.tmp.path() + "/tamberline-report.csv"});
        // A source path holding a comma is quoted. The row line gives the sheet, what was deleted
        // and its number, the keyword, the cell's text and the row's texts, and a status line with
        // "saved" ends the file.
        QCOMPARE(QString::fromUtf8(test::readFile(report)),
                 QString("source,sheet,deleted,number,keyword,cell text,line text 1,line text 2,line "
                         "text 3,line text 4,line text 5\n"
                         "\"/in/a,b.xlsx\",S,row,2,drop,drop,drop,,,,\n"
                         "\"/in/a,b.xlsx\",,status,,,saved\n"));
    }

    // F5 (also from the text box, which has no use of its own for it) shows what a run would
    // delete without saving, asking nothing first and needing no output folder; a file the run
    // would fail says why, a protected sheet what it keeps. The run started from the preview
    // asks what a run asks.
    void previewShowsWhatWouldGo() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Row 2's cells are "x", "", "drop" and "y"; the preview's line texts leave the empty cell
        // out, giving x, drop and y. Row 3 matches too, while row 1 doesn't.
        f.office.add("/in/a.xlsx").addSheet("S", {{"keep", "1"}, {"x", "", "drop", "y"}, {"drop"}});
        test::MemoryWorkbook& locked = f.office.add("/in/p.xlsx");
        locked.addSheet("Locked", {{"drop"}, {"z"}}).onDelete = [](int) {
            throw std::runtime_error("protected");
        };
        for (const char* p : {"/in/a.xlsx", "/in/gone.xlsx", "/in/p.xlsx"})
            w.fileList().append(QString::fromUtf8(p));
        w.keywordList().append("drop");
        const QString missing = f.tmp.path() + "/not-yet";
        w.Text1->setText(missing);
        // Another instance is reported running, yet the preview asks nothing.
        w.setRunningInstanceProbe([] { return true; });
        f.ui().clearRecord();
        // Back closes the preview without starting a run.
        f.ui().setNextPreviewChoice(PreviewChoice::Back);
        w.Text1->setFocus();
        QVERIFY(test::runToEnd(w, [&] { QTest::keyClick(w.Text1, Qt::Key_F5); }));
        // F5 in Text1 leaves its text as it was.
        QCOMPARE(w.Text1->text(), missing);
        QVERIFY2(f.ui().messages.isEmpty(), qPrintable(f.ui().messageTexts().join('|')));
        QCOMPARE(f.ui().previews.size(), 1);
        QCOMPARE(f.ui().previews[0].text,
                 "Start Deleting would delete these rows and columns; nothing has been saved.\n"
                 "The output folder does not exist yet: " +
                     missing);
        // a.xlsx lists its two matches, gone.xlsx the reason it would fail, and p.xlsx the row
        // that would stay.
        const QList<PreviewFile> expected{{"/in/a.xlsx",
                                           {},
                                           {},
                                           {{"S", false, 2, "drop", "drop", {"x", "drop", "y"}},
                                            {"S", false, 3, "drop", "drop", {"drop"}}}},
                                          {"/in/gone.xlsx", "'/in/gone.xlsx' could not be found.", {}, {}},
                                          {"/in/p.xlsx", {}, "row 1 stays in \"Locked\"", {}}};
        QCOMPARE(f.ui().previews[0].files, expected);
        // The preview saved no workbook.
        for (const auto& book : f.office.catalogue)
            QVERIFY(book->savedAs.isEmpty());
        QVERIFY(!w.running());
        QCOMPARE(w.PushButton7->text(), QString("Start Deleting"));

        // From the preview into the run, which asks first whether to go on beside the office.
        QDir().mkpath(missing);
        f.ui().clearRecord();
        f.ui().setNextPreviewChoice(PreviewChoice::Run);
        f.ui().setNextAnswer(Answer::No);
        // PreviewAction opens the preview once more. Its Run choice starts a run, and No to the
        // running-instance question ends it.
        QVERIFY(test::runToEnd(w, [&] { w.PreviewAction->trigger(); }));
        QCOMPARE(f.ui().previews.size(), 1);
        QCOMPARE(f.ui().messageTexts(), QStringList{alreadyRunningQuestion()});
        QVERIFY(!w.running());
    }

    // The three controls are set just before the run, which follows them: whole-cell matching,
    // case ignored and columns deleted, with "b" as the only keyword.
    void runReadsOptionsFromControls() {
        Fixture f;
        test::ScriptedForm1& w = *f.form;
        w.Form_Load();
        test::MemoryWorkbook& book = f.office.add("/in/k.xlsx");
        test::MemorySheet& sheet = book.addSheet("S", {{"a", "B"}, {"x", "y"}, {"b", "z"}});
        w.fileList().append("/in/k.xlsx");
        w.keywordList().append("b");
        w.Text1->setText(f.tmp.path());
        w.Combo1->setCurrentIndex(0);
        w.Check2->setChecked(true);
        w.Option2->setChecked(true);
        QVERIFY(test::runToEnd(w));
        // Columns holding "b" in any case went: column 2 (B) and column 1 (b in row 3).
        QCOMPARE(sheet.deletedColumns.size(), 2);
        // "x", "y" and "z" match nothing, and columns are the unit deleted, so no row goes.
        QVERIFY(sheet.deletedRows.isEmpty());
        QCOMPARE(book.savedAs, QStringList{f.tmp.path() + "/k.xlsx"});
    }
};

// QTEST_MAIN makes the application object and runs each private slot as a test; data-driven slots
// run once for each row of their _data function.
QTEST_MAIN(TestForm1)
#include "test_form1.moc"
