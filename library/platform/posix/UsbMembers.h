// SPDX-License-Identifier: LGPL-2.1-or-later
// Programmers attached over USB, reached through libusb-1.0 (docs/usb.md):
// the matching devices as members, and their interface 0 as the device and
// its two pipes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "MemberSource.h"

struct libusb_context;
struct libusb_device;

namespace vantu {

class UsbMembers final : public MemberSource, public MemberDevices {
public:
    UsbMembers();
    ~UsbMembers() override;

    UsbMembers(const UsbMembers &) = delete;
    UsbMembers &operator=(const UsbMembers &) = delete;

    // The devices of the id list, by bus and port path.
    std::vector<std::string> PresentMembers(const Guid &interfaceClass) override;

    // The product string, as FriendlyName.
    bool Property(const std::string &devicePath, DeviceProperty property, TextBuffer &text) override;

    bool Owns(const std::string &path) const override;
    Handle Open(const std::string &path) override;
    bool Write(Handle handle, const void *buffer, std::uint32_t length, std::uint32_t *moved) override;
    bool Read(Handle handle, void *buffer, std::uint32_t length, std::uint32_t *moved) override;
    void Close(Handle handle) override;

private:
    struct Member {
        std::string devicePath;
        libusb_device *device;  // referenced until the next enumeration
        std::string product;
    };
    class Claim;
    enum class Role { Device, WritePipe, ReadPipe };
    struct OpenHandle {
        Handle handle;
        Role role;
        std::shared_ptr<Claim> claim;
    };

    bool StartLibusb();
    void ForgetMembers();
    std::shared_ptr<Claim> ClaimFor(const Member &member);
    OpenHandle *Find(Handle handle);

    libusb_context *context_ = nullptr;
    bool started_ = false;
    std::vector<Member> members_;  // of the last enumeration
    std::vector<OpenHandle> open_;
};

}  // namespace vantu
