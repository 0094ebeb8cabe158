// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpeedSetting.h"

#include <QLocale>

#include "CommandLink.h"

namespace {

constexpr double kProgrammerClockMHz = 48.0;
constexpr int kSignificantDigits = 15;

}  // namespace

std::optional<std::uint8_t> SendSpeed(std::uint8_t divisor) {
    const SpeedFrame frame = BuildSpeedFrame(divisor);
    // The reply buffer starts as the frame followed by four zero bytes, and the reply is read over
    // it.
    std::array<std::uint8_t, 8> reply{frame[0], frame[1], frame[2], frame[3]};
    if (!WriteFrame(frame) || !ReadOverFrame(reply) || reply[0] != CodeByte(Command::Speed)) return std::nullopt;
    // Byte 1 of the reply is the divisor the programmer reports in effect, which may differ from
    // the one sent.
    return reply[1];
}

QString SpiSpeedLine(std::uint8_t divisor) {
    return QStringLiteral("配置SPI速度为:") + SpiClockMHzText(divisor) + QStringLiteral("MHz");
}

QString SpiClockMHzText(std::uint8_t divisor) {
    // Divisor 0 gives 48 / 2 = 24; divisor 2 gives 48 / 6 = 8; divisor 8 gives 48 / 18 = 2.666…
    const double megahertz = kProgrammerClockMHz / ((divisor + 1) * 2);
    return QLocale().toString(megahertz, 'g', kSignificantDigits);
}
