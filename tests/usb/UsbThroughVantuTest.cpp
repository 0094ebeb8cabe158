// The shipped library reaching the emulated programmer through its USB
// backend, with an isolated device registry (no registry members).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "EmulatedProgrammer.h"
#include "Vantu.h"

namespace {

TEST(UsbThroughVantu, IdentifyOnTheLastMember) {
    ::setenv("VANTU_USB_IDS_FILE", "/dev/null", 1);
    // The library keeps its handles until it is unloaded, after the test:
    // the testbed answering them must outlive it.
    static auto *testbed = new usbtest::UsbTestbed;
    usbtest::EmulatedProgrammer &programmer = testbed->Add();
    int32_t count = 0;
    ASSERT_EQ(Vantu_GetNumDevices(&count), 0);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(Vantu_OpenDevice(count - 1), 0);
    EXPECT_TRUE(programmer.InterfaceClaimed());

    const std::vector<std::uint8_t> identify = {0x20, 0xFF, 0xFF, 0xFF};
    std::uint32_t written = 0;
    ASSERT_EQ(Vantu_DeviceWrite(identify.data(), 4, &written, 0), 1);
    EXPECT_EQ(written, 4u);
    std::vector<std::uint8_t> reply(64);
    std::uint32_t read = 0;
    ASSERT_EQ(Vantu_DeviceRead(reply.data(), 64, &read, 0), 1);
    reply.resize(read);
    const sim::ChipModel &chip = sim::ChipModels().front();
    EXPECT_EQ(reply, (std::vector<std::uint8_t>{0x20, chip.id90[0], chip.id90[1], 0x00}));
}

}  // namespace
