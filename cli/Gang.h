// --all: the request run on every present programmer at once, one worker
// process each (the library's state is per process). Each worker is this
// program again, kept to its programmer by VANTU_INSTANCE.
#pragma once

#include "CommandLine.h"
#include "ExitStatus.h"

class TerminalHost;

// Starts the workers, passes their log lines to standard error prefixed with
// "[INSTANCE] ", waits for all of them and prints the table
// INSTANCE<TAB>RESULT<TAB>SECONDS[<TAB>FILE] on standard output. The status
// is the worst of the workers'; NoProgrammer when none is present.
ExitStatus RunOnEveryProgrammer(const Request &request, TerminalHost &host);

// FILE with "-<instance>" before its extension: the file of one worker's read.
QString FileOfInstance(const QString &file, const QString &instance);
