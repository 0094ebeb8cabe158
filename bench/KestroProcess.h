// SPDX-License-Identifier: GPL-3.0-or-later
// kestro run as a script runs it: a process of its own, its standard output
// thrown away, its whole run timed, start-up included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "BenchTable.h"

namespace bench {

// Ends the benchmark with `what` on standard error: a run that fails makes
// every figure meaningless.
[[noreturn]] void Fail(const std::string &what);

std::vector<std::uint8_t> FileBytes(const std::string &path);

// Waits for `child`, started at `start` (WallSeconds()): the wall time of its
// whole run and the processor time it used. A run that does not succeed
// ends the benchmark.
Sample WaitFor(pid_t child, double start, const std::string &what);

// Runs `program` with `arguments`; it must exit with 0.
Sample RunKestro(const char *program, const std::vector<std::string> &arguments);

}  // namespace bench
