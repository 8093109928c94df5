#include "writer_objects.h"

#include "ooxml_declined.h"
#include "writer_xml.h"
#include "xml_tokenizer.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace tl::ooxml {

namespace {

using Kind = XmlToken::Kind;

constexpr std::string_view kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";

[[noreturn]] void decline(const std::string& why) {
    throw Declined(QString::fromStdString(why));
}

// The character data of an element whose start tag was just read, up to its end tag, and where
// it stands in the part; nothing when the element holds anything but text.
struct ElementText {
    std::string text;
    size_t at = 0, size = 0; // the bytes written for it
};
std::optional<ElementText> elementText(XmlCursor& cur, const XmlToken& start) {
    ElementText e;
    e.at = size_t(start.raw.data() - cur.doc().data()) + start.raw.size();
    if (start.selfClosing)
        return e;
    for (;;) {
        const XmlToken& t = cur.next();
        if (t.kind == Kind::End) {
            e.size = size_t(t.raw.data() - cur.doc().data()) - e.at;
            return e;
        }
        if (t.kind != Kind::Text && t.kind != Kind::CData)
            return std::nullopt;
        appendXmlText(t, e.text);
    }
}

} // namespace

void checkChartReferences(std::string_view xml, const ShiftLookup& lookup) {
    XmlCursor cur(xml, kChartNs);
    for (;;) {
        const XmlToken& t = cur.next();
        if (t.kind == Kind::Eof)
            return;
        if (t.kind == Kind::Error)
            decline("the workbook has a chart that could not be read");
        // c:f of series, categories and titles; the sqref of the newer charts' extensions
        // (filtered series, label ranges); cx:f of the newer chart kinds.
        if (t.kind != Kind::Start || (t.local != "f" && t.local != "sqref"))
            continue;
        const XmlToken start = t;
        const auto text = elementText(cur, start);
        if (!text)
            decline("the workbook has a chart that could not be read");
        const FormulaParts parts = formulaParts(text->text);
        if (!parts.understood || !parts.names.empty() || parts.structured)
            decline("the workbook has a chart whose data this route cannot follow (" + text->text + ")");
        const ShiftedFormula s = shiftFormula(text->text, "", lookup);
        if (!s.ok)
            decline("the workbook has a chart with " + s.reason);
        if (s.changed)
            decline("the workbook has a chart whose data loses or moves cells (" + text->text + ")");
    }
}

} // namespace tl::ooxml
