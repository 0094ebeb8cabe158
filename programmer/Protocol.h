// SPDX-License-Identifier: GPL-3.0-or-later
// The programmer's wire vocabulary: every command code the program sends and
// the frames built from them (the table is in docs/protocol.md). The pin-mode
// frames are built beside their mode table (PinModes.h), the self-test frame
// beside its CRC (selftest/SelfTestState.h). The simulator plays the firmware
// and keeps constants of its own, so the two sides meet only on the wire.
#pragma once

#include <array>
#include <cstdint>

enum class Command : std::uint8_t {
    EnterApplication = 0x04,  // the 64-byte frame 04 52 00 ...
    ProbeIdOld = 0x10,
    WriteUnit = 0x12,
    ReadUnit = 0x13,
    Prepare = 0x14,
    EraseBlock = 0x15,
    Identify = 0x20,  // also the 0x90 identification probe
    ProbeId9F = 0x21,
    Echo = 0x64,
    DebugTest1 = 0x65,
    Latch = 0x66,
    DebugTest2 = 0x67,
    SelfTest = 0x88,  // the socket's switch state; also the pin test
    EnterBootLoader2 = 0xBC,
    EnterBootLoader1 = 0xBD,
    Speed = 0xFC,
    SpiClockTest = 0xFD,
    PinMode = 0xFE,
};

constexpr std::uint8_t CodeByte(Command command) {
    return static_cast<std::uint8_t>(command);
}

// The single byte that acknowledges a written unit, and reply byte 1 of an
// erased block.
inline constexpr std::uint8_t kUnitAcknowledged = 0xFF;
inline constexpr std::uint8_t kBlockErased = 0xFF;

using CommandFrame = std::array<std::uint8_t, 4>;

// code p1 p2 p3; the firmware refuses a frame whose last byte is 0, so a p3
// of 0 goes out as FF.
CommandFrame BuildCommandFrame(Command code, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3);

// Sent before an erase, and before a write in write mode MX25L; not answered.
inline constexpr CommandFrame kPrepareFrame{CodeByte(Command::Prepare), 0x02, 0xFF, 0xFF};

using SpeedFrame = std::array<std::uint8_t, 4>;

// FC, the divisor, 03 and the divisor's complement.
SpeedFrame BuildSpeedFrame(std::uint8_t divisor);
