// The in-process CSV route on its own: what it refuses, naming the line, and files past what a
// sheet of the office holds.
#include "app_error.h"
#include "csv_workbook.h"
#include "test_support.h"
#include "workbook_limits.h"

#include <QTemporaryDir>
#include <QtTest>

using tl::test::writeFile;

class TestCsvWorkbook : public QObject {
    Q_OBJECT
private slots:
    void badInputNamesTheLine_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("UTF-8 mark, then bytes that are not UTF-8") << QByteArray("\xEF\xBB\xBF"
                                                                                 "a\nb\nc\xFF\n")
                                                                   << "line 3: it is not valid UTF-8.";
        QTest::newRow("UTF-16 mark, then a lone surrogate") << QByteArray("\xFF\xFE"
                                                                          "a\0\n\0b\0\n\0\x00\xD8x\0",
                                                                          14)
                                                            << "line 3: it is not UTF-16 text throughout.";
        QTest::newRow("a line past what a line may take")
            << QByteArray("a\n") + QByteArray(3 << 20, 'x') + "\n"
            << "line 2: the line is longer than";
    }
    void badInputNamesTheLine() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.csv");
        writeFile(path, bytes);
        tl::SetWorkbookMemoryLimit(16 << 20); // lines of at most 2 MB
        QString declined;
        QString failure;
        try {
            // Only tl::AppError is caught, so any other exception fails the row; `declined` is
            // shown in the failure message for diagnosis.
            auto book = tl::csv::openCsvWorkbook(path, &declined);
        } catch (const tl::AppError& e) {
            failure = e.description();
        }
        // Set back before the QVERIFY2, which returns on failure, so the 16 MB limit never carries
        // into the next row.
        tl::SetWorkbookMemoryLimit(0);
        QVERIFY2(failure.contains(expected), qPrintable(failure + " / " + declined));
    }

    // More lines than a sheet of the office holds: taken whole, the kept records written back.
    void pastTheOfficeSheet() {
        QTemporaryDir dir;
        QByteArray bytes;
        // One line past 1,048,576 (2^20).
        const int lines = 1'048'577;
        bytes.reserve(lines * 8);
        for (int i = 1; i <= lines; ++i)
            bytes += i == lines ? QByteArray("last,x\n") : QByteArray::number(i) + ",a\n";
        const QString path = dir.filePath("big.csv");
        writeFile(path, bytes);
        QString declined;
        auto book = tl::csv::openCsvWorkbook(path, &declined);
        QVERIFY2(book, qPrintable(declined));
        tl::StreamedSheet* stream = book->worksheet(1).streamed();
        QVERIFY(stream);
        int rows = 0;
        // `rows` keeps the row number of the last call, so it ends as the final row's number.
        stream->readRows([&](int row, std::span<const QStringView>) { rows = row; });
        QCOMPARE(rows, lines);
        // Drops line number `lines`, the last one, so the saved file should equal the input
        // without its final record.
        stream->dropLines(true, {lines});
        book->saveAs(dir.filePath("out.csv"));
        QCOMPARE(tl::test::readFile(dir.filePath("out.csv")), bytes.chopped(7));
    }
};

QTEST_GUILESS_MAIN(TestCsvWorkbook)
#include "test_csv_workbook.moc"
