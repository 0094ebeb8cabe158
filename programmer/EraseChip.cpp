// SPDX-License-Identifier: GPL-3.0-or-later
#include <QString>

#include "ChipDetection.h"
#include "ChipOperations.h"
#include "UnitLoop.h"

bool EraseChip(ChipHost &host, const ProgrammerLink &link, const RunState &state) {
    if (state.ChipSelected == 0) {
        host.AppendLog(QStringLiteral("请选择芯片型号..."));
        return false;
    }
    UnitLoop loop(host);
    if (!link.Open(host)) return false;

    const int blockCount = state.EraseBlockKB > 0 ? state.CapacityKB / state.EraseBlockKB : 0;
    // Wrapped indexes would erase the first blocks twice and never the rest.
    if (blockCount > kMaxEraseBlocks) {
        host.AppendLog(QStringLiteral("擦除块数超过256，无法擦除..."));
        host.AppendLog(QStringLiteral("擦除芯片失败..."));
        loop.LogElapsed();
        return false;
    }

    link.SendPrepare();
    host.AppendLog(QStringLiteral("正在擦除芯片，请稍等..."));
    // A block whose frame or reply was lost, or whose reply was not done, may
    // not be erased at all, so every block is tried and each one counts.
    const bool erased = loop.Run(1, blockCount, state.EraseBlockKB * 1024, UnitLoop::Rule::TryEvery,
                                 [&](int block) { return link.EraseBlock(block - 1); });
    host.AppendLog(erased ? QStringLiteral("擦除芯片完成...") : QStringLiteral("擦除芯片失败..."));
    loop.LogElapsed();
    return erased;
}
