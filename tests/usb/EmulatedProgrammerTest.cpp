// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated programmer seen through plain libusb calls, as the USB
// backend will see it: found on the bus, opened, claimed, and answering
// frames with the firmware's replies.
#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "EmulatedProgrammer.h"

namespace {

constexpr unsigned kTimeoutMs = 10000;  // a bound, never reached when things work
// The identify frame; the emulated firmware answers it with IdentifyReply, whose first byte
// repeats this one.
const std::vector<std::uint8_t> kIdentify = {0x20, 0xFF, 0xFF, 0xFF};

// Devices are added to testbed_ before Start; TearDown closes the handle and libusb before
// testbed_, a member, is destroyed, so the emulated devices outlive libusb's use of them.
class EmulatedProgrammerTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (handle_) libusb_close(handle_);
        if (context_) libusb_exit(context_);
    }

    // libusb reads the bus when it starts: add the devices first.
    void Start() {
        ASSERT_EQ(libusb_init(&context_), 0);
    }

    // Matches on the device descriptor's ids and takes a reference to each match, since freeing
    // the list with 1 drops the list's own references; callers unref what they get.
    std::vector<libusb_device *> Programmers(std::uint16_t vendorId = 0x1209, std::uint16_t productId = 0x4b51) {
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        std::vector<libusb_device *> found;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            libusb_get_device_descriptor(list[i], &descriptor);
            if (descriptor.idVendor == vendorId && descriptor.idProduct == productId) {
                found.push_back(libusb_ref_device(list[i]));
            }
        }
        libusb_free_device_list(list, 1);
        return found;
    }

    // Expects exactly one programmer with the default ids.
    void OpenOnly() {
        const std::vector<libusb_device *> found = Programmers();
        ASSERT_EQ(found.size(), 1u);
        ASSERT_EQ(libusb_open(found[0], &handle_), 0);
        libusb_unref_device(found[0]);
    }

    void OpenAndClaim() {
        ASSERT_NO_FATAL_FAILURE(OpenOnly());
        ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
        // Selecting alternate setting 0 sends SETINTERFACE, which the emulation accepts only for
        // interface 0, setting 0.
        ASSERT_EQ(libusb_set_interface_alt_setting(handle_, 0, 0), 0);
    }

    int Write(std::vector<std::uint8_t> bytes, std::uint8_t endpoint = 0x01) {
        int moved = 0;
        const int status =
            libusb_bulk_transfer(handle_, endpoint, bytes.data(), static_cast<int>(bytes.size()), &moved, kTimeoutMs);
        // Bytes written, or the negative libusb error.
        return status == 0 ? moved : status;
    }

    // Returns the bytes read, or fails the test with libusb's error.
    std::vector<std::uint8_t> Read(int length, int expectStatus = 0, std::uint8_t endpoint = 0x81) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
        int moved = 0;
        // EXPECT rather than ASSERT, so a wrong status is recorded and the bytes moved so far are
        // still returned.
        EXPECT_EQ(libusb_bulk_transfer(handle_, endpoint, bytes.data(), length, &moved, kTimeoutMs), expectStatus)
            << libusb_error_name(expectStatus);
        bytes.resize(static_cast<std::size_t>(moved));
        return bytes;
    }

    std::vector<std::uint8_t> IdentifyReply() const {
        const sim::ChipModel &chip = sim::ChipModels().front();
        // First byte of the identify frame, the first chip model's two ID bytes, then 0; it holds
        // only for a programmer added without a chip.
        return {0x20, chip.id90[0], chip.id90[1], 0x00};
    }

    usbtest::UsbTestbed testbed_;
    libusb_context *context_ = nullptr;
    libusb_device_handle *handle_ = nullptr;
};

TEST_F(EmulatedProgrammerTest, IdentifyRoundTripThroughBulkEndpoints) {
    usbtest::EmulatedProgrammer &programmer = testbed_.Add();
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    EXPECT_TRUE(programmer.InterfaceClaimed());
    EXPECT_EQ(Write(kIdentify), 4);
    EXPECT_EQ(Read(512), IdentifyReply());

    std::array<unsigned char, 64> text{};
    libusb_device_descriptor descriptor{};
    ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(handle_), &descriptor), 0);
    // The ASCII helper reads string index 0 for a language first, then the product string, so both
    // paths of StringDescriptor run.
    const int length = libusb_get_string_descriptor_ascii(handle_, descriptor.iProduct, text.data(), text.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text.data()), static_cast<std::size_t>(std::max(length, 0))),
              "Kestro QX");
    EXPECT_EQ(libusb_release_interface(handle_, 0), 0);
    EXPECT_FALSE(programmer.InterfaceClaimed());
}

TEST_F(EmulatedProgrammerTest, PlacesDevicesOnTheirPortsAndIgnoresNoOne) {
    // Ports 2.3 puts hub 1-2 between the root hub and the device; the third device has other ids,
    // so the default query skips it and only the second query finds it.
    testbed_.Add({.serial = "B", .ports = "2.3"});
    testbed_.Add({.serial = "A", .ports = "10"});
    testbed_.Add({.vendorId = 0x046d, .productId = 0xc077, .ports = "4"});
    Start();
    std::vector<std::vector<std::uint8_t>> paths;
    for (libusb_device *device : Programmers()) {
        std::array<std::uint8_t, 7> ports{};
        const int depth = libusb_get_port_numbers(device, ports.data(), ports.size());
        paths.emplace_back(ports.begin(), ports.begin() + std::max(depth, 0));
        EXPECT_EQ(libusb_get_bus_number(device), 1);
        libusb_unref_device(device);
    }
    // Sorted, since the order devices are listed in is not fixed.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::vector<std::uint8_t>>{{2, 3}, {10}}));
    const std::vector<libusb_device *> other = Programmers(0x046d, 0xc077);
    EXPECT_EQ(other.size(), 1u);
    for (libusb_device *device : other) libusb_unref_device(device);
}

TEST_F(EmulatedProgrammerTest, EndpointsAtOtherAddressesBesideAnInterruptEndpoint) {
    // The interrupt endpoint comes first in the descriptor, before the bulk ones.
    testbed_.Add({.bulkOut = 0x02, .bulkIn = 0x86, .interruptIn = 0x83});
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    libusb_config_descriptor *config = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(libusb_get_device(handle_), &config), 0);
    const libusb_interface_descriptor &interface = config->interface[0].altsetting[0];
    ASSERT_EQ(interface.bNumEndpoints, 3);
    EXPECT_EQ(interface.endpoint[0].bEndpointAddress, 0x83);
    EXPECT_EQ(interface.endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_INTERRUPT);
    libusb_free_config_descriptor(config);

    EXPECT_EQ(Write(kIdentify, 0x02), 4);
    EXPECT_EQ(Read(512, 0, 0x86), IdentifyReply());
    // No endpoint 0x01 exists here, so the submit fails with ENOENT, seen as LIBUSB_ERROR_IO.
    EXPECT_EQ(Write(kIdentify, 0x01), LIBUSB_ERROR_IO);
}

TEST_F(EmulatedProgrammerTest, KernelDriverHoldsTheInterfaceUntilDetached) {
    usbtest::EmulatedProgrammer &programmer = testbed_.Add({.kernelDriver = true});
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenOnly());
    // GETDRIVER reports a driver, so the claim fails until the detach unbinds it; after the
    // release, the attach rebinds because the interface is no longer claimed.
    EXPECT_EQ(libusb_kernel_driver_active(handle_, 0), 1);
    EXPECT_EQ(libusb_claim_interface(handle_, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_detach_kernel_driver(handle_, 0), 0);
    EXPECT_FALSE(programmer.KernelDriverBound());
    EXPECT_EQ(libusb_claim_interface(handle_, 0), 0);
    EXPECT_EQ(libusb_release_interface(handle_, 0), 0);
    EXPECT_EQ(libusb_attach_kernel_driver(handle_, 0), 0);
    EXPECT_TRUE(programmer.KernelDriverBound());
}

TEST_F(EmulatedProgrammerTest, RefusedOpenStillListsTheDevice) {
    testbed_.Add({.refuseOpen = true});
    Start();
    const std::vector<libusb_device *> found = Programmers();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_LT(libusb_open(found[0], &handle_), 0);
    libusb_unref_device(found[0]);
}

TEST_F(EmulatedProgrammerTest, StalledEndpointFailsUntilCleared) {
    usbtest::EmulatedProgrammer &programmer = testbed_.Add();
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    // The halt stays until cleared: the identify reply stays queued through both failed reads and
    // arrives after the clear.
    programmer.StallOnce(0x81);
    EXPECT_EQ(Write(kIdentify), 4);
    Read(512, LIBUSB_ERROR_PIPE);
    Read(512, LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_clear_halt(handle_, 0x81), 0);
    EXPECT_EQ(Read(512), IdentifyReply());

    // An OUT stall fails the write before the firmware sees it, so only the second identify yields
    // a reply.
    programmer.StallOnce(0x01);
    EXPECT_EQ(Write(kIdentify), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_clear_halt(handle_, 0x01), 0);
    EXPECT_EQ(Write(kIdentify), 4);
    EXPECT_EQ(Read(512), IdentifyReply());
}

TEST_F(EmulatedProgrammerTest, ReplyLongerThanTheBufferOverflowsUnlessWholePackets) {
    usbtest::EmulatedProgrammer &programmer = testbed_.Add();
    // The identify reply grows to 1004 bytes, 4 plus 1000 of padding, just under two 512-byte
    // packets.
    programmer.Firmware().SetFaults({.replyPadding = 1000});
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    EXPECT_EQ(Write(kIdentify), 4);
    // The packet that overflowed is lost; the rest of the reply stays.
    EXPECT_EQ(Read(100, LIBUSB_ERROR_OVERFLOW).size(), 0u);
    EXPECT_EQ(Read(512), std::vector<std::uint8_t>(1004 - 512, 0));
    EXPECT_EQ(Write(kIdentify), 4);
    // 512 is whole packets, so it fits without overflow and takes exactly the first 512 bytes; the
    // next read gets the remaining 492.
    const std::vector<std::uint8_t> first = Read(512);
    ASSERT_EQ(first.size(), 512u);
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.begin() + 4), IdentifyReply());
    EXPECT_EQ(Read(1024).size(), 1004u - 512u);
}

TEST_F(EmulatedProgrammerTest, SilentDeviceLeavesTheReadToTheTimeout) {
    usbtest::EmulatedProgrammer &programmer = testbed_.Add();
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    programmer.SetSilent(true);
    EXPECT_EQ(Write(kIdentify), 4);
    std::vector<std::uint8_t> bytes(64);
    int moved = -1;
    // After 50 ms libusb discards the pending read, which completes with -ENOENT and no bytes; the
    // reply stays queued for the next read.
    EXPECT_EQ(libusb_bulk_transfer(handle_, 0x81, bytes.data(), 64, &moved, 50), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(moved, 0);
    programmer.SetSilent(false);
    EXPECT_EQ(Read(512), IdentifyReply());
}

TEST_F(EmulatedProgrammerTest, UnplugFailsTheTransfersAndLeavesTheBus) {
    usbtest::EmulatedProgrammer &programmer = testbed_.Add();
    Start();
    ASSERT_NO_FATAL_FAILURE(OpenAndClaim());
    // An asynchronous read is left pending so the unplug has a transfer to fail; the event loop
    // then reaps it with -ESHUTDOWN, seen as LIBUSB_TRANSFER_NO_DEVICE.
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    std::vector<std::uint8_t> bytes(64);
    int done = 0;
    libusb_fill_bulk_transfer(
        transfer, handle_, 0x81, bytes.data(), 64, [](libusb_transfer *t) { *static_cast<int *>(t->user_data) = 1; },
        &done, kTimeoutMs);
    ASSERT_EQ(libusb_submit_transfer(transfer), 0);
    programmer.Unplug();
    while (!done) libusb_handle_events_completed(context_, &done);
    EXPECT_EQ(transfer->status, LIBUSB_TRANSFER_NO_DEVICE);
    libusb_free_transfer(transfer);
    // Once gone, the submit itself fails with ENODEV.
    EXPECT_EQ(Write(kIdentify), LIBUSB_ERROR_NO_DEVICE);
    libusb_close(handle_);
    handle_ = nullptr;
    // After the removal the programmer is no longer listed.
    EXPECT_TRUE(Programmers().empty());
}

}  // namespace
