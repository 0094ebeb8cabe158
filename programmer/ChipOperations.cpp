// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChipOperations.h"

#include <algorithm>

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include "ImageDifference.h"

namespace {

// A sector is 512 bytes, and a large transfer moves eight of them, so a transfer unit is either
// 512 or 4096 bytes.
constexpr int kSectorBytes = 512;
constexpr int kLargeTransferSectors = 8;

}  // namespace

bool CompareChipWithBuffer(ChipHost &host, bool chipRead, QBuffer &chip, QBuffer &buffer) {
    const QString chipDigest = StreamDigestHex(chip);
    const QString bufferDigest = StreamDigestHex(buffer);
    host.AppendLog(QStringLiteral("芯片中的数据校验码为：") + chipDigest);
    host.AppendLog(QStringLiteral("缓存中的数据校验码为：") + bufferDigest);
    // Both digests are logged before this test, so the operator sees them even when the read
    // failed.
    const bool same = chipRead && chipDigest == bufferDigest;
    host.AppendLog(same ? QStringLiteral("芯片中的数据与缓存中的数据一致！")
                        : QStringLiteral("芯片中的数据与缓存中的数据不一致！"));
    // The byte comparison names the first differing offset, which the digests alone cannot show.
    if (!same) LogImageDifference(host, chip.data(), buffer.data());
    return same;
}

bool JudgeBlank(ChipHost &host, const QByteArray &image) {
    // An empty image returns false without logging anything.
    if (image.isEmpty()) return false;
    const auto used = std::find_if(image.begin(), image.end(), [](char byte) { return byte != '\xFF'; });
    if (used == image.end()) {
        host.AppendLog(QStringLiteral("芯片为空!"));
        return true;
    }
    host.AppendLog(QStringLiteral("芯片不为空!"));
    host.AppendLog(QStringLiteral("第一个非FF字节:偏移%1 值%2")
                       .arg(OffsetText(used - image.begin()), ByteText(static_cast<std::uint8_t>(*used))));
    return false;
}

int SectorsPerTransfer(const RunState &state) {
    // Any nonzero LargeTransfer selects eight sectors.
    return state.LargeTransfer != 0 ? kLargeTransferSectors : 1;
}

int TransferUnit(const RunState &state) {
    return kSectorBytes * SectorsPerTransfer(state);
}

QString ElapsedTimeLine(std::uint32_t startTick, std::uint32_t endTick) {
    // Unsigned subtraction stays right across a wrap: start FFFFFC18 and end 000003E8 give 2000
    // ms. Integer division then logs that as 2 seconds.
    const std::uint32_t elapsedMs = endTick - startTick;
    return QStringLiteral("用时:") + QString::number(elapsedMs / 1000) + QStringLiteral("秒");
}
