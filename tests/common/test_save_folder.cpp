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
        if (existing) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an older, longer output that must not show through");
        }
        const mode_t mask = ::umask(027);
        SaveThroughPrivateFolder(target, [](QFile& out) { QCOMPARE(out.write("new bytes"), 9); });
        ::umask(mask);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("new bytes"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"out.xlsx"});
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
        if (existing) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("earlier output");
        }
        QVERIFY_THROWS_EXCEPTION(AppError, SaveThroughPrivateFolder(target, [](QFile& out) {
                                     out.write("half of it");
                                     throw AppError("the source went away");
                                 }));
        const QStringList left =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (!existing) {
            QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
            return;
        }
        QCOMPARE(left, QStringList{"out.xlsx"});
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("earlier output"));
    }
};

QTEST_GUILESS_MAIN(TestSaveFolder)
#include "test_save_folder.moc"
