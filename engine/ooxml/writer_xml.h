// A small pull reader over XML text that keeps every byte where it was, so a part can be copied
// through with only some tags or texts replaced. It expects a document that a conforming parser
// already accepted; on anything else it stops and says so instead of guessing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tl::ooxml {

struct XmlAttr {
    std::string_view name;  // as written, prefix included
    std::string_view value; // raw, entities not expanded
};

struct XmlToken {
    enum class Kind { Start, End, Text, Other, Eof, Error } kind = Kind::Eof;
    std::string_view raw;   // the whole token as written
    std::string_view name;  // element name as written (Start, End)
    std::string_view local; // without prefix
    bool selfClosing = false;
    std::vector<XmlAttr> attrs;

    std::string_view attr(std::string_view localName) const;
    bool hasAttr(std::string_view localName) const;
};

class XmlCursor {
public:
    explicit XmlCursor(std::string_view doc) : doc_(doc) {}
    // Comments, processing instructions, CDATA and the prolog come back as Other.
    const XmlToken& next();
    size_t offset() const { return pos_; }
    std::string_view doc() const { return doc_; }

private:
    std::string_view doc_;
    size_t pos_ = 0;
    XmlToken tok_;
};

std::string xmlUnescape(std::string_view raw);
std::string xmlEscapeText(std::string_view text);
std::string xmlEscapeAttr(std::string_view text);

// A start tag written again with some attribute values replaced (raw values, already escaped)
// and others removed (value == nullptr is represented by removing from the list).
struct AttrEdit {
    std::string_view name; // local name
    std::string value;     // escaped
    bool remove = false;
};
std::string rewriteStartTag(const XmlToken& tag, const std::vector<AttrEdit>& edits);

} // namespace tl::ooxml
