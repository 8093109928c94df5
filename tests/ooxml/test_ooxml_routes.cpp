// Both routes on the same workbooks: generated ones with the features the writer meets, and every
// .xlsx/.xlsm workbook the samples ship. Same deletions, the same texts in every sheet when the
// office opens the results, and every part that no deletion touched byte for byte the source's.
#include "deletion_engine.h"
#include "libreoffice.h"
#include "scripted_ui.h"
#include "test_support.h"
#include "workbook_io.h"
#include "writer_route.h"
#include "zip_entries.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

using namespace tl;

namespace {

class Recorder : public DeletionListener {
public:
    QStringList lines;
    void deleted(const Deletion& d) override {
        lines << QStringLiteral("%1 %2 %3 (%4,%5) %6 %7")
                     .arg(d.sheet, d.mode == DeleteMode::Rows ? "row" : "column")
                     .arg(d.index)
                     .arg(d.row)
                     .arg(d.column)
                     .arg(d.keyword, d.cellText);
    }
};

// Parts the writer may change: the worksheets, the workbook part, its relationships and the
// content types (when the calculation chain goes).
bool mayChange(const QString& part) {
    return part.startsWith("xl/worksheets/sheet") || part == "xl/workbook.xml" ||
           part == "xl/_rels/workbook.xml.rels" || part == "[Content_Types].xml";
}

QString describe(const SheetTexts& s) {
    QList<QStringList> rows = s.rows;
    for (QStringList& r : rows)
        while (!r.isEmpty() && r.last().isEmpty())
            r.removeLast();
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    QStringList lines;
    for (const QStringList& r : rows)
        lines << r.join(u'\t');
    return lines.join(u'\n');
}

} // namespace

class TestOoxmlRoutes : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString cases_;
    std::unique_ptr<OfficeSession> session_;
    int native_ = 0;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        test::isolateUserFolders(dir_.filePath("home"));
        cases_ = dir_.filePath("cases");
        QProcess p;
        p.start(
            "/usr/bin/python3",
            {QString::fromLocal8Bit(qgetenv("TL_SOURCE_DIR")) + "/tests/ooxml/make_writer_cases.py", cases_});
        QVERIFY(p.waitForFinished(120000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        session_ = std::make_unique<OfficeSession>();
    }
    void cleanupTestCase() {
        session_.reset();
        // Not a check on the routes: a sign that the comparison compared something.
        qInfo("workbooks that went the native route: %d", native_);
    }

    void sameResult_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("columns");
        QStringList files;
        for (const QString& n : QDir(cases_).entryList({"*.xlsx", "*.xlsm"}, QDir::Files, QDir::Name)) {
            QTest::addRow("%s rows", qPrintable(n)) << cases_ + "/" + n << "drop" << false;
            QTest::addRow("%s columns", qPrintable(n)) << cases_ + "/" + n << "dropcol" << true;
        }
        const QString src = QString::fromLocal8Bit(qgetenv("TL_SOURCE_DIR"));
        for (const QString& folder : {src + "/resources", src + "/tests", src + "/bench"}) {
            QDirIterator it(folder, {"*.xlsx", "*.xlsm"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        }
        for (const QString& f : files) {
            // keywords the shipped workbooks hold, so they lose lines in both modes
            const QString name = QFileInfo(f).fileName();
            QTest::addRow("%s contains e", qPrintable(name)) << f << "e" << false;
            QTest::addRow("%s columns, contains 1", qPrintable(name)) << f << "1" << true;
        }
    }
    void sameResult() {
        QFETCH(QString, file);
        QFETCH(QString, keyword);
        QFETCH(bool, columns);
        FixedRunOptions o;
        o.keywords = {keyword};
        o.rule = keyword == "e" || keyword == "1" ? 1 : 0;
        o.mode = columns ? DeleteMode::Columns : DeleteMode::Rows;
        const QString tag = QString::number(qHash(QString(QTest::currentDataTag())));
        const QString nativeOut = dir_.filePath("native-" + tag + "." + QFileInfo(file).suffix());
        const QString officeOut = dir_.filePath("office-" + tag + "." + QFileInfo(file).suffix());

        ScriptedUi ui;
        Recorder viaAuto, viaOffice;
        ooxml::RouteNote route;
        {
            auto app = ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Auto,
                                            [&](const QString&, const ooxml::RouteNote& n) { route = n; })();
            Workbook& wb = app->open(file);
            QVERIFY(DoIt(wb, nativeOut, o, ui, &viaAuto));
            app->quit();
        }
        {
            auto app = libreOfficeFactory()();
            Workbook& wb = app->open(file);
            QVERIFY(DoIt(wb, officeOut, o, ui, &viaOffice));
            app->quit();
        }
        QCOMPARE(viaAuto.lines, viaOffice.lines);
        if (!route.native) {
            qInfo("office route: %s", qPrintable(route.reason));
            return;
        }
        ++native_;
        const QList<SheetTexts> a = session_->read(nativeOut);
        const QList<SheetTexts> b = session_->read(officeOut);
        for (const SheetTexts& s : a) {
            bool found = false;
            for (const SheetTexts& t : b)
                if (t.name == s.name) {
                    found = true;
                    QCOMPARE(describe(s), describe(t));
                }
            QVERIFY2(found, qPrintable(s.name));
        }
        const auto before = test::rawEntries(file);
        const auto after = test::rawEntries(nativeOut);
        for (const auto& [name, entry] : before) {
            if (name == "xl/calcChain.xml" || mayChange(name))
                continue;
            QVERIFY2(after.count(name) && after.at(name).compressed == entry.compressed &&
                         after.at(name).crc == entry.crc,
                     qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestOoxmlRoutes)
#include "test_ooxml_routes.moc"
