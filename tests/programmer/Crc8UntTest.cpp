// SPDX-License-Identifier: GPL-3.0-or-later
// The table CRC-8 of the pin-mode frames, the three frames and what counts
// as the programmer's acceptance, and the exchange against a simulator.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "Crc8Unt.h"
#include "PinModes.h"
#include "SimulatedChip.h"
#include "WireTraffic.h"

namespace {

using named_cases::PrintTo;

// Checks the table-driven CRC-8 used for the pin-mode frames, the three frames built from it and
// the test that decides whether a programmer's reply counts as acceptance. Each of the 256 table
// entries is compared with a bitwise computation of the same CRC. The table routine is then
// checked on known strings, on zero, negative and one-byte counts, and through its check
// companion. The last group runs ConfigurePinMode against the connected simulator and checks what
// it sends, what it keeps in its buffer and what it logs. It covers a good reply, a wrong echo and
// a device that has stopped.
std::uint8_t CrcOfText(const char *text) {
    return Crc8TableCalc(reinterpret_cast<const std::uint8_t *>(text), static_cast<std::int32_t>(std::strlen(text)));
}

// Polynomial 0xFF, most significant bit first, worked bit by bit.
std::uint8_t BitwiseCrcOfByte(std::uint8_t byte) {
    // The CRC of a single byte starts from the byte itself, which is what a table lookup from an
    // initial CRC of zero gives.
    std::uint8_t crc = byte;
    // Eight shifts move each bit out at the top; when the bit leaving was set, the shifted value
    // is XORed with the polynomial 0xFF.
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0xFF : crc << 1);
    return crc;
}

TEST(Crc8Table, EveryEntryIsTheCrcOfItsByte) {
    for (int byte = 0; byte < 256; ++byte) {
        // Each of the 256 entries is checked on its own, so a single wrong entry is reported with
        // its index.
        EXPECT_EQ(Crc8Table[static_cast<std::size_t>(byte)], BitwiseCrcOfByte(static_cast<std::uint8_t>(byte)))
            << "entry " << byte;
    }
}

TEST(Crc8TableCalc, CheckValuesAndCounts) {
    // The standard "123456789" check string and "abc" pin down the whole routine, not just the
    // table.
    EXPECT_EQ(CrcOfText("123456789"), 0x7F);
    EXPECT_EQ(CrcOfText("abc"), 0x65);
    const std::uint8_t data[] = {0x31, 0x32};
    EXPECT_EQ(Crc8TableCalc(data, 0), 0);
    // A count of zero or below reads no bytes and leaves the initial CRC of 0.
    EXPECT_EQ(Crc8TableCalc(data, -1), 0);
    // With an initial CRC of 0, one byte's CRC is exactly its table entry.
    EXPECT_EQ(Crc8TableCalc(data, 1), Crc8Table[0x31]);
    EXPECT_TRUE(Crc8TableCheck(reinterpret_cast<const std::uint8_t *>("abc"), 3, 0x65));
    // The check passes only when the given value equals the computed CRC; 0x66 differs from 0x65
    // by one bit and is rejected.
    EXPECT_FALSE(Crc8TableCheck(reinterpret_cast<const std::uint8_t *>("abc"), 3, 0x66));
}

struct FrameCase {
    const char *name;
    PinMode mode;
    sim::Message frame;
};

sim::Message AsMessage(const PinModeFrame &frame) {
    // Copies the fixed eight-byte frame into a message so it compares directly with what the
    // firmware recorded.
    return {frame.begin(), frame.end()};
}

class PinModeFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(PinModeFrames, CarryTheModeAndTheCrcOfTheirFirstSevenBytes) {
    // Each built frame must match the expected frame constant byte for byte, mode byte and
    // trailing CRC included.
    EXPECT_EQ(AsMessage(BuildPinModeFrame(GetParam().mode)), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(Modes, PinModeFrames,
                         ::testing::Values(FrameCase{"MX25L", PinMode::MX25L, kMx25lPinModeFrame},
                                           FrameCase{"Smbus24CX", PinMode::Smbus24CX, kSmbus24cxPinModeFrame},
                                           FrameCase{"Io24CX", PinMode::Io24CX, kIo24cxPinModeFrame}),
                         CaseName());

struct ReplyCase {
    const char *name;
    PinMode mode;
    PinModeFrame buffer;
    bool accepted;
};

class PinModeReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(PinModeReplies, AreCheckedAtTheirFixedPositions) {
    EXPECT_EQ(PinModeReplyAccepted(GetParam().mode, GetParam().buffer), GetParam().accepted);
}

// Every accepted reply starts with 0xFE, and its expected bytes sit at fixed positions. A reply
// that merely echoes the frame back, with those bytes moved, is rejected. For Io24CX the middle
// bytes may be anything as long as the last byte is their CRC: 0x11 and 0x22 pass with their own
// CRC, while 0x85 in place of 0x84 fails.
INSTANTIATE_TEST_SUITE_P(
    Replies, PinModeReplies,
    ::testing::Values(
        ReplyCase{"MX25LAccepted", PinMode::MX25L, {0xFE, 0, 0, 0, 0x18, 0x20, 0xC2, 0x00}, true},
        ReplyCase{"MX25LUnchangedEcho", PinMode::MX25L, {0xFE, 0x18, 0x20, 0xC2, 0x00, 0x00, 0x00, 0x8B}, false},
        ReplyCase{"MX25LWrongCommand", PinMode::MX25L, {0xFD, 0, 0, 0, 0x18, 0x20, 0xC2, 0x00}, false},
        ReplyCase{"SmbusAccepted", PinMode::Smbus24CX, {0xFE, 0, 0, 0x24, 0x24, 0x24, 0x00, 0x76}, true},
        ReplyCase{"SmbusUnchangedEcho", PinMode::Smbus24CX, {0xFE, 0x24, 0x24, 0x24, 0x00, 0x04, 0x00, 0x1B}, false},
        ReplyCase{"IoAcceptedWithItsCrc", PinMode::Io24CX, {0xFE, 0, 0, 0x24, 0, 0, 0, 0x84}, true},
        ReplyCase{"IoOtherBytesWithTheirCrc", PinMode::Io24CX, {0xFE, 0x11, 0x22, 0x24, 0, 0, 0, 0x2D}, true},
        ReplyCase{"IoWrongCrc", PinMode::Io24CX, {0xFE, 0, 0, 0x24, 0, 0, 0, 0x85}, false},
        ReplyCase{"IoUnchangedEcho", PinMode::Io24CX, {0xFE, 0x24, 0x00, 0x00, 0x00, 0x04, 0x00, 0xD8}, false}),
    CaseName());

struct ExchangeCase {
    const char *name;
    PinMode mode;
    sim::Message frame;
    const char *successLine;
    PinModeFrame reply;
};

class ConfigurePinModeTest : public ConnectedProgrammer, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ConfigurePinModeTest, SendsTheFrameAndLogsTheAcceptance) {
    const ExchangeCase &c = GetParam();
    // One call sends the frame, reads the reply into the outcome's buffer and decides acceptance
    // from it.
    const PinModeOutcome outcome = ConfigurePinMode(host_, c.mode);
    // Exactly one frame reaches the firmware, so no retry or second command follows the reply.
    EXPECT_EQ(simulator_->firmware().Received(), std::vector<sim::Message>{c.frame});
    EXPECT_EQ(AsMessage(outcome.sent), c.frame);
    EXPECT_EQ(outcome.buffer, c.reply);
    EXPECT_TRUE(outcome.accepted);
    // An accepted reply logs exactly one line, the success line of its mode.
    EXPECT_EQ(host_.log, QStringList{QString::fromUtf8(c.successLine)});
}

TEST_P(ConfigurePinModeTest, LogsNothingForAWrongReply) {
    // With the wrong-echo fault the reply does not start with 0xFE, so it is not accepted and no
    // line is logged.
    simulator_->firmware().SetFaults({.wrongEcho = true});
    const PinModeOutcome outcome = ConfigurePinMode(host_, GetParam().mode);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_NE(outcome.buffer[0], 0xFE);
    EXPECT_EQ(host_.log, QStringList{});
}

TEST_P(ConfigurePinModeTest, KeepsTheFrameWhenNothingCanBeSent) {
    simulator_->Stop();
    const PinModeOutcome outcome = ConfigurePinMode(host_, GetParam().mode);
    EXPECT_FALSE(outcome.accepted);
    // Without a reply, nothing overwrites the buffer, so it still holds the frame that was to be
    // sent.
    EXPECT_EQ(AsMessage(outcome.buffer), GetParam().frame);
    EXPECT_EQ(host_.log, QStringList{});
}

// Each mode pairs its frame with its own success line and the reply the simulator gives when it
// accepts.
INSTANTIATE_TEST_SUITE_P(Modes, ConfigurePinModeTest,
                         ::testing::Values(ExchangeCase{"MX25L",
                                                        PinMode::MX25L,
                                                        kMx25lPinModeFrame,
                                                        "配置MX25L12845引脚成功!",
                                                        {0xFE, 0, 0, 0, 0x18, 0x20, 0xC2, 0x00}},
                                           ExchangeCase{"Smbus24CX",
                                                        PinMode::Smbus24CX,
                                                        kSmbus24cxPinModeFrame,
                                                        "配置ATMEL 24CXX引脚成功!",
                                                        {0xFE, 0, 0, 0x24, 0x24, 0x24, 0x00, 0x76}},
                                           ExchangeCase{"Io24CX",
                                                        PinMode::Io24CX,
                                                        kIo24cxPinModeFrame,
                                                        "测试CRC成功!",
                                                        {0xFE, 0, 0, 0x24, 0, 0, 0, 0x84}}),
                         CaseName());

}  // namespace
