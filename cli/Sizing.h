// SPDX-License-Identifier: GPL-3.0-or-later
// How kestro knows the chip: the chip table it reads, the detection a chip
// command without --capacity starts with, and the line of `detect`.
#pragma once

#include <optional>

#include <QString>

#include "ChipDetection.h"
#include "CommandLine.h"
#include "ExitStatus.h"

class TerminalHost;

// The table named by --chip-table, else the first that exists of the
// operator's ($XDG_DATA_HOME/kestro/icdata.db), the installed seed and, for a
// kestro of the build tree, the build tree's seed; else the operator's, which
// is then reported missing and detection sizes chips by their JEDEC code.
QString ChipTablePath(const std::optional<QString> &named);

// A --chip-table that is not there is refused before anything is sent.
std::optional<ExitStatus> CheckChipTable(const Request &request, TerminalHost &host);

// Identify, probe and look up, logging the window's lines.
Detection RunDetection(const Request &request, const ProgrammerLink &link, TerminalHost &host);

// Detection for a chip command without --capacity: sets the state's capacity
// and block (--block still overrides the block), or reports why it cannot
// and gives the status to leave with.
std::optional<ExitStatus> SizeByDetection(const Request &request, const ProgrammerLink &link, RunState &state,
                                          TerminalHost &host);

// MODEL<TAB>CAPACITY_KB<TAB>BLOCK_KB<TAB>ID90<TAB>ID9F for a chip whose size
// is known; MODEL "-" when only the JEDEC code gave it, ID9F "-" without a
// JEDEC id.
QString DetectLine(const Detection &detection);

// Why detection gave no size that can be used: the reason, the size found and
// any candidates.
QString UnsizedReason(const Detection &detection);
