// Whether a maintained formula engine could recompute the totals that deletions change: libixion
// (the LibreOffice family's engine, in Debian) on the functions real workbooks' totals use, each
// beside the result Excel and LibreOffice give, and the cost of one recalculation of a sheet.
#include "bench_timing.h"

#include <ixion/cell_access.hpp>
#include <ixion/document.hpp>
#include <ixion/formula_result.hpp>

#include <cstdio>
#include <string>

namespace {

struct Case {
    const char* formula;
    const char* expected; // as Excel and LibreOffice compute it
};

// Data!A1:A5 holds 1..5, Data!B1:B5 the texts t1..t5, Other!A1:A2 10 and 20.
const Case kCases[] = {
    {"SUM(A1:A5)", "15"},
    {"SUBTOTAL(9,A1:A5)", "15"},
    {"SUBTOTAL(109,A1:A5)", "15"},
    {"AVERAGE(A1:A5)", "3"},
    {"COUNT(A1:B5)", "5"},
    {"COUNTA(A1:B5)", "10"},
    {"COUNTIF(A1:A5,\">2\")", "3"},
    {"SUMIF(A1:A5,\">2\")", "12"},
    {"MIN(A1:A5)", "1"},
    {"MAX(A1:A5)", "5"},
    {"IF(A1>0,\"y\",\"n\")", "y"},
    {"ROUND(A1/3,2)", "0.33"},
    {"IFERROR(1/0,\"e\")", "e"},
    {"VLOOKUP(3,A1:B5,2,FALSE)", "t3"},
    {"INDEX(B1:B5,2)", "t2"},
    {"MATCH(4,A1:A5,0)", "4"},
    {"B1&\"-\"&A1", "t1-1"},
    {"(A1+A2)*A3-A4/A5", "8.2"},
    {"Other!A1*2", "20"},
    {"SUM(Other!A1:A2)", "30"},
};

std::string resultText(const ixion::formula_result& r) {
    switch (r.get_type()) {
    case ixion::formula_result::result_type::value: {
        char b[64];
        std::snprintf(b, sizeof b, "%.15g", r.get_value());
        return b;
    }
    case ixion::formula_result::result_type::string:
        return r.get_string();
    case ixion::formula_result::result_type::error:
        return "error " + std::to_string(int(r.get_error()));
    default:
        return "matrix";
    }
}

void fill(ixion::document& doc) {
    doc.append_sheet("Data");
    doc.append_sheet("Other");
    for (int i = 1; i <= 5; ++i) {
        doc.set_numeric_cell(("Data!A" + std::to_string(i)).c_str(), i);
        doc.set_string_cell(("Data!B" + std::to_string(i)).c_str(), "t" + std::to_string(i));
    }
    doc.set_numeric_cell("Other!A1", 10);
    doc.set_numeric_cell("Other!A2", 20);
}

} // namespace

int main() {
    int right = 0;
    for (const Case& c : kCases) {
        ixion::document doc(ixion::formula_name_resolver_t::excel_a1);
        fill(doc);
        std::string got;
        try {
            doc.set_formula_cell("Data!D1", c.formula);
            doc.calculate(0);
            got = resultText(doc.get_cell_access("Data!D1").get_formula_result());
        } catch (const std::exception& e) {
            got = std::string("refused: ") + e.what();
        }
        const bool same = got == c.expected;
        right += same;
        std::printf("%-28s expected %-5s ixion %s%s\n", c.formula, c.expected, got.c_str(),
                    same ? "" : "  <- differs");
    }
    std::printf("ixion: %d of %d as Excel and LibreOffice compute them\n", right, int(std::size(kCases)));

    // One recalculation of totals over a 200,000-row column, as after a deletion.
    constexpr int kRows = 200000;
    ixion::document doc(ixion::formula_name_resolver_t::excel_a1);
    doc.append_sheet("Data");
    for (int i = 1; i <= kRows; ++i)
        doc.set_numeric_cell(("Data!A" + std::to_string(i)).c_str(), i % 97);
    const std::string range = "A1:A" + std::to_string(kRows);
    const double set = tl::bench::bestCpuOf(5, [&] {
        doc.set_formula_cell("Data!C1", "SUM(" + range + ")");
        doc.set_formula_cell("Data!C2", "AVERAGE(" + range + ")");
        doc.set_formula_cell("Data!C3", "COUNTA(" + range + ")");
        doc.calculate(0);
    });
    std::printf("ixion: three totals over %d rows set and calculated: %.4f s processor time (best of 5)\n",
                kRows, set);
}
