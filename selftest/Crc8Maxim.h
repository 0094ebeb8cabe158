// SPDX-License-Identifier: GPL-3.0-or-later
// The checksum closing each self-test frame: CRC-8/MAXIM, computed bit by
// bit (reflected polynomial 0x8C, initial value 0, no final XOR). Not the
// table CRC-8 of the pin-mode frames (programmer/Crc8Unt.h).
#pragma once

#include <cstdint>

// CRC-8 over the first count bytes of data.
std::uint8_t Crc8Bitwise(const std::uint8_t *data, std::uint8_t count);
