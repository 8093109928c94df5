// Many texts held end to end in one buffer, for the workbook's shared strings, each sheet's own
// strings and the texts rendered for cells.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::ooxml {

// Texts in UTF-8, end to end in one buffer, with where each ends: a text costs its bytes and four
// more, where a QString of its own costs a list slot and a heap block of its UTF-16 (about six
// times as much for the short texts cells hold). A QString is made each time one is asked for.
// Ends are 32-bit: texts past 4 GB in all are refused, the store left as it was.
class TextStore {
public:
    std::uint32_t size() const { return std::uint32_t(ends_.size()); }

    // Adds a text read as UTF-8 (its QString is what QString::fromUtf8 makes of it); its number.
    std::optional<std::uint32_t> add(std::string_view utf8);
    // Adds a text exactly as it is, a lone surrogate or a leading byte-order mark included.
    std::optional<std::uint32_t> add(const QString& text);

    // The buffer a text may be written into in place: what was appended since the last text
    // ended becomes the next text with close().
    std::string& open() { return bytes_; }
    bool anyOpen() const { return bytes_.size() > end(size()); }
    std::optional<std::uint32_t> close();

    QString text(std::uint32_t i) const;
    // The bytes the store holds for a text: its UTF-8 as added, unless UTF-8 would not carry it.
    std::string_view bytesOf(std::uint32_t i) const {
        return std::string_view(bytes_).substr(end(i), ends_[i] - end(i));
    }
    std::size_t bytes(std::uint32_t i) const { return ends_[i] - end(i); }
    // The text in UTF-8 as QString::toStdString() gives it.
    std::string utf8(std::uint32_t i) const;
    bool equals(std::uint32_t i, const QString& text) const;

    // What the buffers have taken, for the memory budget.
    std::size_t room() const { return bytes_.capacity() + ends_.capacity() * sizeof(std::uint32_t); }
    void reserve(std::size_t bytes, std::size_t texts);
    // Frees everything.
    void clear();

private:
    std::size_t end(std::uint32_t count) const { return count > 0 ? ends_[count - 1] : 0; }
    bool isWide(std::uint32_t i) const;

    std::string bytes_;
    std::vector<std::uint32_t> ends_;
    // The texts UTF-8 does not carry unchanged, held as their UTF-16 units; ascending.
    std::vector<std::uint32_t> wide_;
};

// The UTF-16 units of what QString::fromUtf8 makes of valid UTF-8.
qsizetype utf16Units(std::string_view utf8);

// Why a workbook whose texts pass what a TextStore holds goes to the office.
QString tooMuchText();

} // namespace tl::ooxml
