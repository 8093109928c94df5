// The one reader of package XML, for the reader of workbooks and for the writer alike: a
// strict, namespace-aware tokenizer that keeps every byte where it was written.
//
// It reads UTF-8 XML 1.0 as a conforming parser does and refuses, with a reason, what one
// would refuse: names, attributes, references, characters, nesting, namespaces and the prolog
// are all checked. What a spreadsheet part never holds and this route does not follow (another
// encoding, a name beyond ASCII, a document type with declarations of its own) is declined:
// the workbook goes to the office. Entity declarations are never expanded; a part that holds
// one is refused.
//
// Input may come in pieces: a token that runs past the bytes at hand is asked for again with
// more, and character data comes in pieces as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tl::ooxml {

// Equality of the names and namespaces handlers compare at every event: eight bytes at a time
// and inline, where a library call per comparison costs more than the comparing.
inline bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y)
            return false;
    }
    for (; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The namespaces the route compares names in.
namespace ns {
inline constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypes =
    "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kDrawing =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
inline constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
} // namespace ns

struct XmlAttr {
    std::string_view name;    // as written, prefix included
    std::string_view value;   // as written, references not expanded
    std::string_view ns;      // the namespace of a prefixed name; empty for an unprefixed one
    std::string_view local;   // the name without its prefix
    bool declaration = false; // xmlns or xmlns:p, which binds a namespace rather than naming a value
    bool plain = true;        // the value is its text: no reference, no white space XML changes
};

struct XmlToken {
    // Other: the prolog, comments, processing instructions and white space outside the root.
    enum class Kind { Start, End, Text, CData, Other, Eof, Error } kind = Kind::Eof;
    std::string_view raw;   // the whole token as written
    std::string_view name;  // element name as written (Start, End)
    std::string_view local; // without prefix
    std::string_view ns;    // the element's namespace (Start, End); empty when none; valid as
                            // long as the tokenizer that returned it
    bool selfClosing = false;
    bool plain = true; // Text: the text is `raw` itself (no reference, no carriage return)
    std::vector<XmlAttr> attrs;
    std::string error; // Error: why the part cannot be read

    // The element `local` of the reader's own namespace.
    bool is(std::string_view localName) const { return local == localName && ns == home; }
    // Attributes without a prefix, as SpreadsheetML names its own; raw values.
    std::string_view attr(std::string_view name) const;
    bool hasAttr(std::string_view name) const;
    // A prefixed attribute by its namespace.
    std::string_view attr(std::string_view nsUri, std::string_view localName) const;

    std::string_view home; // the namespace `is` compares with
};

// XML that is not well-formed, at `offset` of the input handed to XmlTokenizer::next.
struct XmlMalformed {
    std::string why;
    size_t offset;
};

class XmlTokenizer {
public:
    // `home`: the namespace of the elements XmlToken::is names.
    explicit XmlTokenizer(std::string_view home = {});
    // For one element `outer` returned whole, read again: no prolog, the namespaces bound
    // where `outer` stands.
    static XmlTokenizer fragmentOf(const XmlTokenizer& outer);

    enum class Step { Token, More, Done };
    // The next token of `input` from `at` on; `at` moves past it. `last`: nothing follows
    // `input`. More: the token runs past the input; call again with the same bytes from `at`
    // and more after them. Done: the document ended and the input was all read.
    // Throws XmlMalformed, or Declined for what this route leaves to the office.
    Step next(std::string_view input, size_t& at, bool last);
    const XmlToken& token() const { return tok_; }

    // Reads tokens on and hands each to `sink` (start, end, text for Text and CData, other),
    // as long as it returns true: the events of a part without a call per token. Returns as
    // next() does; Token when the sink asked to stop.
    template <typename Sink> Step pump(std::string_view input, size_t& at, bool last, Sink& sink);

private:
    [[noreturn]] static void fail(const char* why, size_t offset);
    void dropBindings(size_t keep);
    void outsideRoot(std::string_view s, size_t& at);
    struct Binding {
        std::string_view prefix; // empty: the default namespace
        std::string_view uri;    // empty: none
    };
    struct Open {
        size_t nameBegin;    // in openNames_
        size_t bindingsKept; // bindings_.size() before its start tag
        std::string_view ns;
    };
    bool prolog(std::string_view s, size_t& at, bool last);
    bool startTag(std::string_view s, size_t& at, bool last);
    bool endTag(std::string_view s, size_t& at, bool last);
    bool text(std::string_view s, size_t& at, bool last);
    bool markup(std::string_view s, size_t& at, bool last); // <! and <?
    bool doctype(std::string_view s, size_t& at, bool last);
    void bind(std::string_view s);
    std::string_view intern(std::string_view text);
    std::string_view resolve(std::string_view prefix, size_t offset);

    XmlToken tok_;
    bool started_ = false; // past the XML declaration
    bool rootSeen_ = false;
    bool rootClosed_ = false;
    bool doctypeSeen_ = false;
    bool externalSubset_ = false; // the document type names declarations outside the part
    std::string_view defaultNs_;  // of unprefixed element names, while defaultKnown_
    bool defaultKnown_ = false;
    std::vector<Open> open_;
    std::string openNames_;
    std::vector<Binding> bindings_;
    // Prefixes and namespaces, kept for the tokenizer's life so that a token's views stay valid
    // after the element that declared them closed.
    struct Pool {
        std::deque<std::string> texts;
        std::unordered_set<std::string_view> index;
    };
    std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};

template <typename Sink>
XmlTokenizer::Step XmlTokenizer::pump(std::string_view s, size_t& at, bool last, Sink& sink) {
    using Kind = XmlToken::Kind;
    for (;;) {
        tok_.attrs.clear();
        tok_.selfClosing = false;
        tok_.plain = true;
        // One at a time: a chained assignment makes the compiler read back what it just wrote
        // in halves, which stalls on every token.
        tok_.name = {};
        tok_.local = {};
        tok_.ns = {};
        const size_t begin = at;
        auto finish = [&](Kind kind) {
            tok_.kind = kind;
            tok_.raw = std::string_view(s.data() + begin, at - begin);
        };
        if (at >= s.size()) {
            if (!last)
                return Step::More;
            if (!rootClosed_)
                fail(rootSeen_ ? "unclosed token" : "no element found", at);
            tok_.kind = Kind::Eof;
            tok_.raw = {};
            return Step::Done;
        }
        if (!started_) {
            if (!prolog(s, at, last))
                return Step::More;
            started_ = true;
            if (at > begin) {
                finish(Kind::Other);
                if (!sink.other(tok_))
                    return Step::Token;
                continue;
            }
        }
        if (s[at] == '<') {
            if (at + 1 >= s.size()) {
                if (last)
                    fail("unclosed token", at);
                return Step::More;
            }
            const char c = s[at + 1];
            bool whole;
            bool go = true;
            if (c == '/') {
                whole = endTag(s, at, last);
                if (whole) {
                    finish(Kind::End);
                    go = sink.end(tok_);
                }
            } else if (c == '!' || c == '?') {
                const bool cdata = s.substr(at, 3) == "<![";
                whole = markup(s, at, last);
                if (whole) {
                    finish(cdata ? Kind::CData : Kind::Other);
                    go = cdata ? sink.text(tok_) : sink.other(tok_);
                }
            } else {
                whole = startTag(s, at, last);
                if (whole) {
                    finish(Kind::Start);
                    go = sink.start(tok_);
                }
            }
            if (!whole) {
                if (last)
                    fail("unclosed token", begin);
                at = begin;
                return Step::More;
            }
            if (!go)
                return Step::Token;
            continue;
        }
        if (open_.empty()) {
            outsideRoot(s, at);
            finish(Kind::Other);
            if (!sink.other(tok_))
                return Step::Token;
            continue;
        }
        if (!text(s, at, last))
            return Step::More;
        finish(Kind::Text);
        if (!sink.text(tok_))
            return Step::Token;
    }
}

// The tokenizer pulled token by token over a whole part, for those that copy a part through with
// only some tags or texts replaced, or look at a small part whole.
//
// Names are read as the reader reads them, namespaces included: an element is the one looked
// for only in the namespace it belongs to, and an attribute without a prefix is never the same
// as one with a prefix. Anything looser lets a foreign `<x:sheet>` or an `x:r` beside `r` make
// the writer change other cells than the reader read.
class XmlCursor {
public:
    // `home`: the namespace of the elements XmlToken::is names.
    XmlCursor(std::string_view doc, std::string_view home);
    // An element `outer` just read whole, read again with the namespaces bound where it stands.
    XmlCursor(std::string_view piece, const XmlCursor& outer);
    // A part read as it is inflated, never held whole: `source` fills the room it is given and
    // answers how many bytes it wrote, 0 at the end; what it throws comes out of next().
    using Source = std::function<size_t(char*, size_t)>;
    XmlCursor(Source source, std::string_view home);
    // The prolog, comments and processing instructions come back as Other, CDATA sections as
    // CData. What the tokenizer refuses or declines is an Error, and so is everything after it.
    const XmlToken& next();
    // Of an Error: whether the part was declined (the office reads it) rather than malformed.
    bool declined() const { return declined_; }
    // Read from a source, the tokens' views stay valid, and the bytes from one of them on stay
    // at hand, until release(): the reader then holds none of them any more.
    void release();
    // Where a token read since the last release begins, counted from the start of the part;
    // and the bytes from such a place up to the end of the last token read.
    size_t offsetOf(std::string_view raw) const;
    std::string_view since(size_t from) const {
        return doc_.substr(from - buffer_.base, pos_ - (from - buffer_.base));
    }
    size_t offset() const { return buffer_.base + pos_; }
    // The bytes at hand from the place reached on: at least `want` of them unless the part ends
    // first, or an error was read. For a caller that reads some elements itself.
    std::string_view ahead(size_t want);
    // Moves past `n` bytes of what ahead() gave. Only for whole elements that bind no namespace
    // and were read as well-formed before (by the workbook's reader): the tokenizer's state is
    // then what it would be after reading them, and they are not checked again.
    void skip(size_t n) { pos_ += n; }
    // Of a cursor over a whole document.
    std::string_view doc() const { return doc_; }

private:
    void refill();
    std::string_view doc_;
    size_t pos_ = 0;
    XmlTokenizer tokenizer_;
    XmlToken error_;
    bool failed_ = false;
    bool declined_ = false;
    // Reading from a source: the bytes at hand (doc_ views buffer_), where buffer_ starts in the
    // part, the first byte that may still be asked for, and the buffers read before since the
    // last release, whose bytes tokens may still view.
    Source source_;
    bool ended_ = true;
    struct Buffer {
        std::unique_ptr<char[]> bytes; // left uninitialized: the source writes them
        size_t size = 0, capacity = 0;
        size_t base = 0; // where its first byte stands in the part
        bool holds(const char* p) const { return p >= bytes.get() && p <= bytes.get() + size; }
    };
    Buffer buffer_;
    size_t pinned_ = 0;
    std::vector<Buffer> earlier_;
    std::vector<Buffer> spare_;
};

// Character data as the document means it: references expanded, line ends made "\n"; of a
// CDATA token, its content.
void appendXmlText(const XmlToken& text, std::string& out);
std::string xmlText(std::string_view raw);
// An attribute value as the document means it: references expanded, white space made spaces.
std::string xmlValue(std::string_view raw);
void appendXmlValue(std::string_view raw, std::string& out);

} // namespace tl::ooxml
