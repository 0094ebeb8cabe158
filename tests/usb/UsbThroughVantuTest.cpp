// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped library reaching emulated programmers through its USB backend,
// with an isolated device registry, through its exports only.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "EmulatedProgrammer.h"
#include "ScopedVariable.h"
#include "Simulator.h"
#include "Vantu.h"

namespace {

using named_cases::PrintTo;
using sim::Message;
using usbtest::EmulatedProgrammer;
using usbtest::ProgrammerOptions;

const Message kIdentify = {0x20, 0xFF, 0xFF, 0xFF};
const Message kEcho = {0x64, 0xFF, 0xFF, 0xFF};
const Message kEchoReply = {0x64, 0x0B, 0x16, 0x21};

Message IdentifyReply(const EmulatedProgrammer &programmer) {
    const sim::ChipModel &chip = programmer.Options().chip ? *programmer.Options().chip : sim::ChipModels().front();
    return {0x20, chip.id90[0], chip.id90[1], 0x00};
}

// The device path of a USB member with the built-in id.
std::string UsbPath(const std::string &instance) {
    return "usb#vid_1209&pid_4b51#" + instance + "#{37538c66-9584-42d3-9632-ebad0a230d13}";
}

int32_t Count() {
    int32_t count = -1;
    Vantu_GetNumDevices(&count);
    return count;
}

std::optional<std::string> Text(int32_t index, int32_t option) {
    char text[256] = {};
    if (Vantu_GetProductString(index, text, option) != VANTU_OK) return std::nullopt;
    return std::string(text);
}

std::vector<std::string> Instances() {
    std::vector<std::string> instances;
    const int32_t count = Count();
    for (int32_t index = 0; index < count; ++index) {
        instances.push_back(Text(index, VANTU_TEXT_INSTANCE_ID).value_or("?"));
    }
    return instances;
}

bool Write(const Message &bytes) {
    std::uint32_t written = 0;
    return Vantu_DeviceWrite(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written, 0) == 1 &&
           written == bytes.size();
}

std::optional<Message> Read(std::uint32_t length) {
    Message reply(length);
    std::uint32_t read = 0;
    if (Vantu_DeviceRead(reply.data(), length, &read, 0) != 1) return std::nullopt;
    reply.resize(read);
    return reply;
}

std::optional<Message> Exchange(const Message &frame) {
    if (!Write(frame)) return std::nullopt;
    return Read(64);
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// One process-wide testbed (umockdev allows one), kept past the library's
// unload: the library keeps its handles until then and an ioctl on a node
// whose handler is gone never returns. Each test plugs its programmers in
// and has them unplugged when it ends.
class UsbThroughVantu : public ::testing::Test {
protected:
    ~UsbThroughVantu() override {
        Vantu_CloseDevice();
        for (EmulatedProgrammer *programmer : plugged_) programmer->Unplug();
    }

    EmulatedProgrammer &Plug(const ProgrammerOptions &options = {}) {
        static auto *testbed = new usbtest::UsbTestbed;
        EmulatedProgrammer &programmer = testbed->Add(options);
        plugged_.push_back(&programmer);
        return programmer;
    }

    ScopedVariable ids_{"VANTU_USB_IDS", ""};
    ScopedVariable idsFile_{"VANTU_USB_IDS_FILE", "/dev/null"};
    ScopedVariable trace_{"VANTU_TRACE", "0"};
    std::vector<EmulatedProgrammer *> plugged_;
};

// --- Enumeration ---

struct IdListCase {
    const char *name;
    const char *variable;  // VANTU_USB_IDS
    const char *file;      // the id file's content
    std::vector<std::string> members;
};

class IdListThroughVantu : public UsbThroughVantu, public ::testing::WithParamInterface<IdListCase> {};

// Three devices: the built-in id, another programmer's id and one of neither.
TEST_P(IdListThroughVantu, CountsTheDevicesOfTheList) {
    const IdListCase &test = GetParam();
    const std::string file = ::testing::TempDir() + "usb-ids-" + test.name;
    std::ofstream(file) << test.file;
    const ScopedVariable variable("VANTU_USB_IDS", test.variable);
    const ScopedVariable idsFile("VANTU_USB_IDS_FILE", file);
    Plug({.serial = "builtin", .ports = "1"});
    Plug({.vendorId = 0x0483, .productId = 0x5720, .serial = "other", .ports = "2"});
    Plug({.vendorId = 0x16c0, .productId = 0x05dc, .serial = "third", .ports = "3"});
    EXPECT_EQ(Instances(), test.members);
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, IdListThroughVantu,
    ::testing::Values(IdListCase{"BuiltInOnly", "", "", {"builtin"}},
                      IdListCase{"VariableReplacesTheList", "0483:5720", "16c0:05dc\n", {"other"}},
                      IdListCase{"VariableWithBlanksAndCase", " 0483:5720 ,16C0:05DC ", "", {"other", "third"}},
                      IdListCase{"VariableMalformedItemSkipped", "zz,0483:5720,1209", "", {"other"}},
                      IdListCase{"FileAddsToTheBuiltIn",
                                 "",
                                 "# bench programmers\n\n0483:5720\nnot an id\n 16C0:05DC  # the third\n",
                                 {"builtin", "other", "third"}},
                      IdListCase{"FileOfNothingButComments", "", "# 0483:5720\n\n   \n", {"builtin"}},
                      IdListCase{"FileWithAByteOrderMark",
                                 "",
                                 "\xEF\xBB\xBF"
                                 "0483:5720\n",
                                 {"builtin", "other"}}),
    CaseName());

TEST_F(UsbThroughVantu, TracesWhyADeviceIsTakenOrSkipped) {
    const std::string file = ::testing::TempDir() + "usb-ids-traced";
    std::string longLine;
    for (int i = 0; i < 200; ++i) longLine += "\xE4\xB8\xAD";  // U+4E2D, three bytes
    std::ofstream(file) << "0483:5720\nnot an id\n" << longLine << "\n";
    const ScopedVariable idsFile("VANTU_USB_IDS_FILE", file);
    const ScopedVariable trace("VANTU_TRACE", "1");
    Plug({.serial = "taken", .ports = "1"});
    Plug({.vendorId = 0x16c0, .productId = 0x05dc, .ports = "4"});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Count(), 1);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("vantu: " + file + ": malformed line \"not an id\" skipped\n"), std::string::npos) << lines;
    // The long line's trace is cut to 511 bytes at a character's start.
    const std::string cutPrefix = file + ": malformed line \"";
    const std::size_t wholeCharacters = (511 - 3 - cutPrefix.size()) / 3;
    EXPECT_NE(lines.find("vantu: " + cutPrefix + longLine.substr(0, 3 * wholeCharacters) + "...\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("vantu: USB device 1-1 1209:4b51: taken as " + UsbPath("taken") + "\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("vantu: USB device 1-4 16c0:05dc: skipped, not in the id list\n"), std::string::npos) << lines;
    std::filesystem::remove(file);
}

// The file is read no further than 64 KiB, and never up to half a line: a
// cut "0483:57201" would be another id.
TEST_F(UsbThroughVantu, AnIdFileOver64KiBIsCutAtALineEndAndTraced) {
    const std::string file = ::testing::TempDir() + "usb-ids-large";
    std::string content = "16c0:05dc\n";
    while (content.size() < 65536 - 5) content += "# " + std::string(60, '-') + "\n";
    content.resize(65536 - 5);
    content += "\n0483:57201\n";
    std::ofstream(file) << content;
    const ScopedVariable idsFile("VANTU_USB_IDS_FILE", file);
    const ScopedVariable trace("VANTU_TRACE", "1");
    Plug({.serial = "builtin", .ports = "1"});
    Plug({.vendorId = 0x0483, .productId = 0x5720, .serial = "other", .ports = "2"});
    Plug({.vendorId = 0x16c0, .productId = 0x05dc, .serial = "third", .ports = "3"});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Instances(), (std::vector<std::string>{"builtin", "third"}));
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("vantu: " + file + ": larger than 65536 bytes, read up to the last line end within them\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("malformed"), std::string::npos) << lines;
    std::filesystem::remove(file);
}

// A FIFO in place of the id file would block a plain open for ever.
TEST_F(UsbThroughVantu, AnIdFileThatIsNoRegularFileAddsNothing) {
    const std::string fifo = ::testing::TempDir() + "usb-ids-fifo";
    std::filesystem::remove(fifo);  // what an interrupted run left
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ScopedVariable idsFile("VANTU_USB_IDS_FILE", fifo);
    Plug({.serial = "builtin", .ports = "1"});
    EXPECT_EQ(Instances(), std::vector<std::string>{"builtin"});
    std::filesystem::remove(fifo);
}

TEST_F(UsbThroughVantu, NothingIsTracedWithoutTheVariable) {
    Plug({.vendorId = 0x16c0, .productId = 0x05dc});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Bus first, then the ports number by number, whatever order they came in.
TEST_F(UsbThroughVantu, MembersInPortOrder) {
    Plug({.serial = std::nullopt, .bus = 2, .ports = "1"});
    Plug({.serial = std::nullopt, .ports = "10"});
    Plug({.serial = std::nullopt, .ports = "7.3"});  // below a hub at 1-7
    Plug({.serial = std::nullopt, .ports = "9"});
    EXPECT_EQ(Instances(), (std::vector<std::string>{"1-7.3", "1-9", "1-10", "2-1"}));
}

struct NameCase {
    const char *name;
    std::optional<std::string> serial;
    std::optional<std::string> product;
    std::string instance;
    std::string displayName;  // "path": the device path
};

class NamesThroughVantu : public UsbThroughVantu, public ::testing::WithParamInterface<NameCase> {};

// Every legal serial gives a member that opens, and that one selects.
TEST_P(NamesThroughVantu, InstanceAndDisplayName) {
    const NameCase &test = GetParam();
    EmulatedProgrammer &programmer = Plug({.serial = test.serial, .product = test.product, .ports = "5"});
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Text(0, VANTU_TEXT_INSTANCE_ID), test.instance);
    EXPECT_EQ(Text(0, VANTU_TEXT_DISPLAY_NAME), test.displayName == "path" ? UsbPath(test.instance) : test.displayName);
    const ScopedVariable instance("VANTU_INSTANCE", test.instance);
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    EXPECT_EQ(Exchange(kIdentify), IdentifyReply(programmer));
}

std::string Repeated(const std::string &text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
}

const std::string kAcute = "\u00e9";  // two bytes in UTF-8
const std::string kHan = "\u6f22";    // three

INSTANTIATE_TEST_SUITE_P(
    Devices, NamesThroughVantu,
    ::testing::Values(NameCase{"SerialKeepsItsCase", "Ab-9z", "Kestro QX", "Ab-9z", "Kestro QX"},
                      NameCase{"SerialSeparatorsReplaced", "a#b/c\\d", "Kestro QX", "a_b_c_d", "Kestro QX"},
                      NameCase{"NoSerialGivesThePort", std::nullopt, "Kestro QX", "1-5", "Kestro QX"},
                      NameCase{"NoProductShowsThePath", "S1", std::nullopt, "S1", "path"},
                      NameCase{"LongestSerialKept", "S" + Repeated(kAcute, 93), "P", "S" + Repeated(kAcute, 93), "P"},
                      NameCase{"LongerSerialShortened", Repeated(kAcute, 94), "P",
                               Repeated(kAcute, 77) + "~52483a2c4fffa3d859f7c6fc2be56bdc", "P"},
                      NameCase{"CjkSerialOf189Bytes", Repeated(kHan, 63), "P",
                               Repeated(kHan, 51) + "~6bc8d487ae4749cd091edded4deed1c8", "P"},
                      NameCase{"CjkSerialOf126Characters", Repeated(kHan, 126), "P",
                               Repeated(kHan, 51) + "~76688b009297842a7cece5e9e4197a3c", "P"},
                      NameCase{"LongProductCutBetweenCharacters", "S2", "a" + Repeated(kHan, 125), "S2",
                               "a" + Repeated(kHan, 84)}),
    CaseName());

// The program opens the last member: a programmer plugged in while a
// simulator runs is the one it uses.
TEST_F(UsbThroughVantu, RegistryMembersFirstThenUsb) {
    sim::Simulator simulator(*sim::FindChipModel("MX25L12845"));
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    EmulatedProgrammer &programmer = Plug({.serial = "usb-last", .chip = sim::FindChipModel("SST25VF016B")});
    ASSERT_EQ(Instances(), (std::vector<std::string>{"kestro-sim-0", "usb-last"}));
    ASSERT_EQ(Vantu_OpenDevice(1), VANTU_OK);
    EXPECT_EQ(Exchange(kIdentify), IdentifyReply(programmer));
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    EXPECT_EQ(Exchange(kIdentify), (Message{0x20, 0xC2, 0x17, 0x00}));
    simulator.Stop();
}

// --- Open and claim ---

struct EndpointCase {
    const char *name;
    std::optional<std::uint8_t> bulkOut;
    std::optional<std::uint8_t> bulkIn;
    std::optional<std::uint8_t> interruptIn;
    int32_t status;
};

class EndpointsThroughVantu : public UsbThroughVantu, public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(EndpointsThroughVantu, PipesFromTheDescriptors) {
    const EndpointCase &test = GetParam();
    EmulatedProgrammer &programmer =
        Plug({.bulkOut = test.bulkOut, .bulkIn = test.bulkIn, .interruptIn = test.interruptIn});
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Vantu_OpenDevice(0), test.status);
    if (test.status == VANTU_OK) {
        EXPECT_EQ(Exchange(kIdentify), IdentifyReply(programmer));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, EndpointsThroughVantu,
    ::testing::Values(EndpointCase{"Usual", 0x01, 0x81, std::nullopt, VANTU_OK},
                      EndpointCase{"OtherAddresses", 0x02, 0x86, 0x83, VANTU_OK},
                      EndpointCase{"InterruptInBesideBulkOutOnly", 0x02, std::nullopt, 0x81, VANTU_NO_READ_PIPE},
                      EndpointCase{"NoBulkOut", std::nullopt, 0x81, std::nullopt, VANTU_NO_WRITE_PIPE},
                      EndpointCase{"NoBulkIn", 0x01, std::nullopt, std::nullopt, VANTU_NO_READ_PIPE}),
    CaseName());

// The driver is detached for the claim and attached again only when the last
// of the device handle and the two pipes is gone.
TEST_F(UsbThroughVantu, KernelDriverDetachedAndAttachedAgain) {
    EmulatedProgrammer &held = Plug({.ports = "1", .kernelDriver = true});
    EmulatedProgrammer &other = Plug({.ports = "2"});
    ASSERT_EQ(Count(), 2);
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    EXPECT_FALSE(held.KernelDriverBound());
    EXPECT_TRUE(held.InterfaceClaimed());
    ASSERT_EQ(Vantu_CloseDevice(), VANTU_OK);
    EXPECT_TRUE(held.InterfaceClaimed());
    EXPECT_EQ(Exchange(kIdentify), IdentifyReply(held));

    ASSERT_EQ(Vantu_OpenDevice(1), VANTU_OK);
    EXPECT_FALSE(held.InterfaceClaimed());
    EXPECT_TRUE(held.KernelDriverBound());
    EXPECT_TRUE(other.InterfaceClaimed());
}

TEST_F(UsbThroughVantu, ReopeningKeepsOneClaim) {
    EmulatedProgrammer &programmer = Plug();
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    const std::size_t descriptors = OpenDescriptors();
    for (int again = 0; again < 3; ++again) ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(programmer.InterfaceClaimed());
    EXPECT_EQ(Exchange(kIdentify), IdentifyReply(programmer));
}

// Counted all the same, so the operator sees it; the trace says why it
// can't be used.
TEST_F(UsbThroughVantu, ADeviceThatCannotBeOpened) {
    Plug({.serial = "refusing", .refuseOpen = true});
    ASSERT_EQ(Count(), 1);
    const ScopedVariable trace("VANTU_TRACE", "1");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Vantu_OpenDevice(0), VANTU_NO_DEVICE);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("vantu: " + UsbPath("refusing") + ": open failed: LIBUSB_ERROR_"), std::string::npos) << lines;
    // Root may open any node; only an ordinary user meets the permission.
    if (geteuid() != 0) {
        EXPECT_NE(lines.find("LIBUSB_ERROR_ACCESS (no permission: install packaging/udev/60-kestro.rules"),
                  std::string::npos)
            << lines;
    }
}

// --- Transfers ---

class TransferThroughVantu : public UsbThroughVantu, public ::testing::WithParamInterface<std::uint32_t> {};

// Written bytes reach the firmware as one message; a read-unit reply of the
// same length comes back whole.
TEST_P(TransferThroughVantu, RoundTrip) {
    const std::uint32_t length = GetParam();
    EmulatedProgrammer &programmer = Plug();
    Message image(programmer.Firmware().Chip().capacity);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    programmer.Firmware().SetImage(image);
    programmer.Firmware().SetFaults({.headerLength = length});
    programmer.Firmware().SetRecording(true);
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);

    const Message sent(image.begin() + 100, image.begin() + 100 + length);
    EXPECT_TRUE(Write(sent));
    const Message readUnit = {0x13, 0x01, 0x00, 0x01};
    EXPECT_TRUE(Write(readUnit));
    EXPECT_EQ(programmer.Firmware().Received(), (std::vector<Message>{sent, readUnit}));
    EXPECT_EQ(Read(64),
              (Message{0x13, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8), 0x00}));
    EXPECT_EQ(Read(length), Message(image.begin(), image.begin() + length));
}

INSTANTIATE_TEST_SUITE_P(Lengths, TransferThroughVantu, ::testing::Values(1u, 64u, 512u, 8192u));

struct LongReplyCase {
    const char *name;
    bool fullSpeed;
    std::uint32_t length;
    std::uint32_t padding;  // bytes the reply to identify carries beyond its 4
};

class LongReplyThroughVantu : public UsbThroughVantu, public ::testing::WithParamInterface<LongReplyCase> {};

// The read fails, and the rest of the reply, which a real device still
// holds, is gone before the next exchange.
TEST_P(LongReplyThroughVantu, FailsWithoutWritingPastTheLength) {
    const LongReplyCase &test = GetParam();
    EmulatedProgrammer &programmer = Plug({.fullSpeed = test.fullSpeed});
    programmer.Firmware().SetFaults({.replyPadding = test.padding});
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    ASSERT_TRUE(Write(kIdentify));
    constexpr std::uint8_t kGuard = 0xA5;
    std::vector<std::uint8_t> buffer(test.length + 64, kGuard);
    std::uint32_t read = 99;
    EXPECT_EQ(Vantu_DeviceRead(buffer.data(), test.length, &read, 0), 0);
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(std::all_of(buffer.begin() + test.length, buffer.end(), [](std::uint8_t b) { return b == kGuard; }));
    programmer.Firmware().SetFaults({});
    EXPECT_EQ(Exchange(kEcho), kEchoReply);
}

INSTANTIATE_TEST_SUITE_P(Replies, LongReplyThroughVantu,
                         ::testing::Values(LongReplyCase{"OneByteAsked", false, 1, 1},
                                           LongReplyCase{"ShortPacket", false, 4, 60},
                                           LongReplyCase{"PastAWholePacket", false, 100, 700},
                                           // A 512-byte reply to a 100-byte read, in 64-byte packets.
                                           LongReplyCase{"FullSpeedPastTwoPackets", true, 100, 508},
                                           // Nothing marks the end of a reply of whole packets.
                                           LongReplyCase{"EndsWithAWholePacket", true, 100, 124}),
                         CaseName());

// One slow test: the read waits out the library's 10 s bound and fails.
TEST_F(UsbThroughVantu, SilentDeviceFailsAtTheBound) {
    EmulatedProgrammer &programmer = Plug();
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    ASSERT_TRUE(Write(kIdentify));
    programmer.SetSilent(true);
    EXPECT_EQ(Read(64), std::nullopt);
    EXPECT_EQ(programmer.PendingReads(), 0u);
}

class StallThroughVantu : public UsbThroughVantu, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(StallThroughVantu, ClearedOnceAndTriedAgain) {
    const std::uint8_t endpoint = GetParam();
    EmulatedProgrammer &programmer = Plug();
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    programmer.StallOnce(endpoint);
    const ScopedVariable trace("VANTU_TRACE", "1");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Exchange(kIdentify), IdentifyReply(programmer));
    const std::string lines = ::testing::internal::GetCapturedStderr();
    char stalled[32];
    std::snprintf(stalled, sizeof stalled, "endpoint 0x%02x stalled", endpoint);
    const std::size_t first = lines.find(stalled);
    EXPECT_NE(first, std::string::npos) << lines;
    EXPECT_EQ(lines.find(stalled, first + 1), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(Endpoints, StallThroughVantu, ::testing::Values(0x01, 0x81),
                         [](const ::testing::TestParamInfo<std::uint8_t> &info) {
                             return info.param == 0x01 ? std::string("BulkOut") : std::string("BulkIn");
                         });

// Linux takes up to 5 s to clear a halt. A stall late in a read's 10 s
// (7 s in, well clear of a slow start) fails the read uncleared, and the
// next transfer, stalling at once, has the time to clear it.
TEST_F(UsbThroughVantu, ALateStallIsLeftForTheNextTransferToClear) {
    using namespace std::chrono_literals;
    EmulatedProgrammer &programmer = Plug();
    programmer.SetClearDelay(5s);
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    std::thread stall([&] {
        std::this_thread::sleep_for(7s);
        programmer.StallOnce(0x81);
    });
    EXPECT_EQ(Read(64), std::nullopt);
    stall.join();
    EXPECT_EQ(programmer.Clears(), 0u);
    EXPECT_EQ(Exchange(kIdentify), IdentifyReply(programmer));
    EXPECT_EQ(programmer.Clears(), 1u);
}

// A read waiting for a reply fails as soon as the device is gone, and the
// next enumeration no longer counts it.
TEST_F(UsbThroughVantu, UnplugDuringARead) {
    EmulatedProgrammer &staying = Plug({.serial = "staying", .ports = "1"});
    EmulatedProgrammer &leaving = Plug({.serial = "leaving", .ports = "2"});
    ASSERT_EQ(Count(), 2);
    ASSERT_EQ(Vantu_OpenDevice(1), VANTU_OK);
    std::optional<Message> reply = Message{};
    std::atomic<bool> returned = false;
    std::thread reader([&] {
        reply = Read(64);
        returned = true;
    });
    while (leaving.PendingReads() == 0 && !returned) std::this_thread::yield();
    EXPECT_FALSE(returned) << "the read returned before the device left";
    leaving.Unplug();
    reader.join();
    EXPECT_EQ(reply, std::nullopt);
    EXPECT_EQ(Instances(), std::vector<std::string>{"staying"});
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    EXPECT_EQ(Exchange(kIdentify), IdentifyReply(staying));
}

}  // namespace
