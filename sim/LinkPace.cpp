// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinkPace.h"

namespace sim {

std::int64_t LinkSchedule::Place(std::int64_t arrivalFrame, std::size_t bytes) {
    if (arrivalFrame > frame_) {
        frame_ = arrivalFrame;
        used_ = 0;
    }
    // Packet n (from 1) of frame_ onwards lies in frame_ + (n - 1) / kPacketsPerFrame.
    const std::size_t last = used_ + Packets(bytes);
    frame_ += static_cast<std::int64_t>((last - 1) / kPacketsPerFrame);
    used_ = (last - 1) % kPacketsPerFrame + 1;
    return frame_;
}

}  // namespace sim
