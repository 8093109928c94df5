/*
 * Checks XML for well-formedness and cuts it into tokens that view the input bytes, scanning a
 * window that may end in the middle of a token. Each scanning method (prolog, markup, doctype,
 * text, startTag, endTag) returns false when the bytes at hand run out before its token is whole;
 * it leaves `at` where it was, so the same token is scanned again once more input has arrived, and
 * it moves `at` only when it returns true. Bad input throws XmlMalformed with a byte offset. Input
 * that this reader refuses to handle, though it may be well-formed, throws Declined. Namespace
 * bindings and the names of open elements stay on the tokenizer between calls. XmlCursor pulls one
 * token at a time from memory or from a Source, and the expand helpers at the end turn a checked
 * raw span into its text.
 */
#include "xml_tokenizer.h"

#include "ascii.h"

#include "ooxml_declined.h"
#include "utf8.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tl::ooxml {

namespace {

// The namespace name reserved for xmlns declarations; bind() declines any declaration that binds a
// prefix to it.
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// Beyond this many attributes, duplicates are found by sorting rather than pair by pair.
constexpr size_t kAttributesComparedInPairs = 32;

// The offset is a byte index into the string being scanned; XmlCursor::next and the stream's
// reader turn it into a line number by counting '\n' before it.
[[noreturn]] void malformed(const char* why, size_t offset) {
    throw XmlMalformed{why, offset};
}

// Refusal, not malformation: XmlCursor::next records it and sets declined_ instead of reporting a
// line.
[[noreturn]] void decline(const char* why) {
    throw Declined(QString::fromUtf8(why));
}

// Bytes that end a plain run of character data: markup, references, "]]>", line ends that
// XML would change, control characters and the start of a multi-byte sequence.
constexpr std::array<bool, 256> makeTextStops() {
    // Built at compile time. For example 'a' (0x61) is no stop, while '&', ']' and the lead byte
    // 0xC3 are stops; c < 0x20 makes '\r' and every other control character a stop.
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = c < 0x20 || c >= 0x80 || c == '<' || c == '&' || c == ']';
    // Tab and line feed pass through character data unchanged, so they stay inside a plain run;
    // '\r' remains a stop because a lone "\r" and "\r\n" both become '\n'.
    t[size_t('\t')] = false;
    t[size_t('\n')] = false;
    return t;
}
constexpr std::array<bool, 256> kTextStops = makeTextStops();

// The same inside a quoted attribute value, where every white space but the space would be
// normalised and '<' is an error.
constexpr std::array<bool, 256> makeValueStops() {
    // Tab, line feed and carriage return stay stops here because a value turns them into spaces.
    // Both quote characters stop so that the scanner can compare with the opening one. ']' is no
    // stop, since "]]>" is allowed in a value.
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = c < 0x20 || c >= 0x80 || c == '<' || c == '&' || c == '"' || c == '\'';
    return t;
}
constexpr std::array<bool, 256> kValueStops = makeValueStops();

// ASCII name characters: 2 for those that may start a name, 1 for those that may only follow.
constexpr std::array<unsigned char, 256> makeNameChars() {
    // Bytes from 0x80 up and ':' keep 0: qualifiedName handles the colon itself and declines
    // non-ASCII names.
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
            t[size_t(c)] = 2;
        else if ((c >= '0' && c <= '9') || c == '-' || c == '.')
            t[size_t(c)] = 1;
    }
    return t;
}
constexpr std::array<unsigned char, 256> kNameChars = makeNameChars();

// Casting to unsigned char lets bytes from 0x80 up index the 256-entry tables instead of giving a
// negative index.
unsigned char byteAt(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}
bool isNameStart(unsigned char c) {
    return kNameChars[c] == 2;
}
bool isNameChar(unsigned char c) {
    return kNameChars[c] != 0;
}

// The code points XML 1.0 allows: most C0 controls, the surrogates, U+FFFE and U+FFFF are
// excluded.
bool isXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// kInvalid is 0 and kIncomplete is negative, so `length <= 0` catches both where the difference
// does not matter, as in checkChars.
constexpr int kIncomplete = -1;
constexpr int kInvalid = 0;

// The length of the UTF-8 sequence at s[at] when it is a character XML allows, kInvalid when it
// is not, kIncomplete when the sequence runs past the bytes at hand.
int utf8Sequence(std::string_view s, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    const size_t avail = s.size() - at;
    const unsigned char c = p[0];
    auto continuation = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    // Covers stray continuation bytes 0x80–0xBF and the overlong lead bytes 0xC0 and 0xC1.
    if (c < 0xC2)
        return kInvalid;
    if (c < 0xE0) {
        if (avail < 2)
            return kIncomplete;
        return continuation(p[1]) ? 2 : kInvalid;
    }
    if (c < 0xF0) {
        // E0 80 80 would be an overlong form of U+0000 and fails because p[1] is below 0xA0; ED A0
        // 80 would be the surrogate U+D800 and fails because p[1] is above 0x9F.
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80; // overlong forms
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF; // surrogates
        if (avail < 2)
            return kIncomplete;
        // The second byte is checked before waiting for the third, so a bad sequence at the very
        // end of a short window is reported now instead of waiting for more input.
        if (p[1] < lo || p[1] > hi)
            return kInvalid;
        if (avail < 3)
            return kIncomplete;
        if (!continuation(p[2]))
            return kInvalid;
        // EF BF BE and EF BF BF encode U+FFFE and U+FFFF, which are valid UTF-8 but not XML
        // characters.
        if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) // U+FFFE, U+FFFF
            return kInvalid;
        return 3;
    }
    if (c < 0xF5) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80; // overlong forms
        // F0 80..8F would be overlong, and F4 90 or higher would go past U+10FFFF.
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF; // beyond U+10FFFF
        if (avail < 2)
            return kIncomplete;
        if (p[1] < lo || p[1] > hi)
            return kInvalid;
        for (size_t k = 2; k < 4; ++k) {
            if (avail <= k)
                return kIncomplete;
            if (!continuation(p[k]))
                return kInvalid;
        }
        return 4;
    }
    // F5–FF never start a valid sequence.
    return kInvalid;
}

// The reference at s[at] ('&'): its length, kIncomplete when it runs past the bytes at hand.
// Anything but a predefined entity or a character XML allows is malformed. With `out`, the
// character it stands for is appended.
int reference(std::string_view s, size_t at, std::string* out, bool declaredOutside = false) {
    // s[at] is the '&'; every return of a length counts from it.
    size_t p = at + 1;
    const size_t n = s.size();
    if (p >= n)
        return kIncomplete;
    if (s[p] == '#') {
        ++p;
        if (p >= n)
            return kIncomplete;
        const bool hex = s[p] == 'x';
        if (hex)
            ++p;
        std::uint32_t code = 0;
        size_t digits = 0;
        for (;; ++p, ++digits) {
            if (p >= n)
                return kIncomplete;
            const char ch = s[p];
            int v = -1;
            if (ch >= '0' && ch <= '9')
                v = ch - '0';
            else if (hex && ch >= 'a' && ch <= 'f')
                v = ch - 'a' + 10;
            else if (hex && ch >= 'A' && ch <= 'F')
                v = ch - 'A' + 10;
            if (v < 0)
                break;
            // Checked after each digit so the value can never overflow: "&#1114112;" goes past
            // 0x10FFFF at its last digit and is refused there.
            code = code * (hex ? 16 : 10) + std::uint32_t(v);
            if (code > 0x10FFFF)
                malformed("reference to invalid character number", at);
        }
        // s[p] is the first non-digit: "&#;" fails with zero digits, and "&#x41 " fails on the
        // space.
        if (s[p] != ';' || digits == 0)
            malformed("not well-formed (invalid token)", at);
        // "&#0;" and "&#xD800;" parse as numbers but are refused here.
        if (!isXmlChar(code))
            malformed("reference to invalid character number", at);
        if (out)
            appendUtf8(*out, code);
        // "&#65;": '&' at `at`, ';' at at+4, so the length is 5.
        return int(p + 1 - at);
    }
    const size_t nameBegin = p;
    for (;; ++p) {
        if (p >= n)
            return kIncomplete;
        if (!isNameChar(byteAt(s, p)) && s[p] != ':')
            break;
    }
    // "&;" has an empty name and "&1a;" starts with a digit; both are malformed.
    if (s[p] != ';' || p == nameBegin || !isNameStart(byteAt(s, nameBegin)))
        malformed("not well-formed (invalid token)", at);
    const std::string_view body = s.substr(nameBegin, p - nameBegin);
    char c;
    if (body == "amp")
        c = '&';
    else if (body == "lt")
        c = '<';
    else if (body == "gt")
        c = '>';
    else if (body == "quot")
        c = '"';
    else if (body == "apos")
        c = '\'';
    else if (declaredOutside)
        decline("a reference to an entity declared outside the part"); // well-formed, never fetched
    else
        malformed("undefined entity", at);
    if (out)
        *out += c;
    // "&amp;" gives 5 and appends '&' when out is set.
    return int(p + 1 - at);
}

// A qualified name at s[at]: "local" or "prefix:local", each part an ASCII XML name. Returns its
// end and where the colon is (npos without one); 0 when the name runs past the input.
size_t qualifiedName(std::string_view s, size_t at, size_t& colon) {
    colon = std::string_view::npos;
    const size_t n = s.size();
    if (at >= n)
        return 0;
    // Declined without checking Unicode name classes, which this reader does not implement.
    if (byteAt(s, at) >= 0x80)
        decline("a name beyond ASCII");
    if (!isNameStart(byteAt(s, at)))
        malformed("not well-formed (invalid token)", at);
    size_t p = at + 1;
    // Returns at the first byte that is neither a name character nor a colon; the caller checks
    // that byte ('=', '>', '/', space, ';').
    for (;;) {
        if (p >= n)
            return 0;
        const unsigned char c = byteAt(s, p);
        if (isNameChar(c)) {
            ++p;
        } else if (c == ':' && colon == std::string_view::npos) {
            // Only the first colon splits the name; a second one, as in "a:b:c", reaches the
            // branch below that reports it.
            colon = p;
            ++p;
            // A colon at the end of the bytes at hand leaves the local part unknown, so the name
            // counts as incomplete.
            if (p >= n)
                return 0;
            if (byteAt(s, p) >= 0x80)
                decline("a name beyond ASCII");
            // "a:1" is malformed at the digit: the local part must start like a name.
            if (!isNameStart(byteAt(s, p)))
                malformed("not well-formed (invalid token)", p);
        } else if (c >= 0x80) {
            decline("a name beyond ASCII");
        } else if (c == ':') {
            malformed("not well-formed (invalid token)", p);
        } else {
            return p;
        }
    }
}

// Compares s[from, to) with text using sameName.
bool sameText(std::string_view s, size_t from, size_t to, std::string_view text) {
    return sameName(std::string_view(s.data() + from, to - from), text);
}

// Characters of a comment, processing instruction or CDATA section from `from` to `to`.
void checkChars(std::string_view s, size_t from, size_t to) {
    // Used for comment, processing-instruction and CDATA bodies, and for a document type's system
    // literal; `to` is where the closing delimiter begins.
    for (size_t p = from; p < to;) {
        const unsigned char c = byteAt(s, p);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                malformed("not well-formed (invalid token)", p);
            ++p;
            continue;
        }
        // The window is cut at `to`, so a multi-byte sequence broken by the delimiter comes back
        // as incomplete and is refused, not read across it.
        const int length = utf8Sequence(s.substr(0, to), p);
        if (length <= 0)
            malformed("not well-formed (invalid token)", p);
        p += size_t(length);
    }
}

} // namespace

// Matches the name as written, prefix included, and takes the first match. An absent attribute and
// an empty value both give an empty view; hasAttr tells them apart.
std::string_view XmlToken::attr(std::string_view name) const {
    for (const XmlAttr& a : attrs)
        if (a.name == name)
            return a.value;
    return {};
}

bool XmlToken::hasAttr(std::string_view name) const {
    for (const XmlAttr& a : attrs)
        if (a.name == name)
            return true;
    return false;
}

// Skips declarations and any attribute without a namespace. startTag fills ns only on tags that
// carry a prefix or a declaration.
std::string_view XmlToken::attr(std::string_view nsUri, std::string_view localName) const {
    for (const XmlAttr& a : attrs)
        if (!a.ns.empty() && !a.declaration && a.ns == nsUri && a.local == localName)
            return a.value;
    return {};
}

XmlTokenizer::XmlTokenizer(std::string_view home) {
    tok_.home = home;
}

// The fragment sees the outer bindings and points at the same intern pool, so prefixes declared
// outside resolve inside the piece. doctypeSeen_ set makes a "<!DOCTYPE" in the piece malformed.
XmlTokenizer XmlTokenizer::fragmentOf(const XmlTokenizer& outer) {
    XmlTokenizer t(outer.tok_.home);
    t.pool_ = outer.pool_;
    t.bindings_ = outer.bindings_;
    t.started_ = true;
    t.doctypeSeen_ = true;
    return t;
}

// Returns a view into pool storage, so a prefix or URI stays readable after the input buffer that
// held its declaration has moved on; equal texts share one copy.
std::string_view XmlTokenizer::intern(std::string_view text) {
    if (const auto it = pool_->index.find(text); it != pool_->index.end())
        return *it;
    const std::string_view kept = pool_->texts.emplace_back(text);
    pool_->index.insert(kept);
    return kept;
}

// Bindings are searched from the back, so the innermost declaration wins. The default namespace is
// cached in defaultNs_ until bind or dropBindings clears defaultKnown_.
std::string_view XmlTokenizer::resolve(std::string_view prefix, size_t offset) {
    if (prefix.empty()) {
        // Most elements are unprefixed: their namespace is looked up once per change of the
        // bindings, not once per element.
        if (!defaultKnown_) {
            // With no default declaration in scope, unprefixed elements have the empty namespace.
            defaultNs_ = {};
            for (size_t i = bindings_.size(); i-- > 0;)
                if (bindings_[i].prefix.empty()) {
                    defaultNs_ = bindings_[i].uri;
                    break;
                }
            defaultKnown_ = true;
        }
        return defaultNs_;
    }
    // The "xml" prefix is bound without any declaration.
    if (prefix == "xml")
        return ns::kXml;
    for (size_t i = bindings_.size(); i-- > 0;)
        if (sameName(bindings_[i].prefix, prefix))
            return bindings_[i].uri;
    if (!prefix.empty())
        malformed("unbound prefix", offset);
    return {};
}

namespace {
// Stops after every token: the pull reader of the writer's cursor.
struct OneToken {
    bool start(const XmlToken&) { return false; }
    bool end(const XmlToken&) { return false; }
    bool text(const XmlToken&) { return false; }
    bool other(const XmlToken&) { return false; }
};
} // namespace

// XmlCursor::next calls this in a loop, refilling while it returns Step::More and the source has
// not ended.
XmlTokenizer::Step XmlTokenizer::next(std::string_view s, size_t& at, bool last) {
    OneToken one;
    return pump(s, at, last, one);
}

[[noreturn]] void XmlTokenizer::fail(const char* why, size_t offset) {
    malformed(why, offset);
}

// Brings the bindings back to their count before an element's own declarations. The cached default
// namespace is dropped only when something was actually removed.
void XmlTokenizer::dropBindings(size_t keep) {
    if (bindings_.size() == keep)
        return;
    bindings_.resize(keep);
    defaultKnown_ = false;
}

// Stops at the next '<' or at the end of the bytes. "<a/>x" gives "junk after document element";
// text before the root gives an invalid token.
void XmlTokenizer::outsideRoot(std::string_view s, size_t& at) {
    // Outside the root only white space may stand between the markup.
    while (at < s.size() && s[at] != '<') {
        if (!isXmlSpace(byteAt(s, at)))
            malformed(rootClosed_ ? "junk after document element" : "not well-formed (invalid token)", at);
        ++at;
    }
}

// The byte order mark and the XML declaration, as one token; false when more input is needed.
bool XmlTokenizer::prolog(std::string_view s, size_t& at, bool last) {
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    static constexpr std::string_view open = "<?xml";
    const std::string_view all = s.substr(at);
    // FF FE or FE FF is a UTF-16 byte order mark and is declined. A lone FF or FE with more input
    // to come waits for the second byte.
    if (!all.empty() && (all[0] == '\xFF' || all[0] == '\xFE')) {
        if (all.size() < 2 && !last)
            return false;
        if (all.size() >= 2 && all[1] == (all[0] == '\xFF' ? '\xFE' : '\xFF'))
            decline("a part written in UTF-16");
    }
    size_t p = at;
    // Compares only the bytes at hand with the mark: a single EF waits for more input, and at the
    // end of the input it is malformed.
    const size_t headLength = std::min(all.size(), bom.size());
    if (all.substr(0, headLength) == bom.substr(0, headLength)) {
        if (all.size() < bom.size()) {
            if (last)
                malformed("not well-formed (invalid token)", at);
            return false;
        }
        p += bom.size();
    }
    const std::string_view rest = s.substr(p);
    // "<?xml" needs one more byte to be told apart from a processing instruction such as
    // "<?xml-stylesheet". "<?xm", or exactly "<?xml", with more to come, waits.
    const size_t probe = std::min(rest.size(), open.size() + 1);
    if (rest.size() < open.size() + 1 &&
        open.substr(0, std::min(rest.size(), open.size())) == rest.substr(0, probe)) {
        if (!last)
            return false;
        // At the end of the input a bare prefix such as "<?x" is an unclosed token; an empty rest
        // passes through.
        if (!rest.empty())
            malformed("unclosed token", p);
    }
    // No declaration here: `at` moves only past the byte order mark and the token counts as done.
    if (rest.substr(0, open.size()) != open || !isXmlSpace(byteAt(rest, open.size()))) {
        at = p;
        return true;
    }
    const size_t close = rest.find("?>");
    if (close == std::string_view::npos) {
        if (last)
            malformed("unclosed token", p);
        return false;
    }
    // `close` is relative to rest, which starts at p. decl is the text between "<?xml" and "?>",
    // and the pseudo-attributes are taken off its front.
    std::string_view decl = rest.substr(open.size(), close - open.size());
    auto bad = [&]() { malformed("XML declaration not well-formed", p); };
    auto spaces = [&](bool required) {
        size_t k = 0;
        while (k < decl.size() && isXmlSpace(byteAt(decl, k)))
            ++k;
        if (required && k == 0)
            bad();
        decl.remove_prefix(k);
    };
    // Yields nullopt, leaving decl untouched, when `name` is not next after some white space. The
    // calls below therefore fix the order version, encoding, standalone: with version="1.0"
    // standalone="yes" encoding="UTF-8", encoding is not found at its turn, standalone is
    // consumed, and the leftover encoding text fails the emptiness check.
    auto pseudo = [&](std::string_view name) -> std::optional<std::string_view> {
        size_t k = 0;
        while (k < decl.size() && isXmlSpace(byteAt(decl, k)))
            ++k;
        if (k == 0 || decl.substr(k, name.size()) != name)
            return std::nullopt;
        decl.remove_prefix(k + name.size());
        spaces(false);
        if (decl.empty() || decl[0] != '=')
            bad();
        decl.remove_prefix(1);
        spaces(false);
        if (decl.empty() || (decl[0] != '"' && decl[0] != '\''))
            bad();
        const char quote = decl[0];
        const size_t end = decl.find(quote, 1);
        if (end == std::string_view::npos)
            bad();
        const std::string_view value = decl.substr(1, end - 1);
        decl.remove_prefix(end + 1);
        return value;
    };
    const auto version = pseudo("version");
    if (!version)
        bad();
    if (*version != "1.0")
        decline("an XML version other than 1.0");
    if (const auto encoding = pseudo("encoding")) {
        std::string lower(*encoding);
        // Lowercases ASCII only, so "UTF-8" and "utf-8" pass while "utf8" is declined.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        if (lower != "utf-8")
            decline("a part written in an encoding other than UTF-8");
    }
    if (const auto standalone = pseudo("standalone");
        standalone && *standalone != "yes" && *standalone != "no")
        bad();
    spaces(false);
    if (!decl.empty())
        bad();
    // close + 2 steps past "?>".
    at = p + close + 2;
    return true;
}

// Comments, CDATA sections, processing instructions and the document type.
bool XmlTokenizer::markup(std::string_view s, size_t& at, bool last) {
    const size_t begin = at;
    const std::string_view rest = s.substr(at);
    // Three results: false when the bytes at hand already differ, nullopt when they match but are
    // too few to decide, true on a full match. For example rest "<!-" gives nullopt for "<!--",
    // and markup returns false to wait.
    auto needs = [&](std::string_view prefix) {
        // Whether `rest` starts with `prefix`; nullopt while too few bytes tell.
        const size_t k = std::min(rest.size(), prefix.size());
        if (rest.substr(0, k) != prefix.substr(0, k))
            return std::optional<bool>(false);
        if (k < prefix.size())
            return std::optional<bool>();
        return std::optional<bool>(true);
    };
    if (rest[1] == '?') {
        size_t colon = 0;
        const size_t nameEnd = qualifiedName(s, at + 2, colon);
        if (nameEnd == 0)
            return false;
        const std::string_view target = s.substr(at + 2, nameEnd - at - 2);
        if (colon != std::string_view::npos)
            malformed("not well-formed (invalid token)", at);
        // The target "xml" in any case is reserved, so "<?XML ...?>" anywhere but the start is
        // malformed.
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
            (target[2] | 0x20) == 'l')
            malformed("XML or text declaration not at start of entity", at);
        // At least two bytes after the target are needed to tell "?>" from white space.
        if (nameEnd + 1 >= s.size() && !last)
            return false;
        if (s.substr(nameEnd, 2) != "?>" && !(nameEnd < s.size() && isXmlSpace(byteAt(s, nameEnd))))
            malformed("not well-formed (invalid token)", nameEnd);
        const size_t close = s.find("?>", nameEnd);
        if (close == std::string_view::npos)
            return false;
        checkChars(s, nameEnd, close);
        at = close + 2;
        return true;
    }
    const auto comment = needs("<!--");
    if (!comment)
        return false;
    if (*comment) {
        // The first "--" must begin "-->": "<!-- a -- b -->" is malformed at the inner dashes. The
        // byte after the dashes must be at hand before deciding.
        const size_t dashes = s.find("--", at + 4);
        if (dashes == std::string_view::npos || dashes + 2 >= s.size())
            return false;
        if (s[dashes + 2] != '>')
            malformed("not well-formed (invalid token)", dashes);
        checkChars(s, at + 4, dashes);
        at = dashes + 3;
        return true;
    }
    const auto cdata = needs("<![CDATA[");
    if (!cdata)
        return false;
    if (*cdata) {
        // CDATA is only allowed inside an element.
        if (open_.empty())
            malformed("not well-formed (invalid token)", at);
        const size_t close = s.find("]]>", at + 9);
        if (close == std::string_view::npos)
            return false;
        checkChars(s, at + 9, close);
        at = close + 3;
        return true;
    }
    const auto type = needs("<!DOCTYPE");
    if (!type)
        return false;
    if (*type) {
        // Only one document type, and only before the root element.
        if (doctypeSeen_ || rootSeen_)
            malformed("not well-formed (invalid token)", at);
        if (!doctype(s, at, last))
            return false;
        doctypeSeen_ = true;
        return true;
    }
    // Any other "<!" construct, such as "<!ELEMENT" outside a document type, is malformed.
    malformed("not well-formed (invalid token)", begin);
}

bool XmlTokenizer::doctype(std::string_view s, size_t& at, bool last) {
    (void)last;
    const size_t n = s.size();
    // 9 is the length of "<!DOCTYPE".
    size_t p = at + 9;
    if (p >= n)
        return false;
    if (!isXmlSpace(byteAt(s, p)))
        malformed("not well-formed (invalid token)", p);
    while (p < n && isXmlSpace(byteAt(s, p)))
        ++p;
    size_t colon = 0;
    p = qualifiedName(s, p, colon);
    if (p == 0)
        return false;
    // White space, then a quoted literal; false when it runs past the input. A public id
    // takes only the characters XML allows in one.
    auto literal = [&](bool publicId) {
        const size_t spaceBegin = p;
        while (p < n && isXmlSpace(byteAt(s, p)))
            ++p;
        if (p >= n)
            return false;
        if (p == spaceBegin || (s[p] != '"' && s[p] != '\''))
            malformed("not well-formed (invalid token)", p);
        const size_t close = s.find(s[p], p + 1);
        if (close == std::string_view::npos)
            return false;
        if (publicId) {
            // Besides ASCII letters and digits, only these marks may appear in a public id.
            static constexpr std::string_view kPublicIdMarks = " \r\n-'()+,./:=?;!*#@$_%";
            for (size_t q = p + 1; q < close; ++q) {
                const unsigned char c = byteAt(s, q);
                const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                if (!alnum && kPublicIdMarks.find(char(c)) == std::string_view::npos)
                    malformed("not well-formed (invalid token)", q);
            }
        } else {
            checkChars(s, p + 1, close);
        }
        p = close + 1;
        return true;
    };
    const size_t afterName = p;
    while (p < n && isXmlSpace(byteAt(s, p)))
        ++p;
    if (p >= n)
        return false;
    if (isNameStart(byteAt(s, p))) {
        const size_t keyword = p;
        while (p < n && isNameChar(byteAt(s, p)))
            ++p;
        if (p >= n)
            return false;
        const std::string_view word = s.substr(keyword, p - keyword);
        if (keyword == afterName || (word != "SYSTEM" && word != "PUBLIC"))
            malformed("not well-formed (invalid token)", keyword);
        // PUBLIC takes a public id and then a system literal; SYSTEM takes only the system
        // literal.
        if (word == "PUBLIC" && !literal(true))
            return false;
        if (!literal(false))
            return false;
        // Entities may be declared there: a reference to one this reader does not know is then
        // no error, only something it will not fetch.
        externalSubset_ = true;
        while (p < n && isXmlSpace(byteAt(s, p)))
            ++p;
        if (p >= n)
            return false;
    }
    // "<!DOCTYPE root>", with or without an external id, ends here and is accepted.
    if (s[p] == '>') {
        at = p + 1;
        return true;
    }
    if (s[p] != '[')
        malformed("not well-formed (invalid token)", p);
    // Declarations of its own: an entity is refused outright, as what could make a part
    // harmful; anything else (defaults for attributes, say) is not followed here.
    size_t q = p + 1;
    // Searches for the first ']' outside quotes, so a ']' inside a quoted value does not end the
    // internal subset.
    char quote = 0;
    for (;; ++q) {
        if (q >= n)
            return false;
        if (quote)
            quote = s[q] == quote ? 0 : quote;
        else if (s[q] == '"' || s[q] == '\'')
            quote = s[q];
        else if (s[q] == ']')
            break;
    }
    // Once '[' is seen, the document type never returns true: an internal subset is malformed when
    // it holds "<!ENTITY" and declined otherwise.
    if (s.substr(p, q - p).find("<!ENTITY") != std::string_view::npos)
        malformed("it declares entities", p);
    decline("a part that declares a document type of its own");
}

// Character data up to the next '<', whole when the input is; in pieces otherwise, each ending
// where a reference, a line end or a multi-byte character is whole. False: not one byte ready.
bool XmlTokenizer::text(std::string_view s, size_t& at, bool last) {
    const size_t n = s.size();
    size_t p = at;
    bool plain = true;
    while (p < n) {
        const unsigned char c = byteAt(s, p);
        // The fast path skips every byte the table lets through.
        if (!kTextStops[c]) {
            ++p;
            continue;
        }
        if (c == '<')
            break;
        if (c == '&') {
            // The reference is only checked here; appendXmlText or xmlText expand it later.
            const int length = reference(s, p, nullptr, externalSubset_);
            if (length == kIncomplete) {
                if (last)
                    malformed("unclosed token", p);
                break;
            }
            plain = false;
            p += size_t(length);
        } else if (c == ']') {
            // With fewer than three bytes left, more input is awaited to rule out "]]>". At the
            // end of the input a short "]" or "]]" is plain text.
            if (n - p < 3 && !last)
                break;
            if (s.substr(p, 3) == "]]>")
                malformed("not well-formed (invalid token)", p);
            ++p;
        } else if (c == '\r') {
            // A line end "\r\n" must not be cut: the piece after would read as a second one.
            if (p + 1 >= n && !last)
                break;
            // '\r' marks the run as not plain so that consumers normalise the line end.
            plain = false;
            ++p;
        } else if (c >= 0x80) {
            const int length = utf8Sequence(s, p);
            if (length == kInvalid)
                malformed("not well-formed (invalid token)", p);
            if (length == kIncomplete) {
                if (last)
                    malformed("partial character", p);
                break;
            }
            p += size_t(length);
        } else {
            // The only stops left are control characters other than tab, line feed and carriage
            // return.
            malformed("not well-formed (invalid token)", p);
        }
    }
    // False only when nothing could be taken: for "abc&am" with more to come, the first call
    // yields "abc", and the next call waits until the ';' arrives.
    if (p == at)
        return false;
    // A plain run holds no reference or '\r', so its raw bytes are its text.
    tok_.plain = plain;
    at = p;
    return true;
}

bool XmlTokenizer::startTag(std::string_view s, size_t& at, bool last) {
    (void)last;
    const size_t n = s.size();
    size_t elementColon = 0;
    const size_t nameBegin = at + 1;
    const size_t nameEnd = qualifiedName(s, nameBegin, elementColon);
    if (nameEnd == 0)
        return false;
    // A second root element is junk after the document element.
    if (rootClosed_)
        malformed("junk after document element", at);
    size_t p = nameEnd;
    bool qualified = false; // a prefix or a namespace declaration among the attributes
    for (;;) {
        const size_t spaceBegin = p;
        while (p < n && isXmlSpace(byteAt(s, p)))
            ++p;
        if (p >= n)
            return false;
        if (s[p] == '>') {
            ++p;
            break;
        }
        if (s[p] == '/') {
            if (p + 1 >= n)
                return false;
            if (s[p + 1] != '>')
                malformed("not well-formed (invalid token)", p);
            p += 2;
            tok_.selfClosing = true;
            break;
        }
        // "<a x='1'y='2'>" runs attributes together and is refused.
        if (p == spaceBegin)
            malformed("not well-formed (invalid token)", p); // attributes run together
        size_t colon = 0;
        const size_t attrBegin = p;
        const size_t attrEnd = qualifiedName(s, p, colon);
        if (attrEnd == 0)
            return false;
        bool plain = true;
        p = attrEnd;
        while (p < n && isXmlSpace(byteAt(s, p)))
            ++p;
        if (p >= n)
            return false;
        if (s[p] != '=')
            malformed("not well-formed (invalid token)", p);
        ++p;
        while (p < n && isXmlSpace(byteAt(s, p)))
            ++p;
        if (p >= n)
            return false;
        const char quote = s[p];
        if (quote != '"' && quote != '\'')
            malformed("not well-formed (invalid token)", p);
        ++p;
        const size_t valueBegin = p;
        for (;;) {
            while (p < n && !kValueStops[byteAt(s, p)])
                ++p;
            if (p >= n)
                return false;
            const unsigned char c = byteAt(s, p);
            if (c == static_cast<unsigned char>(quote))
                break;
            // The other quote character is ordinary inside the value, as in a='say "hi"'.
            if (c == '"' || c == '\'') {
                ++p;
            } else if (c == '&') {
                const int length = reference(s, p, nullptr, externalSubset_);
                if (length == kIncomplete)
                    return false;
                plain = false;
                p += size_t(length);
            } else if (c >= 0x80) {
                const int length = utf8Sequence(s, p);
                if (length == kInvalid)
                    malformed("not well-formed (invalid token)", p);
                if (length == kIncomplete)
                    return false;
                p += size_t(length);
            } else if (c == '\t' || c == '\n' || c == '\r') {
                // Tab, line feed and carriage return turn into spaces on expansion, so the value
                // is no longer plain.
                plain = false;
                ++p;
            } else {
                malformed("not well-formed (invalid token)", p); // '<' or a control character
            }
        }
        const size_t valueEnd = p;
        ++p;
        // A declaration is the unprefixed name "xmlns" (the default namespace) or any name with
        // the prefix "xmlns".
        const bool declaration = colon == std::string_view::npos ? sameText(s, attrBegin, attrEnd, "xmlns")
                                                                 : sameText(s, attrBegin, colon, "xmlns");
        qualified = qualified || declaration || colon != std::string_view::npos;
        // Filled in place, each view from its offsets: a view copied out of one just written
        // would be read back before the write lands, a stall on every attribute.
        XmlAttr& a = tok_.attrs.emplace_back();
        a.name = std::string_view(s.data() + attrBegin, attrEnd - attrBegin);
        a.local = colon == std::string_view::npos
                      ? std::string_view(s.data() + attrBegin, attrEnd - attrBegin)
                      : std::string_view(s.data() + colon + 1, attrEnd - colon - 1);
        a.value = std::string_view(s.data() + valueBegin, valueEnd - valueBegin);
        a.plain = plain;
        a.declaration = declaration;
    }
    // From here on a "<!DOCTYPE" is malformed.
    rootSeen_ = true;

    // Duplicates, pair by pair for the few attributes of real tags, sorted for many.
    auto& attrs = tok_.attrs;
    if (attrs.size() <= kAttributesComparedInPairs) {
        // For 32 attributes this makes at most 496 comparisons.
        for (size_t i = 1; i < attrs.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (sameName(attrs[i].name, attrs[j].name))
                    malformed("duplicate attribute", at);
    } else {
        std::vector<std::string_view> names;
        names.reserve(attrs.size());
        for (const XmlAttr& a : attrs)
            names.push_back(a.name);
        std::sort(names.begin(), names.end());
        if (std::adjacent_find(names.begin(), names.end()) != names.end())
            malformed("duplicate attribute", at);
    }

    // Recorded before bind so that the end tag, or the self-closing case below, drops exactly this
    // tag's declarations.
    const size_t bindingsKept = bindings_.size();
    // Tags without prefixes or declarations skip all namespace work, and their attributes keep an
    // empty ns.
    if (qualified) {
        // Binding comes first so that an attribute may use a prefix declared on the same tag, as
        // in <a xmlns:r="u" r:id="1">.
        bind(s);
        std::vector<std::pair<std::string_view, std::string_view>> expanded;
        for (XmlAttr& a : attrs) {
            // An unprefixed attribute has local as long as name and takes no namespace.
            if (a.declaration || a.local.size() == a.name.size())
                continue;
            // For "r:id" with local "id", the prefix is "r".
            const std::string_view prefix = a.name.substr(0, a.name.size() - a.local.size() - 1);
            a.ns = resolve(prefix, at);
            expanded.emplace_back(a.ns, a.local);
        }
        // Two prefixes for one namespace must not name one attribute twice.
        std::sort(expanded.begin(), expanded.end());
        // xmlns:a="u" xmlns:b="u" a:x="1" b:x="2" gives ("u", "x") twice and is refused.
        if (std::adjacent_find(expanded.begin(), expanded.end()) != expanded.end())
            malformed("duplicate attribute", at);
    }

    tok_.name = std::string_view(s.data() + nameBegin, nameEnd - nameBegin);
    if (elementColon == std::string_view::npos) {
        tok_.local = std::string_view(s.data() + nameBegin, nameEnd - nameBegin);
        tok_.ns = resolve({}, at);
    } else {
        const std::string_view prefix = s.substr(nameBegin, elementColon - nameBegin);
        // An element named "xmlns:x" is malformed.
        if (prefix == "xmlns")
            malformed("must not undeclare prefix", at);
        if (prefix == "xml")
            decline("an element in the XML namespace");
        tok_.local = s.substr(elementColon + 1, nameEnd - elementColon - 1);
        tok_.ns = resolve(prefix, at);
    }
    if (tok_.selfClosing) {
        // Its namespaces are the token's already: they end with it.
        dropBindings(bindingsKept);
        if (open_.empty())
            rootClosed_ = true;
    } else {
        // The open entry keeps where the name starts in openNames_, the count of bindings to
        // return to, and the namespace. openNames_ holds a copy because the start tag's bytes need
        // not be in the input when its end tag is scanned.
        open_.push_back({openNames_.size(), bindingsKept, tok_.ns});
        openNames_.append(tok_.name);
    }
    at = p;
    return true;
}

void XmlTokenizer::bind(std::string_view s) {
    (void)s;
    for (const XmlAttr& a : tok_.attrs) {
        if (!a.declaration)
            continue;
        // "xmlns" sets the default namespace, and "xmlns:p" binds p. xmlns="" pushes an empty URI,
        // which puts unprefixed elements back in no namespace.
        const std::string_view prefix = a.name == "xmlns" ? std::string_view() : a.local;
        // The value is expanded only when it holds references or white space to normalise.
        const std::string uri = a.plain ? std::string(a.value) : xmlValue(a.value);
        // What XML namespaces forbid and what this route does not follow: both to the office.
        if (uri == ns::kXml || uri == kXmlnsNamespace || prefix == "xml" || prefix == "xmlns")
            decline("a namespace declaration of the XML namespaces");
        // xmlns:p="" is malformed; the offset comes from where the name's view points in s.
        if (!prefix.empty() && uri.empty())
            malformed("must not undeclare prefix", size_t(a.name.data() - s.data()));
        for (const char c : uri)
            if (static_cast<unsigned char>(c) < 0x20)
                decline("a namespace name with control characters");
        // Interned so the binding stays valid after the input moves on.
        bindings_.push_back({intern(prefix), intern(uri)});
        defaultKnown_ = false;
    }
}

bool XmlTokenizer::endTag(std::string_view s, size_t& at, bool last) {
    (void)last;
    size_t colon = 0;
    const size_t nameBegin = at + 2;
    const size_t nameEnd = qualifiedName(s, nameBegin, colon);
    if (nameEnd == 0)
        return false;
    size_t p = nameEnd;
    while (p < s.size() && isXmlSpace(byteAt(s, p)))
        ++p;
    if (p >= s.size())
        return false;
    // An end tag with no element open is malformed.
    if (s[p] != '>' || open_.empty())
        malformed("not well-formed (invalid token)", p);
    const std::string_view qname = s.substr(nameBegin, nameEnd - nameBegin);
    const Open& top = open_.back();
    // Compares qualified names as written: "<a:b></b>" is mismatched even when both names would
    // resolve to one namespace.
    if (!sameName(std::string_view(openNames_).substr(top.nameBegin), qname))
        malformed("mismatched tag", at);
    tok_.name = qname;
    tok_.local = colon == std::string_view::npos
                     ? std::string_view(s.data() + nameBegin, nameEnd - nameBegin)
                     : std::string_view(s.data() + colon + 1, nameEnd - colon - 1);
    // The namespace is taken from the start tag instead of resolving the prefix again.
    tok_.ns = top.ns;
    dropBindings(top.bindingsKept);
    openNames_.resize(top.nameBegin);
    open_.pop_back();
    // Once the root closes, any later start tag is junk.
    if (open_.empty())
        rootClosed_ = true;
    at = p + 1;
    return true;
}

XmlCursor::XmlCursor(std::string_view doc, std::string_view home) : doc_(doc), tokenizer_(home) {}

// Reads a piece of a larger document with the outer cursor's namespace bindings in scope.
XmlCursor::XmlCursor(std::string_view piece, const XmlCursor& outer)
    : doc_(piece), tokenizer_(XmlTokenizer::fragmentOf(outer.tokenizer_)) {}

// ended_ starts false, so ahead() and next() pull input from source as they need it.
XmlCursor::XmlCursor(Source source, std::string_view home)
    : tokenizer_(home), source_(std::move(source)), ended_(false) {}

// Tokens before the current position are no longer needed: pinned_ moves to the current absolute
// offset, and earlier buffers become spares that refill() reuses, so views from tokens read before
// this call may point into overwritten bytes.
void XmlCursor::release() {
    pinned_ = buffer_.base + pos_;
    for (Buffer& b : earlier_)
        spare_.push_back(std::move(b));
    earlier_.clear();
}

// Absolute offset of a view in the part, found in the current buffer or an earlier one; a view
// from neither gives the current position.
size_t XmlCursor::offsetOf(std::string_view raw) const {
    if (raw.data() >= doc_.data() && raw.data() <= doc_.data() + doc_.size())
        return buffer_.base + size_t(raw.data() - doc_.data());
    for (const Buffer& b : earlier_)
        if (b.holds(raw.data()))
            return b.base + size_t(raw.data() - b.bytes.get());
    return buffer_.base + pos_; // not a token of this cursor's
}

// More of the part after the bytes at hand. Appended in place while the buffer has room, which
// moves nothing; once it is full, the bytes from the pinned place on move to a fresh buffer, and
// the full one stays until release() for the tokens that view it.
void XmlCursor::refill() {
    // The first buffer is small, as most parts are; then pieces of a quarter megabyte, and a
    // token longer than what is at hand doubles the room, so a long one costs a few copies, not
    // one per piece.
    constexpr size_t kFirst = size_t(1) << 16;
    constexpr size_t kPiece = size_t(1) << 18;
    // The buffer is replaced only when less than 4096 bytes (kFirst / 16) of room remain.
    if (buffer_.capacity - buffer_.size < kFirst / 16) {
        // drop is the bytes before both the pinned place and the current position, which no token
        // needs. Example: base 0, size 65536, pos_ 60000, pinned_ 50000 gives drop 50000, kept
        // 15536, want 15536 + 262144 = 277680. On the first call capacity is 0, so want is 65536.
        const size_t drop = std::min(pinned_, buffer_.base + pos_) - buffer_.base;
        const size_t kept = buffer_.size - drop;
        const size_t want = kept + std::max(buffer_.capacity ? kPiece : kFirst, kept);
        Buffer fresh;
        // Only the newest spare is checked: if it is too small it is discarded and a new buffer is
        // allocated.
        if (!spare_.empty() && spare_.back().capacity < want)
            spare_.pop_back();
        if (!spare_.empty()) {
            fresh = std::move(spare_.back());
            spare_.pop_back();
        } else {
            fresh.bytes.reset(new char[want]);
            fresh.capacity = want;
        }
        std::copy_n(buffer_.bytes.get() + drop, kept, fresh.bytes.get());
        fresh.size = kept;
        fresh.base = buffer_.base + drop;
        // The old buffer stays in earlier_ while tokens may still view it; the initial buffer
        // without storage is not kept.
        if (buffer_.capacity)
            earlier_.push_back(std::move(buffer_));
        buffer_ = std::move(fresh);
        // pos_ is relative to the buffer's start, so it shifts by the bytes dropped.
        pos_ -= drop;
    }
    // The source fills the free room and returns how many bytes it wrote; 0 marks the end of the
    // part.
    const size_t got = source_(buffer_.bytes.get() + buffer_.size, buffer_.capacity - buffer_.size);
    buffer_.size += got;
    if (got == 0)
        ended_ = true;
    // doc_ spans the whole buffer, including bytes before pos_ that earlier tokens still view.
    doc_ = std::string_view(buffer_.bytes.get(), buffer_.size);
}

// Peeks at least `want` bytes ahead, or fewer at the end of the part; after a failure it gives an
// empty view.
std::string_view XmlCursor::ahead(size_t want) {
    if (failed_)
        return {};
    while (doc_.size() - pos_ < want && !ended_)
        refill();
    return doc_.substr(pos_);
}

const XmlToken& XmlCursor::next() {
    if (failed_)
        return error_;
    try {
        // The loop stops at a whole token or, once the source has ended, after a final call that
        // treats the input as complete.
        while (tokenizer_.next(doc_, pos_, ended_) == XmlTokenizer::Step::More && !ended_)
            refill();
        return tokenizer_.token();
    } catch (const XmlMalformed& e) {
        // The line number is counted over doc_, the bytes in the current buffer.
        const std::string_view before = doc_.substr(0, std::min(e.offset, doc_.size()));
        error_.error =
            e.why + " at line " + std::to_string(std::count(before.begin(), before.end(), '\n') + 1);
    } catch (const Declined& e) {
        error_.error = e.reason().toStdString();
        declined_ = true;
    }
    // Failure is sticky: every later call returns the same error token.
    failed_ = true;
    error_.kind = XmlToken::Kind::Error;
    // raw holds the input from where the failure happened.
    error_.raw = doc_.substr(std::min(pos_, doc_.size()));
    pos_ = doc_.size();
    return error_;
}

namespace {

// Expands what the tokenizer already checked: references, and line ends or white space as XML
// changes them.
template <bool kValue> void expand(std::string_view raw, std::string& out) {
    // kValue selects attribute-value rules (tab, line feed and carriage return become spaces) or
    // text rules (a carriage return, with or without a following line feed, becomes '\n').
    // "a\r\nb" gives "a b" as a value and "a\nb" as text.
    for (size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '&') {
            // The tokenizer already checked every reference, so the length is positive and the
            // character is appended.
            i += size_t(reference(raw, i, &out));
        } else if (c == '\r') {
            out += kValue ? ' ' : '\n';
            // "\r\n" counts as one line end and gives one character.
            i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
        } else if (kValue && (c == '\t' || c == '\n')) {
            out += ' ';
            ++i;
        } else {
            // Copies the run up to the next byte that needs work in one append.
            const size_t stop =
                raw.find_first_of(kValue ? std::string_view("&\r\t\n") : std::string_view("&\r"), i);
            const size_t end = stop == std::string_view::npos ? raw.size() : stop;
            out.append(raw.substr(i, end - i));
            i = end;
        }
    }
}

} // namespace

void appendXmlText(const XmlToken& text, std::string& out) {
    if (text.kind == XmlToken::Kind::CData) {
        // Strips "<![CDATA[" (9 bytes) and "]]>" (3 bytes). References stay literal here, and only
        // line ends are normalised.
        const std::string_view inside = text.raw.substr(9, text.raw.size() - 12);
        for (size_t i = 0; i < inside.size(); ++i) {
            if (inside[i] != '\r') {
                out += inside[i];
                continue;
            }
            out += '\n';
            if (i + 1 < inside.size() && inside[i + 1] == '\n')
                ++i;
        }
        return;
    }
    // A plain run is copied unchanged.
    if (text.plain)
        out.append(text.raw);
    else
        expand<false>(text.raw, out);
}

std::string xmlText(std::string_view raw) {
    std::string out;
    // Expansion never makes the text longer: "&#65536;" is 8 bytes for 4 of UTF-8, and "&amp;" is
    // 5 bytes for 1.
    out.reserve(raw.size());
    expand<false>(raw, out);
    return out;
}

void appendXmlValue(std::string_view raw, std::string& out) {
    // bind() reaches this through xmlValue for namespace URIs, and XmlStream uses it for attribute
    // values that are not plain.
    expand<true>(raw, out);
}

std::string xmlValue(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    expand<true>(raw, out);
    return out;
}

} // namespace tl::ooxml
