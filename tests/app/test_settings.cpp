// The settings store's readers and its file: the match-option number rule, the leading-number
// rule of the ignore-case box, the desktop default and the INI file shared by two copies.
#include "app_error.h"
#include "app_settings.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace tl;

class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

private slots:
    void initTestCase() { test::isolateUserFolders(tmp_.path() + "/home"); }

    // A row whose error is 0 must return its value; any other row must throw an AppError carrying
    // that number.
    void comboIndexValue_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("error");
        QTest::newRow("0") << "0" << 0 << 0;
        QTest::newRow("1") << "1" << 1 << 0;
        QTest::newRow("blanks") << "  1\t" << 1 << 0;
        // Halves round to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2, while 0.6
        // gives 1.
        QTest::newRow("half rounds to even 0") << "0.5" << 0 << 0;
        QTest::newRow("1.5 rounds to 2") << "1.5" << 2 << 0;
        QTest::newRow("2.5 rounds to 2") << "2.5" << 2 << 0;
        QTest::newRow("0.6") << "0.6" << 1 << 0;
        QTest::newRow("negative") << "-1" << -1 << 0;
        QTest::newRow("exponent") << "1e0" << 1 << 0;
        QTest::newRow("text") << "abc" << 0 << 13;
        QTest::newRow("number then text") << "1a" << 0 << 13;
        QTest::newRow("empty") << "" << 0 << 13;
        QTest::newRow("beyond 16 bits") << "40000" << 0 << 6;
    }
    void comboIndexValue() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(int, error);
        // When no exception is thrown, the error column must be 0, so a row meant to throw fails
        // even if its value of 0 happens to match.
        try {
            QCOMPARE(ComboIndexValue(text), value);
            QCOMPARE(error, 0);
        } catch (const AppError& e) {
            QCOMPARE(e.number(), error);
        }
    }

    void leadingNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("1") << "1" << 1.0;
        QTest::newRow("0") << "0" << 0.0;
        QTest::newRow("7abc") << "7abc" << 7.0;
        QTest::newRow("abc") << "abc" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        // Blanks are dropped anywhere in the text, so " 1 2 " reads as 12, not 1.
        QTest::newRow("blanks skipped everywhere") << " 1 2 " << 12.0;
        QTest::newRow("fraction") << "0.25x" << 0.25;
        QTest::newRow("sign") << "-3" << -3.0;
        QTest::newRow("exponent") << "2e2" << 200.0;
        // A trailing "e" with no digits is ignored and 2 is kept; &H and &O prefixes read hex and
        // octal, so &H1F gives 31 and &O17 gives 15.
        QTest::newRow("dangling exponent") << "2e" << 2.0;
        QTest::newRow("hex") << "&H1F" << 31.0;
        QTest::newRow("octal") << "&O17" << 15.0;
        QTest::newRow("point only") << "." << 0.0;
        QTest::newRow("True is not a number") << "True" << 0.0;
    }
    void leadingNumber() {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(LeadingNumber(text), value);
    }

    void desktopFolderEndsWithOneSlash() {
        const QString d = DesktopFolder();
        // The desktop lies under the isolated home, and the folder is returned with exactly one
        // trailing slash.
        QCOMPARE(d, tmp_.path() + "/home/Desktop/");
        QVERIFY(!d.endsWith("//"));
    }

    // Without a desktop folder (a server, a minimal desktop) the home folder takes its place,
    // also as the output folder a first run starts with.
    void missingDesktopFolderGivesHome() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // HOME now points at an empty folder, which has no Desktop subfolder; it is restored
        // before any QCOMPARE, so a failing compare cannot leave it changed for later slots.
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        const QString d = DesktopFolder();
        AppSettings s(home.path() + "/first.ini");
        const QString output = s.read(key::Text1);
        qputenv("HOME", oldHome);
        QCOMPARE(d, home.path() + "/");
        QCOMPARE(output, home.path() + "/");
        QVERIFY(QFileInfo(output).isDir());
    }

    void defaults() {
        AppSettings s(tmp_.path() + "/defaults.ini");
        QCOMPARE(s.read(key::ComboIndex), QString("0"));
        QCOMPARE(s.read(key::IgnoreCase), QString("1"));
        QCOMPARE(s.read(key::Text1), DesktopFolder());
        QCOMPARE(s.read(key::LastFolderDot), QString());
        QCOMPARE(s.read(key::LastFolder), QString());
        QCOMPARE(s.read(key::Extension), QString("xl*"));
        QCOMPARE(s.read(key::Snapshot), QString());
        // A missing key gives the fallback that is passed in, or an empty text without one.
        QCOMPARE(s.read(key::Snapshot, "False"), QString("False"));
        QCOMPARE(s.comboIndex(), 0);
        QCOMPARE(s.ignoreCase(), true);
        QVERIFY(!QFile::exists(tmp_.path() + "/defaults.ini")); // reading creates nothing
    }

    void comboIndexOutOfRange() {
        AppSettings s(tmp_.path() + "/range.ini");
        // The raw write accepts "2"; only the typed reader rejects it and throws.
        s.write(key::ComboIndex, "2");
        QVERIFY_THROWS_EXCEPTION(AppError, s.comboIndex());
    }

    void fileLocationAndSharing() {
        QCOMPARE(AppSettings::defaultIniFile(), tmp_.path() + "/home/config/Vellmark.ini");
        // Both stores use the default file, so a write by one must be visible to the other with no
        // reload.
        AppSettings one;
        AppSettings two;
        one.write(key::Text1, "/a b/ä/");
        QCOMPARE(two.read(key::Text1, "x"), QString("/a b/ä/")); // written at once, seen by another copy
        two.write(key::Text1, "");
        // Text1 would otherwise default to the desktop folder, so getting "" back shows that the
        // stored empty value wins over that default.
        QCOMPARE(one.read(key::Text1), QString()); // an empty text is a value, not a missing key
        const QString ini = QString::fromUtf8(test::readFile(AppSettings::defaultIniFile()));
        QVERIFY2(ini.contains("[Tamberline]"), qPrintable(ini));
    }

    void valuesComeBackExactly_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("comma") << "/out/a, b/";
        QTest::newRow("semicolon and equals") << "/out/a;b=c/";
        QTest::newRow("quotes") << "/out/\"q\"/";
        QTest::newRow("backslash") << "/out/a\\b/";
        QTest::newRow("blanks around") << "  /out/  ";
        QTest::newRow("accented") << "/Bücher/Übersicht/";
        QTest::newRow("at sign") << "@Variant(x)";
        QTest::newRow("hash") << "#not a comment";
        QTest::newRow("line break") << "a\nb";
        QTest::newRow("scrambled record") << QString::fromUtf8("\x01\x7f|\u00ff\u00e9|\u0100");
    }
    void valuesComeBackExactly() {
        QFETCH(QString, value);
        const QString file = tmp_.path() + "/exact.ini";
        {
            AppSettings s(file);
            s.write(key::Text1, value);
            s.write(key::Snapshot, value);
        }
        AppSettings again(file);
        QCOMPARE(again.read(key::Text1), value);
        QCOMPARE(again.read(key::Snapshot, "False"), value);
    }

    void unwritableStoreFails() {
        // A store in a folder that is a file cannot be written: the writer raises.
        test::writeFile(tmp_.path() + "/blocker", "x");
        AppSettings blocked(tmp_.path() + "/blocker/Vellmark.ini");
        QVERIFY_THROWS_EXCEPTION(AppError, blocked.write(key::Text1, "x"));
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
