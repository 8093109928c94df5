// A package's relationships and the names of the parts they point to: one reading for the
// workbook reader and the writer, so that both find the same parts behind the same words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tl::ooxml {

struct PackageRelationship {
    std::string id;
    std::string type;   // the whole type URI
    std::string target; // as written, references expanded
    bool external = false;
};

struct PackageRelationships {
    std::vector<PackageRelationship> list;
    // Why the part could not be read, empty when it was: a relationship part that cannot be
    // read must not pass for one without the parts it names.
    std::string error;
    bool declined = false; // the error is XML the route does not follow, not damage
};

PackageRelationships readRelationships(std::string_view xml);

// A relationship target resolved against the folder of the part that holds it ("" for the
// package's own relationships), without a leading slash.
std::string resolvePartTarget(std::string_view sourcePart, std::string_view target);

// The part that holds a part's relationships: "xl/_rels/workbook.xml.rels".
std::string relationshipsPartOf(std::string_view part);

} // namespace tl::ooxml
