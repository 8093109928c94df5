// What the writer writes into package XML: texts escaped, start tags with some values replaced.
// It reads parts with XmlCursor, so that a part is copied through with every byte it does not
// change kept.
#pragma once

#include "xml_tokenizer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::ooxml {

std::string xmlEscapeText(std::string_view text);
// A number as a part stores it (a cell's result, a chart's cached point): the shortest text that
// reads back as the same value.
std::string storedNumberText(double value);

// A start tag written again with some attribute values replaced (raw values, already escaped)
// and others removed (value == nullptr is represented by removing from the list).
struct AttrEdit {
    std::string_view name; // an unprefixed attribute's name
    std::string value;     // escaped
    bool remove = false;
    bool add = false; // written at the tag's end when the tag lacks the attribute
};
std::string rewriteStartTag(const XmlToken& tag, const std::vector<AttrEdit>& edits);

// The character data of an element whose start tag was just read, up to its end tag, and where
// it stands in the part; nothing when the element holds anything but text.
struct ElementText {
    std::string text;
    size_t at = 0, size = 0; // the bytes written for it
};
std::optional<ElementText> elementText(XmlCursor& cur, const XmlToken& start);

// The bytes of a part with some spans replaced; spans in order, none overlapping.
struct Splice {
    size_t at, size;
    std::string text;
};
std::string spliced(std::string_view doc, std::vector<Splice>& splices);

} // namespace tl::ooxml
