// SPDX-License-Identifier: GPL-3.0-or-later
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
// is the worst of the workers'; NoProgrammer when none is present or two
// share an instance id. The image is read here, once; a read's files are
// written here, from what each worker sends.
ExitStatus RunOnEveryProgrammer(const Request &request, TerminalHost &host);

// The instance id as a part of a file name: the id itself when it holds only
// letters, digits, ".", "_" and "-"; otherwise those of its first 32 bytes,
// every other byte as "_", and "-" with 8 hex digits of the id's SHA-256, so
// that two ids never give one name.
QByteArray FileIdOf(const QByteArray &instance);

// FILE with "-" and the id's file form before its extension: the file of one
// worker's read.
QByteArray FileOfInstance(const QByteArray &file, const QByteArray &instance);
