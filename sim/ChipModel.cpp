// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChipModel.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace sim {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t KiB = 1024;
constexpr std::uint32_t MiB = 1024 * KiB;

// Page size, page program typical and maximum, 64 KiB block erase typical and maximum.
constexpr ChipTiming kMx25lE{256, 1400us, 5ms, 700ms, 2s};
constexpr ChipTiming kMx25l3205d{256, 3ms, 10ms, 1s, 3s};
// Programmed by auto-address-increment words of two bytes; the datasheet gives only maxima.
constexpr ChipTiming kSst25vf016b{2, 10us, 10us, 18ms, 25ms};
constexpr ChipTiming kW25q64fv{256, 700us, 3ms, 150ms, 2s};
constexpr ChipTiming kGd25q32c{256, 600us, 2400us, 150ms, 1200ms};
constexpr ChipTiming kMx25l25635f{256, 330us, 1200us, 450ms, 2s};
// No erase: blanking the part is writing each of its 256 pages, each in the
// one write cycle the datasheet gives (a maximum).
constexpr ChipTiming k24c64{32, 5ms, 5ms, 256 * 5ms, 256 * 5ms};

constexpr std::array<ChipModel, 8> kModels{{
    {"MX25L12845", ChipKind::SpiNor, 16 * MiB, 64 * KiB, {0xC2, 0x20, 0x18}, {0xC2, 0x17}, kMx25lE},
    {"MX25L6445E", ChipKind::SpiNor, 8 * MiB, 64 * KiB, {0xC2, 0x20, 0x17}, {0xC2, 0x16}, kMx25lE},
    {"MX25L3205D", ChipKind::SpiNor, 4 * MiB, 64 * KiB, {0xC2, 0x20, 0x16}, {0xC2, 0x15}, kMx25l3205d},
    {"SST25VF016B", ChipKind::SpiNor, 2 * MiB, 64 * KiB, {0xBF, 0x25, 0x41}, {0xBF, 0x41}, kSst25vf016b},
    {"W25Q64", ChipKind::SpiNor, 8 * MiB, 64 * KiB, {0xEF, 0x40, 0x17}, {0xEF, 0x16}, kW25q64fv},
    {"GD25Q32", ChipKind::SpiNor, 4 * MiB, 64 * KiB, {0xC8, 0x40, 0x16}, {0xC8, 0x15}, kGd25q32c},
    // Beyond what the programmer addresses: reads wrap at 16 MiB.
    {"MX25L25635F", ChipKind::SpiNor, 32 * MiB, 64 * KiB, {0xC2, 0x20, 0x19}, {0xC2, 0x18}, kMx25l25635f},
    // EEPROMs have no erase command; one "block" is the whole part, so an
    // erase frame blanks it, which is what the host's erase-then-write expects.
    {"24C64", ChipKind::I2cEeprom, 8 * KiB, 8 * KiB, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}, k24c64},
}};

std::chrono::microseconds Chosen(TimingMode mode, std::chrono::microseconds typical, std::chrono::microseconds max) {
    switch (mode) {
    case TimingMode::Typical:
        return typical;
    case TimingMode::Max:
        return max;
    case TimingMode::None:
        break;
    }
    return {};
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::span<const ChipModel> ChipModels() {
    return kModels;
}

const ChipModel *FindChipModel(std::string_view name) {
    const auto found =
        std::ranges::find_if(kModels, [name](const ChipModel &m) { return SameIgnoringCase(m.name, name); });
    return found == kModels.end() ? nullptr : &*found;
}

std::chrono::microseconds BlockEraseTime(const ChipModel &chip, TimingMode mode) {
    return Chosen(mode, chip.timing.blockEraseTypical, chip.timing.blockEraseMax);
}

std::chrono::microseconds ProgramTime(const ChipModel &chip, TimingMode mode, std::size_t bytes) {
    const std::size_t pages = (bytes + chip.timing.pageBytes - 1) / chip.timing.pageBytes;
    return Chosen(mode, chip.timing.pageProgramTypical, chip.timing.pageProgramMax) * static_cast<std::int64_t>(pages);
}

}  // namespace sim
