// SPDX-License-Identifier: GPL-3.0-or-later
// The messages a correct host puts on the wire, written out here byte by byte
// rather than taken from the program, so that the tests hold the program's
// frames against an account of their own.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Firmware.h"

inline constexpr std::size_t kSectorBytes = 512;

inline const sim::Message kPrepareMessage{0x14, 0x02, 0xFF, 0xFF};
inline const sim::Message kIdentifyFrame{0x20, 0xFF, 0xFF, 0xFF};
inline const sim::Message kEchoFrame{0x64, 0xFF, 0xFF, 0xFF};
inline const sim::Message kJedecProbeFrame{0x21, 0xFF, 0xFF, 0xFF};

// The pin-mode frames, closed by the table CRC-8 of their first seven bytes.
inline const sim::Message kMx25lPinModeFrame{0xFE, 0x18, 0x20, 0xC2, 0x00, 0x00, 0x00, 0x8B};
inline const sim::Message kSmbus24cxPinModeFrame{0xFE, 0x24, 0x24, 0x24, 0x00, 0x04, 0x00, 0x1B};
inline const sim::Message kIo24cxPinModeFrame{0xFE, 0x24, 0x00, 0x00, 0x00, 0x04, 0x00, 0xD8};

// The read frames of units 1 to `units`, each of `sectors` sectors.
inline std::vector<sim::Message> ReadTraffic(int units, std::uint8_t sectors) {
    std::vector<sim::Message> frames;
    for (int unit = 1; unit <= units; ++unit) {
        frames.push_back({0x13, static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8), sectors});
    }
    return frames;
}

// A write of the image: the prepare frame first when asked, then each unit's
// frame and the unit, the last one padded with zero bytes.
inline std::vector<sim::Message> WriteTraffic(const std::vector<std::uint8_t> &image, std::uint8_t sectors,
                                              bool prepare) {
    std::vector<sim::Message> messages;
    if (prepare) messages.push_back(kPrepareMessage);
    const std::size_t unitBytes = kSectorBytes * sectors;
    for (std::size_t offset = 0, unit = 1; offset < image.size(); offset += unitBytes, ++unit) {
        messages.push_back({0x12, static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8), sectors});
        sim::Message data(unitBytes, 0x00);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), std::min(unitBytes, image.size() - offset),
                    data.begin());
        messages.push_back(data);
    }
    return messages;
}

// An erase: the prepare frame, then the frames of blocks 0 to `blocks` - 1.
inline std::vector<sim::Message> EraseTraffic(int blocks) {
    std::vector<sim::Message> messages{kPrepareMessage};
    for (int block = 0; block < blocks; ++block) {
        messages.push_back({0x15, static_cast<std::uint8_t>(block), 0xFF, 0xFF});
    }
    return messages;
}

// The self-test frame carrying the six state bytes, closed by their CRC-8
// (reflected polynomial 0x8C, initial value 0).
inline sim::Message SelfTestMessage(const std::array<std::uint8_t, 6> &state) {
    sim::Message frame{0x88};
    std::uint8_t crc = 0;
    for (const std::uint8_t byte : state) {
        frame.push_back(byte);
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>((crc & 1) != 0 ? (crc >> 1) ^ 0x8C : crc >> 1);
        }
    }
    frame.push_back(crc);
    return frame;
}
