// SPDX-License-Identifier: GPL-3.0-or-later
// Erasing a chip through the shipped library against a simulated programmer.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "ChipOperations.h"
#include "OperationLogLines.h"
#include "SimulatedChip.h"
#include "WireTraffic.h"

namespace {

using named_cases::PrintTo;

// Tests EraseChip against a simulated programmer whose chip starts filled with 0xCC, so erased
// blocks show as 0xFF. The fixture attaches a chip of a given capacity and erase block size, sets
// the run state to match and builds the image expected afterwards. Each test then checks the
// frames the firmware received, the final image, the log lines, the gauge maximum and positions,
// and when the event loop ran. Cases cover full erases, a stop from the operator, block counts of
// zero and above 256, failing or vanishing blocks, and refusals made before anything is sent.
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint8_t kFilled = 0xCC;

class EraseChipTest : public SimulatedChipTest {
protected:
    // A programmer holding a filled chip of the given size, erased in blocks
    // of the given size, and the run state set to match.
    void AttachFilled(std::int32_t capacityKB, std::int32_t eraseBlockKB, const sim::Faults &faults = {}) {
        // Capacity is given in KiB, so the fill is capacityKB × 1024 bytes: 32 KiB gives 32768
        // bytes.
        const std::vector<std::uint8_t> filled(static_cast<std::size_t>(capacityKB) * 1024, kFilled);
        Attach(capacityKB, eraseBlockKB, filled, faults);
    }

    bool Erase() {
        // The erase runs with the run state that Attach set, which tests may alter between Attach
        // and Erase.
        return EraseChip(host_, Link(), state_);
    }

    // The chip as it is expected after the erase: the listed blocks (from 1) still filled.
    std::vector<std::uint8_t> ErasedExcept(const std::vector<int> &keptBlocks) const {
        std::vector<std::uint8_t> chip(chip_.capacity, kErased);
        for (int block : keptBlocks) {
            // Blocks count from 1, so block 3 of 4 KiB blocks is refilled from offset 2 × 4096 =
            // 8192 for 4096 bytes.
            std::fill_n(chip.begin() + static_cast<std::ptrdiff_t>((block - 1) * chip_.eraseBlock), chip_.eraseBlock,
                        kFilled);
        }
        return chip;
    }
};

struct FullEraseCase {
    const char *name;
    std::int32_t capacityKB;
    std::int32_t eraseBlockKB;
    int blocks;
};

class FullErase : public EraseChipTest, public ::testing::WithParamInterface<FullEraseCase> {};

TEST_P(FullErase, ErasesEveryBlockInTurn) {
    const FullEraseCase &c = GetParam();
    AttachFilled(c.capacityKB, c.eraseBlockKB);

    EXPECT_TRUE(Erase());
    // One erase frame per block and nothing more, as EraseTraffic lays them out for that count.
    EXPECT_EQ(simulator_->firmware().Received(), EraseTraffic(c.blocks));
    EXPECT_EQ(simulator_->firmware().Image(), ErasedExcept({}));
    EXPECT_EQ(host_.log, (QStringList{kErasing, kEraseDone, kTwoSeconds}));
    // The gauge runs from 0 to the block count, one step per erased block.
    EXPECT_EQ(host_.gaugeMaximum, c.blocks);
    EXPECT_EQ(host_.gaugePositions, OneUpTo(c.blocks));
    // The window is served after every block, the last one included.
    EXPECT_EQ(host_.pumpedAtPositions, OneUpTo(c.blocks));
}

// Block count is capacity over block size: 8192 / 64 = 128, and 1024 / 4 = 256, the largest count
// that still fits.
INSTANTIATE_TEST_SUITE_P(Sizes, FullErase,
                         ::testing::Values(FullEraseCase{"EightMiBIn64KiBBlocks", 8192, 64, 128},
                                           FullEraseCase{"TheMost256Blocks", 1024, 4, 256}),
                         CaseName());

// A stop asked for after the last block comes too late to leave any block out.
TEST_F(EraseChipTest, AStopEndsTheEraseAfterTheBlockItFollows) {
    const struct {
        std::size_t stopFromPump;
        int blocksSent;
        bool result;
    } cases[] = {{2, 2, false}, {8, 8, true}};
    // Each case attaches a 32 KiB chip of 4 KiB blocks, giving 8 blocks.
    for (const auto &c : cases) {
        AttachFilled(32, 4);
        host_ = FakeChipHost{};
        // Ticks 1000 and 3500 differ by 2500, which truncates to the two-second line.
        host_.ticks = {1000, 3500};
        host_.stopFromPump = c.stopFromPump;

        EXPECT_EQ(Erase(), c.result) << c.stopFromPump;
        // A stop seen at the second pass ends the run after two blocks and fails; a stop from the
        // eighth pass comes after the last block, so all eight go and the erase succeeds.
        EXPECT_EQ(ReceivedBeforeAnEcho(), EraseTraffic(c.blocksSent)) << c.stopFromPump;
        EXPECT_EQ(host_.log, (QStringList{kErasing, c.result ? kEraseDone : kEraseFailed, kTwoSeconds}));
        // The simulator is dropped so the next case attaches a fresh chip.
        simulator_.reset();
    }
}

TEST_F(EraseChipTest, ChipBelowOneBlockPreparesButFails) {
    AttachFilled(64, 64);
    // 1 KiB over 64 KiB blocks truncates to 0 blocks, so the erase sends its preparing frames but
    // no block frames.
    state_.CapacityKB = 1;

    EXPECT_FALSE(Erase());
    EXPECT_EQ(ReceivedBeforeAnEcho(), EraseTraffic(0));
    EXPECT_EQ(simulator_->firmware().Image(), ErasedExcept({1}));
    EXPECT_EQ(host_.log, (QStringList{kErasing, kEraseFailed, kTwoSeconds}));
    // The gauge is still set up, with a maximum of 0, before the failure is logged.
    EXPECT_EQ(host_.gaugeMaximum, 0);
}

struct TooManyBlocksCase {
    const char *name;
    std::int32_t capacityKB;
    std::int32_t eraseBlockKB;
};

class TooManyBlocks : public EraseChipTest, public ::testing::WithParamInterface<TooManyBlocksCase> {};

// One byte of block index cannot reach past block 256, so nothing is erased.
TEST_P(TooManyBlocks, SendsNothingAndFails) {
    const TooManyBlocksCase &c = GetParam();
    // The attached chip stays small; only the run state claims the oversized chip, so the refusal
    // comes from the count alone.
    AttachFilled(1024, 4);
    state_.CapacityKB = c.capacityKB;
    state_.EraseBlockKB = c.eraseBlockKB;

    EXPECT_FALSE(Erase());
    EXPECT_EQ(ReceivedBeforeAnEcho(), std::vector<sim::Message>{});
    EXPECT_EQ(simulator_->firmware().Image(), std::vector<std::uint8_t>(chip_.capacity, kFilled));
    EXPECT_EQ(host_.log, (QStringList{QStringLiteral("擦除块数超过256，无法擦除..."), kEraseFailed, kTwoSeconds}));
    // The refusal comes before the gauge is touched, so no maximum is ever set.
    EXPECT_EQ(host_.gaugeMaximum, std::nullopt);
}

// 16384 / 32 = 512 blocks and 257 × 64 / 64 = 257 blocks, both above 256.
INSTANTIATE_TEST_SUITE_P(Counts, TooManyBlocks,
                         ::testing::Values(TooManyBlocksCase{"SixteenMiBIn32KiBBlocks", 16384, 32},
                                           TooManyBlocksCase{"OneBlockTooMany", 257 * 64, 64}),
                         CaseName());

struct BlockFailureCase {
    const char *name;
    sim::Faults faults;
    bool result;
    std::vector<int> blocksDone;
    std::vector<int> blocksKept;
};

class BlockFailure : public EraseChipTest, public ::testing::WithParamInterface<BlockFailureCase> {};

// Every block is attempted whatever happened before, and one block not
// reported done fails the erase, however the blocks after it went.
TEST_P(BlockFailure, GoesOnToTheLastBlock) {
    const BlockFailureCase &c = GetParam();
    AttachFilled(32, 4, c.faults);

    EXPECT_EQ(Erase(), c.result);
    EXPECT_EQ(simulator_->firmware().Image(), ErasedExcept(c.blocksKept));
    EXPECT_EQ(host_.log, (QStringList{kErasing, c.result ? kEraseDone : kEraseFailed, kTwoSeconds}));
    // A block that fails is left out of the gauge positions, but the blocks after it still advance
    // the gauge.
    EXPECT_EQ(host_.gaugePositions, c.blocksDone);
    // The event loop runs once for each of the 8 blocks, failed ones included.
    EXPECT_EQ(host_.pumpedAtPositions.size(), 8U);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockFailure,
    ::testing::Values(BlockFailureCase{"FirstBlock", {.failEraseBlock = 1}, false, {2, 3, 4, 5, 6, 7, 8}, {1}},
                      BlockFailureCase{
                          "MiddleBlockThenGoodOnes", {.failEraseBlock = 3}, false, {1, 2, 4, 5, 6, 7, 8}, {3}},
                      BlockFailureCase{"LastBlock", {.failEraseBlock = 8}, false, {1, 2, 3, 4, 5, 6, 7}, {8}},
                      BlockFailureCase{"DeviceVanishesAtBlock3", {.dropAtUnit = 3}, false, {1, 2}, {3, 4, 5, 6, 7, 8}}),
    CaseName());

struct RefusalCase {
    const char *name;
    std::int32_t chipSelected;
    std::int32_t deviceCount;
    const char *line;
};

class EraseRefusal : public EraseChipTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EraseRefusal, SendsNothingAndLogsNoTime) {
    const RefusalCase &c = GetParam();
    AttachFilled(32, 4);
    state_.ChipSelected = c.chipSelected;
    state_.DeviceCount = c.deviceCount;

    EXPECT_FALSE(Erase());
    EXPECT_EQ(ReceivedBeforeAnEcho(), std::vector<sim::Message>{});
    // A refusal logs its one line and no elapsed-time line.
    EXPECT_EQ(host_.log, QStringList{QString::fromUtf8(c.line)});
    EXPECT_EQ(host_.gaugeMaximum, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Refusals, EraseRefusal,
                         ::testing::Values(RefusalCase{"NoChipSelected", 0, 1, "请选择芯片型号..."},
                                           RefusalCase{"NoDevice", 1, 0, "未连接到设备..."}),
                         CaseName());

}  // namespace
