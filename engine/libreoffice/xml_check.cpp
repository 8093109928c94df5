/*
 * Runs a workbook's XML parts through expat with namespace processing, failing on broken XML or
 * any entity declaration and, depending on the Kind, gathering what the part tells: a worksheet's
 * cell reach, each OpenDocument table's reach, the workbook's sheet ids, or a relationships part's
 * targets. Expat calls the static start, end and text handlers with Impl as user data, and they
 * update Impl's position fields. A handler that refuses stops the parser, so the pending XML_Parse
 * fails and feed reports the refusal with its line. Callers construct with a Kind, feed the chunks
 * in order with `last` on the final one, then read the accessors.
 */
#include "xml_check.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tl::lo {

namespace {

// Names come as "namespace-uri\x01local" (or just "local"). Prefixes differ from generator to
// generator and are never compared; namespaces are, in the Office Open XML parts, as the office
// reads them: an element of a foreign namespace is none of the sheet's, and an attribute with a
// prefix is not the one without.
constexpr char kSeparator = '\x01';

// Takes the part after the last separator, so "uri\x01sheetData" gives "sheetData"; a name in no
// namespace has no separator and comes back whole.
std::string_view localName(const XML_Char* name) {
    const std::string_view n(name);
    const auto at = n.rfind(kSeparator);
    return at == std::string_view::npos ? n : n.substr(at + 1);
}

// Empty for a name without separator, so an element in no namespace never counts as SpreadsheetML.
std::string_view namespaceOf(const XML_Char* name) {
    const std::string_view n(name);
    const auto at = n.rfind(kSeparator);
    return at == std::string_view::npos ? std::string_view() : n.substr(0, at);
}

// SpreadsheetML's own elements, in its transitional and its strict form.
bool isSpreadsheetMl(const XML_Char* name) {
    const std::string_view ns = namespaceOf(name);
    return ns == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
           ns == "http://purl.oclc.org/ooxml/spreadsheetml/main";
}

// The attribute of this local name in no namespace (for the OpenDocument parts: in any).
const XML_Char* attribute(const XML_Char** atts, std::string_view local, bool anyNamespace = false) {
    // Expat passes attributes as a null-terminated array of name, value pairs, hence the step of
    // two. Without anyNamespace the whole name must equal `local`, so "uri\x01r" never matches
    // "r".
    for (int i = 0; atts[i]; i += 2)
        if (anyNamespace ? localName(atts[i]) == local : std::string_view(atts[i]) == local)
            return atts[i + 1];
    return nullptr;
}

// A sheet's relationship id: r:id, in the transitional or the strict relationships namespace.
const XML_Char* relationshipId(const XML_Char** atts) {
    // Matches on both parts of the name, so an `id` in any other namespace, or in none, is passed
    // over.
    for (int i = 0; atts[i]; i += 2) {
        const std::string_view ns = namespaceOf(atts[i]);
        if (localName(atts[i]) == "id" &&
            (ns == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
             ns == "http://purl.oclc.org/ooxml/officeDocument/relationships"))
            return atts[i + 1];
    }
    return nullptr;
}

// A count from an attribute: 1 when absent or not a positive number.
long long repeatCount(const XML_Char* value) {
    // "3" gives 3. Absent, empty, "0" and "-2" all give 1: empty and "0" leave n at 0, and the
    // sign is not a digit.
    if (!value)
        return 1;
    long long n = 0;
    for (const char* c = value; *c; ++c) {
        if (*c < '0' || *c > '9')
            return 1;
        // The clamp at 2^40 keeps n * 10 far from overflowing whatever the digit count.
        n = std::min(n * 10 + (*c - '0'), 1LL << 40);
    }
    return n > 0 ? n : 1;
}

// "AB12" (or "ab12") into column 28 and row 12; zero for a part that is missing or malformed.
void parseCellReference(const XML_Char* ref, long long& row, long long& column) {
    // "AB12": A gives 1, then B gives 1*26+2 = 28, and the digits give row 12. The `| 0x20` folds
    // upper to lower case, so "ab12" gives the same. "12" alone gives column 0, and "AB" gives row
    // 0.
    row = 0;
    column = 0;
    if (!ref)
        return;
    const char* c = ref;
    for (; (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z'); ++c)
        column = std::min(column * 26 + ((*c | 0x20) - 'a' + 1), 1LL << 40);
    for (; *c >= '0' && *c <= '9'; ++c)
        row = std::min(row * 10 + (*c - '0'), 1LL << 40);
    // Any character left over, as in "A1x", marks the whole reference malformed.
    if (*c) {
        row = 0;
        column = 0;
    }
}

} // namespace

// One state for every Kind; only the fields its handlers touch for that Kind are used.
struct XmlPartCheck::Impl {
    Kind kind;
    XML_Parser parser = nullptr;
    // The first reason given; feed turns it into `error` once expat reports the stop.
    QString refusal; // set by a handler that stops the parser
    QString error;
    bool failed = false;

    // For OoxmlSheet the constructor pushes its single entry; for OdsContent each outermost table
    // pushes one.
    std::vector<SheetReach> reach;
    std::vector<QString> sheetIds;
    std::vector<std::pair<QString, QString>> relationships;
    QString sharedStrings; // the target of the workbook's shared strings, when it names one

    // Worksheet position.
    long long row = 0;
    long long column = 0;
    // Cells count only between <sheetData> and </sheetData>.
    bool inSheetData = false;
    bool inCell = false;
    long long cellRow = 0;
    long long cellColumn = 0;

    // content.xml position.
    int tableDepth = 0;
    // A row element stands for rows rowStart through rowStart + rowsRepeated - 1; the cell fields
    // below do the same for columns.
    long long rowStart = 0;
    long long rowsRepeated = 1;
    bool rowHasContent = false;
    long long cellStart = 0;
    long long cellsRepeated = 1;
    bool cellHasContent = false;
    // Text inside a cell's annotation does not make the cell hold content.
    int annotationDepth = 0;

    // Stopping without resume makes the current XML_Parse return an error status, so feed fails.
    // Only the first reason is kept.
    void refuse(const QString& why) {
        if (refusal.isEmpty())
            refusal = why;
        XML_StopParser(parser, XML_FALSE);
    }

    // Called when a <v>, <f> or <is> opens inside a cell, so a <c> carrying only a style leaves
    // the reach as it was.
    void cellContent() {
        if (reach.empty())
            return;
        SheetReach& r = reach.back();
        r.lastRow = std::max(r.lastRow, cellRow);
        r.lastColumn = std::max(r.lastColumn, cellColumn);
    }

    void startSheetElement(std::string_view name, const XML_Char** atts) {
        if (name == "sheetData") {
            inSheetData = true;
        } else if (!inSheetData) {
            return;
        } else if (name == "row") {
            // The r value must be one or more digits and at least 1: "", "0" and "3a" are refused,
            // and so is anything over 1048576, the format's last row.
            const XML_Char* r = attribute(atts, "r");
            if (r) {
                long long number = 0;
                const char* at = r;
                for (; *at >= '0' && *at <= '9'; ++at)
                    number = std::min(number * 10 + (*at - '0'), 1LL << 40);
                if (*at || at == r || number < 1)
                    return refuse(QStringLiteral("a row number out of range (%1)").arg(QString::fromUtf8(r)));
                if (number > 1048576)
                    return refuse(QStringLiteral("a row numbered %1, beyond the last row").arg(number));
                row = number;
            } else {
                // Without r, a row follows the one before it: after row 5 it is row 6.
                row = row + 1;
            }
            // Resetting makes a following cell without r land in column 1.
            column = 0;
        } else if (name == "c") {
            long long r = 0;
            long long c = 0;
            const XML_Char* ref = attribute(atts, "r");
            parseCellReference(ref, r, c);
            // A reference that is present but malformed is refused. An absent one takes the next
            // column in the current row: after <c r="C4">, a bare <c> is D4.
            if (ref && (r < 1 || c < 1))
                return refuse(
                    QStringLiteral("a cell reference out of range (%1)").arg(QString::fromUtf8(ref)));
            column = c > 0 ? c : column + 1;
            if (r > 0)
                row = r;
            inCell = true;
            cellRow = row;
            cellColumn = column;
        } else if (inCell && (name == "v" || name == "f" || name == "is")) {
            cellContent();
        }
    }

    void endSheetElement(std::string_view name) {
        if (name == "sheetData")
            inSheetData = false;
        else if (name == "c")
            inCell = false;
    }

    // Only the outermost table is measured: tableDepth counts nesting, and every element below
    // depth 1 is ignored. The comparisons use local names only, with no namespace check.
    void startContentElement(std::string_view name, const XML_Char** atts) {
        if (name == "table") {
            if (tableDepth++ == 0) {
                reach.emplace_back();
                row = 0;
            }
        } else if (tableDepth != 1) {
            return;
        } else if (name == "table-row") {
            rowStart = row + 1;
            rowsRepeated = repeatCount(attribute(atts, "number-rows-repeated", true));
            rowHasContent = false;
            column = 0;
        } else if (name == "table-cell" || name == "covered-table-cell") {
            cellStart = column + 1;
            cellsRepeated = repeatCount(attribute(atts, "number-columns-repeated", true));
            // A value-type or formula attribute marks content at once; otherwise the text handler
            // may mark it.
            cellHasContent = attribute(atts, "value-type", true) || attribute(atts, "formula", true);
            inCell = true;
        } else if (name == "annotation") {
            ++annotationDepth;
        }
    }

    void endContentElement(std::string_view name) {
        if (name == "table") {
            --tableDepth;
        } else if (tableDepth != 1) {
            return;
        } else if (name == "table-row") {
            // A row starting at 5 and repeated 3 times reaches row 7 when any of its cells has
            // content. Either way `row` moves to 7, so the next row starts at 8.
            if (rowHasContent && !reach.empty())
                reach.back().lastRow = std::max(reach.back().lastRow, rowStart + rowsRepeated - 1);
            row = rowStart + rowsRepeated - 1;
        } else if (name == "table-cell" || name == "covered-table-cell") {
            if (cellHasContent && !reach.empty()) {
                rowHasContent = true;
                // Empty and covered cells still advance the column, so later cells keep their true
                // positions.
                reach.back().lastColumn = std::max(reach.back().lastColumn, cellStart + cellsRepeated - 1);
            }
            column = cellStart + cellsRepeated - 1;
            inCell = false;
        } else if (name == "annotation") {
            --annotationDepth;
        }
    }

    static void XMLCALL start(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<Impl*>(data);
        const std::string_view local = localName(name);
        switch (self->kind) {
        case Kind::OoxmlSheet:
            // Foreign-namespace elements never reach the handler, a foreign sheetData included.
            if (isSpreadsheetMl(name))
                self->startSheetElement(local, atts);
            break;
        case Kind::OdsContent:
            self->startContentElement(local, atts);
            break;
        case Kind::OoxmlWorkbook:
            if (local == "sheet" && isSpreadsheetMl(name))
                if (const XML_Char* id = relationshipId(atts))
                    self->sheetIds.push_back(QString::fromUtf8(id));
            break;
        case Kind::Relationships:
            if (local == "Relationship" &&
                namespaceOf(name) == "http://schemas.openxmlformats.org/package/2006/relationships") {
                const XML_Char* id = attribute(atts, "Id");
                const XML_Char* target = attribute(atts, "Target");
                const XML_Char* type = attribute(atts, "Type");
                const XML_Char* mode = attribute(atts, "TargetMode");
                if (id && target)
                    self->relationships.emplace_back(QString::fromUtf8(id), QString::fromUtf8(target));
                // A later sharedStrings relationship overwrites an earlier one, and an External
                // target is never taken.
                if (target && type && !(mode && std::string_view(mode) == "External") &&
                    std::string_view(type).ends_with("/sharedStrings"))
                    self->sharedStrings = QString::fromUtf8(target);
            }
            break;
        case Kind::Plain:
            break;
        }
    }

    static void XMLCALL end(void* data, const XML_Char* name) {
        auto* self = static_cast<Impl*>(data);
        // Mirrors start: only the kinds that track position need element ends.
        if (self->kind == Kind::OoxmlSheet && isSpreadsheetMl(name))
            self->endSheetElement(localName(name));
        else if (self->kind == Kind::OdsContent)
            self->endContentElement(localName(name));
    }

    static void XMLCALL text(void* data, const XML_Char* s, int len) {
        auto* self = static_cast<Impl*>(data);
        // Expat may split a cell's text over several calls. Each call is scanned on its own, and
        // once content is marked the calls that follow return at once.
        if (self->kind != Kind::OdsContent || !self->inCell || self->cellHasContent ||
            self->annotationDepth > 0)
            return;
        for (int i = 0; i < len; ++i) {
            if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') {
                self->cellHasContent = true;
                return;
            }
        }
    }

    static void XMLCALL entityDeclaration(void* data, const XML_Char* name, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
        // Any entity declaration refuses the part as soon as it is seen, before any reference to
        // it could be expanded.
        static_cast<Impl*>(data)->refuse(
            QStringLiteral("it declares an entity (%1), which workbooks never do")
                .arg(QString::fromUtf8(name)));
    }

    static void XMLCALL skippedEntity(void* data, const XML_Char* name, int) {
        // Expat reports here a reference to an entity it did not expand, which is refused as well.
        static_cast<Impl*>(data)->refuse(
            QStringLiteral("it uses an entity it does not define (%1)").arg(QString::fromUtf8(name)));
    }
};

XmlPartCheck::XmlPartCheck(Kind kind) : d(std::make_unique<Impl>()) {
    d->kind = kind;
    // Pushing up front means reach().front() exists even for a worksheet without cells.
    if (kind == Kind::OoxmlSheet)
        d->reach.emplace_back();
    // With the separator, every element and attribute name arrives as "uri\x01local" or as a bare
    // local name.
    d->parser = XML_ParserCreateNS(nullptr, kSeparator);
    if (!d->parser)
        throw std::bad_alloc();
    // Impl's address is stable behind the unique_ptr, and copying is deleted, so the handlers'
    // pointer stays valid.
    XML_SetUserData(d->parser, d.get());
    XML_SetElementHandler(d->parser, &Impl::start, &Impl::end);
    XML_SetCharacterDataHandler(d->parser, &Impl::text);
    XML_SetEntityDeclHandler(d->parser, &Impl::entityDeclaration);
    XML_SetSkippedEntityHandler(d->parser, &Impl::skippedEntity);
    // No external DTD or parameter entity is ever read.
    XML_SetParamEntityParsing(d->parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlPartCheck::~XmlPartCheck() {
    if (d->parser)
        XML_ParserFree(d->parser);
}

bool XmlPartCheck::feed(const char* data, std::size_t size, bool last) {
    // Once failed, a part stays failed and expat is not called again.
    if (d->failed)
        return false;
    // Chunks are bounded by the caller's buffer, far below INT_MAX.
    if (XML_Parse(d->parser, data, int(size), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK)
        return true;
    d->failed = true;
    const auto line = XML_GetCurrentLineNumber(d->parser);
    // A handler's refusal takes precedence over expat's own error text, which would only describe
    // the stop.
    if (!d->refusal.isEmpty())
        d->error = QStringLiteral("%1, line %2").arg(d->refusal).arg(line);
    else
        d->error = QStringLiteral("its XML is broken (%1, line %2)")
                       .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(d->parser))))
                       .arg(line);
    return false;
}

QString XmlPartCheck::error() const {
    return d->error;
}

// Empty for Plain, OoxmlWorkbook and Relationships parts, and for a content.xml without tables.
const std::vector<SheetReach>& XmlPartCheck::reach() const {
    return d->reach;
}

const std::vector<QString>& XmlPartCheck::sheetIds() const {
    return d->sheetIds;
}

// Empty when no non-external relationship names the shared strings.
const QString& XmlPartCheck::sharedStringsTarget() const {
    return d->sharedStrings;
}

const std::vector<std::pair<QString, QString>>& XmlPartCheck::relationships() const {
    return d->relationships;
}

} // namespace tl::lo
