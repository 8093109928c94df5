/*
 * Turns a device's bytes into CSV records one at a time while holding only a sliding buffer. fill
 * drops the bytes next has already handed out, then appends up to a block. next runs the tokenizer
 * on what remains and takes a record only when it ends before the buffer does or the device is
 * done. UTF-16 input is decoded in fill and held as UTF-8, with an odd byte or a trailing high
 * surrogate kept in carry_ for the next block. nextLine_ adds up the line breaks of the records
 * handed out, so that line() and errors name lines of the file.
 */
#include "csv_stream.h"

#include <QString>
#include <algorithm>

namespace tl::csv {

namespace {

constexpr qsizetype kBlock = 1 << 20;

// Counts line ends as the file has them: an LF, a CRLF counted once at its LF, and a lone CR. For
// example, "a\r\nb\rc\n" gives 3.
qint64 lineBreaksIn(QByteArrayView bytes) {
    qint64 n = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n')
            ++n;
        else if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            ++n;
    }
    return n;
}

} // namespace

CsvRecordStream::CsvRecordStream(QIODevice& device, CsvFormat::Encoding encoding, char separator,
                                 qsizetype longestRecord)
    : device_(device), encoding_(encoding), separator_(separator), longest_(longestRecord) {}

void CsvRecordStream::fill(qsizetype atLeast) {
    // Dropping the bytes already returned keeps the buffer near one record plus a block, and it
    // also invalidates any view handed out before.
    if (pos_ > 0) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    const qsizetype want = std::max(kBlock, atLeast);
    QByteArray block = device_.read(want);
    // An empty read is taken as the end; anything still carried then can never be completed.
    if (block.isEmpty()) {
        end_ = true;
        if (!carry_.isEmpty())
            throw CsvInputError{nextLine_, QStringLiteral("it ends inside a UTF-16 character")};
        return;
    }
    const bool utf16 = encoding_ == CsvFormat::Encoding::Utf16Le || encoding_ == CsvFormat::Encoding::Utf16Be;
    if (!utf16) {
        buffer_ += block;
        return;
    }
    const bool bigEndian = encoding_ == CsvFormat::Encoding::Utf16Be;
    block.prepend(carry_);
    carry_.clear();
    const qsizetype units = block.size() / 2;
    QString text(units, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const uchar*>(block.constData());
    qsizetype out = 0;
    for (qsizetype i = 0; i < units; ++i) {
        const uchar a = p[2 * i], b = p[2 * i + 1];
        const char16_t u = bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
        const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
        const bool afterHigh = out > 0 && text[out - 1].isHighSurrogate();
        // A low surrogate must follow a high one, and a high one must be followed by a low one.
        // The line named adds the breaks in the unread buffer and in this block's decoded part.
        if (low != afterHigh)
            throw CsvInputError{nextLine_ + lineBreaksIn(buffer_.sliced(pos_)) +
                                    lineBreaksIn(QStringView(text).first(out).toUtf8()),
                                QStringLiteral("it is not UTF-16 text throughout")};
        if (high && i + 1 == units) {
            carry_ = block.sliced(2 * i);
            break;
        }
        text[out++] = QChar(u);
    }
    if (block.size() % 2 != 0)
        carry_ += block.back();
    text.truncate(out);
    buffer_ += text.toUtf8();
}

bool CsvRecordStream::next(CsvRecord& record, QByteArrayView& bytes) {
    if (buffer_.size() - pos_ == 0 && !end_)
        fill(0);
    for (;;) {
        const QByteArrayView rest = QByteArrayView(buffer_).sliced(pos_);
        if (rest.isEmpty() && end_)
            return false;
        CsvTokenizer tokenizer(rest, separator_);
        tokenizer.next(record);
        // A record that reaches the end of what was read may go on (a CR may have its LF next).
        if (record.end < rest.size() || end_) {
            bytes = rest.first(record.end);
            line_ = nextLine_;
            nextLine_ += lineBreaksIn(bytes);
            pos_ += record.end;
            return true;
        }
        // A partial record already over the limit fails here instead of making the buffer grow
        // again.
        if (rest.size() > longest_)
            throw CsvInputError{
                nextLine_,
                QStringLiteral("the line is longer than the %1 MB a line may take here").arg(longest_ >> 20)};
        // Grown by what is held already, so a long record is read again only a few times.
        fill(rest.size());
    }
}

} // namespace tl::csv
