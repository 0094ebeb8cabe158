#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <QIODevice>
#include <QString>

#include "ChipOperations.h"
#include "CommandLink.h"

namespace {

// A programmer that keeps sending other bytes has lost track of the unit;
// without a bound the write would wait for ever.
constexpr int kMaxBytesBeforeAcknowledge = 4096;

// Reads single bytes until the acknowledgement. False when a read fails or
// the bound is reached first.
bool AwaitAcknowledgement() {
    std::array<std::uint8_t, 1> reply;
    for (int bytesRead = 0; bytesRead < kMaxBytesBeforeAcknowledge; ++bytesRead) {
        if (!ReadReply(reply)) return false;
        if (reply[0] == kUnitAcknowledged) return true;
    }
    return false;
}

}  // namespace

bool ImageFitsChip(ChipHost &host, const RunState &state, std::int64_t imageSize) {
    if (imageSize <= std::int64_t{state.CapacityKB} * 1024) return true;
    host.AppendLog(QStringLiteral("文件尺寸太大，超过芯片容量......"));
    return false;
}

bool WriteChip(ChipHost &host, const RunState &state, QIODevice &stream) {
    if (!OpenProgrammer(host, state)) return false;
    if (state.ChipSelected == 0) {
        host.AppendLog(QStringLiteral("请选择芯片型号..."));
        return false;
    }
    const std::int64_t imageSize = stream.size();
    if (!ImageFitsChip(host, state, imageSize)) return false;
    if (!OpenProgrammer(host, state)) return false;
    const std::uint32_t startTick = host.TickCount();

    const auto sectors = static_cast<std::uint8_t>(SectorsPerTransfer(state));
    const int unitBytes = TransferUnit(state);
    if (host.WriteModeMX25LChecked()) WriteFrame(kPrepareFrame);
    host.AppendLog(QStringLiteral("正在写数据，请稍等..."));

    const auto unitCount = static_cast<int>((imageSize + unitBytes - 1) / unitBytes);
    stream.seek(0);
    host.SetGaugeMaximum(unitCount);

    std::vector<std::uint8_t> unit(static_cast<std::size_t>(unitBytes));
    bool complete = false;
    for (int number = 1; number <= unitCount; ++number) {
        std::ranges::fill(unit, std::uint8_t{0});
        if (!SendCommand(Command::WriteUnit, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                         sectors)) {
            host.AppendLog(QStringLiteral("通讯中断：写数据失败..."));
            break;
        }
        stream.seek(std::int64_t{number - 1} * unitBytes);
        stream.read(reinterpret_cast<char *>(unit.data()), unitBytes);
        if (!WriteFrame(unit)) {
            host.AppendLog(QStringLiteral("写数据失败..."));
            break;
        }
        if (!AwaitAcknowledgement()) {
            host.AppendLog(QStringLiteral("无应答，写数据失败..."));
            break;
        }
        host.SetGaugePosition(number);
        if (number == unitCount) {
            host.AppendLog(QStringLiteral("写数据已完成..."));
            complete = true;
            break;
        }
        host.ProcessPendingMessages();
        if (host.StopRequested()) break;
    }

    host.AppendLog(ElapsedTimeLine(startTick, host.TickCount()));
    return complete;
}
