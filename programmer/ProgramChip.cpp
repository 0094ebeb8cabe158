// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramChip.h"

#include <algorithm>
#include <cstddef>

#include <QString>

#include "ChipDetection.h"
#include "ChipOperations.h"
#include "ImageDifference.h"
#include "UnitLoop.h"

namespace {

// Erased flash reads FF, so a unit that is all FF needs no write after its block is erased.
bool AllErased(std::span<const std::uint8_t> bytes) {
    return std::ranges::all_of(bytes, [](std::uint8_t byte) { return byte == 0xFF; });
}

// Whether programming alone, which only clears bits, turns old into target.
bool ReachableByClearing(std::span<const std::uint8_t> old, std::span<const std::uint8_t> target) {
    // (o & t) == t holds when every 1 bit of the target is already 1 in the old byte. Old F0 to
    // target 30 passes; old 30 to target F0 fails and needs an erase.
    return std::ranges::equal(old, target, [](std::uint8_t o, std::uint8_t t) { return (o & t) == t; });
}

std::span<const std::uint8_t> Part(std::span<const std::uint8_t> bytes, int number, int size) {
    // Numbers are 1-based: part 3 of size 4096 starts at byte 8192.
    return bytes.subspan(static_cast<std::size_t>(number - 1) * static_cast<std::size_t>(size),
                         static_cast<std::size_t>(size));
}

// Why the chip's sizes cannot be programmed block by block; empty when they can.
QString SizeRefusal(const RunState &state, int unitBytes, std::int64_t imageSize) {
    const std::int64_t blockBytes = std::int64_t{state.EraseBlockKB} * 1024;
    // The blockBytes <= 0 test comes first, so an EraseBlockKB of 0 never reaches the modulo. A
    // block must hold whole units and the capacity whole blocks: 64 KiB blocks with 4096-byte
    // units give 16 units per block.
    if (blockBytes <= 0 || blockBytes % unitBytes != 0 || state.CapacityKB % state.EraseBlockKB != 0) {
        return QStringLiteral("擦除块大小与芯片容量不符，无法智能编程...");
    }
    // Only the blocks the image reaches are counted, rounded up. An image of 64 KiB plus one byte,
    // with 64 KiB blocks, counts 2 blocks.
    if ((imageSize + blockBytes - 1) / blockBytes > kMaxEraseBlocks)
        return QStringLiteral("擦除块数超过256，无法擦除...");
    return {};
}

// Reads units into `into` at their places; false, with a line naming the
// unit, when one does not arrive whole.
bool ReadUnits(ChipHost &host, const ProgrammerLink &link, UnitLoop &loop, std::uint8_t sectors, int unitBytes,
               const std::vector<int> &units, std::vector<std::uint8_t> &into) {
    std::vector<std::uint8_t> payload;
    payload.reserve(static_cast<std::size_t>(unitBytes));
    // The first unit that does not arrive whole ends the read.
    return loop.Run(1, static_cast<int>(units.size()), unitBytes, UnitLoop::Rule::StopAtFailure, [&](int step) {
        // Step n reads units[n-1], so the units need not be consecutive.
        const int unit = units[static_cast<std::size_t>(step - 1)];
        // A payload that came short would pass its missing bytes off as the chip's.
        if (link.ReadUnit(unit, sectors, payload, ProgrammerLink::ShortPayload::Fails) != UnitFault::None ||
            payload.size() != static_cast<std::size_t>(unitBytes)) {
            host.AppendLog(QStringLiteral("读第%1单元失败...").arg(unit));
            return false;
        }
        // Unit u lands at byte (u-1)*unitBytes, so `into` must reach past the highest unit read.
        std::ranges::copy(payload, into.begin() + static_cast<std::ptrdiff_t>(unit - 1) * unitBytes);
        return true;
    });
}

std::vector<int> UnitsOfBlocks(const std::vector<int> &blocks, int unitsPerBlock) {
    std::vector<int> units;
    for (const int block : blocks) {
        // Block b covers units (b-1)*k+1 through b*k. With 16 units per block, block 2 gives units
        // 17 to 32.
        for (int unit = 1; unit <= unitsPerBlock; ++unit) units.push_back((block - 1) * unitsPerBlock + unit);
    }
    return units;
}

QByteArrayView AsBytes(const std::vector<std::uint8_t> &bytes) {
    return {bytes.data(), static_cast<qsizetype>(bytes.size())};
}

ProgramOutcome Fail(ChipHost &host, UnitLoop &loop) {
    // The elapsed time is logged before the failure line.
    loop.LogElapsed();
    host.AppendLog(QStringLiteral("智能编程失败..."));
    return ProgramOutcome::Failed;
}

}  // namespace

ProgramPlan PlanProgram(std::span<const std::uint8_t> old, std::span<const std::uint8_t> target, int blockBytes,
                        int unitBytes) {
    ProgramPlan plan;
    // ProgramChip passes only sizes that SizeRefusal accepted, and a target of whole blocks, so
    // these divisions leave no remainder.
    const int unitsPerBlock = blockBytes / unitBytes;
    const auto blocks = static_cast<int>(target.size() / static_cast<std::size_t>(blockBytes));
    std::vector<int> writtenAfterErase;
    for (int block = 1; block <= blocks; ++block) {
        const auto oldBlock = Part(old, block, blockBytes);
        const auto newBlock = Part(target, block, blockBytes);
        // An identical block needs neither an erase nor a write. It stays out of changedBlocks, so
        // it is not read back.
        if (std::ranges::equal(oldBlock, newBlock)) {
            ++plan.unchangedBlocks;
            continue;
        }
        const bool erase = !ReachableByClearing(oldBlock, newBlock);
        if (erase) {
            plan.erasedBlocks.push_back(block);
        } else {
            ++plan.blocksWrittenWithoutErase;
        }
        plan.changedBlocks.push_back(block);
        for (int unit = (block - 1) * unitsPerBlock + 1; unit <= block * unitsPerBlock; ++unit) {
            const auto newUnit = Part(target, unit, unitBytes);
            // After an erase every unit reads FF, so only units not all FF are written. Without an
            // erase, only units that differ from the old bytes are written.
            const bool needed = erase ? !AllErased(newUnit) : !std::ranges::equal(Part(old, unit, unitBytes), newUnit);
            if (needed) plan.writtenUnits.push_back(unit);
        }
    }
    return plan;
}

ProgramOutcome ProgramChip(ChipHost &host, const ProgrammerLink &link, const RunState &state, const QByteArray &image) {
    if (!link.Open(host)) return ProgramOutcome::Failed;
    if (state.ChipSelected == 0) {
        host.AppendLog(QStringLiteral("请选择芯片型号..."));
        return ProgramOutcome::Failed;
    }
    if (image.isEmpty()) {
        host.AppendLog(QStringLiteral("缓存中没有数据，无法编程..."));
        return ProgramOutcome::Failed;
    }
    if (!ImageFitsChip(host, state, image.size())) return ProgramOutcome::Failed;
    // Fixed here, so a settings change made between two units does not affect this run.
    const auto sectors = static_cast<std::uint8_t>(SectorsPerTransfer(state));
    const int unitBytes = TransferUnit(state);
    if (const QString refusal = SizeRefusal(state, unitBytes, image.size()); !refusal.isEmpty()) {
        host.AppendLog(refusal);
        return ProgramOutcome::Failed;
    }
    UnitLoop loop(host);
    const int blockBytes = state.EraseBlockKB * 1024;
    const int unitsPerBlock = blockBytes / unitBytes;
    // An image of 100000 bytes with 64 KiB blocks touches 2 blocks, 131072 bytes.
    const auto touchedBlocks = static_cast<int>((image.size() + blockBytes - 1) / blockBytes);

    host.AppendLog(QStringLiteral("正在读取芯片原有数据，请稍等..."));
    // Every unit of the touched blocks is read, giving the old bytes for planning and for the tail
    // of the last block.
    std::vector<std::uint8_t> old(static_cast<std::size_t>(touchedBlocks) * static_cast<std::size_t>(blockBytes));
    std::vector<int> touchedUnits(static_cast<std::size_t>(touchedBlocks * unitsPerBlock));
    // The units are numbered 1 through touchedBlocks*unitsPerBlock, in order.
    std::ranges::generate(touchedUnits, [unit = 0]() mutable { return ++unit; });
    if (!ReadUnits(host, link, loop, sectors, unitBytes, touchedUnits, old)) return Fail(host, loop);

    // Past the image the block keeps the chip's own bytes.
    std::vector<std::uint8_t> target = old;
    // target covers the image rounded up to whole blocks, so the image always fits. Only its first
    // image.size() bytes change.
    std::ranges::copy(image, reinterpret_cast<char *>(target.data()));
    const ProgramPlan plan = PlanProgram(old, target, blockBytes, unitBytes);
    host.AppendLog(QStringLiteral("未变块:%1 免擦除写入块:%2 擦除块:%3 写入单元:%4")
                       .arg(plan.unchangedBlocks)
                       .arg(plan.blocksWrittenWithoutErase)
                       .arg(plan.erasedBlocks.size())
                       .arg(plan.writtenUnits.size()));

    // All erases come before any write, since a unit written into a block that is erased
    // afterwards would be lost.
    if (!plan.erasedBlocks.empty()) {
        link.SendPrepare();
        host.AppendLog(QStringLiteral("正在擦除块，请稍等..."));
        const bool erased = loop.Run(1, static_cast<int>(plan.erasedBlocks.size()), blockBytes,
                                     UnitLoop::Rule::StopAtFailure, [&](int step) {
                                         const int block = plan.erasedBlocks[static_cast<std::size_t>(step - 1)];
                                         if (link.EraseBlock(block - 1)) return true;
                                         host.AppendLog(QStringLiteral("擦除第%1块失败...").arg(block));
                                         return false;
                                     });
        if (!erased) return Fail(host, loop);
    }
    if (!plan.writtenUnits.empty()) {
        // The prepare frame before writing is sent only when the MX25L write mode is checked.
        if (host.WriteModeMX25LChecked()) link.SendPrepare();
        host.AppendLog(QStringLiteral("正在写数据，请稍等..."));
        const bool written = loop.Run(
            1, static_cast<int>(plan.writtenUnits.size()), unitBytes, UnitLoop::Rule::StopAtFailure, [&](int step) {
                const int unit = plan.writtenUnits[static_cast<std::size_t>(step - 1)];
                // The written bytes come from target, so units past the image carry the chip's old
                // bytes back.
                if (link.WriteUnit(unit, sectors, Part(target, unit, unitBytes)) == UnitFault::None) {
                    return true;
                }
                host.AppendLog(QStringLiteral("写第%1单元失败...").arg(unit));
                return false;
            });
        if (!written) return Fail(host, loop);
    }
    if (!plan.changedBlocks.empty()) {
        host.AppendLog(QStringLiteral("正在回读校验，请稍等..."));
        // The read-back starts from old, so unchanged blocks compare equal. Only the changed
        // blocks' units are read over it.
        std::vector<std::uint8_t> chip = old;
        if (!ReadUnits(host, link, loop, sectors, unitBytes, UnitsOfBlocks(plan.changedBlocks, unitsPerBlock), chip)) {
            return Fail(host, loop);
        }
        // A mismatch is logged with offsets from the chip's start, over the touched blocks.
        if (chip != target) {
            loop.LogElapsed();
            host.AppendLog(QStringLiteral("回读数据与目标数据不一致！"));
            LogImageDifference(host, AsBytes(chip), AsBytes(target));
            // Differs is not Failed: every step ran, but the chip does not hold the target.
            return ProgramOutcome::Differs;
        }
    }
    // This point is also reached when every block was unchanged, with nothing erased, written or
    // read back.
    loop.LogElapsed();
    host.AppendLog(QStringLiteral("智能编程完成，数据一致！"));
    return ProgramOutcome::Programmed;
}
