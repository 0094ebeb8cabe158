// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a chip, and the digest that verifies it, through the shipped
// library against a simulated programmer.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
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

// The value of an erased NOR byte; ProgrammedChip starts from a chip filled with it, so bytes past
// the written units stay erased.
constexpr std::uint8_t kErased = 0xFF;

// The log line expected when the programmer's acknowledgement never arrives, both from the
// simulated ack faults and from a read that fails while waiting for it.
const QString kNoAcknowledgement = QStringLiteral("无应答，写数据失败...");

class WriteChipTest : public SimulatedChipTest {
protected:
    // A programmer holding an erased chip of exactly the capacity written.
    void AttachErased(std::int32_t capacityKB, const sim::Faults &faults = {}) {
        Attach(capacityKB, 64, {}, faults);
    }

    // Leaves the stream positioned at its end, since where it stands on entry
    // must not matter.
    bool Write(const std::vector<std::uint8_t> &image) {
        QBuffer stream;
        // QBuffer copies the image into its own QByteArray, so the stream stays valid for the
        // whole WriteChip call even though the vector is only borrowed.
        stream.setData(reinterpret_cast<const char *>(image.data()), static_cast<qsizetype>(image.size()));
        EXPECT_TRUE(stream.open(QIODevice::ReadOnly));
        // Seeking to the end means a WriteChip that does not rewind the stream itself would find
        // nothing to send.
        stream.seek(stream.size());
        return WriteChip(host_, Link(), state_, stream);
    }

    // The chip as a correct write of the image leaves it: NOR cells only
    // clear, so the padding of the last unit programs zero bytes.
    std::vector<std::uint8_t> ProgrammedChip(const std::vector<std::uint8_t> &image, std::size_t unitBytes) const {
        std::vector<std::uint8_t> chip(chip_.capacity, kErased);
        // Ceiling division: a 1000-byte image with 512-byte units gives (1000 + 511) / 512 = 2
        // units, so 1024 bytes are programmed.
        const std::size_t unitsWritten = (image.size() + unitBytes - 1) / unitBytes;
        std::fill_n(chip.begin(), unitsWritten * unitBytes, std::uint8_t{0x00});
        // The copy must follow the zero fill; in the example, bytes 0..999 take the image and
        // bytes 1000..1023 stay zero.
        std::copy(image.begin(), image.end(), chip.begin());
        return chip;
    }
};

// largeTransfer goes into state_.LargeTransfer and sectors is the unit size in sectors, used for
// both the expected traffic and the expected chip; units is the expected gauge maximum.
struct WriteModeCase {
    const char *name;
    bool mx25lMode;
    std::uint8_t largeTransfer;
    std::uint8_t sectors;
    std::size_t imageBytes;
    int units;
};

class WriteMode : public WriteChipTest, public ::testing::WithParamInterface<WriteModeCase> {};

TEST_P(WriteMode, SendsEveryUnitWholeAndProgramsTheChip) {
    const WriteModeCase &c = GetParam();
    AttachErased(16);
    state_.LargeTransfer = c.largeTransfer;
    host_.mx25lMode = c.mx25lMode;
    const std::vector<std::uint8_t> image = Pattern(c.imageBytes);

    EXPECT_TRUE(Write(image));
    EXPECT_EQ(simulator_->firmware().Received(), WriteTraffic(image, c.sectors, c.mx25lMode));
    EXPECT_EQ(simulator_->firmware().Image(), ProgrammedChip(image, kSectorBytes * c.sectors));
    // A successful write logs the writing line, the written line and the elapsed time, in that
    // order.
    EXPECT_EQ(host_.log, (QStringList{kWriting, kWritten, kTwoSeconds}));
    EXPECT_EQ(host_.gaugeMaximum, c.units);
    EXPECT_EQ(host_.gaugePositions, OneUpTo(c.units));
    // The gauge reaches every position from 1 to units, but events are pumped at every position
    // except the last.
    EXPECT_EQ(host_.pumpedAtPositions, OneUpTo(c.units - 1));
}

// Every case uses a 16 KiB chip; the last case fills it exactly, so 16 * 1024 bytes in 512-byte
// units gives 32 units.
INSTANTIATE_TEST_SUITE_P(Modes, WriteMode,
                         ::testing::Values(WriteModeCase{"Mx25lPreparesFirstAndPadsTheLastUnit", true, 0, 1, 1000, 2},
                                           WriteModeCase{"Sst25vf016bStartsWithTheFirstUnit", false, 0, 1, 1000, 2},
                                           WriteModeCase{"LargeTransfers", true, 1, 8, 5000, 2},
                                           WriteModeCase{"ImageOfExactlyTheCapacity", false, 0, 1, 16 * 1024, 32}),
                         CaseName());

TEST_F(WriteChipTest, AStopEndsTheWriteAfterTheUnitItFollowsAndFails) {
    AttachErased(16);
    // A stop raised at the pump after unit 2 ends the loop, so the write fails without a written
    // line.
    host_.stopFromPump = 2;
    const std::vector<std::uint8_t> image = Pattern(5 * kSectorBytes);
    // Only the first two one-sector units reach the wire; the rest of the five-sector image is
    // never sent.
    const std::vector<std::uint8_t> written(image.begin(), image.begin() + 2 * kSectorBytes);

    EXPECT_FALSE(Write(image));
    EXPECT_EQ(ReceivedBeforeAnEcho(), WriteTraffic(written, 1, false));
    EXPECT_EQ(host_.log, (QStringList{kWriting, kTwoSeconds}));
}

TEST_F(WriteChipTest, EmptyImageSendsNoUnit) {
    AttachErased(16);
    host_.mx25lMode = true;

    // In MX25L mode the prepare message still goes out, but an empty image has no unit to send, so
    // the gauge maximum is 0 and the write fails.
    EXPECT_FALSE(Write({}));
    EXPECT_EQ(ReceivedBeforeAnEcho(), std::vector<sim::Message>{kPrepareMessage});
    EXPECT_EQ(host_.log, (QStringList{kWriting, kTwoSeconds}));
    EXPECT_EQ(host_.gaugeMaximum, 0);
}

struct RefusalCase {
    const char *name;
    std::int32_t chipSelected;
    std::int32_t deviceCount;
    // This is added to the 16 KiB image, so only a nonzero value makes the image larger than the
    // chip.
    std::size_t bytesBeyondCapacity;
    const char *line;
};

class WriteRefusal : public WriteChipTest, public ::testing::WithParamInterface<RefusalCase> {};

// Refused before the time is noted: no elapsed line, nothing on the wire.
TEST_P(WriteRefusal, SendsNothing) {
    const RefusalCase &c = GetParam();
    AttachErased(16);
    host_.mx25lMode = true;
    host_.ticks.clear();
    state_.ChipSelected = c.chipSelected;
    state_.DeviceCount = c.deviceCount;

    EXPECT_FALSE(Write(Pattern(16 * 1024 + c.bytesBeyondCapacity)));
    EXPECT_EQ(ReceivedBeforeAnEcho(), std::vector<sim::Message>{});
    EXPECT_EQ(host_.log, QStringList{QString::fromUtf8(c.line)});
    // The gauge is never set up, unlike the empty image, which sets its maximum to 0.
    EXPECT_EQ(host_.gaugeMaximum, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Refusals, WriteRefusal,
                         ::testing::Values(RefusalCase{"ImageOneByteOverTheCapacity", 1, 1, 1,
                                                       "文件尺寸太大，超过芯片容量......"},
                                           RefusalCase{"NoChipSelected", 0, 1, 0, "请选择芯片型号..."},
                                           RefusalCase{"NoDevice", 1, 0, 0, "未连接到设备..."}),
                         CaseName());

struct AcknowledgementCase {
    const char *name;
    sim::Faults faults;
    bool acknowledged;
};

class Acknowledgement : public WriteChipTest, public ::testing::WithParamInterface<AcknowledgementCase> {};

// Bytes other than 0xFF before the acknowledgement are passed over, up to a bound.
TEST_P(Acknowledgement, WaitsPastOtherBytesUpToTheBound) {
    const AcknowledgementCase &c = GetParam();
    // A 1 KB chip with a 1024-byte image; a successful write moves the gauge through positions 1
    // and 2.
    AttachErased(1, c.faults);
    const std::vector<std::uint8_t> image = Pattern(1024);

    EXPECT_EQ(Write(image), c.acknowledged);
    if (c.acknowledged) {
        EXPECT_EQ(host_.log, (QStringList{kWriting, kWritten, kTwoSeconds}));
        EXPECT_EQ(host_.gaugePositions, OneUpTo(2));
    } else {
        EXPECT_EQ(host_.log, (QStringList{kWriting, kNoAcknowledgement, kTwoSeconds}));
        EXPECT_EQ(host_.gaugePositions, std::vector<int>{});
    }
}

// 4095 junk bytes are still skipped and 4096 are not, so the bound lies exactly between these two
// cases.
INSTANTIATE_TEST_SUITE_P(Junk, Acknowledgement,
                         ::testing::Values(AcknowledgementCase{"AfterTwoZeroBytes", {.ackJunk = 2}, true},
                                           AcknowledgementCase{"AfterTheMostJunkAllowed", {.ackJunk = 4095}, true},
                                           AcknowledgementCase{"OneJunkByteTooMany", {.ackJunk = 4096}, false},
                                           AcknowledgementCase{"NeverComes", {.ackJunkEndless = true}, false}),
                         CaseName());

TEST_F(WriteChipTest, FrameToAVanishedDeviceEndsTheWrite) {
    AttachErased(4);
    host_.onPump = [this] {
        // The device is stopped once the pump reports position 2, so the frame of the next unit
        // meets a vanished device.
        if (host_.pumpedAtPositions.back() == 2) simulator_->Stop();
    };

    EXPECT_FALSE(Write(Pattern(4 * 1024)));
    EXPECT_EQ(host_.log, (QStringList{kWriting, QStringLiteral("通讯中断：写数据失败..."), kTwoSeconds}));
    // Both units before the stop were acknowledged, so the gauge reached 2 before the
    // communication-lost line.
    EXPECT_EQ(host_.gaugePositions, OneUpTo(2));
}

TEST_F(WriteChipTest, FailedAcknowledgementReadEndsTheWrite) {
    AttachErased(4, {.noReplyTo = 0x12});
    // The write waits in the library's read for an acknowledgement that is
    // not coming; the device going away once the first unit arrived ends it.
    std::atomic<bool> writing{true};
    std::thread stopper([this, &writing] {
        while (writing && simulator_->firmware().Received().size() < 2) std::this_thread::yield();
        simulator_->Stop();
    });

    EXPECT_FALSE(Write(Pattern(4 * 1024)));
    // Clearing the flag before join ensures the thread ends even if fewer than two messages ever
    // arrived.
    writing = false;
    stopper.join();
    EXPECT_EQ(host_.log, (QStringList{kWriting, kNoAcknowledgement, kTwoSeconds}));
    EXPECT_EQ(host_.gaugePositions, std::vector<int>{});
}

struct DigestCase {
    const char *name;
    QByteArray bytes;
    const char *digest;
};

class Digest : public ::testing::TestWithParam<DigestCase> {};

// Known MD5 values; the stream stands at its end on entry and is digested from its start.
TEST_P(Digest, IsTheUpperCaseHexOfTheWholeStream) {
    QBuffer stream;
    stream.setData(GetParam().bytes);
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    // As in Write, the stream stands at its end, so the digest must seek back to the start to
    // cover the whole stream.
    stream.seek(stream.size());

    EXPECT_EQ(StreamDigestHex(stream), QString::fromLatin1(GetParam().digest));
}

INSTANTIATE_TEST_SUITE_P(
    Md5, Digest,
    ::testing::Values(DigestCase{"Empty", QByteArray(), "D41D8CD98F00B204E9800998ECF8427E"},
                      DigestCase{"Abc", QByteArray("abc"), "900150983CD24FB0D6963F7D28E17F72"},
                      DigestCase{"MessageDigest", QByteArray("message digest"), "F96B697D7CB7938D525A2F31AAF161D0"},
                      DigestCase{"AMillionAs", QByteArray(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21"}),
    CaseName());

}  // namespace
