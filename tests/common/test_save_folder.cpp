// Saving through a file that is complete on the disk before it takes the target's name, on real
// folders.
#include "app_error.h"
#include "save_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace tl;

class TestSaveFolder : public QObject {
    Q_OBJECT
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    static QByteArray contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    }
    static QStringList entries(const QTemporaryDir& dir) {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    // A new name and a name taken by an older file: the target holds exactly what was written,
    // nothing else is left in the folder, and the file's permissions follow the umask as any new
    // file's do.
    void savesWholeFilesOnly_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new name") << false;
        QTest::newRow("over an older file") << true;
    }
    void savesWholeFilesOnly() {
        QFETCH(bool, existing);
        QTemporaryDir dir;
        const QString target = dir.filePath("out.xlsx");
        if (existing)
            writeFile(target, "an older, longer output that must not show through");
        const mode_t mask = ::umask(027);
        SaveThroughPrivateFolder(target, [](QFile& out) { QCOMPARE(out.write("new bytes"), 9); });
        ::umask(mask);
        QCOMPARE(contents(target), QByteArray("new bytes"));
        QCOMPARE(entries(dir), QStringList{"out.xlsx"});
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        if (!existing)
            QCOMPARE(st.st_mode & 0777, mode_t(0640));
    }

    // A write that fails half-way costs neither the earlier output nor leaves a stray file.
    void failedWriteKeepsTheEarlierOutput_data() { savesWholeFilesOnly_data(); }
    void failedWriteKeepsTheEarlierOutput() {
        QFETCH(bool, existing);
        QTemporaryDir dir;
        const QString target = dir.filePath("out.xlsx");
        if (existing)
            writeFile(target, "earlier output");
        QVERIFY_THROWS_EXCEPTION(AppError, SaveThroughPrivateFolder(target, [](QFile& out) {
                                     out.write("half of it");
                                     throw AppError("the source went away");
                                 }));
        const QStringList left = entries(dir);
        if (!existing) {
            QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
            return;
        }
        QCOMPARE(left, QStringList{"out.xlsx"});
        QCOMPARE(contents(target), QByteArray("earlier output"));
    }
};

QTEST_GUILESS_MAIN(TestSaveFolder)
#include "test_save_folder.moc"
