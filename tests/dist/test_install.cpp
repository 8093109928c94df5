// `cmake --install` into a fresh prefix: the programs land in bin/, what ships with them under
// share/tamberline/, and the installed programs find it there and work on the installed samples.
#include "paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Collects every file in all subfolders, hidden ones included, as paths relative to root. Sorting
// them lets two trees be compared as lists whatever order the iterator visits them in.
QStringList filesUnder(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Gives a marker instead of empty bytes when the file cannot be opened, so a missing file never
// compares equal to an empty one.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

} // namespace

// initTestCase installs once into the temporary folder. Every later test reads that one installed
// tree through prefix_, so they depend on it having succeeded.
class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    QString prefix_;

    // Merges stdout with stderr and waits up to 300000 ms. A timeout kills the process and gives
    // -1, an abnormal exit also gives -1, and otherwise the exit code is returned. Any failure
    // prints the command line and its output as a warning.
    int run(const QString& program, const QStringList& arguments, QString* output = nullptr) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, arguments);
        if (!p.waitForFinished(300000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        const QString text = QString::fromUtf8(p.readAll());
        if (output)
            *output = text;
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            qWarning("%s", qPrintable(program + ' ' + arguments.join(' ') + ":\n" + text));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        prefix_ = tmp_.path() + "/usr";
        // cmake is given the folder that contains the path named by TL_BIN_DIR, not that path
        // itself.
        const QString buildDir = QFileInfo(qEnvironmentVariable("TL_BIN_DIR")).dir().path();
        // The prefix lies inside tmp_, so the installed tree is removed together with the test
        // object.
        QCOMPARE(run(qEnvironmentVariable("TL_CMAKE"), {"--install", buildDir, "--prefix", prefix_}), 0);
    }

    void layout_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("window") << "bin/tamberline";
        QTest::newRow("command line") << "bin/tamberline-batch";
        QTest::newRow("menu entry") << "share/applications/example.vellmark.tamberline.desktop";
        QTest::newRow("AppStream") << "share/metainfo/example.vellmark.tamberline.metainfo.xml";
        QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/example.vellmark.tamberline.svg";
        QTest::newRow("48 pixel icon") << "share/icons/hicolor/48x48/apps/example.vellmark.tamberline.png";
        QTest::newRow("window's manual") << "share/man/man1/tamberline.1.gz";
        QTest::newRow("command's manual") << "share/man/man1/tamberline-batch.1.gz";
    }
    void layout() {
        QFETCH(QString, path);
        // Every listed path must be a regular file, and the two entries under bin must also be
        // executable.
        QVERIFY2(QFileInfo(prefix_ + u'/' + path).isFile(), qPrintable(path));
        if (path.startsWith("bin/"))
            QVERIFY(QFileInfo(prefix_ + u'/' + path).isExecutable());
    }

    // Every delivered file, byte for byte, and nothing of the build's own beside the programs.
    void deliveredFilesUnderShare() {
        const QString resources = qEnvironmentVariable("TL_SOURCE_DIR") + "/resources";
        const QString share = prefix_ + "/share/tamberline";
        // The installed share tree must match the source resources folder exactly, first by the
        // list of names and then byte for byte.
        QCOMPARE(filesUnder(share), filesUnder(resources));
        for (const QString& f : filesUnder(resources))
            QVERIFY2(bytesOf(share + u'/' + f) == bytesOf(resources + u'/' + f), qPrintable(f));
        // bin may hold only the two programs, and the installed layout must be what
        // DeliveredFilesFolder finds with no folder configured.
        QCOMPARE(filesUnder(prefix_ + "/bin"), QStringList({"tamberline", "tamberline-batch"}));
        QCOMPARE(tl::DeliveredFilesFolder(prefix_ + "/bin", QString()), share);
    }

    void installedCommandRunsOnTheInstalledSamples() {
        const QString samples = prefix_ + "/share/tamberline/Samples";
        // Sorted by name, so the output folder's listing can be compared with it directly. One
        // saved file is expected per sample, under the same name.
        const QStringList names = QDir(samples).entryList(QDir::Files, QDir::Name);
        QVERIFY(!names.isEmpty());
        const QString out = tmp_.path() + "/out";
        QVERIFY(QDir().mkpath(out));
        QStringList arguments{"--out", out, "--keyword", "37"};
        for (const QString& name : names)
            arguments << samples + u'/' + name;
        QString said;
        QCOMPARE(run(prefix_ + "/bin/tamberline-batch", arguments, &said), 0);
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), names);
        // The summary repeats the count, for example "3 of 3 files saved" for three samples.
        QVERIFY2(said.contains(QStringLiteral("%1 of %1 files saved").arg(names.size())), qPrintable(said));
    }

    // A desktop makes an application that names a type in MimeType its default opener when no
    // mimeapps.list says otherwise, and orders such applications by file name: installed beside
    // LibreOffice, Tamberline would then open every workbook. So it claims no type at all, and
    // the desktop's own cache of openers, built over both entries, names only Calc.
    void neverAnOpenerOfWorkbooks_data() {
        QTest::addColumn<QString>("type");
        QTest::newRow("xlsx") << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
        QTest::newRow("xls") << "application/vnd.ms-excel";
        QTest::newRow("ods") << "application/vnd.oasis.opendocument.spreadsheet";
        QTest::newRow("csv") << "text/csv";
    }
    void neverAnOpenerOfWorkbooks() {
        QFETCH(QString, type);
        const QString applications = prefix_ + "/share/applications";
        const QByteArray entry = bytesOf(applications + "/example.vellmark.tamberline.desktop");
        QVERIFY(entry.startsWith("[Desktop Entry]"));
        // Each line is trimmed first, so an indented MimeType key is rejected as well.
        for (const QByteArray& line : entry.split('\n'))
            QVERIFY2(!line.trimmed().startsWith("MimeType"), line.constData());
        // The metainfo file may not declare media types either.
        QVERIFY(!bytesOf(prefix_ + "/share/metainfo/example.vellmark.tamberline.metainfo.xml")
                     .contains("<mediatype>"));

        const QString tool = QStandardPaths::findExecutable("update-desktop-database");
        // Without the tool, only the static checks above have run.
        if (tool.isEmpty())
            QSKIP("update-desktop-database is not installed");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QFile::copy(applications + "/example.vellmark.tamberline.desktop",
                            root.path() + "/example.vellmark.tamberline.desktop"));
        // A competing entry claiming the same type is written beside the copied one, so the tool
        // builds its cache over both entries.
        QFile calc(root.path() + "/libreoffice-calc.desktop");
        QVERIFY(calc.open(QIODevice::WriteOnly));
        calc.write("[Desktop Entry]\nType=Application\nName=LibreOffice Calc\nExec=localc %U\nMimeType=" +
                   type.toUtf8() + ";\n");
        calc.close();
        QCOMPARE(run(tool, {root.path()}), 0);
        const QByteArray cache = bytesOf(root.path() + "/mimeinfo.cache");
        // The cache line for the type must list only the competing entry, and no line anywhere in
        // the cache may mention the installed one.
        QVERIFY2(cache.contains(type.toUtf8() + "=libreoffice-calc.desktop;\n"), cache.constData());
        QVERIFY2(!cache.contains("tamberline"), cache.constData());
    }

    void installedWindowAnswersWithoutADisplay() {
        QString said;
        // The windowed program must answer --version with exit code 0 and output beginning with
        // its name and a space.
        QCOMPARE(run(prefix_ + "/bin/tamberline", {"--version"}, &said), 0);
        QVERIFY(said.startsWith("tamberline "));
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
