#include "xml_stream.h"

#include "xml_tokenizer.h"

#include <algorithm>
#include <cstring>

namespace tl::ooxml {

namespace {
constexpr char kSeparator = '\x01';

XmlName split(const char* full) {
    const char* sep = std::strchr(full, kSeparator);
    if (!sep)
        return {{}, std::string_view(full)};
    return {std::string_view(full, size_t(sep - full)), std::string_view(sep + 1)};
}

size_t newlines(std::string_view s) {
    size_t count = 0;
    for (const char* p = s.data();
         (p = static_cast<const char*>(std::memchr(p, '\n', size_t(s.data() + s.size() - p)))); ++p)
        ++count;
    return count;
}
} // namespace

const char* XmlAttributes::get(std::string_view local, std::string_view ns) const {
    if (ns.empty()) {
        // A name without a namespace is the local name alone: the others hold a separator.
        for (const char** a = raw_; *a; a += 2) {
            const char* n = a[0];
            size_t i = 0;
            while (i < local.size() && n[i] == local[i])
                ++i;
            if (i == local.size() && n[i] == '\0')
                return a[1];
        }
        return nullptr;
    }
    for (const char** a = raw_; *a; a += 2) {
        const XmlName n = split(a[0]);
        if (n.local == local && n.ns == ns)
            return a[1];
    }
    return nullptr;
}

struct XmlStream::Impl {
    XmlHandler* handler = nullptr;
    XmlTokenizer tokenizer;
    std::string carry;      // input that did not yet make a whole token
    size_t waitFor = 0;     // bytes to gather before a token cut short is scanned again
    size_t linesBefore = 0; // line ends in the input already read, for messages
    // One start tag's attributes for the handler: names and values end to end, each ended by a
    // NUL, and pointers to them.
    std::string names;
    std::vector<const char*> raw;
    std::string decoded;

    // The tokenizer's sink: every token to the handler, none kept.
    bool start(const XmlToken& t);
    bool end(const XmlToken& t) {
        handler->end(XmlName{t.ns, t.local});
        return true;
    }
    bool text(const XmlToken& t);
    bool other(const XmlToken&) { return true; }

    void read(std::string_view s, size_t& at, bool last);
};

bool XmlStream::Impl::start(const XmlToken& t) {
    // Room for every name and value at once, so that the pointers taken stay valid: a value
    // never grows as it is expanded.
    size_t room = 0;
    for (const XmlAttr& a : t.attrs)
        room += a.ns.size() + a.name.size() + a.value.size() + 3;
    names.clear();
    names.reserve(room);
    raw.clear();
    for (const XmlAttr& a : t.attrs) {
        if (a.declaration)
            continue;
        raw.push_back(names.data() + names.size());
        if (a.ns.empty()) {
            names.append(a.name);
        } else {
            names.append(a.ns);
            names += kSeparator;
            names.append(a.local);
        }
        names += '\0';
        raw.push_back(names.data() + names.size());
        if (a.plain)
            names.append(a.value);
        else
            appendXmlValue(a.value, names);
        names += '\0';
    }
    raw.push_back(nullptr);
    const XmlName name{t.ns, t.local};
    handler->start(name, XmlAttributes(raw.data()));
    if (t.selfClosing)
        handler->end(name);
    return true;
}

bool XmlStream::Impl::text(const XmlToken& t) {
    if (!handler->wantText)
        return true;
    if (t.kind == XmlToken::Kind::Text && t.plain) {
        handler->text(t.raw);
    } else {
        decoded.clear();
        appendXmlText(t, decoded);
        if (!decoded.empty())
            handler->text(decoded);
    }
    return true;
}

void XmlStream::Impl::read(std::string_view s, size_t& at, bool last) {
    try {
        tokenizer.pump(s, at, last, *this);
    } catch (const XmlMalformed& e) {
        const size_t line = linesBefore + newlines(s.substr(0, std::min(e.offset, s.size()))) + 1;
        throw XmlError(
            QStringLiteral("%1 at line %2").arg(QString::fromStdString(e.why)).arg(qulonglong(line)));
    }
    linesBefore += newlines(s.substr(0, at));
}

XmlStream::XmlStream(XmlHandler& handler) : d(std::make_unique<Impl>()) {
    d->handler = &handler;
}

XmlStream::~XmlStream() = default;

void XmlStream::feed(const char* data, qsizetype size, bool last) {
    const std::string_view piece(data ? data : "", size_t(size));
    if (d->carry.empty()) {
        size_t at = 0;
        d->read(piece, at, last);
        d->carry.assign(piece.substr(at));
    } else {
        d->carry.append(piece);
        // A token cut short is scanned again only once the bytes at hand have doubled: a tag
        // of many megabytes then costs a few scans, not one per piece.
        if (!last && d->carry.size() < d->waitFor)
            return;
        size_t at = 0;
        d->read(d->carry, at, last);
        d->carry.erase(0, at);
    }
    d->waitFor = 2 * d->carry.size();
}

void parseXml(XmlHandler& handler, const QByteArray& bytes) {
    XmlStream stream(handler);
    stream.feed(bytes.constData(), bytes.size(), true);
}

} // namespace tl::ooxml
