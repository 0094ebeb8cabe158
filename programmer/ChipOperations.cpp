#include "ChipOperations.h"

#include <QString>

namespace {

constexpr int kSectorBytes = 512;
constexpr int kLargeTransferSectors = 8;

}  // namespace

int SectorsPerTransfer(const RunState &state) {
    return state.LargeTransfer != 0 ? kLargeTransferSectors : 1;
}

int TransferUnit(const RunState &state) {
    return kSectorBytes * SectorsPerTransfer(state);
}

QString ElapsedTimeLine(std::uint32_t startTick, std::uint32_t endTick) {
    const std::uint32_t elapsedMs = endTick - startTick;
    return QStringLiteral("用时:") + QString::number(elapsedMs / 1000) + QStringLiteral("秒");
}
