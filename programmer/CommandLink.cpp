// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLink.h"

#include <algorithm>

#include "Vantu.h"

namespace {

// The fourth argument of every Vantu_DeviceWrite and Vantu_DeviceRead; the
// library accepts it and does not use it.
constexpr std::int32_t kTransferArgument = 1000;

// The count the library reports it moved into `buffer`, nothing when the
// read is not done.
std::optional<std::uint32_t> ReadCounted(std::span<std::uint8_t> buffer) {
    std::uint32_t transferred = 0;
    if (Vantu_DeviceRead(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &transferred, kTransferArgument) ==
        0) {
        return std::nullopt;
    }
    return transferred;
}

}  // namespace

bool SendCommand(Command code, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3) {
    return WriteFrame(BuildCommandFrame(code, p1, p2, p3));
}

bool WriteFrame(std::span<const std::uint8_t> frame) {
    std::uint32_t transferred = 0;
    return Vantu_DeviceWrite(frame.data(), static_cast<std::uint32_t>(frame.size()), &transferred, kTransferArgument) !=
           0;
}

bool ReadReply(std::span<std::uint8_t> reply) {
    return ReadReplyCounted(reply).has_value();
}

std::optional<std::uint32_t> ReadReplyCounted(std::span<std::uint8_t> reply) {
    std::ranges::fill(reply, std::uint8_t{0});
    return ReadCounted(reply);
}

bool ReadOverFrame(std::span<std::uint8_t> buffer) {
    return ReadCounted(buffer).has_value();
}
