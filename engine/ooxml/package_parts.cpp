/*
 * Parses a relationships part into its list of relationships, resolves a relationship target
 * against the part that refers to it into a package path with no leading slash, and names the
 * relationships part that belongs to a given part.
 */
#include "package_parts.h"

#include "xml_tokenizer.h"

namespace tl::ooxml {

PackageRelationships readRelationships(std::string_view xml) {
    PackageRelationships out;
    XmlCursor cur(xml, ns::kPkgRel);
    for (;;) {
        const XmlToken& t = cur.next();
        if (t.kind == XmlToken::Kind::Eof)
            break;
        if (t.kind == XmlToken::Kind::Error) {
            // The list is cleared so a part that fails partway yields no relationships, and the
            // error text is never empty.
            out.list.clear();
            out.error = t.error.empty() ? std::string("not well-formed") : t.error;
            out.declined = cur.declined();
            break;
        }
        if (t.kind == XmlToken::Kind::Start && t.is("Relationship"))
            out.list.push_back({xmlValue(t.attr("Id")), xmlValue(t.attr("Type")), xmlValue(t.attr("Target")),
                                xmlValue(t.attr("TargetMode")) == "External"});
    }
    return out;
}

std::string resolvePartTarget(std::string_view sourcePart, std::string_view target) {
    std::string path;
    // A leading slash makes the target absolute from the package root; otherwise it is joined to
    // the source part's folder.
    if (!target.empty() && target.front() == '/') {
        path = target.substr(1);
    } else {
        const size_t slash = sourcePart.rfind('/');
        path = std::string(slash == std::string_view::npos ? std::string_view()
                                                           : sourcePart.substr(0, slash + 1));
        path += target;
    }
    std::vector<std::string_view> pieces;
    const std::string_view all(path);
    size_t i = 0;
    // The <= also visits the last piece after the final slash. Empty and "." pieces are dropped,
    // and ".." never climbs above the root: "xl/workbook.xml" with "../docProps/app.xml" gives
    // "docProps/app.xml".
    while (i <= all.size()) {
        size_t j = all.find('/', i);
        if (j == std::string_view::npos)
            j = all.size();
        const std::string_view piece = all.substr(i, j - i);
        if (piece == "..") {
            if (!pieces.empty())
                pieces.pop_back();
        } else if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string_view piece : pieces) {
        if (!out.empty())
            out += '/';
        out += piece;
    }
    return out;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and an empty part gives "_rels/.rels".
std::string relationshipsPartOf(std::string_view part) {
    const size_t slash = part.rfind('/');
    if (slash == std::string_view::npos)
        return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

} // namespace tl::ooxml
