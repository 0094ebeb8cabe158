// SPDX-License-Identifier: GPL-3.0-or-later
// The programmer's serial clock: the exchange of the speed frame
// (Protocol.h) and the clock as the operator reads it. The capacity and speed dialog (app/) calls these.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>

// Sends the divisor to the programmer the window has open. The divisor the
// programmer reports in effect, or nothing when the write or the read failed
// or the reply does not acknowledge the speed command.
std::optional<std::uint8_t> SendSpeed(std::uint8_t divisor);

// The log line of a divisor the programmer reports in effect:
// "配置SPI速度为:<clock>MHz".
QString SpiSpeedLine(std::uint8_t divisor);

// The serial clock for a divisor, 48 MHz / (2 × (divisor + 1)), in the
// shortest form of at most 15 significant digits: "24", "2.66666666666667".
QString SpiClockMHzText(std::uint8_t divisor);
