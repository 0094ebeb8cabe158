// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstdint>
#include <vector>

#include <QBuffer>
#include <QIODevice>
#include <QString>

#include "ChipOperations.h"
#include "UnitLoop.h"

bool ReadChip(ChipHost &host, const ProgrammerLink &link, const RunState &state, QIODevice &stream) {
    if (!link.Open(host)) return false;
    if (state.ChipSelected == 0) {
        host.AppendLog(QStringLiteral("请选择芯片型号..."));
        return false;
    }
    UnitLoop loop(host);

    // Fixed here, so a settings change made between two units does not affect this read.
    const auto sectors = static_cast<std::uint8_t>(SectorsPerTransfer(state));
    const int unitBytes = TransferUnit(state);
    const auto unitCount = static_cast<int>(std::int64_t{state.CapacityKB} * 1024 / unitBytes);
    stream.seek(0);
    // A memory stream gets room for the whole chip at once: growing it on the
    // way moves every byte read so far, tens of milliseconds in one go at 16 MiB.
    if (auto *memory = qobject_cast<QBuffer *>(&stream)) {
        memory->buffer().reserve(std::max(memory->size(), qsizetype{unitCount} * unitBytes));
    }
    host.AppendLog(QStringLiteral("正在读取数据，请稍等..."));

    // One buffer for the whole read; it grows only if a header announces more than a unit.
    std::vector<std::uint8_t> payload;
    payload.reserve(static_cast<std::size_t>(unitBytes));
    const bool complete =
        loop.Run(state.FirstBlock, unitCount, unitBytes, UnitLoop::Rule::StopAtFailure, [&](int unit) {
            switch (link.ReadUnit(unit, sectors, payload)) {
            case UnitFault::None:
                stream.write(reinterpret_cast<const char *>(payload.data()), static_cast<qint64>(payload.size()));
                return true;
            case UnitFault::Frame:
                host.AppendLog(QStringLiteral("通讯中断：读数据失败..."));
                return false;
            case UnitFault::Header:
                host.AppendLog(QStringLiteral("读数据头失败..."));
                return false;
            default:
                host.AppendLog(QStringLiteral("读数据失败..."));
                return false;
            }
        });
    if (complete) host.AppendLog(QStringLiteral("读取数据已完成..."));
    loop.LogElapsed();
    return complete;
}
