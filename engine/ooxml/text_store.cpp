/*
 * Keeps texts end to end in one byte buffer, with ends_ holding the cumulative end of each, so
 * text i lies between end(i) and ends_[i]. A text comes in either whole through add, or written
 * into the open buffer and then sealed with close; add refuses while such a text is pending. Texts
 * that UTF-8 would not carry unchanged are stored as raw UTF-16 units and their numbers listed in
 * wide_, which text and utf8 consult to decode them.
 */
#include "text_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tl::ooxml {

namespace {
constexpr std::size_t kMostBytes = std::numeric_limits<std::uint32_t>::max();

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}
} // namespace

std::optional<std::uint32_t> TextStore::add(std::string_view utf8) {
    // The limit is checked by subtraction, so the check itself cannot overflow.
    if (anyOpen() || utf8.size() > kMostBytes - bytes_.size())
        return std::nullopt;
    bytes_.append(utf8);
    ends_.push_back(std::uint32_t(bytes_.size()));
    return size() - 1;
}

std::optional<std::uint32_t> TextStore::add(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // UTF-8 cannot carry a lone surrogate (it becomes '?'), and QString::fromUtf8 drops a
    // leading byte-order mark: such a text keeps its UTF-16 units.
    if (QString::fromUtf8(utf8) == text)
        return add(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    const std::size_t bytes = std::size_t(text.size()) * sizeof(char16_t);
    if (anyOpen() || bytes > kMostBytes - bytes_.size())
        return std::nullopt;
    bytes_.append(reinterpret_cast<const char*>(text.utf16()), bytes);
    ends_.push_back(std::uint32_t(bytes_.size()));
    // Numbers are handed out in rising order, so wide_ stays sorted for the binary search in
    // isWide.
    wide_.push_back(size() - 1);
    return size() - 1;
}

std::optional<std::uint32_t> TextStore::close() {
    if (bytes_.size() > kMostBytes) {
        // When the total is too large, the bytes written since the last text are cut off, leaving
        // the store as it was.
        bytes_.resize(end(size()));
        return std::nullopt;
    }
    ends_.push_back(std::uint32_t(bytes_.size()));
    return size() - 1;
}

bool TextStore::isWide(std::uint32_t i) const {
    return !wide_.empty() && std::binary_search(wide_.begin(), wide_.end(), i);
}

QString TextStore::text(std::uint32_t i) const {
    const std::string_view b = bytesOf(i);
    if (isWide(i)) {
        QString out(qsizetype(b.size() / sizeof(char16_t)), Qt::Uninitialized);
        std::memcpy(out.data(), b.data(), b.size());
        return out;
    }
    return QString::fromUtf8(b.data(), qsizetype(b.size()));
}

std::string TextStore::utf8(std::uint32_t i) const {
    const std::string_view b = bytesOf(i);
    // ASCII is copied straight; anything else goes through QString, so the result matches
    // toStdString.
    if (!isWide(i) && isAscii(b))
        return std::string(b);
    return text(i).toStdString();
}

bool TextStore::equals(std::uint32_t i, const QString& text) const {
    return this->text(i) == text;
}

void TextStore::reserve(std::size_t bytes, std::size_t texts) {
    bytes_.reserve(bytes);
    ends_.reserve(texts);
}

void TextStore::clear() {
    // Swapping with empty containers releases their capacity, which clear() alone would keep.
    std::string().swap(bytes_);
    std::vector<std::uint32_t>().swap(ends_);
    std::vector<std::uint32_t>().swap(wide_);
}

qsizetype utf16Units(std::string_view utf8) {
    // Example: "a", "é" (two bytes) and a four-byte character count 1 + 1 + 2 = 4 units.
    qsizetype units = 0;
    for (const char c : utf8) {
        const auto b = (unsigned char)c;
        // A lead byte starts a unit, one of four bytes a pair of them; continuations none.
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    // QString::fromUtf8 drops a leading byte-order mark, so its unit is not counted.
    if (utf8.starts_with("\xEF\xBB\xBF"))
        --units;
    return units;
}

QString tooMuchText() {
    return QStringLiteral("more text than the native route can hold");
}

} // namespace tl::ooxml
