// SPDX-License-Identifier: GPL-3.0-or-later
// The loop every chip routine runs over its units or blocks: the elapsed
// time, the gauge, a pass of the window's event loop between two units and
// the stop request.
#pragma once

#include <cstdint>
#include <functional>

#include "ChipHost.h"

class UnitLoop {
public:
    // How a run goes on after a unit.
    enum class Rule {
        // A failed unit ends the run; the window's events are passed on
        // between two units.
        StopAtFailure,
        // Every unit is tried, since good units must not hide a failed one;
        // the events are passed on after each unit, the last one too.
        TryEvery,
    };

    // The start of the elapsed time is now.
    explicit UnitLoop(ChipHost &host);

    // Runs `step` for units first..last, each `unitBytes` long, with the
    // gauge's maximum at `last`; a unit whose step returns true moves the
    // gauge to it. A stop request is
    // asked before each unit but the first. True when there was a unit, every
    // unit succeeded and no stop came.
    bool Run(int first, int last, int unitBytes, Rule rule, const std::function<bool(int)> &step);

    // "用时:N秒" since the start.
    void LogElapsed();

private:
    ChipHost &host_;
    std::uint32_t startTick_;
};
