#include "writer_xml.h"

namespace tl::ooxml {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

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
    std::vector<bool> applied(edits.size());
    for (const XmlAttr& a : tag.attrs) {
        for (size_t k = 0; k < edits.size(); ++k) {
            const AttrEdit& e = edits[k];
            if (e.name != a.name)
                continue;
            applied[k] = true;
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
    size_t end = raw.size() - 1; // the closing '>'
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

} // namespace tl::ooxml
