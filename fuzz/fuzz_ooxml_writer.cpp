// Any bytes as a formula (moved by a deletion, and copied elsewhere as a shared formula's
// follower), as a worksheet part and as each part beside a worksheet that names its
// cells, moved through a few deleted rows or columns that the first bytes choose: the tokenizer,
// the reference shift, the rewrites and the dependency reading must never fail on them, and
// nothing deleted must mean nothing changed.
#include "formula_refs.h"
#include "ooxml_declined.h"
#include "writer_deps.h"
#include "writer_objects.h"
#include "writer_sheet.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

struct Lookup : tl::ooxml::ShiftLookup {
    tl::ooxml::LineMap map;
    tl::ooxml::Axis ax = tl::ooxml::Axis::Rows;
    const tl::ooxml::LineMap* find(std::string_view name) const override {
        return tl::ooxml::sameSheetName(name, "S") ? &map : nullptr;
    }
    tl::ooxml::Axis axis() const override { return ax; }
    bool anyShift() const override { return !map.empty(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tl::ooxml;
    if (size < 4)
        return 0;
    Lookup lookup;
    lookup.ax = data[0] & 1 ? Axis::Columns : Axis::Rows;
    std::vector<int> sequence;
    for (size_t i = 1; i < 4; ++i)
        if (data[i])
            sequence.push_back(data[i] % 40 + 1);
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);

    Lookup none;
    const ShiftedFormula same = shiftFormula(text, "S", none);
    if (same.changed || same.text != text)
        std::abort();
    lookup.map = LineMap::fromSequence(sequence);
    (void)shiftFormula(text, "S", lookup);
    (void)shiftFormula(text, "", lookup);
    (void)formulaParts(text);
    if (const auto same = translateFormula(text, 0, 0); !same || *same != text)
        std::abort();
    (void)translateFormula(text, int(data[1]) - 128, int(data[2]) - 128);

    SheetResult kept;
    if (declineOf([&] { kept = rewriteSheet(text, "S", LineMap(), none); }).isEmpty() && kept.changed)
        std::abort();
    SheetResult moved;
    const QString refused = declineOf([&] { moved = rewriteSheet(text, "S", lookup.map, lookup); });
    // A part the tokenizer reads whole is well-formed: the rows written without it come out as
    // the tokenizer writes them.
    {
        SheetResult byTokens;
        // (It counts a sheet as changed once an address is written again, moved or not.)
        if (declineOf([&] { byTokens = rewriteSheetByTokens(text, "S", lookup.map, lookup); }).isEmpty() &&
            (!refused.isEmpty() || (byTokens.changed ? std::string_view(byTokens.xml) : text) !=
                                       (moved.changed ? std::string_view(moved.xml) : text)))
            std::abort();
    }
    // Read as it is inflated, in pieces the first byte sizes, and written to a sink: the same.
    {
        const size_t piece = size_t(data[0] >> 1) % 13 + 1;
        size_t at = 0;
        std::string written;
        SheetResult streamed;
        const PartSource source = [&](char* to, size_t room) {
            const size_t n = std::min({room, piece, text.size() - at});
            std::copy_n(text.data() + at, n, to);
            at += n;
            return n;
        };
        const QString again = declineOf([&] {
            streamed = rewriteSheet(source, "S", lookup.map, lookup, {}, nullptr,
                                    [&](std::string_view p) { written += p; });
        });
        if (again != refused || streamed.changed != moved.changed ||
            (refused.isEmpty() && moved.changed && written != moved.xml))
            std::abort();
    }
    // The parts beside the sheet: with nothing deleted, none of them changes.
    auto beside = [&](auto&& rewrite) {
        PartResult same;
        if (declineOf([&] { same = rewrite(LineMap()); }).isEmpty() && same.changed)
            std::abort();
        (void)declineOf([&] { (void)rewrite(lookup.map); });
    };
    beside([&](const LineMap& m) { return rewriteDrawing(text, "S", m, lookup.ax); });
    // Objects that keep their size or place, over lines whose sizes the same bytes give.
    beside([&](const LineMap& m) {
        return rewriteDrawing(text, "S", m, lookup.ax, [&](int first, int last) {
            return LineSizes(text, lookup.ax).same(first, last);
        });
    });
    beside([&](const LineMap& m) { return rewriteComments(text, "S", m, lookup.ax); });
    beside([&](const LineMap& m) { return rewriteThreadedComments(text, "S", m, lookup.ax); });
    beside([&](const LineMap& m) { return rewriteNoteShapes(text, "S", m, lookup.ax); });
    beside([&](const LineMap& m) {
        Lookup one = lookup;
        one.map = m;
        return rewriteTable(text, "S", m, one);
    });
    PartResult chart;
    if (declineOf([&] { chart = rewriteChartReferences(text, none); }).isEmpty() && chart.changed)
        std::abort();
    (void)declineOf([&] { (void)rewriteChartReferences(text, lookup); });
    // Every reference's first cell computed again.
    const RecomputedCells firstCells = [](const FormulaRef& r) {
        return std::vector<std::pair<std::pair<int, int>, FormulaValue>>{
            {{r.firstRow, r.firstColumn}, FormulaValue::ofNumber(r.firstRow * 0.5)}};
    };
    (void)declineOf([&] { (void)rewriteChartReferences(text, none, firstCells); });
    (void)declineOf([&] { (void)rewriteChartReferences(text, lookup, firstCells); });
    beside([&](const LineMap& m) {
        Lookup one = lookup;
        one.map = m;
        return rewritePivotCache(text, one);
    });

    std::vector<SheetFormulas> sheets{{"S", moved.formulas}};
    std::vector<DefinedName> names{{"N", -1, std::string(text)}};
    std::vector<std::string> sheetNames{"S"};
    const FormulaDependencies deps(sheets, names, sheetNames);
    // The same deletions, told in the order they were made, at the places they were made.
    DeletedSourceLines gone(lookup.ax);
    for (int current : sequence)
        gone.remove("S", current);
    for (int line : lookup.map.deleted())
        (void)declineOf([&] { deps.checkDeletion("S", lookup.ax, line, gone); });
    (void)deps.movedBy("S", lookup.ax, gone);
    return 0;
}
