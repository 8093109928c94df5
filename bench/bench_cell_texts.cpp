// The texts of a workbook's numbers and truth values rendered as the native route does when it
// opens a workbook: through the full renderer as QString converted to UTF-8, beside the UTF-8
// fast path; both over every cell of the workbook's model, read once beforehand.
//
//     bench_cell_texts WORKBOOK.xlsx     (bench/make_wide_sheet.py makes the 50,000 x 10 one)
#include "bench_timing.h"
#include "cell_text.h"
#include "ooxml_package.h"
#include "ooxml_reader.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

using namespace tl::ooxml;
using tl::bench::bestOf;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_cell_texts WORKBOOK.xlsx\n");
        return 2;
    }
    const auto package = Package::open(QString::fromLocal8Bit(argv[1]));
    const WorkbookModel book = readWorkbook(*package);
    const CellTexts texts(book);
    long cells = 0;
    for (const Sheet& s : book.sheets)
        for (const Row& r : s.rows)
            for (const Cell& c : r.cells)
                cells += c.type == CellType::Number || c.type == CellType::Boolean;
    std::string full, fast;
    const double fullTime = bestOf(5, [&] {
        full.clear();
        for (const Sheet& s : book.sheets)
            for (const Row& r : s.rows)
                for (const Cell& c : r.cells)
                    if (c.type == CellType::Number || c.type == CellType::Boolean)
                        full += texts.text(s, c).value_or(QString()).toStdString();
    });
    const double fastTime = bestOf(5, [&] {
        fast.clear();
        for (const Sheet& s : book.sheets)
            for (const Row& r : s.rows)
                for (const Cell& c : r.cells)
                    if (c.type == CellType::Number || c.type == CellType::Boolean)
                        texts.appendText(s, c, fast);
    });
    std::printf("%ld numbers and truth values, %zu bytes of text (%s)\n", cells, full.size(),
                full == fast ? "the same bytes both ways" : "THE TEXTS DIFFER");
    std::printf("%-28s %8.3f s  %6.0f ns/cell\n", "full renderer + UTF-8", fullTime,
                fullTime * 1e9 / double(cells));
    std::printf("%-28s %8.3f s  %6.0f ns/cell  %.1fx faster\n", "UTF-8 fast path", fastTime,
                fastTime * 1e9 / double(cells), fullTime / fastTime);
    return full == fast ? 0 : 1;
}
