// Reading a package's parts, small ones on the caller's thread and large ones inflated ahead on
// a second: the same bytes, the same failures, and nothing left waiting when the reader stops.
#include "app_error.h"
#include "ooxml_package.h"

#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <zip.h>

using namespace tl::ooxml;

namespace {

// A part of `size` bytes of digits and letters that deflate does not shrink to nothing.
QByteArray partOf(qsizetype size) {
    QByteArray bytes(size, '\0');
    quint32 x = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        bytes[i] = "0123456789abcdefghij<>/ "[(x >> 16) % 24];
    }
    return bytes;
}

// A package holding `part` as "big.xml", stored without compression so that a changed byte
// reaches the checksum and nothing before it.
void writePackage(const QString& path, const QByteArray& part) {
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    QVERIFY(z);
    zip_source_t* source = zip_source_buffer(z, part.constData(), zip_uint64_t(part.size()), 0);
    const zip_int64_t index = zip_file_add(z, "big.xml", source, ZIP_FL_ENC_UTF_8);
    QVERIFY(index >= 0);
    QCOMPARE(zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0), 0);
    QCOMPARE(zip_close(z), 0);
}

} // namespace

class TestOoxmlPackage : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void partsReadWhole_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("small, read in place") << qsizetype(100000);
        QTest::newRow("large, inflated ahead") << qsizetype(5 << 20);
    }
    void partsReadWhole() {
        QFETCH(qsizetype, size);
        const QByteArray bytes = partOf(size);
        const QString path = dir_.filePath(QStringLiteral("whole-%1.xlsx").arg(size));
        writePackage(path, bytes);
        const auto package = Package::open(path);
        QCOMPARE(package->read(QStringLiteral("big.xml")), bytes);
        // Read again: the checksum holds and nothing is counted twice towards the limits.
        QCOMPARE(package->read(QStringLiteral("big.xml")), bytes);
    }

    void damagedPartFails_data() { partsReadWhole_data(); }
    void damagedPartFails() {
        QFETCH(qsizetype, size);
        QByteArray bytes = partOf(size);
        bytes.replace(size / 2, 7, "MARKER!");
        const QString path = dir_.filePath(QStringLiteral("damaged-%1.xlsx").arg(size));
        writePackage(path, bytes);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray raw = file.readAll();
        const qsizetype at = raw.indexOf("MARKER!");
        QVERIFY(at > 0);
        raw[at] = 'N';
        file.seek(0);
        file.write(raw);
        file.close();
        const auto package = Package::open(path);
        try {
            package->read(QStringLiteral("big.xml"));
            QFAIL("a damaged part was read");
        } catch (const tl::AppError& e) {
            QVERIFY2(e.description().contains(QLatin1String("the file is damaged (part big.xml")),
                     qPrintable(e.description()));
        }
    }

    // A directory that declares a part far larger than the bytes there are (here 2 GB for a few
    // KB, in both headers) is damage: named as such at once, with no buffer of the declared size.
    void declaredSizeBeyondThePartFails_data() { partsReadWhole_data(); }
    void declaredSizeBeyondThePartFails() {
        QFETCH(qsizetype, size);
        const QString path = dir_.filePath(QStringLiteral("declared-%1.xlsx").arg(size));
        {
            int error = 0;
            zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
            QVERIFY(z);
            const QByteArray bytes = partOf(size);
            zip_source_t* source = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
            QVERIFY(zip_file_add(z, "big.xml", source, ZIP_FL_ENC_UTF_8) >= 0);
            QCOMPARE(zip_close(z), 0);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray raw = file.readAll();
        auto declare = [&](const QByteArray& signature, int sizeAt) {
            const qsizetype at = raw.indexOf(signature);
            QVERIFY(at >= 0);
            const quint32 claimed = 2000000000u;
            for (int i = 0; i < 4; ++i)
                raw[at + sizeAt + i] = char((claimed >> (8 * i)) & 0xFF);
        };
        declare(QByteArray("PK\x03\x04", 4), 22);
        declare(QByteArray("PK\x01\x02", 4), 24);
        file.seek(0);
        file.write(raw);
        file.close();
        const auto package = Package::open(path);
        try {
            package->read(QStringLiteral("big.xml"));
            QFAIL("a part was taken for more than it holds");
        } catch (const tl::AppError& e) {
            QVERIFY2(e.description().contains(
                         QStringLiteral("the file is damaged (part big.xml: it holds %1 bytes where the "
                                        "package's directory says 2000000000)")
                             .arg(size)),
                     qPrintable(e.description()));
        }
    }

    // The reader gives up part-way: its failure comes out, the second thread is stopped, and the
    // package can be read again.
    void readerStoppingPartWay_data() { partsReadWhole_data(); }
    void readerStoppingPartWay() {
        QFETCH(qsizetype, size);
        const QByteArray bytes = partOf(size);
        const QString path = dir_.filePath(QStringLiteral("stop-%1.xlsx").arg(size));
        writePackage(path, bytes);
        const auto package = Package::open(path);
        qsizetype seen = 0;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 package->stream(QStringLiteral("big.xml"), [&](const char*, qsizetype n) {
                                     seen += n;
                                     if (seen > size / 3)
                                         throw std::runtime_error("enough");
                                 }));
        QVERIFY(seen < size);
        QCOMPARE(package->read(QStringLiteral("big.xml")), bytes);
    }
};

QTEST_GUILESS_MAIN(TestOoxmlPackage)
#include "test_ooxml_package.moc"
