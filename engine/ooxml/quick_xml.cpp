#include "quick_xml.h"

#include "utf8.h"

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tl::ooxml {

namespace {

// The most attributes of one tag this reader takes (SpreadsheetML's tags have at most a few
// dozen).
constexpr size_t kAttributesComparedInPairs = 64;

// Names reach the handlers as XmlStream delivers them: "namespace\x01local", or "local".
constexpr char kSeparator = '\x01';
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// A tag or XML declaration still unfinished after this many bytes is left to expat: scanning it
// again with every piece that arrives would cost more than expat does.
constexpr size_t kLongestTag = size_t(1) << 20;
// Character references are short; one written with more leading zeros than this is left to
// expat.
constexpr size_t kLongestReference = 32;

[[noreturn]] void unusual() {
    throw XmlUnusual();
}

// Bytes that end a plain run of character data: markup, references, "]]>", line ends that
// XML would change, control characters and the start of a multi-byte sequence.
constexpr std::array<bool, 256> makeTextStops() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = c < 0x20 || c >= 0x80 || c == '<' || c == '&' || c == ']';
    t[size_t('\t')] = false;
    t[size_t('\n')] = false;
    return t;
}
constexpr std::array<bool, 256> kTextStops = makeTextStops();

// The same inside a quoted attribute value, where every white space but the space would be
// normalised and '<' is an error.
constexpr std::array<bool, 256> makeValueStops() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = c < 0x20 || c >= 0x80 || c == '<' || c == '&' || c == '"' || c == '\'';
    return t;
}
constexpr std::array<bool, 256> kValueStops = makeValueStops();

// ASCII name characters: 2 for those that may start a name, 1 for those that may only follow.
constexpr std::array<unsigned char, 256> makeNameChars() {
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

bool isNameStart(unsigned char c) {
    return kNameChars[c] == 2;
}
bool isNameChar(unsigned char c) {
    return kNameChars[c] != 0;
}
bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

constexpr int kIncomplete = -1;
constexpr int kInvalid = 0;

// The length of the UTF-8 sequence at p when it is a character XML allows, kInvalid when it is
// not, kIncomplete when the sequence runs past the bytes at hand.
int utf8Sequence(const unsigned char* p, size_t avail) {
    const unsigned char c = p[0];
    auto continuation = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    if (c < 0xC2)
        return kInvalid;
    if (c < 0xE0) {
        if (avail < 2)
            return kIncomplete;
        return continuation(p[1]) ? 2 : kInvalid;
    }
    if (c < 0xF0) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80; // overlong forms
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF; // surrogates
        if (avail < 2)
            return kIncomplete;
        if (p[1] < lo || p[1] > hi)
            return kInvalid;
        if (avail < 3)
            return kIncomplete;
        if (!continuation(p[2]))
            return kInvalid;
        if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) // U+FFFE, U+FFFF
            return kInvalid;
        return 3;
    }
    if (c < 0xF5) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80; // overlong forms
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
    return kInvalid;
}

// The reference at p ('&'): its length with the character it stands for appended to `out`,
// kInvalid for one that is not a predefined entity or a character XML allows, kIncomplete when
// it runs past the bytes at hand.
int reference(const char* p, size_t avail, std::string& out) {
    const size_t window = std::min(avail, kLongestReference);
    const void* semicolon = std::memchr(p, ';', window);
    if (!semicolon)
        return avail < kLongestReference ? kIncomplete : kInvalid;
    const std::string_view body(p + 1, size_t(static_cast<const char*>(semicolon) - p - 1));
    const int length = int(body.size()) + 2;
    if (body == "amp")
        out += '&';
    else if (body == "lt")
        out += '<';
    else if (body == "gt")
        out += '>';
    else if (body == "quot")
        out += '"';
    else if (body == "apos")
        out += '\'';
    else if (body.size() >= 2 && body[0] == '#') {
        std::uint32_t code = 0;
        const bool hex = body[1] == 'x';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty())
            return kInvalid;
        for (const char ch : digits) {
            int v = -1;
            if (ch >= '0' && ch <= '9')
                v = ch - '0';
            else if (hex && ch >= 'a' && ch <= 'f')
                v = ch - 'a' + 10;
            else if (hex && ch >= 'A' && ch <= 'F')
                v = ch - 'A' + 10;
            if (v < 0)
                return kInvalid;
            code = code * (hex ? 16 : 10) + std::uint32_t(v);
            if (code > 0x10FFFF)
                return kInvalid;
        }
        if (!isXmlChar(code))
            return kInvalid;
        appendUtf8(out, code);
    } else {
        return kInvalid;
    }
    return length;
}

// A qualified name at s[at]: "local" or "prefix:local", each part an ASCII XML name. Returns its
// end and where the colon is (npos without one); 0 when the name runs past n.
size_t qualifiedName(const char* s, size_t at, size_t n, size_t& colon) {
    colon = std::string_view::npos;
    if (at >= n)
        return 0;
    if (!isNameStart(static_cast<unsigned char>(s[at])))
        unusual();
    size_t p = at + 1;
    for (;;) {
        if (p >= n)
            return 0;
        const auto c = static_cast<unsigned char>(s[p]);
        if (isNameChar(c)) {
            ++p;
        } else if (c == ':' && colon == std::string_view::npos) {
            colon = p;
            ++p;
            if (p >= n)
                return 0;
            if (!isNameStart(static_cast<unsigned char>(s[p])))
                unusual();
        } else if (c >= 0x80 || c == ':') {
            unusual();
        } else {
            return p;
        }
    }
}

} // namespace

struct QuickXml::Impl {
    XmlHandler* handler = nullptr;
    std::string carry; // input that did not yet make a whole token
    bool started = false;
    bool rootClosed = false;

    // Open elements: their qualified names end to end, where each begins, and the binding of
    // each one's namespace (kNoNamespace without one).
    static constexpr int kNoNamespace = -1;
    std::string openNames;
    struct Open {
        std::uint32_t nameBegin;
        int binding;
    };
    std::vector<Open> open;
    struct Binding {
        std::string prefix; // empty: the default namespace
        std::string uri;    // empty: none
        size_t depth;
    };
    std::vector<Binding> bindings;

    // One start tag's attributes: qualified names in the input, decoded values in `values`.
    struct Attribute {
        size_t begin, end, colon;
        size_t nameAt; // the qualified name's copy in `values`, ended by a NUL
        size_t valueBegin, valueEnd;
    };
    std::vector<Attribute> attributes;
    std::string values;
    std::string names;
    std::vector<size_t> scratchOffsets;
    std::vector<const char*> raw;
    std::string decoded;

    size_t depth() const { return open.size(); }

    // The binding of unprefixed element names, kept as bindings come and go.
    int defaultBinding = kNoNamespace;
    void dropBindings(size_t keep) {
        bindings.resize(keep);
        if (defaultBinding >= int(keep))
            defaultBinding = findBinding({});
    }

    int findBinding(std::string_view prefix) const {
        for (size_t i = bindings.size(); i-- > 0;)
            if (sameName(bindings[i].prefix, prefix))
                return int(i);
        return kNoNamespace;
    }
    std::string_view uriOf(int binding) const {
        return binding == kNoNamespace ? std::string_view() : std::string_view(bindings[size_t(binding)].uri);
    }

    // The byte order mark and the XML declaration; returns where content begins, or 0 with
    // `started` still false when more input is needed.
    size_t prolog(const char* s, size_t n, bool last);
    size_t content(const char* s, size_t at, size_t n);
    size_t text(const char* s, size_t at, size_t n);
    size_t outsideRoot(const char* s, size_t at, size_t n);
    size_t startTag(const char* s, size_t at, size_t n);
    size_t endTag(const char* s, size_t at, size_t n);
    // Hands a start tag whose attributes are in `raw` to the handler; returns `p`, the tag's end.
    size_t deliver(size_t p, bool empty, int elementBinding, std::string_view local,
                   std::string_view elementName, size_t bindingsBefore);
    void declare(std::string_view prefix, std::string_view uri);
};

size_t QuickXml::Impl::prolog(const char* s, size_t n, bool last) {
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    static constexpr std::string_view open = "<?xml";
    const std::string_view all(s, n);
    size_t at = 0;
    if (all.substr(0, std::min(n, bom.size())) == bom.substr(0, std::min(n, bom.size()))) {
        if (n < bom.size() && !last)
            return 0;
        if (n >= bom.size())
            at = bom.size();
    }
    const std::string_view rest = all.substr(at);
    if (rest.size() < open.size() + 1 && open.substr(0, std::min(rest.size(), open.size())) ==
                                             rest.substr(0, std::min(rest.size(), open.size()))) {
        if (!last)
            return 0;
        unusual();
    }
    if (rest.substr(0, open.size()) == open) {
        if (!isSpace(static_cast<unsigned char>(rest[open.size()])))
            unusual(); // a processing instruction whose name starts with "xml"
        const size_t close = rest.find("?>");
        if (close == std::string_view::npos) {
            if (last || rest.size() > kLongestTag)
                unusual();
            return 0;
        }
        // Only the declaration every spreadsheet writer makes: version 1.0, UTF-8, standalone.
        std::string_view decl = rest.substr(open.size(), close - open.size());
        auto spaces = [&](bool required) {
            size_t k = 0;
            while (k < decl.size() && isSpace(static_cast<unsigned char>(decl[k])))
                ++k;
            if (required && k == 0)
                unusual();
            decl.remove_prefix(k);
        };
        auto pseudo = [&](std::string_view name) -> std::optional<std::string_view> {
            std::string_view probe = decl;
            size_t k = 0;
            while (k < probe.size() && isSpace(static_cast<unsigned char>(probe[k])))
                ++k;
            if (k == 0 || probe.substr(k, name.size()) != name)
                return std::nullopt;
            decl.remove_prefix(k + name.size());
            spaces(false);
            if (decl.empty() || decl[0] != '=')
                unusual();
            decl.remove_prefix(1);
            spaces(false);
            if (decl.empty() || (decl[0] != '"' && decl[0] != '\''))
                unusual();
            const char quote = decl[0];
            const size_t end = decl.find(quote, 1);
            if (end == std::string_view::npos)
                unusual();
            const std::string_view value = decl.substr(1, end - 1);
            decl.remove_prefix(end + 1);
            return value;
        };
        const auto version = pseudo("version");
        if (!version || *version != "1.0")
            unusual();
        if (const auto encoding = pseudo("encoding");
            encoding && *encoding != "UTF-8" && *encoding != "utf-8")
            unusual();
        if (const auto standalone = pseudo("standalone");
            standalone && *standalone != "yes" && *standalone != "no")
            unusual();
        spaces(false);
        if (!decl.empty())
            unusual();
        at += close + 2;
    }
    started = true;
    return at;
}

size_t QuickXml::Impl::content(const char* s, size_t at, size_t n) {
    while (at < n) {
        size_t next;
        if (s[at] == '<') {
            if (at + 1 >= n)
                break;
            const char c = s[at + 1];
            if (c == '/')
                next = endTag(s, at, n);
            else if (c == '!' || c == '?')
                unusual(); // comments, CDATA, document types and processing instructions
            else
                next = startTag(s, at, n);
            if (next == 0) {
                if (n - at > kLongestTag)
                    unusual();
                break;
            }
        } else {
            next = depth() == 0 ? outsideRoot(s, at, n) : text(s, at, n);
            if (next == at)
                break;
        }
        at = next;
    }
    return at;
}

// White space before and after the root element; anything else there is left to expat.
size_t QuickXml::Impl::outsideRoot(const char* s, size_t at, size_t n) {
    while (at < n && s[at] != '<') {
        if (!isSpace(static_cast<unsigned char>(s[at])))
            unusual();
        ++at;
    }
    return at;
}

// Character data up to the next '<'; returns where it stopped, which is `at` itself when the
// first thing there is a reference or a character not yet whole.
size_t QuickXml::Impl::text(const char* s, size_t at, size_t n) {
    const bool want = handler->wantText;
    size_t piece = at;
    auto flush = [&](size_t end) {
        if (want && end > piece)
            handler->text(std::string_view(s + piece, end - piece));
    };
    while (at < n) {
        const auto c = static_cast<unsigned char>(s[at]);
        if (!kTextStops[c]) {
            ++at;
            continue;
        }
        if (c == '<')
            break;
        if (c == '&') {
            flush(at);
            decoded.clear();
            const int length = reference(s + at, n - at, decoded);
            if (length == kInvalid)
                unusual();
            if (length == kIncomplete)
                return at;
            if (want)
                handler->text(decoded);
            at += size_t(length);
            piece = at;
        } else if (c == ']') {
            if (n - at < 3) {
                flush(at);
                return at;
            }
            if (s[at + 1] == ']' && s[at + 2] == '>')
                unusual();
            ++at;
        } else if (c >= 0x80) {
            const int length = utf8Sequence(reinterpret_cast<const unsigned char*>(s + at), n - at);
            if (length == kInvalid)
                unusual();
            if (length == kIncomplete) {
                flush(at);
                return at;
            }
            at += size_t(length);
        } else {
            unusual(); // a carriage return or a control character
        }
    }
    flush(at);
    return at;
}

void QuickXml::Impl::declare(std::string_view prefix, std::string_view uri) {
    // What XML namespaces forbid, and what expat would take in ways this reader does not follow.
    if (uri == kXmlNamespace || uri == kXmlnsNamespace || prefix == "xml" || prefix == "xmlns")
        unusual();
    if (!prefix.empty() && uri.empty())
        unusual();
    for (const char c : uri)
        if (static_cast<unsigned char>(c) < 0x20)
            unusual();
    bindings.push_back({std::string(prefix), std::string(uri), depth() + 1});
    if (prefix.empty())
        defaultBinding = int(bindings.size()) - 1;
}

size_t QuickXml::Impl::startTag(const char* s, size_t at, size_t n) {
    size_t elementColon = 0;
    const size_t nameBegin = at + 1;
    const size_t nameEnd = qualifiedName(s, nameBegin, n, elementColon);
    if (nameEnd == 0)
        return 0;
    // The attributes are counted into room kept from tag to tag: no call per attribute.
    size_t count = 0;
    values.clear();
    size_t p = nameEnd;
    bool empty = false;
    // A prefix or a namespace declaration among the attributes; most tags have neither.
    bool qualified = false;
    for (;;) {
        const size_t spaceBegin = p;
        while (p < n && isSpace(static_cast<unsigned char>(s[p])))
            ++p;
        if (p >= n)
            return 0;
        if (s[p] == '>') {
            ++p;
            break;
        }
        if (s[p] == '/') {
            if (p + 1 >= n)
                return 0;
            if (s[p + 1] != '>')
                unusual();
            p += 2;
            empty = true;
            break;
        }
        if (p == spaceBegin)
            unusual(); // attributes run together
        Attribute a{};
        a.begin = p;
        a.end = qualifiedName(s, p, n, a.colon);
        if (a.end == 0)
            return 0;
        p = a.end;
        while (p < n && isSpace(static_cast<unsigned char>(s[p])))
            ++p;
        if (p >= n)
            return 0;
        if (s[p] != '=')
            unusual();
        ++p;
        while (p < n && isSpace(static_cast<unsigned char>(s[p])))
            ++p;
        if (p >= n)
            return 0;
        const char quote = s[p];
        if (quote != '"' && quote != '\'')
            unusual();
        ++p;
        // The name goes beside its value: an unprefixed name is handed over as it is.
        a.nameAt = values.size();
        values.append(s + a.begin, a.end - a.begin);
        values += '\0';
        a.valueBegin = values.size();
        for (;;) {
            const size_t run = p;
            while (p < n && !kValueStops[static_cast<unsigned char>(s[p])])
                ++p;
            values.append(s + run, p - run);
            if (p >= n)
                return 0;
            const auto c = static_cast<unsigned char>(s[p]);
            if (c == static_cast<unsigned char>(quote)) {
                ++p;
                break;
            }
            if (c == '"' || c == '\'') {
                values += char(c);
                ++p;
            } else if (c == '&') {
                const int length = reference(s + p, n - p, values);
                if (length == kInvalid)
                    unusual();
                if (length == kIncomplete)
                    return 0;
                p += size_t(length);
            } else if (c >= 0x80) {
                const int length = utf8Sequence(reinterpret_cast<const unsigned char*>(s + p), n - p);
                if (length == kInvalid)
                    unusual();
                if (length == kIncomplete)
                    return 0;
                values.append(s + p, size_t(length));
                p += size_t(length);
            } else {
                unusual(); // '<', or white space other than a space, which XML would normalise
            }
        }
        a.valueEnd = values.size();
        values += '\0';
        qualified = qualified || a.colon != std::string_view::npos ||
                    sameName(std::string_view(s + a.begin, a.end - a.begin), "xmlns");
        if (count == attributes.size())
            attributes.resize(2 * count + 8);
        attributes[count++] = a;
    }
    const std::span<const Attribute> tagAttributes(attributes.data(), count);
    if (rootClosed)
        unusual(); // a second root element

    // Pairs are compared, which is the quickest for the few attributes of real tags; a tag with
    // many more goes to expat, whose check of them grows only with their number.
    if (count > kAttributesComparedInPairs)
        unusual();
    auto qname = [&](const Attribute& a) { return std::string_view(s + a.begin, a.end - a.begin); };
    for (size_t i = 0; i < count; ++i)
        for (size_t j = 0; j < i; ++j)
            if (sameName(qname(tagAttributes[i]), qname(tagAttributes[j])))
                unusual();

    const size_t bindingsBefore = bindings.size();
    for (const Attribute& a : tagAttributes) {
        if (!qualified)
            break;
        const std::string_view q = qname(a);
        const std::string_view value(values.data() + a.valueBegin, a.valueEnd - a.valueBegin);
        if (sameName(q, "xmlns"))
            declare({}, value);
        else if (a.colon != std::string_view::npos && sameName(q.substr(0, a.colon - a.begin), "xmlns"))
            declare(q.substr(a.colon - a.begin + 1), value);
    }

    const std::string_view elementName(s + nameBegin, nameEnd - nameBegin);
    int elementBinding = kNoNamespace;
    std::string_view local = elementName;
    if (elementColon != std::string_view::npos) {
        const std::string_view prefix = elementName.substr(0, elementColon - nameBegin);
        if (prefix == "xml" || prefix == "xmlns")
            unusual();
        elementBinding = findBinding(prefix);
        if (elementBinding == kNoNamespace)
            unusual(); // an unbound prefix
        local = elementName.substr(elementColon - nameBegin + 1);
    } else {
        elementBinding = defaultBinding;
        if (elementBinding != kNoNamespace && bindings[size_t(elementBinding)].uri.empty())
            elementBinding = kNoNamespace;
    }

    raw.clear();
    if (!qualified) {
        for (const Attribute& a : tagAttributes) {
            raw.push_back(values.data() + a.nameAt);
            raw.push_back(values.data() + a.valueBegin);
        }
        raw.push_back(nullptr);
        return deliver(p, empty, elementBinding, local, elementName, bindingsBefore);
    }
    // Attribute names as expat gives them, "namespace\x01local" for a prefixed one.
    names.clear();
    std::vector<size_t>& offsets = scratchOffsets;
    offsets.clear();
    for (const Attribute& a : tagAttributes) {
        const std::string_view q = qname(a);
        if (sameName(q, "xmlns"))
            continue;
        const size_t begin = names.size();
        if (a.colon == std::string_view::npos) {
            names.append(q);
        } else {
            const std::string_view prefix = q.substr(0, a.colon - a.begin);
            if (prefix == "xmlns")
                continue;
            std::string_view uri;
            if (prefix == "xml") {
                uri = kXmlNamespace;
            } else {
                const int b = findBinding(prefix);
                if (b == kNoNamespace)
                    unusual();
                uri = bindings[size_t(b)].uri;
            }
            names.append(uri);
            names += kSeparator;
            names.append(q.substr(a.colon - a.begin + 1));
        }
        names += '\0';
        offsets.push_back(begin);
        offsets.push_back(a.valueBegin);
    }
    // Two prefixes for one namespace must not name one attribute twice.
    for (size_t i = 0; i < offsets.size(); i += 2)
        for (size_t j = 0; j < i; j += 2)
            if (std::strcmp(names.data() + offsets[i], names.data() + offsets[j]) == 0)
                unusual();
    for (size_t i = 0; i < offsets.size(); i += 2) {
        raw.push_back(names.data() + offsets[i]);
        raw.push_back(values.data() + offsets[i + 1]);
    }
    raw.push_back(nullptr);

    return deliver(p, empty, elementBinding, local, elementName, bindingsBefore);
}

size_t QuickXml::Impl::deliver(size_t p, bool empty, int elementBinding, std::string_view local,
                               std::string_view elementName, size_t bindingsBefore) {
    const XmlName name{uriOf(elementBinding), local};
    handler->start(name, XmlAttributes(raw.data()));
    if (empty) {
        handler->end(name);
        dropBindings(bindingsBefore);
        if (depth() == 0)
            rootClosed = true;
    } else {
        open.push_back({std::uint32_t(openNames.size()), elementBinding});
        openNames.append(elementName);
    }
    return p;
}

size_t QuickXml::Impl::endTag(const char* s, size_t at, size_t n) {
    size_t colon = 0;
    const size_t nameBegin = at + 2;
    const size_t nameEnd = qualifiedName(s, nameBegin, n, colon);
    if (nameEnd == 0)
        return 0;
    size_t p = nameEnd;
    while (p < n && isSpace(static_cast<unsigned char>(s[p])))
        ++p;
    if (p >= n)
        return 0;
    if (s[p] != '>' || open.empty())
        unusual();
    const std::string_view qname(s + nameBegin, nameEnd - nameBegin);
    const Open top = open.back();
    if (!sameName(std::string_view(openNames).substr(top.nameBegin), qname))
        unusual(); // a mismatched end tag
    const std::string_view local =
        colon == std::string_view::npos ? qname : qname.substr(colon - nameBegin + 1);
    handler->end(XmlName{uriOf(top.binding), local});
    open.pop_back();
    openNames.resize(top.nameBegin);
    size_t keep = bindings.size();
    while (keep > 0 && bindings[keep - 1].depth > depth())
        --keep;
    if (keep < bindings.size())
        dropBindings(keep);
    if (open.empty())
        rootClosed = true;
    return p + 1;
}

QuickXml::QuickXml(XmlHandler& handler) : d(std::make_unique<Impl>()) {
    d->handler = &handler;
}

QuickXml::~QuickXml() = default;

void QuickXml::feed(const char* data, qsizetype size, bool last) {
    const char* s = data;
    size_t n = size_t(size);
    if (!d->carry.empty()) {
        if (size > 0)
            d->carry.append(data, size_t(size));
        s = d->carry.data();
        n = d->carry.size();
    }
    size_t at = 0;
    if (!d->started)
        at = d->prolog(s, n, last);
    if (d->started)
        at = d->content(s, at, n);
    if (last && (at != n || !d->rootClosed))
        unusual(); // an unfinished document
    if (s == d->carry.data() && !d->carry.empty())
        d->carry.erase(0, at);
    else
        d->carry.assign(s + at, n - at);
}

} // namespace tl::ooxml
