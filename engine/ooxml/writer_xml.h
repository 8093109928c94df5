// A small pull reader over XML text that keeps every byte where it was, so a part can be copied
// through with only some tags or texts replaced. It expects a document that a conforming parser
// already accepted; on anything else it stops and says so instead of guessing.
//
// Names are read as the reader reads them, namespaces included: an element is the one the
// writer looks for only in the namespace it belongs to, and an attribute without a prefix is
// never the same as one with a prefix. Anything looser lets a foreign `<x:sheet>` or an
// `x:r` beside `r` make the writer change other cells than the reader read.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tl::ooxml {

struct XmlAttr {
    std::string_view name;  // as written, prefix included
    std::string_view value; // raw, entities not expanded
    std::string_view ns;    // namespace of a prefixed name; empty for an unprefixed one
};

// The namespaces the writer compares names in.
namespace ns {
inline constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypes =
    "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kDrawing =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
} // namespace ns

struct XmlToken {
    enum class Kind { Start, End, Text, Other, Eof, Error } kind = Kind::Eof;
    std::string_view raw;   // the whole token as written
    std::string_view name;  // element name as written (Start, End)
    std::string_view local; // without prefix
    std::string_view ns;    // the element's namespace (Start, End); empty when none
    bool selfClosing = false;
    std::vector<XmlAttr> attrs;

    // The element `local` of the cursor's own namespace.
    bool is(std::string_view localName) const { return local == localName && ns == home; }
    // Attributes without a prefix, as SpreadsheetML names its own.
    std::string_view attr(std::string_view name) const;
    bool hasAttr(std::string_view name) const;
    // A prefixed attribute by its namespace.
    std::string_view attr(std::string_view nsUri, std::string_view localName) const;

    std::string_view home; // the namespace `is` compares with
};

class XmlCursor {
public:
    // `home`: the namespace of the elements XmlToken::is names.
    XmlCursor(std::string_view doc, std::string_view home);
    // A piece of the document `outer` is reading, with the namespaces bound where it stands.
    XmlCursor(std::string_view piece, const XmlCursor& outer);
    // Comments, processing instructions, CDATA and the prolog come back as Other. A prefix
    // without a binding is an Error, as it is to a conforming parser.
    const XmlToken& next();
    size_t offset() const { return pos_; }
    std::string_view doc() const { return doc_; }

private:
    // Views into the document, or into `unescaped_` for a name written with references: a
    // token copied out of the cursor keeps a valid namespace as long as the document.
    struct Binding {
        std::string_view prefix; // empty: the default namespace
        std::string_view uri;
    };
    bool bind(); // the declarations of the start tag in tok_; false when one is malformed
    bool resolve(std::string_view prefix, bool element, std::string_view& uri) const;

    std::string_view doc_;
    size_t pos_ = 0;
    XmlToken tok_;
    std::vector<Binding> bindings_;
    std::vector<size_t> scopes_; // bindings_.size() at each open element's start
    std::shared_ptr<std::deque<std::string>> unescaped_ = std::make_shared<std::deque<std::string>>();
    bool popPending_ = false; // the last token was an end tag or a self-closing start
};

std::string xmlUnescape(std::string_view raw);
std::string xmlEscapeText(std::string_view text);

// A start tag written again with some attribute values replaced (raw values, already escaped)
// and others removed (value == nullptr is represented by removing from the list).
struct AttrEdit {
    std::string_view name; // an unprefixed attribute's name
    std::string value;     // escaped
    bool remove = false;
};
std::string rewriteStartTag(const XmlToken& tag, const std::vector<AttrEdit>& edits);

} // namespace tl::ooxml
