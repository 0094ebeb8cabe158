// SPDX-License-Identifier: GPL-3.0-or-later
// The pace of the programmer's full-speed USB link, as frame arithmetic
// without a clock: the device server turns frames into times, benchmarks
// into the ideal time of a transfer. A bulk transfer moves in packets of up
// to 64 bytes, and a 1 ms frame carries at most 19 of them, whatever the
// size of the messages they belong to, so a large reply takes several frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

inline constexpr std::size_t kPacketBytes = 64;
inline constexpr std::size_t kPacketsPerFrame = 19;

// The packets a message of `bytes` takes: full ones and a short last one.
// Even an empty message takes one packet (a zero-length packet).
constexpr std::size_t Packets(std::size_t bytes) {
    return bytes == 0 ? 1 : (bytes + kPacketBytes - 1) / kPacketBytes;
}

// The link's frames, numbered from 0, and how far the packets placed so far
// reach. Messages of both directions share the frames, in the order they
// are placed.
class LinkSchedule {
public:
    // Places a message of `bytes` that arrived in frame `arrivalFrame`: its
    // packets fill what room is left after the packets placed before, and
    // never a frame before `arrivalFrame`. Returns the frame that carries its
    // last packet.
    std::int64_t Place(std::int64_t arrivalFrame, std::size_t bytes);

private:
    std::int64_t frame_ = 0;  // the frame of the last packet placed
    std::size_t used_ = 0;    // packets placed in that frame
};

}  // namespace sim
