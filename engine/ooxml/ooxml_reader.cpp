#include "ooxml_reader.h"

#include "app_error.h"
#include "number_format.h"
#include "ooxml_declined.h"
#include "ooxml_package.h"
#include "package_parts.h"
#include "run_stop.h"
#include "workbook_limits.h"
#include "xml_stream.h"
#include "xml_tokenizer.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tl::ooxml {

namespace {

using ns::kContentTypes;
using ns::kMain;
using ns::kRel;
bool isMain(std::string_view ns) {
    return sameName(ns, kMain);
}

// The main namespace as one part's tokenizer hands it out: the same interned bytes at every
// element, so once they compared equal their address tells. Each part starts again, a handler
// copied for another part included: its tokenizer interns elsewhere.
class MainNamespace {
public:
    MainNamespace() = default;
    MainNamespace(const MainNamespace&) {}
    MainNamespace& operator=(const MainNamespace& other) {
        if (this != &other)
            seen_ = nullptr;
        return *this;
    }
    bool is(std::string_view ns) {
        if (ns.data() == seen_ && ns.size() == kMain.size())
            return true;
        if (!sameName(ns, kMain))
            return false;
        seen_ = ns.data();
        return true;
    }

private:
    const char* seen_ = nullptr;
};
const QString kRelType =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");

QString damagedText(const Package& p, const QString& part, const QString& why) {
    return CannotOpenWorkbookText(p.path(),
                                  QStringLiteral("the file is damaged (part %1: %2).").arg(part, why));
}

// Parses a part, turning malformed XML into the damaged-file failure.
template <typename Handler> void parsePart(const Package& p, const QString& part, Handler& handler) {
    XmlStream stream(handler);
    try {
        p.stream(part, [&](const char* data, qsizetype n) { stream.feed(data, n, false); });
        stream.feed(nullptr, 0, true);
    } catch (const XmlError& e) {
        throw AppError(damagedText(p, part, e.why()));
    }
}

// The text of a value without the white space around it, as the office reads numbers.
std::string_view trimmed(std::string_view v) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!v.empty() && space(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && space(v.back()))
        v.remove_suffix(1);
    return v;
}

QString resolveTarget(const QString& sourcePart, const QString& target) {
    return QString::fromStdString(resolvePartTarget(sourcePart.toStdString(), target.toStdString()));
}

// A count or index as the format writes it: decimal digits within int. Anything else there
// (text, a sign, a number past int) is not guessed at: atoi would read text as 0 and a long
// number as whatever it wraps to.
std::optional<int> wholeNumber(const char* v) {
    int n = 0;
    const char* end = v + std::strlen(v);
    const auto [ptr, ec] = std::from_chars(v, end, n);
    if (ec != std::errc() || ptr != end || n < 0)
        return std::nullopt;
    return n;
}

bool isTrue(const char* v) {
    return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
}

// Excel writes characters that XML cannot hold as _xHHHH_.
QString decodeEscapes(QString s) {
    qsizetype at = s.indexOf(QLatin1String("_x"));
    if (at < 0)
        return s;
    QString out;
    out.reserve(s.size());
    qsizetype from = 0;
    while (at >= 0) {
        bool ok = false;
        if (at + 7 <= s.size() && s.at(at + 6) == u'_') {
            const uint code = s.mid(at + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += s.mid(from, at - from);
                out += QChar(char16_t(code));
                from = at + 7;
            }
        }
        at = s.indexOf(QLatin1String("_x"), ok ? from : at + 2);
    }
    out += s.mid(from);
    return out;
}

struct Relationship {
    QString type; // last path piece of the type URI, or the whole URI when it is not ours
    QString target;
    bool external = false;
};

QHash<QString, Relationship> readRels(const Package& p, const QString& part) {
    QHash<QString, Relationship> byId;
    const QString rels = QString::fromStdString(relationshipsPartOf(part.toStdString()));
    if (!p.contains(rels))
        return byId;
    const QByteArray xml = p.read(rels);
    const PackageRelationships read =
        readRelationships(std::string_view(xml.constData(), size_t(xml.size())));
    if (read.declined)
        throw Declined(QStringLiteral("part %1: %2").arg(rels, QString::fromStdString(read.error)));
    if (!read.error.empty())
        throw AppError(damagedText(p, rels, QString::fromStdString(read.error)));
    for (const PackageRelationship& r : read.list) {
        if (r.id.empty() || r.type.empty() || r.target.empty())
            continue;
        Relationship out;
        out.type = QString::fromStdString(r.type);
        if (out.type.startsWith(kRelType))
            out.type = out.type.mid(kRelType.size());
        out.target = QString::fromStdString(r.target);
        out.external = r.external;
        byId.insert(QString::fromStdString(r.id), out);
    }
    return byId;
}

class ContentTypesHandler : public XmlHandler {
public:
    QHash<QString, QString> overrides; // part name without the leading slash -> type
    QHash<QString, QString> defaults;  // extension -> type
    // A part's type: its own entry (its name without regard to case), or else the one its
    // extension has, written in the same case: the office finds no type for "workbook.xml"
    // under a default for "XML", and calls such a package damaged.
    QString typeOf(const QString& part) const {
        const auto own = overrides.constFind(part.toLower());
        if (own != overrides.constEnd())
            return *own;
        const qsizetype dot = part.lastIndexOf(u'.');
        if (dot < 0 || part.indexOf(u'/', dot) >= 0)
            return QString();
        return defaults.value(part.mid(dot + 1));
    }
    void start(const XmlName& name, const XmlAttributes& a) override {
        if (!sameName(name.ns, kContentTypes))
            return;
        const char* type = a.get("ContentType");
        if (sameName(name.local, "Default")) {
            const char* extension = a.get("Extension");
            if (extension && type && !defaults.contains(QString::fromUtf8(extension)))
                defaults.insert(QString::fromUtf8(extension), QString::fromUtf8(type));
            return;
        }
        if (!sameName(name.local, "Override"))
            return;
        const char* part = a.get("PartName");
        if (part && type) {
            QString n = QString::fromUtf8(part);
            if (n.startsWith(u'/'))
                n.remove(0, 1);
            overrides.insert(n.toLower(), QString::fromUtf8(type));
        }
    }
    void end(const XmlName&) override {}
    void text(std::string_view) override {}
};

struct SheetEntry {
    QString name;
    QString rid;
    int sheetId = 0;
};

class WorkbookHandler : public XmlHandler {
public:
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    bool strictOrForeign = false;
    QString declineWhy;
    void start(const XmlName& name, const XmlAttributes& a) override {
        if (!isMain(name.ns)) {
            if (sameName(name.local, "workbook"))
                strictOrForeign = true;
            return;
        }
        if (sameName(name.local, "workbookPr")) {
            date1904 = isTrue(a.get("date1904"));
        } else if (sameName(name.local, "sheet")) {
            SheetEntry e;
            e.name = QString::fromUtf8(a.get("name") ? a.get("name") : "");
            const char* rid = a.get("id", kRel);
            e.rid = QString::fromUtf8(rid ? rid : "");
            if (const char* id = a.get("sheetId")) {
                const std::optional<int> n = wholeNumber(id);
                if (!n && declineWhy.isEmpty())
                    declineWhy = QStringLiteral("sheet \"%1\" has a sheetId the reader cannot read (%2)")
                                     .arg(e.name, QString::fromUtf8(id).left(40));
                e.sheetId = n.value_or(0);
            }
            sheets.push_back(e);
        }
    }
    void end(const XmlName&) override {}
    void text(std::string_view) override {}
};

// A text the model holds from now on, charged to the workbook's budget: its UTF-16 units and its
// place in a list.
void keepText(MemoryBudget* budget, qsizetype units) {
    if (budget)
        budget->charge((long long)units * 2 + 32);
}

// Keeps a text as read, _xHHHH_ escapes decoded, charged to the budget; its number.
std::uint32_t storeText(TextStore& store, MemoryBudget* budget, std::string_view utf8, bool escapes) {
    std::optional<std::uint32_t> index;
    if (escapes && utf8.find("_x") != std::string_view::npos) {
        const QString text = decodeEscapes(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
        keepText(budget, text.size());
        index = store.add(text);
    } else {
        keepText(budget, utf16Units(utf8));
        index = store.add(utf8);
    }
    if (!index)
        throw Declined(tooMuchText());
    return *index;
}

class SharedStringsHandler : public XmlHandler {
public:
    explicit SharedStringsHandler(MemoryBudget* budget) : budget_(budget), currentRoom_(budget) {}
    TextStore strings;
    // The most items the part's inflated size leaves room for (an item takes at least
    // "<si><t/></si>"): the declared count is taken only up to that.
    qint64 mostItems = 0;
    void start(const XmlName& name, const XmlAttributes& attributes) override {
        if (!isMain(name.ns))
            return;
        if (sameName(name.local, "sst")) {
            // Grown one by one, the list would double past its size: the count is known.
            bool ok = false;
            const qint64 declared = QByteArray(attributes.get("uniqueCount")).toLongLong(&ok);
            if (ok && declared > 0)
                strings.reserve(0, std::size_t(std::min(declared, mostItems)));
        } else if (sameName(name.local, "si")) {
            current_.clear();
            inItem_ = true;
        } else if (sameName(name.local, "rPh")) {
            ++phonetic_;
        } else if (sameName(name.local, "t") && inItem_ && phonetic_ == 0) {
            wantText = true;
        }
    }
    void end(const XmlName& name) override {
        if (!isMain(name.ns))
            return;
        if (sameName(name.local, "t")) {
            wantText = false;
        } else if (sameName(name.local, "rPh")) {
            --phonetic_;
        } else if (sameName(name.local, "si")) {
            storeText(strings, budget_, current_, true);
            inItem_ = false;
        }
    }
    void text(std::string_view piece) override {
        currentRoom_.grow(current_.size() + piece.size());
        current_.append(piece);
    }

private:
    MemoryBudget* budget_;
    std::string current_; // kept from item to item, so that its room is allocated once
    GrowthCharge currentRoom_;
    bool inItem_ = false;
    int phonetic_ = 0;
};

class StylesHandler : public XmlHandler {
public:
    QHash<int, QString> customCodes;
    std::vector<int> xfNumFmt;
    std::vector<int> xfFill;
    std::vector<int> xfBorder;
    std::vector<bool> fillVisible;
    std::vector<bool> borderVisible;
    bool dxfHasNumFmt = false;
    QString declineWhy;

    void start(const XmlName& name, const XmlAttributes& a) override {
        if (!isMain(name.ns))
            return;
        const auto& n = name.local;
        if (sameName(n, "numFmt") && !inDxfs_) {
            const char* id = a.get("numFmtId");
            const char* code = a.get("formatCode");
            if (id && code)
                customCodes.insert(number(a, "numFmtId"), QString::fromUtf8(code));
        } else if (sameName(n, "numFmt") && inDxfs_) {
            dxfHasNumFmt = true;
        } else if (sameName(n, "cellXfs")) {
            inCellXfs_ = true;
        } else if (sameName(n, "dxfs")) {
            inDxfs_ = true;
        } else if (sameName(n, "fills")) {
            inFills_ = true;
        } else if (sameName(n, "borders")) {
            inBorders_ = true;
        } else if (sameName(n, "xf") && inCellXfs_) {
            xfNumFmt.push_back(number(a, "numFmtId"));
            xfFill.push_back(number(a, "fillId"));
            xfBorder.push_back(number(a, "borderId"));
        } else if (sameName(n, "fill") && inFills_) {
            fillVisible.push_back(false);
        } else if (inFills_ && (sameName(n, "patternFill")) && !fillVisible.empty()) {
            const char* type = a.get("patternType");
            fillVisible.back() = type && std::strcmp(type, "none") != 0;
        } else if (inFills_ && sameName(n, "gradientFill") && !fillVisible.empty()) {
            fillVisible.back() = true;
        } else if (sameName(n, "border") && inBorders_) {
            borderVisible.push_back(false);
        } else if (inBorders_ && !borderVisible.empty() &&
                   (sameName(n, "left") || sameName(n, "right") || sameName(n, "top") ||
                    sameName(n, "bottom") || sameName(n, "diagonal") || sameName(n, "start") ||
                    sameName(n, "end"))) {
            const char* style = a.get("style");
            if (style && std::strcmp(style, "none") != 0)
                borderVisible.back() = true;
        }
    }
    void end(const XmlName& name) override {
        if (!isMain(name.ns))
            return;
        if (sameName(name.local, "cellXfs"))
            inCellXfs_ = false;
        else if (sameName(name.local, "dxfs"))
            inDxfs_ = false;
        else if (sameName(name.local, "fills"))
            inFills_ = false;
        else if (sameName(name.local, "borders"))
            inBorders_ = false;
    }
    void text(std::string_view) override {}

private:
    // An absent attribute is the format's default 0. One the reader cannot read declines the
    // workbook: the office reads such styles its own way, and a format or fill taken for
    // another would change the texts the keywords are matched against.
    int number(const XmlAttributes& a, const char* attribute) {
        const char* v = a.get(attribute);
        if (!v)
            return 0;
        const std::optional<int> n = wholeNumber(v);
        if (!n && declineWhy.isEmpty())
            declineWhy = QStringLiteral("a style's %1 the reader cannot read (%2)")
                             .arg(QLatin1String(attribute), QString::fromUtf8(v).left(40));
        return n.value_or(0);
    }

    bool inCellXfs_ = false;
    bool inDxfs_ = false;
    bool inFills_ = false;
    bool inBorders_ = false;
};

// Column letters and row digits of a reference such as "AB12" (or "ab12", which the office reads
// alike).
bool parseReference(const char* ref, int& row, int& column) {
    int c = 0;
    const char* p = ref;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) {
        c = c * 26 + ((*p | 0x20) - 'a' + 1);
        if (c > kMaxColumns)
            return false;
        ++p;
    }
    int r = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        r = r * 10 + (*p - '0');
        if (r > kMaxRows)
            return false;
        ++p;
    }
    if (*p || p == digits || c == 0 || r == 0)
        return false;
    row = r;
    column = c;
    return true;
}

// Functions whose results the office computes again on loading whatever the file holds.
bool isVolatileFormula(std::string_view f) {
    static constexpr std::string_view names[] = {"NOW(",      "TODAY(", "RAND(", "RANDBETWEEN(", "OFFSET(",
                                                 "INDIRECT(", "CELL(",  "INFO(", "RANDARRAY("};
    std::string upper(f);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    for (const std::string_view n : names)
        if (upper.find(n) != std::string::npos)
            return true;
    return false;
}

// A shared string index as the office reads it: decimal digits within 32 bits, a plus sign
// allowed.
std::optional<std::uint32_t> sharedIndex(std::string_view v) {
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    std::uint32_t n = 0;
    const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || ptr != v.data() + v.size())
        return std::nullopt;
    return n;
}

// The texts of a sheet already kept, found again by their bytes as read: their hashes and numbers
// side by side in one table, the bytes compared where the store holds them. A lookup that finds
// nothing, as most do on a sheet of different texts, reads one slot or two.
class KeptTexts {
public:
    std::size_t size() const { return count_; }
    std::optional<std::uint32_t> find(std::string_view text, std::size_t hash, const TextStore& store) const {
        if (slots_.empty())
            return std::nullopt;
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            const Slot& s = slots_[at];
            if (s.number == 0)
                return std::nullopt;
            if (s.hash == std::uint32_t(hash) && store.bytesOf(s.number - 1) == text)
                return s.number - 1;
        }
    }
    // A text not there yet, kept by the UTF-8 it was added as.
    void insert(std::size_t hash, std::uint32_t index) {
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        place({std::uint32_t(hash), index + 1});
        ++count_;
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t number = 0; // the text's number + 1; 0 for an empty slot
    };
    std::size_t mask() const { return slots_.size() - 1; }
    void place(Slot slot) {
        std::size_t at = slot.hash & mask();
        while (slots_[at].number != 0)
            at = (at + 1) & mask();
        slots_[at] = slot;
    }
    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(slots_.size() * 2, 1024));
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.number != 0)
                place(s);
    }
    std::vector<Slot> slots_; // a power of two, at most half full
    std::size_t count_ = 0;
};

class SheetHandler : public XmlHandler {
public:
    SheetHandler(CellStore* store, RowListener* listener, MemoryBudget* budget)
        : store_(store), listener_(listener), budget_(budget), valueRoom_(budget), formulaRoom_(budget) {}

    // What the part holds, moved into its sheet once read.
    std::vector<Row> rows;
    TextStore strings;
    bool isProtected = false;

    QString declineWhy;
    bool date1904 = false; // the workbook's, for its ISO 8601 date cells
    bool hasConditionalFormats = false;
    std::vector<int> hiddenRows;                // ascending
    std::vector<std::pair<int, int>> mergeEnds; // row, column of every merge's far corner
    std::vector<CellFormula> formulas;
    bool formulasKnown = true;
    bool uncachedFormulas = false;

    void start(const XmlName& name, const XmlAttributes& a) override {
        if (!main_.is(name.ns)) {
            if (depth_ == 0 && sameName(name.local, "worksheet"))
                decline(QStringLiteral("a worksheet in a namespace the reader does not know"));
            ++depth_;
            return;
        }
        ++depth_;
        const auto& n = name.local;
        if (sameName(n, "c")) {
            startCell(a);
        } else if (sameName(n, "v") && inCell_) {
            value_.clear();
            wantText = true;
        } else if (sameName(n, "f") && inCell_) {
            cell_.formula = true;
            formula_.clear();
            wantText = true;
            inFormula_ = true;
            startFormula(a);
        } else if (sameName(n, "is") && inCell_) {
            inInline_ = true;
            value_.clear();
        } else if (sameName(n, "rPh") && inInline_) {
            ++phonetic_;
        } else if (sameName(n, "t") && inInline_ && phonetic_ == 0) {
            wantText = true;
        } else if (sameName(n, "row")) {
            startRow(a);
        } else if (sameName(n, "dimension")) {
            // The rows' room at once, where the sheet says how far it reaches; room that a
            // sheet claiming more than it holds leaves unused is never touched.
            const char* ref = a.get("ref");
            const char* colon = ref ? std::strchr(ref, ':') : nullptr;
            int r = 0, c = 0;
            if (colon && parseReference(colon + 1, r, c) && rows.empty())
                rows.reserve(size_t(r));
        } else if (sameName(n, "sheetProtection")) {
            isProtected = isTrue(a.get("sheet"));
        } else if (sameName(n, "conditionalFormatting")) {
            hasConditionalFormats = true;
        } else if (sameName(n, "mergeCell")) {
            const char* ref = a.get("ref");
            const char* colon = ref ? std::strchr(ref, ':') : nullptr;
            int r = 0, c = 0;
            if (colon && parseReference(colon + 1, r, c))
                mergeEnds.push_back({r, c});
        }
    }

    void end(const XmlName& name) override {
        --depth_;
        if (!main_.is(name.ns))
            return;
        const auto& n = name.local;
        if (sameName(n, "c")) {
            endCell();
        } else if (sameName(n, "v")) {
            wantText = false;
        } else if (sameName(n, "f")) {
            wantText = false;
            inFormula_ = false;
            if (isVolatileFormula(formula_))
                decline(QStringLiteral("a formula the office recalculates on loading"));
            if (formulaArea_) {
                keepText(budget_, qsizetype(formula_.size()));
                formulas.push_back({row_.number, cell_.column, formula_, formulaArea_->first,
                                    formulaArea_->second, formulaIsArray_});
            }
        } else if (sameName(n, "t") && inInline_) {
            wantText = false;
        } else if (sameName(n, "rPh") && inInline_) {
            --phonetic_;
        } else if (sameName(n, "is")) {
            inInline_ = false;
        } else if (sameName(n, "row")) {
            // A stop is answered within a few thousand rows, however large the sheet.
            if (++rowsRead_ % kRowsBetweenStopChecks == 0)
                ThrowIfStopped();
            // The cells are gathered in a buffer kept from row to row and copied into the
            // sheet's store at their exact count: they are most of the model's memory.
            if (!rowCells_.empty()) {
                row_.cells = store_->add(rowCells_);
                rows.push_back(row_);
                if (listener_)
                    listener_->rowRead(row_);
            }
            rowCells_.clear();
            row_ = Row();
            inRow_ = false;
        }
    }

    void text(std::string_view piece) override {
        if (inFormula_) {
            formulaRoom_.grow(formula_.size() + piece.size());
            formula_.append(piece);
        } else {
            valueRoom_.grow(value_.size() + piece.size());
            value_.append(piece);
        }
    }

private:
    void decline(const QString& why) {
        if (declineWhy.isEmpty())
            declineWhy = why;
    }
    [[noreturn]] void damaged(const QString& why) { throw XmlError(why); }

    void startRow(const XmlAttributes& a) {
        inRow_ = true;
        row_ = Row();
        const char* r = a.get("r");
        int number = 0;
        if (r) {
            auto [ptr, ec] = std::from_chars(r, r + std::strlen(r), number);
            if (ec != std::errc() || *ptr || number < 1 || number > kMaxRows)
                damaged(QStringLiteral("a row number out of range"));
        } else {
            number = lastRowNumber_ + 1;
        }
        if (number <= lastRowNumber_)
            decline(QStringLiteral("rows out of order"));
        lastRowNumber_ = number;
        row_.number = row_.sourceNumber = number;
        lastColumn_ = 0;
        if (isTrue(a.get("hidden")))
            hiddenRows.push_back(number);
    }

    // Where a formula's text applies: the cell, or the area a shared or array formula's master
    // names; nothing for a shared formula's follower, which its master speaks for.
    void startFormula(const XmlAttributes& a) {
        const char* type = a.get("t");
        const char* ref = a.get("ref");
        formulaArea_.emplace(row_.number, cell_.column);
        formulaIsArray_ = false;
        if (type && (sameName(type, "shared") || sameName(type, "array"))) {
            formulaIsArray_ = sameName(type, "array");
            if (!ref) {
                if (sameName(type, "shared"))
                    formulaArea_.reset();
                return;
            }
            // The area's far corner, however its two corners are written; an area not read here
            // leaves the sheet's formulas to the writer's own reading.
            std::string area;
            for (const char* at = ref; *at; ++at)
                if (*at != '$')
                    area += *at;
            const size_t colon = area.find(':');
            const std::string first = area.substr(0, colon);
            const std::string last = colon == std::string::npos ? first : area.substr(colon + 1);
            int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
            if (parseReference(first.c_str(), r1, c1) && parseReference(last.c_str(), r2, c2))
                formulaArea_.emplace(std::max(r1, r2), std::max(c1, c2));
            else
                formulasKnown = false;
        }
    }

    void startCell(const XmlAttributes& a) {
        if (!inRow_)
            damaged(QStringLiteral("a cell outside a row"));
        inCell_ = true;
        cell_ = Cell();
        type_ = 'n';
        value_.clear();
        // The three attributes a cell may have, in one pass over its attributes: this runs for
        // every cell of the workbook.
        const char* ref = nullptr;
        const char* style = nullptr;
        const char* type = nullptr;
        for (const char** at = a.raw(); *at; at += 2) {
            const char* n = at[0];
            if (n[0] == '\0' || n[1] != '\0')
                continue;
            if (n[0] == 'r' && !ref)
                ref = at[1];
            else if (n[0] == 's' && !style)
                style = at[1];
            else if (n[0] == 't' && !type)
                type = at[1];
        }
        int row = row_.number, column = lastColumn_ + 1;
        if (ref && !parseReference(ref, row, column))
            damaged(QStringLiteral("a cell reference out of range"));
        if (column > kMaxColumns)
            damaged(QStringLiteral("a cell reference out of range"));
        if (row != row_.number)
            decline(QStringLiteral("a cell outside its row"));
        if (column <= lastColumn_)
            decline(QStringLiteral("cells out of order"));
        lastColumn_ = column;
        cell_.column = column;
        if (const char* s = style) {
            // A style index past every number is a style that does not exist, as one past the
            // table is; strtoul would have wrapped it onto a style that does.
            const char* end = s + std::strlen(s);
            const auto [ptr, ec] = std::from_chars(s, end, cell_.style);
            if (ec == std::errc::result_out_of_range)
                damaged(QStringLiteral("a cell style that does not exist"));
            if (ec != std::errc() || ptr != end)
                damaged(QStringLiteral("a cell style that is not a number"));
        }
        if (const char* t = type) {
            const std::string_view tv(t);
            if (sameName(tv, "n"))
                type_ = 'n';
            else if (sameName(tv, "s"))
                type_ = 's';
            else if (sameName(tv, "str"))
                type_ = 'f';
            else if (sameName(tv, "inlineStr"))
                type_ = 'i';
            else if (sameName(tv, "b"))
                type_ = 'b';
            else if (sameName(tv, "e"))
                type_ = 'e';
            else if (sameName(tv, "d"))
                type_ = 'd';
            else
                damaged(QStringLiteral("an unknown cell type"));
        }
    }

    void endCell() {
        inCell_ = false;
        // Computed once the whole workbook is read, from the cells it reads: a formula stored
        // without its result, or with an error for one (the office computes those again when it
        // loads the workbook, and its own errors may read otherwise).
        const bool errorResult = cell_.formula && type_ == 'e';
        const bool hasValue = (!value_.empty() || type_ == 'i' || type_ == 'f') && !errorResult;
        if ((cell_.formula && value_.empty() && type_ != 'f' && type_ != 'i') || errorResult) {
            cell_.uncached = true;
            uncachedFormulas = true;
        }
        if (!hasValue) {
            cell_.type = CellType::Blank;
        } else {
            switch (type_) {
            case 'n': {
                cell_.type = CellType::Number;
                const std::string_view v = trimmed(value_);
                auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), cell_.number);
                if (ec != std::errc() || ptr != v.data() + v.size())
                    decline(QStringLiteral("a number the reader cannot read (%1)")
                                .arg(QString::fromUtf8(v.data(), qsizetype(std::min<size_t>(v.size(), 40)))));
                break;
            }
            case 's': {
                cell_.type = CellType::SharedString;
                const std::optional<std::uint32_t> index = sharedIndex(trimmed(value_));
                if (!index)
                    damaged(QStringLiteral("a shared string index that is not a number"));
                cell_.index = *index;
                break;
            }
            case 'f':
            case 'i':
                cell_.type = CellType::String;
                cell_.index = storedString();
                break;
            case 'b':
                cell_.type = CellType::Boolean;
                cell_.number = trimmed(value_) == "1" || trimmed(value_) == "true" ? 1 : 0;
                break;
            case 'e':
                cell_.type = CellType::Error;
                cell_.index = storeText(strings, budget_, trimmed(value_), false);
                break;
            case 'd': {
                // The office reads the date as the number of its day and time, shown through
                // the cell's format; a text it cannot read as a date it keeps as text.
                const std::optional<double> serial = isoDateSerial(value_, date1904);
                if (!serial) {
                    decline(QStringLiteral("an ISO 8601 date cell the reader cannot read (%1)")
                                .arg(QString::fromUtf8(value_.data(),
                                                       qsizetype(std::min<size_t>(value_.size(), 40)))));
                    break;
                }
                cell_.type = CellType::Number;
                cell_.number = *serial;
                break;
            }
            }
        }
        rowCells_.push_back(cell_);
    }

    CellStore* store_;
    RowListener* listener_;
    Row row_;
    std::vector<Cell> rowCells_;
    Cell cell_;
    char type_ = 'n';
    // A text written in many cells (a status, a city, a unit) is held once: cells share its
    // index. Short texts are the ones repeated; up to this many different ones are looked up,
    // so that the lookup never holds more than a few megabytes. The rest are each held as read.
    static constexpr size_t kSharedTexts = 1 << 16;
    static constexpr size_t kLongestSharedText = 64;
    std::uint32_t storedString() {
        if (value_.size() > kLongestSharedText)
            return storeText(strings, budget_, value_, true);
        const bool room = textIndex_.size() + escapedIndex_.size() < kSharedTexts;
        // A text with escapes is kept decoded, so it is found by its bytes as read in a lookup of
        // its own; such texts are few.
        if (value_.find("_x") != std::string::npos) {
            const auto known = escapedIndex_.find(value_);
            if (known != escapedIndex_.end())
                return known->second;
            const std::uint32_t index = storeText(strings, budget_, value_, true);
            if (room)
                escapedIndex_.emplace(value_, index);
            return index;
        }
        const std::size_t hash = std::hash<std::string_view>()(value_);
        if (const std::optional<std::uint32_t> known = textIndex_.find(value_, hash, strings))
            return *known;
        const std::uint32_t index = storeText(strings, budget_, value_, true);
        if (room)
            textIndex_.insert(hash, index);
        return index;
    }
    KeptTexts textIndex_;
    std::unordered_map<std::string, std::uint32_t> escapedIndex_;

    // Kept from cell to cell, so that their room is allocated once.
    std::string value_;
    std::string formula_;
    MemoryBudget* budget_;
    GrowthCharge valueRoom_, formulaRoom_; // the buffers above, charged as their room grows
    bool inRow_ = false;
    bool inCell_ = false;
    bool inInline_ = false;
    bool inFormula_ = false;
    std::optional<std::pair<int, int>> formulaArea_; // last row and column the formula covers
    bool formulaIsArray_ = false;
    int phonetic_ = 0;
    int depth_ = 0;
    int lastRowNumber_ = 0;
    int lastColumn_ = 0;
    static constexpr unsigned kRowsBetweenStopChecks = 4096;
    unsigned rowsRead_ = 0;
    MainNamespace main_;
};

} // namespace

namespace {

void readInto(const Package& p, WorkbookModel& book, RowListener* listener, MemoryBudget* budget) {
    if (!p.contains(QStringLiteral("[Content_Types].xml")))
        throw Declined(QStringLiteral("the package has no content types part"));
    ContentTypesHandler types;
    parsePart(p, QStringLiteral("[Content_Types].xml"), types);

    const auto root = readRels(p, QString());
    QString workbookPart;
    for (const auto& r : root)
        if (r.type == QLatin1String("officeDocument"))
            workbookPart = resolveTarget(QString(), r.target);
    if (workbookPart.isEmpty())
        throw Declined(QStringLiteral("the package names no workbook part the reader knows"));
    const QString workbookType = types.typeOf(workbookPart);
    static const QSet<QString> knownTypes{
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
        "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
        "application/vnd.ms-excel.template.macroEnabled.main+xml"};
    if (!knownTypes.contains(workbookType))
        throw Declined(QStringLiteral("a workbook part of type \"%1\"").arg(workbookType));
    book.workbookPart = workbookPart;

    WorkbookHandler wb;
    parsePart(p, workbookPart, wb);
    if (wb.strictOrForeign)
        throw Declined(QStringLiteral("a workbook in the strict or an unknown namespace"));
    if (!wb.declineWhy.isEmpty())
        throw Declined(wb.declineWhy);
    // Sheet names are one name whatever their case: the office renames a second "Data" or "DATA"
    // as it loads, so the names this reader would report are not the ones it shows.
    {
        QSet<QString> seen;
        for (const SheetEntry& e : wb.sheets) {
            const QString folded = e.name.toCaseFolded();
            if (seen.contains(folded))
                throw Declined(
                    QStringLiteral("two sheets are named \"%1\" when case is not told apart").arg(e.name));
            seen.insert(folded);
        }
    }
    book.date1904 = wb.date1904;
    const auto rels = readRels(p, workbookPart);

    for (const auto& r : rels) {
        if (r.type == QLatin1String("sharedStrings") && !r.external) {
            SharedStringsHandler h(budget);
            h.mostItems = p.inflatedSize(resolveTarget(workbookPart, r.target)) / 13;
            parsePart(p, resolveTarget(workbookPart, r.target), h);
            book.sharedStrings = std::move(h.strings);
        }
    }
    StylesHandler styles;
    for (const auto& r : rels)
        if (r.type == QLatin1String("styles") && !r.external)
            parsePart(p, resolveTarget(workbookPart, r.target), styles);
    if (!styles.declineWhy.isEmpty())
        throw Declined(styles.declineWhy);
    for (size_t i = 0; i < styles.xfNumFmt.size(); ++i) {
        CellFormat f;
        f.numFmtId = styles.xfNumFmt[i];
        const int fill = styles.xfFill[i], border = styles.xfBorder[i];
        f.visible =
            (fill >= 0 && size_t(fill) < styles.fillVisible.size() && styles.fillVisible[size_t(fill)]) ||
            (border >= 0 && size_t(border) < styles.borderVisible.size() &&
             styles.borderVisible[size_t(border)]);
        QString code;
        auto custom = styles.customCodes.constFind(f.numFmtId);
        if (custom != styles.customCodes.constEnd())
            code = *custom;
        else
            code = builtinFormatCode(f.numFmtId);
        f.formatIndex = int(book.formatCodes.indexOf(code));
        if (f.formatIndex < 0) {
            f.formatIndex = int(book.formatCodes.size());
            book.formatCodes.push_back(code);
        }
        book.cellFormats.push_back(f);
    }
    if (listener)
        listener->formatsRead(book);

    QSet<QString> seenParts;
    for (const SheetEntry& e : wb.sheets) {
        auto rel = rels.constFind(e.rid);
        if (rel == rels.constEnd())
            throw AppError(
                damagedText(p, workbookPart, QStringLiteral("sheet \"%1\" has no part").arg(e.name)));
        if (rel->type == QLatin1String("chartsheet") || rel->type == QLatin1String("dialogsheet"))
            continue;
        if (rel->type != QLatin1String("worksheet") || rel->external)
            throw Declined(QStringLiteral("sheet \"%1\" is a %2").arg(e.name, rel->type));
        Sheet sheet;
        sheet.name = e.name;
        sheet.relationshipId = e.rid;
        sheet.sheetId = e.sheetId;
        sheet.part = p.entryName(resolveTarget(workbookPart, rel->target));
        if (seenParts.contains(sheet.part))
            throw Declined(QStringLiteral("two sheets share one part"));
        seenParts.insert(sheet.part);
        if (listener)
            listener->sheetStarted(sheet.name);
        sheet.cells.setBudget(budget);
        SheetHandler h(&sheet.cells, listener, budget);
        h.date1904 = book.date1904;
        parsePart(p, sheet.part, h);
        sheet.rows = std::move(h.rows);
        sheet.strings = std::move(h.strings);
        sheet.isProtected = h.isProtected;
        sheet.hiddenRows = std::move(h.hiddenRows);
        sheet.formulas = std::move(h.formulas);
        for (std::size_t i = 0; i < sheet.formulas.size(); ++i)
            if (sheet.formulas[i].array)
                sheet.arrays.push_back(i);
        sheet.formulasKnown = h.formulasKnown;
        sheet.uncachedFormulas = h.uncachedFormulas;
        if (!h.declineWhy.isEmpty())
            throw Declined(QStringLiteral("sheet \"%1\": %2").arg(e.name, h.declineWhy));
        if (h.hasConditionalFormats && styles.dxfHasNumFmt)
            throw Declined(
                QStringLiteral("sheet \"%1\": conditional formats that change number formats").arg(e.name));
        for (const Row& r : sheet.rows)
            for (const Cell& c : r.cells) {
                if (c.type == CellType::SharedString && c.index >= book.sharedStrings.size())
                    throw AppError(
                        damagedText(p, sheet.part, QStringLiteral("a shared string that does not exist")));
                // The office shows such a cell in its default style, a way of its own this
                // reader does not follow (nor a missing styles part): it takes the workbook.
                if (c.style >= book.cellFormats.size() && c.style != 0)
                    throw Declined(
                        QStringLiteral("sheet \"%1\": a cell style that does not exist").arg(e.name));
            }
        book.sheets.push_back(std::move(sheet));
    }
    // Every part's checksum, including those the reader had no need of: a damaged picture
    // fails here as it does on the office route.
    p.verifyRest();
}

} // namespace

WorkbookModel readWorkbook(const Package& p, RowListener* listener, MemoryBudget* budget) {
    // The model outlives the listener's work on it: whatever fails, the listener has let go of
    // the cells before they are freed.
    WorkbookModel book;
    try {
        readInto(p, book, listener, budget);
    } catch (...) {
        if (listener)
            listener->abandoned();
        throw;
    }
    if (listener)
        listener->finished();
    return book;
}

} // namespace tl::ooxml
