// Tamberline: the window is the program.
#include "form1.h"
#include "libreoffice.h"
#include "writer_route.h"

#include <QApplication>
#include <QFont>

#include <cstdio>
#include <cstring>

namespace {

// Printed with --help, and also after an unknown option is reported.
const char kUsage[] = "Usage: tamberline [WORKBOOK|FOLDER|URL]...\n";
const char kHelp[] =
    "\n"
    "Opens the window that deletes, in a batch of workbooks, every row (or column) holding a\n"
    "cell that matches one of a list of keywords. Workbooks, folders and file:// URLs given\n"
    "here are put on the file list at start, as if they had been dropped on it.\n"
    "\n"
    "A cell matches by the text it shows, not by the value it holds: 89.9 shown with two\n"
    "decimals is found by the keyword 89.90, not 89.9, and a date by the text it shows\n"
    "(03/01/2024, say), not by another way of writing it.\n"
    "\n"
    "  -h, --help        show this help\n"
    "  --version         show the version\n"
    "  --                every later argument is a workbook, also one beginning with '-'\n"
    "\n"
    "tamberline-batch does the same work from the command line.\n";

// What the arguments ask for before any window exists.
enum class Early { Run, Help, Version };

// --help and --version answer before the window library looks for a display.
Early earlyAction(int argc, char** argv) {
    // The first of -h, --help or --version wins; "--" stops the scan, so "--help" after it stays a
    // workbook path.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0)
            break;
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)
            return Early::Help;
        if (std::strcmp(a, "--version") == 0)
            return Early::Version;
    }
    return Early::Run;
}

} // namespace

int main(int argc, char** argv) {
    // Help and version return 0 without constructing QApplication.
    switch (earlyAction(argc, argv)) {
    case Early::Help:
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    case Early::Version:
        // TL_VERSION is joined to the surrounding literals at compile time, so it must be a string
        // literal.
        std::fputs("tamberline " TL_VERSION "\n", stdout);
        return 0;
    case Early::Run:
        break;
    }
    QApplication app(argc, argv); // takes Qt's own options (-platform, ...) out of the arguments
    QApplication::setApplicationName(QStringLiteral("Tamberline"));
    QApplication::setOrganizationName(QStringLiteral("Vellmark"));
    QApplication::setApplicationVersion(QStringLiteral(TL_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("example.vellmark.tamberline"));
    // Text asking for Arial is drawn in Liberation Sans where Qt must substitute a font.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));

    QStringList paths;
    bool optionsEnded = false;
    // mid(1) skips the program name; the list is read after QApplication has removed its own
    // options.
    for (const QString& arg : QApplication::arguments().mid(1)) {
        // Only the first "--" ends the options; a later "--" is taken as a path.
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is kept as a path, and -h, --help and --version never get here because
        // earlyAction answered them.
        if (!optionsEnded && arg.startsWith(u'-') && arg != QLatin1String("-")) {
            std::fprintf(stderr, "tamberline: unknown option '%s'\n%sTry 'tamberline --help' for more.\n",
                         arg.toLocal8Bit().constData(), kUsage);
            // Exit code 2 marks a wrong command line, as opposed to the 0 of help and version.
            return 2;
        }
        paths << arg;
    }

    tl::Form1 window;
    window.setRunningInstanceProbe(tl::foreignLibreOfficeRunning);
    // .xlsx and .xlsm workbooks go in-process wherever that gives the office's result.
    window.setSpreadsheetFactory(
        tl::ooxml::routedFactory(tl::libreOfficeFactory(), tl::ooxml::EngineChoice::Auto,
                                 [&window](const QString& source, const tl::ooxml::RouteNote& note) {
                                     // The lambda holds window by reference; window lives until
                                     // main returns, after the event loop has ended.
                                     window.noteRoute(source, tl::ooxml::routeText(note));
                                 }));
    window.Form_Load();
    // Start paths go on the list only after Form_Load has run.
    window.addStartPaths(paths);
    window.show();
    // The program's exit code is the one the event loop ends with.
    return app.exec();
}
