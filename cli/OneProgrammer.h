// SPDX-License-Identifier: GPL-3.0-or-later
// A request run on one programmer in this process: the window's operation,
// its frames and log lines, with the result on standard output and the
// outcome as the exit status.
#pragma once

#include "CommandLine.h"
#include "ExitStatus.h"

class TerminalHost;

// list: one line per present programmer on standard output, and a warning on
// standard error for each instance id that several of them share.
ExitStatus ListProgrammers(TerminalHost &host);

// Any operation; list needs no programmer. Files are checked and opened first, then the
// programmer chosen and opened, then the --pins and --speed frames sent and
// the operation run: a request that fails early sends nothing.
ExitStatus RunOnOneProgrammer(const Request &request, TerminalHost &host);
