/*
 * Rewrites the parts that hang off a workbook's sheets when lines of one axis are deleted: chart
 * references and their cached points, drawing anchors, comments, threaded comments, legacy note
 * shapes, tables and pivot caches. Each rewriter walks its part with an XmlCursor, and either
 * gathers Splices (offset, length, new text) for spliced() to apply at the end or copies tokens
 * into a new string. Each returns a PartResult whose xml is set only when something changed. A
 * LineMap tells which lines of a sheet are deleted and where the rest go, and a ShiftLookup finds
 * each sheet's LineMap along its axis. Anything a rewriter cannot read or cannot carry over ends
 * in decline, which throws Declined with the reason. LineSizes reads a sheet's row heights or
 * column widths and answers whether a span of lines is all of one size.
 */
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

// The chart cursor is built with this namespace. The scan below matches elements by local name
// alone, so an f of another chart namespace is caught as well.
constexpr std::string_view kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// Refusals in this file go through here. Being [[noreturn]], it can stand where a value would
// otherwise have to be returned.
[[noreturn]] void decline(const std::string& why) {
    throw Declined(QString::fromStdString(why));
}

// Builds a message naming a sheet. For example, ("Data", "has a table that could not be read")
// gives: the sheet "Data" has a table that could not be read.
std::string onSheet(const std::string& sheet, std::string_view what) {
    return "the sheet \"" + sheet + "\" " + std::string(what);
}

// The whole string must parse. "12" gives 12, but "12x" fails because p stops short of the end,
// and "" fails too. Overflow fails with result_out_of_range, and a leading space or '+' is
// refused.
template <typename Int> bool toNumber(std::string_view s, Int& v) {
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// One corner of a cell anchor along the axis that loses lines: the line (1-based here, 0-based
// in the part) and the offset into it.
struct Corner {
    // Set 1-based by readCorner, so that it compares directly with LineMap lines. The two texts
    // keep their positions in the part, so a moved corner can be spliced in place.
    int line = 0;
    std::optional<ElementText> lineText, offsetText;
};

// The next token of a part, nothing at its end; a part that cannot be read declines with `why`.
const XmlToken* nextToken(XmlCursor& cur, const std::string& why) {
    // An Error token declines. Eof yields nullptr, so that `while (nextToken(...))` loops end
    // cleanly at the end of the part.
    const XmlToken& t = cur.next();
    if (t.kind == Kind::Error)
        decline(why);
    return t.kind == Kind::Eof ? nullptr : &t;
}

// Reads on past the element whose start tag was just read.
bool skipElement(XmlCursor& cur, const XmlToken& start) {
    // A self-closing start sets depth to 0 and reads nothing. The cursor stops just past the
    // matching end tag. A broken part returns false rather than declining, so each caller picks
    // its own message.
    for (int depth = start.selfClosing ? 0 : 1; depth > 0;) {
        const XmlToken& t = cur.next();
        if (t.kind == Kind::Eof || t.kind == Kind::Error)
            return false;
        if (t.kind == Kind::Start && !t.selfClosing)
            ++depth;
        else if (t.kind == Kind::End)
            --depth;
    }
    return true;
}

namespace vml {
// The three namespaces of legacy VML drawings: the shapes themselves, the office shapelayout, and
// the ClientData with its Row, Column and Anchor fields.
constexpr std::string_view kShapes = "urn:schemas-microsoft-com:vml";
constexpr std::string_view kOffice = "urn:schemas-microsoft-com:office:office";
constexpr std::string_view kExcel = "urn:schemas-microsoft-com:office:excel";
} // namespace vml

} // namespace

// The cached points that follow a series' reference (c:numCache or c:strCache beside its c:f):
// those of cells that go are dropped, the others numbered again; ptCount follows. `values`: new
// values of points, by their index as read, each of which the cache must hold as a number.
void dropCachedPoints(XmlCursor& cur, const std::vector<bool>& kept, std::vector<Splice>& splices,
                      const std::string& why, const std::map<size_t, std::string>& values = {}) {
    // Point bodies are copied from the document by offset, not rebuilt token by token, so whatever
    // a point holds besides its value survives.
    const std::string_view xml = cur.doc();
    // Skips text and other tokens between the c:f just read and whatever comes next.
    const XmlToken* t = nextToken(cur, why);
    while (t && t->kind != XmlToken::Kind::Start && t->kind != XmlToken::Kind::End)
        t = nextToken(cur, why);
    // An end tag here closes the reference's parent, so no cache follows. New values then have
    // nowhere to go, which declines.
    if (!t || t->kind == XmlToken::Kind::End) {
        if (!values.empty())
            decline(why);
        return; // a reference with no cache of its points
    }
    if (t->local != "numCache" && t->local != "strCache")
        decline(why);
    const XmlToken cache = *t;
    // A self-closing cache has no points to renumber. New values can only go into a numCache,
    // since they are written as numbers.
    if (cache.selfClosing || (!values.empty() && cache.local != "numCache"))
        decline(why);
    size_t valuesWritten = 0;
    // The whole cache, from its start tag to its end tag, becomes one splice, rebuilt in `out`.
    const size_t from = cur.offset() - cache.raw.size();
    std::string out(cache.raw);
    for (;;) {
        t = nextToken(cur, why);
        if (!t)
            decline(why);
        const XmlToken token = *t;
        if (token.kind == XmlToken::Kind::End && token.local == cache.local) {
            // Each recomputed point must have been found among the kept points and rewritten.
            if (valuesWritten != values.size())
                decline(why); // a point computed again that the cache does not hold
            out.append(token.raw);
            splices.push_back({from, cur.offset() - from, out});
            return;
        }
        // For example, kept {true, false, true} writes val="2".
        if (token.kind == XmlToken::Kind::Start && token.local == "ptCount") {
            if (!token.selfClosing)
                decline(why);
            out +=
                rewriteStartTag(token, {{"val", std::to_string(std::count(kept.begin(), kept.end(), true))}});
            continue;
        }
        if (token.kind == XmlToken::Kind::Start && token.local == "pt") {
            long long idx = -1;
            // A negative, unreadable or self-closing pt declines.
            if (!toNumber(std::string(token.attr("idx")), idx) || idx < 0 || token.selfClosing)
                decline(why);
            // The point's element whole, to keep or drop, and where its value's text stands.
            const size_t begin = cur.offset() - token.raw.size();
            int depth = 1;
            bool inValue = false;
            std::optional<std::pair<size_t, size_t>> valueText;
            const XmlToken* inner = nullptr;
            // Walks the point to its end tag. inValue is computed before depth changes, so it
            // marks only the token right after a v that is a direct child of pt. The text then
            // recorded is that v's value.
            while (depth > 0) {
                inner = nextToken(cur, why);
                if (!inner)
                    decline(why);
                if (inner->kind == XmlToken::Kind::Text && inValue)
                    valueText.emplace(cur.offset() - inner->raw.size(), inner->raw.size());
                inValue = depth == 1 && inner->kind == XmlToken::Kind::Start && inner->local == "v" &&
                          !inner->selfClosing;
                if (inner->kind == XmlToken::Kind::Start && !inner->selfClosing)
                    ++depth;
                else if (inner->kind == XmlToken::Kind::End)
                    --depth;
            }
            const size_t end = cur.offset();
            // A point past the cells of the range cannot be matched to a cell.
            if (size_t(idx) >= kept.size())
                decline(why);
            // A dropped point is not appended, so it leaves the cache.
            if (!kept[size_t(idx)])
                continue;
            // The new index counts the kept points before it. For kept {T, F, T, T}, idx 3 becomes
            // 2.
            int newIndex = 0;
            for (size_t k = 0; k < size_t(idx); ++k)
                newIndex += kept[k];
            out += rewriteStartTag(token, {{"idx", std::to_string(newIndex)}});
            const size_t body = begin + token.raw.size();
            // A recomputed point keeps its element but gets the new number in place of the text of
            // its v. Everything before and after that text is copied as it stands.
            if (const auto value = values.find(size_t(idx)); value != values.end()) {
                if (!valueText)
                    decline(why);
                out.append(xml.substr(body, valueText->first - body));
                out += value->second;
                out.append(xml.substr(valueText->first + valueText->second,
                                      end - valueText->first - valueText->second));
                ++valuesWritten;
                continue;
            }
            out.append(xml.substr(body, end - body));
            continue;
        }
        // Other children, such as formatCode and whitespace, pass through unchanged.
        out.append(token.raw);
    }
}

PartResult rewriteChartReferences(std::string_view xml, const ShiftLookup& lookup,
                                  const RecomputedCells& recomputed) {
    // Each f or sqref is read through elementText, which gives its text and where that text
    // stands, so the text can be spliced.
    XmlCursor cur(xml, kChartNs);
    const std::string unreadable = "the workbook has a chart that could not be read";
    const bool rows = lookup.axis() == Axis::Rows;
    std::vector<Splice> splices;
    while (const XmlToken* tp = nextToken(cur, unreadable)) {
        const XmlToken& t = *tp;
        // c:f of series, categories and titles; the sqref of the newer charts' extensions
        // (filtered series, label ranges); cx:f of the newer chart kinds.
        if (t.kind != Kind::Start || (t.local != "f" && t.local != "sqref"))
            continue;
        // Kept by value, because elementText reads on with the same cursor.
        const XmlToken start = t;
        const auto text = elementText(cur, start);
        if (!text)
            decline(unreadable);
        const FormulaParts parts = formulaParts(text->text);
        // Defined names and structured references cannot be followed into a cached series, so they
        // decline. So does any formula the parser did not understand.
        if (!parts.understood || !parts.names.empty() || parts.structured)
            decline("the workbook has a chart whose data this route cannot follow (" + text->text + ")");
        // The points of a series over one line of cells whose results were computed again.
        std::map<size_t, std::string> values;
        const std::string staleWhy =
            "the workbook has a chart over formulas whose results a deletion changes (" + text->text + ")";
        // Runs only when a recomputed lookup is given. For each ref, it asks which of the ref's
        // cells got new results, and what those results are.
        for (const FormulaRef& r : recomputed ? parts.refs : std::vector<FormulaRef>()) {
            const auto cells = recomputed(r);
            if (cells.empty())
                continue;
            // A range one column wide runs down rows. Otherwise it must be one row wide, or the
            // check below declines.
            const bool down = r.firstColumn == r.lastColumn;
            // New values can only go to a lone reference in a c:f, over a cell or a single line of
            // cells.
            if (parts.refs.size() != 1 || start.local != "f" ||
                (r.kind != FormulaRef::Kind::Area && r.kind != FormulaRef::Kind::Cell) ||
                (!down && r.firstRow != r.lastRow))
                decline(staleWhy);
            for (const auto& [cell, v] : cells) {
                if (v.kind != FormulaValue::Kind::Number)
                    decline(staleWhy);
                // The point index is the cell's distance from the range's start. For $B$2:$B$6, a
                // recomputed cell in row 4 is point 2.
                values[size_t(down ? cell.first - r.firstRow : cell.second - r.firstColumn)] =
                    storedNumberText(v.number);
            }
        }
        // Where no cell of the series goes: every point stays, some with new values.
        const auto takeNewValues = [&] {
            if (values.empty())
                return;
            const FormulaRef& r = parts.refs.front();
            const int points =
                r.firstColumn == r.lastColumn ? r.lastRow - r.firstRow + 1 : r.lastColumn - r.firstColumn + 1;
            dropCachedPoints(cur, std::vector<bool>(size_t(points), true), splices, staleWhy, values);
        };
        // The empty sheet name is the sheet the formula stands on; references from a chart name
        // their own sheet.
        const ShiftedFormula s = shiftFormula(text->text, "", lookup);
        if (!s.ok)
            decline("the workbook has a chart with " + s.reason);
        // Text that does not move may still need new values in its cache.
        if (!s.changed) {
            takeNewValues();
            continue;
        }
        const std::string losesCells = "the workbook has a chart whose data loses cells (" + text->text + ")";
        bool shrunk = false;
        for (const FormulaRef& r : parts.refs) {
            // External references and sheets losing no lines have no map, so they are left alone.
            const LineMap* map = r.external ? nullptr : lookup.find(r.sheet);
            // Cells and areas span both axes. Whole-row references matter only to row deletions,
            // and whole-column references only to column deletions.
            const bool along = r.kind == FormulaRef::Kind::Cell || r.kind == FormulaRef::Kind::Area ||
                               (r.kind == FormulaRef::Kind::Rows) == rows;
            if (!map || !along ||
                !map->touches(rows ? r.firstRow : r.firstColumn, rows ? r.lastRow : r.lastColumn))
                continue;
            // A series or its categories over one line of cells that loses some of them: the
            // range shrinks as a formula's does, and the points of the lost cells leave the
            // cached points (the others keep their values: moving a cell changes none).
            const bool line = r.kind == FormulaRef::Kind::Area &&
                              (rows ? r.firstColumn == r.lastColumn : r.firstRow == r.lastRow);
            if (parts.refs.size() != 1 || !line || start.local != "f" ||
                s.text.find("#REF!") != std::string::npos)
                decline(losesCells);
            // For $B$2:$B$6 with row 4 deleted, kept is {T, T, F, T, T}. The formula becomes
            // $B$2:$B$5, ptCount becomes 4, and points 0, 1, 3 and 4 are renumbered 0 to 3.
            const int first = rows ? r.firstRow : r.firstColumn, last = rows ? r.lastRow : r.lastColumn;
            std::vector<bool> kept;
            for (int at = first; at <= last; ++at)
                kept.push_back(!map->isDeleted(at));
            // The formula's splice goes in before the cache's, as the formula comes first in the
            // part.
            splices.push_back({text->at, text->size, xmlEscapeText(s.text)});
            // Recomputed values travel along, so kept points among them also take their new
            // numbers.
            dropCachedPoints(cur, kept, splices, losesCells, values);
            shrunk = true;
            break;
        }
        // The reference moved without losing cells: new text, and the cache is rewritten only for
        // new values.
        if (!shrunk) {
            splices.push_back({text->at, text->size, xmlEscapeText(s.text)});
            takeNewValues();
        }
    }
    PartResult r;
    if (!splices.empty()) {
        r.changed = true;
        r.xml = spliced(xml, splices);
    }
    return r;
}

// Reads the default size from sheetFormatPr, and one entry per line that has a size of its own.
// Lines with no entry take the default.
LineSizes::LineSizes(std::string_view sheetXml, Axis axis) {
    const bool rows = axis == Axis::Rows;
    const std::string unreadable = "a sheet whose line sizes could not be read";
    XmlCursor cur(sheetXml, ns::kMain);
    auto number = [&](std::string_view raw) {
        const std::string v = xmlValue(raw);
        double d = 0;
        if (!toNumber(std::string_view(v), d))
            decline(unreadable);
        return d;
    };
    // A hidden line counts as size 0, whatever its ht or width says.
    const auto hidden = [](const XmlToken& t) {
        const std::string v = xmlValue(t.attr("hidden"));
        return v == "1" || v == "true";
    };
    while (const XmlToken* tp = nextToken(cur, unreadable)) {
        const XmlToken& t = *tp;
        if (t.kind != Kind::Start)
            continue;
        if (t.is("sheetFormatPr")) {
            const std::string_view name = rows ? "defaultRowHeight" : "defaultColWidth";
            // Without the attribute, the default stays unset. same() then cannot count lines
            // without their own size as matching anything.
            if (t.hasAttr(name))
                default_ = number(t.attr(name));
        } else if (rows && t.is("row")) {
            int r = 0;
            if (!toNumber(std::string_view(xmlValue(t.attr("r"))), r))
                decline(unreadable); // rows without numbers: the sizes cannot be placed
            if (hidden(t))
                sizes_.emplace_back(r, 0.0);
            else if (t.hasAttr("ht"))
                sizes_.emplace_back(r, number(t.attr("ht")));
        } else if (!rows && t.is("col")) {
            // Each column of a col span gets its own entry. For example, min=2, max=4, width=10
            // gives (2,10), (3,10) and (4,10).
            int first = 0, last = 0;
            if (!toNumber(std::string_view(xmlValue(t.attr("min"))), first) ||
                !toNumber(std::string_view(xmlValue(t.attr("max"))), last) || first < 1 || last < first ||
                last > kMaxColumn)
                decline(unreadable);
            const std::optional<double> size =
                hidden(t)
                    ? std::optional<double>(0.0)
                    : (t.hasAttr("width") ? std::optional<double>(number(t.attr("width"))) : std::nullopt);
            if (size)
                for (int c = first; c <= last; ++c)
                    sizes_.emplace_back(c, *size);
        } else if (!rows && t.is("sheetData")) {
            // Columns precede sheetData, so the scan stops there. Rows are read on through all the
            // rows.
            break; // the columns come before the cells
        }
    }
    // Sorted by line, so same() can find a span by binary search.
    std::sort(sizes_.begin(), sizes_.end());
}

bool LineSizes::same(int first, int last) const {
    // The -1.0 sorts below any size read as zero or more, so this lands on the first entry for
    // line `first`.
    auto it = std::lower_bound(sizes_.begin(), sizes_.end(), std::make_pair(first, -1.0));
    std::optional<double> seen;
    int own = 0;
    // Any two differing sizes in the span answer false. `own` counts the entries found.
    for (; it != sizes_.end() && it->first <= last; ++it, ++own) {
        if (seen && *seen != it->second)
            return false;
        seen = it->second;
    }
    // Lines of no size of their own are the sheet's default.
    return !seen || own == last - first + 1 || (default_ && *default_ == *seen && *seen > 0);
}

PartResult rewriteDrawing(std::string_view xml, const std::string& sheetName, const LineMap& own, Axis axis,
                          const SameSizedLines& sameSized) {
    const bool rows = axis == Axis::Rows;
    const std::string_view lineName = rows ? "row" : "col";
    const std::string_view offsetName = rows ? "rowOff" : "colOff";
    // Line numbers are 0-based in the part and must lie below this bound.
    const int lineCount = rows ? kMaxRow : kMaxColumn;
    const std::string unreadable = onSheet(sheetName, "has a drawing that could not be read");
    XmlCursor cur(xml, ns::kDrawing);
    std::vector<Splice> splices;
    // The anchor being read: its kind and its two corners.
    enum class Anchor { None, TwoCell, OneCell } anchor = Anchor::None;
    std::string editAs;
    Corner from, to;
    bool haveFrom = false, haveTo = false;
    // depth counts open elements. anchorDepth is the depth inside the anchor, so an end tag met at
    // that depth closes the anchor itself.
    int depth = 0, anchorDepth = 0;

    auto readCorner = [&](const XmlToken& start, Corner& c) {
        if (start.selfClosing)
            decline(unreadable);
        for (;;) {
            const XmlToken& t = cur.next();
            if (t.kind == Kind::End)
                break;
            if (t.kind == Kind::Text && xmlText(t.raw).find_first_not_of(" \t\r\n") == std::string::npos)
                continue;
            if (t.kind != Kind::Start || t.ns != ns::kDrawing)
                decline(unreadable);
            const bool isLine = t.local == lineName, isOffset = t.local == offsetName;
            const XmlToken child = t;
            auto text = elementText(cur, child);
            if (!text)
                decline(unreadable);
            if (isLine) {
                if (!toNumber(text->text, c.line) || c.line < 0 || c.line >= lineCount)
                    decline(unreadable);
                ++c.line;
                c.lineText = std::move(text);
            } else if (isOffset) {
                long long offset = 0;
                if (!toNumber(text->text, offset))
                    decline(unreadable);
                c.offsetText = std::move(text);
            }
        }
        if (!c.lineText || !c.offsetText)
            decline(unreadable);
    };
    // A corner moved to `line` (1-based); `atTop`: to the line's top edge.
    auto moveCorner = [&](const Corner& c, int line, bool atTop) {
        if (line != c.line)
            splices.push_back({c.lineText->at, c.lineText->size, std::to_string(line - 1)});
        if (atTop && c.offsetText->text != "0")
            splices.push_back({c.offsetText->at, c.offsetText->size, "0"});
    };
    // A corner that moves with its cell: into a deleted line, it stands at the top of the first
    // line after the deleted ones, where they were.
    auto followCells = [&](const Corner& c) {
        const bool gone = own.isDeleted(c.line);
        moveCorner(c, own.mapClamped(c.line), gone);
    };
    auto finishAnchor = [&] {
        // A one-cell anchor needs only its from corner; a two-cell anchor needs both.
        if (!haveFrom || (anchor == Anchor::TwoCell && !haveTo))
            decline(unreadable);
        if (anchor == Anchor::OneCell) {
            // Moves with its top-left cell and keeps its size.
            followCells(from);
        } else if (editAs.empty() || editAs == "twoCell") {
            // Moves and sizes with the cells: lines deleted under it take their share of it,
            // and an object whose lines all go keeps no height (no width) at the deletion point,
            // as Excel keeps it.
            followCells(from);
            followCells(to);
        } else if (editAs == "oneCell") {
            // Moves, but keeps its size: over lines of one size, as many lines as before under
            // it, from where its top-left cell went; its anchor cell going takes it elsewhere.
            if (own.touches(from.line, to.line)) {
                // The lines that slide under the object reach past its bottom by as many lines as
                // go. For example, from 5 to 8 with rows 6 and 7 deleted: the object lands on rows
                // 5 to 8, whose lines as read are 5 and 8 to 10. So sizes are checked from 5 to
                // 10.
                const int reach = std::min(lineCount, to.line + int(own.deleted().size()));
                // Its anchor cell going would move the object where its size could not be kept.
                if (own.isDeleted(from.line) || !sameSized || !sameSized(from.line, reach))
                    decline(onSheet(sheetName, "loses lines under a picture or shape that keeps its size"));
                const int moved = own.map(from.line);
                moveCorner(from, moved, false);
                moveCorner(to, moved + (to.line - from.line), false);
            } else {
                followCells(from);
                followCells(to);
            }
        } else if (editAs == "absolute") {
            // Stays where it is on the page: over lines of one size, on the same lines by number.
            const int reach = std::min(lineCount, to.line + int(own.deleted().size()));
            // Its corners keep their numbers, so every line from the top to its bottom must be of
            // one size for it to stay over the same place.
            if (own.touches(1, to.line) && (!sameSized || !sameSized(1, reach)))
                decline(onSheet(sheetName, "loses lines above a picture or shape fixed in place"));
        } else {
            // An editAs this code does not know declines.
            decline(unreadable);
        }
    };

    while (const XmlToken* tp = nextToken(cur, unreadable)) {
        const XmlToken& t = *tp;
        if (t.kind == Kind::End) {
            // The anchor's own end tag: both corners are known, so it is placed.
            if (anchor != Anchor::None && depth == anchorDepth) {
                finishAnchor();
                anchor = Anchor::None;
            }
            --depth;
            continue;
        }
        if (t.kind != Kind::Start)
            continue;
        // Anchors are not nested. A second anchor start inside one is just a child and only
        // deepens.
        if (anchor == Anchor::None && (t.is("twoCellAnchor") || t.is("oneCellAnchor"))) {
            if (t.selfClosing)
                decline(unreadable);
            anchor = t.is("twoCellAnchor") ? Anchor::TwoCell : Anchor::OneCell;
            editAs = xmlValue(t.attr("editAs"));
            from = to = Corner();
            haveFrom = haveTo = false;
            // The anchor's own depth is counted here, so its end tag is met at anchorDepth.
            anchorDepth = ++depth;
            continue;
        }
        // Only direct children of the anchor are corners. A second from or to declines.
        if (anchor != Anchor::None && depth == anchorDepth && (t.is("from") || t.is("to"))) {
            const bool isFrom = t.is("from");
            if (isFrom ? haveFrom : haveTo)
                decline(unreadable);
            const XmlToken start = t;
            // readCorner consumes the corner's end tag, so depth is left as it was.
            readCorner(start, isFrom ? from : to);
            (isFrom ? haveFrom : haveTo) = true;
            continue;
        }
        if (!t.selfClosing)
            ++depth;
    }
    PartResult r;
    if (!splices.empty()) {
        r.changed = true;
        r.xml = spliced(xml, splices);
    }
    return r;
}

namespace {

// Elements of a part that each belong to one cell by their ref: moved with it, gone with it.
PartResult rewriteCellNotes(std::string_view xml, std::string_view nsUri, std::string_view element,
                            const std::string& unreadable, const LineMap& own, Axis axis) {
    // Every token is copied into `out`. Only the part's own elements are rewritten or left out,
    // and the result is kept only when something changed.
    XmlCursor cur(xml, nsUri);
    PartResult r;
    std::string out;
    out.reserve(xml.size());
    while (const XmlToken* tp = nextToken(cur, unreadable)) {
        const XmlToken& t = *tp;
        if (t.kind != Kind::Start || !t.is(element)) {
            out.append(t.raw);
            continue;
        }
        const auto ref = parseRange(xmlValue(t.attr("ref")));
        // Each note belongs to one cell; a range or an unreadable ref declines.
        if (!ref || ref->first.row != ref->last.row || ref->first.column != ref->last.column)
            decline(unreadable);
        CellAddress cell = ref->first;
        // Refers into `cell`, so writing `line` moves the cell along the axis being cut.
        int& line = axis == Axis::Rows ? cell.row : cell.column;
        // A result of 0 means the line is deleted.
        const int moved = own.map(line);
        if (moved == 0) {
            // The comment goes with its cell.
            const XmlToken start = t;
            // The note is dropped whole, children included.
            if (!skipElement(cur, start))
                decline(unreadable);
            r.changed = true;
            continue;
        }
        if (moved == line) {
            out.append(t.raw);
            continue;
        }
        line = moved;
        // For example, C7 with rows 2 and 3 deleted becomes C5.
        out += rewriteStartTag(t, {{"ref", formatCell(cell)}});
        r.changed = true;
    }
    if (r.changed)
        r.xml = std::move(out);
    return r;
}

} // namespace

PartResult rewriteComments(std::string_view xml, const std::string& sheetName, const LineMap& own,
                           Axis axis) {
    return rewriteCellNotes(xml, ns::kMain, "comment",
                            onSheet(sheetName, "has comments that could not be read"), own, axis);
}

PartResult rewriteThreadedComments(std::string_view xml, const std::string& sheetName, const LineMap& own,
                                   Axis axis) {
    // Replies carry their thread's ref, so a thread goes whole with its cell.
    static constexpr std::string_view kThreaded =
        "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments";
    // Threaded comments carry their own namespace; otherwise they are handled like comments.
    return rewriteCellNotes(xml, kThreaded, "threadedComment",
                            onSheet(sheetName, "has threaded comments that could not be read"), own, axis);
}

PartResult rewriteNoteShapes(std::string_view xml, const std::string& sheetName, const LineMap& own,
                             Axis axis) {
    const bool rows = axis == Axis::Rows;
    const std::string unreadable = onSheet(sheetName, "has comments whose shapes could not be read");
    // Depth 1 holds the drawing's objects, children of the root element.
    XmlCursor cur(xml, vml::kShapes);
    PartResult r;
    std::string out;
    out.reserve(xml.size());
    int depth = 0;
    while (const XmlToken* tp = nextToken(cur, unreadable)) {
        const XmlToken& t = *tp;
        // End tags are counted before the check, so the root's end tag is copied at depth 0.
        if (t.kind == Kind::End)
            --depth;
        if (t.kind != Kind::Start || depth != 1) {
            if (t.kind == Kind::Start && !t.selfClosing)
                ++depth;
            out.append(t.raw);
            continue;
        }
        // One object of the drawing, read whole.
        const bool layout = (t.ns == vml::kOffice && t.local == "shapelayout") ||
                            (t.ns == vml::kShapes && t.local == "shapetype");
        const size_t from = size_t(t.raw.data() - xml.data());
        const XmlToken start = t;
        if (!skipElement(cur, start))
            decline(unreadable);
        // The object as it stands, from its start tag to its end tag, read again on its own below.
        const std::string_view piece = xml.substr(from, cur.offset() - from);
        if (layout) {
            out.append(piece);
            continue;
        }
        XmlCursor inner(piece, cur);
        std::string type;
        bool clientData = false;
        std::optional<ElementText> row, column, anchor;
        while (const XmlToken* xp = nextToken(inner, unreadable)) {
            const XmlToken& x = *xp;
            if (x.kind != Kind::Start || x.ns != vml::kExcel)
                continue;
            if (x.local == "ClientData") {
                clientData = true;
                type = xmlValue(x.attr("ObjectType"));
            } else if (x.local == "Row" || x.local == "Column" || x.local == "Anchor") {
                std::optional<ElementText>& into = x.local == "Row"      ? row
                                                   : x.local == "Column" ? column
                                                                         : anchor;
                const XmlToken field = x;
                if (into || !(into = elementText(inner, field)))
                    decline(unreadable);
            }
        }
        // An object not tied to a cell cannot be moved with one.
        if (!clientData)
            decline(onSheet(sheetName, "has a legacy drawing with objects this route does not move"));
        // Only comment notes are moved. Any other ObjectType declines.
        if (type != "Note")
            decline(onSheet(sheetName, "has form controls"));
        // Row and Column are 0-based, so one is added before asking the map and taken off again
        // when writing.
        int line = 0;
        std::optional<ElementText>& cellLine = rows ? row : column;
        if (!cellLine || !toNumber(cellLine->text, line) || line < 0 || line >= (rows ? kMaxRow : kMaxColumn))
            decline(unreadable);
        const int moved = own.map(line + 1);
        // The note's shape is dropped with no copy, as its comment goes with the cell.
        if (moved == 0) {
            r.changed = true; // the note's shape goes with its comment
            continue;
        }
        const int delta = moved - (line + 1);
        if (delta == 0) {
            out.append(piece);
            continue;
        }
        std::vector<Splice> splices{{cellLine->at, cellLine->size, std::to_string(moved - 1)}};
        // The note's box keeps its place beside its cell and its size.
        if (anchor) {
            std::vector<int> values;
            std::string_view rest = anchor->text;
            while (!rest.empty()) {
                const size_t comma = std::min(rest.find(','), rest.size());
                std::string_view item = rest.substr(0, comma);
                // Spaces around each item are trimmed. A trailing comma ends the loop without an
                // empty item.
                item.remove_prefix(std::min(item.find_first_not_of(" \t\r\n"), item.size()));
                item.remove_suffix(item.size() - std::min(item.find_last_not_of(" \t\r\n") + 1, item.size()));
                int v = 0;
                if (!toNumber(item, v))
                    decline(unreadable);
                values.push_back(v);
                rest.remove_prefix(std::min(comma + 1, rest.size()));
            }
            if (values.size() != 8)
                decline(unreadable);
            for (size_t i : {rows ? size_t(2) : size_t(0), rows ? size_t(6) : size_t(4)})
                values[i] = std::max(0, values[i] + delta);
            std::string text;
            for (size_t i = 0; i < values.size(); ++i)
                text += (i ? ", " : "") + std::to_string(values[i]);
            splices.push_back({anchor->at, anchor->size, text});
        }
        out += spliced(piece, splices);
        r.changed = true;
    }
    if (r.changed)
        r.xml = std::move(out);
    return r;
}

PartResult rewriteTable(std::string_view xml, const std::string& sheetName, const LineMap& own,
                        const ShiftLookup& lookup) {
    const Axis axis = lookup.axis();
    const bool rows = axis == Axis::Rows;
    const std::string unreadable = onSheet(sheetName, "has a table that could not be read");
    XmlCursor cur(xml, ns::kMain);
    std::vector<Splice> splices;
    // A range attribute of the table that shifts with the sheet; one that vanished declines.
    auto shiftRef = [&](const XmlToken& t) {
        const auto ref = parseRange(xmlValue(t.attr("ref")));
        if (!ref)
            decline(unreadable);
        const auto moved = shiftRange(*ref, axis, own);
        if (!moved)
            decline(onSheet(sheetName, "loses every line of a table's sorted or filtered range"));
        // Compared as read: a range written in small letters, or from its far end, that does not
        // move stays as written (the moved one comes in order along the axis, as this one does).
        const std::string text = formatRange(*moved);
        // Both sides are formatted alike, so only a real move is written. A range written in small
        // letters, or from its far end, that does not move stays as it was.
        if (text != formatRange(*shiftRange(*ref, axis, LineMap())))
            splices.push_back(
                {size_t(t.raw.data() - xml.data()), t.raw.size(), rewriteStartTag(t, {{"ref", text}})});
    };
    // Deleting columns: the table's first column, while some of its columns go.
    std::optional<int> losingColumnsFrom;
    // How many of the table's columns go, and which tableColumn is being read. Its column as read
    // is the table's first column plus that index.
    int columnsLost = 0, columnIndex = 0;
    const std::string losesColumnWhy =
        onSheet(sheetName, "loses a column of a table whose formulas, filter or "
                           "sort name its columns");
    while (const XmlToken* tp = nextToken(cur, unreadable)) {
        const XmlToken& t = *tp;
        if (t.kind != Kind::Start)
            continue;
        // These elements name the table's columns, and they come after the table element. So once
        // columns are lost, any of them declines.
        if (losingColumnsFrom && (t.is("filterColumn") || t.is("sortState") ||
                                  t.is("calculatedColumnFormula") || t.is("totalsRowFormula")))
            decline(losesColumnWhy);
        if (t.is("table")) {
            const auto ref = parseRange(xmlValue(t.attr("ref")));
            if (!ref)
                decline(unreadable);
            // The table's span along the axis, whichever way its ref is written.
            const int first = rows ? std::min(ref->first.row, ref->last.row)
                                   : std::min(ref->first.column, ref->last.column);
            const int last = rows ? std::max(ref->first.row, ref->last.row)
                                  : std::max(ref->first.column, ref->last.column);
            if (!rows) {
                // A column of a table goes with its name, as it goes in Excel; the formulas
                // that name it by a structured reference are the workbook's to decline.
                if (own.touches(first, last)) {
                    const auto kept = own.mapRange(first, last, kMaxColumn);
                    if (!kept)
                        decline(onSheet(sheetName, "loses every column of a table"));
                    losingColumnsFrom = first;
                    // For example, a table over columns B to F with C and D deleted keeps 3 of 5
                    // columns, so 2 are lost.
                    columnsLost = (last - first + 1) - (kept->second - kept->first + 1);
                }
            } else {
                // A table has one header row unless it says otherwise, and no totals row. Counts
                // outside 0 or 1 are refused.
                int header = 1, totals = 0;
                if ((t.hasAttr("headerRowCount") && !toNumber(t.attr("headerRowCount"), header)) ||
                    (t.hasAttr("totalsRowCount") && !toNumber(t.attr("totalsRowCount"), totals)) ||
                    header < 0 || totals < 0 || header > 1 || totals > 1)
                    decline(unreadable);
                if (header > 0 && own.isDeleted(first))
                    decline(onSheet(sheetName, "loses a table's header row"));
                if (totals > 0 && own.isDeleted(last))
                    decline(onSheet(sheetName, "loses a table's totals row"));
                // For example, A1:C10 with a header and a totals row has data rows 2 to 9.
                // Deleting them all declines. A table with no data rows skips this check.
                if (first + header <= last - totals && !own.mapRange(first + header, last - totals, kMaxRow))
                    decline(onSheet(sheetName, "loses every data row of a table"));
            }
            shiftRef(t);
        } else if (t.is("tableColumns") && losingColumnsFrom) {
            int count = 0;
            if (!toNumber(std::string_view(xmlValue(t.attr("count"))), count) || count < columnsLost)
                decline(unreadable);
            splices.push_back({size_t(t.raw.data() - xml.data()), t.raw.size(),
                               rewriteStartTag(t, {{"count", std::to_string(count - columnsLost)}})});
        } else if (t.is("tableColumn") && losingColumnsFrom) {
            // A deleted column's tableColumn is removed whole, formulas included. columnIndex
            // advances only while columns are being lost.
            if (own.isDeleted(*losingColumnsFrom + columnIndex++)) {
                const size_t begin = size_t(t.raw.data() - xml.data());
                const XmlToken start = t;
                if (!skipElement(cur, start))
                    decline(unreadable);
                splices.push_back({begin, cur.offset() - begin, std::string()});
            }
        } else if (t.is("autoFilter") || t.is("sortState") || t.is("sortCondition")) {
            shiftRef(t);
        } else if (t.is("calculatedColumnFormula") || t.is("totalsRowFormula")) {
            // Structured references name columns, which stay; references to cells must not move.
            const XmlToken start = t;
            const auto text = elementText(cur, start);
            if (!text)
                decline(unreadable);
            const FormulaParts parts = formulaParts(text->text);
            bool relativeHere = false;
            for (const FormulaRef& r : parts.refs)
                relativeHere =
                    relativeHere || (r.relative && (r.sheet.empty() || sameSheetName(r.sheet, sheetName)));
            const ShiftedFormula moved = shiftFormula(text->text, sheetName, lookup);
            if (!parts.understood || relativeHere || !moved.ok || moved.changed)
                decline(onSheet(sheetName, "has a table whose formulas refer to moving cells"));
        }
    }
    PartResult r;
    if (!splices.empty()) {
        r.changed = true;
        r.xml = spliced(xml, splices);
    }
    return r;
}

PartResult rewritePivotCache(std::string_view xml, const ShiftLookup& lookup) {
    const std::string unreadable = "a pivot cache could not be read";
    const Axis axis = lookup.axis();
    const bool rows = axis == Axis::Rows;
    XmlCursor cur(xml, ns::kMain);
    std::vector<Splice> splices;
    std::string sourceType;
    while (const XmlToken* tp = nextToken(cur, unreadable)) {
        const XmlToken& t = *tp;
        if (t.kind != Kind::Start)
            continue;
        if (t.is("cacheSource")) {
            // Which kind of source follows decides how its range elements are read.
            sourceType = xmlValue(t.attr("type"));
        } else if (t.is("rangeSet") && sourceType == "consolidation") {
            // Ranges of several sheets gathered into one table: not moved here.
            const std::string sheet = xmlValue(t.attr("sheet"));
            // A range of this workbook (no r:id) on a sheet losing lines declines, and so does one
            // whose sheet is not named.
            if (t.attr(ns::kRel, "id").empty() && (sheet.empty() || lookup.find(sheet)))
                decline("a pivot table consolidates ranges of a sheet that loses lines");
        } else if (t.is("worksheetSource") && sourceType == "worksheet") {
            // Another workbook's data, or a named range or table (which moves on its own).
            if (!t.attr(ns::kRel, "id").empty() || !t.hasAttr("ref"))
                continue;
            const std::string sheet = xmlValue(t.attr("sheet"));
            if (sheet.empty())
                decline(unreadable);
            const LineMap* map = lookup.find(sheet);
            if (!map)
                continue;
            const auto ref = parseRange(xmlValue(t.attr("ref")));
            if (!ref)
                decline(unreadable);
            const std::string source = "the data of a pivot table on the sheet \"" + sheet + "\"";
            const int first = rows ? std::min(ref->first.row, ref->last.row)
                                   : std::min(ref->first.column, ref->last.column);
            const int last = rows ? std::max(ref->first.row, ref->last.row)
                                  : std::max(ref->first.column, ref->last.column);
            // The source's columns are the pivot table's fields, so losing any of them declines.
            if (!rows && map->touches(first, last))
                decline(source + " loses a column");
            // The first row is the header row, which names the fields.
            if (rows && map->isDeleted(first))
                decline(source + " loses its header row");
            // Rows after the header must not all go.
            if (rows && first < last && !map->mapRange(first + 1, last, kMaxRow))
                decline(source + " loses every row");
            const auto moved = shiftRange(*ref, axis, *map);
            if (!moved)
                decline(source + " loses every row");
            const std::string text = formatRange(*moved);
            // Compared with the ref as written, so any difference in spelling is rewritten too.
            if (text != formatRange(*ref))
                splices.push_back(
                    {size_t(t.raw.data() - xml.data()), t.raw.size(), rewriteStartTag(t, {{"ref", text}})});
        }
    }
    PartResult r;
    if (!splices.empty()) {
        r.changed = true;
        r.xml = spliced(xml, splices);
    }
    return r;
}

} // namespace tl::ooxml
