// Path text routines and the never-failing file queries, on real files in a temporary folder.
#include "name_text.h"
#include "paths.h"
#include "scripted_ui.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tl;

// Each test keeps its files in a QTemporaryDir that is removed when the test function returns, so
// no files carry over between tests.
class TestPaths : public QObject {
    Q_OBJECT
private slots:
    // Names that are bytes: valid UTF-8 decodes as usual, anything else stays recognisable.
    void nameBytes_data() {
        // undecoded is what HoldsUndecodedBytes says of the decoded text. shown is ShownName's
        // rendering, where each byte that could not be decoded appears as a backslash, x and two
        // upper-case hex digits.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("undecoded");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("a.xlsx") << false << "a.xlsx";
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80") << false
                               << QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
        // Every byte of a rejected sequence is escaped separately, whether the row calls it a
        // stray, cut, overlong, surrogate or out-of-range sequence. Valid characters around it,
        // such as the a and the x, stay as they are.
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.xlsx") << true << "caf\\xE9.xlsx";
        QTest::newRow("cut sequence") << QByteArray("a\xe2\x82") << true << "a\\xE2\\x82";
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << true << "\\xC0\\xAF";
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xb2\x80") << true << "\\xED\\xB2\\x80";
        QTest::newRow("past the last code point")
            << QByteArray("\xf4\x90\x80\x80") << true << "\\xF4\\x90\\x80\\x80";
        QTest::newRow("lone continuation") << QByteArray("\x80x") << true << "\\x80x";
        // Empty input gives empty text with nothing marked as undecoded.
        QTest::newRow("empty") << QByteArray() << false << "";
    }
    void nameBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, undecoded);
        QFETCH(QString, shown);
        const QString text = DecodeNameBytes(bytes);
        QCOMPARE(HoldsUndecodedBytes(text), undecoded);
        QCOMPARE(ShownName(QStringView(text)), shown);
        // Only decodable rows are compared with QString::fromUtf8, since its replacement
        // characters would not keep undecoded bytes distinguishable.
        if (!undecoded)
            QCOMPARE(text, QString::fromUtf8(bytes));
    }
    void fixBackslashes_data() {
        // A leading run of slashes becomes one slash, and an inner or trailing pair becomes one.
        // Inner runs of three or four become two, so one pass does not remove every doubling.
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("single separator") << "/"
                                          << "/";
        QTest::newRow("only separators") << "////"
                                         << "/";
        QTest::newRow("nothing to fold") << "/data/a.xlsx"
                                         << "/data/a.xlsx";
        QTest::newRow("relative, nothing to fold") << "data/a.xlsx"
                                                   << "data/a.xlsx";
        QTest::newRow("root joined with a name") << "//a.xlsx"
                                                 << "/a.xlsx";
        QTest::newRow("three leading") << "///srv//share/x"
                                       << "/srv/share/x";
        QTest::newRow("inner pair") << "/out//a.xlsx"
                                    << "/out/a.xlsx";
        QTest::newRow("inner run of three becomes two") << "/out///a.xlsx"
                                                        << "/out//a.xlsx";
        QTest::newRow("inner run of four becomes two") << "/out////a.xlsx"
                                                       << "/out//a.xlsx";
        QTest::newRow("trailing pair") << "/out//"
                                       << "/out/";
        QTest::newRow("relative run of three") << "a///b"
                                               << "a//b";
    }
    void fixBackslashes() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(FixBackslashes(in), out);
    }
    void appliedTwiceRemovesEveryDoubling() {
        // The first pass gives "/out//a.xlsx", and the second pass folds that remaining pair into
        // "/out/a.xlsx".
        QCOMPARE(FixBackslashes(FixBackslashes("/out///a.xlsx")), QString("/out/a.xlsx"));
        // Joining a folder that ends in a slash with a name that starts with one makes an inner
        // pair. The first pass folds it, and the second pass leaves the result unchanged.
        QCOMPARE(FixBackslashes(FixBackslashes("/out/" + QString("/a.xlsx"))), QString("/out/a.xlsx"));
    }

    void fileNameOf_data() {
        // The expected result is the text after the last forward slash. A trailing slash gives
        // empty text, and a backslash counts as an ordinary character.
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("full path") << "/a/b.xls"
                                   << "b.xls";
        QTest::newRow("bare name") << "b.xls"
                                   << "b.xls";
        QTest::newRow("trailing separator") << "/a/"
                                            << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("backslash is a plain character") << "/a/x\\y.xls"
                                                        << "x\\y.xls";
    }
    void fileNameOf() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(FileNameOf(in), out);
    }

    // Where the delivered files are looked for, over real folder layouts: a build keeps them
    // beside the executable, an installation under share/tamberline.
    void deliveredFilesFolder_data() {
        // files are relative to the temporary root. executable is the program's folder, and
        // configured is empty when no folder is configured. found is the folder
        // DeliveredFilesFolder is expected to return.
        QTest::addColumn<QStringList>("files"); // created under the temporary root
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("found");
        // A single delivered file beside the program, or only its Samples subfolder, is enough for
        // the program's own folder to be chosen.
        QTest::newRow("build: beside the program") << QStringList{"build/bin/HAND-M.CUR"} << "build/bin"
                                                   << ""
                                                   << "build/bin";
        QTest::newRow("build: only the samples beside it")
            << QStringList{"build/bin/Samples/a.xlsx"} << "build/bin"
            << ""
            << "build/bin";
        // With nothing delivered beside usr/bin, the answer is share/tamberline under the program
        // folder's parent.
        QTest::newRow("installed: share beside bin")
            << QStringList{"usr/share/tamberline/x/o.cjs", "usr/share/tamberline/drag.ico"} << "usr/bin"
            << ""
            << "usr/share/tamberline";
        QTest::newRow("beside the program wins over share")
            << QStringList{"p/bin/drag.ico", "p/share/tamberline/drag.ico"} << "p/bin"
            << ""
            << "p/bin";
        // When neither place near the program holds delivered files, the configured folder is
        // used.
        QTest::newRow("moved program: the configured folder")
            << QStringList{"opt/share/tamberline/Samples/a.ods"} << "elsewhere/bin"
            << "opt/share/tamberline"
            << "opt/share/tamberline";
        // The program file beside itself and a lone README under share do not count as delivered
        // files. With the configured folder missing as well, the program's own folder is returned.
        QTest::newRow("nothing anywhere: the program's own folder")
            << QStringList{"usr/bin/tamberline", "usr/share/tamberline/README"} << "usr/bin"
            << "nowhere"
            << "usr/bin";
    }
    void deliveredFilesFolder() {
        QFETCH(QStringList, files);
        QFETCH(QString, executable);
        QFETCH(QString, configured);
        QFETCH(QString, found);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        for (const QString& f : files)
            test::writeFile(tmp.path() + u'/' + f, "x");
        // The executable's folder is created even when no listed file lies in it, as with
        // elsewhere/bin.
        QDir().mkpath(tmp.path() + u'/' + executable);
        const QString root = tmp.path() + u'/';
        // Both arguments are absolute paths under the temporary root. An empty configured column
        // becomes a null QString, meaning no folder is configured.
        QCOMPARE(
            DeliveredFilesFolder(root + executable, configured.isEmpty() ? QString() : root + configured),
            root + found);
    }

    void queries() {
        QTemporaryDir dir;
        const QString root = dir.path();
        const QString file = root + "/a.xlsx";
        const QString readOnly = root + "/ro.xls";
        const QString folder = root + "/sub";
        const QString hidden = root + "/.h.xlsx";
        test::writeFile(file, "x");
        test::writeFile(readOnly, "x");
        test::writeFile(hidden, "x");
        // Owner-read only leaves no write bit, which FileAttributes later reports as ReadOnly.
        QFile::setPermissions(readOnly, QFile::ReadOwner);
        QDir().mkpath(folder);
        const QString badName = root + "/" + QString::fromLatin1("bad");
        // A name that is not valid UTF-8 on disk.
        const QByteArray rawBad = QFile::encodeName(root) + "/bad\xff.xls";
        // fopen takes the raw bytes, so the invalid byte reaches the disk without passing through
        // Qt's name decoding.
        FILE* f = std::fopen(rawBad.constData(), "w");
        QVERIFY(f);
        std::fclose(f);
        const QString decodedBad = QFile::decodeName(rawBad);
        Q_UNUSED(badName);

        QVERIFY(PathExists(file));
        QVERIFY(!PathExists(""));
        QVERIFY(!PathExists(root + "/missing"));
        QVERIFY(FolderExists(folder));
        QVERIFY(FolderExists(folder + "/"));
        QVERIFY(!FolderExists(file));
        QVERIFY(!FolderExists(""));
        QVERIFY(!FolderExists(root + "/missing"));
        QVERIFY(IsExistingFile(file));
        QVERIFY(IsExistingFile(readOnly));
        QVERIFY(!IsExistingFile(folder));
        QVERIFY(!IsExistingFile(""));
        QVERIFY(!IsExistingFile(root + "/missing"));
        // Qt keeps undecodable bytes reversible, so the listing's own name opens.
        QCOMPARE(IsExistingFile(decodedBad), QFile::encodeName(decodedBad) == rawBad);

        // Every regular file here carries Archive. The missing write bit adds ReadOnly and the
        // leading dot adds Hidden. The folder gives only Directory, and a missing path gives -1.
        QCOMPARE(FileAttributes(file), attr::Archive);
        QCOMPARE(FileAttributes(readOnly), attr::Archive | attr::ReadOnly);
        QCOMPARE(FileAttributes(hidden), attr::Archive | attr::Hidden);
        QCOMPARE(FileAttributes(folder), attr::Directory);
        QCOMPARE(FileAttributes(root + "/missing"), -1);
        QVERIFY(QFile::link(file, root + "/link.xlsx"));
        // A symbolic link to a regular file gives Archive with ReparsePoint added, not -1.
        QCOMPARE(FileAttributes(root + "/link.xlsx"), attr::Archive | attr::ReparsePoint);
    }

    void killFile() {
        QTemporaryDir dir;
        ScriptedUi ui;
        const QString readOnly = dir.path() + "/ro.xlsx";
        test::writeFile(readOnly, "x");
        QFile::setPermissions(readOnly, QFile::ReadOwner);
        // The read-only file is removed anyway, and KillFile calls the ui's processEvents exactly
        // once.
        KillFile(readOnly, ui);
        QVERIFY(!QFile::exists(readOnly));
        QCOMPARE(ui.processEventsCalls, 1);

        KillFile(dir.path() + "/missing.xlsx", ui); // nothing happens, nothing is shown
        QVERIFY(ui.messages.isEmpty());

        const QString folder = dir.path() + "/keep";
        QDir().mkpath(folder);
        // A folder given to KillFile is left in place.
        KillFile(folder, ui);
        QVERIFY(QFileInfo(folder).isDir());
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
