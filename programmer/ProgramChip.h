// SPDX-License-Identifier: GPL-3.0-or-later
// Programming what changed: the erase blocks an image touches are read
// first, only blocks that clearing bits cannot reach are erased, only units
// that differ (and, after an erase, are not all FF) are written, and what was
// erased or written is read back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <QByteArray>

#include "ChipHost.h"
#include "ProgrammerLink.h"
#include "Un_Const.h"

// What to do to the touched blocks. Blocks and units are numbered from 1, as
// the gauge counts them: block b is erased with index b - 1, unit n is unit
// n on the wire.
struct ProgramPlan {
    int unchangedBlocks = 0;
    int blocksWrittenWithoutErase = 0;
    std::vector<int> erasedBlocks;
    std::vector<int> writtenUnits;
    // Erased or written, in order: read back afterwards.
    std::vector<int> changedBlocks;

    bool operator==(const ProgramPlan &) const = default;
};

// The plan that turns `old` into `target`, both whole blocks of the chip from
// its start; a block is a whole number of units.
ProgramPlan PlanProgram(std::span<const std::uint8_t> old, std::span<const std::uint8_t> target, int blockBytes,
                        int unitBytes);

enum class ProgramOutcome { Programmed, Failed, Differs };

// Programs `image` from the chip's start, as sized by CapacityKB and
// EraseBlockKB; the chip's bytes past the image stay as they were. Logs the
// counts of the plan, the elapsed time and a verdict; a failed step ends the
// run there, with a line naming its block or unit.
ProgramOutcome ProgramChip(ChipHost &host, const ProgrammerLink &link, const RunState &state, const QByteArray &image);
