// SPDX-License-Identifier: GPL-3.0-or-later
// The one way to the programmer: every frame the program writes and every
// reply it reads passes here, through the Vantu exports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Protocol.h"

// Writes the command frame (BuildCommandFrame). True when the library reports
// the write done.
bool SendCommand(Command code, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3);

// Writes the bytes as one message: a frame, or a unit of chip data. True when
// the library reports them written.
bool WriteFrame(std::span<const std::uint8_t> frame);

// Zero-fills the buffer, then reads exactly its size from the programmer, so
// bytes that a short reply leaves out read as 0. True when the library
// reports the read done; the count it moved is not looked at.
bool ReadReply(std::span<std::uint8_t> reply);

// The same, giving the count the library reports it moved when the read is
// done, nothing when it is not.
std::optional<std::uint32_t> ReadReplyCounted(std::span<std::uint8_t> reply);

// Reads a reply over the buffer, so bytes the programmer does not send keep
// the values they had; true when the library reports the read done.
bool ReadOverFrame(std::span<std::uint8_t> buffer);
