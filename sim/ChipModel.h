// SPDX-License-Identifier: GPL-3.0-or-later
// The memory chips the simulator can hold in its socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sim {

enum class ChipKind {
    SpiNor,     // erased bytes read 0xFF; programming can only clear bits
    I2cEeprom,  // bytes are written as given
};

// How long the chip itself is busy, from its datasheet (docs/simulator.md
// names the sources): erasing one erase block, and programming one page.
struct ChipTiming {
    std::uint32_t pageBytes = 256;
    std::chrono::microseconds pageProgramTypical{0};
    std::chrono::microseconds pageProgramMax{0};
    std::chrono::microseconds blockEraseTypical{0};
    std::chrono::microseconds blockEraseMax{0};
};

// Which of the chip's times the simulator waits: none (replies at once), the
// typical or the maximum.
enum class TimingMode { None, Typical, Max };

struct ChipModel {
    std::string_view name;
    ChipKind kind;
    std::uint32_t capacity;    // bytes
    std::uint32_t eraseBlock;  // bytes erased by one erase frame
    std::uint8_t jedecId[3];   // answer to 0x9F (all 0xFF for parts without one)
    std::uint8_t id90[2];      // answer to 0x90: manufacturer, device
    ChipTiming timing = {};
};

std::span<const ChipModel> ChipModels();

// nullptr when no model has that name (compared without regard to case).
const ChipModel *FindChipModel(std::string_view name);

// The time the chip takes to erase one erase block.
std::chrono::microseconds BlockEraseTime(const ChipModel &chip, TimingMode mode);
// The time it takes to program `bytes` from a page boundary: every page they
// touch, one after another.
std::chrono::microseconds ProgramTime(const ChipModel &chip, TimingMode mode, std::size_t bytes);

}  // namespace sim
