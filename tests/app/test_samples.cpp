// The sample files: the scrambled record in a real settings file, the sample button over a real
// Samples folder in a temporary program folder, and the scrambling itself.
#include "app_error.h"
#include "app_settings.h"
#include "error_report.h"
#include "samples.h"
#include "scripted_ui.h"
#include "string_list_model.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

using namespace tl;

namespace {

// Builds the 255 characters with codes 1 through 255, leaving out code 0, so that one round-trip
// row covers every nonzero single-byte code.
QString allSingleByteCodes() {
    QString s;
    for (int c = 1; c <= 255; ++c)
        s += QChar(char16_t(c));
    return s;
}

// A store whose reads fail, to show the button's report.
class BrokenStore : public SettingsStore {
public:
    // Both overrides throw AppError, so any read or write through this store fails; the test
    // expects the read message to reach the report.
    QString read(const QString&, const QString&) const override { throw AppError("Settings unreadable"); }
    void write(const QString&, const QString&) override { throw AppError("Settings unwritable"); }
};

} // namespace

// Each case that needs files calls setUpProgram first, which gives it its own program folder and
// settings file under tmp_.
class TestSamples : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    // Counts setUpProgram calls. Each call gets its own numbered subfolder, so cases and data rows
    // that share a folder name never share files.
    int case_ = 0;
    QString program_; // this case's program folder
    std::unique_ptr<AppSettings> settings_;

    // A fresh program folder with the named sample files, and a fresh settings file.
    void setUpProgram(const QStringList& sampleNames, const QString& folderName = QStringLiteral("prog")) {
        // The third call, for example, gives tmp/3/prog, and the settings file goes beside it in
        // tmp/3.
        program_ = tmp_.path() + "/" + QString::number(++case_) + "/" + folderName;
        // With an empty sampleNames no Samples folder is made, which the "missing Samples folder"
        // row relies on.
        QVERIFY(QDir().mkpath(program_));
        for (const QString& name : sampleNames)
            test::writeFile(program_ + "/Samples/" + name, "sample " + name.toUtf8());
        // reopened() builds a second AppSettings on this file name, so reads show what was really
        // stored.
        settings_ =
            std::make_unique<AppSettings>(tmp_.path() + "/" + QString::number(case_) + "/Vellmark.ini");
    }

    // The settings as a later start of the program reads them.
    AppSettings reopened() const { return AppSettings(settings_->fileName()); }

    QString sample(const QString& name) const { return program_ + "/Samples/" + name; }

    // The answer must be queued before the call, because the question is asked during
    // LoadSamplesAndKeyword. A fresh AppSettings on the same file stands for a later start of the
    // program.
    void pressButton(ScriptedUi& ui, StringListModel& files, StringListModel& keywords, Answer answer) {
        ui.setNextAnswer(answer);
        AppSettings store(settings_->fileName());
        LoadSamplesAndKeyword(files, keywords, store, ui, program_);
    }

private slots:
    // Every program folder and settings file lives inside tmp_, so it must exist before any case
    // runs.
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        test::isolateUserFolders(tmp_.path() + "/home");
    }

    // ScrambleText adds the key character's code to each text code modulo 256, and UnscrambleText
    // subtracts it.
    void scrambleKnownValues() {
        ScriptedUi ui;
        // 'a' (97) + 't' (116) = 213; 255 + 'i' (105) wraps to 105; 1 - 't' wraps to 140.
        QCOMPARE(ScrambleText("a", "tinplate", ui), QString(QChar(213)));
        QCOMPARE(ScrambleText(QString(QChar(0)) + QChar(255), "tinplate", ui),
                 QString(QChar(0)) + QChar(105));
        QCOMPARE(UnscrambleText(QString(QChar(1)), "tinplate", ui), QString(QChar(140)));
        // The key position advances on every character and starts again after the key's end.
        QString expected;
        // QByteArray iterates the 9 literal characters without the terminator. The ninth A pairs
        // with 't' again because the key has 8 characters.
        for (char k : QByteArray("tinplatet"))
            expected += QChar(65 + k);
        QCOMPARE(ScrambleText("AAAAAAAAA", "tinplate", ui), expected);
    }

    void scrambleRoundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        const QString all = allSingleByteCodes();
        QTest::newRow("every single-byte code") << all << "tinplate";
        QString reversed = all;
        std::reverse(reversed.begin(), reversed.end());
        QTest::newRow("every code, reversed") << reversed << "tinplate";
        // A key near the top of the byte range makes almost every addition wrap.
        QTest::newRow("every code under a key of high codes") << all << QString::fromUtf8("ÿþý");
        QTest::newRow("empty") << QString() << "tinplate";
        QTest::newRow("sample record")
            << "/opt/tamberline/bin/Samples/A.xlsx|/opt/tamberline/bin/Samples/B.xls"
            << "tinplate";
        QTest::newRow("non-ASCII path")
            << QString::fromUtf8("/home/jürgen/Прога/東京/Samples/Ü 😀.xlsx") << "tinplate";
        // The text has codes outside 1..255, so these rows assert only the round trip and the
        // length, not the scrambled values.
        QTest::newRow("code 0 and beyond the single-byte range")
            << QString(QChar(0)) + QChar(0x100) + QChar(0xFFFF) + "x"
            << "tinplate";
        QTest::newRow("key beyond the single-byte range") << all << QString::fromUtf8("ключ");
        QTest::newRow("empty key") << QString::fromUtf8("abc é") << QString();
    }

    void scrambleRoundTrip() {
        QFETCH(QString, text);
        QFETCH(QString, key);
        ScriptedUi ui;
        const QString scrambled = ScrambleText(text, key, ui);
        // Each character maps to exactly one character, so the length never changes.
        QCOMPARE(scrambled.size(), text.size());
        // The UI's event processing is called once per character, and zero times for empty text.
        QCOMPARE(ui.processEventsCalls, int(text.size()));
        QCOMPARE(UnscrambleText(scrambled, key, ui), text);
        // A change is required only for this key, so the empty-key row is not held to it.
        if (key == u"tinplate" && !text.isEmpty())
            QVERIFY(scrambled != text);

        // Through a real settings file and back, as "Snapshot" travels between starts.
        setUpProgram({});
        settings_->write("Snapshot", scrambled);
        // The "False" default would come back only if the key were missing, so equality proves the
        // value went through the file.
        QCOMPARE(UnscrambleText(reopened().read("Snapshot", "False"), key, ui), text);
    }

    // Matching is exact and case-sensitive, so "/a/b.xls" misses "/a/B.xls". An empty string is
    // found only when an empty row exists.
    void listContains() {
        StringListModel list({"/a/B.xls", "", "/a/c.xls"});
        QVERIFY(ListContains(list, "/a/B.xls"));
        QVERIFY(ListContains(list, "/a/c.xls"));
        QVERIFY(ListContains(list, ""));
        QVERIFY(!ListContains(list, "/a/b.xls"));
        QVERIFY(!ListContains(StringListModel(), ""));
    }

    // The samples are created out of name order, yet the record lists them sorted and joined with
    // "|".
    void freshStore() {
        setUpProgram({"Quarterly Sales.xlsx", "Warehouse Stock.xls", "Survey Responses.ods"});
        ScriptedUi ui;
        ui.setApplicationTitle("Tamberline");
        QVERIFY(!settings_->contains("Snapshot"));
        RecordSampleSnapshot(*settings_, ui, program_);

        const QStringList listed{sample("Quarterly Sales.xlsx"), sample("Survey Responses.ods"),
                                 sample("Warehouse Stock.xls")};
        const QString stored = reopened().read("Snapshot", "");
        // The lengths match because scrambling keeps one character per character.
        QCOMPARE(stored.size(), listed.join("|").size());
        QCOMPARE(UnscrambleText(stored, "tinplate", ui), listed.join("|"));

        StringListModel files;
        StringListModel keywords({"x"});
        // Clears what was recorded so far, so only the button's messages are counted.
        ui.clearRecord();
        pressButton(ui, files, keywords, Answer::No);
        QCOMPARE(files.items(), listed);
        // The keyword is appended after the existing "x" rather than replacing it.
        QCOMPARE(keywords.items(), (QStringList{"x", "37"}));
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(ui.messages[0].text, kOpenSampleFolderQuestion);
        QCOMPARE(ui.messages[0].buttons, Buttons::YesNo);
        QCOMPARE(ui.messages[0].icon, Icon::None);
        QCOMPARE(ui.messages[0].caption, QString("Tamberline"));
        // Answering No opens nothing.
        QVERIFY(ui.opened.isEmpty());
    }

    // A second press adds no duplicate files, but it appends the keyword again. Yes opens the
    // Samples folder, with a trailing slash.
    void twice() {
        setUpProgram({"a.xlsx", "b.ods"});
        ScriptedUi ui;
        RecordSampleSnapshot(*settings_, ui, program_);
        StringListModel files;
        StringListModel keywords;
        pressButton(ui, files, keywords, Answer::No);
        pressButton(ui, files, keywords, Answer::Yes);
        QCOMPARE(files.items(), (QStringList{sample("a.xlsx"), sample("b.ods")}));
        QCOMPARE(keywords.items(), (QStringList{"37", "37"}));
        QCOMPARE(ui.opened, QStringList{program_ + "/Samples/"});
    }

    void removedSampleIsSkipped() {
        setUpProgram({"a.xlsx", "b.xls", "c.ods"});
        ScriptedUi ui;
        RecordSampleSnapshot(*settings_, ui, program_);
        // The removed file drops out and the added file never appears, because the button reads
        // the stored record, not the folder.
        QVERIFY(QFile::remove(sample("b.xls")));
        test::writeFile(sample("added later.xlsx"), "new"); // the record is never renewed
        StringListModel files;
        StringListModel keywords;
        pressButton(ui, files, keywords, Answer::No);
        QCOMPARE(files.items(), (QStringList{sample("a.xlsx"), sample("c.ods")}));
        // Skipping a missing file adds no message of its own.
        QVERIFY(ui.messageTexts().size() == 1);
    }

    void listedInOtherCase() {
        setUpProgram({"a.xlsx", "b.xls"});
        ScriptedUi ui;
        RecordSampleSnapshot(*settings_, ui, program_);
        const QString upper = program_ + "/Samples/A.XLSX";
        StringListModel files({upper, sample("b.xls")});
        StringListModel keywords;
        pressButton(ui, files, keywords, Answer::No);
        // A row that differs only in case does not count as present, so a.xlsx is appended after
        // the existing rows.
        QCOMPARE(files.items(), (QStringList{upper, sample("b.xls"), sample("a.xlsx")}));
    }

    void nonAsciiProgramFolder() {
        setUpProgram({QString::fromUtf8("Ümsatz 東京.xlsx"), "b.xls"},
                     QString::fromUtf8("Prüfung Программа"));
        ScriptedUi ui;
        RecordSampleSnapshot(*settings_, ui, program_);
        StringListModel files;
        StringListModel keywords;
        pressButton(ui, files, keywords, Answer::Yes);
        // The names must survive both scrambling and the settings file. The expected order puts
        // b.xls first.
        QCOMPARE(files.items(),
                 (QStringList{sample("b.xls"), sample(QString::fromUtf8("Ümsatz 東京.xlsx"))}));
        QCOMPARE(ui.opened, QStringList{program_ + "/Samples/"});
    }

    // No sample folder, an empty one, or no record at all: no file, but the question and the
    // keyword still come.
    void nothingRecorded_data() {
        // 0 records with no Samples folder, 1 records with an empty one, and 2 writes no record at
        // all.
        QTest::addColumn<int>("situation");
        QTest::newRow("missing Samples folder") << 0;
        QTest::newRow("empty Samples folder") << 1;
        QTest::newRow("no Snapshot key") << 2;
    }

    void nothingRecorded() {
        QFETCH(int, situation);
        setUpProgram({});
        ScriptedUi ui;
        if (situation == 1)
            QVERIFY(QDir().mkpath(program_ + "/Samples"));
        if (situation != 2) {
            RecordSampleSnapshot(*settings_, ui, program_);
            QVERIFY(reopened().contains("Snapshot"));
            // The key exists but holds an empty string; the "x" default would show only if it were
            // missing.
            QCOMPARE(reopened().read("Snapshot", "x"), QString());
        }
        StringListModel files;
        StringListModel keywords;
        pressButton(ui, files, keywords, Answer::No);
        QCOMPARE(files.count(), 0);
        QCOMPARE(keywords.items(), QStringList{"37"});
        QCOMPARE(ui.messageTexts(), QStringList{kOpenSampleFolderQuestion});
    }

    void failureStillAddsTheKeyword() {
        ScriptedUi ui;
        BrokenStore broken;
        StringListModel files;
        StringListModel keywords;
        // No setUpProgram here: the store fails before any sample path is used, so the program
        // folder is simply tmp_.
        LoadSamplesAndKeyword(files, keywords, broken, ui, tmp_.path());
        // The report is built by applicationErrorText from the read message, a location string and
        // 100.
        QCOMPARE(ui.messageTexts(),
                 QStringList{applicationErrorText("Settings unreadable",
                                                  "in Quorvane2021/08/31.Form1.PushButton3_Click ", 100)});
        // The keyword is still added after the failure, while no file is listed.
        QCOMPARE(keywords.items(), QStringList{"37"});
        QCOMPARE(files.count(), 0);
    }
};

// Runs the cases without a GUI application. The moc include is needed because a Q_OBJECT class is
// defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSamples)
#include "test_samples.moc"
