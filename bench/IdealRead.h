// SPDX-License-Identifier: GPL-3.0-or-later
// What a chip read takes at the link's pace when the host loses no time:
// the simulator's link model (sim/LinkPace.h) applied to the read's messages.
#pragma once

#include <chrono>
#include <cstddef>

#include "LinkPace.h"

namespace bench {

// Every unit is a 4-byte read frame, then the 4-byte header and the payload
// it causes; the host sends the next frame in the frame after the payload's.
inline double IdealReadSeconds(std::size_t bytes, std::size_t unitBytes, std::chrono::microseconds frame) {
    constexpr std::size_t kFrameBytes = 4;
    constexpr std::size_t kHeaderBytes = 4;
    sim::LinkSchedule link;
    link.Place(0, kFrameBytes);
    link.Place(0, kHeaderBytes);
    const auto framesPerUnit = static_cast<double>(link.Place(0, unitBytes) + 1);
    return static_cast<double>(bytes / unitBytes) * framesPerUnit * std::chrono::duration<double>(frame).count();
}

}  // namespace bench
