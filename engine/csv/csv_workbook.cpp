/*
 * Opens a CSV file as a workbook with one sheet that is read only as a stream. openCsvWorkbook
 * declines files whose sheet name would change, and then survey reads the file once to settle its
 * encoding, separator, record count and column count, or to decline it. CsvBook owns the resulting
 * Layout and a CsvSheet that refers to it. The sheet hands out decoded rows through readRows and
 * only stores which rows or columns go. saveAs then reads the source again through eachRecord and
 * writes the kept records or fields in their own bytes; read failures travel as CsvInputError and
 * turn into AppError with the line.
 */
#include "csv_workbook.h"

#include "csv_format.h"
#include "csv_stream.h"

#include "app_error.h"
#include "run_stop.h"
#include "save_folder.h"
#include "workbook_limits.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <unistd.h>
#include <vector>

namespace tl::csv {

namespace {

using Encoding = CsvFormat::Encoding;

// The start of a file that the separator is told from: the first records of any usual file.
constexpr qsizetype kHead = 16 << 20;
// Output is gathered to at least this many bytes before each write.
constexpr qsizetype kWriteBlock = 1 << 20;

// Windows-1252's characters for the bytes 0x80 to 0x9F (0 where it defines none; such a file is
// read as ISO 8859-1, which maps every byte to itself).
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// A record may take this much before the file fails: its bytes, and its texts twice over.
qsizetype longestRecord() {
    // An eighth of the workbook memory limit, never below 1 MB; CsvRecordStream fails any record
    // longer than this.
    return qsizetype(std::max<long long>(WorkbookMemoryLimit() / 8, 1 << 20));
}

bool isUtf16(Encoding e) {
    return e == Encoding::Utf16Le || e == Encoding::Utf16Be;
}

qsizetype lineEndSize(CsvLineEnd end) {
    // The bytes of the record's line end, which write copies from the end of the record's bytes: 2
    // for CRLF, 0 for none, 1 for any other.
    return end == CsvLineEnd::CrLf ? 2 : end == CsvLineEnd::None ? 0 : 1;
}

// What the open pass learned of a file.
struct Layout {
    QString path;
    Encoding encoding = Encoding::Utf8;
    // Skipped before the first record on every read, and copied as it is to the top of a saved
    // file.
    qsizetype bomSize = 0;
    char separator = ',';
    bool latin1 = false; // single-byte text read as ISO 8859-1 rather than Windows-1252
    // Counted by survey; a file with no records still shows one row through lastUsedRow.
    qint64 records = 0;
    int columns = 1;
};

// Calls `each(record, bytes, line)` for every record of the file.
template <class Each> void eachRecord(const Layout& layout, Each&& each) {
    QFile file(layout.path);
    // Each call opens the file anew, so survey, readRows and write each read it from just past the
    // BOM.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(layout.bomSize))
        throw CsvInputError{0, file.errorString()};
    CsvRecordStream stream(file, layout.encoding, layout.separator, longestRecord());
    CsvRecord record;
    QByteArrayView bytes;
    // A stop is answered within a few thousand records, however long the file: on opening,
    // scanning and saving alike.
    constexpr unsigned kRecordsBetweenStopChecks = 4096;
    for (unsigned n = 1; stream.next(record, bytes); ++n) {
        if (n % kRecordsBetweenStopChecks == 0)
            ThrowIfStopped();
        // A false return from `each` ends the read early and skips the device-error check below.
        if (!each(record, bytes, stream.line()))
            return;
    }
    // The stream takes an empty read as the end, so a device error can only be seen here.
    if (file.error() != QFileDevice::NoError)
        throw CsvInputError{stream.line(), file.errorString()};
}

QString lineText(const CsvInputError& e) {
    // With no line known (0, as for a failed open) only the reason is given, with a full stop
    // either way.
    return e.line > 0 ? QStringLiteral("line %1: %2.").arg(e.line).arg(e.why) : e.why + u'.';
}

class CsvSheet : public Worksheet, public StreamedSheet {
public:
    CsvSheet(const Layout& layout, QString name) : layout_(layout), name_(std::move(name)) {}

    QString name() const override { return name_; }
    int lastUsedRow() override { return int(std::max<qint64>(layout_.records, 1)); }
    int lastUsedColumn() override { return layout_.columns; }
    // Only readRows gives texts. Cell access and deletions throw, and deletions arrive through
    // dropLines instead.
    QString cellText(int, int) override { throw notCellByCell(); }
    void deleteRow(int) override { throw notCellByCell(); }
    void deleteColumn(int) override { throw notCellByCell(); }
    bool textsSurviveDeletions() override { return true; }
    StreamedSheet* streamed() override { return this; }

    void readRows(const std::function<void(int row, std::span<const QStringView> texts)>& row) override {
        // Stateless, so each field is decoded on its own and nothing carries over from one field
        // to the next.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString texts;
        std::vector<qsizetype> ends;
        std::vector<QStringView> views;
        const bool singleByte = layout_.encoding == Encoding::SingleByte;
        int number = 0;
        try {
            eachRecord(layout_, [&](const CsvRecord& record, QByteArrayView bytes, qint64) {
                // One buffer holds all of a record's field texts end to end; it grows only when a
                // record needs more and is reused after that.
                if (texts.capacity() < bytes.size())
                    texts.reserve(bytes.size());
                // Sized to the record's byte count: a single-byte char gives one QChar, and UTF-8
                // gives no more UTF-16 units than it has bytes.
                texts.resize(bytes.size());
                QChar* out = texts.data();
                ends.clear();
                for (const auto& f : record.fields) {
                    QChar* start = out;
                    if (singleByte) {
                        for (char c : f.text) {
                            const uchar u = uchar(c);
                            // Bytes 0x80 to 0x9F take the table's characters unless the file holds
                            // a byte Windows-1252 leaves undefined. A zero entry keeps the byte
                            // itself.
                            const char16_t high =
                                u >= 0x80 && u < 0xA0 && !layout_.latin1 ? kWindows1252High[u - 0x80] : 0;
                            *out++ = QChar(high ? high : char16_t(u));
                        }
                    } else {
                        out = utf8.appendToBuffer(out, f.text);
                    }
                    // The office holds every line break inside quotes as LF.
                    if (f.quoted && f.text.contains('\r')) {
                        // Compacted in place: a CRLF keeps only its LF, and a lone CR becomes an
                        // LF. For example, a CR LF b CR c gives a LF b LF c.
                        QChar* to = start;
                        for (QChar* from = start; from < out; ++from) {
                            if (*from == u'\r' && from + 1 < out && from[1] == u'\n')
                                continue;
                            *to++ = *from == u'\r' ? QChar(u'\n') : *from;
                        }
                        out = to;
                    }
                    // Offsets where each field ends; the views are built after all fields are
                    // written, when the buffer no longer moves.
                    ends.push_back(out - texts.data());
                }
                views.clear();
                qsizetype begin = 0;
                for (qsizetype end : ends) {
                    views.emplace_back(texts.constData() + begin, end - begin);
                    begin = end;
                }
                // Rows are numbered from 1 in file order, and the views hold only for this call.
                row(++number, views);
                return true;
            });
        } catch (const CsvInputError& e) {
            throw AppError(
                QStringLiteral("The workbook %1 could not be read: %2").arg(layout_.path, lineText(e)));
        }
    }

    void dropLines(bool rows, std::vector<int> lines) override {
        // Only stored here; write applies them when the book is saved.
        rows_ = rows;
        dropped_ = std::move(lines);
    }

    bool rowsDropped() const { return rows_; }
    const std::vector<int>& dropped() const { return dropped_; }

private:
    AppError notCellByCell() const {
        return AppError(QStringLiteral("The text file %1 is read from the top only.").arg(layout_.path));
    }

    // Refers to the owning CsvBook's layout_.
    const Layout& layout_;
    QString name_;
    bool rows_ = true;
    std::vector<int> dropped_;
};

class CsvBook : public Workbook {
public:
    // layout_ is declared before sheet_, so the Layout is built before the sheet takes its
    // reference to it.
    explicit CsvBook(Layout layout, QString sheetName)
        : layout_(std::move(layout)), sheet_(layout_, std::move(sheetName)) {}

    int worksheetCount() override { return 1; }
    Worksheet& worksheet(int index) override {
        // The only sheet has index 1; any other index fails with error 9.
        if (index != 1)
            throw AppError(QStringLiteral("Subscript out of range"), 9);
        return sheet_;
    }

    void saveAs(const QString& fileName) override {
        // Written as the other routes save: whole, then moved over the target.
        SaveThroughPrivateFolder(fileName, [&](QFile& out) {
            try {
                write(out);
            } catch (const CsvInputError& e) {
                throw AppError(
                    QStringLiteral("The workbook could not be saved as %1: the source changed or cannot "
                                   "be read (%2).")
                        .arg(fileName, lineText(e).chopped(1)));
            }
        });
    }

private:
    void write(QFile& out) {
        QByteArray block;
        auto flush = [&] {
            if (out.write(block) != block.size())
                throw AppError(QStringLiteral("The workbook could not be saved: ") + out.errorString() +
                               u'.');
            block.clear();
        };
        // The BOM is copied from the source's own bytes, so the saved file carries the same mark.
        if (layout_.bomSize > 0) {
            QFile source(layout_.path);
            if (!source.open(QIODevice::ReadOnly))
                throw CsvInputError{0, source.errorString()};
            block += source.read(layout_.bomSize);
        }
        const bool utf16 = isUtf16(layout_.encoding);
        const bool bigEndian = layout_.encoding == Encoding::Utf16Be;
        const std::vector<int>& dropped = sheet_.dropped();
        const bool rows = sheet_.rowsDropped();
        // `dropped` is walked once, forward, against the record number, so its row numbers must be
        // ascending.
        auto gone = dropped.begin();
        int number = 0;
        QByteArray kept;
        eachRecord(layout_, [&](const CsvRecord& record, QByteArrayView bytes, qint64) {
            ++number;
            QByteArrayView written = bytes;
            if (rows) {
                if (gone != dropped.end() && *gone == number) {
                    ++gone;
                    return true;
                }
            } else if (!dropped.empty()) {
                // The fields that stay, each as it was written, then the record's own line end.
                kept.clear();
                bool first = true;
                // Column numbers count from 1, and the walk starts again for each record. For
                // example, fields a, b, c with column 2 dropped give a, the separator, c, and then
                // the line end.
                auto column = dropped.begin();
                for (size_t i = 0; i < record.fields.size(); ++i) {
                    while (column != dropped.end() && *column < int(i) + 1)
                        ++column;
                    if (column != dropped.end() && *column == int(i) + 1)
                        continue;
                    if (!first)
                        kept += layout_.separator;
                    first = false;
                    const auto& f = record.fields[i];
                    // f.begin and f.end are offsets into the record's bytes.
                    kept += bytes.sliced(f.begin, f.end - f.begin);
                }
                kept += bytes.last(lineEndSize(record.lineEnd));
                written = kept;
            }
            // Records are held as UTF-8, so UTF-16 files are encoded back in the file's byte
            // order.
            if (utf16)
                block += encodeUtf16(QString::fromUtf8(written), bigEndian);
            else
                block += written;
            if (block.size() >= kWriteBlock)
                flush();
            return true;
        });
        // Writes whatever is left below the block size, including the BOM of a file with no
        // records.
        flush();
    }

    Layout layout_;
    CsvSheet sheet_;
};

// Reads the file once: how it is written, and whether the office shows each field as this
// route reads it. Returns why not (empty when it does).
QString survey(Layout& layout) {
    QFile file(layout.path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(CannotOpenWorkbookText(layout.path, file.errorString() + u'.'));
    const QByteArray head = file.read(kHead);
    // Judged on the first 8 bytes at most.
    if (looksBinary(head.first(std::min<qsizetype>(head.size(), 8))))
        return QStringLiteral("it is a binary workbook under a text name");
    QByteArray headText = head;
    if (head.startsWith("\xEF\xBB\xBF")) {
        layout.encoding = Encoding::Utf8Bom;
        layout.bomSize = 3;
    } else if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
        // With no BOM, utf16ByNuls may still choose UTF-16, and bomSize then stays 0.
        layout.encoding = head.startsWith("\xFE\xFF") ? Encoding::Utf16Be : Encoding::Utf16Le;
        layout.bomSize = 2;
    } else if (const auto bigEndian = utf16ByNuls(head)) {
        layout.encoding = *bigEndian ? Encoding::Utf16Be : Encoding::Utf16Le;
    }
    headText = head.sliced(layout.bomSize);
    if (isUtf16(layout.encoding)) {
        QStringDecoder decode(layout.encoding == Encoding::Utf16Be ? QStringDecoder::Utf16BE
                                                                   : QStringDecoder::Utf16LE);
        // Only whole code units are decoded; an odd last byte of the head is left out.
        headText = QString(decode(QByteArrayView(headText).first(headText.size() & ~qsizetype(1)))).toUtf8();
    }
    // The second argument says whether the head is the whole file.
    const auto separator = chooseSeparator(headText, file.size() <= kHead);
    if (!separator)
        return QStringLiteral("its first lines are too long to tell its separator from");
    layout.separator = *separator;

    for (;;) {
        QString why;
        bool again = false;
        // Reset for each attempt, since a retry reads from the start.
        layout.records = 0;
        layout.columns = 1;
        layout.latin1 = false;
        try {
            eachRecord(layout, [&](const CsvRecord& record, QByteArrayView bytes, qint64 line) {
                // Plain UTF-8 is only a guess, so the first invalid record switches the file to
                // single-byte text and restarts the read. The loop runs at most twice, since
                // SingleByte never asks for another read.
                if (layout.encoding == Encoding::Utf8 && !isUtf8(bytes)) {
                    // Not UTF-8 after all: single-byte text, read from the start again.
                    layout.encoding = Encoding::SingleByte;
                    again = true;
                    return false;
                }
                if (layout.encoding == Encoding::Utf8Bom && !isUtf8(bytes))
                    throw CsvInputError{line, QStringLiteral("it is not valid UTF-8")};
                if (layout.encoding == Encoding::SingleByte && !layout.latin1)
                    layout.latin1 = undefinedInWindows1252(bytes);
                if (bytes.contains('\0')) {
                    why = QStringLiteral("line %1 holds a NUL character").arg(line);
                    return false;
                }
                for (const auto& f : record.fields) {
                    const bool spacedQuote =
                        !f.quoted && f.text.startsWith(' ') && f.text.trimmed().startsWith('"');
                    if (f.strayQuote || spacedQuote) {
                        why = QStringLiteral("line %1 has quotes that readers take in different ways")
                                  .arg(line);
                        return false;
                    }
                }
                // Records are kept below INT_MAX, since rows are numbered as int.
                if (++layout.records >= std::numeric_limits<int>::max())
                    throw CsvInputError{line, QStringLiteral("the file has more lines than can be counted")};
                layout.columns =
                    std::max(layout.columns, int(std::min<size_t>(record.fields.size(), 1 << 30)));
                return true;
            });
        } catch (const CsvInputError& e) {
            if (isUtf16(layout.encoding) && layout.bomSize == 0)
                return e.why; // only its NULs made it look like UTF-16
            throw AppError(CannotOpenWorkbookText(layout.path, lineText(e)));
        }
        // An empty `why` means every record passed, which openCsvWorkbook takes as acceptance.
        if (!again)
            return why;
    }
}

} // namespace

std::unique_ptr<Workbook> openCsvWorkbook(const QString& path, QString* declined) {
    Layout layout;
    // The absolute path lets later reads open the same file whatever the working directory is.
    layout.path = QFileInfo(path).absoluteFilePath();
    // The office names the one sheet after the file; characters a sheet name cannot hold it
    // would change.
    const QString name = QFileInfo(path).completeBaseName();
    static const QString kNotInSheetNames = QStringLiteral("[]*?:/\\");
    if (name.isEmpty() || name.startsWith(u'\'') || name.endsWith(u'\'') ||
        std::any_of(name.begin(), name.end(), [](QChar c) { return kNotInSheetNames.contains(c); })) {
        *declined = QStringLiteral("the office would rename its sheet");
        return nullptr;
    }
    // survey throws AppError when the file cannot be opened or read.
    const QString why = survey(layout);
    if (!why.isEmpty()) {
        *declined = why;
        return nullptr;
    }
    return std::make_unique<CsvBook>(std::move(layout), name);
}

} // namespace tl::csv
