#include "ChipOperations.h"

#include <algorithm>

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace {

constexpr int kSectorBytes = 512;
constexpr int kLargeTransferSectors = 8;

}  // namespace

bool CompareChipWithBuffer(ChipHost &host, bool chipRead, QIODevice &chip, QIODevice &buffer) {
    const QString chipDigest = StreamDigestHex(chip);
    const QString bufferDigest = StreamDigestHex(buffer);
    host.AppendLog(QStringLiteral("芯片中的数据校验码为：") + chipDigest);
    host.AppendLog(QStringLiteral("缓存中的数据校验码为：") + bufferDigest);
    const bool same = chipRead && chipDigest == bufferDigest;
    host.AppendLog(same ? QStringLiteral("芯片中的数据与缓存中的数据一致！")
                        : QStringLiteral("芯片中的数据与缓存中的数据不一致！"));
    return same;
}

bool JudgeBlank(ChipHost &host, const QByteArray &image) {
    if (image.isEmpty()) return false;
    const bool blank = std::all_of(image.begin(), image.end(), [](char byte) { return byte == '\xFF'; });
    host.AppendLog(blank ? QStringLiteral("芯片为空!") : QStringLiteral("芯片不为空!"));
    return blank;
}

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
