#include "writer_xml.h"

#include "utf8.h"

#include <cstdint>

namespace tl::ooxml {

namespace {

std::string_view localOf(std::string_view name) {
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNs = "http://www.w3.org/2000/xmlns/";

std::string_view prefixOf(std::string_view name) {
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

} // namespace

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

std::string_view XmlToken::attr(std::string_view nsUri, std::string_view localName) const {
    for (const XmlAttr& a : attrs)
        if (!a.ns.empty() && a.ns == nsUri && localOf(a.name) == localName)
            return a.value;
    return {};
}

XmlCursor::XmlCursor(std::string_view doc, std::string_view home) : doc_(doc) {
    tok_.home = home;
}

XmlCursor::XmlCursor(std::string_view piece, const XmlCursor& outer)
    : doc_(piece), bindings_(outer.bindings_), unescaped_(outer.unescaped_) {
    tok_.home = outer.tok_.home;
    // The outer cursor's open elements are closed outside the piece.
    if (outer.popPending_ && !outer.scopes_.empty())
        bindings_.resize(outer.scopes_.back());
}

bool XmlCursor::resolve(std::string_view prefix, bool element, std::string_view& uri) const {
    if (prefix.empty() && !element) {
        uri = {};
        return true;
    }
    if (prefix == "xml") {
        uri = kXmlNs;
        return true;
    }
    if (prefix == "xmlns") {
        uri = kXmlnsNs;
        return true;
    }
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (it->prefix == prefix) {
            uri = it->uri;
            return true;
        }
    uri = {};
    return prefix.empty(); // no default namespace: the element has none
}

bool XmlCursor::bind() {
    for (const XmlAttr& a : tok_.attrs) {
        std::string_view prefix;
        if (a.name == "xmlns")
            prefix = {};
        else if (a.name.substr(0, 6) == "xmlns:")
            prefix = a.name.substr(6);
        else
            continue;
        if (prefix.empty() && a.name != "xmlns")
            return false;
        std::string_view uri = a.value;
        if (uri.find('&') != std::string_view::npos) {
            unescaped_->push_back(xmlUnescape(uri));
            uri = unescaped_->back();
        }
        if (!prefix.empty() && uri.empty())
            return false; // a prefix cannot be unbound
        bindings_.push_back({prefix, uri});
    }
    for (XmlAttr& a : tok_.attrs) {
        const std::string_view prefix = prefixOf(a.name);
        if (prefix.empty() || prefix == "xmlns")
            continue;
        if (!resolve(prefix, false, a.ns) || a.ns.empty())
            return false;
    }
    return resolve(prefixOf(tok_.name), true, tok_.ns);
}

const XmlToken& XmlCursor::next() {
    tok_.attrs.clear();
    tok_.selfClosing = false;
    tok_.name = tok_.local = tok_.ns = {};
    if (popPending_) {
        popPending_ = false;
        if (!scopes_.empty()) {
            bindings_.resize(scopes_.back());
            scopes_.pop_back();
        }
    }
    const size_t start = pos_;
    if (pos_ >= doc_.size()) {
        tok_.kind = XmlToken::Kind::Eof;
        tok_.raw = {};
        return tok_;
    }
    auto error = [&]() -> const XmlToken& {
        tok_.kind = XmlToken::Kind::Error;
        tok_.raw = doc_.substr(start);
        pos_ = doc_.size();
        return tok_;
    };
    if (doc_[pos_] != '<') {
        const size_t lt = doc_.find('<', pos_);
        pos_ = lt == std::string_view::npos ? doc_.size() : lt;
        tok_.kind = XmlToken::Kind::Text;
        tok_.raw = doc_.substr(start, pos_ - start);
        return tok_;
    }
    auto until = [&](std::string_view end) -> const XmlToken& {
        const size_t e = doc_.find(end, pos_);
        if (e == std::string_view::npos)
            return error();
        pos_ = e + end.size();
        tok_.kind = XmlToken::Kind::Other;
        tok_.raw = doc_.substr(start, pos_ - start);
        return tok_;
    };
    const std::string_view rest = doc_.substr(pos_);
    if (rest.substr(0, 4) == "<!--")
        return until("-->");
    if (rest.substr(0, 9) == "<![CDATA[")
        return until("]]>");
    if (rest.substr(0, 2) == "<?")
        return until("?>");
    if (rest.substr(0, 2) == "<!")
        return error(); // a document type declaration: never in a package part we accept
    size_t k = pos_ + 1;
    const bool end = k < doc_.size() && doc_[k] == '/';
    if (end)
        ++k;
    const size_t nameStart = k;
    while (k < doc_.size() && !isSpace(doc_[k]) && doc_[k] != '>' && doc_[k] != '/')
        ++k;
    if (k == nameStart || k >= doc_.size())
        return error();
    tok_.name = doc_.substr(nameStart, k - nameStart);
    tok_.local = localOf(tok_.name);
    if (end) {
        while (k < doc_.size() && isSpace(doc_[k]))
            ++k;
        if (k >= doc_.size() || doc_[k] != '>')
            return error();
        pos_ = k + 1;
        if (!resolve(prefixOf(tok_.name), true, tok_.ns))
            return error();
        popPending_ = true;
        tok_.kind = XmlToken::Kind::End;
        tok_.raw = doc_.substr(start, pos_ - start);
        return tok_;
    }
    for (;;) {
        while (k < doc_.size() && isSpace(doc_[k]))
            ++k;
        if (k >= doc_.size())
            return error();
        if (doc_[k] == '>') {
            ++k;
            break;
        }
        if (doc_[k] == '/') {
            if (k + 1 >= doc_.size() || doc_[k + 1] != '>')
                return error();
            tok_.selfClosing = true;
            k += 2;
            break;
        }
        const size_t an = k;
        while (k < doc_.size() && !isSpace(doc_[k]) && doc_[k] != '=' && doc_[k] != '>' && doc_[k] != '/')
            ++k;
        const std::string_view attrName = doc_.substr(an, k - an);
        while (k < doc_.size() && isSpace(doc_[k]))
            ++k;
        if (attrName.empty() || k >= doc_.size() || doc_[k] != '=')
            return error();
        ++k;
        while (k < doc_.size() && isSpace(doc_[k]))
            ++k;
        if (k >= doc_.size() || (doc_[k] != '"' && doc_[k] != '\''))
            return error();
        const char quote = doc_[k];
        const size_t vs = k + 1;
        const size_t ve = doc_.find(quote, vs);
        if (ve == std::string_view::npos)
            return error();
        tok_.attrs.push_back({attrName, doc_.substr(vs, ve - vs), {}});
        k = ve + 1;
    }
    pos_ = k;
    scopes_.push_back(bindings_.size());
    if (!bind())
        return error();
    popPending_ = tok_.selfClosing;
    tok_.kind = XmlToken::Kind::Start;
    tok_.raw = doc_.substr(start, pos_ - start);
    return tok_;
}

std::string xmlUnescape(std::string_view raw) {
    std::string s;
    s.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            s += raw[i];
            continue;
        }
        const size_t semi = raw.find(';', i);
        if (semi == std::string_view::npos) {
            s += raw[i];
            continue;
        }
        const std::string_view ent = raw.substr(i + 1, semi - i - 1);
        if (ent == "amp")
            s += '&';
        else if (ent == "lt")
            s += '<';
        else if (ent == "gt")
            s += '>';
        else if (ent == "quot")
            s += '"';
        else if (ent == "apos")
            s += '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
            uint32_t cp = 0;
            const bool hex = ent[1] == 'x' || ent[1] == 'X';
            for (size_t k = hex ? 2 : 1; k < ent.size() && cp < 0x110000; ++k) {
                const char c = ent[k];
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                if (d < 0)
                    break;
                cp = cp * (hex ? 16 : 10) + uint32_t(d);
            }
            appendUtf8(s, cp < 0x110000 ? cp : 0xFFFD);
        } else {
            s.append(raw.substr(i, semi - i + 1));
        }
        i = semi;
    }
    return s;
}

std::string xmlEscapeText(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        if (c == '&')
            s += "&amp;";
        else if (c == '<')
            s += "&lt;";
        else if (c == '>')
            s += "&gt;";
        else
            s += c;
    }
    return s;
}

std::string rewriteStartTag(const XmlToken& tag, const std::vector<AttrEdit>& edits) {
    // Only the edited values change; everything else, spacing and quoting included, is kept.
    std::string out;
    const std::string_view raw = tag.raw;
    size_t copied = 0;
    for (const XmlAttr& a : tag.attrs) {
        for (const AttrEdit& e : edits) {
            if (e.name != a.name)
                continue;
            const size_t nameAt = size_t(a.name.data() - raw.data());
            const size_t valueAt = size_t(a.value.data() - raw.data());
            if (e.remove) {
                size_t from = nameAt;
                while (from > 0 && isSpace(raw[from - 1]))
                    --from;
                out.append(raw.substr(copied, from - copied));
                copied = valueAt + a.value.size() + 1;
            } else {
                out.append(raw.substr(copied, valueAt - copied));
                out += e.value;
                copied = valueAt + a.value.size();
            }
            break;
        }
    }
    out.append(raw.substr(copied));
    return out;
}

} // namespace tl::ooxml
