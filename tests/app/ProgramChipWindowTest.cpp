// SPDX-License-Identifier: GPL-3.0-or-later
// Programming a chip from the main window: write, erase, blank check, verify
// and auto-program, against an in-process simulator through the shipped library.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageBox>
#include <QProgressBar>
#include <QStringList>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "HexView.h"
#include "MainWindowFixture.h"
#include "OperationLogLines.h"
#include "Simulator.h"
#include "WireTraffic.h"

namespace {

using named_cases::PrintTo;

constexpr std::size_t kKiB = 1024;
constexpr std::uint8_t kErased = 0xFF;

// An image to program that is never 0x00 or 0xFF and differs from what the
// simulated chip starts with.
QByteArray ImageToProgram(std::size_t size) {
    // Bytes run from 0x11 up to 0x11 + 0xED = 0xFE, so none is 0x00 or 0xFF; byte 0 is 0x11 and
    // byte 1 is 0x1E. The i / 4096 term shifts the pattern by one every 4096 bytes, so successive
    // pages differ instead of repeating.
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x11 + (i * 13 + i / 4096) % 0xEE);
    return bytes;
}

// Turns a whole simulator byte vector into a QByteArray, so chip images compare directly against
// buffers.
QByteArray AllBytes(const std::vector<std::uint8_t> &bytes) {
    return Bytes(bytes, bytes.size());
}

// Upper-case hex MD5, which the tests append to the fixed checksum prefixes to build whole
// expected log lines.
QString Md5(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

class ProgramWindowTest : public MainWindowTest {
protected:
    // The log after the connect lines, elapsed times written as N: how long
    // an operation took is not what these tests check.
    QStringList OperationLog() {
        return WithElapsedAsN(Log().mid(2));
    }

    // Every operation must end this way, whether it succeeded or failed: Busy cleared, every
    // operation item enabled again and the wait cursor gone. BusyWindow shows that a Busy flag
    // left set refuses the next operation.
    void ExpectIdle() {
        EXPECT_EQ(state_.Busy, 0);
        EXPECT_EQ(OperationItemsEnabled(), std::vector<bool>(kOperationItems, true));
        EXPECT_EQ(Window().cursor().shape(), Qt::ArrowCursor);
    }
};

struct WriteModeCase {
    const char *name;
    const char *modeItem;  // picked before the write; the window starts in MX25L mode
    // Passed to WriteTraffic as its third argument to build the frames the simulator must receive
    // in that mode.
    bool prepares;
};

class WriteModeThroughWindow : public ProgramWindowTest, public ::testing::WithParamInterface<WriteModeCase> {};

TEST_P(WriteModeThroughWindow, WritesTheBufferInThatMode) {
    sim::Simulator &simulator = Connect();
    simulator.firmware().SetImage({});
    const QByteArray image = ImageToProgram(1000);
    LoadBuffer(image);
    // A null mode item keeps the window in its starting mode.
    if (GetParam().modeItem != nullptr) Pick(GetParam().modeItem);

    Pick("miWriteData");
    // The 1000 bytes go out as one 1024-byte unit, and the 24 bytes past the buffer are sent as
    // 0x00. The first 1024 chip bytes must then hold exactly this.
    const QByteArray padded = image + QByteArray(24, '\0');
    EXPECT_EQ(simulator.firmware().Received(),
              WriteTraffic(std::vector<std::uint8_t>(image.begin(), image.end()), 1, GetParam().prepares));
    EXPECT_EQ(AllBytes(simulator.firmware().Image()).first(1024), padded);
    EXPECT_EQ(OperationLog(), (QStringList{kWriteBanner, kWriting, kWritten, kElapsed}));
    // The write leaves the buffer as it was loaded and does not mark it modified.
    EXPECT_EQ(Buffer().Bytes(), image);
    EXPECT_FALSE(Buffer().Modified());
    ExpectIdle();
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteModeThroughWindow,
                         ::testing::Values(WriteModeCase{"Mx25l", nullptr, true},
                                           WriteModeCase{"Sst25vf016b", "SST25VF016B1", false}),
                         CaseName());

// The product's main job: a whole 16 MiB chip programmed and verified. Large
// transfers keep it to 4096 units each way.
TEST_F(ProgramWindowTest, AutoProgramsAndVerifiesA16MiBChip) {
    sim::Simulator &simulator = Connect();
    state_.CapacityKB = 16384;
    state_.LargeTransfer = 1;
    // 16384 KiB is 16 MiB, so the image fills the whole chip set above.
    const QByteArray image = ImageToProgram(16384 * kKiB);
    LoadBuffer(image);

    Pick("miAutoProgram");
    Pick("miTestData");
    // The chip must end up holding exactly the image. The verify, from the separate miTestData
    // pick, must then log two equal digests.
    EXPECT_EQ(AllBytes(simulator.firmware().Image()), image);
    const QString digest = Md5(image);
    EXPECT_EQ(OperationLog(),
              (QStringList{kAutoBanner, kErasing, kEraseDone, kElapsed, kWriting, kWritten, kElapsed, kVerifyBanner,
                           kReading, kReadDone, kElapsed, QStringLiteral("芯片中的数据校验码为：") + digest,
                           QStringLiteral("缓存中的数据校验码为：") + digest, kSame}));
    EXPECT_EQ(Buffer().Bytes(), image);
    ExpectIdle();
}

// Programming only clears bits, so writing over data that was never erased
// leaves neither image on the chip.
TEST_F(ProgramWindowTest, WritingWithoutEraseFailsTheVerify) {
    sim::Simulator &simulator = Connect();
    state_.CapacityKB = 64;
    // Snapshot of the simulator's starting contents, which are not erased and which the write will
    // overlay.
    const QByteArray before = AllBytes(simulator.firmware().Image());
    const QByteArray image = ImageToProgram(64 * kKiB);
    LoadBuffer(image);

    Pick("miWriteData");
    Pick("miTestData");
    QByteArray programmed = image;
    // Programming can only turn 1 bits into 0, so each byte ends as image AND old value; for
    // example, 0x11 written over 0xF0 leaves 0x10.
    for (qsizetype i = 0; i < programmed.size(); ++i) programmed[i] = static_cast<char>(programmed[i] & before[i]);
    const QByteArray after = AllBytes(simulator.firmware().Image());
    EXPECT_EQ(after.first(programmed.size()), programmed);
    // Bytes past the 64 KiB capacity lie outside the write and must be untouched.
    EXPECT_EQ(after.sliced(programmed.size()), before.sliced(programmed.size()));
    const QStringList log = OperationLog();
    ASSERT_GE(log.size(), 2);
    // The verdict is second to last and the first differing offset comes last. The offset depends
    // on the starting contents, so only its prefix is checked.
    EXPECT_EQ(log[log.size() - 2], kDifferent);
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("第一个不同字节:偏移0x"))) << log.last().toStdString();
}

// 智能编程 takes the hex view's buffer and changes only the block that differs.
TEST_F(ProgramWindowTest, SmartProgramErasesAndWritesOnlyTheBlockThatDiffers) {
    sim::Simulator &simulator = Connect();
    state_.CapacityKB = 256;
    state_.EraseBlockKB = 64;
    state_.LargeTransfer = 1;
    // The chip starts fully programmed with the pattern. The buffer is its first 200 KiB with byte
    // 70000 raised to 0xFF; since 65536 ≤ 70000 < 131072, that byte falls in block 1 of the four
    // 64 KiB blocks.
    const QByteArray before = ImageToProgram(256 * kKiB);
    simulator.firmware().SetImage(std::vector<std::uint8_t>(before.begin(), before.end()));
    QByteArray image = before.first(200 * kKiB);
    image[70000] = '\xFF';
    LoadBuffer(image);

    Pick("miSmartProgram");
    // Only byte 70000 may change; the chip from 200 KiB up, past the shorter buffer, must keep its
    // old bytes.
    QByteArray after = before;
    after[70000] = '\xFF';
    EXPECT_EQ(AllBytes(simulator.firmware().Image()).first(after.size()), after);
    // Counts the 4-byte messages the simulator received whose first byte is the given code.
    const auto sent = [&](std::uint8_t code) {
        return std::ranges::count_if(simulator.firmware().Received(),
                                     [&](const sim::Message &m) { return m.size() == 4 && m[0] == code; });
    };
    // These counts, together with ProgramCounts below, tie the work to one block out of the four
    // the 200 KiB buffer touches.
    EXPECT_EQ(sent(0x15), 1);
    EXPECT_EQ(sent(0x12), 16);
    EXPECT_EQ(OperationLog(), (QStringList{kSmartBanner, kReadingOld, ProgramCounts(3, 0, 1, 16), kErasingBlocks,
                                           kWriting, kReadingBack, kElapsed, kProgrammed}));
    EXPECT_EQ(Buffer().Bytes(), image);
    ExpectIdle();
}

struct EraseAnswerCase {
    const char *name;
    QMessageBox::StandardButton answer;
    bool erases;
};

class EraseQuestion : public ProgramWindowTest, public ::testing::WithParamInterface<EraseAnswerCase> {};

TEST_P(EraseQuestion, ErasesOnlyAfterYes) {
    sim::Simulator &simulator = Connect();
    const QByteArray before = AllBytes(simulator.firmware().Image());
    const QStringList logBefore = Log();
    std::optional<QMessageBox::StandardButton> defaultButton;
    // Stands in for the question box: checks how it is built, records its default button, and
    // answers with the case's button as exec() would return it.
    modals_.answerBox = [&](QMessageBox &box) {
        EXPECT_EQ(box.objectName(), QStringLiteral("EraseQuestion"));
        EXPECT_EQ(box.windowTitle(), QStringLiteral("询问"));
        EXPECT_EQ(box.icon(), QMessageBox::Question);
        EXPECT_EQ(box.standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.parent(), &Window());
        // Mapped back to a StandardButton so the test can require Yes as the default, which means
        // Enter confirms the erase.
        defaultButton = box.standardButton(box.defaultButton());
        return int(GetParam().answer);
    };

    Pick("miEraseIC");
    EXPECT_EQ(modals_.messages, QStringList{QStringLiteral("你确定要擦除吗？")});
    EXPECT_EQ(defaultButton, QMessageBox::Yes);
    if (GetParam().erases) {
        // 8192 KiB in 64-KiB blocks; no banner for an erase.
        EXPECT_EQ(OperationLog(), (QStringList{kErasing, kEraseDone, kElapsed}));
        // Only the first 8192 KiB become 0xFF; the simulated chip is larger, and the rest keeps
        // its old bytes.
        EXPECT_EQ(AllBytes(simulator.firmware().Image()),
                  QByteArray(8192 * kKiB, char(kErased)) + before.sliced(8192 * kKiB));
        // 8192 / 64 = 128 block erases, and nothing else on the wire.
        EXPECT_EQ(simulator.firmware().Received(), EraseTraffic(128));
    } else {
        // Answering No leaves the log, the chip and the traffic exactly as they were.
        EXPECT_EQ(Log(), logBefore);
        EXPECT_EQ(AllBytes(simulator.firmware().Image()), before);
        EXPECT_EQ(simulator.firmware().Received(), std::vector<sim::Message>{});
    }
    ExpectIdle();
}

INSTANTIATE_TEST_SUITE_P(Answers, EraseQuestion,
                         ::testing::Values(EraseAnswerCase{"Yes", QMessageBox::Yes, true},
                                           EraseAnswerCase{"No", QMessageBox::No, false}),
                         CaseName());

class BusyWindow : public ProgramWindowTest, public ::testing::WithParamInterface<const char *> {};

// While another operation runs, nothing is asked and nothing is sent.
TEST_P(BusyWindow, RefusesTheOperation) {
    Connect();
    // Set by hand, as if another operation were running.
    state_.Busy = 1;

    Pick(GetParam());
    // Even miEraseIC logs only the busy line without asking its question, so the busy check comes
    // before the confirmation.
    EXPECT_EQ(OperationLog(), QStringList{QStringLiteral("系统工作中，请稍候...")});
    EXPECT_EQ(modals_.messages, QStringList{});
}

// Menu item names are valid identifiers, so they serve directly as case names.
INSTANTIATE_TEST_SUITE_P(Operations, BusyWindow,
                         ::testing::Values("miWriteData", "miEraseIC", "miICBlank", "miTestData"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

struct BlankCase {
    const char *name;
    std::optional<std::size_t> offset;  // of the one byte that is not blank
    std::uint8_t value;
    std::vector<const char *> verdict;
};

class BlankCheck : public ProgramWindowTest, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(BlankCheck, ShowsTheChipAndTellsWhetherItIsBlank) {
    sim::Simulator &simulator = Connect();
    state_.CapacityKB = 64;
    // A chip of the simulator's full size, all 0xFF, with at most one byte changed. Only the first
    // 64 KiB are read, because of the capacity set above.
    std::vector<std::uint8_t> chip(simulator.firmware().Chip().capacity, kErased);
    if (GetParam().offset) chip[*GetParam().offset] = GetParam().value;
    simulator.firmware().SetImage(chip);

    Pick("miICBlank");
    QStringList lines{QStringLiteral("------------------- 查空模式 -------------------"), kReading, kReadDone,
                      kElapsed};
    for (const char *line : GetParam().verdict) lines.append(QString::fromUtf8(line));
    EXPECT_EQ(OperationLog(), lines);
    // The blank check also leaves the 64 KiB it read in the hex view's buffer.
    EXPECT_EQ(Buffer().Bytes(), Bytes(chip, 64 * kKiB));
    ExpectIdle();
}

// 64 KiB - 1 = 0xFFFF is the last byte inside the read range, so the scan must reach the very end.
// 0xFE at offset 0 is a single cleared bit at the start.
INSTANTIATE_TEST_SUITE_P(
    Chips, BlankCheck,
    ::testing::Values(
        BlankCase{"Erased", std::nullopt, 0, {"芯片为空!"}},
        BlankCase{"LastByteZero", 64 * kKiB - 1, 0x00, {"芯片不为空!", "第一个非FF字节:偏移0x0000FFFF 值00"}},
        BlankCase{"FirstByteOneBitShort", 0, 0xFE, {"芯片不为空!", "第一个非FF字节:偏移0x00000000 值FE"}}),
    CaseName());

TEST_F(ProgramWindowTest, BlankCheckWithoutADeviceEmptiesTheHexView) {
    sim::Simulator &simulator = Connect();
    LoadBuffer(ImageToProgram(100));
    // Stopping the simulator makes the next operation find no device.
    simulator.Stop();

    Pick("miICBlank");
    EXPECT_EQ(OperationLog(), (QStringList{QStringLiteral("------------------- 查空模式 -------------------"),
                                           QStringLiteral("未连接到设备...")}));
    // The 100 bytes loaded earlier are gone: a blank check with no device empties the view rather
    // than keeping the old buffer.
    EXPECT_EQ(Buffer().Size(), 0);
    ExpectIdle();
}

struct VerifyCase {
    const char *name;
    std::size_t bufferBytes;  // the buffer holds that much of the chip's contents
    // The read unit at which the simulator drops the transfer; the cases use 0 for a read that
    // completes.
    std::uint32_t dropAtUnit;
    // How many chip bytes the read gets, and so how many the chip digest covers.
    std::size_t chipBytesRead;
    const char *readOutcome;
    const char *verdict;
    QStringList explanation = {};  // the lines after the verdict
    qsizetype changedAt = -1;      // a buffer byte that is inverted, when not -1
};

class VerifyThroughWindow : public ProgramWindowTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyThroughWindow, ComparesTheDigestsOfChipAndBuffer) {
    const VerifyCase &c = GetParam();
    sim::Simulator &simulator = Connect();
    state_.CapacityKB = 64;
    // The simulator's own starting contents, so the buffer equals the chip unless the case changes
    // it.
    const QByteArray chip = AllBytes(simulator.firmware().Image());
    QByteArray buffer = chip.first(static_cast<qsizetype>(c.bufferBytes));
    // Inverting yields a byte that must differ. At 0x1234 the chip holds 0xC0, so the buffer gets
    // ~0xC0 = 0x3F, as the case's explanation line shows.
    if (c.changedAt >= 0) buffer[c.changedAt] = static_cast<char>(~buffer[c.changedAt]);
    LoadBuffer(buffer);
    // Set after loading, so only the verify's read is affected.
    simulator.firmware().SetFaults({.dropAtUnit = c.dropAtUnit});

    Pick("miTestData");
    // The chip digest covers only what arrived (chipBytesRead), while the buffer digest covers the
    // whole buffer. Explanation lines follow the verdict.
    EXPECT_EQ(OperationLog(),
              (QStringList{
                   kVerifyBanner, kReading, QString::fromUtf8(c.readOutcome), kElapsed,
                   QStringLiteral("芯片中的数据校验码为：") + Md5(chip.first(static_cast<qsizetype>(c.chipBytesRead))),
                   QStringLiteral("缓存中的数据校验码为：") + Md5(buffer), QString::fromUtf8(c.verdict)} +
               c.explanation));
    EXPECT_EQ(Buffer().Bytes(), buffer);
    ExpectIdle();
}

// With the drop at unit 5, four 512-byte units arrive, 4 × 512 = 2048 bytes, which is the chip
// length the explanation reports. A drop at unit 1 leaves nothing.
INSTANTIATE_TEST_SUITE_P(
    Buffers, VerifyThroughWindow,
    ::testing::Values(VerifyCase{"EqualToTheChip", 64 * kKiB, 0, 64 * kKiB, "读取数据已完成...",
                                 "芯片中的数据与缓存中的数据一致！"},
                      VerifyCase{"OneByteChanged",
                                 64 * kKiB,
                                 0,
                                 64 * kKiB,
                                 "读取数据已完成...",
                                 "芯片中的数据与缓存中的数据不一致！",
                                 {QStringLiteral("第一个不同字节:偏移0x00001234 芯片C0 缓存3F，共1个字节不同")},
                                 0x1234},
                      // The whole chip against the whole buffer, whatever agrees.
                      VerifyCase{"ShorterThanTheChip",
                                 1000,
                                 0,
                                 64 * kKiB,
                                 "读取数据已完成...",
                                 "芯片中的数据与缓存中的数据不一致！",
                                 {QStringLiteral("长度不同:芯片65536字节 缓存1000字节，共同部分一致")}},
                      VerifyCase{"AfterAFailedRead",
                                 64 * kKiB,
                                 5,
                                 4 * 512,
                                 "读数据头失败...",
                                 "芯片中的数据与缓存中的数据不一致！",
                                 {QStringLiteral("长度不同:芯片2048字节 缓存65536字节，共同部分一致")}},
                      // Nothing arrived and nothing is buffered: equal digests, still no match.
                      VerifyCase{"EmptyBufferAfterAReadThatGotNothing", 0, 1, 0, "读数据头失败...",
                                 "芯片中的数据与缓存中的数据不一致！"}),
    CaseName());

TEST_F(ProgramWindowTest, VerifyWithoutADeviceNeverMatches) {
    sim::Simulator &simulator = Connect();
    simulator.Stop();

    Pick("miTestData");
    // MD5 of no bytes. With no device, both sides are empty and both digests equal this one, yet
    // the verdict is still a mismatch.
    const QString nothing = Md5(QByteArray());
    EXPECT_EQ(OperationLog(), (QStringList{kVerifyBanner, QStringLiteral("未连接到设备..."),
                                           QStringLiteral("芯片中的数据校验码为：") + nothing,
                                           QStringLiteral("缓存中的数据校验码为：") + nothing, kDifferent}));
    ExpectIdle();
}

struct ZeroStepCase {
    const char *name;
    const char *item;
    std::int32_t capacityKB;
    std::uint8_t largeTransfer;
};

class ZeroStepOperation : public ProgramWindowTest, public ::testing::WithParamInterface<ZeroStepCase> {};

// Qt animates a gauge of range 0..0 as busy without end; an operation of no
// steps leaves a still, empty one, whatever the operation before it left.
TEST_P(ZeroStepOperation, LeavesTheGaugeStillAndEmpty) {
    const ZeroStepCase &c = GetParam();
    Connect();
    // A 1 KiB read first moves the gauge off zero, to 2. The checks below then show that the
    // zero-step operation reset it, rather than finding it already empty.
    state_.CapacityKB = 1;
    Pick("miReadData");
    auto *gauge = Find<QProgressBar>("Gauge1");
    ASSERT_EQ(gauge->value(), 2);

    // An empty buffer gives the write and auto-program cases nothing to send.
    LoadBuffer(QByteArray());
    state_.CapacityKB = c.capacityKB;
    state_.EraseBlockKB = 64;
    state_.LargeTransfer = c.largeTransfer;
    Pick(c.item);
    EXPECT_EQ(gauge->minimum(), 0);
    EXPECT_EQ(gauge->maximum(), 1);
    EXPECT_EQ(gauge->value(), 0);
    ExpectIdle();
}

// 1 KiB is below one 64 KiB erase block, so the erase has no block to erase; with LargeTransfer
// set, a 1 KiB read is below one unit.
INSTANTIATE_TEST_SUITE_P(Operations, ZeroStepOperation,
                         ::testing::Values(ZeroStepCase{"EmptyImageWritten", "miWriteData", 1, 0},
                                           ZeroStepCase{"EmptyImageAutoProgrammed", "miAutoProgram", 64, 0},
                                           ZeroStepCase{"CapacityBelowOneBlockErased", "miEraseIC", 1, 0},
                                           ZeroStepCase{"ReadOfLessThanOneUnit", "miReadData", 1, 1}),
                         CaseName());

struct AutoProgramCase {
    const char *name;
    std::int32_t capacityKB;
    std::int32_t eraseBlockKB;
    // The erase block the simulator fails; 0 in these cases means no block fails.
    std::uint32_t failEraseBlock;
    std::size_t bufferBytes;
    // Lines logged by the erase before its elapsed line; writeLines are the lines after kWriting.
    std::vector<const char *> eraseLines;
    std::vector<const char *> writeLines;
};

class AutoProgram : public ProgramWindowTest, public ::testing::WithParamInterface<AutoProgramCase> {};

// The write runs whatever the erase reported, and the erase's lines come first.
TEST_P(AutoProgram, WritesAfterTheEraseWhateverItReported) {
    const AutoProgramCase &c = GetParam();
    sim::Simulator &simulator = Connect();
    state_.CapacityKB = c.capacityKB;
    state_.EraseBlockKB = c.eraseBlockKB;
    simulator.firmware().SetFaults({.failEraseBlock = c.failEraseBlock});
    LoadBuffer(ImageToProgram(c.bufferBytes));

    Pick("miAutoProgram");
    // Built in run order: banner, erase lines, the erase's elapsed line, kWriting, write lines,
    // then the write's elapsed line. A write that started before the erase reported would break
    // this order.
    QStringList expected{kAutoBanner};
    for (const char *line : c.eraseLines) expected.append(QString::fromUtf8(line));
    expected.append(kElapsed);
    expected.append(kWriting);
    for (const char *line : c.writeLines) expected.append(QString::fromUtf8(line));
    expected.append(kElapsed);
    EXPECT_EQ(OperationLog(), expected);
    ExpectIdle();
}

// 256 KiB in 64 KiB blocks is four blocks, with block 2 or block 4 failing. 16384 / 32 = 512
// blocks exceeds 256, so the erase is refused, yet the empty write still runs.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, AutoProgram,
    ::testing::Values(
        AutoProgramCase{"EmptyBuffer", 8192, 64, 0, 0, {"正在擦除芯片，请稍等...", "擦除芯片完成..."}, {}},
        AutoProgramCase{"MiddleBlockFailsTheErase",
                        256,
                        64,
                        2,
                        256 * kKiB,
                        {"正在擦除芯片，请稍等...", "擦除芯片失败..."},
                        {"写数据已完成..."}},
        AutoProgramCase{"FailingErase",
                        256,
                        64,
                        4,
                        256 * kKiB,
                        {"正在擦除芯片，请稍等...", "擦除芯片失败..."},
                        {"写数据已完成..."}},
        AutoProgramCase{
            "TooManyBlocksToErase", 16384, 32, 0, 0, {"擦除块数超过256，无法擦除...", "擦除芯片失败..."}, {}}),
    CaseName());

}  // namespace
