// SPDX-License-Identifier: GPL-3.0-or-later
#include "Protocol.h"

CommandFrame BuildCommandFrame(Command code, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3) {
    return {CodeByte(code), p1, p2, p3 == 0 ? std::uint8_t{0xFF} : p3};
}

SpeedFrame BuildSpeedFrame(std::uint8_t divisor) {
    // Bytes 2 and 3 are the complements of bytes 0 and 1: divisor 5 gives FC 05 03 FA.
    return {CodeByte(Command::Speed), divisor, static_cast<std::uint8_t>(~CodeByte(Command::Speed)),
            static_cast<std::uint8_t>(0xFF - divisor)};
}
