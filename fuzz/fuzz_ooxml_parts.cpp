// The native reader past the archive: the bytes are the workbook, styles, shared strings and up
// to three sheet parts, split at NUL bytes (which XML cannot hold), packed as stored entries
// with fixed content types and relationships. Mutating a whole .xlsx mostly breaks a checksum
// or the deflate stream; this reaches the XML readers with every input. A failure must be an
// AppError or a decline, never a crash, a hang or unbounded memory.
#include "fuzz_input.h"
#include "native_walk.h"

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(</Types>)";
constexpr std::string_view kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";
// Each fuzzed part with the relationship that names it from the workbook, in the order the
// input gives them.
struct FuzzedPart {
    const char* name;
    const char* relationship; // nullptr for the workbook itself
};
constexpr FuzzedPart kFuzzedParts[] = {
    {"xl/workbook.xml", nullptr},
    {"xl/styles.xml",
     R"(Id="st" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml")"},
    {"xl/sharedStrings.xml",
     R"(Id="ss" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml")"},
    {"xl/worksheets/sheet1.xml",
     R"(Id="s1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml")"},
    {"xl/worksheets/sheet2.xml",
     R"(Id="s2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml")"},
    {"xl/worksheets/sheet3.xml",
     R"(Id="s3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet3.xml")"},
};

bool writePackage(const std::string& path,
                  const std::vector<std::pair<std::string, std::string_view>>& parts) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const auto& [name, bytes] : parts) {
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
        zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    return zip_close(zip) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string_view>> parts{{"[Content_Types].xml", kContentTypes},
                                                                {"_rels/.rels", kRootRels}};
    // Only the parts the input holds are related: a relationship to a missing part is damage
    // the reader would stop at before the rest.
    std::string workbookRels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    size_t from = 0;
    for (const FuzzedPart& part : kFuzzedParts) {
        if (from > input.size())
            break;
        const size_t nul = std::min(input.find('\0', from), input.size());
        if (nul > from) {
            parts.emplace_back(part.name, input.substr(from, nul - from));
            if (part.relationship)
                workbookRels += std::string("<Relationship ") + part.relationship + "/>";
        }
        from = nul + 1;
    }
    workbookRels += "</Relationships>";
    parts.emplace_back("xl/_rels/workbook.xml.rels", workbookRels);
    const QString path = tl::fuzz::inputPath();
    if (!writePackage(path.toStdString(), parts))
        return 0;
    tl::fuzz::walkNativeWorkbook(path);
    return 0;
}
