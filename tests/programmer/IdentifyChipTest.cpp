// SPDX-License-Identifier: GPL-3.0-or-later
// Identifying the chip through the shipped library against simulated programmers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "ChipOperations.h"
#include "FakeChipHost.h"
#include "ProgrammerLink.h"
#include "Simulator.h"
#include "WireTraffic.h"

namespace {

using named_cases::PrintTo;

// A chip answering the identify frame with these two id bytes, low byte first.
sim::ChipModel ChipWithId(std::uint8_t low, std::uint8_t high) {
    // Tests IdentifyChip against simulated programmers whose chip answers the identify frame with
    // two chosen id bytes. Each test starts a simulator, runs the routine through a ProgrammerLink
    // and checks the returned id, the single log line and the frames the firmware recorded. Cases
    // cover good replies, a wrong echo, a missing or uncounted device, and the choice among two
    // programmers by the last one found. Identifying never sets a gauge and never runs the event
    // loop.
    return {"IdTest", sim::ChipKind::SpiNor, 64 * 1024, 64 * 1024, {0xC2, 0x20, 0x10}, {low, high}};
}

// The one programmer the simulator offers.
ProgrammerLink OneProgrammer() {
    // Index 0 is the first programmer, and with one simulator running it is the only one.
    return ProgrammerLink::AtIndex(0);
}

struct IdentifyCase {
    const char *name;
    std::uint8_t low, high;
    bool wrongEcho;
    std::uint16_t id;
    const char *line;
};

class IdentifyOutcome : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(IdentifyOutcome, ReturnsAndLogsWhatTheReplyCarries) {
    const IdentifyCase &c = GetParam();
    const sim::ChipModel chip = ChipWithId(c.low, c.high);
    sim::Simulator simulator(chip);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    // Recording is switched on so the test can check that exactly one identify frame was sent.
    simulator.firmware().SetRecording(true);
    simulator.firmware().SetFaults({.wrongEcho = c.wrongEcho});

    FakeChipHost host;
    // The id is the high byte shifted up plus the low byte: 0x12 and 0x34 give 0x1234.
    EXPECT_EQ(IdentifyChip(host, OneProgrammer()), c.id);
    EXPECT_EQ(host.log, QStringList{QString::fromUtf8(c.line)});
    EXPECT_EQ(simulator.firmware().Received(), std::vector<sim::Message>{kIdentifyFrame});
    EXPECT_EQ(host.gaugeMaximum, std::nullopt);
    EXPECT_EQ(host.pumpedAtPositions, std::vector<int>{});
}

// The id is logged as four upper-case hex digits, zero-padded, so 0xAB shows as 00AB. A wrong echo
// returns 0 and logs the read-error line instead.
INSTANTIATE_TEST_SUITE_P(Replies, IdentifyOutcome,
                         ::testing::Values(IdentifyCase{"Id1234", 0x34, 0x12, false, 0x1234, "芯片ID是:1234"},
                                           IdentifyCase{"PaddedUpperCase", 0xAB, 0x00, false, 0x00AB, "芯片ID是:00AB"},
                                           IdentifyCase{"IdFFFF", 0xFF, 0xFF, false, 0xFFFF, "芯片ID是:FFFF"},
                                           IdentifyCase{"Id0000", 0x00, 0x00, false, 0, "芯片ID是:0000"},
                                           IdentifyCase{"WrongEcho", 0x34, 0x12, true, 0, "读取芯片ID错误..."}),
                         CaseName());

struct NoDeviceCase {
    const char *name;
    std::int32_t deviceCount;
    bool simulatorStopped;
};

class IdentifyWithoutDevice : public ::testing::TestWithParam<NoDeviceCase> {};

TEST_P(IdentifyWithoutDevice, LogsNotConnectedAndReturnsZero) {
    const sim::ChipModel chip = ChipWithId(0x34, 0x12);
    sim::Simulator simulator(chip);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    // A stopped simulator leaves one programmer counted, but none is there to open.
    if (GetParam().simulatorStopped) simulator.Stop();

    FakeChipHost host;
    RunState state;
    state.DeviceCount = GetParam().deviceCount;
    // Both cases fail at the open, so the routine returns 0 with only the not-connected line.
    EXPECT_EQ(IdentifyChip(host, ProgrammerLink::LastFound(state)), 0);
    EXPECT_EQ(host.log, QStringList{QStringLiteral("未连接到设备...")});
}

// With none counted the index opened is -1, so even a programmer that is present stays unopened.
INSTANTIATE_TEST_SUITE_P(Devices, IdentifyWithoutDevice,
                         ::testing::Values(NoDeviceCase{"NoneCounted", 0, false},
                                           NoDeviceCase{"SimulatorStopped", 1, true}),
                         CaseName());

TEST(IdentifyChip, AsksTheLastProgrammerFound) {
    const sim::ChipModel first = ChipWithId(0x11, 0x11);
    const sim::ChipModel last = ChipWithId(0x22, 0x22);
    sim::ServerOptions firstOptions;
    firstOptions.instance = "kestro-sim-0";
    sim::ServerOptions lastOptions;
    lastOptions.instance = "kestro-sim-1";
    sim::Simulator firstSimulator(first, firstOptions);
    // Distinct instance names let both simulators run side by side as two programmers.
    sim::Simulator lastSimulator(last, lastOptions);
    std::string error;
    ASSERT_TRUE(firstSimulator.Start(&error)) << error;
    ASSERT_TRUE(lastSimulator.Start(&error)) << error;

    FakeChipHost host;
    RunState state;
    state.DeviceCount = 2;
    // With two counted, LastFound opens the second one, whose id bytes 0x22 and 0x22 give 0x2222.
    EXPECT_EQ(IdentifyChip(host, ProgrammerLink::LastFound(state)), 0x2222);
}

}  // namespace
