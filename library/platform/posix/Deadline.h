// SPDX-License-Identifier: LGPL-2.1-or-later
// Bounds of the POSIX backend's transfers, counted down on the monotonic clock.
#pragma once

#include <chrono>

namespace vantu {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never negative.
inline int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace vantu
