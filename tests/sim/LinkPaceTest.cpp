// SPDX-License-Identifier: GPL-3.0-or-later
// The link's frame arithmetic: where the packets of each message fall.
#include "LinkPace.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "CaseName.h"

namespace sim {
namespace {

using named_cases::PrintTo;

TEST(LinkPaceTest, AMessageTakesWholePacketsOfSixtyFourBytes) {
    EXPECT_EQ(Packets(0), 1u);  // a zero-length packet
    EXPECT_EQ(Packets(1), 1u);
    EXPECT_EQ(Packets(64), 1u);
    EXPECT_EQ(Packets(65), 2u);
    EXPECT_EQ(Packets(512), 8u);
    EXPECT_EQ(Packets(4096), 64u);
}

struct Placement {
    std::int64_t arrivalFrame;
    std::size_t bytes;
    std::int64_t lastFrame;  // the frame expected to carry the last packet
};

struct ScheduleCase {
    const char *name;
    std::vector<Placement> placements;  // in order, on one schedule
};

class LinkScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(LinkScheduleTest, PlacesEachMessageAfterThoseBefore) {
    LinkSchedule link;
    for (std::size_t i = 0; i < GetParam().placements.size(); ++i) {
        const Placement &p = GetParam().placements[i];
        EXPECT_EQ(link.Place(p.arrivalFrame, p.bytes), p.lastFrame) << "placement " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LinkScheduleTest,
    ::testing::Values(
        // A read of a 512-byte unit: frame, header and payload are 10 packets.
        ScheduleCase{"SmallUnitInOneFrame", {{0, 4, 0}, {0, 4, 0}, {0, 512, 0}}},
        // 66 packets: three full frames and 9 packets of a fourth.
        ScheduleCase{"LargeUnitInFourFrames", {{0, 4, 0}, {0, 4, 0}, {0, 4096, 3}}},
        // A write of a 4096-byte unit: the data's 64 packets come before the acknowledgement.
        ScheduleCase{"WriteDataDelaysItsAcknowledgement", {{2, 4, 2}, {2, 4096, 5}, {2, 1, 5}}},
        ScheduleCase{"NineteenPacketsFillAFrame", {{0, 19 * 64, 0}, {0, 1, 1}}},
        ScheduleCase{"TheTwentiethPacketTakesTheNextFrame", {{0, 19 * 64 + 1, 1}}},
        ScheduleCase{"EveryMessageTakesAPacket", {{0, 64 * 18, 0}, {0, 0, 0}, {0, 0, 1}}},
        // Each unit of a paced read: the next frame arrives once the last reply is through.
        ScheduleCase{"ALaterArrivalStartsAnEmptyFrame", {{0, 64 * 18, 0}, {1, 64, 1}, {1, 64 * 18, 1}, {1, 1, 2}}},
        ScheduleCase{"AnArrivalBehindTheLinkWaitsForIt", {{0, 4096, 3}, {1, 4, 3}, {2, 64 * 11, 3}, {3, 1, 4}}},
        ScheduleCase{"FramesPassedWithoutPacketsAreNotUsed", {{0, 64, 0}, {40, 64 * 20, 41}}}),
    CaseName());

}  // namespace
}  // namespace sim
