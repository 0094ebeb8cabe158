// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstdint>
#include <vector>

#include <QIODevice>
#include <QString>

#include "ChipOperations.h"
#include "UnitLoop.h"

bool ImageFitsChip(ChipHost &host, const RunState &state, std::int64_t imageSize) {
    // Compared in 64 bits so a large capacity does not overflow; an image exactly the chip's size
    // fits.
    if (imageSize <= std::int64_t{state.CapacityKB} * 1024) return true;
    host.AppendLog(QStringLiteral("文件尺寸太大，超过芯片容量......"));
    return false;
}

bool WriteChip(ChipHost &host, const ProgrammerLink &link, const RunState &state, QIODevice &stream) {
    if (!link.Open(host)) return false;
    if (state.ChipSelected == 0) {
        host.AppendLog(QStringLiteral("请选择芯片型号..."));
        return false;
    }
    const std::int64_t imageSize = stream.size();
    if (!ImageFitsChip(host, state, imageSize)) return false;
    if (!link.Open(host)) return false;
    UnitLoop loop(host);

    const auto sectors = static_cast<std::uint8_t>(SectorsPerTransfer(state));
    const int unitBytes = TransferUnit(state);
    // The prepare frame goes out once, before the first unit, and only in MX25L mode.
    if (host.WriteModeMX25LChecked()) link.SendPrepare();
    host.AppendLog(QStringLiteral("正在写数据，请稍等..."));

    // Rounded up: a 5000-byte image with 4096-byte units needs 2 units, and the last one is
    // padded.
    const auto unitCount = static_cast<int>((imageSize + unitBytes - 1) / unitBytes);
    std::vector<std::uint8_t> unit(static_cast<std::size_t>(unitBytes));
    // The units always start at 1, whatever FirstBlock holds; each number is both the unit on the
    // wire and the gauge position.
    const bool complete = loop.Run(1, unitCount, unitBytes, UnitLoop::Rule::StopAtFailure, [&](int number) {
        // Zeroed before each read, so the part of the last unit past the image's end goes out as 0
        // and not as the previous unit's bytes.
        std::ranges::fill(unit, std::uint8_t{0});
        // Unit n starts at byte (n - 1) × unitBytes, computed in 64 bits.
        stream.seek(std::int64_t{number - 1} * unitBytes);
        stream.read(reinterpret_cast<char *>(unit.data()), unitBytes);
        switch (link.WriteUnit(number, sectors, unit)) {
        case UnitFault::None:
            return true;
        case UnitFault::Frame:
            host.AppendLog(QStringLiteral("通讯中断：写数据失败..."));
            return false;
        case UnitFault::Data:
            host.AppendLog(QStringLiteral("写数据失败..."));
            return false;
        // WriteUnit never returns Header, so this branch covers a missing acknowledgement.
        default:
            host.AppendLog(QStringLiteral("无应答，写数据失败..."));
            return false;
        }
    });
    if (complete) host.AppendLog(QStringLiteral("写数据已完成..."));
    loop.LogElapsed();
    return complete;
}
