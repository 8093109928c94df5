#include "writer_sheet.h"

#include "ascii.h"
#include "ooxml_declined.h"
#include "run_stop.h"
#include "writer_xml.h"

#include <charconv>
#include <map>
#include <optional>

namespace tl::ooxml {

namespace {

using Kind = XmlToken::Kind;

int toInt(std::string_view s) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() ? v : -1;
}

// The part as it is written: held whole, or handed to a sink a piece at a time. Nothing
// written is ever read back, so a piece may go whenever one is full.
class PartOutput {
public:
    explicit PartOutput(const PartSink& sink) : sink_(sink) {}
    void append(std::string_view s) {
        held_.append(s);
        if (sink_ && held_.size() >= kPiece)
            pass();
    }
    PartOutput& operator+=(std::string_view s) {
        append(s);
        return *this;
    }
    PartOutput& operator+=(char c) { return *this += std::string_view(&c, 1); }
    void reserve(size_t n) { held_.reserve(sink_ ? kPiece + kPiece / 4 : n); }
    // The rest to the sink, or the whole part when there is none.
    std::string finish() {
        if (!sink_)
            return std::move(held_);
        pass();
        return {};
    }

private:
    static constexpr size_t kPiece = size_t(1) << 18;
    void pass() {
        if (!held_.empty())
            sink_(held_);
        held_.clear();
    }
    const PartSink& sink_;
    std::string held_;
};

// A row of plain cells, read without the tokenizer. Most rows of a large sheet are nothing but
// cells holding values, and moving one changes only the numbers in their addresses; the
// tokenizer, checking every name and character again, cost the writer as much as the reader.
// The bytes were read whole and found well-formed by the workbook's reader, so what is looked
// for here is only their shape: a row of `c` elements whose content has no formula, no nested
// cell or row, no prefixed name, no comment, CDATA section or processing instruction, and no
// tag that binds a namespace. Anything else is left to the tokenizer.
struct PlainRow {
    enum class Scan { Plain, Other, More };
    struct Value {
        size_t at = 0; // where the value begins in the row's bytes
        std::string_view text;
    };
    size_t size = 0; // the row's bytes, its end tag included
    Value number;    // the row's r
    std::vector<Value> cells;

    // `s` begins with "<row".
    Scan read(std::string_view s) {
        cells.clear();
        number = {};
        Value r;
        bool selfClosing = false;
        size_t p = 4;
        if (const Scan got = tag(s, p, r, selfClosing); got != Scan::Plain)
            return got;
        if (r.text.empty())
            return Scan::Other;
        number = r;
        if (selfClosing) {
            size = p;
            return Scan::Plain;
        }
        for (;;) {
            p = nextTag(s, p);
            if (p + 3 > s.size())
                return Scan::More;
            if (s[p + 1] == '/') {
                if (p + 6 > s.size())
                    return Scan::More;
                if (s.compare(p + 2, 3, "row") != 0 || (s[p + 5] != '>' && !isXmlSpace(s[p + 5])))
                    return Scan::Other;
                const size_t close = find(s, '>', p + 5);
                if (close == s.size())
                    return Scan::More;
                size = close + 1;
                return Scan::Plain;
            }
            if (s[p + 1] != 'c' || !endsName(s[p + 2]))
                return Scan::Other;
            p += 2;
            Value cell;
            if (const Scan got = tag(s, p, cell, selfClosing); got != Scan::Plain)
                return got;
            if (cell.text.empty())
                return Scan::Other;
            cells.push_back(cell);
            if (!selfClosing)
                if (const Scan got = cellContent(s, p); got != Scan::Plain)
                    return got;
        }
    }

private:
    static bool endsName(char c) { return c == '>' || c == '/' || isXmlSpace(c); }
    // The first `c` from p on, or the end: the spans between a cell's tags are a few bytes, too
    // short for a library call to pay.
    static size_t find(std::string_view s, char c, size_t p) {
        while (p < s.size() && s[p] != c)
            ++p;
        return p;
    }
    static size_t nextTag(std::string_view s, size_t p) { return find(s, '<', p); }
    // The attributes of a start tag from just past its name; p ends past the tag.
    static Scan tag(std::string_view s, size_t& p, Value& r, bool& selfClosing) {
        for (;;) {
            while (p < s.size() && isXmlSpace(s[p]))
                ++p;
            if (p + 1 >= s.size())
                return Scan::More;
            if (s[p] == '>' || s[p] == '/') {
                selfClosing = s[p] == '/';
                p += selfClosing ? 2 : 1;
                return Scan::Plain;
            }
            const size_t nameAt = p;
            while (p < s.size() && s[p] != '=' && !isXmlSpace(s[p]))
                ++p;
            const std::string_view name = s.substr(nameAt, p - nameAt);
            if (name.substr(0, 5) == "xmlns")
                return Scan::Other;
            while (p < s.size() && s[p] != '"' && s[p] != '\'')
                ++p;
            if (p >= s.size())
                return Scan::More;
            const size_t valueAt = p + 1;
            const size_t close = find(s, s[p], valueAt);
            if (close == s.size())
                return Scan::More;
            if (name == "r")
                r = {valueAt, s.substr(valueAt, close - valueAt)};
            p = close + 1;
        }
    }
    // A cell's content after its start tag, up to and past its end tag.
    static Scan cellContent(std::string_view s, size_t& p) {
        for (int depth = 1;;) {
            p = nextTag(s, p);
            if (p + 2 >= s.size())
                return Scan::More;
            const bool end = s[p + 1] == '/';
            const size_t nameAt = p + (end ? 2 : 1);
            size_t q = nameAt;
            while (q < s.size() && !endsName(s[q]) && s[q] != ':')
                ++q;
            if (q >= s.size())
                return Scan::More;
            const std::string_view name = s.substr(nameAt, q - nameAt);
            if (s[q] == ':' || name.empty() || name[0] == '!' || name[0] == '?')
                return Scan::Other;
            if (end) {
                const size_t close = find(s, '>', q);
                if (close == s.size())
                    return Scan::More;
                p = close + 1;
                if (--depth == 0)
                    return Scan::Plain;
                continue;
            }
            if (name == "f" || name == "c" || name == "row")
                return Scan::Other;
            Value unused;
            bool selfClosing = false;
            p = q;
            if (const Scan got = tag(s, p, unused, selfClosing); got != Scan::Plain)
                return got;
            if (!selfClosing)
                ++depth;
        }
    }
};

class SheetWriter {
public:
    SheetWriter(XmlCursor cursor, size_t size, const std::string& name, const LineMap& own,
                const ShiftLookup& lookup, const CarriedParts& carried, const CellResults* results,
                const PartSink& sink)
        : cur_(std::move(cursor)), name_(name), own_(own), lookup_(lookup), shifted_(!own.empty()),
          rows_(lookup.axis() == Axis::Rows), carried_(carried), results_(results), out_(sink) {
        out_.reserve(shifted_ ? size : 0);
    }

    const std::string& declined() const { return declined_; }
    // Every row through the tokenizer: the reference the rows written without it are held to.
    void readEveryRowByTokens() { plainRowsAllowed_ = false; }

    SheetResult run() {
        int depth = 0;
        while (declined_.empty()) {
            cur_.release(); // between elements nothing read before is looked at again
            const XmlToken& t = cur_.next();
            if (t.kind == Kind::Eof)
                break;
            if (t.kind == Kind::Error)
                return decline("a part that could not be read");
            if (t.kind == Kind::Start && depth == 1) {
                const XmlToken start = t; // the handlers read on
                topLevel(start);
                continue;
            }
            if (t.kind == Kind::Start && !t.selfClosing)
                ++depth;
            else if (t.kind == Kind::End)
                --depth;
            out_.append(t.raw);
        }
        if (!declined_.empty())
            return std::move(res_);
        std::string whole = out_.finish();
        if (res_.changed)
            res_.xml = std::move(whole);
        return std::move(res_);
    }

private:
    SheetResult decline(std::string why) {
        declined_ = std::move(why);
        return std::move(res_);
    }
    void refuse(std::string why) {
        if (declined_.empty())
            declined_ = std::move(why);
    }
    Axis axis() const { return rows_ ? Axis::Rows : Axis::Columns; }

    // The rest of an element whose start tag was just read, as written.
    std::string_view rawElement(const XmlToken& start) {
        const size_t from = cur_.offsetOf(start.raw);
        if (!start.selfClosing) {
            int depth = 1;
            while (depth > 0) {
                const XmlToken& t = cur_.next();
                if (t.kind == Kind::Eof || t.kind == Kind::Error) {
                    refuse("a part that could not be read");
                    break;
                }
                if (t.kind == Kind::Start && !t.selfClosing)
                    ++depth;
                else if (t.kind == Kind::End)
                    --depth;
            }
        }
        return cur_.since(from);
    }

    template <typename Out> void emitTag(const XmlToken& t, const std::vector<AttrEdit>& edits, Out& to) {
        bool any = false;
        for (const AttrEdit& e : edits) {
            const std::string_view old = t.attr(e.name);
            if (e.remove ? t.hasAttr(e.name) : old != e.value)
                any = true;
        }
        if (!any) {
            to.append(t.raw);
            return;
        }
        res_.changed = true;
        to += rewriteStartTag(t, edits);
    }

    // The text of a formula element up to its end tag, unescaped; raw holds it as written.
    std::string formulaText(const XmlToken& start, std::string& raw) { return formulaText(cur_, start, raw); }
    std::string formulaText(XmlCursor& cur, const XmlToken& start, std::string& raw) {
        raw.clear();
        if (start.selfClosing)
            return {};
        for (;;) {
            const XmlToken& t = cur.next();
            if (t.kind == Kind::End)
                break;
            if (t.kind != Kind::Text) {
                refuse("a formula that could not be read");
                return {};
            }
            raw.append(t.raw);
        }
        return xmlText(raw);
    }

    std::string clampedCell(std::string_view text) {
        auto c = parseCell(text);
        if (!c)
            return std::string(text);
        int& line = rows_ ? c->row : c->column;
        line = own_.mapClamped(line);
        return formatCell(*c);
    }

    void topLevel(const XmlToken& t) {
        // Only SpreadsheetML's own elements are known here; any other is no element of the list.
        const std::string_view n = t.ns == ns::kMain ? t.local : std::string_view();
        if (n == "sheetData") {
            sheetData(t);
            return;
        }
        if (n == "conditionalFormatting" || n == "dataValidations" || n == "hyperlinks" ||
            n == "ignoredErrors" || n == "extLst") {
            withFormulas(t);
            return;
        }
        if (!shifted_) {
            out_.append(rawElement(t));
            return;
        }
        if (n == "dimension") {
            std::string ref(t.attr("ref"));
            if (auto r = parseRange(ref)) {
                auto s = shiftRange(*r, axis(), own_);
                ref = s ? formatRange(*s) : "A1";
            }
            emitTag(t, {{"ref", ref}}, out_);
            out_.append(rawElement(t).substr(t.raw.size()));
            return;
        }
        if (n == "sheetViews") {
            sheetViews(t);
            return;
        }
        if (n == "cols") {
            cols(t);
            return;
        }
        if (n == "mergeCells") {
            mergeCells(t);
            return;
        }
        if (n == "autoFilter") {
            autoFilter(t);
            return;
        }
        if (n == "rowBreaks" || n == "colBreaks") {
            breaks(t, (n == "rowBreaks") == rows_);
            return;
        }
        if ((n == "tableParts" && (t.attr("count") == "0" || t.selfClosing || carried_.tables)) ||
            (n == "drawing" && carried_.drawing) || (n == "legacyDrawing" && carried_.legacyDrawing)) {
            out_.append(rawElement(t));
            return;
        }
        static const std::vector<std::pair<std::string_view, std::string_view>> refused{
            {"drawing", "drawings (charts, pictures or shapes)"},
            {"legacyDrawing", "comments or form controls"},
            {"tableParts", "tables"},
            {"protectedRanges", "protected ranges"},
            {"scenarios", "scenarios"},
            {"sortState", "a sort state"},
            {"dataConsolidate", "a data consolidation"},
            {"customSheetViews", "custom views"},
            {"smartTags", "smart tags"},
            {"cellWatches", "cell watches"},
            {"oleObjects", "embedded objects"},
            {"controls", "form controls"},
            {"webPublishItems", "web publishing items"},
        };
        for (const auto& [name, why] : refused)
            if (n == name) {
                refuse("the sheet \"" + name_ + "\" has " + std::string(why));
                return;
            }
        static const std::vector<std::string_view> kept{
            "sheetPr",      "sheetFormatPr", "sheetCalcPr",     "sheetProtection", "phoneticPr",
            "printOptions", "pageMargins",   "pageSetup",       "headerFooter",    "legacyDrawingHF",
            "drawingHF",    "picture",       "customProperties"};
        for (std::string_view k : kept)
            if (n == k) {
                out_.append(rawElement(t));
                return;
            }
        refuse("the sheet \"" + name_ + "\" has an element this route does not know (" + std::string(t.name) +
               ")");
    }

    void sheetViews(const XmlToken& start) {
        out_.append(start.raw);
        if (start.selfClosing)
            return;
        int viewTop = 1;
        for (;;) {
            const XmlToken t = cur_.next();
            if (t.kind == Kind::Error || t.kind == Kind::Eof)
                return refuse("a part that could not be read");
            if (t.kind == Kind::End && t.is("sheetViews")) {
                out_.append(t.raw);
                return;
            }
            if (t.kind != Kind::Start) {
                out_.append(t.raw);
                continue;
            }
            std::vector<AttrEdit> edits;
            if (t.is("sheetView")) {
                if (t.hasAttr("topLeftCell")) {
                    auto c = parseCell(t.attr("topLeftCell"));
                    viewTop = c ? (rows_ ? c->row : c->column) : 1;
                    edits.push_back({"topLeftCell", clampedCell(t.attr("topLeftCell"))});
                } else {
                    viewTop = 1;
                }
            } else if (t.is("pane")) {
                const std::string_view state = t.attr("state");
                const int split = toInt(t.attr(rows_ ? "ySplit" : "xSplit"));
                if ((state == "frozen" || state == "frozenSplit") && split > 0 &&
                    own_.touches(viewTop, viewTop + split - 1))
                    return refuse("the sheet \"" + name_ + "\" loses lines inside its frozen panes");
                if (state != "frozen" && state != "frozenSplit" && split > 0)
                    return refuse("the sheet \"" + name_ + "\" has split panes");
                if (t.hasAttr("topLeftCell"))
                    edits.push_back({"topLeftCell", clampedCell(t.attr("topLeftCell"))});
            } else if (t.is("selection")) {
                std::string active =
                    t.hasAttr("activeCell") ? clampedCell(t.attr("activeCell")) : std::string();
                if (t.hasAttr("activeCell"))
                    edits.push_back({"activeCell", active});
                if (t.hasAttr("sqref")) {
                    bool ok = true;
                    std::string sq = shiftRangeList(t.attr("sqref"), axis(), own_, &ok);
                    if (!ok)
                        return refuse("the sheet \"" + name_ + "\" has a selection that could not be read");
                    if (sq.empty())
                        sq = active.empty() ? "A1" : active;
                    edits.push_back({"sqref", sq});
                }
            }
            emitTag(t, edits, out_);
        }
    }

    void cols(const XmlToken& start) {
        if (rows_ || start.selfClosing) {
            out_.append(rawElement(start));
            return;
        }
        std::string inner;
        bool anyCol = false;
        for (;;) {
            const XmlToken t = cur_.next();
            if (t.kind == Kind::Error || t.kind == Kind::Eof)
                return refuse("a part that could not be read");
            if (t.kind == Kind::End && t.is("cols"))
                break;
            if (t.kind == Kind::Start && t.is("col")) {
                const int mn = toInt(t.attr("min")), mx = toInt(t.attr("max"));
                if (mn < 1 || mx < mn)
                    return refuse("the sheet \"" + name_ + "\" has column widths that could not be read");
                auto m = own_.mapRange(mn, mx, kMaxColumn);
                if (!m) {
                    res_.changed = true;
                    rawElement(t);
                    continue;
                }
                anyCol = true;
                emitTag(t, {{"min", std::to_string(m->first)}, {"max", std::to_string(m->second)}}, inner);
                if (!t.selfClosing)
                    inner.append(rawElement(t).substr(t.raw.size()));
                continue;
            }
            inner.append(t.raw);
        }
        if (!anyCol) {
            res_.changed = true;
            return; // an empty <cols> is not allowed
        }
        out_.append(start.raw);
        out_ += inner;
        out_ += "</";
        out_.append(start.name);
        out_ += '>';
    }

    void mergeCells(const XmlToken& start) {
        std::string inner;
        int count = 0;
        if (start.selfClosing)
            return out_.append(start.raw), void();
        for (;;) {
            const XmlToken t = cur_.next();
            if (t.kind == Kind::Error || t.kind == Kind::Eof)
                return refuse("a part that could not be read");
            if (t.kind == Kind::End && t.is("mergeCells"))
                break;
            if (t.kind == Kind::Start && t.is("mergeCell")) {
                auto r = parseRange(t.attr("ref"));
                if (!r)
                    return refuse("the sheet \"" + name_ + "\" has merged cells that could not be read");
                auto s = shiftRange(*r, axis(), own_);
                const std::string_view whole = rawElement(t);
                if (!s || (s->first.row == s->last.row && s->first.column == s->last.column)) {
                    res_.changed = true;
                    continue;
                }
                ++count;
                emitTag(t, {{"ref", formatRange(*s)}}, inner);
                inner.append(whole.substr(t.raw.size()));
                continue;
            }
            inner.append(t.raw);
        }
        if (count == 0) {
            res_.changed = true;
            return;
        }
        std::vector<AttrEdit> edits;
        if (start.hasAttr("count"))
            edits.push_back({"count", std::to_string(count)});
        emitTag(start, edits, out_);
        out_ += inner;
        out_ += "</";
        out_.append(start.name);
        out_ += '>';
    }

    void autoFilter(const XmlToken& start) {
        if (!rows_)
            return refuse("the sheet \"" + name_ + "\" has an autofilter and loses columns");
        auto r = parseRange(start.attr("ref"));
        if (!r)
            return refuse("the sheet \"" + name_ + "\" has an autofilter that could not be read");
        if (own_.isDeleted(r->first.row))
            return refuse("the sheet \"" + name_ + "\" loses its autofilter's header row");
        const std::string_view whole = rawElement(start);
        if (whole.find("sortState") != std::string_view::npos)
            return refuse("the sheet \"" + name_ + "\" has a sort state");
        auto s = shiftRange(*r, axis(), own_);
        emitTag(start, {{"ref", formatRange(*s)}}, out_);
        out_.append(whole.substr(start.raw.size()));
    }

    void breaks(const XmlToken& start, bool alongAxis) {
        if (!alongAxis || start.selfClosing) {
            out_.append(rawElement(start));
            return;
        }
        std::string inner;
        int count = 0, manual = 0;
        for (;;) {
            const XmlToken t = cur_.next();
            if (t.kind == Kind::Error || t.kind == Kind::Eof)
                return refuse("a part that could not be read");
            if (t.kind == Kind::End && t.is(start.local))
                break;
            if (t.kind == Kind::Start && t.is("brk")) {
                // A break's id counts the lines above (left of) it: the break stands at the top
                // of line id + 1 and goes with that line, as in the office.
                const int id = toInt(t.attr("id"));
                if (id < 0 || id >= (rows_ ? kMaxRow : kMaxColumn))
                    return refuse("the sheet \"" + name_ + "\" has a page break that could not be read");
                const std::string_view whole = rawElement(t);
                const int below = own_.map(id + 1);
                const int moved = below - 1;
                if (below == 0) {
                    res_.changed = true;
                    continue;
                }
                ++count;
                if (t.attr("man") == "1" || t.attr("man") == "true")
                    ++manual;
                emitTag(t, {{"id", std::to_string(moved)}}, inner);
                inner.append(whole.substr(t.raw.size()));
                continue;
            }
            inner.append(t.raw);
        }
        std::vector<AttrEdit> edits;
        if (start.hasAttr("count"))
            edits.push_back({"count", std::to_string(count)});
        if (start.hasAttr("manualBreakCount"))
            edits.push_back({"manualBreakCount", std::to_string(manual)});
        if (count == 0) {
            res_.changed = true;
            return;
        }
        emitTag(start, edits, out_);
        out_ += inner;
        out_ += "</";
        out_.append(start.name);
        out_ += '>';
    }

    // A formula of a rule or validation: moved when it points into sheets that lose lines.
    // On a sheet that loses lines itself, a relative reference is taken from the range's
    // corner, which moves differently: such formulas are not carried.
    bool ruleFormula(std::string_view text, std::string& result) {
        if (shifted_) {
            const FormulaParts parts = formulaParts(text);
            if (!parts.understood)
                return false;
            for (const FormulaRef& r : parts.refs)
                if (r.relative && (r.sheet.empty() || sameSheetName(r.sheet, name_)))
                    return false;
        }
        const ShiftedFormula s = shiftFormula(text, name_, lookup_);
        if (!s.ok)
            return false;
        result = s.changed ? s.text : std::string(text);
        return true;
    }

    // The conditional formats, validations and sparklines Excel keeps in the sheet's extension
    // list (x14): each moves and shrinks with its cells as the sheet's own ones do, its formulas
    // by the same rule (a sparkline's data as a formula's range), and one whose cells all went
    // goes, with its extension when it was the last one there. Anything else there that names
    // cells is not carried through deletions.
    void extensions(const XmlToken& start) {
        static constexpr std::string_view kX14 =
            "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
        const std::string_view whole = rawElement(start);
        if (!declined_.empty())
            return;
        const std::string unreadable = "the sheet \"" + name_ + "\" has extensions that could not be read";
        auto at = [&](const XmlToken& t) { return size_t(t.raw.data() - whole.data()); };
        XmlCursor cur(whole, cur_);
        std::vector<Splice> splices, inExt;
        size_t extFrom = 0;
        bool dropExt = false, extKeeps = false; // of the extension being read
        size_t groupFrom = 0;                   // the group of sparklines being read
        bool dropGroup = false;                 // its sparklines all went
        int groups = 0, groupsDropped = 0;      // of the extension
        std::optional<XmlToken> container;      // x14:conditionalFormattings, dataValidations or sparklines
        int items = 0, kept = 0;                // of the container
        std::optional<XmlToken> item;           // one format or validation
        std::vector<ElementText> formulas;      // of the item
        std::optional<ElementText> sqref;
        for (;;) {
            const XmlToken& t = cur.next();
            if (t.kind == Kind::Eof)
                break;
            if (t.kind == Kind::Error)
                return refuse(unreadable);
            if (t.kind == Kind::End && item && t.ns == kX14 && t.local == item->local) {
                if (!sqref)
                    return refuse(unreadable);
                bool ok = true;
                const std::string moved =
                    shifted_ ? shiftRangeList(sqref->text, axis(), own_, &ok) : sqref->text;
                if (!ok)
                    return refuse(unreadable);
                if (moved.empty()) {
                    inExt.push_back({at(*item), at(t) + t.raw.size() - at(*item), {}});
                } else {
                    ++kept;
                    if (moved != sqref->text)
                        inExt.push_back({sqref->at, sqref->size, moved});
                    for (const ElementText& f : formulas) {
                        std::string shifted;
                        if (item->local == "sparkline") {
                            // A sparkline's data is a range of its own, not one taken from the
                            // cell it stands in: it moves and shrinks as a formula's range does.
                            const ShiftedFormula s = shiftFormula(f.text, name_, lookup_);
                            if (!s.ok || s.text.find("#REF!") != std::string::npos)
                                return refuse("the sheet \"" + name_ +
                                              "\" has a sparkline whose data loses every cell");
                            shifted = s.changed ? s.text : f.text;
                        } else if (!ruleFormula(f.text, shifted)) {
                            return refuse(
                                "the sheet \"" + name_ +
                                "\" has a rule or validation whose formula this route does not move");
                        }
                        if (shifted != f.text)
                            inExt.push_back({f.at, f.size, xmlEscapeText(shifted)});
                    }
                }
                item.reset();
                continue;
            }
            if (t.kind == Kind::End && container && !item && t.ns == kX14 && t.local == container->local) {
                // An empty list is no list: the extension goes, or the group of sparklines.
                if (items > 0 && kept == 0 && container->local == "sparklines")
                    dropGroup = true;
                else if (items > 0 && kept == 0)
                    dropExt = true;
                else
                    extKeeps = true;
                if (kept > 0 && kept != items && container->hasAttr("count"))
                    inExt.push_back({at(*container), container->raw.size(),
                                     rewriteStartTag(*container, {{"count", std::to_string(kept)}})});
                container.reset();
                continue;
            }
            if (t.kind == Kind::End && !container && t.ns == kX14 && t.local == "sparklineGroup") {
                if (dropGroup) {
                    // What was to change inside the group goes with it.
                    std::erase_if(inExt, [&](const Splice& sp) { return sp.at >= groupFrom; });
                    inExt.push_back({groupFrom, at(t) + t.raw.size() - groupFrom, {}});
                    dropGroup = false;
                    if (++groupsDropped == groups && !extKeeps)
                        dropExt = true;
                }
                continue;
            }
            if (t.kind == Kind::End && !container && t.local == "ext") {
                if (dropExt && extKeeps)
                    return refuse("the sheet \"" + name_ + "\" has extensions this route does not move");
                if (dropExt)
                    splices.push_back({extFrom, at(t) + t.raw.size() - extFrom, {}});
                else
                    splices.insert(splices.end(), inExt.begin(), inExt.end());
                inExt.clear();
                dropExt = extKeeps = dropGroup = false;
                groups = groupsDropped = 0;
                continue;
            }
            if (t.kind != Kind::Start)
                continue;
            if (t.local == "ext" && !container) {
                extFrom = at(t);
            } else if (!container && !t.selfClosing && t.ns == kX14 && t.local == "sparklineGroup") {
                groupFrom = at(t);
                ++groups;
            } else if (!container && !t.selfClosing && t.ns == kX14 &&
                       (t.local == "conditionalFormattings" || t.local == "dataValidations" ||
                        t.local == "sparklines")) {
                container = t;
                items = kept = 0;
            } else if (container && !item && t.ns == kX14 && !t.selfClosing &&
                       t.local == container->local.substr(0, container->local.size() - 1)) {
                item = t;
                ++items;
                formulas.clear();
                sqref.reset();
            } else if (item && (t.local == "f" || t.local == "sqref")) {
                const XmlToken element = t;
                auto text = elementText(cur, element);
                if (!text || (element.local == "sqref" && sqref))
                    return refuse(unreadable);
                if (element.local == "sqref")
                    sqref = std::move(text);
                else
                    formulas.push_back(std::move(*text));
            } else if (t.local == "sqref" || t.local == "f") {
                if (shifted_)
                    return refuse("the sheet \"" + name_ + "\" has extensions that refer to its cells");
                if (t.local == "sqref")
                    continue;
                const XmlToken element = t;
                const auto text = elementText(cur, element);
                if (!text)
                    return refuse(unreadable);
                const ShiftedFormula s = shiftFormula(text->text, name_, lookup_);
                if (!s.ok || s.changed)
                    return refuse("the sheet \"" + name_ + "\" has extensions that refer to moving cells");
            }
        }
        if (splices.empty()) {
            out_.append(whole);
            return;
        }
        res_.changed = true;
        out_ += spliced(whole, splices);
    }

    // Conditional formats, validations, hyperlinks and extension lists: ranges shift with the
    // sheet, formulas with the sheets they name; an item whose ranges all went is dropped.
    void withFormulas(const XmlToken& start) {
        const std::string_view n = start.local;
        if (start.selfClosing) {
            out_.append(start.raw);
            return;
        }
        if (n == "extLst")
            return extensions(start);
        // conditionalFormatting: the sqref is on the element; dataValidations, hyperlinks and
        // ignoredErrors: on each child, which goes when all its ranges go.
        const bool itemsAreChildren = n != "conditionalFormatting";
        std::string inner;
        int items = 0;
        bool dropAll = false;
        std::vector<AttrEdit> startEdits;
        if (!itemsAreChildren && shifted_) {
            bool ok = true;
            const std::string sq = shiftRangeList(start.attr("sqref"), axis(), own_, &ok);
            if (!ok)
                return refuse("the sheet \"" + name_ + "\" has a conditional format that could not be read");
            if (sq.empty())
                dropAll = true;
            startEdits.push_back({"sqref", sq});
        }
        bool dropItem = false;
        int itemDepth = 0;
        for (;;) {
            const XmlToken t = cur_.next();
            if (t.kind == Kind::Error || t.kind == Kind::Eof)
                return refuse("a part that could not be read");
            if (t.kind == Kind::End && t.is(n))
                break;
            std::string& to = inner;
            if (t.kind == Kind::Start && itemDepth == 0 && itemsAreChildren) {
                // one validation or hyperlink
                std::vector<AttrEdit> edits;
                dropItem = false;
                if (shifted_ && t.hasAttr(n == "hyperlinks" ? "ref" : "sqref")) {
                    bool ok = true;
                    const std::string_view key = n == "hyperlinks" ? "ref" : "sqref";
                    const std::string sq = shiftRangeList(t.attr(key), axis(), own_, &ok);
                    if (!ok)
                        return refuse("the sheet \"" + name_ + "\" has a range that could not be read");
                    if (sq.empty())
                        dropItem = true;
                    edits.push_back({key, sq});
                }
                if (n == "hyperlinks" && !t.attr("location").empty()) {
                    const std::string loc = xmlValue(t.attr("location"));
                    const ShiftedFormula s = shiftFormula(loc, name_, lookup_);
                    if (!s.ok || s.changed)
                        return refuse("the sheet \"" + name_ + "\" has a link to moving cells");
                }
                if (!dropItem) {
                    ++items;
                    emitTag(t, edits, to);
                } else {
                    res_.changed = true;
                }
                if (!t.selfClosing)
                    itemDepth = 1;
                continue;
            }
            if (t.kind == Kind::Start && (t.is("formula") || t.is("formula1") || t.is("formula2"))) {
                if (!dropItem && !dropAll)
                    emitTag(t, {}, to);
                std::string raw;
                const std::string text = formulaText(t, raw);
                std::string moved;
                if (!dropItem && !dropAll && !ruleFormula(text, moved))
                    return refuse("the sheet \"" + name_ +
                                  "\" has a rule or validation whose formula this route does not move");
                if (!dropItem && !dropAll) {
                    if (moved != text) {
                        res_.changed = true;
                        to += xmlEscapeText(moved);
                    } else {
                        to += raw;
                    }
                    if (!t.selfClosing) {
                        to += "</";
                        to.append(t.name);
                        to += '>';
                    }
                }
                continue;
            }
            if (itemsAreChildren && itemDepth > 0) {
                if (t.kind == Kind::Start && !t.selfClosing)
                    ++itemDepth;
                else if (t.kind == Kind::End)
                    --itemDepth;
            }
            if (!dropItem && !dropAll)
                to.append(t.raw);
        }
        if (dropAll || (itemsAreChildren && items == 0 && start.hasAttr("count") == false && inner.empty())) {
            res_.changed = true;
            return;
        }
        if (itemsAreChildren && items == 0) {
            res_.changed = true;
            return;
        }
        if (n == "dataValidations" && start.hasAttr("count"))
            startEdits.push_back({"count", std::to_string(items)});
        emitTag(start, startEdits, out_);
        out_ += inner;
        out_ += "</";
        out_.append(start.name);
        out_ += '>';
    }

    void sheetData(const XmlToken& start) {
        out_.append(start.raw);
        if (start.selfClosing)
            return;
        // An unprefixed row here is SpreadsheetML's only while the default namespace is; a row
        // that binds one goes to the tokenizer. Along columns a moving row loses cells and spans.
        const bool plainRows = plainRowsAllowed_ && start.name.size() == start.local.size() &&
                               start.ns == ns::kMain && (rows_ || !shifted_);
        int row = 0, column = 0;
        // A stop is answered within a few thousand rows (or tokens of rows), however large the
        // sheet: the save under way is given up with the workbook.
        constexpr unsigned kStepsBetweenStopChecks = 4096;
        unsigned steps = 0;
        for (;;) {
            cur_.release(); // nor between the tokens of the rows
            if (++steps % kStepsBetweenStopChecks == 0)
                ThrowIfStopped();
            if (plainRows && plainRow(row, column))
                continue;
            const XmlToken& t = cur_.next();
            if (t.kind == Kind::Error || t.kind == Kind::Eof)
                return refuse("a part that could not be read");
            if (t.kind == Kind::End && t.is("sheetData")) {
                out_.append(t.raw);
                return;
            }
            if (t.kind != Kind::Start) {
                out_.append(t.raw);
                continue;
            }
            if (t.is("row")) {
                column = 0;
                if (t.hasAttr("r")) {
                    row = toInt(t.attr("r"));
                    if (row < 1 || row > kMaxRow)
                        return refuse("the sheet \"" + name_ + "\" has a row number that could not be read");
                } else if (shifted_) {
                    return refuse("the sheet \"" + name_ + "\" has rows without their numbers");
                } else {
                    ++row;
                }
                if (!shifted_) {
                    out_.append(t.raw);
                    continue;
                }
                if (rows_) {
                    const int moved = own_.map(row);
                    if (moved == 0) {
                        res_.changed = true;
                        sharedMastersIn(rawElement(t), row);
                        continue;
                    }
                    emitTag(t, {{"r", std::to_string(moved)}}, out_);
                } else {
                    std::vector<AttrEdit> edits;
                    const std::string_view spans = t.attr("spans");
                    const size_t colon = spans.find(':');
                    if (t.hasAttr("spans")) {
                        const int a = colon == std::string_view::npos ? -1 : toInt(spans.substr(0, colon));
                        const int b = colon == std::string_view::npos ? -1 : toInt(spans.substr(colon + 1));
                        std::optional<std::pair<int, int>> m;
                        if (a >= 1 && b >= a)
                            m = own_.mapRange(a, b, kMaxColumn);
                        if (m)
                            edits.push_back(
                                {"spans", std::to_string(m->first) + ":" + std::to_string(m->second)});
                        else
                            edits.push_back({"spans", {}, true});
                    }
                    emitTag(t, edits, out_);
                }
                continue;
            }
            if (t.is("c")) {
                if (t.hasAttr("r")) {
                    auto c = parseCell(t.attr("r"));
                    if (!c)
                        return refuse("the sheet \"" + name_ +
                                      "\" has a cell address that could not be read");
                    column = c->column;
                    std::vector<AttrEdit> edits;
                    result_ = nullptr;
                    if (results_) {
                        if (auto r = results_->find({row, column}); r != results_->end()) {
                            result_ = &r->second;
                            edits.push_back(resultType(*result_));
                            if (t.selfClosing)
                                return refuse("the sheet \"" + name_ +
                                              "\" has a formula cell without its formula");
                        }
                    }
                    if (shifted_) {
                        int& line = rows_ ? c->row : c->column;
                        const int moved = own_.map(line);
                        if (moved == 0) {
                            res_.changed = true;
                            sharedMastersIn(rawElement(t), row);
                            result_ = nullptr;
                            continue;
                        }
                        line = moved;
                        edits.push_back({"r", formatCell(*c)});
                    }
                    if (edits.empty()) {
                        out_.append(t.raw);
                    } else {
                        res_.changed = true;
                        emitTag(t, edits, out_);
                    }
                } else if (shifted_) {
                    return refuse("the sheet \"" + name_ + "\" has cells without their addresses");
                } else {
                    ++column;
                    out_.append(t.raw);
                }
                continue;
            }
            if (t.is("f")) {
                const XmlToken f = t;
                cellFormula(f, row, column);
                if (!declined_.empty())
                    return;
                continue;
            }
            if (t.is("v") && result_) {
                // The stored result gives way to the one computed again.
                if (!t.selfClosing)
                    rawElement(t);
                out_ += "<";
                out_.append(t.name);
                out_ += ">";
                out_ += resultText(*result_);
                out_ += "</";
                out_.append(t.name);
                out_ += ">";
                result_ = nullptr;
                continue;
            }
            out_.append(t.raw);
        }
    }

    // A row of plain cells at the cursor (after white space, written as it is) written moved, or
    // left out when it goes; false when there is none, and nothing was read.
    bool plainRow(int& row, int& column) {
        constexpr size_t kFirstLook = size_t(1) << 12;
        constexpr size_t kLongest = size_t(1) << 20; // longer rows are rare; the tokenizer reads them
        for (size_t want = kFirstLook;; want *= 4) {
            const std::string_view at = cur_.ahead(want);
            size_t lead = 0;
            while (lead < at.size() && isXmlSpace(at[lead]))
                ++lead;
            if (lead > kFirstLook / 2)
                return false; // so that what is at hand never decides
            const std::string_view s = at.substr(lead);
            if (s.size() < 5 || s.compare(0, 4, "<row") != 0 ||
                !(isXmlSpace(s[4]) || s[4] == '>' || s[4] == '/'))
                return false;
            switch (plain_.read(s)) {
            case PlainRow::Scan::Other:
                return false;
            case PlainRow::Scan::More:
                if (at.size() < want || want >= kLongest)
                    return false; // the part ends inside it, or it is long
                continue;
            case PlainRow::Scan::Plain:
                break;
            }
            if (lead + plain_.size > kLongest)
                return false; // as when read in pieces, whatever is at hand
            if (!writePlainRow(at.substr(0, lead), s.substr(0, plain_.size), row, column))
                return false;
            cur_.skip(lead + plain_.size);
            return true;
        }
    }

    // Held back when the tokenizer would see something this does not repeat: a row number out of
    // range, a cell address that does not read or stands in another row, a result computed again.
    bool writePlainRow(std::string_view lead, std::string_view raw, int& row, int& column) {
        const int number = toInt(plain_.number.text);
        if (number < 1 || number > kMaxRow)
            return false;
        if (results_) {
            const auto r = results_->lower_bound({number, 0});
            if (r != results_->end() && r->first.first == number)
                return false;
        }
        // An address written as the writer writes one ("B7") keeps its letters and takes the new
        // number; any other form is read and written again whole.
        const std::string digits = std::to_string(number);
        letters_.clear();
        for (const PlainRow::Value& cell : plain_.cells) {
            size_t n = 0;
            while (n < 3 && n < cell.text.size() && cell.text[n] >= 'A' && cell.text[n] <= 'Z')
                ++n;
            if (n > 0 && cell.text.substr(n) == digits && (n < 3 || cell.text.substr(0, 3) <= "XFD")) {
                letters_.push_back(n);
                continue;
            }
            const auto c = parseCell(cell.text);
            if (!c || c->row != number)
                return false;
            letters_.push_back(0);
        }
        const int to = shifted_ && rows_ ? own_.map(number) : number;
        row = number;
        column = 0;
        if (!plain_.cells.empty())
            if (const auto last = parseCell(plain_.cells.back().text))
                column = last->column;
        out_.append(lead);
        if (to == 0) {
            res_.changed = true;
            return true;
        }
        if (to == number) {
            out_.append(raw);
            return true;
        }
        res_.changed = true;
        size_t copied = 0;
        auto replace = [&](const PlainRow::Value& v, std::string_view text) {
            out_.append(raw.substr(copied, v.at - copied));
            out_.append(text);
            copied = v.at + v.text.size();
        };
        const std::string toDigits = std::to_string(to);
        replace(plain_.number, toDigits);
        for (size_t k = 0; k < plain_.cells.size(); ++k) {
            const PlainRow::Value& cell = plain_.cells[k];
            if (letters_[k] > 0) {
                out_.append(raw.substr(copied, cell.at - copied));
                out_.append(cell.text.substr(0, letters_[k]));
                out_.append(toDigits);
                copied = cell.at + cell.text.size();
                continue;
            }
            CellAddress c = *parseCell(cell.text);
            c.row = to;
            replace(cell, formatCell(c));
        }
        out_.append(raw.substr(copied));
        return true;
    }

    static AttrEdit resultType(const FormulaValue& v) {
        switch (v.kind) {
        case FormulaValue::Kind::Text:
            return {"t", "str", false, true};
        case FormulaValue::Kind::Boolean:
            return {"t", "b", false, true};
        case FormulaValue::Kind::Error:
            return {"t", "e", false, true};
        default:
            return {"t", {}, true};
        }
    }
    static std::string resultText(const FormulaValue& v) {
        switch (v.kind) {
        case FormulaValue::Kind::Text:
        case FormulaValue::Kind::Error:
            return xmlEscapeText(v.text);
        case FormulaValue::Kind::Boolean:
            return v.number != 0 ? "1" : "0";
        default:
            return storedNumberText(v.number);
        }
    }

    // A shared formula as its master writes it, for the followers that come after it.
    struct SharedGroup {
        int row = 0, column = 0; // the master's cell
        RangeAddress area;       // first: top-left, last: bottom-right
        std::string text;
        bool ownFormulas = false; // each cell that stays is written with its own formula
    };

    // Excel keeps a shared formula as one group only while every cell of it reads what its
    // master reads moved by the cell's distance. A deletion between a cell and what it reads
    // moves some cells' references and not others' (=A1 filled down loses A3: the cell that
    // read it gets #REF!, the ones below keep their row distance, the ones above move by one
    // less), and a group whose master goes has lost the only copy of its text. Re-basing the
    // group would need every cell's formula compared anyway to know whether one group still
    // says it; writing each cell that stays its own formula (the master's moved by the cell's
    // distance, then shifted like any plain formula) is right whatever goes. So a group is kept
    // as written only when no cell of it moves and no cell's references move; a reference
    // moves with the deletions exactly when some deleted line lies at or before its last
    // line, which grows with the cell's distance, so the group's far corners answer for it.
    bool keepsShared(const SharedGroup& g) const {
        if (!lookup_.anyShift())
            return true;
        if (own_.touches(1, rows_ ? g.area.last.row : g.area.last.column))
            return false;
        const std::pair<int, int> corners[] = {{0, 0},
                                               {g.area.first.row - g.row, g.area.first.column - g.column},
                                               {g.area.last.row - g.row, g.area.last.column - g.column}};
        for (const auto& [down, right] : corners) {
            const auto text = translateFormula(g.text, down, right);
            if (!text)
                return false;
            const ShiftedFormula s = shiftFormula(*text, name_, lookup_);
            if (!s.ok || s.changed)
                return false;
        }
        return true;
    }

    SharedGroup* addSharedGroup(const XmlToken& f, int row, int column, std::string text) {
        auto area = parseRange(f.attr("ref"));
        if (!area)
            return nullptr;
        SharedGroup g;
        g.row = row;
        g.column = column;
        g.area.first = {std::min(area->first.row, area->last.row),
                        std::min(area->first.column, area->last.column)};
        g.area.last = {std::max(area->first.row, area->last.row),
                       std::max(area->first.column, area->last.column)};
        g.text = std::move(text);
        g.ownFormulas = !keepsShared(g);
        SharedGroup& at = shared_[xmlValue(f.attr("si"))];
        at = std::move(g);
        return &at;
    }

    // The masters of shared formulas in cells that go with a deleted line: the followers that
    // stay take their formulas from them.
    void sharedMastersIn(std::string_view piece, int row) {
        if (piece.find("shared") == std::string_view::npos)
            return;
        XmlCursor inner(piece, cur_);
        int column = 0;
        for (;;) {
            const XmlToken& t = inner.next();
            if (t.kind == Kind::Eof)
                return;
            if (t.kind == Kind::Error)
                return refuse("a part that could not be read");
            if (t.kind != Kind::Start)
                continue;
            if (t.is("c")) {
                const auto c = parseCell(t.attr("r"));
                if (!c)
                    return refuse("the sheet \"" + name_ + "\" has cells without their addresses");
                column = c->column;
            } else if (t.is("f") && t.attr("t") == "shared" && t.hasAttr("ref")) {
                const XmlToken f = t;
                std::string raw;
                std::string text = formulaText(inner, f, raw);
                SharedGroup* g = addSharedGroup(f, row, column, text);
                if (!g)
                    return refuse("the sheet \"" + name_ + "\" has a shared formula that could not be read");
                g->ownFormulas = true; // nothing of it is left to share
                res_.formulas.push_back(
                    {row, column, std::move(text), g->area.last.row, g->area.last.column});
            }
        }
    }

    // <f>text</f> in place of a shared formula's element: its other attributes kept.
    void writeOwnFormula(const XmlToken& t, std::string_view text) {
        std::string tag = rewriteStartTag(t, {{"t", {}, true}, {"ref", {}, true}, {"si", {}, true}});
        if (t.selfClosing) {
            tag.erase(tag.rfind('/'));
            while (!tag.empty() &&
                   (tag.back() == ' ' || tag.back() == '\t' || tag.back() == '\r' || tag.back() == '\n'))
                tag.pop_back();
            tag += '>';
        }
        out_ += tag;
        out_ += xmlEscapeText(text);
        out_ += "</";
        out_.append(t.name);
        out_ += '>';
        res_.changed = true;
    }

    void copyFormula(const XmlToken& t, const std::string& raw) {
        out_.append(t.raw);
        if (!t.selfClosing) {
            out_ += raw;
            out_ += "</";
            out_.append(t.name);
            out_ += '>';
        }
    }

    void sharedFollower(const XmlToken& t, const std::string& raw, int row, int column) {
        const auto it = shared_.find(xmlValue(t.attr("si")));
        if (it == shared_.end() || !it->second.ownFormulas) {
            // Its master carries the text; one not seen before it is no group this route moves.
            if (it == shared_.end() && lookup_.anyShift())
                return refuse("the sheet \"" + name_ +
                              "\" has a shared formula whose master could not be found");
            return copyFormula(t, raw);
        }
        const SharedGroup& g = it->second;
        if (row < g.area.first.row || row > g.area.last.row || column < g.area.first.column ||
            column > g.area.last.column)
            return refuse("the sheet \"" + name_ + "\" has a shared formula that could not be read");
        const auto own = translateFormula(g.text, row - g.row, column - g.column);
        if (!own)
            return refuse("the sheet \"" + name_ + "\" has a shared formula that could not be read");
        const ShiftedFormula s = shiftFormula(*own, name_, lookup_);
        if (!s.ok)
            return refuse("the sheet \"" + name_ + "\" has " + s.reason);
        writeOwnFormula(t, s.text);
    }

    void cellFormula(const XmlToken& t, int row, int column) {
        const std::string_view type = t.attr("t");
        std::string raw;
        const std::string text = formulaText(t, raw);
        CellFormula cf{row, column, text, row, column};
        if (type == "dataTable") {
            if (lookup_.anyShift())
                return refuse("the sheet \"" + name_ + "\" has a data table");
        } else if (type == "shared" && !t.hasAttr("ref")) {
            return sharedFollower(t, raw, row, column); // its master speaks for it
        } else if (type == "shared") {
            const SharedGroup* g = addSharedGroup(t, row, column, text);
            if (!g && lookup_.anyShift())
                return refuse("the sheet \"" + name_ + "\" has a shared formula that could not be read");
            if (g) {
                cf.lastRow = g->area.last.row;
                cf.lastColumn = g->area.last.column;
            }
            if (g && g->ownFormulas) {
                const ShiftedFormula s = shiftFormula(text, name_, lookup_);
                if (!s.ok)
                    return refuse("the sheet \"" + name_ + "\" has " + s.reason);
                writeOwnFormula(t, s.text);
                res_.formulas.push_back(std::move(cf));
                return;
            }
        } else if (type == "array") {
            const auto area = parseRange(t.attr("ref"));
            if (area) {
                cf.lastRow = std::max(area->first.row, area->last.row);
                cf.lastColumn = std::max(area->first.column, area->last.column);
            }
            cf.array = true;
            const ShiftedFormula s = shiftFormula(text, name_, lookup_);
            if (!s.ok)
                return refuse("the sheet \"" + name_ + "\" has " + s.reason);
            // The area moves whole: a deletion within it was refused before it was made, as
            // the office refuses it, and one that took all of it took this cell too.
            std::string ref;
            if (shifted_) {
                const int first = rows_ ? std::min(area->first.row, area->last.row)
                                        : std::min(area->first.column, area->last.column);
                const int last = rows_ ? cf.lastRow : cf.lastColumn;
                const auto moved =
                    area && !own_.touches(first, last) ? shiftRange(*area, axis(), own_) : std::nullopt;
                if (!moved)
                    return refuse("the sheet \"" + name_ + "\" has array formulas that would move");
                if (formatRange(*moved) != formatRange(*area))
                    ref = formatRange(*moved);
            }
            if (!ref.empty() || s.changed) {
                if (t.selfClosing)
                    return refuse("the sheet \"" + name_ + "\" has an array formula that could not be read");
                res_.changed = true;
                out_ += ref.empty() ? std::string(t.raw) : rewriteStartTag(t, {{"ref", ref}});
                out_ += s.changed ? xmlEscapeText(s.text) : raw;
                out_ += "</";
                out_.append(t.name);
                out_ += '>';
                res_.formulas.push_back(std::move(cf));
                return;
            }
        } else {
            const ShiftedFormula s = shiftFormula(text, name_, lookup_);
            if (!s.ok)
                return refuse("the sheet \"" + name_ + "\" has " + s.reason);
            if (s.changed) {
                res_.changed = true;
                out_.append(t.raw);
                out_ += xmlEscapeText(s.text);
                out_ += "</";
                out_.append(t.name);
                out_ += '>';
                res_.formulas.push_back(std::move(cf));
                return;
            }
        }
        copyFormula(t, raw);
        res_.formulas.push_back(std::move(cf));
    }

    XmlCursor cur_;
    const std::string& name_;
    const LineMap& own_;
    const ShiftLookup& lookup_;
    const bool shifted_;
    const bool rows_;
    const CarriedParts carried_;
    const CellResults* results_;
    const FormulaValue* result_ = nullptr; // the computed result of the cell being written
    bool plainRowsAllowed_ = true;
    PlainRow plain_;              // the row read without the tokenizer, reused
    std::vector<size_t> letters_; // its cells' addresses' letters (0: another form)
    PartOutput out_;
    SheetResult res_;
    std::string declined_;                      // the first reason the sheet cannot go through here
    std::map<std::string, SharedGroup> shared_; // by their si, as their masters were read
};

} // namespace

namespace {

SheetResult rewrite(SheetWriter& writer) {
    SheetResult result = writer.run();
    if (!writer.declined().empty())
        throw Declined(QString::fromStdString(writer.declined()));
    return result;
}

} // namespace

SheetResult rewriteSheet(std::string_view xml, const std::string& sheetName, const LineMap& own,
                         const ShiftLookup& lookup, const CarriedParts& carried, const CellResults* results,
                         const PartSink& sink) {
    SheetWriter writer(XmlCursor(xml, ns::kMain), xml.size(), sheetName, own, lookup, carried, results, sink);
    return rewrite(writer);
}

SheetResult rewriteSheetByTokens(std::string_view xml, const std::string& sheetName, const LineMap& own,
                                 const ShiftLookup& lookup, const CarriedParts& carried,
                                 const CellResults* results) {
    const PartSink whole; // held by the writer: it must outlive it
    SheetWriter writer(XmlCursor(xml, ns::kMain), xml.size(), sheetName, own, lookup, carried, results,
                       whole);
    writer.readEveryRowByTokens();
    return rewrite(writer);
}

SheetResult rewriteSheet(const PartSource& source, const std::string& sheetName, const LineMap& own,
                         const ShiftLookup& lookup, const CarriedParts& carried, const CellResults* results,
                         const PartSink& sink) {
    SheetWriter writer(XmlCursor(source, ns::kMain), 0, sheetName, own, lookup, carried, results, sink);
    return rewrite(writer);
}

} // namespace tl::ooxml
