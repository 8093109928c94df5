// The window's real Ui: real message boxes, input boxes, file and folder choosers, answered by
// the test the moment they open, and the conversions between the classic forms and Qt's.
#include "app_error.h"
#include "test_support.h"
#include "window_ui.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>
#include <functional>

using namespace tl;

namespace {

// Types names into the file dialog's name box, as a user would, and presses Open.
void typeAndOpen(QFileDialog* d, const QString& folder, const QString& names) {
    // Sets the folder first so the typed names are read relative to it. accept is virtual, so
    // calling it through QDialog still runs the file dialog's own accept, which reads the name box
    // just as the Open button would.
    d->setDirectory(folder);
    // The name box is found by its object name in Qt's own, non-native dialog. A failed QVERIFY
    // returns at once and leaves the dialog open, and whenModal then cancels it.
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(edit);
    edit->setText(names);
    static_cast<QDialog*>(d)->accept();
}

// Calls `answer` with the modal dialog as soon as one is open. A dialog the answer leaves open
// (a failed check returns early) is cancelled, so a failure ends the test instead of hanging it.
void whenModal(std::function<void(QWidget*)> answer) {
    // The dialog only opens inside the blocking call that follows whenModal, so a timer polls for
    // it every 10 ms. The timer's parent is qApp, so it outlives the test function that started
    // it.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopping the timer and scheduling its deletion before answering means each whenModal
            // answers exactly one dialog, even if the answer runs a nested event loop.
            timer->stop();
            timer->deleteLater();
            // The answer may close and delete the dialog, so a QPointer records whether it still
            // exists before the leftover check touches it.
            const QPointer<QWidget> dialog(modal);
            answer(modal);
            if (dialog && dialog->isVisible()) {
                if (auto* d = qobject_cast<QDialog*>(dialog.data()))
                    d->reject();
                else
                    dialog->close();
            }
        }
    });
    timer->start();
}

} // namespace

class TestWindowUi : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    // This widget is the parent of every WindowUi built here, and pointerShapes reads its cursor.
    QWidget window_;

private slots:
    // Runs once before any test. The home folder lies inside tmp_, and folderChooser compares a
    // gone folder's fallback against QDir::homePath.
    void initTestCase() { test::isolateUserFolders(tmp_.path() + "/home"); }

    // Classic filters alternate description|pattern and may end with a stray '|'. Patterns split
    // on ';' are rejoined with spaces in parentheses, and entries are joined with ";;". For
    // example, "Lists|*.txt;*.lst|" becomes "Lists (*.txt *.lst)". A description that already
    // shows its patterns, such as "Excel Files (*.xl*)", is kept as it is, while "All" gains
    // "(*.*)".
    void qtFilter_data() {
        QTest::addColumn<QString>("classic");
        QTest::addColumn<QString>("qt");
        QTest::newRow("workbooks") << "Excel Files (*.xl*)|*.xl*|"
                                   << "Excel Files (*.xl*)";
        QTest::newRow("two entries") << "Text (*.txt)|*.txt|All|*.*"
                                     << "Text (*.txt);;All (*.*)";
        QTest::newRow("several patterns") << "Lists|*.txt;*.lst|"
                                          << "Lists (*.txt *.lst)";
        QTest::newRow("empty") << ""
                               << "";
    }
    void qtFilter() {
        QFETCH(QString, classic);
        QFETCH(QString, qt);
        QCOMPARE(WindowUi::qtFilter(classic), qt);
    }

    // A chosen folder loses its trailing slash, except for the root, and doubled slashes collapse
    // to one. An empty path stays empty.
    void chosenFolder_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("result");
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("folder") << "/data/out"
                                << "/data/out";
        QTest::newRow("trailing slash") << "/data/out/"
                                        << "/data/out";
        QTest::newRow("doubled") << "/data//out"
                                 << "/data/out";
        QTest::newRow("nothing") << ""
                                 << "";
    }
    void chosenFolder() {
        QFETCH(QString, path);
        QFETCH(QString, result);
        QCOMPARE(WindowUi::chosenFolder(path), result);
    }

    // The columns are ints, so enum values are cast. press holds either a
    // QMessageBox::StandardButton or a Qt key code. The two never collide, because the key codes
    // used lie far above the button values, which is how messageBox tells a key press from a
    // button click.
    void messageBox_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("answer");
        QTest::newRow("ok, title") << int(Buttons::Ok) << int(Icon::None) << "" << int(QMessageBox::Ok)
                                   << int(Answer::Ok);
        QTest::newRow("error box") << int(Buttons::Ok) << int(Icon::Warning) << "Application Error"
                                   << int(QMessageBox::Ok) << int(Answer::Ok);
        QTest::newRow("yes") << int(Buttons::YesNo) << int(Icon::None) << "" << int(QMessageBox::Yes)
                             << int(Answer::Yes);
        QTest::newRow("no") << int(Buttons::YesNo) << int(Icon::None) << "" << int(QMessageBox::No)
                            << int(Answer::No);
        // A question whose Yes loses data: only a deliberate Yes says yes.
        QTest::newRow("default no, yes") << int(Buttons::YesNoDefaultNo) << int(Icon::Warning) << ""
                                         << int(QMessageBox::Yes) << int(Answer::Yes);
        // Return activates the default button. With YesNoDefaultNo that default is No, so only a
        // click on Yes answers Yes. Escape also answers No.
        QTest::newRow("default no, enter") << int(Buttons::YesNoDefaultNo) << int(Icon::Warning) << ""
                                           << int(Qt::Key_Return) << int(Answer::No);
        QTest::newRow("default no, escape") << int(Buttons::YesNoDefaultNo) << int(Icon::Warning) << ""
                                            << int(Qt::Key_Escape) << int(Answer::No);
    }
    void messageBox() {
        QFETCH(int, buttons);
        QFETCH(int, icon);
        QFETCH(QString, caption);
        QFETCH(int, press);
        QFETCH(int, answer);
        // A fresh WindowUi per row keeps one row's title from leaking into the next. An empty
        // caption falls back to this application title.
        WindowUi ui(&window_);
        ui.setApplicationTitle("Tamberline");
        QString seenTitle, seenText;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        // The answer runs inside message's modal loop, so the seen values are filled in before
        // message returns and are checked afterwards.
        whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            seenTitle = box->windowTitle();
            seenText = box->text();
            seenIcon = box->icon();
            if (press == Qt::Key_Return || press == Qt::Key_Escape)
                QTest::keyClick(box, Qt::Key(press)); // what the keyboard's default answer gives
            else
                box->button(QMessageBox::StandardButton(press))->click();
        });
        // Each "\r\n" and each lone "\r" becomes "\n". "\r\r" therefore gives two line breaks:
        // "first\nsecond\n\nthird".
        const Answer a = ui.message("first\r\nsecond\r\rthird", Buttons(buttons), Icon(icon), caption);
        QCOMPARE(int(a), answer);
        QCOMPARE(seenTitle, caption.isEmpty() ? QString("Tamberline") : caption);
        QCOMPARE(seenText, QString("first\nsecond\n\nthird"));
        QCOMPARE(seenIcon, Icon(icon) == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon);
    }

    // A short box is wide enough for its whole title; the "Done." box carries its details.
    void shortBoxShowsItsWholeTitle_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("details");
        QTest::newRow("plain box") << "Tamberline" << false;
        QTest::newRow("long title") << "Tamberline Keyword Row Remover For Workbooks" << false;
        QTest::newRow("with details") << "Tamberline Keyword Row Remover For Workbooks" << true;
    }
    // The width check uses the box's own font metrics for the title text plus
    // WindowUi::titleBarAllowance. For example, a long title measuring 300 pixels needs a box at
    // least 300 plus the allowance wide.
    void shortBoxShowsItsWholeTitle() {
        QFETCH(QString, title);
        QFETCH(bool, details);
        WindowUi ui(&window_);
        ui.setApplicationTitle(title);
        int width = 0;
        int titleWidth = 0;
        QString seenText;
        QString seenDetails;
        QStringList buttons;
        whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            width = box->width();
            titleWidth = box->fontMetrics().horizontalAdvance(box->windowTitle());
            seenText = box->text();
            seenDetails = box->detailedText();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            box->button(QMessageBox::Ok)->click();
        });
        if (details)
            ui.detailedMessage("Done.", "3 files saved.\n1 failed.");
        else
            ui.message("Done.", Buttons::Ok, Icon::None, QString());
        QVERIFY2(width >= titleWidth + WindowUi::titleBarAllowance, qPrintable(QString::number(width)));
        QCOMPARE(seenDetails, details ? QString("3 files saved.\n1 failed.") : QString());
        // Either form of the OK text passes, with or without the '&' mnemonic marker.
        QVERIFY(buttons.contains("&OK") || buttons.contains("OK"));
        QCOMPARE(seenText, QString("Done."));
    }

    void doneBoxOffersToSaveTheReport_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("OK") << false;
        QTest::newRow("Save Report...") << true;
    }
    // Passing true as detailedMessage's third argument adds a "Save Report..." button, while OK
    // stays the default. Save maps to Answer::Yes and OK to Answer::Ok.
    void doneBoxOffersToSaveTheReport() {
        QFETCH(bool, save);
        WindowUi ui(&window_);
        ui.setApplicationTitle("Tamberline");
        whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
            QAbstractButton* chosen = box->button(QMessageBox::Ok);
            for (QAbstractButton* b : box->buttons())
                if (save && b->text() == "Save Report...")
                    chosen = b;
            chosen->click();
        });
        QCOMPARE(ui.detailedMessage("Done.", "1 of 1 file saved.", true), save ? Answer::Yes : Answer::Ok);
    }

    // The preview lists each file, its sheets and their lines; Enter goes back, and only the
    // button starts the run.
    void previewDialog_data() {
        QTest::addColumn<bool>("run");
        QTest::newRow("Enter goes back") << false;
        QTest::newRow("Start Deleting") << true;
    }
    // The first file has two sheet entries, and the second has only an error text. The expected
    // rows show a sheet entry with false and 2 listed as "row 2", and one with true and 3 as
    // "column 3".
    void previewDialog() {
        QFETCH(bool, run);
        WindowUi ui(&window_);
        ui.setApplicationTitle("Tamberline");
        const QList<PreviewFile> files{
            {"/in/a.xlsx",
             {},
             {},
             {{"S", false, 2, "drop", "drop", {"x", "drop"}}, {"T", true, 3, "k", "k", {"k"}}}},
            {"/in/b.xlsx", "It is damaged.", {}, {}}};
        QStringList shown;
        whenModal([&](QWidget* w) {
            auto* tree = w->findChild<QTreeWidget*>("PreviewTree");
            QVERIFY(tree);
            // The iterator walks the tree depth-first, so each file is followed by its sheets and
            // their lines. Columns 0, 1 and 3 are joined with '/', which is why the file paths'
            // own slashes run into the separators.
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                shown << QStringList{(*it)->text(0), (*it)->text(1), (*it)->text(3)}.join(u'/');
            if (run) {
                for (QPushButton* b : w->findChildren<QPushButton*>())
                    if (b->text() == "Start Deleting")
                        b->click();
            } else {
                // Return is sent to the dialog rather than a button, so the result shows that
                // Start Deleting is not the default button.
                QTest::keyClick(w, Qt::Key_Return);
            }
        });
        QCOMPARE(ui.preview("Start Deleting would delete these rows.", files),
                 run ? PreviewChoice::Run : PreviewChoice::Back);
        QCOMPARE(shown, (QStringList{"/in/a.xlsx/2 would go/", "S//", "row 2/drop/x | drop", "T//",
                                     "column 3/k/k", "/in/b.xlsx/would fail: It is damaged./"}));
    }

    // The typed text comes back untouched, spaces included, and the window title is the
    // application title. A cancelled box returns an empty string.
    void inputBox() {
        WindowUi ui(&window_);
        ui.setApplicationTitle("Tamberline");
        QString seenTitle;
        whenModal([&](QWidget* w) {
            auto* box = qobject_cast<QInputDialog*>(w);
            QVERIFY(box);
            seenTitle = box->windowTitle();
            QCOMPARE(box->textValue(), QString("xl*"));
            box->setTextValue("  ods ");
            box->accept();
        });
        QCOMPARE(ui.inputBox("Extension?", "xl*"), QString("  ods "));
        QCOMPARE(seenTitle, QString("Tamberline"));
        whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        QCOMPARE(ui.inputBox("Extension?", "xl*"), QString());
    }

    // In Directory mode, typing "sub" inside data and opening selects data/sub. The start folder
    // seen by the dialog is the one passed in.
    void folderChooser() {
        const QString data = tmp_.path() + "/data";
        QDir().mkpath(data + "/sub");
        WindowUi ui(&window_);
        QString seenTitle, seenDir;
        whenModal([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            QVERIFY(d);
            seenTitle = d->windowTitle();
            seenDir = d->directory().absolutePath();
            QCOMPARE(d->fileMode(), QFileDialog::Directory);
            typeAndOpen(d, data, "sub");
        });
        QCOMPARE(ui.browseForFolder("Please select folder:", data), data + "/sub");
        QCOMPARE(seenTitle, QString("Please select folder:"));
        QCOMPARE(seenDir, data);

        whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        QCOMPARE(ui.browseForFolder("Please select folder:", data), QString());

        // A folder that is gone opens the chooser at its default place.
        whenModal([&](QWidget* w) {
            seenDir = qobject_cast<QFileDialog*>(w)->directory().absolutePath();
            qobject_cast<QDialog*>(w)->reject();
        });
        // A missing start folder falls back to the home folder, which initTestCase placed under
        // tmp_.
        ui.browseForFolder("Please select folder:", tmp_.path() + "/gone");
        QCOMPARE(seenDir, QDir::homePath());
    }

    // Several names are typed quoted and space-separated, as Qt's name box takes them. A multiple
    // selection comes back as the folder followed by each name, separated by NUL characters, while
    // a single selection comes back as one full path.
    void fileDialog() {
        const QString dir = tmp_.path() + "/books";
        for (const char* name : {"a.xlsx", "b.xls"})
            test::writeFile(dir + "/" + name, "x");
        WindowUi ui(&window_);
        QString seenTitle;
        int seenMode = -1;
        whenModal([&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            seenTitle = d->windowTitle();
            seenMode = d->fileMode();
            typeAndOpen(d, dir, "\"a.xlsx\" \"b.xls\"");
        });
        const QString joined = ui.openFileDialog("Add File(s)", "Excel Files (*.xl*)|*.xl*|");
        QCOMPARE(seenTitle, QString("Add File(s)"));
        QCOMPARE(seenMode, int(QFileDialog::ExistingFiles));
        QCOMPARE(joined.split(QChar(u'\0')), (QStringList{dir, "a.xlsx", "b.xls"}));

        whenModal([&](QWidget* w) { typeAndOpen(qobject_cast<QFileDialog*>(w), dir, "a.xlsx"); });
        QCOMPARE(ui.openFileDialog("Add File(s)", "Excel Files (*.xl*)|*.xl*|"), dir + "/a.xlsx");

        whenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
        QCOMPARE(ui.openFileDialog("Add File(s)", "Excel Files (*.xl*)|*.xl*|"), QString());
    }

    void fileDialogBeyondItsBuffer() {
        // 300 names of 120 characters: about 36,000 characters joined.
        const QString dir = tmp_.path() + "/many";
        QStringList quoted;
        for (int i = 0; i < 300; ++i) {
            // arg(i, 3, 10, '0') pads the index to three digits, so 7 becomes "007". This keeps
            // every name distinct and of equal length.
            const QString name = QString("%1").arg(i, 3, 10, QChar(u'0')) + QString(113, u'n') + ".xlsx";
            test::writeFile(dir + "/" + name, "x");
            quoted << '"' + name + '"';
        }
        WindowUi ui(&window_);
        whenModal([&](QWidget* w) { typeAndOpen(qobject_cast<QFileDialog*>(w), dir, quoted.join(' ')); });
        // A selection too long for the result buffer must throw an AppError carrying
        // DialogBufferTooSmall. QFAIL is reached only if openFileDialog returns normally.
        try {
            ui.openFileDialog("Add File(s)", "Excel Files (*.xl*)|*.xl*|");
            QFAIL("no error for a selection beyond the buffer");
        } catch (const AppError& e) {
            QCOMPARE(e.number(), errnum::DialogBufferTooSmall);
        }
    }

    void pointerShapes() {
        WindowUi ui(&window_);
        // The custom cursor is stored and shown only when Pointer::Custom is chosen. Hourglass
        // shows the wait cursor in the meantime.
        ui.setCustomCursor(QCursor(Qt::OpenHandCursor));
        ui.setPointer(Pointer::Hourglass);
        QCOMPARE(window_.cursor().shape(), Qt::WaitCursor);
        ui.setPointer(Pointer::Custom);
        QCOMPARE(window_.cursor().shape(), Qt::OpenHandCursor);
        ui.setPointer(Pointer::Arrow);
        QCOMPARE(window_.cursor().shape(), Qt::ArrowCursor);
        // Default after Hourglass gives back the arrow, so the wait cursor does not linger.
        ui.setPointer(Pointer::Hourglass);
        ui.setPointer(Pointer::Default);
        QCOMPARE(window_.cursor().shape(), Qt::ArrowCursor);
    }
};

// QTEST_MAIN creates the QApplication the widgets need and runs the private slots in order. The
// .moc include supplies the Q_OBJECT code for a class declared in this .cpp file.
QTEST_MAIN(TestWindowUi)
#include "test_window_ui.moc"
