// SPDX-License-Identifier: GPL-3.0-or-later
// kestro: the chip operations of Kestro_QX from the command line.
#include <unistd.h>

#include <cstdio>
#include <variant>

#include <QCoreApplication>

#include "CommandLine.h"
#include "ExitStatus.h"
#include "Gang.h"
#include "OneProgrammer.h"
#include "StopSignals.h"
#include "TerminalHost.h"

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    QString error;
    // From argv itself: QCoreApplication::arguments() would turn bytes that
    // are no UTF-8 into U+FFFD, and file names must reach the system as given.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << ArgumentText(QByteArray(argv[i]));
    const auto parsed = ParseCommandLine(arguments, &error);
    if (!parsed) {
        std::fprintf(stderr, "kestro: %s\n", error.toUtf8().constData());
        return Code(ExitStatus::Usage);
    }
    if (const auto *show = std::get_if<ShowText>(&*parsed)) {
        std::fputs(show->text.toUtf8().constData(), stdout);
        return Code(ExitStatus::Success);
    }
    const Request &request = std::get<Request>(*parsed);
    InstallStopHandlers();
    const bool terminal = isatty(STDERR_FILENO) == 1;
    TerminalHost host(request.quiet, request.progress || (terminal && !request.quiet));
    return Code(request.all ? RunOnEveryProgrammer(request, host) : RunOnOneProgrammer(request, host));
}
