// The native .xlsx reader on a 50,000 x 10 sheet, side by side with its floors and the office:
//   inflate    libzip inflating every part, nothing else
//   expat      the sheet part parsed by expat (inflated in memory beforehand)
//   xmlreader  the same part parsed by libxml2's xmlReader
//   sax2       the same part parsed by libxml2's SAX2 push parser, fed in pieces as the route does
//   orcus      the same part parsed by the orcus project's namespace-aware SAX parser (it needs
//              the whole part in memory; it is made for spreadsheet import)
// The parsers are compared by the processor time of the best of nine runs each.
//   quick      the same part read by the native route's own XML tokenizer, fed in pieces
//   native     opening the workbook natively and reading every cell's text
//   office     starting an office, loading the workbook and reading every cell's text
// and the native read's peak memory beside the sheet part's inflated size (measured in a child
// process, so that nothing else of this program is counted).
//
//     bench_ooxml_reader [WORKBOOK.xlsx]     (made by bench/make_wide_sheet.py when missing)
#include "bench_timing.h"
#include "libreoffice.h"
#include "native_spreadsheet.h"
#include "ooxml_package.h"
#include "xml_stream.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <orcus/sax_ns_parser.hpp>
#include <orcus/xml_namespace.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

using namespace tl;
using tl::bench::bestCpuOf;
using tl::bench::bestOf;

namespace {

double seconds(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e9;
}

qint64 inflateAll(const QString& path) {
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!z)
        qFatal("cannot open %s", qPrintable(path));
    std::vector<char> buffer(1 << 16);
    qint64 total = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        zip_int64_t n;
        while ((n = zip_fread(f, buffer.data(), buffer.size())) > 0)
            total += n;
        zip_fclose(f);
    }
    zip_discard(z);
    return total;
}

long expatCells(const QByteArray& xml) {
    long cells = 0;
    XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
    XML_SetUserData(p, &cells);
    XML_SetElementHandler(
        p,
        [](void* u, const XML_Char* name, const XML_Char**) {
            const char* local = std::strchr(name, '\x01');
            if (local && std::strcmp(local + 1, "c") == 0)
                ++*static_cast<long*>(u);
        },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
    XML_Parse(p, xml.constData(), int(xml.size()), XML_TRUE);
    XML_ParserFree(p);
    return cells;
}

long xmlReaderCells(const QByteArray& xml) {
    long cells = 0;
    xmlTextReaderPtr r =
        xmlReaderForMemory(xml.constData(), int(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    while (xmlTextReaderRead(r) == 1) {
        if (xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT) {
            const xmlChar* local = xmlTextReaderConstLocalName(r);
            if (local && std::strcmp(reinterpret_cast<const char*>(local), "c") == 0)
                ++cells;
        } else if (xmlTextReaderNodeType(r) == XML_READER_TYPE_TEXT) {
            (void)xmlTextReaderConstValue(r);
        }
    }
    xmlFreeTextReader(r);
    return cells;
}

long sax2Cells(const QByteArray& xml) {
    long cells = 0;
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void* u, const xmlChar* local, const xmlChar*, const xmlChar*, int,
                            const xmlChar**, int, int, const xmlChar**) {
        if (std::strcmp(reinterpret_cast<const char*>(local), "c") == 0)
            ++*static_cast<long*>(u);
    };
    sax.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
    sax.characters = [](void*, const xmlChar*, int) {};
    xmlParserCtxtPtr ctx = xmlCreatePushParserCtxt(&sax, &cells, nullptr, 0, nullptr);
    xmlCtxtUseOptions(ctx, XML_PARSE_NONET);
    constexpr qsizetype kPiece = 1 << 18;
    for (qsizetype at = 0; at < xml.size(); at += kPiece)
        xmlParseChunk(ctx, xml.constData() + at, int(std::min(kPiece, xml.size() - at)), 0);
    xmlParseChunk(ctx, nullptr, 0, 1);
    xmlFreeParserCtxt(ctx);
    return cells;
}

long orcusCells(const QByteArray& xml) {
    struct Count : orcus::sax_ns_handler {
        long cells = 0;
        void start_element(const orcus::sax_ns_parser_element& e) { cells += e.name == "c"; }
    } count;
    orcus::xmlns_repository repository;
    orcus::xmlns_context context = repository.create_context();
    orcus::sax_ns_parser<Count> parser(xml.constData(), size_t(xml.size()), context, count);
    parser.parse();
    return count.cells;
}

long quickCells(const QByteArray& xml) {
    struct Count : ooxml::XmlHandler {
        long cells = 0;
        void start(const ooxml::XmlName& name, const ooxml::XmlAttributes&) override {
            cells += name.local == "c";
        }
        void end(const ooxml::XmlName&) override {}
        void text(std::string_view) override {}
    } count;
    ooxml::XmlStream quick(count);
    constexpr qsizetype kPiece = 1 << 18;
    for (qsizetype at = 0; at < xml.size(); at += kPiece)
        quick.feed(xml.constData() + at, std::min(kPiece, xml.size() - at), false);
    quick.feed(nullptr, 0, true);
    return count.cells;
}

long readAllTexts(Workbook& book) {
    long chars = 0;
    for (int s = 1; s <= book.worksheetCount(); ++s) {
        Worksheet& sheet = book.worksheet(s);
        const int rows = sheet.lastUsedRow(), columns = sheet.lastUsedColumn();
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c)
                chars += sheet.cellText(r, c).size();
    }
    return chars;
}

// Peak resident memory of a child that only reads the workbook natively, and of one that does
// nothing (the program's own baseline), in KiB.
std::pair<long, long> childPeaks(const QString& path) {
    auto run = [&](bool read) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (read) {
                ooxml::NativeWorkbook book(path);
                readAllTexts(book);
            }
            _exit(0);
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        return long(usage.ru_maxrss);
    };
    return {run(true), run(false)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString path = app.arguments().value(1);
    if (path.isEmpty())
        path = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
               "/tamberline-bench/wide-50000x10.xlsx";
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QString script = QStringLiteral(TL_BENCH_SOURCE_DIR) + "/make_wide_sheet.py";
        if (QProcess::execute("/usr/bin/python3", {script, path}) != 0)
            qFatal("could not make %s", qPrintable(path));
    }
    std::printf("workbook: %s (%lld bytes)\n", qPrintable(path), QFileInfo(path).size());

    auto package = ooxml::Package::open(path);
    const QString sheetPart = QStringLiteral("xl/worksheets/sheet1.xml");
    const QByteArray sheet = package->read(sheetPart);
    package.reset();

    qint64 inflated = 0;
    const double inflate = bestOf(5, [&] { inflated = inflateAll(path); });
    long cells = 0;
    const double expat = bestCpuOf(9, [&] { cells = expatCells(sheet); });
    long cells2 = 0;
    const double xmlreader = bestCpuOf(9, [&] { cells2 = xmlReaderCells(sheet); });
    long cells4 = 0;
    const double sax2 = bestCpuOf(9, [&] { cells4 = sax2Cells(sheet); });
    long cells5 = 0;
    const double orcusTime = bestCpuOf(9, [&] { cells5 = orcusCells(sheet); });
    long cells3 = 0;
    const double quick = bestCpuOf(9, [&] { cells3 = quickCells(sheet); });
    long chars = 0;
    const double native = bestOf(5, [&] {
        ooxml::NativeWorkbook book(path);
        chars = readAllTexts(book);
    });
    const auto [peak, baseline] = childPeaks(path);

    double office = 0;
    long officeChars = 0;
    {
        QElapsedTimer t;
        t.start();
        auto instance = libreOfficeFactory()();
        Workbook& book = instance->open(path);
        officeChars = readAllTexts(book);
        instance->quit();
        office = seconds(t);
    }

    std::printf("parts inflated: %lld bytes, sheet part %lld bytes, %ld cells\n", inflated,
                qint64(sheet.size()), cells);
    std::printf("%-34s %8.3f s\n", "inflate every part (floor)", inflate);
    std::printf("%-34s %8.3f s   (%ld cells)\n", "sheet parsed by expat", expat, cells);
    std::printf("%-34s %8.3f s   (%ld cells)  expat is %.2fx faster\n", "sheet parsed by libxml2 xmlReader",
                xmlreader, cells2, xmlreader / expat);
    std::printf("%-34s %8.3f s   (%ld cells)  %.2fx faster than expat\n",
                "sheet read by the route's tokenizer", quick, cells3, expat / quick);
    std::printf("%-34s %8.3f s   (%ld cells)  %.2fx the route's time\n", "sheet parsed by libxml2 SAX2 push",
                sax2, cells4, sax2 / quick);
    std::printf("%-34s %8.3f s   (%ld cells)  %.2fx the route's time\n", "sheet parsed by orcus sax_ns",
                orcusTime, cells5, orcusTime / quick);
    std::printf("%-34s %8.3f s   %.2fx the floor (target <= 3x)\n", "native open + read every cell", native,
                native / inflate);
    std::printf("%-34s %8.3f s   native is %.1fx faster (target >= 20x)\n", "office start + load + read",
                office, office / native);
    std::printf("texts read: native %ld characters, office %ld characters\n", chars, officeChars);
    std::printf(
        "native peak memory: %ld KiB (a process doing nothing: %ld KiB); above that %ld KiB = %.2fx the "
        "inflated sheet (target <= 3x)\n",
        peak, baseline, peak - baseline, double(peak - baseline) * 1024 / double(sheet.size()));
    return 0;
}
