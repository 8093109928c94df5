// tamberline-batch: the window's deletion run for scripts, scheduled jobs and pipelines.
#include "batch_command.h"
#include "libreoffice.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tamberline"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vellmark"));

    const tl::ParsedArguments parsed = tl::ParseBatchArguments(QCoreApplication::arguments().mid(1));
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

    tl::BatchEnvironment environment;
    environment.factory = tl::libreOfficeFactory();
    environment.messages = stderr;
    environment.liveProgress = isatty(STDERR_FILENO) == 1;
    environment.defaultJobs = std::max(1, QThread::idealThreadCount());
    return tl::RunBatchCommand(parsed.command, environment);
}
