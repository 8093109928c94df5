// tamberline-batch: the window's deletion run for scripts, scheduled jobs and pipelines.
#include "batch_command.h"
#include "libreoffice.h"
#include "name_text.h"
#include "workbook_limits.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The first interrupt gives up the workbooks under way (their offices killed, their temporary
// folders removed, nothing saved) and starts no other; the second ends the program at once.
extern "C" void onInterrupt(int signal) {
    if (stopRequested.exchange(true)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    static const char text[] =
        "\nStopping: the workbooks under way are given up; interrupt again to end at once.\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
}

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tamberline"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vellmark"));

    // The arguments as given: a path whose bytes are not UTF-8 stays recognisable, where Qt's own
    // decoding would turn it into another name that does not exist.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << tl::DecodeNameBytes(QByteArrayView(argv[i]));
    const tl::ParsedArguments parsed = tl::ParseBatchArguments(arguments);
    switch (parsed.action) {
    case tl::ParsedArguments::Action::Help:
        std::fputs(tl::BatchHelp().toLocal8Bit().constData(), stdout);
        return tl::exitcode::Ok;
    case tl::ParsedArguments::Action::Version:
        std::fputs("tamberline-batch " TL_VERSION "\n", stdout);
        return tl::exitcode::Ok;
    case tl::ParsedArguments::Action::UsageError:
        std::fprintf(stderr, "tamberline-batch: %s\n%sTry 'tamberline-batch --help' for more.\n",
                     parsed.error.toLocal8Bit().constData(), tl::BatchUsage().toLocal8Bit().constData());
        return tl::exitcode::Refused;
    case tl::ParsedArguments::Action::Run:
        break;
    }

    catchInterrupts();
    tl::BatchEnvironment environment;
    environment.stop = &stopRequested;
    environment.factory = tl::libreOfficeFactory(
        parsed.command.refuseFormatChange ? tl::OldExcelSave::Refuse : tl::OldExcelSave::AsExcel97);
    environment.messages = stderr;
    environment.liveProgress = isatty(STDERR_FILENO) == 1;
    environment.defaultJobs = std::max(1, QThread::idealThreadCount());
    const tl::BatchCommand& command = parsed.command;
    const int jobs = command.jobs > 0 ? command.jobs : environment.defaultJobs;
    tl::setLibreOfficeMemoryLimit(command.memoryLimitMb > 0 ? command.memoryLimitMb << 20
                                                            : tl::defaultLibreOfficeMemoryLimit(jobs));
    if (command.unpackLimitMb > 0)
        tl::SetWorkbookUnpackLimit(command.unpackLimitMb << 20);
    return tl::RunBatchCommand(parsed.command, environment);
}
