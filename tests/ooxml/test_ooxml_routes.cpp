// Both routes on the same workbooks: generated ones with the features the writer meets, and every
// .xlsx/.xlsm workbook the samples ship. Same deletions, the same texts in every sheet when the
// office opens the results, and every part that no deletion touched byte for byte the source's.
#include "app_error.h"
#include "batch_run.h"
#include "deletion_engine.h"
#include "error_report.h"
#include "libreoffice.h"
#include "native_spreadsheet.h"
#include "ooxml_declined.h"
#include "scripted_ui.h"
#include "test_support.h"
#include "workbook_io.h"
#include "writer_package.h"
#include "writer_route.h"
#include "writer_sheet.h"
#include "zip_entries.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <map>

using namespace tl;

namespace {

class Recorder : public DeletionListener {
public:
    QStringList lines;
    void deleted(const Deletion& d) override {
        lines << QStringLiteral("%1 %2 %3 (%4,%5) %6 %7 [%8]")
                     .arg(d.sheet, d.mode == DeleteMode::Rows ? "row" : "column")
                     .arg(d.index)
                     .arg(d.row)
                     .arg(d.column)
                     .arg(d.keyword, d.cellText, d.lineTexts.join(u'|'));
    }
    void refused(const Refusal& r) override {
        for (const KeptLine& k : r.kept)
            lines << QStringLiteral("%1 kept %2 (%3,%4) %5")
                         .arg(r.sheet)
                         .arg(k.index)
                         .arg(k.row)
                         .arg(k.column)
                         .arg(k.keyword);
    }
};

// A dry run's workbook: everything a save decides, nothing written.
class DryRun : public Workbook {
public:
    explicit DryRun(Workbook& inner) : inner_(inner) {}
    int worksheetCount() override { return inner_.worksheetCount(); }
    Worksheet& worksheet(int index) override { return inner_.worksheet(index); }
    void saveAs(const QString&) override { inner_.settleWithoutSaving(); }

private:
    Workbook& inner_;
};

// Parts the writer may change: the worksheets, the workbook part, its relationships and the
// content types (when the calculation chain goes), the parts that anchor objects to a sheet's
// cells, the charts that show its cells, and the pivot caches that read its ranges.
bool mayChange(const QString& part) {
    return part.startsWith("xl/worksheets/sheet", Qt::CaseInsensitive) || part == "xl/workbook.xml" ||
           part == "xl/_rels/workbook.xml.rels" || part == "[Content_Types].xml" ||
           (part.startsWith("xl/drawings/") && (part.endsWith(".xml") || part.endsWith(".vml"))) ||
           (part.startsWith("xl/charts/chart") && part.endsWith(".xml")) || part.startsWith("xl/comments") ||
           part.startsWith("xl/threadedComments/") || part.startsWith("xl/tables/table") ||
           part.startsWith("xl/pivotCache/pivotCacheDefinition");
}

// Where each object of a drawing part stands, by its name: its corners in EMU from the sheet's
// top-left, every row and column taken at the default size the test workbooks keep (20 and 64
// pixels). The two routes round offsets differently, and the office may write a corner at the
// end of one line where the writer keeps the start of the next.
struct ObjectPlace {
    qint64 left = 0, top = 0, right = 0, bottom = 0;
    bool twoCorners = false;
};
std::map<QString, ObjectPlace> objectPlaces(const QString& path, const char* part) {
    constexpr qint64 kRow = 190500, kColumn = 609600;
    const QString xml = QString::fromUtf8(tl::test::inflatedEntry(path, part));
    std::map<QString, ObjectPlace> places;
    static const QRegularExpression anchor(
        QStringLiteral("<xdr:(twoCellAnchor|oneCellAnchor)[^>]*>(.*?)</xdr:\\1>"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression corner(QStringLiteral(
        "<xdr:(from|to)><xdr:col>(\\d+)</xdr:col><xdr:colOff>(\\d+)</xdr:colOff><xdr:row>(\\d+)</xdr:row>"
        "<xdr:rowOff>(\\d+)</xdr:rowOff></xdr:\\1>"));
    static const QRegularExpression name(QStringLiteral("<xdr:cNvPr [^>]*name=\"([^\"]*)\""));
    for (auto a = anchor.globalMatch(xml); a.hasNext();) {
        const auto m = a.next();
        ObjectPlace p;
        for (auto c = corner.globalMatch(m.captured(2)); c.hasNext();) {
            const auto k = c.next();
            const qint64 x = k.captured(2).toLongLong() * kColumn + k.captured(3).toLongLong();
            const qint64 y = k.captured(4).toLongLong() * kRow + k.captured(5).toLongLong();
            if (k.captured(1) == "from") {
                p.left = x;
                p.top = y;
            } else {
                p.right = x;
                p.bottom = y;
                p.twoCorners = true;
            }
        }
        places[name.match(m.captured(2)).captured(1)] = p;
    }
    return places;
}

// The stored results of a workbook's formula cells, by worksheet part and cell.
std::map<QString, QString> storedResults(const QString& path) {
    std::map<QString, QString> results;
    static const QRegularExpression cell(
        QStringLiteral("<c r=\"([A-Z]+[0-9]+)\"[^>]*>(?:<f[^>]*/>|<f[^>]*>[^<]*</f>)<v>([^<]*)</v>"));
    for (const auto& [name, entry] : test::rawEntries(path)) {
        if (!name.startsWith("xl/worksheets/sheet"))
            continue;
        const QString xml = QString::fromUtf8(test::inflatedEntry(path, name.toUtf8().constData()));
        for (auto m = cell.globalMatch(xml); m.hasNext();) {
            const auto found = m.next();
            results[name + "!" + found.captured(1)] = found.captured(2);
        }
    }
    return results;
}

// A chart's reference in the form both routes' outputs share: sheet names unquoted, no '$', a
// single cell not written as a range of one cell (the office's way).
QString sharedChartReference(QString ref) {
    static const QRegularExpression oneCell(QStringLiteral("([A-Z]+\\d+):\\1\\b"));
    return ref.remove(u'\'').remove(u'$').replace(oneCell, QStringLiteral("\\1"));
}

// Every reference of a workbook's charts, sorted, as sharedChartReference writes them.
QStringList chartReferences(const QString& path) {
    QStringList found;
    // openpyxl writes the chart's namespace as the default one
    static const QRegularExpression f(QStringLiteral("<(?:c:)?f>([^<]*)</(?:c:)?f>"));
    for (const auto& [name, entry] : test::rawEntries(path)) {
        if (!name.startsWith("xl/charts/chart"))
            continue;
        const QString xml = QString::fromUtf8(test::inflatedEntry(path, name.toUtf8().constData()));
        for (auto m = f.globalMatch(xml); m.hasNext();)
            found << sharedChartReference(m.next().captured(1));
    }
    found.sort();
    return found;
}

QString describe(const SheetTexts& s) {
    const QList<QStringList> rows = test::withoutTrailingEmpties(s.rows);
    QStringList lines;
    for (const QStringList& r : rows)
        lines << r.join(u'\t');
    return lines.join(u'\n');
}

} // namespace

// Formulas stored without their results, each in a workbook of its own: whether the in-process
// route computes it (else it leaves the workbook to the office), and where it does, the office
// shows the same. The cells they read are those make_formula_cases.py writes.
struct FormulaCase {
    const char* name;
    const char* formula;
    const char* format;
    bool computed;
};
const FormulaCase kFormulaCases[] = {
    {"sum", "SUM(A1:A5)", "General", true},
    {"sum with a truth value", "SUM(A1:A5,TRUE)", "General", true},
    {"average", "AVERAGE(A1:A5)", "General", true},
    {"average of text", "AVERAGE(B1:B5)", "General", true},
    {"count", "COUNT(A1:B5)", "General", true},
    {"counta", "COUNTA(A1:C5)", "General", true},
    // An error given directly: Excel and the office count it otherwise (the office answers
    // COUNTA's, and counts past COUNT's).
    {"counta of a deleted reference", "COUNTA(#REF!)", "General", false},
    {"count of a deleted reference", "COUNT(#REF!)", "General", false},
    {"sum of a deleted reference", "SUM(#REF!,A1)", "General", true},
    {"subtotal of a deleted reference", "SUBTOTAL(2,#REF!)", "General", false},
    {"min", "MIN(A1:A5)", "General", true},
    {"max", "MAX(A1:A5)", "General", true},
    {"max of text", "MAX(B1:B5)", "General", true},
    {"sum over a whole column", "SUM(A:A)", "General", false},
    {"sum of another sheet", "SUM(Other!A1:A2)", "General", true},
    {"quoted sheet", "'Other'!A2*2", "General", true},
    {"if", "IF(A1>0,\"y\",\"n\")", "General", true},
    {"if without else", "IF(A1>5,\"y\")", "General", true},
    {"if with an empty argument", "IF(A1,,1)", "General", true},
    {"iferror", "IFERROR(1/0,\"e\")", "General", true},
    {"iferror passing", "IFERROR(A2,\"e\")", "General", true},
    {"round half", "ROUND(C1,2)", "General", true},
    {"round negative", "ROUND(C2,0)", "General", true},
    {"round to hundreds", "ROUND(1234.5,-2)", "General", true},
    {"roundup", "ROUNDUP(C3*3,1)", "General", true},
    {"rounddown", "ROUNDDOWN(C1,1)", "General", true},
    {"int", "INT(C2)", "General", true},
    {"abs", "ABS(C2)", "General", true},
    {"vlookup", "VLOOKUP(3,A1:B5,2,FALSE)", "General", true},
    {"vlookup of text without case", "VLOOKUP(\"T2\",B1:B5,1,0)", "General", true},
    {"vlookup not found", "VLOOKUP(9,A1:B5,2,FALSE)", "General", true},
    {"vlookup past the table", "VLOOKUP(3,A1:B5,3,FALSE)", "General", false},
    {"vlookup approximate", "VLOOKUP(3,A1:B5,2)", "General", false},
    {"index", "INDEX(B1:B5,2)", "General", true},
    {"index of a table", "INDEX(A1:B5,3,2)", "General", true},
    {"index past the range", "INDEX(A1:A5,9)", "General", false},
    {"match", "MATCH(4,A1:A5,0)", "General", true},
    {"match of text", "MATCH(\"t5\",B1:B5,0)", "General", true},
    {"match not found", "MATCH(7,A1:A5,0)", "General", true},
    {"countif", "COUNTIF(A1:A5,\">2\")", "General", true},
    {"countif of text", "COUNTIF(B1:B5,\"T3\")", "General", true},
    {"countif of a number", "COUNTIF(A1:A5,3)", "General", true},
    {"countif with a wildcard", "COUNTIF(B1:B5,\"t*\")", "General", false},
    {"sumif", "SUMIF(A1:A5,\">=2\")", "General", true},
    {"sumif of another range", "SUMIF(B1:B5,\"t2\",A1:A5)", "General", true},
    {"joined", "B1&\"-\"&A1", "General", true},
    {"concatenate", "CONCATENATE(B1,A1/4)", "General", true},
    {"a third joined", "A1/3&\"\"", "General", true},
    {"a truth value joined", "C4&\"\"", "General", false},
    {"arithmetic", "(A1+A2)*A3-A4/A5", "General", true},
    {"nearly zero", "0.1+0.2-0.3", "General", true},
    {"sign before power", "-A2^2", "General", true},
    {"percent", "A5%", "General", false},
    {"division by zero", "1/0", "General", true},
    {"equal", "A1=1", "General", true},
    {"equal text without case", "B1=\"T1\"", "General", true},
    {"number before text", "A1<B1", "General", false},
    {"and", "AND(A1>0,A2>5)", "General", true},
    {"or", "OR(A1>0,A2>5)", "General", true},
    {"not", "NOT(A1>0)", "General", true},
    {"own format", "A1/3", "0.00", true},
    {"date in its own format", "A6+1", "yyyy-mm-dd", true},
    {"date under General", "A6+1", "General", false},
    {"chained", "A2*3", "General", true},
    {"arithmetic on text", "C5+1", "General", false},
    {"unknown function", "SUMPRODUCT(A1:A5,A1:A5)", "General", false},
    {"reads itself", "D1+1", "General", false},
    {"cached error computed again", "SUM(A1:A5)", "General", true},
    {"cached error of a function not computed here", "SUMPRODUCT(A1:A5,A1:A5)", "General", false},
    {"subtotal", "SUBTOTAL(9,A1:A5)", "General", true},
    {"subtotal of what is shown", "SUBTOTAL(109,A1:A5)", "General", true},
    {"sum of a range with a truth value", "SUM(A1:C5)", "General", false},
    {"subtotal average", "SUBTOTAL(1,A1:A5)", "General", true},
    {"subtotal count", "SUBTOTAL(2,A1:B5)", "General", true},
    {"subtotal counta", "SUBTOTAL(103,A1:C5)", "General", true},
    {"subtotal greatest less least", "SUBTOTAL(4,A1:A5)-SUBTOTAL(5,C1:C3)", "General", true},
    {"subtotal of two ranges", "SUBTOTAL(9,A1:A2,A4:A5)", "General", true},
    {"subtotal of a product", "SUBTOTAL(6,A1:A5)", "General", false},
    {"hidden row under a subtotal", "SUBTOTAL(109,A1:A5)", "General", false},
    {"hidden row under a sum", "SUM(A1:A5)", "General", true},
    {"row", "ROW()", "General", true},
    {"row and column of cells", "ROW(B3)*10+COLUMN(C1)", "General", true},
    {"rows and columns", "ROWS(A1:C5)&\"x\"&COLUMNS(Other!A1:B2)", "General", true},
    {"row of several rows", "ROW(A1:A3)", "General", false},
};

class TestOoxmlRoutes : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString cases_;
    QString nameCases_;
    QString damageCases_;
    QString corpus_;
    QString formulaCases_;
    std::unique_ptr<OfficeSession> session_;
    int native_ = 0;
    // Of the workbooks that lost lines: how many, how many in-process, why the others were not.
    int losing_ = 0, losingNative_ = 0;
    int corpusLosing_ = 0, corpusNative_ = 0;
    std::map<QString, int> officeReasons_;

    struct Outputs {
        QString native, office;
    };
    // The rows holding "drop" (or the columns holding "dropcol") of `source` deleted by the
    // writer, forced, and by the office, into outputs named after `tag` and the mode.
    // Runs a Python script that writes the workbook named by its first argument.
    static void writeWithPython(const char* script, const QString& path) {
        QProcess p;
        p.start("/usr/bin/python3", {"-c", QString::fromUtf8(script), path});
        QVERIFY(p.waitForFinished(120000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }
    void deleteOnBothRoutes(const QString& source, bool columns, const QString& tag, Outputs& out) {
        FixedRunOptions o;
        o.keywords = {columns ? "dropcol" : "drop"};
        o.mode = columns ? DeleteMode::Columns : DeleteMode::Rows;
        ScriptedUi ui;
        const QString name = tag + (columns ? "-columns.xlsx" : "-rows.xlsx");
        out = {dir_.filePath("native-" + name), dir_.filePath("office-" + name)};
        {
            auto app = ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Native)();
            QVERIFY(DoIt(app->open(source), out.native, o, ui));
            app->quit();
        }
        {
            auto app = libreOfficeFactory()();
            QVERIFY(DoIt(app->open(source), out.office, o, ui));
            app->quit();
        }
    }
    // A reason without what names one workbook's cells or sheets, so that alike reasons count
    // together.
    static QString reasonKind(QString reason) {
        static const QRegularExpression parts(QStringLiteral("\\([^)]*\\)|\"[^\"]*\""));
        return reason.replace(parts, QStringLiteral("…"));
    }
    void countRoute(const QString& file, bool lostLines, const ooxml::RouteNote& route) {
        if (!lostLines)
            return;
        const bool inCorpus = file.startsWith(corpus_ + u'/');
        ++losing_;
        corpusLosing_ += inCorpus;
        if (route.native) {
            ++losingNative_;
            corpusNative_ += inCorpus;
        } else {
            ++officeReasons_[reasonKind(route.reason)];
        }
    }
    static QString foreignFolder() {
        return QString::fromLocal8Bit(qgetenv("TL_SOURCE_DIR")) + "/tests/ooxml/foreign";
    }
    static void rowsAndColumns() {
        QTest::addColumn<bool>("columns");
        QTest::newRow("rows") << false;
        QTest::newRow("columns") << true;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        test::isolateUserFolders(dir_.filePath("home"));
        // Each script writes its workbooks into the folder it is given.
        for (auto [script, folder] :
             {std::pair{"make_writer_cases.py", &cases_}, std::pair{"make_name_cases.py", &nameCases_},
              std::pair{"make_damage_cases.py", &damageCases_},
              std::pair{"make_feature_corpus.py", &corpus_}}) {
            *folder = dir_.filePath(QString(script).section(u'.', 0, 0));
            QProcess p;
            p.start("/usr/bin/python3",
                    {QString::fromLocal8Bit(qgetenv("TL_SOURCE_DIR")) + "/tests/ooxml/" + script, *folder});
            QVERIFY(p.waitForFinished(120000));
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        }
        formulaCases_ = dir_.filePath("formula_cases");
        {
            QFile list(dir_.filePath("formula_cases.tsv"));
            QVERIFY(list.open(QIODevice::WriteOnly));
            for (const FormulaCase& c : kFormulaCases)
                list.write(QStringLiteral("%1\t%2\t%3\n").arg(c.name, c.formula, c.format).toUtf8());
            list.close();
            QProcess p;
            p.start("/usr/bin/python3",
                    {QString::fromLocal8Bit(qgetenv("TL_SOURCE_DIR")) + "/tests/ooxml/make_formula_cases.py",
                     list.fileName(), formulaCases_});
            QVERIFY(p.waitForFinished(120000));
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        }
        session_ = std::make_unique<OfficeSession>();
        // Formulas filled down as LibreOffice writes them: rows 3 and 7 and column D go, each
        // formula reading its own row.
        WorkbookLayout filled;
        SheetLayout data;
        data.name = "Data";
        for (int r = 1; r <= 12; ++r) {
            const QString n = QString::number(r);
            data.rows << QList<CellLayout>{
                r == 3 || r == 7 ? CellLayout("drop") : CellLayout("v" + n), CellLayout(n), "=B" + n + "*2",
                r == 1 ? CellLayout("dropcol") : CellLayout("=A" + n + "&\"x\""), "=B" + n + "*C" + n};
        }
        filled.sheets << data;
        session_->write(cases_ + "/filled_down_by_libreoffice.xlsx", filled);
    }
    void cleanupTestCase() {
        session_.reset();
        // Not a check on the routes: a sign that the comparison compared something, and the
        // share of the workbooks that lose lines which the in-process route keeps.
        qInfo("workbooks that went the native route: %d", native_);
        auto share = [](int part, int whole) { return whole ? 100.0 * part / whole : 0.0; };
        qInfo("in-process: %d of %d workbooks that lost lines (%.0f %%); of the feature corpus %d of %d "
              "(%.0f %%)",
              losingNative_, losing_, share(losingNative_, losing_), corpusNative_, corpusLosing_,
              share(corpusNative_, corpusLosing_));
        for (const auto& [reason, count] : officeReasons_)
            qInfo("  to the office (%d): %s", count, qPrintable(reason));
    }

    // Every sheet of every workbook here, written by other programs as much as by these tests:
    // the rows the writer moves without the tokenizer come out as the tokenizer writes them,
    // along rows and columns, and so does a refusal.
    void plainRowsWriteWhatTheTokenizerWrites() {
        int sheets = 0;
        for (const QString& folder : {corpus_, cases_, nameCases_, formulaCases_, foreignFolder()}) {
            for (const QString& n : QDir(folder).entryList({"*.xlsx", "*.xlsm"}, QDir::Files, QDir::Name)) {
                const QString file = folder + u'/' + n;
                for (const auto& [name, entry] : test::rawEntries(file)) {
                    if (!name.startsWith(QLatin1String("xl/worksheets/")) ||
                        !name.endsWith(QLatin1String(".xml")))
                        continue;
                    const QByteArray xml = test::inflatedEntry(file, name.toUtf8().constData());
                    const std::string_view part(xml.constData(), size_t(xml.size()));
                    ++sheets;
                    for (const bool columns : {false, true}) {
                        ooxml::SheetLineMaps lookup;
                        lookup.ax = columns ? ooxml::Axis::Columns : ooxml::Axis::Rows;
                        lookup.maps.push_back(
                            {name.toStdString(), "S",
                             ooxml::LineMap::fromDeleted(columns ? std::vector<int>{2}
                                                                 : std::vector<int>{2, 3, 7})});
                        const ooxml::LineMap& map = lookup.maps.front().map;
                        ooxml::SheetResult fast, byTokens;
                        const QString refused =
                            ooxml::declineOf([&] { fast = ooxml::rewriteSheet(part, "S", map, lookup); });
                        QCOMPARE(ooxml::declineOf(
                                     [&] { byTokens = ooxml::rewriteSheetByTokens(part, "S", map, lookup); }),
                                 refused);
                        // The tokenizer's writer counts a sheet as changed once a cell's address
                        // is written again, moved or not; the bytes are what must agree.
                        const std::string a = fast.changed ? fast.xml : std::string(part);
                        const std::string b = byTokens.changed ? byTokens.xml : std::string(part);
                        if (a != b) {
                            const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
                            const size_t from = size_t(at.first - a.begin());
                            QFAIL(qPrintable(
                                QStringLiteral("%1 %2 %3, from byte %4: \"%5\" where the tokenizer "
                                               "writes \"%6\"")
                                    .arg(file, name, columns ? "columns" : "rows")
                                    .arg(from)
                                    .arg(QString::fromStdString(a.substr(from, 80)),
                                         QString::fromStdString(b.substr(from, 80)))));
                        }
                    }
                }
            }
        }
        QVERIFY(sheets > 100);
    }

    void sameResult_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("columns");
        QStringList files;
        for (const QString& n : QDir(cases_).entryList({"*.xlsx", "*.xlsm"}, QDir::Files, QDir::Name)) {
            if (n == "part_names_in_other_case.xlsx")
                continue; // the office cannot read it: its own test below
            QTest::addRow("%s rows", qPrintable(n)) << cases_ + "/" + n << "drop" << false;
            QTest::addRow("%s columns", qPrintable(n)) << cases_ + "/" + n << "dropcol" << true;
        }
        // Workbooks as other programs write them, with the features users have: the rows
        // holding "drop" go through each feature.
        for (const QString& n : QDir(corpus_).entryList({"*.xlsx"}, QDir::Files, QDir::Name))
            QTest::addRow("corpus %s", qPrintable(n)) << corpus_ + "/" + n << "drop" << false;
        const QString src = QString::fromLocal8Bit(qgetenv("TL_SOURCE_DIR"));
        // As exceljs and SheetJS write them (tests/ooxml/make_js_corpus.mjs made them).
        for (const QString& n : QDir(foreignFolder()).entryList({"*.xlsx"}, QDir::Files, QDir::Name))
            QTest::addRow("foreign %s", qPrintable(n)) << foreignFolder() + "/" + n << "drop" << false;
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
    // What Gnumeric's ssconvert says on reading a workbook, without what differs between any
    // two readings (its process, the time, the workbook's name, the cell it names, which moves
    // with the deletions).
    QStringList gnumericComplaints(const QString& path, const QString& tag) {
        QProcess p;
        p.start("ssconvert", {path, dir_.filePath(tag + "-gnumeric.csv")});
        if (!p.waitForFinished(120000))
            return {"ssconvert did not finish"};
        static const QRegularExpression varying(
            QStringLiteral("\\(ssconvert:\\d+\\)|\\d\\d:\\d\\d:\\d\\d\\.\\d+|^[^!\\n]*![A-Z]+\\d+ :"),
            QRegularExpression::MultilineOption);
        QStringList lines = QString::fromUtf8(p.readAllStandardError())
                                .replace(path, QStringLiteral("WORKBOOK"))
                                .replace(varying, QString())
                                .split(u'\n', Qt::SkipEmptyParts);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            lines << QStringLiteral("ssconvert ended with %1").arg(p.exitCode());
        return lines;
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
        ScanOutcome autoOutcome, officeOutcome;
        ooxml::RouteNote route;
        {
            auto app = ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Auto,
                                            [&](const QString&, const ooxml::RouteNote& n) { route = n; })();
            Workbook& wb = app->open(file);
            autoOutcome = DoIt(wb, nativeOut, o, ui, &viaAuto);
            app->quit();
        }
        {
            // A dry run names the route the run takes, and finds the same lines.
            Recorder viaDryRun;
            ooxml::RouteNote dryRoute;
            auto app =
                ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Auto,
                                     [&](const QString&, const ooxml::RouteNote& n) { dryRoute = n; })();
            DryRun dry(app->open(file));
            QCOMPARE(bool(DoIt(dry, nativeOut + ".dry", o, ui, &viaDryRun)), bool(autoOutcome));
            app->quit();
            QCOMPARE(routeText(dryRoute), routeText(route));
            QCOMPARE(viaDryRun.lines, viaAuto.lines);
            QVERIFY(!QFileInfo::exists(nativeOut + ".dry"));
        }
        {
            auto app = libreOfficeFactory()();
            Workbook& wb = app->open(file);
            officeOutcome = DoIt(wb, officeOut, o, ui, &viaOffice);
            app->quit();
        }
        // A deletion the office refuses (one that would split an array formula) is refused alike.
        QVERIFY(bool(officeOutcome) || officeOutcome.savedWithRefusals());
        QVERIFY2(bool(autoOutcome) == bool(officeOutcome), qPrintable(ui.messageTexts().join(u'\n')));
        QCOMPARE(autoOutcome.savedWithRefusals(), officeOutcome.savedWithRefusals());
        QCOMPARE(viaAuto.lines, viaOffice.lines);
        countRoute(file, !viaAuto.lines.isEmpty(), route);
        if (!route.native) {
            qInfo("office route: %s", qPrintable(route.reason));
            return;
        }
        ++native_;
        // Gnumeric reads the output without a complaint its source did not already bring.
        const QStringList gnumericBefore = gnumericComplaints(file, tag);
        for (const QString& line : gnumericComplaints(nativeOut, tag))
            QVERIFY2(gnumericBefore.contains(line), qPrintable(line));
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
        // Readers that do not compute formulas see the results the office stores, where the
        // source's stored results were the office's own (saved by LibreOffice or Gnumeric; others
        // store placeholders, kept as they are where no deletion changed them).
        const QString maker = QFileInfo(file).fileName().section(u'-', 0, 0);
        const auto officeResults = maker == "libreoffice" || maker == "gnumeric"
                                       ? storedResults(officeOut)
                                       : std::map<QString, QString>();
        for (const auto& [where, value] : storedResults(nativeOut)) {
            const auto office = officeResults.find(where);
            if (office == officeResults.end())
                continue;
            bool isNumber = false, officeIsNumber = false;
            const double a = value.toDouble(&isNumber), b = office->second.toDouble(&officeIsNumber);
            if (isNumber && officeIsNumber)
                QVERIFY2(std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)),
                         qPrintable(where + ": " + value + " beside " + office->second));
            else
                QCOMPARE(where + ": " + value, where + ": " + office->second);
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

    void uncachedFormulasShowAsTheOfficeShows_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("computed");
        for (const FormulaCase& c : kFormulaCases)
            QTest::newRow(c.name) << formulaCases_ + "/" + c.name + ".xlsx" << c.computed;
    }
    // A balance carried up from the bottom as openpyxl writes it (no stored results): each
    // formula reads the one below, 20,000 deep, so none can be computed before the last.
    // Computing it must not run the stack out; the office takes it.
    void longChainsOfFormulasGoToTheOffice() {
        const QString path = dir_.filePath("balance-carried-up.xlsx");
        writeWithPython("import openpyxl,sys\n"
                        "wb=openpyxl.Workbook(); ws=wb.active; ws.title='Data'; ws['A20000']=1\n"
                        "for r in range(1,20000): ws.cell(r,1,'=A%d+1' % (r+1))\n"
                        "wb.save(sys.argv[1])",
                        path);
        if (QTest::currentTestFailed())
            return;
        const QString why = ooxml::declineOf([&] { ooxml::NativeWorkbook book(path); });
        QVERIFY2(why.contains("in a chain longer than this route computes"), qPrintable(why));
    }

    // A balance carried down (each row reads the one above) losing rows, two adjacent ones among
    // them: the balances are computed in-process as the scan reads them, and only those, and a
    // stale one whose own row goes is not computed into the row that takes its place. The
    // outputs are compared, not the texts the scan met: while it runs, the office shows #VALUE!
    // for some balances that its own output then shows as #REF!.
    void carriedBalanceComputedAsRead() {
        const QString path = dir_.filePath("carried-balance.xlsx");
        writeWithPython(
            "import xlsxwriter,sys\n"
            "wb=xlsxwriter.Workbook(sys.argv[1]); ws=wb.add_worksheet('Ledger')\n"
            "ws.write_row(0,0,['what','amount','balance'])\n"
            "for r in range(2,15):\n"
            "    ws.write(r-1,0,'drop' if r in (6,7,10) else 'k%d' % r); ws.write_number(r-1,1,r)\n"
            "    ws.write_formula(r-1,2,'=B2' if r==2 else '=C%d+B%d' % (r-1,r),None,0)\n"
            "ws.write_formula(14,2,'=SUM(C2:C14)',None,0)\n"
            "wb.close()",
            path);
        if (QTest::currentTestFailed())
            return;
        Outputs out;
        deleteOnBothRoutes(path, false, "carried-balance", out);
        if (QTest::currentTestFailed())
            return;
        const QList<SheetTexts> texts = session_->read(out.native);
        const QList<SheetTexts> officeTexts = session_->read(out.office);
        QCOMPARE(texts.size(), officeTexts.size());
        QCOMPARE(describe(texts[0]), describe(officeTexts[0]));
        QCOMPARE(describe(session_->readFormulas(out.native)[0]),
                 describe(session_->readFormulas(out.office)[0]));
    }

    void uncachedFormulasShowAsTheOfficeShows() {
        QFETCH(QString, file);
        QFETCH(bool, computed);
        QStringList shown;
        const QString why = ooxml::declineOf([&] {
            ooxml::NativeWorkbook book(file);
            for (int row : {1, 2})
                shown << book.worksheet(1).cellText(row, 4);
        });
        if (!computed) {
            QVERIFY(!why.isEmpty());
            return;
        }
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QList<SheetTexts> office = session_->read(file);
        QStringList expected;
        for (int row : {0, 1})
            expected << (office.at(0).rows.size() > row && office.at(0).rows.at(row).size() > 3
                             ? office.at(0).rows.at(row).at(3)
                             : QString());
        QCOMPARE(shown, expected);
    }

    // Shared formulas whose cells move or go, and formulas filled down over the rows that go
    // with them, as the office leaves them: the same texts and the same formula in every cell,
    // the office reading both outputs.
    void formulasAsTheOfficeLeavesThem_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("columns");
        for (const char* file : {"shared_formulas_moving", "shared_formulas_openpyxl", "shared_master_goes",
                                 "filled_down_by_libreoffice", "formula_in_same_row"})
            for (bool columns : {false, true})
                QTest::addRow("%s %s", file, columns ? "columns" : "rows") << QString(file) << columns;
    }
    void formulasAsTheOfficeLeavesThem() {
        QFETCH(QString, file);
        QFETCH(bool, columns);
        Outputs out;
        deleteOnBothRoutes(cases_ + "/" + file + ".xlsx", columns, file, out);
        if (QTest::currentTestFailed())
            return;
        const QList<SheetTexts> texts = session_->read(out.native);
        const QList<SheetTexts> officeTexts = session_->read(out.office);
        const QList<SheetTexts> formulas = session_->readFormulas(out.native);
        const QList<SheetTexts> officeFormulas = session_->readFormulas(out.office);
        QCOMPARE(texts.size(), officeTexts.size());
        QCOMPARE(formulas.size(), officeFormulas.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            QCOMPARE(describe(texts[i]), describe(officeTexts[i]));
            QCOMPARE(describe(formulas[i]), describe(officeFormulas[i]));
        }
        // something was deleted, and formulas are there to compare
        QVERIFY(describe(formulas[0]).contains(u'='));
        QVERIFY(describe(texts[0]) != describe(session_->read(cases_ + "/" + file + ".xlsx")[0]));
    }

    // Workbooks of the cell kinds and package forms real files hold go the in-process route
    // (sameResult holds both routes' outputs against each other).
    void cellKindsStayInProcess_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("text format, ISO dates, fractions of a second, error values") << "cell_kinds.xlsx";
        QTest::newRow("workbook part typed by its extension") << "workbook_type_by_extension.xlsx";
    }
    void cellKindsStayInProcess() {
        QFETCH(QString, file);
        FixedRunOptions o;
        o.keywords = {"drop"};
        ScriptedUi ui;
        ooxml::RouteNote route;
        auto app = ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Auto,
                                        [&](const QString&, const ooxml::RouteNote& n) { route = n; })();
        QVERIFY(DoIt(app->open(cases_ + "/" + file), dir_.filePath("kinds-" + file), o, ui));
        app->quit();
        QVERIFY2(route.native, qPrintable(route.reason));
    }

    // A pivot table whose source data loses lines on another sheet stays in-process: its cache's
    // source range moves and shrinks as the office's own save has it (the office reads the source
    // again when it opens the workbook, so sameResult holds the tables' shown totals too). One
    // standing on a sheet that loses lines goes to the office, with the reason.
    void pivotSourcesMove_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QString>("office"); // a word of why the office takes it; empty: native
        QTest::newRow("source loses rows") << "pivot_of_losing_sheet.xlsx" << false << "";
        QTest::newRow("source moves left") << "pivot_of_losing_sheet.xlsx" << true << "";
        QTest::newRow("table on the sheet losing rows")
            << "pivot_on_losing_sheet.xlsx" << false << "pivot tables";
    }
    void pivotSourcesMove() {
        QFETCH(QString, file);
        QFETCH(bool, columns);
        QFETCH(QString, office);
        FixedRunOptions o;
        o.keywords = {columns ? "dropcol" : "drop"};
        o.mode = columns ? DeleteMode::Columns : DeleteMode::Rows;
        ScriptedUi ui;
        ooxml::RouteNote route;
        const QString tag = QString::number(qHash(QString(QTest::currentDataTag())));
        const QString autoOut = dir_.filePath("pivot-auto-" + tag + ".xlsx");
        const QString officeOut = dir_.filePath("pivot-office-" + tag + ".xlsx");
        {
            auto app = ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Auto,
                                            [&](const QString&, const ooxml::RouteNote& n) { route = n; })();
            QVERIFY(DoIt(app->open(cases_ + "/" + file), autoOut, o, ui));
            app->quit();
        }
        QCOMPARE(route.native, office.isEmpty());
        QVERIFY2(route.reason.contains(office), qPrintable(route.reason));
        if (!route.native)
            return;
        {
            auto app = libreOfficeFactory()();
            QVERIFY(DoIt(app->open(cases_ + "/" + file), officeOut, o, ui));
            app->quit();
        }
        static const QRegularExpression source(QStringLiteral("<worksheetSource [^>]*ref=\"([^\"]*)\""));
        auto sourceOf = [](const QString& path) {
            return source
                .match(
                    QString::fromUtf8(test::inflatedEntry(path, "xl/pivotCache/pivotCacheDefinition1.xml")))
                .captured(1);
        };
        QCOMPARE(sourceOf(autoOut), sourceOf(officeOut));
        QCOMPARE(sourceOf(autoOut), QString(columns ? "A1:C11" : "B1:D8"));
    }

    // Names as a conforming reader takes them: an attribute with a prefix is not the one without,
    // an element or relationship of a foreign namespace is none of the workbook's, and a sheet's
    // lines go into its own part whatever other sheets are called. Every case gives the office's
    // deletions and texts, on the native route where it can be taken.
    void namesAreReadWithTheirNamespaces_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("office"); // a word of why the office takes it; empty: native
        QTest::newRow("plain") << "plain"
                               << "";
        QTest::newRow("cell address beside a prefixed one") << "cell_prefixed_r"
                                                            << "";
        QTest::newRow("row number beside a prefixed one") << "row_prefixed_r"
                                                          << "";
        QTest::newRow("sheet relationship beside a prefixed one") << "sheet_prefixed_id"
                                                                  << "";
        QTest::newRow("sheet name beside a prefixed one") << "sheet_prefixed_name"
                                                          << "";
        QTest::newRow("foreign sheet element") << "foreign_sheet"
                                               << "";
        QTest::newRow("foreign relationship") << "foreign_relationship"
                                              << "";
        QTest::newRow("names that differ in case") << "names_differ_in_case"
                                                   << "case";
        QTest::newRow("equal names") << "names_equal"
                                     << "case";
    }
    void namesAreReadWithTheirNamespaces() {
        QFETCH(QString, file);
        QFETCH(QString, office);
        const QString source = nameCases_ + "/" + file + ".xlsx";
        FixedRunOptions o;
        o.keywords = {"drop"};
        ScriptedUi ui;
        Recorder viaAuto, viaNative, viaOffice;
        ooxml::RouteNote route;
        const QString autoOut = dir_.filePath("names-auto-" + file + ".xlsx");
        const QString nativeOut = dir_.filePath("names-native-" + file + ".xlsx");
        const QString officeOut = dir_.filePath("names-office-" + file + ".xlsx");
        {
            auto app = ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Auto,
                                            [&](const QString&, const ooxml::RouteNote& n) { route = n; })();
            QVERIFY(DoIt(app->open(source), autoOut, o, ui, &viaAuto));
            app->quit();
        }
        QCOMPARE(route.native, office.isEmpty());
        QVERIFY2(route.reason.contains(office), qPrintable(route.reason));
        if (office.isEmpty()) {
            auto app = ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Native)();
            QVERIFY(DoIt(app->open(source), nativeOut, o, ui, &viaNative));
            app->quit();
            QCOMPARE(viaNative.lines, viaAuto.lines);
        }
        {
            auto app = libreOfficeFactory()();
            QVERIFY(DoIt(app->open(source), officeOut, o, ui, &viaOffice));
            app->quit();
        }
        QCOMPARE(viaAuto.lines, viaOffice.lines);
        QCOMPARE(viaAuto.lines.size(), 2);
        QVERIFY(ui.messages.isEmpty());
        // The office reads every output as it reads its own: sheet by sheet, in order.
        const QList<SheetTexts> expected = session_->read(officeOut);
        for (const QString& out : {autoOut, nativeOut}) {
            if (!QFileInfo::exists(out))
                continue;
            const QList<SheetTexts> got = session_->read(out);
            QCOMPARE(got.size(), expected.size());
            for (qsizetype i = 0; i < got.size(); ++i) {
                QCOMPARE(got[i].name, expected[i].name);
                QCOMPARE(describe(got[i]), describe(expected[i]));
            }
        }
    }

    // A page break stands at the top (left) of the line after its id and goes with that line:
    // breaks beside deleted rows and columns end where the office puts them.
    void pageBreaksGoWithTheirLine_data() { rowsAndColumns(); }
    void pageBreaksGoWithTheirLine() {
        QFETCH(bool, columns);
        Outputs out;
        deleteOnBothRoutes(cases_ + "/breaks_beside_drops.xlsx", columns, "breaks", out);
        if (QTest::currentTestFailed())
            return;
        auto breaks = [](const QString& path, const char* element) {
            const QString xml = QString::fromUtf8(test::inflatedEntry(path, "xl/worksheets/sheet1.xml"));
            QStringList ids;
            const qsizetype from = xml.indexOf(QStringLiteral("<%1").arg(element));
            const qsizetype to = xml.indexOf(QStringLiteral("</%1>").arg(element));
            if (from < 0 || to < 0)
                return ids;
            static const QRegularExpression id(QStringLiteral("<brk [^>]*\\bid=\"(\\d+)\""));
            for (auto m = id.globalMatch(xml.mid(from, to - from)); m.hasNext();)
                ids << m.next().captured(1);
            return ids;
        };
        for (const char* element : {"rowBreaks", "colBreaks"})
            QCOMPARE(breaks(out.native, element), breaks(out.office, element));
        QVERIFY(!breaks(out.native, columns ? "colBreaks" : "rowBreaks").isEmpty());
    }

    // Pictures, shapes and chart frames move with their cells to where the office puts them,
    // and size with them where they are made to. Where the two differ, the writer does as
    // Excel does: an object that moves and sizes with the cells and loses all its lines keeps
    // no height (width) at the deletion point, where the office keeps its size; a picture
    // anchored by one cell that goes moves to the deletion point, where the office drops it.
    void drawingsMoveWithTheirCells_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("columns");
        QTest::addColumn<QString>("apart"); // the object the routes place differently, by name
        QTest::addColumn<QString>("place"); // where the writer puts it: "left,top,right,bottom" in lines
        QTest::newRow("pictures, shapes, chart frame, rows") << "drawing_objects" << false << "TextBox 3"
                                                             << "5,5,6,5"; // F7:G9, rows 7 and 8 go
        QTest::newRow("pictures, shapes, chart frame, columns") << "drawing_objects" << true << ""
                                                                << "";
        QTest::newRow("one-cell anchors, rows") << "one_cell_anchor" << false << "Picture 1"
                                                << "3,5"; // D7, row 7 goes
        QTest::newRow("one-cell anchors, columns") << "one_cell_anchor" << true << ""
                                                   << "";
        // Rows only: along columns the office lays such pictures out again in its own column
        // widths, off by part of a line whatever is deleted.
        QTest::newRow("picture that keeps its size, rows") << "drawing_keeps_size" << false << ""
                                                           << "";
        QTest::newRow("picture fixed in place, rows") << "drawing_fixed_in_place" << false << ""
                                                      << "";
    }
    void drawingsMoveWithTheirCells() {
        QFETCH(QString, file);
        QFETCH(bool, columns);
        QFETCH(QString, apart);
        QFETCH(QString, place);
        const QString source = cases_ + "/" + file + ".xlsx";
        Outputs out;
        deleteOnBothRoutes(source, columns, file, out);
        if (QTest::currentTestFailed())
            return;
        const auto before = objectPlaces(source, "xl/drawings/drawing1.xml");
        const auto got = objectPlaces(out.native, "xl/drawings/drawing1.xml");
        const auto office = objectPlaces(out.office, "xl/drawings/drawing1.xml");
        QCOMPARE(got.size(), before.size()); // every object stays
        constexpr qint64 kSlack = 20000;     // EMU: about two pixels
        for (const auto& [name, p] : got) {
            if (name == apart) {
                const QStringList lines = place.split(u',');
                constexpr qint64 kRow = 190500, kColumn = 609600;
                QCOMPARE(p.left / kColumn, lines[0].toLongLong());
                QCOMPARE(p.top / kRow, lines[1].toLongLong());
                if (p.twoCorners) {
                    QCOMPARE(p.right / kColumn, lines[2].toLongLong());
                    QCOMPARE(p.bottom / kRow, lines[3].toLongLong());
                    QVERIFY(columns ? p.left == p.right : p.top == p.bottom);
                }
                continue;
            }
            QVERIFY2(office.count(name), qPrintable(name));
            const ObjectPlace& w = office.at(name);
            QVERIFY2(std::abs(p.left - w.left) < kSlack && std::abs(p.top - w.top) < kSlack,
                     qPrintable(name));
            if (p.twoCorners)
                QVERIFY2(std::abs(p.right - w.right) < kSlack && std::abs(p.bottom - w.bottom) < kSlack,
                         qPrintable(name));
        }
    }

    // Comments move with their cells and go with them, and so do the shapes that show them:
    // cell, text and the lines of each note's box as the office leaves them.
    void commentsMoveWithTheirCells_data() { rowsAndColumns(); }
    void commentsMoveWithTheirCells() {
        QFETCH(bool, columns);
        Outputs out;
        deleteOnBothRoutes(cases_ + "/comments_moving.xlsx", columns, "comments", out);
        if (QTest::currentTestFailed())
            return;
        auto notes = [](const QString& path) {
            QStringList found;
            static const QRegularExpression comment(
                QStringLiteral("<comment [^>]*ref=\"([^\"]+)\"[^>]*>(.*?)</comment>"),
                QRegularExpression::DotMatchesEverythingOption);
            static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
            const QString comments = QString::fromUtf8(test::inflatedEntry(path, "xl/comments1.xml"));
            for (auto m = comment.globalMatch(comments); m.hasNext();) {
                const auto c = m.next();
                found << c.captured(1) + " " + QString(c.captured(2)).remove(tag);
            }
            // The box's lines (its offsets are the office's own rounding) and the note's cell.
            static const QRegularExpression shape(
                QStringLiteral(
                    "<x:Anchor>\\s*(\\d+),\\s*\\d+,\\s*(\\d+),\\s*\\d+,\\s*(\\d+),\\s*\\d+,\\s*(\\d+),"
                    "\\s*\\d+\\s*</x:Anchor>.*?<x:Row>(\\d+)</x:Row>\\s*<x:Column>(\\d+)</x:Column>"),
                QRegularExpression::DotMatchesEverythingOption);
            const QString vml = QString::fromUtf8(test::inflatedEntry(path, "xl/drawings/vmlDrawing1.vml"));
            for (auto m = shape.globalMatch(vml); m.hasNext();) {
                const auto c = m.next();
                found << QStringLiteral("shape at %1,%2 box %3,%4:%5,%6")
                             .arg(c.captured(5), c.captured(6), c.captured(1), c.captured(2), c.captured(3),
                                  c.captured(4));
            }
            found.sort();
            return found;
        };
        const QStringList got = notes(out.native);
        QCOMPARE(got, notes(out.office));
        QCOMPARE(got.size(), 8); // one of the five goes, each with its shape
    }

    // A chart whose cells move (none of them deleted) shows the same cells where the office puts
    // them: by its series', categories' and title's references, sheet names unquoted.
    void chartReferencesFollowTheirCells_data() { rowsAndColumns(); }
    void chartReferencesFollowTheirCells() {
        QFETCH(bool, columns);
        Outputs out;
        deleteOnBothRoutes(cases_ + "/chart_of_moving_cells.xlsx", columns, "chart", out);
        if (QTest::currentTestFailed())
            return;
        const QStringList got = chartReferences(out.native);
        QCOMPARE(got, chartReferences(out.office));
        QCOMPARE(got.size(), 3);
        QVERIFY(got != chartReferences(cases_ + "/chart_of_moving_cells.xlsx"));
    }

    // A chart whose series lose cells shows what the office shows: its references shrink and the
    // points of the cells that went leave its cached points (those of totals computed again take
    // the new totals), so that a reader that draws the chart from the cached points (as most do)
    // draws the office's chart.
    void chartsLosingCellsShowWhatTheOfficeShows_data() {
        QTest::addColumn<QString>("file");
        // Whether the source's cached points are the office's: openpyxl and Gnumeric store none,
        // and XlsxWriter stores 0 for a text cell in a series of numbers where the office stores
        // no point; their references are compared alone.
        QTest::addColumn<bool>("caches");
        QTest::newRow("xlsxwriter") << corpus_ + "/xlsxwriter-chart.xlsx" << true;
        QTest::newRow("openpyxl") << corpus_ + "/openpyxl-chart.xlsx" << false;
        QTest::newRow("gnumeric") << corpus_ + "/gnumeric-chart.xlsx" << false;
        QTest::newRow("series over text and numbers") << cases_ + "/with_chart.xlsx" << false;
        // The point of a total computed again after the deletions takes the new total.
        QTest::newRow("total computed again") << cases_ + "/chart_over_totals.xlsx" << true;
    }
    void chartsLosingCellsShowWhatTheOfficeShows() {
        QFETCH(QString, file);
        QFETCH(bool, caches);
        Outputs out;
        deleteOnBothRoutes(file, false, QFileInfo(file).baseName(), out);
        if (QTest::currentTestFailed())
            return;
        auto series = [](const QString& path) {
            QStringList found;
            static const QRegularExpression ref(
                QStringLiteral("<c:f>([^<]*)</c:f>\\s*<c:(?:num|str)Cache>(.*?)</c:(?:num|str)Cache>"),
                QRegularExpression::DotMatchesEverythingOption);
            static const QRegularExpression point(
                QStringLiteral("<c:pt idx=\"(\\d+)\"[^>]*>\\s*<c:v>([^<]*)</c:v>"));
            static const QRegularExpression count(QStringLiteral("<c:ptCount val=\"(\\d+)\""));
            for (const auto& [name, entry] : test::rawEntries(path)) {
                if (!name.startsWith("xl/charts/chart"))
                    continue;
                const QString xml = QString::fromUtf8(test::inflatedEntry(path, name.toUtf8().constData()));
                for (auto m = ref.globalMatch(xml); m.hasNext();) {
                    const auto r = m.next();
                    QStringList points{sharedChartReference(r.captured(1)),
                                       count.match(r.captured(2)).captured(1)};
                    for (auto p = point.globalMatch(r.captured(2)); p.hasNext();) {
                        const auto pt = p.next();
                        bool number = false;
                        const double v = pt.captured(2).toDouble(&number);
                        points << pt.captured(1) + "=" +
                                      (number ? QString::number(v, 'g', 12) : pt.captured(2));
                    }
                    found << points.join(u' ');
                }
            }
            found.sort();
            return found;
        };
        QCOMPARE(chartReferences(out.native), chartReferences(out.office));
        QVERIFY(chartReferences(out.native) != chartReferences(file));
        if (!caches)
            return;
        const QStringList got = series(out.native);
        QCOMPARE(got, series(out.office));
        QVERIFY(!got.isEmpty());
        QVERIFY(got != series(file));
    }

    // Formats and validations that Excel keeps in the sheet's extension list move and shrink
    // with their cells, and go with them, as the office leaves them (which writes them into the
    // sheet's own elements where it can): by each format's range, and each list's range and
    // source.
    void extensionRulesMoveWithTheirCells_data() { rowsAndColumns(); }
    void extensionRulesMoveWithTheirCells() {
        QFETCH(bool, columns);
        Outputs out;
        deleteOnBothRoutes(cases_ + "/extension_rules.xlsx", columns, "extension-rules", out);
        if (QTest::currentTestFailed())
            return;
        auto rules = [](const QString& path) {
            const QString xml = QString::fromUtf8(test::inflatedEntry(path, "xl/worksheets/sheet1.xml"));
            static const QRegularExpression format(
                QStringLiteral("<conditionalFormatting [^>]*sqref=\"([^\"]*)\"|<x14:conditionalFormatting[ >]"
                               ".*?<xm:sqref>([^<]*)</xm:sqref>"),
                QRegularExpression::DotMatchesEverythingOption);
            static const QRegularExpression list(
                QStringLiteral(
                    "<dataValidation [^>]*sqref=\"([^\"]*)\"[^>]*>.*?<formula1>([^<]*)</formula1>|"
                    "<x14:dataValidation[ >].*?<xm:f>([^<]*)</xm:f>.*?<xm:sqref>([^<]*)</xm:sqref>"),
                QRegularExpression::DotMatchesEverythingOption);
            QStringList found;
            for (auto m = format.globalMatch(xml); m.hasNext();) {
                const auto f = m.next();
                found << "format " + f.captured(1) + f.captured(2);
            }
            for (auto m = list.globalMatch(xml); m.hasNext();) {
                const auto l = m.next();
                found << "list " + l.captured(1) + l.captured(4) + " " + l.captured(2) + l.captured(3);
            }
            found.sort();
            found.removeDuplicates(); // a data bar stands in both places
            return found;
        };
        const QStringList got = rules(out.native);
        QCOMPARE(got, rules(out.office));
        QCOMPARE(got.size(), columns ? 3 : 2);
    }

    // Threads of Excel's threaded comments, replies and all, move with their cells and go with
    // them: they end on the cells where the office leaves the notes that stand in for them (the
    // office itself keeps only the notes).
    void threadedCommentsFollowTheirCells_data() {
        QTest::addColumn<bool>("columns");
        QTest::addColumn<int>("kept"); // comments and replies
        QTest::newRow("rows") << false << 5;
        QTest::newRow("columns") << true << 6;
    }
    void threadedCommentsFollowTheirCells() {
        QFETCH(bool, columns);
        QFETCH(int, kept);
        Outputs out;
        deleteOnBothRoutes(cases_ + "/threaded_comments.xlsx", columns, "threaded", out);
        if (QTest::currentTestFailed())
            return;
        static const QRegularExpression ref(
            QStringLiteral("<(comment|threadedComment) [^>]*ref=\"([^\"]+)\""));
        auto refs = [](const QString& path, const char* part, int* count) {
            QStringList found;
            const QString xml = QString::fromUtf8(test::inflatedEntry(path, part));
            for (auto m = ref.globalMatch(xml); m.hasNext();) {
                found << m.next().captured(2);
                if (count)
                    ++*count;
            }
            found.removeDuplicates();
            found.sort();
            return found;
        };
        int threads = 0;
        const QStringList got = refs(out.native, "xl/threadedComments/threadedComment1.xml", &threads);
        QCOMPARE(got, refs(out.office, "xl/comments1.xml", nullptr));
        QCOMPARE(got, refs(out.native, "xl/comments1.xml", nullptr));
        QCOMPARE(threads, kept);
        // Each reply still follows the thread it answers.
        const QString xml =
            QString::fromUtf8(test::inflatedEntry(out.native, "xl/threadedComments/threadedComment1.xml"));
        static const QRegularExpression reply(
            QStringLiteral("ref=\"([A-Z]+[0-9]+)\"[^>]*parentId[^>]*><text>reply on"));
        for (auto m = reply.globalMatch(xml); m.hasNext();)
            QVERIFY(got.contains(m.next().captured(1)));
    }

    // Tables move with their cells and shrink by the rows deleted in them, their filters alike,
    // as the office leaves them: by name, the table's range and its filter's.
    void tablesMoveAndShrink_data() { rowsAndColumns(); }
    void tablesMoveAndShrink() {
        QFETCH(bool, columns);
        Outputs out;
        deleteOnBothRoutes(cases_ + "/tables_moving.xlsx", columns, "tables", out);
        if (QTest::currentTestFailed())
            return;
        auto tables = [](const QString& path) {
            QStringList found;
            static const QRegularExpression table(
                QStringLiteral("<table [^>]*displayName=\"([^\"]*)\"[^>]* ref=\"([^\"]*)\".*<autoFilter "
                               "[^>]*ref=\"([^\"]*)\""),
                QRegularExpression::DotMatchesEverythingOption);
            for (const auto& [name, entry] : test::rawEntries(path)) {
                if (!name.startsWith("xl/tables/table"))
                    continue;
                const auto m =
                    table.match(QString::fromUtf8(test::inflatedEntry(path, name.toUtf8().constData())));
                found << m.captured(1) + " " + m.captured(2) + " " + m.captured(3);
            }
            found.sort();
            return found;
        };
        const QStringList got = tables(out.native);
        QCOMPARE(got, tables(out.office));
        QCOMPARE(got.size(), 3);
    }

    // A relationship may name a part in another case than the package stores it under: the
    // deletions go into the stored part, which stays the only one of its name, and the result is
    // the office's on the same workbook with the names alike. The office finds no sheet under
    // such a name and would save it empty: its route refuses the file instead.
    void partNamesAreToldApartWithoutCase() {
        const QString source = cases_ + "/part_names_in_other_case.xlsx";
        FixedRunOptions o;
        o.keywords = {"drop"};
        ScriptedUi ui;
        Recorder viaAuto, viaOffice;
        ooxml::RouteNote route;
        const QString autoOut = dir_.filePath("case-auto.xlsx");
        const QString officeOut = dir_.filePath("case-office.xlsx");
        {
            auto app = ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Auto,
                                            [&](const QString&, const ooxml::RouteNote& n) { route = n; })();
            QVERIFY(DoIt(app->open(source), autoOut, o, ui, &viaAuto));
            app->quit();
        }
        QVERIFY2(route.native, qPrintable(route.reason));
        {
            auto app = libreOfficeFactory()();
            QVERIFY(DoIt(app->open(cases_ + "/plain.xlsx"), officeOut, o, ui, &viaOffice));
            try {
                app->open(source);
                QFAIL("the office route took a workbook whose sheet it cannot find");
            } catch (const AppError& e) {
                QVERIFY2(
                    e.description().contains("part xl/worksheets/sheet1.xml, which the workbook names for a "
                                             "sheet, is missing"),
                    qPrintable(e.description()));
            }
            app->quit();
        }
        QCOMPARE(viaAuto.lines, viaOffice.lines);
        QCOMPARE(viaAuto.lines.size(), 3);
        const auto entries = test::rawEntries(autoOut);
        QVERIFY(entries.count("xl/worksheets/Sheet1.xml"));
        QVERIFY(!entries.count("xl/worksheets/sheet1.xml"));
        // The office cannot read the result either (its names are the source's): the in-process
        // reader finds the rows gone and the rest as the office left them from the plain twin.
        auto reader = ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Native)();
        Workbook& got = reader->open(autoOut);
        const QList<SheetTexts> expected = session_->read(officeOut);
        QCOMPARE(got.worksheetCount(), int(expected.size()));
        for (int i = 1; i <= got.worksheetCount(); ++i) {
            Worksheet& sheet = got.worksheet(i);
            const SheetTexts& want = expected[i - 1];
            for (int r = 1; r <= std::max<int>(sheet.lastUsedRow(), int(want.rows.size())); ++r)
                for (int c = 1; c <= 5; ++c) {
                    const QString w = r <= want.rows.size() && c <= want.rows[r - 1].size()
                                          ? want.rows[r - 1][c - 1]
                                          : QString();
                    QCOMPARE(sheet.cellText(r, c), w);
                }
        }
        reader->quit();
    }

    // What one route takes as damaged, the other does too; what the office reads whole, the
    // in-process route reads (or hands over) with the same result. A damaged file is refused as
    // such before anything is saved, whatever the route.
    void routesAgreeOnDamage_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("taken");
        QTest::newRow("shared strings missing") << "strings_missing" << false;
        QTest::newRow("sheet target written with %-escapes") << "sheet_target_escaped" << false;
        QTest::newRow("cell in row 0") << "cell_row_zero" << false;
        QTest::newRow("cell address with $") << "cell_absolute" << false;
        QTest::newRow("row 0") << "row_zero" << false;
        QTest::newRow("negative row") << "row_negative" << false;
        QTest::newRow("fractional row") << "row_fraction" << false;
        QTest::newRow("row past the grid") << "row_past_limit" << false;
        QTest::newRow("lower-case cell addresses") << "lowercase_refs" << true;
        QTest::newRow("cell style out of range") << "style_out_of_range" << true;
        QTest::newRow("styles part missing") << "styles_missing" << true;
        QTest::newRow("document type in the styles") << "doctype_in_styles" << true;
        QTest::newRow("document type in the content types") << "doctype_in_content_types" << true;
    }
    void routesAgreeOnDamage() {
        QFETCH(QString, file);
        QFETCH(bool, taken);
        const QString source = damageCases_ + "/" + file + ".xlsx";
        FixedRunOptions o;
        o.keywords = {"drop"};
        auto run = [&](const SpreadsheetFactory& factory, const QString& out, Recorder& recorder) {
            ScriptedUi ui;
            auto app = factory();
            QString result;
            try {
                result = DoIt(app->open(source), out, o, ui, &recorder) ? "saved" : "failed";
            } catch (const AppError& e) {
                result = "refused: " + e.description();
            }
            app->quit();
            return result;
        };
        Recorder viaAuto, viaOffice;
        const QString autoOut = dir_.filePath("damage-auto-" + file + ".xlsx");
        const QString officeOut = dir_.filePath("damage-office-" + file + ".xlsx");
        const QString byAuto =
            run(ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice::Auto), autoOut, viaAuto);
        const QString byOffice = run(libreOfficeFactory(), officeOut, viaOffice);
        if (!taken) {
            QVERIFY2(byAuto.startsWith("refused"), qPrintable(byAuto));
            QVERIFY2(byOffice.startsWith("refused"), qPrintable(byOffice));
            QVERIFY(!QFileInfo::exists(autoOut) && !QFileInfo::exists(officeOut));
            return;
        }
        QCOMPARE(byAuto, QString("saved"));
        QCOMPARE(byOffice, QString("saved"));
        QCOMPARE(viaAuto.lines, viaOffice.lines);
        QCOMPARE(viaAuto.lines.size(), 3);
        const QList<SheetTexts> got = session_->read(autoOut);
        const QList<SheetTexts> expected = session_->read(officeOut);
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            QCOMPARE(describe(got[i]), describe(expected[i]));
    }

    // A source that another program saves anew while the run works on it (a new file renamed
    // over it) is not written from, nor over: the rows were found in the old content. The file
    // fails with the reason; its output is not made, and the new source stays as it was saved.
    void aSourceSavedAnewDuringTheRunIsNotWritten_data() {
        QTest::addColumn<int>("engine");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("native route") << int(ooxml::EngineChoice::Native) << false;
        QTest::newRow("native route, in place") << int(ooxml::EngineChoice::Native) << true;
        QTest::newRow("office route") << int(ooxml::EngineChoice::Office) << false;
        QTest::newRow("office route, in place") << int(ooxml::EngineChoice::Office) << true;
    }
    void aSourceSavedAnewDuringTheRunIsNotWritten() {
        QFETCH(int, engine);
        QFETCH(bool, inPlace);
        const QString tag = QString::number(qHash(QString(QTest::currentDataTag())));
        QDir(dir_.path()).mkpath("swap-" + tag + "/out");
        const QString folder = dir_.filePath("swap-" + tag);
        const QString source = folder + "/book.xlsx";
        QVERIFY(QFile::copy(nameCases_ + "/plain.xlsx", source));
        QFile other(nameCases_ + "/sheet_prefixed_name.xlsx");
        QVERIFY(other.open(QIODevice::ReadOnly));
        const QByteArray newContent = other.readAll();
        struct Swapper : DeletionListener {
            QString source;
            QByteArray content;
            bool done = false;
            void deleted(const Deletion&) override {
                if (done)
                    return;
                done = true;
                QFile f(source + ".new");
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(content);
                f.close();
                QVERIFY(std::rename(QFile::encodeName(f.fileName()).constData(),
                                    QFile::encodeName(source).constData()) == 0);
            }
        } swapper;
        swapper.source = source;
        swapper.content = newContent;
        BatchServices services;
        services.newInstance = ooxml::routedFactory(libreOfficeFactory(), ooxml::EngineChoice(engine));
        services.listenerFor = [&](const QString&) -> DeletionListener* { return &swapper; };
        FixedRunOptions o;
        o.keywords = {"drop"};
        ScriptedUi ui;
        FailureSink failures;
        Procedure p(ui, "in Quorvane2021/08/31.Form1.PushButton7_Click ");
        const QString outFolder = inPlace ? folder : folder + "/out";
        QCOMPARE(int(ProcessWorkbook(p, source, outFolder, o, ui, services)), int(WorkbookOutcome::Failed));
        QVERIFY(swapper.done);
        QVERIFY2(failures.first().contains("changed while it was processed"), qPrintable(failures.first()));
        QVERIFY(!QFileInfo::exists(folder + "/out/book.xlsx"));
        QFile after(source);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), newContent);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"book.xlsx", "out"}));
    }
};

QTEST_GUILESS_MAIN(TestOoxmlRoutes)
#include "test_ooxml_routes.moc"
