/*
 * Rebuilds pieces of package XML by copying the source bytes and changing only chosen spans.
 * rewriteStartTag copies a tag's raw text up to each edited attribute value, replacing or dropping
 * that value, then adds missing attributes before the tag's end. elementText collects an element's
 * character data through the cursor and records the byte span between its start and end tags.
 * spliced copies a document with such spans replaced.
 */
#include "writer_xml.h"

#include "ascii.h"

#include <algorithm>
#include <charconv>

namespace tl::ooxml {

std::string storedNumberText(double value) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    // A failed conversion is written as 0.
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string xmlEscapeText(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        // Quotes are kept as they are; only these three characters change.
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
    std::vector<bool> applied(edits.size());
    for (const XmlAttr& a : tag.attrs) {
        for (size_t k = 0; k < edits.size(); ++k) {
            const AttrEdit& e = edits[k];
            if (e.name != a.name)
                continue;
            applied[k] = true;
            // Offsets come from pointer differences, so the attribute's name and value must view
            // into tag.raw.
            const size_t nameAt = size_t(a.name.data() - raw.data());
            const size_t valueAt = size_t(a.value.data() - raw.data());
            if (e.remove) {
                size_t from = nameAt;
                // The spacing before the name goes with it, so removing x from `<c r="A1" x="1"/>`
                // leaves `<c r="A1"/>`.
                while (from > 0 && isXmlSpace(raw[from - 1]))
                    --from;
                out.append(raw.substr(copied, from - copied));
                // The +1 also skips the value's closing quote.
                copied = valueAt + a.value.size() + 1;
            } else {
                out.append(raw.substr(copied, valueAt - copied));
                out += e.value;
                copied = valueAt + a.value.size();
            }
            // Each attribute takes at most the first edit with its name.
            break;
        }
    }
    size_t end = raw.size() - 1; // the closing '>'
    // In a self-closing tag, added attributes go before the '/'.
    if (end > 0 && raw[end - 1] == '/')
        --end;
    for (size_t k = 0; k < edits.size(); ++k) {
        if (applied[k] || !edits[k].add || edits[k].remove)
            continue;
        out.append(raw.substr(copied, end - copied));
        copied = end;
        out += ' ';
        out.append(edits[k].name);
        out += "=\"";
        out += edits[k].value;
        out += '"';
    }
    out.append(raw.substr(copied));
    return out;
}

std::optional<ElementText> elementText(XmlCursor& cur, const XmlToken& start) {
    ElementText e;
    // The offset just past the start tag, within the cursor's whole document.
    e.at = size_t(start.raw.data() - cur.doc().data()) + start.raw.size();
    if (start.selfClosing)
        return e;
    for (;;) {
        const XmlToken& t = cur.next();
        if (t.kind == XmlToken::Kind::End) {
            // The span holds the raw bytes, entities undecoded, while text holds the decoded
            // characters.
            e.size = size_t(t.raw.data() - cur.doc().data()) - e.at;
            return e;
        }
        if (t.kind != XmlToken::Kind::Text && t.kind != XmlToken::Kind::CData)
            return std::nullopt;
        appendXmlText(t, e.text);
    }
}

std::string spliced(std::string_view doc, std::vector<Splice>& splices) {
    // The caller's vector is sorted in place, so splices may be given in any order.
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.at < b.at; });
    std::string out;
    out.reserve(doc.size());
    size_t copied = 0;
    for (const Splice& s : splices) {
        out.append(doc.substr(copied, s.at - copied));
        out += s.text;
        copied = s.at + s.size;
    }
    out.append(doc.substr(copied));
    return out;
}

} // namespace tl::ooxml
