// The keyword buttons and the sample button as the user presses them on the real window: the
// clicks reach the handlers, and the lists on screen show the result.
#include "form1.h"
#include "samples.h"
#include "scripted_form.h"
#include "test_support.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace tl;
using test::shown;

class TestSamplesWindow : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        // Called before any form exists, so every slot below, and each ScriptedForm1 it makes,
        // sees the same isolated home under tmp_.
        test::isolateUserFolders(tmp_.path() + "/home");
    }

    void keywordButtons() {
        test::ScriptedForm1 form;
        // The first list mixes CRLF and LF line ends and holds an empty line; the second starts
        // with a UTF-8 byte order mark and has no final line break.
        test::writeFile(tmp_.path() + "/lists/a.txt", "alpha\r\n\r\nbeta\n");
        test::writeFile(tmp_.path() + "/lists/b.txt", "\xEF\xBB\xBF"
                                                      "gamma");

        // A typed keyword is kept with its blanks, and the empty answer of the second click adds
        // nothing, so exactly one entry shows.
        form.ui().setNextInput("  37 ");
        QTest::mouseClick(form.PushButton4, Qt::LeftButton);
        form.ui().setNextInput("");
        QTest::mouseClick(form.PushButton4, Qt::LeftButton);
        QCOMPARE(shown(form.ListView2), QStringList{"  37 "});

        // The files answer is the folder followed by the chosen names, each separated by a NUL;
        // b.txt comes first, and the list below keeps that order.
        form.ui().setNextFiles(tmp_.path() + "/lists" + QChar(u'\0') + "b.txt" + QChar(u'\0') + "a.txt");
        QTest::mouseClick(form.PushButton8, Qt::LeftButton);
        // The mark is not part of "gamma", the empty line stays as "", and the final line break of
        // a.txt yields one more "" after "beta".
        QCOMPARE(shown(form.ListView2), (QStringList{"  37 ", "gamma", "alpha", "", "beta", ""}));
        QCOMPARE(form.ui().pointer(), Pointer::Default);
        // The hourglass shows while the lists are read and the pointer goes back to the default
        // once reading ends.
        QVERIFY(form.ui().pointerHistory.contains(Pointer::Hourglass));
        QVERIFY(form.ui().messages.isEmpty());

        // One click empties both lists.
        QTest::mouseClick(form.PushButton5, Qt::LeftButton);
        QCOMPARE(form.ListView2->topLevelItemCount(), 0);
        QCOMPARE(form.ListView1->topLevelItemCount(), 0);
    }

    void sampleButton() {
        const QString program = tmp_.path() + "/program";
        // The workbooks' content is never read here; only their names and folder matter.
        for (const char* name : {"Quarterly Sales.xlsx", "Warehouse Stock.xls", "Survey Responses.ods"})
            test::writeFile(program + "/Samples/" + QString::fromUtf8(name), "x");
        test::ScriptedForm1 form;
        form.setProgramFolder(program);
        // The snapshot has to exist before the sample button is pressed.
        RecordSampleSnapshot(form.settings(), form.ui(), form.programFolder());

        form.ui().setNextAnswer(Answer::No);
        QTest::mouseClick(form.PushButton3, Qt::LeftButton);
        form.ui().setNextAnswer(Answer::Yes);
        QTest::mouseClick(form.PushButton3, Qt::LeftButton);
        // Each click loads the three samples, yet they appear once, sorted by name rather than in
        // the order written; the keyword is added on each click, hence two "37".
        QCOMPARE(shown(form.ListView1), (QStringList{program + "/Samples/Quarterly Sales.xlsx",
                                                     program + "/Samples/Survey Responses.ods",
                                                     program + "/Samples/Warehouse Stock.xls"}));
        QCOMPARE(shown(form.ListView2), (QStringList{"37", "37"}));
        // Only the Yes answer opens the folder, given with a trailing slash.
        QCOMPARE(form.ui().opened, QStringList{program + "/Samples/"});
        QCOMPARE(form.ui().messageTexts(),
                 (QStringList{kOpenSampleFolderQuestion, kOpenSampleFolderQuestion}));
    }

    // "Yes" on a desktop without a program for folders: the path is shown instead of nothing.
    void sampleFolderWithoutAnOpener() {
        const QString program = tmp_.path() + "/no-opener";
        test::writeFile(program + "/Samples/a.xlsx", "x");
        test::ScriptedForm1 form;
        form.setProgramFolder(program);
        RecordSampleSnapshot(form.settings(), form.ui(), form.programFolder());
        form.ui().setOpenerAvailable(false);
        form.ui().setNextAnswer(Answer::Yes);
        QTest::mouseClick(form.PushButton3, Qt::LeftButton);
        // The opening is still attempted; the second message then carries the folder path on its
        // last line.
        QCOMPARE(form.ui().opened, QStringList{program + "/Samples/"});
        QCOMPARE(form.ui().messages.size(), 2);
        QVERIFY(form.ui().messages.at(1).text.endsWith("\n" + program + "/Samples/"));
        QCOMPARE(form.ui().messages.at(1).caption, form.ui().applicationTitle());
    }

    // The delivered Samples folder holds workbooks only, hidden files included, since every file
    // there is offered as a sample; the build puts them all beside the program.
    void deliveredSamplesBesideTheProgram() {
        const QString bin = qEnvironmentVariable("TL_BIN_DIR");
        const QString source = qEnvironmentVariable("TL_SOURCE_DIR");
        if (bin.isEmpty() || source.isEmpty())
            QSKIP("TL_BIN_DIR and TL_SOURCE_DIR are not set (run through ctest)");
        const QStringList workbooks{"Field Readings.xlsx", "Quarterly Sales.xlsx", "Survey Responses.ods",
                                    "Warehouse Stock.xls"};
        // The source folder is listed with hidden entries and subfolders too, so any stray entry
        // there fails; the built folder is checked for files only.
        QCOMPARE(QDir(source + "/resources/Samples")
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                 workbooks);
        QCOMPARE(QDir(bin + "/Samples").entryList(QDir::Files, QDir::Name), workbooks);
    }
};

QTEST_MAIN(TestSamplesWindow)
#include "test_samples_window.moc"
