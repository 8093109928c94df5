// The floor under tamberline-batch: the same LibreOffice instances doing only what no tool built
// on LibreOffice can skip (start, open, unchanged save, end), one file after another.
//   batch_open_save --out DIR FILE...
#include "batch_run.h"
#include "libreoffice.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 3 || args.at(0) != QLatin1String("--out")) {
        std::fputs("usage: batch_open_save --out DIR FILE...\n", stderr);
        return 2;
    }
    const QString out = args.at(1);
    const tl::SpreadsheetFactory factory = tl::libreOfficeFactory();
    int failed = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QString& file : args.mid(2)) {
        try {
            auto instance = factory();
            tl::Workbook& workbook = instance->open(file);
            workbook.saveAs(tl::OutputPathFor(out, file));
            instance->quit();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(file), e.what());
            ++failed;
        }
    }
    std::fprintf(stderr, "open and save: %d files in %.2f s\n", int(args.size() - 2),
                 timer.elapsed() / 1000.0);
    return failed ? 1 : 0;
}
