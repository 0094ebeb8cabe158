#include <array>
#include <cstdint>

#include <QString>

#include "ChipOperations.h"
#include "CommandLink.h"

namespace {

// The erase frame carries the block index in one byte.
constexpr int kMaxBlocks = 256;

}  // namespace

bool EraseChip(ChipHost &host, const RunState &state) {
    if (state.ChipSelected == 0) {
        host.AppendLog(QStringLiteral("请选择芯片型号..."));
        return false;
    }
    const std::uint32_t startTick = host.TickCount();
    if (!OpenProgrammer(host, state)) return false;

    const int blockCount = state.EraseBlockKB > 0 ? state.CapacityKB / state.EraseBlockKB : 0;
    // Wrapped indexes would erase the first blocks twice and never the rest.
    if (blockCount > kMaxBlocks) {
        host.AppendLog(QStringLiteral("擦除块数超过256，无法擦除..."));
        host.AppendLog(QStringLiteral("擦除芯片失败..."));
        host.AppendLog(ElapsedTimeLine(startTick, host.TickCount()));
        return false;
    }

    WriteFrame(kPrepareFrame);
    host.AppendLog(QStringLiteral("正在擦除芯片，请稍等..."));
    host.SetGaugeMaximum(blockCount);

    // A block whose frame or reply was lost, or whose reply was not done, may
    // not be erased at all; good replies to later blocks must not hide that.
    bool everyBlockErased = blockCount > 0;
    std::array<std::uint8_t, 4> reply;
    bool stopped = false;
    for (int block = 1; block <= blockCount && !stopped; ++block) {
        const bool blockErased = SendCommand(Command::EraseBlock, static_cast<std::uint8_t>(block - 1), 0xFF, 0) &&
                                 ReadReply(reply) && reply[1] == kBlockErased;
        if (blockErased) host.SetGaugePosition(block);
        everyBlockErased = everyBlockErased && blockErased;
        host.ProcessPendingMessages();
        stopped = block < blockCount && host.StopRequested();
    }

    const bool erased = everyBlockErased && !stopped;
    host.AppendLog(erased ? QStringLiteral("擦除芯片完成...") : QStringLiteral("擦除芯片失败..."));
    host.AppendLog(ElapsedTimeLine(startTick, host.TickCount()));
    return erased;
}
