// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-C (SIGINT) and SIGTERM ask a running operation to stop after the unit
// it is on; the routines ask through ChipHost::StopRequested.
#pragma once

// Installs the handlers; also ignores SIGPIPE, so a closed standard output
// is a write error rather than the end of the program.
void InstallStopHandlers();

// Whether either signal has arrived since the handlers were installed.
bool StopRequested();
