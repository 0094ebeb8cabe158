// The programmer's serial clock: the speed frame, its exchange and the clock
// as the operator reads it. The capacity and speed dialog (app/) calls these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <QString>

using SpeedFrame = std::array<std::uint8_t, 4>;

// FC, the divisor, 03 and the divisor's complement.
SpeedFrame BuildSpeedFrame(std::uint8_t divisor);

// Sends the divisor to the programmer the window has open. The divisor the
// programmer reports in effect, or nothing when the write or the read failed
// or the reply does not acknowledge the speed command.
std::optional<std::uint8_t> SendSpeed(std::uint8_t divisor);

// The serial clock for a divisor, 48 MHz / (2 × (divisor + 1)), in the
// shortest form of at most 15 significant digits: "24", "2.66666666666667".
QString SpiClockMHzText(std::uint8_t divisor);
