// The rewritten parts' deflater and the writer of the package around them, read back by libzip
// and by Python's zipfile: two readers that share no code with them.
#include "part_deflater.h"
#include "zip_writer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

using namespace tl::ooxml;

namespace {

// Sheet-like text whose repeats reach across the deflater's pieces, so that a piece that lost
// its predecessor's window would show in the size and a wrong window in the bytes.
std::string sheetText(size_t size) {
    // Reserves a little past size because the last row appended can overshoot it before the resize
    // below trims the text back.
    std::string s;
    s.reserve(size + 64);
    // Appends whole rows until the text reaches at least size bytes; for size 0 the loop never
    // runs and the result is empty.
    for (unsigned row = 1; s.size() < size; ++row)
        s += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) + "\" t=\"s\"><v>" +
             std::to_string((row * 2654435761u) % 977) + "</v></c></row>";
    // Cuts the last row wherever size falls, even mid-tag: size 1 gives just "<", so the exact
    // sizes in the test data are kept.
    s.resize(size);
    return s;
}

// Inflates a raw deflate stream (negative window bits: no zlib or gzip wrapper) in a single
// Z_FINISH call, returning a marker text that can never equal sheetText output when the stream is
// not exactly one complete stream.
std::string inflateRaw(const std::string& data, size_t expected) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return "(inflateInit2 failed)";
    // One byte more than expected, so output longer than the input it should restore comes back
    // longer and fails the comparison instead of being cut to fit.
    std::string out(expected + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Whole only if the final block was reached and every input byte was consumed, so bytes
    // trailing the stream are refused as well.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : "(not one whole stream)";
}

// The yardstick for the size check: zlib level 5, raw stream, memLevel 8, default strategy, one
// call into a deflateBound-sized buffer, which holds the whole output at once.
size_t oneThreadSize(const std::string& input) {
    z_stream z{};
    deflateInit2(&z, 5, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(input.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = uInt(input.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    const size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

// An entry as the tests want it in the package: its name, its plain bytes, and whether it goes
// deflated or stored.
struct Stored {
    std::string name, bytes;
    bool deflated = false;
};

// Writes the entries with ZipWriter: each deflated one through PartDeflater.
bool writeZip(const QString& path, const std::vector<Stored>& entries) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ZipWriter zip(fd);
    for (const Stored& s : entries) {
        ZipWriter::Entry e;
        e.name = s.name;
        // A fixed modification time, so the same entries always give the same headers.
        e.mtime = 1700000000;
        e.size = s.bytes.size();
        if (s.deflated) {
            // The part is deflated whole first because the header passed to begin already declares
            // its checksum and compressed size.
            const DeflatedPart d = deflatePart(s.bytes);
            // Method 8 is deflate and method 0 is stored, as the ZIP format numbers them.
            e.method = 8;
            e.crc = d.crc;
            e.compressedSize = d.data.size();
            zip.begin(e);
            zip.data(d.data);
        } else {
            e.method = 0;
            // A stored entry's checksum is computed here over its plain bytes, and its compressed
            // size equals its size.
            e.crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.bytes.data()), uInt(s.bytes.size())));
            e.compressedSize = s.bytes.size();
            zip.begin(e);
            zip.data(s.bytes);
        }
    }
    // finish must follow the last entry's data; the descriptor is closed only afterwards, and a
    // failed close makes the write count as failed.
    zip.finish();
    return ::close(fd) == 0;
}

// Every entry read by libzip, checksums checked; empty on any failure.
std::map<std::string, std::string> readWithLibzip(const QString& path, QString& why) {
    std::map<std::string, std::string> m;
    int err = 0;
    // ZIP_CHECKCONS makes libzip check the archive's consistency on open, so a directory that
    // disagrees with the local headers fails here.
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) {
        why = QStringLiteral("zip_open: %1").arg(err);
        return {};
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        // One byte past the declared size, so an entry that yields more than it declared shows as
        // a wrong value rather than being cut.
        std::string data(st.size + 1, '\0');
        zip_int64_t got = 0, n = 0;
        // Reads until zip_fread returns 0 at the end of the entry; an error ends the loop with n <
        // 0.
        while (f && (n = zip_fread(f, data.data() + got, data.size() - size_t(got))) > 0)
            got += n;
        if (!f || n < 0) {
            why = QStringLiteral("entry %1: %2").arg(st.name, f ? zip_file_strerror(f) : zip_strerror(z));
            if (f)
                zip_fclose(f);
            zip_discard(z);
            return {};
        }
        zip_fclose(f);
        data.resize(size_t(got));
        // Keyed by name, so duplicate names would collapse and fail the callers' count check
        // against the entries written.
        m[st.name] = data;
    }
    zip_discard(z);
    return m;
}

// Python's own check of every entry (names, sizes, checksums), and the number of entries.
QString pythonCheck(const QString& path) {
    // testzip reads every entry and returns the first bad name or None; stderr is appended so a
    // traceback lands in the failing comparison.
    QProcess p;
    p.start("/usr/bin/python3", {"-c",
                                 "import sys,zipfile\n"
                                 "z=zipfile.ZipFile(sys.argv[1])\n"
                                 "bad=z.testzip()\n"
                                 "print(len(z.infolist()) if bad is None else 'bad '+bad)",
                                 path});
    // Waits up to 120 seconds, enough for the 70000-entry package.
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed() +
           QString::fromUtf8(p.readAllStandardError());
}

} // namespace

class TestOoxmlZipWriter : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    // Sizes around the deflater's one-megabyte pieces, handed over whole and in small pieces.
    void deflatedPartInflatesToItsBytes_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        // One mebibyte, the piece size the data rows are built around.
        const int mib = 1 << 20;
        // Piece 0 means one write of the whole input; 4093 is odd, so it never divides a mebibyte
        // and piece boundaries fall at shifting offsets.
        for (const int piece : {0, 4093}) {
            const char* how = piece ? "in pieces" : "whole";
            QTest::addRow("empty, %s", how) << 0 << piece;
            QTest::addRow("one byte, %s", how) << 1 << piece;
            QTest::addRow("a piece less one byte, %s", how) << mib - 1 << piece;
            QTest::addRow("one piece, %s", how) << mib << piece;
            QTest::addRow("a piece and a byte, %s", how) << mib + 1 << piece;
            // 5 * 1048576 + 524288 = 5767168 bytes: five full deflater pieces and a half one.
            QTest::addRow("five and a half pieces, %s", how) << 5 * mib + mib / 2 << piece;
        }
    }
    void deflatedPartInflatesToItsBytes() {
        QFETCH(int, size);
        QFETCH(int, piece);
        const std::string input = sheetText(size_t(size));
        PartDeflater d;
        if (piece == 0) {
            d.write(input);
        } else {
            // substr clamps the final view, so the last write is shorter; for one byte there is a
            // single one-byte write, and for zero bytes none.
            for (size_t at = 0; at < input.size(); at += size_t(piece))
                d.write(std::string_view(input).substr(at, size_t(piece)));
        }
        const DeflatedPart out = d.finish();
        // finish must report the plain size and checksum as they went in, whatever the write sizes
        // were.
        QCOMPARE(out.size, uint64_t(input.size()));
        QCOMPARE(out.crc,
                 uint32_t(crc32(0, reinterpret_cast<const Bytef*>(input.data()), uInt(input.size()))));
        QVERIFY(inflateRaw(out.data, input.size()) == input);
        // Deflated on both cores with a shorter search, within 2 % of what zlib's level 5 makes
        // of it on one thread (how rewritten parts were deflated before).
        QVERIFY2(double(out.data.size()) <= 1.02 * double(oneThreadSize(input)) + 16,
                 qPrintable(QStringLiteral("%1 against %2").arg(out.data.size()).arg(oneThreadSize(input))));
    }

    void packageReadsBack() {
        const QString path = dir_.filePath("mixed.zip");
        // Empty entries both stored and deflated, plus a 3 MiB sheet that spans three of the
        // deflater's pieces.
        const std::vector<Stored> entries{{"[Content_Types].xml", "<Types/>", true},
                                          {"empty.bin", "", false},
                                          {"empty.xml", "", true},
                                          {"stored.txt", "stored as it is", false},
                                          {"xl/worksheets/sheet1.xml", sheetText(3 << 20), true}};
        QVERIFY(writeZip(path, entries));
        QString why;
        const auto read = readWithLibzip(path, why);
        QVERIFY2(read.size() == entries.size(), qPrintable(why));
        for (const Stored& s : entries)
            QVERIFY2(read.at(s.name) == s.bytes, s.name.c_str());
        // The script prints the entry count only when testzip found no bad entry.
        QCOMPARE(pythonCheck(path), QString::number(entries.size()));
    }

    // More entries than the end record can count: the ZIP64 end record and its locator say it.
    void manyEntriesTakeTheZip64End() {
        const QString path = dir_.filePath("many.zip");
        std::vector<Stored> entries;
        // 70000 is beyond 65535, the most a 16-bit entry count in the classic end record can hold;
        // even indices are deflated, odd ones stored.
        for (int i = 0; i < 70000; ++i)
            entries.push_back({"p/" + std::to_string(i), std::to_string(i * 7), i % 2 == 0});
        QVERIFY(writeZip(path, entries));
        QString why;
        const auto read = readWithLibzip(path, why);
        QVERIFY2(read.size() == entries.size(), qPrintable(why));
        // Spot-checks the last entry, whose bytes are "489993".
        QCOMPARE(read.at("p/69999"), std::to_string(69999 * 7));
        QCOMPARE(pythonCheck(path), QString::number(entries.size()));
    }

    // An entry must get exactly the bytes its header declared: the directory would lie otherwise.
    void entryBytesMustMatchTheHeader() {
        const int fd = ::open(QFile::encodeName(dir_.filePath("short.zip")).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ZipWriter zip(fd);
        ZipWriter::Entry e;
        e.name = "a";
        e.method = 0;
        e.compressedSize = e.size = 4;
        // Declares four bytes: five are refused with a throw, three then go through, and with the
        // entry one byte short both finish and a new begin throw.
        zip.begin(e);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, zip.data("12345"));
        zip.data("123");
        QVERIFY_THROWS_EXCEPTION(std::logic_error, zip.finish());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, zip.begin(e));
        ::close(fd);
    }
};

// Runs the slots under a QCoreApplication; the test needs no GUI.
QTEST_GUILESS_MAIN(TestOoxmlZipWriter)
#include "test_ooxml_zip_writer.moc"
