// SPDX-License-Identifier: GPL-3.0-or-later
// The program's main window driving an emulated USB programmer through the
// shipped library, end to end, with a registry simulator listed before it.
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include "EmulatedProgrammer.h"
#include "MainWindowFixture.h"
#include "OperationLogLines.h"
#include "ScopedVariable.h"
#include "Simulator.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

class UsbWindowTest : public MainWindowTest {
protected:
    ScopedVariable ids_{"VANTU_USB_IDS", ""};
    ScopedVariable idsFile_{"VANTU_USB_IDS_FILE", "/dev/null"};
};

// The window connects to the last member, the USB programmer: the simulator
// before it sees no traffic at all.
TEST_F(UsbWindowTest, IdentifyReadWriteAndVerifyOnTheLastMember) {
    sim::Simulator &registryMember = StartProgrammer();
    registryMember.firmware().SetRecording(true);
    // Kept past the library's unload, which still holds the device.
    static auto *testbed = new usbtest::UsbTestbed;
    usbtest::EmulatedProgrammer &programmer = testbed->Add({.chip = &Mx25l12845()});
    std::vector<std::uint8_t> image = Pattern(Mx25l12845().capacity);
    for (std::uint8_t &byte : image) byte ^= 0x5A;
    programmer.Firmware().SetImage(image);

    Window();
    EXPECT_EQ(state_.DeviceCount, 2);
    Pick("miGetID");
    EXPECT_TRUE(Log().contains(QStringLiteral("芯片ID是:17C2")));

    state_.CapacityKB = 1024;
    state_.LargeTransfer = 1;
    Pick("miReadData");
    EXPECT_EQ(Buffer().Bytes(), Bytes(image, kMiB));

    programmer.Firmware().SetImage({});
    std::vector<std::uint8_t> toProgram = Pattern(kMiB);
    for (std::uint8_t &byte : toProgram) byte = static_cast<std::uint8_t>(byte + 1);
    LoadBuffer(Bytes(toProgram, kMiB));
    const qsizetype before = Log().size();
    Pick("miWriteData");
    Pick("miTestData");
    EXPECT_EQ(Bytes(programmer.Firmware().Image(), kMiB), Bytes(toProgram, kMiB));
    const QStringList log = WithElapsedAsN(Log().mid(before));
    EXPECT_EQ(log.mid(0, 4), (QStringList{kWriteBanner, kWriting, kWritten, kElapsed}));
    EXPECT_EQ(log.last(), kSame);

    EXPECT_TRUE(registryMember.firmware().Received().empty());
}

}  // namespace
