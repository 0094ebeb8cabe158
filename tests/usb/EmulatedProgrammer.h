// SPDX-License-Identifier: GPL-3.0-or-later
// The programmer as a USB device for tests without hardware: a umockdev
// testbed carries its sysfs entry, descriptors and device node, and answers
// the usbfs ioctls that libusb makes by handing the bulk OUT transfers to the
// simulator's firmware and filling the bulk IN transfers with its replies.
//
// The testbed must exist before libusb reads the bus, and the test program
// must run with umockdev's preload library (linked in, or umockdev-wrapper).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ChipModel.h"
#include "Firmware.h"

using UMockdevTestbed = struct _UMockdevTestbed;
using UMockdevIoctlBase = struct _UMockdevIoctlBase;
using UMockdevIoctlClient = struct _UMockdevIoctlClient;
using UMockdevIoctlData = struct _UMockdevIoctlData;

namespace usbtest {

struct ProgrammerOptions {
    std::uint16_t vendorId = 0x1209;
    std::uint16_t productId = 0x4b51;
    // Empty: "KQX-" with the bus and device number, so no two programmers
    // share a device path; nullopt: no iSerialNumber. In UTF-8, as sysfs
    // shows it; at most 126 UTF-16 characters fit a string descriptor.
    std::optional<std::string> serial = "";
    std::optional<std::string> product = "Kestro QX";  // nullopt: no iProduct
    int bus = 1;
    // Ports from the root hub down: "2.3" is the device Linux names 1-2.3
    // on bus 1 (the hubs on the way are added as well).
    std::string ports = "1";
    std::optional<std::uint8_t> bulkOut = 0x01;  // nullopt: no such endpoint
    std::optional<std::uint8_t> bulkIn = 0x81;
    std::optional<std::uint8_t> interruptIn = std::nullopt;  // listed before the bulk endpoints
    bool fullSpeed = false;                // 64-byte bulk packets, as the real programmer has; else high speed, 512
    bool kernelDriver = false;             // interface 0 held by a kernel driver
    bool refuseOpen = false;               // the device node cannot be opened
    const sim::ChipModel *chip = nullptr;  // nullptr: the first of sim::ChipModels()
};

class UsbTestbed;

// Whether UTF-8 `text` fits a string descriptor: 126 UTF-16 characters.
bool FitsStringDescriptor(const std::string &text);

class EmulatedProgrammer {
public:
    EmulatedProgrammer(UsbTestbed &testbed, const ProgrammerOptions &options);
    ~EmulatedProgrammer();
    EmulatedProgrammer(const EmulatedProgrammer &) = delete;
    EmulatedProgrammer &operator=(const EmulatedProgrammer &) = delete;

    sim::Firmware &Firmware() {
        return firmware_;
    }
    const ProgrammerOptions &Options() const {
        return options_;
    }
    // The name Linux gives it, e.g. "1-2.3", and its node, e.g. "/dev/bus/usb/001/004".
    std::string PortLocation() const;
    std::string DeviceNode() const;

    // The next transfer on this endpoint stalls; it stays halted until the
    // host clears it, as a real endpoint does.
    void StallOnce(std::uint8_t endpoint);
    // Clearing a halt keeps the host waiting this long, as a slow device
    // does; Linux gives it up to 5 s.
    void SetClearDelay(std::chrono::milliseconds delay);
    // Halts cleared by the host so far.
    std::size_t Clears() const;
    // Bulk IN transfers stay pending (until the host cancels them).
    void SetSilent(bool silent);
    // Pending and later transfers fail as on a vanished device, and the
    // device leaves sysfs with a remove event.
    void Unplug();

    // Bulk IN transfers submitted and not yet answered.
    std::size_t PendingReads() const;

    bool KernelDriverBound() const;
    bool InterfaceClaimed() const;

private:
    struct Urb;
    static int OnIoctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, void *self);
    bool HandleIoctl(UMockdevIoctlClient *client);
    void SubmitUrb(UMockdevIoctlClient *client);
    void ReapUrb(UMockdevIoctlClient *client);
    void DiscardUrb(UMockdevIoctlClient *client);
    void CompleteControl(Urb &urb);
    void FillPendingReads();
    std::vector<std::uint8_t> Descriptors() const;
    std::vector<std::uint8_t> StringDescriptor(std::uint8_t index) const;
    unsigned BulkPacket() const;

    UsbTestbed &testbed_;
    const ProgrammerOptions options_;
    sim::Firmware firmware_;
    int devnum_ = 0;
    std::optional<std::string> serial_;
    std::string sysPath_;
    UMockdevIoctlBase *handler_ = nullptr;

    mutable std::mutex mutex_;
    std::deque<Urb> pending_;    // submitted, waiting for the device
    std::deque<Urb> completed_;  // waiting to be reaped
    std::deque<sim::Message> replies_;
    std::size_t replyOffset_ = 0;  // bytes of replies_.front() already sent
    std::optional<std::uint8_t> filler_;
    std::set<std::uint8_t> halted_;
    std::chrono::milliseconds clearDelay_{0};
    std::size_t clears_ = 0;
    bool silent_ = false;
    bool gone_ = false;
    bool removed_ = false;
    bool driverBound_ = false;
    bool claimed_ = false;
};

// One per test: umockdev allows a single testbed in a process at a time.
class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed &) = delete;
    UsbTestbed &operator=(const UsbTestbed &) = delete;

    EmulatedProgrammer &Add(const ProgrammerOptions &options = {});

private:
    friend class EmulatedProgrammer;
    // Adds the root hub and the hubs down to the parent of `location`
    // (e.g. "1-2.3"); returns the parent's sysfs path.
    std::string EnsureHubs(int bus, const std::string &location);
    void AddDevice(const std::string &sysPath, int bus, int devnum, const std::vector<std::uint8_t> &descriptors,
                   const std::map<std::string, std::string> &attributes);
    int NextDevnum(int bus);

    UMockdevTestbed *testbed_ = nullptr;
    std::map<int, int> lastDevnum_;
    std::map<std::string, std::string> hubs_;  // Linux name -> sysfs path
    std::vector<std::unique_ptr<EmulatedProgrammer>> programmers_;
};

}  // namespace usbtest
