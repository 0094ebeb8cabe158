// SPDX-License-Identifier: GPL-3.0-or-later
#include <array>

#include <QString>

#include "ChipDetection.h"
#include "ChipOperations.h"
#include "CommandLink.h"

std::optional<std::uint16_t> ReadChipId(ChipHost &host, const ProgrammerLink &link) {
    if (!link.Open(host)) return std::nullopt;
    // The reply to Identify is read as four bytes, zero-filled first.
    if (!SendCommand(Command::Identify, 0xFF, 0xFF, 0)) {
        host.AppendLog(QStringLiteral("通讯中断：检测芯片错误..."));
        return std::nullopt;
    }
    std::array<std::uint8_t, 4> reply;
    if (!ReadReply(reply)) {
        host.AppendLog(QStringLiteral("与设备断开，读取芯片ID失败..."));
        return std::nullopt;
    }
    // The first reply byte must echo the command's code byte, or the id is refused.
    if (reply[0] != CodeByte(Command::Identify)) {
        host.AppendLog(QStringLiteral("读取芯片ID错误..."));
        return std::nullopt;
    }
    // The id is read low byte first: C2 in byte 1 and 17 in byte 2 give 0x17C2, shown as "17C2".
    const auto id = static_cast<std::uint16_t>(reply[1] | reply[2] << 8);
    host.AppendLog(QStringLiteral("芯片ID是:") + Id90Text(id));
    return id;
}

std::uint16_t IdentifyChip(ChipHost &host, const ProgrammerLink &link) {
    // Every failure becomes 0, so callers cannot tell a failure from a chip that answered 0000.
    return ReadChipId(host, link).value_or(0);
}
