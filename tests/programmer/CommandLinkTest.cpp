// SPDX-License-Identifier: GPL-3.0-or-later
// The command frame on the wire, the reply read and the shared arithmetic of
// the chip routines.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "ChipOperations.h"
#include "CommandLink.h"
#include "FakeChipHost.h"
#include "SimulatedChip.h"
#include "Simulator.h"
#include "Vantu.h"

namespace {

using named_cases::PrintTo;

using CommandLink = ConnectedProgrammer;

// Tests the command link from a connected programmer fixture against the simulator's firmware,
// which records every frame it receives. The frame tests send one command, read its reply so the
// frame is known to have arrived, and compare the recorded traffic byte for byte. Other tests
// cover a short reply, a vanished device and how a link opens its programmer. Three pure helpers
// are also checked: the transfer unit derived from the run state's large-transfer flag, and the
// elapsed-time log line built from two unsigned tick counts.
struct FrameCase {
    const char *name;
    std::uint8_t code, p1, p2, p3;
    sim::Message wire;
};

// Fixture and parameters are combined, so each frame case runs against a freshly connected
// simulated programmer.
class SendCommandWire : public CommandLink, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SendCommandWire, WritesOneFrameWithALastByteOfZeroSentAsFF) {
    const FrameCase &c = GetParam();
    ASSERT_TRUE(SendCommand(Command{c.code}, c.p1, c.p2, c.p3));
    // The firmware answers each of these frames; its reply shows the frame has arrived.
    std::array<std::uint8_t, 4> reply;
    ASSERT_TRUE(ReadReply(reply));
    // The recorded list must hold exactly this one frame; any extra or split write would show up
    // as a second message.
    EXPECT_EQ(simulator_->firmware().Received(), std::vector<sim::Message>{c.wire});
}

// Only the last parameter changes on the wire: EraseBlock and Identify pass 0 and the wire carries
// FF. A 0x00 in the middle position, as in ReadUnitOfEightSectors, is sent as it is.
INSTANTIATE_TEST_SUITE_P(
    Frames, SendCommandWire,
    ::testing::Values(FrameCase{"EraseBlock", 0x15, 0x03, 0xFF, 0x00, {0x15, 0x03, 0xFF, 0xFF}},
                      FrameCase{"ReadUnit", 0x13, 0x34, 0x12, 0x01, {0x13, 0x34, 0x12, 0x01}},
                      FrameCase{"ReadUnitOfEightSectors", 0x13, 0x01, 0x00, 0x08, {0x13, 0x01, 0x00, 0x08}},
                      FrameCase{"Identify", 0x20, 0xFF, 0xFF, 0x00, {0x20, 0xFF, 0xFF, 0xFF}}),
    CaseName());

TEST_F(CommandLink, SendCommandFailsOnceTheDeviceIsGone) {
    // With the simulator stopped, nothing is there to accept the frame, so SendCommand must report
    // failure rather than succeed silently.
    simulator_->Stop();
    EXPECT_FALSE(SendCommand(Command::Identify, 0xFF, 0xFF, 0));
}

TEST_F(CommandLink, ReadReplyZeroesWhatAShortReplyLeavesOut) {
    // The speed frame is answered with two bytes: FC and the divisor.
    ASSERT_TRUE(SendCommand(Command::Speed, 0x10, 0x03, 0xEF));
    std::array<std::uint8_t, 8> reply;
    // Every byte is filled with 0x5A first, so any byte the read failed to clear would still show
    // 0x5A.
    reply.fill(0x5A);
    ASSERT_TRUE(ReadReply(reply));
    // Only FC and the divisor 0x10 arrive; the six bytes the reply left out must read 0, not the
    // 0x5A put there before.
    EXPECT_EQ(reply, (std::array<std::uint8_t, 8>{0xFC, 0x10, 0, 0, 0, 0, 0, 0}));
}

// The window's link opens the last programmer the connect found, kestro's
// an instance id found again at each open; a failed open says so.
TEST_F(CommandLink, ALinkOpensItsProgrammerOrLogsTheFailure) {
    RunState state;
    // One counted device gives LastFound a programmer to open; the default RunState in the second
    // case has none counted, so its open fails.
    state.DeviceCount = 1;
    const struct {
        const char *name;
        ProgrammerLink link;
        bool opens;
    } cases[] = {{"LastFound", ProgrammerLink::LastFound(state), true},
                 {"NoneFound", ProgrammerLink::LastFound(RunState{}), false},
                 {"Instance", ProgrammerLink::OfInstance("kestro-sim-0"), true},
                 {"AbsentInstance", ProgrammerLink::OfInstance("kestro-sim-9"), false}};
    for (const auto &c : cases) {
        // A new host for each case keeps one case's log line from leaking into the next case's
        // comparison.
        FakeChipHost host;
        EXPECT_EQ(c.link.Open(host), c.opens) << c.name;
        // A successful open logs nothing; a failed one logs exactly the one not-connected line.
        EXPECT_EQ(host.log, c.opens ? QStringList{} : QStringList{QStringLiteral("未连接到设备...")}) << c.name;
    }
}

struct UnitCase {
    const char *name;
    std::uint8_t largeTransfer;
    int sectors;
    int unitBytes;
};

class TransferUnitSize : public ::testing::TestWithParam<UnitCase> {};

TEST_P(TransferUnitSize, FollowsLargeTransfer) {
    RunState state;
    // Only zero and nonzero matter: 0x80 counts as on, just as 1 does.
    state.LargeTransfer = GetParam().largeTransfer;
    EXPECT_EQ(SectorsPerTransfer(state), GetParam().sectors);
    // The unit is the sector count times 512 bytes: 1 × 512 = 512 when off, 8 × 512 = 4096 when
    // on.
    EXPECT_EQ(TransferUnit(state), GetParam().unitBytes);
}

INSTANTIATE_TEST_SUITE_P(LargeTransfer, TransferUnitSize,
                         ::testing::Values(UnitCase{"Off", 0, 1, 512}, UnitCase{"On", 1, 8, 4096},
                                           UnitCase{"AnyNonzero", 0x80, 8, 4096}),
                         CaseName());

struct ElapsedCase {
    const char *name;
    std::uint32_t start, end;
    const char *line;
};

class ElapsedTime : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedTime, CountsWholeSecondsOfTheUnsignedTickDifference) {
    EXPECT_EQ(ElapsedTimeLine(GetParam().start, GetParam().end), QString::fromUtf8(GetParam().line));
}

// Seconds are the unsigned difference of the ticks divided by 1000 and truncated: 17999 − 5000 =
// 12999 gives 12. Across the wrap, 0x00001000 − 0xFFFFF000 is 0x2000 = 8192, giving 8, and
// 0xFFFFFFFF = 4294967295 gives 4294967.
INSTANTIATE_TEST_SUITE_P(Ticks, ElapsedTime,
                         ::testing::Values(ElapsedCase{"NoTime", 7000, 7000, "用时:0秒"},
                                           ElapsedCase{"JustUnderASecond", 7000, 7999, "用时:0秒"},
                                           ElapsedCase{"TruncatedNotRounded", 5000, 17999, "用时:12秒"},
                                           ElapsedCase{"AcrossTheWrap", 0xFFFFF000, 0x00001000, "用时:8秒"},
                                           ElapsedCase{"LongestSpan", 0, 0xFFFFFFFF, "用时:4294967秒"}),
                         CaseName());

}  // namespace
