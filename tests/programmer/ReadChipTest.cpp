// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a chip through the shipped library against a simulated programmer.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "ChipOperations.h"
#include "OperationLogLines.h"
#include "SimulatedChip.h"
#include "WireTraffic.h"

namespace {

using named_cases::PrintTo;

// Copies count bytes starting at from, clipped to what is left, so the default count takes the
// rest of the vector.
QByteArray Bytes(const std::vector<std::uint8_t> &bytes, std::size_t from = 0, std::size_t count = SIZE_MAX) {
    count = std::min(count, bytes.size() - from);
    return QByteArray(reinterpret_cast<const char *>(bytes.data() + from), static_cast<qsizetype>(count));
}

class ReadChipTest : public SimulatedChipTest {
protected:
    void SetUp() override {
        SimulatedChipTest::SetUp();
        // The routine writes into the buffer, so it must be open before the test runs; a failed
        // open stops the test.
        ASSERT_TRUE(stream_.open(QIODevice::ReadWrite));
    }

    // A programmer holding a patterned chip of exactly the capacity read.
    void AttachPatterned(std::int32_t capacityKB, const sim::Faults &faults = {}) {
        // The image has exactly the capacity, so a read that comes up short or runs past it shows
        // in the stream.
        image_ = Pattern(static_cast<std::size_t>(capacityKB) * 1024);
        Attach(capacityKB, 64, image_, faults);
    }

    bool Read() {
        return ReadChip(host_, Link(), state_, stream_);
    }

    std::vector<std::uint8_t> image_;
    QBuffer stream_;
};

struct FullReadCase {
    const char *name;
    std::int32_t capacityKB;
    // Copied into the run state; each case pairs it with the sectors expected per transfer.
    std::uint8_t largeTransfer;
    std::uint8_t sectors;
    // Transfers expected: 8192 KB in 512-byte sectors is 16384 units, and in 8-sector transfers it
    // is 2048.
    int units;
};

class FullRead : public ReadChipTest, public ::testing::WithParamInterface<FullReadCase> {};

TEST_P(FullRead, CopiesTheWholeChipUnitByUnit) {
    const FullReadCase &c = GetParam();
    AttachPatterned(c.capacityKB);
    state_.LargeTransfer = c.largeTransfer;

    EXPECT_TRUE(Read());
    EXPECT_EQ(simulator_->firmware().Received(), ReadTraffic(c.units, c.sectors));
    EXPECT_EQ(stream_.data().size(), static_cast<qsizetype>(image_.size()));
    EXPECT_EQ(stream_.data(), Bytes(image_));
    EXPECT_EQ(host_.log, (QStringList{kReading, kReadDone, kTwoSeconds}));
    EXPECT_EQ(host_.gaugeMaximum, c.units);
    EXPECT_EQ(host_.gaugePositions, OneUpTo(c.units));
    // The window stays live between units, but the read ends without another pass.
    EXPECT_EQ(host_.pumpedAtPositions, OneUpTo(c.units - 1));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FullRead,
                         ::testing::Values(FullReadCase{"EightMiBInSectors", 8192, 0, 1, 16384},
                                           FullReadCase{"EightMiBInLargeTransfers", 8192, 1, 8, 2048},
                                           FullReadCase{"OneKiB", 1, 0, 1, 2}),
                         CaseName());

TEST_F(ReadChipTest, AStopEndsTheReadAfterTheUnitItFollowsAndFails) {
    AttachPatterned(8);
    // The pump after the third unit stops the run, so three units reach the stream and no done
    // line is logged.
    host_.stopFromPump = 3;

    EXPECT_FALSE(Read());
    EXPECT_EQ(ReceivedBeforeAnEcho(), ReadTraffic(3, 1));
    EXPECT_EQ(stream_.data(), Bytes(image_, 0, 3 * kSectorBytes));
    EXPECT_EQ(host_.log, (QStringList{kReading, kTwoSeconds}));
}

TEST_F(ReadChipTest, AppendsWhateverLengthTheHeaderAnnounces) {
    AttachPatterned(4, {.headerLength = 300});

    EXPECT_TRUE(Read());
    QByteArray expected;
    // With 300 bytes announced per header, each of the 8 units of the 4 KB chip adds only the
    // first 300 bytes of that unit.
    for (int unit = 0; unit < 8; ++unit) expected += Bytes(image_, static_cast<std::size_t>(unit) * kSectorBytes, 300);
    EXPECT_EQ(stream_.data(), expected);
    EXPECT_EQ(host_.log.last(2), (QStringList{kReadDone, kTwoSeconds}));
}

TEST_F(ReadChipTest, WritesFromTheStartOfTheStream) {
    AttachPatterned(1);
    const QByteArray earlier(3000, '\x5A');
    stream_.write(earlier);

    EXPECT_TRUE(Read());
    // The chip's 1024 bytes overwrite the start of the 3000 bytes already there, and the remaining
    // 1976 stay.
    EXPECT_EQ(stream_.data(), Bytes(image_) + earlier.mid(1024));
}

TEST_F(ReadChipTest, ChipSmallerThanOneUnitReadsNothing) {
    AttachPatterned(1);
    // One large transfer spans 8 sectors, more than a 1 KB chip holds, so the unit count is 0 and
    // nothing is sent.
    state_.LargeTransfer = 1;

    EXPECT_FALSE(Read());
    EXPECT_EQ(simulator_->firmware().Received(), std::vector<sim::Message>{});
    EXPECT_EQ(stream_.data(), QByteArray());
    EXPECT_EQ(host_.log, (QStringList{kReading, kTwoSeconds}));
    EXPECT_EQ(host_.gaugeMaximum, 0);
}

TEST_F(ReadChipTest, ElapsedLineSpansATickWrap) {
    AttachPatterned(1);
    // The tick counter wraps from 0xFFFFF000 to 0x00001000. With unsigned subtraction that is
    // 0x2000 ms, or 8192 ms, shown as 8 seconds.
    host_.ticks = {0xFFFFF000, 0x00001000};

    EXPECT_TRUE(Read());
    EXPECT_EQ(host_.log.last(), QStringLiteral("用时:8秒"));
}

// The routine refuses before it notes the time, so neither case logs an elapsed line.
TEST_F(ReadChipTest, RefusesWithoutAChipSelected) {
    AttachPatterned(1);
    host_.ticks.clear();
    state_.ChipSelected = 0;

    EXPECT_FALSE(Read());
    EXPECT_EQ(host_.log, QStringList{QStringLiteral("请选择芯片型号...")});
    // nullopt shows the gauge was never given a maximum at all.
    EXPECT_EQ(host_.gaugeMaximum, std::nullopt);
}

TEST_F(ReadChipTest, RefusesWithoutADevice) {
    AttachPatterned(1);
    host_.ticks.clear();
    state_.DeviceCount = 0;

    EXPECT_FALSE(Read());
    EXPECT_EQ(host_.log, QStringList{QStringLiteral("未连接到设备...")});
    EXPECT_EQ(host_.gaugeMaximum, std::nullopt);
    EXPECT_EQ(stream_.data(), QByteArray());
}

struct FailureCase {
    const char *name;
    sim::Faults faults;
    int stopAfterUnit;  // the simulator stops in the event-loop pass after this unit (0 = never)
    const char *line;
    int unitsKept;
};

class ReadFailure : public ReadChipTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReadFailure, KeepsTheUnitsBeforeAndLogsTheFailureThenTheTime) {
    const FailureCase &c = GetParam();
    AttachPatterned(8, c.faults);
    host_.onPump = [this, &c] {
        // Stops the simulator in the pump that follows unit stopAfterUnit; 0 never matches,
        // because positions start at 1.
        if (host_.pumpedAtPositions.back() == c.stopAfterUnit) simulator_->Stop();
    };

    EXPECT_FALSE(Read());
    EXPECT_EQ(stream_.data(), Bytes(image_, 0, static_cast<std::size_t>(c.unitsKept) * kSectorBytes));
    EXPECT_EQ(host_.log, (QStringList{kReading, QString::fromUtf8(c.line), kTwoSeconds}));
    // Gauge and pump both reach only the units kept, so the failing unit leaves no step.
    EXPECT_EQ(host_.gaugePositions, OneUpTo(c.unitsKept));
    EXPECT_EQ(host_.pumpedAtPositions, OneUpTo(c.unitsKept));
}

// A header of 0 bytes or of 8193 fails the first unit; a drop at unit 5 keeps 4 units; a stop
// after unit 2 keeps 2.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFailure,
    ::testing::Values(FailureCase{"HeaderAnnouncesNothing", {.headerLength = 0}, 0, "读数据失败...", 0},
                      FailureCase{"HeaderAnnouncesMoreThanATransfer", {.headerLength = 8193}, 0, "读数据失败...", 0},
                      FailureCase{"DeviceVanishesAtUnit5", {.dropAtUnit = 5}, 0, "读数据头失败...", 4},
                      FailureCase{"DeviceStopsBetweenUnits", {}, 2, "通讯中断：读数据失败...", 2}),
    CaseName());

}  // namespace
