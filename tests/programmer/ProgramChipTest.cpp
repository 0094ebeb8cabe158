// SPDX-License-Identifier: GPL-3.0-or-later
// Programming what changed: the plan from old and new contents, then the
// whole run against a simulated programmer, frames and chip checked.
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "OperationLogLines.h"
#include "ProgramChip.h"
#include "SimulatedChip.h"
#include "WireTraffic.h"

namespace {

using named_cases::PrintTo;

using Bytes = std::vector<std::uint8_t>;

// Blocks of 4 bytes in units of 2: unchanged, reachable by clearing bits
// (one unit differs), needing an erase (its second unit then all FF).
TEST(PlanProgram, SortsEachBlockAndListsOnlyTheUnitsThatNeedWriting) {
    // Trace with blocks of 4 bytes and units of 2, both numbered from 1. Block 1 matches. In block
    // 2 only unit 4 differs, and F0 to 30 or 00 only clears bits, so it is written in place. In
    // block 3, 0F to 1F sets a bit, so the block is erased; then unit 5 (1F 0F) is written and
    // unit 6 (FF FF) is left as the erase leaves it.
    const Bytes old{0x11, 0x22, 0x33, 0x44, 0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x00, 0x00};
    const Bytes target{0x11, 0x22, 0x33, 0x44, 0xF0, 0xF0, 0x30, 0x00, 0x1F, 0x0F, 0xFF, 0xFF};

    ProgramPlan expected;
    expected.unchangedBlocks = 1;
    expected.blocksWrittenWithoutErase = 1;
    expected.erasedBlocks = {3};
    expected.writtenUnits = {4, 5};
    expected.changedBlocks = {2, 3};
    // The plans are compared as a whole, so an extra erased block or written unit fails the test
    // as surely as a missing one.
    EXPECT_EQ(PlanProgram(old, target, 4, 2), expected);
}

TEST(PlanProgram, AnErasedBlockWritesEveryUnitNotAllFF) {
    const Bytes old(8, 0x00);
    // Turning 00 into FF needs an erase of the single 8-byte block. Of its four units, units 1 and
    // 3 are FF FF and stay as erased, so only units 2 (01 FF) and 4 (02 03) are written.
    const Bytes target{0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x02, 0x03};
    const ProgramPlan plan = PlanProgram(old, target, 8, 2);
    EXPECT_EQ(plan.erasedBlocks, std::vector<int>{1});
    EXPECT_EQ(plan.writtenUnits, (std::vector<int>{2, 4}));
}

constexpr std::int32_t kCapacityKB = 16;
constexpr std::int32_t kBlockKB = 4;
constexpr std::size_t kUnit = kSectorBytes;
// Eight units to a block: units 9 to 16 make up block 2 in the cases below.
constexpr int kUnitsPerBlock = kBlockKB * 1024 / static_cast<int>(kUnit);

// Inclusive at both ends; the list is empty when first is past last.
std::vector<int> Range(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n) numbers.push_back(n);
    return numbers;
}

// One read request per unit, in the order given. The cast keeps the low byte of the unit number,
// which covers the 32 units of the 16 KB chip.
std::vector<sim::Message> ReadFrames(const std::vector<int> &units) {
    std::vector<sim::Message> frames;
    for (const int unit : units) frames.push_back({0x13, static_cast<std::uint8_t>(unit), 0x00, 0x01});
    return frames;
}

// Starts with the prepare frame, as before any erase.
std::vector<sim::Message> EraseFrames(const std::vector<int> &blocks) {
    std::vector<sim::Message> frames{kPrepareMessage};
    // Blocks are numbered from 1 in the cases but go on the wire from 0, hence block - 1.
    for (const int block : blocks) frames.push_back({0x15, static_cast<std::uint8_t>(block - 1), 0xFF, 0xFF});
    return frames;
}

// Each unit goes out as a request frame followed by a frame of its kUnit bytes, taken from chip at
// (unit - 1) * kUnit. So chip must be the contents expected after programming, not the image.
std::vector<sim::Message> WriteFrames(const Bytes &chip, const std::vector<int> &units) {
    std::vector<sim::Message> frames;
    for (const int unit : units) {
        frames.push_back({0x12, static_cast<std::uint8_t>(unit), 0x00, 0x01});
        const auto start = chip.begin() + static_cast<std::ptrdiff_t>((unit - 1) * kUnit);
        frames.emplace_back(start, start + static_cast<std::ptrdiff_t>(kUnit));
    }
    return frames;
}

template <typename... Parts>
std::vector<sim::Message> Joined(const Parts &...parts) {
    std::vector<sim::Message> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

struct ProgramCase {
    const char *name;
    // Turns the chip's contents (the pattern) into the image.
    Bytes (*image)(const Bytes &chip);
    sim::Faults faults;
    // Blocks whose erase frames are expected, numbered from 1; an empty list means no prepare
    // frame either.
    std::vector<int> erased;
    // Units expected to be written; readBack then lists the units read to check them.
    std::vector<int> written;
    std::vector<int> readBack;
    // The last lines, after the reading line.
    QStringList log;
    ProgramOutcome outcome;
};

// length must not exceed chip.size(); every case takes its image as a prefix of the chip.
Bytes Start(const Bytes &chip, std::size_t length) {
    return {chip.begin(), chip.begin() + static_cast<std::ptrdiff_t>(length)};
}

class ProgramOnSimulator : public SimulatedChipTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramOnSimulator, SendsOnlyWhatThePlanNeedsAndKeepsTheRest) {
    const ProgramCase &c = GetParam();
    const Bytes before = Pattern(kCapacityKB * 1024);
    Attach(kCapacityKB, kBlockKB, before, c.faults);
    const Bytes image = c.image(before);
    // The chip as it should end up: the image over the first bytes, with the old pattern kept past
    // its end.
    Bytes programmed = before;
    std::ranges::copy(image, programmed.begin());
    // Blocks the image reaches, rounded up: 5000 bytes gives (5000 + 4095) / 4096 = 2, so the old
    // contents of units 1 to 16 are read first.
    const auto touched = static_cast<int>((image.size() + kBlockKB * 1024 - 1) / (kBlockKB * 1024));

    const ProgramOutcome outcome =
        ProgramChip(host_, Link(), state_,
                    QByteArray(reinterpret_cast<const char *>(image.data()), static_cast<qsizetype>(image.size())));

    EXPECT_EQ(outcome, c.outcome);
    // EraseFrames always opens with the prepare frame, so a case without erases must expect no
    // erase traffic at all.
    const std::vector<sim::Message> erases = c.erased.empty() ? std::vector<sim::Message>{} : EraseFrames(c.erased);
    // Expected order on the wire: read the old contents of every touched unit, then erase, then
    // write, then read back.
    EXPECT_EQ(simulator_->firmware().Received(), Joined(ReadFrames(Range(1, touched * kUnitsPerBlock)), erases,
                                                        WriteFrames(programmed, c.written), ReadFrames(c.readBack)));
    // A failed run may leave the chip part-written, so its contents are checked only when
    // programming succeeded.
    if (c.outcome == ProgramOutcome::Programmed) {
        EXPECT_EQ(simulator_->firmware().Image(), programmed);
    }
    EXPECT_EQ(host_.log, QStringList{kReadingOld} + c.log);
}

// Pattern bytes are never 00 or FF: FF needs an erase, 00 only clears bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramOnSimulator,
    ::testing::Values(
        ProgramCase{"NothingChangedOnlyReads",
                    [](const Bytes &chip) { return Start(chip, 6000); },
                    {},
                    {},
                    {},
                    {},
                    {ProgramCounts(2, 0, 0, 0), kTwoSeconds, kProgrammed},
                    ProgramOutcome::Programmed},
        ProgramCase{"OneBlockErasedAndItsUnitsNotAllFFWritten",
                    [](const Bytes &chip) {
                        // 8192 bytes reach two blocks. FF in unit 10 sets bits, so block 2 is
                        // erased. Units 13 to 16, made all FF, are then left as erased, so only
                        // units 9 to 12 are written, while all of block 2 is read back.
                        Bytes image = Start(chip, 8192);
                        image[9 * kUnit + 7] = 0xFF;
                        std::fill(image.begin() + 12 * kUnit, image.end(), 0xFF);
                        return image;
                    },
                    {},
                    {2},
                    Range(9, 12),
                    Range(9, 16),
                    {ProgramCounts(1, 0, 1, 4), kErasingBlocks, kWriting, kReadingBack, kTwoSeconds, kProgrammed},
                    ProgramOutcome::Programmed},
        ProgramCase{"ClearingBitsNeedsNoErase",
                    [](const Bytes &chip) {
                        // Pattern bytes are never 00, so this only clears bits in unit 3. That
                        // unit is written without an erase, and block 1 (units 1 to 8) is read
                        // back.
                        Bytes image = Start(chip, 4096);
                        image[2 * kUnit + 5] = 0x00;
                        return image;
                    },
                    {},
                    {},
                    {3},
                    Range(1, 8),
                    {ProgramCounts(0, 1, 0, 1), kWriting, kReadingBack, kTwoSeconds, kProgrammed},
                    ProgramOutcome::Programmed},
        ProgramCase{"AnImageEndingInsideABlockKeepsTheChipPastIt",
                    [](const Bytes &chip) {
                        // A5 over bytes 4096 to 4999 forces an erase of block 2. Bytes from 5000
                        // on keep the old pattern, so every unit of the block, 9 to 16, must be
                        // written back, not only the ones the image covers.
                        Bytes image = Start(chip, 5000);
                        std::fill(image.begin() + 4096, image.end(), 0xA5);
                        return image;
                    },
                    {},
                    {2},
                    Range(9, 16),
                    Range(9, 16),
                    {ProgramCounts(1, 0, 1, 8), kErasingBlocks, kWriting, kReadingBack, kTwoSeconds, kProgrammed},
                    ProgramOutcome::Programmed},
        ProgramCase{"AFailedEraseStopsThereAndNamesTheBlock",
                    [](const Bytes &chip) {
                        // FF at the start of blocks 2 and 3 makes both need an erase. The fault
                        // fails the second erase, so nothing is written or read back after it.
                        Bytes image = Start(chip, 12288);
                        image[4096] = 0xFF;
                        image[8192] = 0xFF;
                        return image;
                    },
                    {.failEraseBlock = 3},
                    {2, 3},
                    {},
                    {},
                    {ProgramCounts(1, 0, 2, 16), kErasingBlocks, QStringLiteral("擦除第3块失败..."), kTwoSeconds,
                     kProgramFailed},
                    ProgramOutcome::Failed},
        ProgramCase{
            "AMissingAcknowledgementStopsThereAndNamesTheUnit",
            [](const Bytes &chip) {
                // 00 at the start of units 10 and 12 only clears bits, so block 2 is written
                // without an erase. With no proper acknowledgement the first write, unit 10,
                // fails, and unit 12 is never sent.
                Bytes image = Start(chip, 8192);
                image[9 * kUnit] = 0x00;
                image[11 * kUnit] = 0x00;
                return image;
            },
            {.ackJunkEndless = true},
            {},
            {10},
            {},
            {ProgramCounts(1, 1, 0, 2), kWriting, QStringLiteral("写第10单元失败..."), kTwoSeconds, kProgramFailed},
            ProgramOutcome::Failed}),
    CaseName());

// Two uppercase hex digits padded with a zero, so 10 gives 0A, matching how the difference line
// prints bytes.
QString Hex(int byte) {
    return QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// A chip that does not hold what was written is a difference, not a failure,
// and the log says where.
TEST_F(SimulatedChipTest, AReadBackThatDiffersFromTheTargetSaysSo) {
    const Bytes before = Pattern(kCapacityKB * 1024);
    Attach(kCapacityKB, kBlockKB, before);
    Bytes image = Start(before, 4096);
    image[2 * kUnit + 5] = 0x00;
    bool spoilt = false;
    // The pump hook runs while the routine waits. It acts once, as soon as the read-back line is
    // logged, so the chip is spoilt after writing but before it is read back.
    host_.onPump = [&] {
        if (spoilt || host_.log.back() != kReadingBack) return;
        Bytes chip = simulator_->firmware().Image();
        // 8 * kUnit - 1 is the last byte of block 1, offset 4095 (0xFFF). Flipping its low bit
        // leaves exactly one differing byte.
        chip[8 * kUnit - 1] ^= 0x01;
        simulator_->firmware().SetImage(chip);
        spoilt = true;
    };

    EXPECT_EQ(
        ProgramChip(host_, Link(), state_,
                    QByteArray(reinterpret_cast<const char *>(image.data()), static_cast<qsizetype>(image.size()))),
        ProgramOutcome::Differs);
    // The difference line names the chip's flipped byte first and the buffer's original byte
    // second.
    EXPECT_EQ(host_.log, (QStringList{kReadingOld, ProgramCounts(0, 1, 0, 1), kWriting, kReadingBack, kTwoSeconds,
                                      QStringLiteral("回读数据与目标数据不一致！"),
                                      QStringLiteral("第一个不同字节:偏移0x00000FFF 芯片%1 缓存%2，共1个字节不同")
                                          .arg(Hex(before[4095] ^ 0x01), Hex(before[4095]))}));
}

// Each run of the gauge says what its steps stand for, so that a rate drawn
// from it holds while blocks are erased too.
TEST_F(SimulatedChipTest, TheGaugeCountsUnitsAndTheErasedBlocksInTheirBytes) {
    const Bytes before = Pattern(kCapacityKB * 1024);
    Attach(kCapacityKB, kBlockKB, before);
    Bytes image = Start(before, 8192);
    // FF inside block 2 sets bits, so block 2 is erased while block 1 stays unchanged.
    image[kBlockKB * 1024 + 7] = 0xFF;

    EXPECT_EQ(
        ProgramChip(host_, Link(), state_,
                    QByteArray(reinterpret_cast<const char *>(image.data()), static_cast<qsizetype>(image.size()))),
        ProgramOutcome::Programmed);
    const std::int64_t unit = kUnit;
    const std::int64_t block = kBlockKB * 1024;
    // One gauge run per phase: reading the old contents, erasing, writing and reading back. The
    // erase run steps in block bytes; the others step in unit bytes.
    EXPECT_EQ(host_.gaugeStepBytes, (std::vector<std::int64_t>{unit, block, unit, unit}));
}

// A programmer whose payload comes short of its header: the missing bytes
// must not pass for the chip's, here zeros that would match the image.
TEST_F(SimulatedChipTest, APayloadShorterThanItsHeaderFailsTheUnit) {
    // The reply script answers in place of the chip. Each header is followed by a single-byte
    // payload, shorter than what the header announces.
    const sim::Message header{0x00, 0x00, 0x02, 0x00};
    const sim::Message shortPayload{0x00};
    sim::ServerOptions options;
    options.replyScript = std::vector<sim::Message>{header, shortPayload, header, shortPayload};
    // This simulator is built from the options rather than by Attach, so the run state is set by
    // hand below.
    sim::Simulator programmer(*sim::FindChipModel("24C64"), options);
    std::string error;
    ASSERT_TRUE(programmer.Start(&error)) << error;
    // 64 KB tiled by 1 KB blocks, so the routine's size checks let it start.
    state_.CapacityKB = 64;
    state_.EraseBlockKB = 1;

    // The image is all zeros, so a unit padded with zeros would pass as matching. The routine must
    // fail at reading unit 1 instead.
    EXPECT_EQ(ProgramChip(host_, Link(), state_, QByteArray(1024, '\0')), ProgramOutcome::Failed);
    EXPECT_EQ(host_.log, (QStringList{kReadingOld, QStringLiteral("读第1单元失败..."), kTwoSeconds, kProgramFailed}));
}

struct RefusalCase {
    const char *name;
    std::size_t imageBytes;
    std::int32_t eraseBlockKB;
    const char *line;
};

class ProgramRefusal : public SimulatedChipTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProgramRefusal, SendsNothing) {
    const RefusalCase &c = GetParam();
    Attach(kCapacityKB, kBlockKB, Pattern(kCapacityKB * 1024));
    state_.EraseBlockKB = c.eraseBlockKB;

    EXPECT_EQ(ProgramChip(host_, Link(), state_, QByteArray(static_cast<qsizetype>(c.imageBytes), '\x5A')),
              ProgramOutcome::Failed);
    // ReceivedBeforeAnEcho waits behind an echo round trip, so an empty list shows that no frame
    // at all went out before the refusal.
    EXPECT_EQ(ReceivedBeforeAnEcho(), std::vector<sim::Message>{});
    EXPECT_EQ(host_.log, QStringList{QString::fromUtf8(c.line)});
}

// An empty image, one byte over capacity, an erase block of 0, and 3 KB blocks that do not divide
// the 16 KB chip; the last two share one log line.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ProgramRefusal,
    ::testing::Values(RefusalCase{"EmptyImage", 0, kBlockKB, "缓存中没有数据，无法编程..."},
                      RefusalCase{"OverTheCapacity", kCapacityKB * 1024 + 1, kBlockKB,
                                  "文件尺寸太大，超过芯片容量......"},
                      RefusalCase{"NoEraseBlock", 100, 0, "擦除块大小与芯片容量不符，无法智能编程..."},
                      RefusalCase{"BlocksThatDoNotTileTheChip", 100, 3, "擦除块大小与芯片容量不符，无法智能编程..."}),
    CaseName());

}  // namespace
