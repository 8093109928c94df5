/*
 * Turns file-name bytes into text without losing any: each valid UTF-8 sequence decodes to its
 * character, and each other byte becomes one lone surrogate. The two later routines find those
 * surrogates again, telling them apart from halves of real characters, to report or print them.
 */
#include "name_text.h"

namespace tl {

namespace {

constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

// The length of the valid UTF-8 sequence at `at`, or 0. Overlong forms, surrogates and code
// points past U+10FFFF are not valid.
int sequenceLength(QByteArrayView bytes, qsizetype at, char32_t& code) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes is invalid, so only its lead byte is escaped and
    // decoding resumes at the next byte.
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Example: 0xC0 0x80 decodes to 0, below its minimum 0x80, so it is rejected as overlong and
    // 0xC0 is escaped.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString DecodeNameBytes(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t code = 0;
        const int length = sequenceLength(bytes, at, code);
        if (length == 0) {
            // Bytes below 0x80 always decode, so only bytes 0x80 to 0xFF land here, which keeps
            // every escape between kFirstEscape and kLastEscape.
            text += QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[at])));
            ++at;
            continue;
        }
        text += QString::fromUcs4(&code, 1);
        at += length;
    }
    return text;
}

bool HoldsUndecodedBytes(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A high surrogate before it would make it half of a real character.
        if (c >= kFirstEscape && c <= kLastEscape && (i == 0 || !text[i - 1].isHighSurrogate()))
            return true;
    }
    return false;
}

QString ShownName(QStringView text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Example: U+DCC3 prints as \xC3; escapes lie between 0x80 and 0xFF, so each already has
        // two hex digits.
        if (c >= kFirstEscape && c <= kLastEscape && (i == 0 || !text[i - 1].isHighSurrogate()))
            shown +=
                QStringLiteral("\\x") + QString::number(c - 0xDC00, 16).toUpper().rightJustified(2, u'0');
        else
            shown += text[i];
    }
    return shown;
}

} // namespace tl
