// Files and folders dropped on the file list, as real QMimeData over real files.
#include "drop_intake.h"
#include "string_list_model.h"
#include "test_lists_support.h"

#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>

using namespace tl;
using namespace tl::test;

// Each test builds its own files under a fresh temporary folder and drives the drop helpers with a
// scripted UI, then checks what the list model holds afterwards.
class TestDropIntake : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    // Joins a relative name onto the current temporary folder; it is only valid after init() has
    // made tmp_ for the running test.
    QString p(const QString& rel) const { return tmp_->path() + u'/' + rel; }

    // Carries the paths as file URLs, the form a drag from a file manager gives, so the helpers
    // parse the same data as a real drop.
    static std::unique_ptr<QMimeData> filesData(const QStringList& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data->setUrls(urls);
        return data;
    }

    // Follows the drop path in two steps: AcceptsFileDrop decides first, then DroppedPaths feeds
    // DropFiles. A refusal returns the single item "refused", so any test expecting files fails
    // with a readable difference.
    QStringList drop(const QStringList& paths, StringListModel& list, ScriptedUi& ui) {
        const auto data = filesData(paths);
        if (!AcceptsFileDrop(*data))
            return {QStringLiteral("refused")};
        DropFiles(DroppedPaths(*data), list, ui);
        return list.items();
    }

private slots:
    // Runs before every test function; replacing the unique_ptr deletes the previous folder, so no
    // test sees another's files.
    void init() {
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
    }

    // One remote URL among local ones refuses the whole drop, as does data holding only text or
    // nothing at all.
    void acceptsOnlyLocalFiles_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("local files") << QList<QUrl>{QUrl::fromLocalFile("/data/a.xlsx"),
                                                    QUrl::fromLocalFile("/data")}
                                     << QString() << true;
        QTest::newRow("text only") << QList<QUrl>{} << "some selected text" << false;
        QTest::newRow("web address") << QList<QUrl>{QUrl("https://www.vellmark.example/a.xlsx")} << QString()
                                     << false;
        QTest::newRow("one of them remote")
            << QList<QUrl>{QUrl::fromLocalFile("/data/a.xlsx"), QUrl("sftp://host/b.xlsx")} << QString()
            << false;
        QTest::newRow("nothing") << QList<QUrl>{} << QString() << false;
    }
    void acceptsOnlyLocalFiles() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QMimeData data;
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (!text.isEmpty())
            data.setText(text);
        QCOMPARE(AcceptsFileDrop(data), accepted);
        // Refused data must also yield no paths, so code that skips the acceptance check still
        // takes nothing in.
        if (!accepted)
            QCOMPARE(DroppedPaths(data), QStringList{});
    }

    // Each argument is resolved against "/work" as the working folder: for example "../b.ods"
    // becomes "/work/../b.ods" and folds to "/b.ods", and "%20" in a file URL becomes a space.
    void commandLinePaths_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("path"); // empty: left out
        QTest::newRow("absolute") << "/data/a.xlsx"
                                  << "/data/a.xlsx";
        QTest::newRow("relative to the working folder") << "in/a.xlsx"
                                                        << "/work/in/a.xlsx";
        QTest::newRow("dot-dot folded") << "../b.ods"
                                        << "/b.ods";
        QTest::newRow("file URL") << "file:///data/Q%203%20Sales.xlsx"
                                  << "/data/Q 3 Sales.xlsx";
        QTest::newRow("file URL with a host of its own") << "file://localhost/data/a.xls"
                                                         << "/data/a.xls";
        QTest::newRow("file URL, upper-case scheme") << "FILE:///data/a.xls"
                                                     << "/data/a.xls";
        QTest::newRow("a colon in a plain name") << "report:2024.xlsx"
                                                 << "/work/report:2024.xlsx";
        // A host other than localhost in a file URL makes the argument refused rather than read as
        // a local path.
        QTest::newRow("file URL naming another machine") << "file://fileserver/data/a.xls"
                                                         << "";
        QTest::newRow("web address") << "https://www.vellmark.example/a.xlsx"
                                     << "";
        QTest::newRow("remote file") << "sftp://host/b.xlsx"
                                     << "";
    }
    void commandLinePaths() {
        QFETCH(QString, argument);
        QFETCH(QString, path);
        QStringList refused;
        // Arguments that give no path are collected in refused, one entry per argument as given.
        const QStringList paths = CommandLinePaths({argument}, "/work", &refused);
        if (path.isEmpty()) {
            QVERIFY(paths.isEmpty());
            QCOMPARE(refused, QStringList{argument});
        } else {
            QCOMPARE(paths, QStringList{path});
            QVERIFY(refused.isEmpty());
        }
    }

    // The list already holds a.xlsx, and dropping it again appends a second copy: duplicates are
    // kept and nothing is shown or changed on the pointer.
    void filesAreAppendedAsGiven() {
        touch(p("data/a.xlsx"));
        touch(p("data/notes.txt"));
        ScriptedUi ui;
        StringListModel list({p("data/a.xlsx")});
        // Neither the extension nor the existence of a dropped file is tested.
        const QStringList items =
            drop({p("data/notes.txt"), p("data/a.xlsx"), p("data/gone.xlsx")}, list, ui);
        QCOMPARE(items,
                 QStringList({p("data/a.xlsx"), p("data/notes.txt"), p("data/a.xlsx"), p("data/gone.xlsx")}));
        QVERIFY(ui.messages.isEmpty());
        QVERIFY(ui.pointerHistory.isEmpty());
    }

    // Names starting with "~$" or "." are left out of a folder walk, and the walk lets events run
    // while it goes.
    void folderBringsEveryFileOfItsTree() {
        touch(p("data/a.xlsx"));
        touch(p("data/~$a.xlsx"));
        touch(p("data/b.docx"));
        touch(p("data/.writable-hidden.xlsx"));
        touch(p("data/old/c.xls"));
        touch(p("data/old/deeper/d.csv"));
        ScriptedUi ui;
        StringListModel list;
        QCOMPARE(drop({p("data")}, list, ui), QStringList({p("data/a.xlsx"), p("data/b.docx"),
                                                           p("data/old/c.xls"), p("data/old/deeper/d.csv")}));
        QVERIFY(ui.messages.isEmpty());
        QVERIFY(ui.processEventsCalls > 0);
    }

    // The hidden file is skipped inside the dropped folder but taken when named on its own, and
    // appears only once.
    void hiddenFileIsTakenOnlyWhenDroppedByItself() {
        touch(p("data/.writable-hidden.xlsx"));
        ScriptedUi ui;
        StringListModel list;
        QCOMPARE(drop({p("data"), p("data/.writable-hidden.xlsx")}, list, ui),
                 QStringList{p("data/.writable-hidden.xlsx")});
    }

    // Folders are expanded in the order they were dropped, so "two" comes before "one" despite the
    // names.
    void severalFoldersEachOnceInDropOrder() {
        touch(p("two/t.xlsx"));
        touch(p("one/o.xlsx"));
        touch(p("one/sub/s.xlsx"));
        ScriptedUi ui;
        StringListModel list;
        QCOMPARE(drop({p("two"), p("one")}, list, ui),
                 QStringList({p("two/t.xlsx"), p("one/o.xlsx"), p("one/sub/s.xlsx")}));
    }

    // An empty folder with an empty subfolder adds nothing and raises no message.
    void emptyFolderAppendsNothing() {
        QDir().mkpath(p("empty/inner"));
        ScriptedUi ui;
        StringListModel list;
        QCOMPARE(drop({p("empty")}, list, ui), QStringList{});
        QVERIFY(ui.messages.isEmpty());
    }

    void folderWithALinkLoopEnds() {
        touch(p("loop/a.xlsx"));
        touch(p("loop/sub/b.xlsx"));
        // "back" links to its parent folder, so a walk that followed links would loop forever;
        // each file must still appear exactly once.
        QVERIFY(QFile::link("..", p("loop/sub/back")));
        ScriptedUi ui;
        StringListModel list;
        QCOMPARE(drop({p("loop")}, list, ui), QStringList({p("loop/a.xlsx"), p("loop/sub/b.xlsx")}));
    }
};

QTEST_GUILESS_MAIN(TestDropIntake)
#include "test_drop_intake.moc"
