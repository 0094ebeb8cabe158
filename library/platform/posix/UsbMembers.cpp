// SPDX-License-Identifier: LGPL-2.1-or-later
#include "UsbMembers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <libusb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Deadline.h"
#include "DeviceRegistry.h"
#include "RegularFile.h"
#include "Trace.h"
#include "UniqueDescriptor.h"
#include "UsbIdList.h"

namespace vantu {
namespace {

using posix::UniqueDescriptor;

// Every transfer, a stall retry included, ends within this bound.
constexpr int kTransferBoundMs = 10000;

// Linux gives clearing a halt up to 5 s (USB_CTRL_SET_TIMEOUT) and libusb
// can't shorten it, so a clear starts only when that much is left.
constexpr int kClearHaltMs = 5000;

// The packets of a reply follow each other at once: a pause this long ends
// what is left of an overlong one.
constexpr int kReplyPauseMs = 200;

// The rest of an overlong reply is read in pieces of about this size.
constexpr std::uint32_t kDiscardPiece = 8192;

// Port numbers below the root hub: USB allows seven tiers of hubs.
constexpr int kMaxPortDepth = 7;

// Larger id files than this are read no further.
constexpr std::size_t kIdFileLimit = 64 * 1024;

// What sysfs gives for an attribute: one page. A string descriptor holds at
// most 126 UTF-16 characters, 378 bytes in UTF-8.
constexpr std::size_t kSysfsAttributeLimit = 4096;

constexpr const char *kSysfsDevices = "/sys/bus/usb/devices/";
constexpr const char *kWritePipeSuffix = "/PIPE01";
constexpr const char *kReadPipeSuffix = "/PIPE00";

// At most `limit` bytes of the regular file at `path`; nothing when it
// can't be opened or read.
std::optional<std::string> ReadFile(const std::string &path, std::size_t limit) {
    const UniqueDescriptor file = posix::OpenRegularFile(AT_FDCWD, path.c_str());
    if (!file) return std::nullopt;
    std::string content(limit, '\0');
    const std::optional<std::size_t> length = posix::ReadUpTo(file.get(), content.data(), limit);
    if (!length) return std::nullopt;
    content.resize(*length);
    return content;
}

// A sysfs attribute of the device named `location` (`1-2.3`) without the
// line end sysfs adds; empty when it has none. Read without opening the
// device. A line end inside a device's string is part of it.
std::string SysfsAttribute(const std::string &location, const char *attribute) {
    std::string text = ReadFile(kSysfsDevices + location + "/" + attribute, kSysfsAttributeLimit).value_or("");
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

std::vector<usb::UsbId> CurrentIds() {
    const char *variable = std::getenv(usb::kIdsVariable);
    if (variable != nullptr && variable[0] != '\0') {
        usb::IdList list = usb::ChooseIds(variable, std::nullopt);
        for (const std::string &item : list.skipped)
            Trace("%s: malformed id \"%s\" skipped", usb::kIdsVariable, item.c_str());
        return std::move(list.ids);
    }
    const char *fileVariable = std::getenv(usb::kIdsFileVariable);
    const std::string file = fileVariable != nullptr && fileVariable[0] != '\0' ? fileVariable : usb::kIdsFile;
    std::optional<std::string> content = ReadFile(file, kIdFileLimit + 1);
    if (content && content->size() > kIdFileLimit) {
        content->resize(kIdFileLimit);
        content = std::string(usb::WholeLines(*content));
        Trace("%s: larger than %zu bytes, read up to the last line end within them", file.c_str(), kIdFileLimit);
    }
    usb::IdList list = usb::ChooseIds(nullptr, content);
    for (const std::string &line : list.skipped) Trace("%s: malformed line \"%s\" skipped", file.c_str(), line.c_str());
    return std::move(list.ids);
}

struct Endpoint {
    unsigned char address = 0;
    int packetSize = 0;
    bool present = false;
};

// The first bulk OUT and bulk IN endpoint of interface 0, alternate setting
// 0, from the descriptors libusb keeps; other endpoint types are skipped.
void FindEndpoints(libusb_device *device, Endpoint *out, Endpoint *in) {
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor &setting = interface.altsetting[a];
            if (setting.bInterfaceNumber != 0 || setting.bAlternateSetting != 0) continue;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor &endpoint = setting.endpoint[e];
                if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                Endpoint &found = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0 ? *in : *out;
                if (found.present) continue;
                found = {endpoint.bEndpointAddress, endpoint.wMaxPacketSize & 0x7ff, true};
            }
        }
    }
    libusb_free_config_descriptor(config);
}

Clock::time_point TransferDeadline() {
    return Clock::now() + std::chrono::milliseconds(kTransferBoundMs);
}

// One bulk transfer that ends by `deadline`. A stalled endpoint is cleared
// and the transfer tried once more in the time left. When too little is
// left for the clear, the transfer fails with the stall; the endpoint stays
// halted, so the next transfer stalls at once and clears it. libusb takes a
// timeout of 0 as none, so no time left means no transfer.
int BulkTransfer(libusb_device_handle *handle, const std::string &path, unsigned char endpoint, unsigned char *data,
                 int length, int *transferred, Clock::time_point deadline) {
    const int timeout = MillisecondsLeft(deadline);
    if (timeout == 0) return LIBUSB_ERROR_TIMEOUT;
    int result = libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeout);
    if (result != LIBUSB_ERROR_PIPE) return result;
    if (MillisecondsLeft(deadline) < kClearHaltMs) {
        Trace("%s: endpoint 0x%02x stalled, too late to clear it within the bound", path.c_str(), endpoint);
        return result;
    }
    Trace("%s: endpoint 0x%02x stalled, clearing it", path.c_str(), endpoint);
    const int cleared = libusb_clear_halt(handle, endpoint);
    if (cleared != 0) {
        Trace("%s: clearing endpoint 0x%02x failed: %s", path.c_str(), endpoint, libusb_error_name(cleared));
        return result;
    }
    const int left = MillisecondsLeft(deadline);
    return left > 0 ? libusb_bulk_transfer(handle, endpoint, data, length, transferred, left) : LIBUSB_ERROR_TIMEOUT;
}

// Reads and drops what is left of a reply longer than its read, until a
// short packet ends it, it pauses, or `deadline`, so that the next exchange
// starts with a reply of its own. `piece` is whole packets.
void DiscardRest(libusb_device_handle *handle, const std::string &path, unsigned char endpoint,
                 std::vector<unsigned char> &piece, Clock::time_point deadline) {
    std::size_t dropped = 0;
    const char *end = nullptr;
    while (end == nullptr) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0) {
            end = "the bound reached";
            break;
        }
        int got = 0;
        const int result = libusb_bulk_transfer(handle, endpoint, piece.data(), static_cast<int>(piece.size()), &got,
                                                std::min(left, kReplyPauseMs));
        dropped += static_cast<std::size_t>(std::max(got, 0));
        if (result == LIBUSB_ERROR_TIMEOUT) {
            end = "it paused";
        } else if (result != 0) {
            end = libusb_error_name(result);
        } else if (static_cast<std::size_t>(got) < piece.size()) {
            end = "a short packet ended it";
        }
    }
    Trace("%s: %zu more bytes of the overlong reply discarded (%s)", path.c_str(), dropped, end);
}

}  // namespace

// The one open libusb handle of a device with interface 0 claimed, shared by
// the device handle and the pipes; the last of them to close releases it.
class UsbMembers::Claim {
public:
    static std::shared_ptr<Claim> Make(libusb_device *device, const std::string &path) {
        libusb_device_handle *handle = nullptr;
        const int opened = libusb_open(device, &handle);
        if (opened != 0) {
            Trace("%s: open failed: %s%s", path.c_str(), libusb_error_name(opened),
                  opened == LIBUSB_ERROR_ACCESS
                      ? " (no permission: install packaging/udev/60-kestro.rules, see docs/usb.md)"
                      : "");
            return nullptr;
        }
        // A kernel driver holding interface 0 is detached by the claim and
        // attached again when the claim is released.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        const int claimed = libusb_claim_interface(handle, 0);
        if (claimed != 0) {
            Trace("%s: claiming interface 0 failed: %s%s", path.c_str(), libusb_error_name(claimed),
                  claimed == LIBUSB_ERROR_BUSY ? " (another program holds it)" : "");
            libusb_close(handle);
            return nullptr;
        }
        Trace("%s: opened, interface 0 claimed", path.c_str());
        auto claim = std::make_shared<Claim>(device, handle, path);
        FindEndpoints(device, &claim->out, &claim->in);
        return claim;
    }

    Claim(libusb_device *device, libusb_device_handle *handle, std::string path)
        : device(libusb_ref_device(device)), handle(handle), path(std::move(path)) {}

    ~Claim() {
        libusb_release_interface(handle, 0);
        libusb_close(handle);
        libusb_unref_device(device);
        Trace("%s: closed, interface 0 released", path.c_str());
    }

    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

    libusb_device *const device;
    libusb_device_handle *const handle;
    const std::string path;
    Endpoint out;
    Endpoint in;
    // A read shorter than whole packets lands here first.
    std::vector<unsigned char> packets;
};

UsbMembers::UsbMembers() = default;

UsbMembers::~UsbMembers() {
    for (const OpenHandle &open : open_) close(static_cast<int>(open.handle));
    open_.clear();
    ForgetMembers();
    if (context_ != nullptr) libusb_exit(context_);
}

// libusb starts on the first enumeration, so a process that never looks for
// USB members pays nothing for it.
bool UsbMembers::StartLibusb() {
    if (started_) return context_ != nullptr;
    started_ = true;
    const int result = libusb_init(&context_);
    if (result != 0) {
        Trace("libusb_init failed: %s", libusb_error_name(result));
        context_ = nullptr;
        return false;
    }
    return true;
}

void UsbMembers::ForgetMembers() {
    for (const Member &member : members_) libusb_unref_device(member.device);
    members_.clear();
}

std::vector<std::string> UsbMembers::PresentMembers(const Guid &interfaceClass) {
    ForgetMembers();
    if (registry::GuidText(interfaceClass) != registry::kProgrammerInterfaceClassText || !StartLibusb()) return {};
    const std::vector<usb::UsbId> ids = CurrentIds();
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0) {
        Trace("listing USB devices failed: %s", libusb_error_name(static_cast<int>(count)));
        return {};
    }
    std::vector<std::pair<usb::PortLocation, Member>> found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device *device = list[i];
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
        usb::PortLocation location{libusb_get_bus_number(device), {}};
        std::uint8_t ports[kMaxPortDepth];
        const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
        location.ports.assign(ports, ports + std::max(depth, 0));
        const std::string name = usb::LocationName(location);
        if (!usb::Contains(ids, {descriptor.idVendor, descriptor.idProduct})) {
            Trace("USB device %s %04x:%04x: skipped, not in the id list", name.c_str(), descriptor.idVendor,
                  descriptor.idProduct);
            continue;
        }
        const std::string instance = usb::InstanceName(SysfsAttribute(name, "serial"), location);
        std::string path = registry::MemberName(descriptor.idVendor, descriptor.idProduct, instance);
        Trace("USB device %s %04x:%04x: taken as %s", name.c_str(), descriptor.idVendor, descriptor.idProduct,
              path.c_str());
        found.emplace_back(location,
                           Member{std::move(path), libusb_ref_device(device), SysfsAttribute(name, "product")});
    }
    libusb_free_device_list(list, 1);
    std::ranges::stable_sort(found, usb::PortOrderLess, &std::pair<usb::PortLocation, Member>::first);
    std::vector<std::string> paths;
    for (auto &[location, member] : found) {
        paths.push_back(member.devicePath);
        members_.push_back(std::move(member));
    }
    return paths;
}

bool UsbMembers::Property(const std::string &devicePath, DeviceProperty property, TextBuffer &text) {
    if (property != DeviceProperty::FriendlyName) return false;
    const auto member = std::ranges::find(members_, devicePath, &Member::devicePath);
    if (member == members_.end() || member->product.empty()) return false;
    const std::string_view product = usb::Utf8Prefix(member->product, kTextBufferSize - 1);
    std::memcpy(text, product.data(), product.size());
    text[product.size()] = '\0';
    return true;
}

bool UsbMembers::Owns(const std::string &path) const {
    return path.starts_with("usb#");
}

std::shared_ptr<UsbMembers::Claim> UsbMembers::ClaimFor(const Member &member) {
    const auto shared =
        std::ranges::find_if(open_, [&](const OpenHandle &open) { return open.claim->device == member.device; });
    return shared != open_.end() ? shared->claim : Claim::Make(member.device, member.devicePath);
}

Handle UsbMembers::Open(const std::string &path) {
    Role role = Role::Device;
    std::string devicePath = path;
    for (const auto &[suffix, pipeRole] :
         {std::pair{kWritePipeSuffix, Role::WritePipe}, {kReadPipeSuffix, Role::ReadPipe}}) {
        if (path.ends_with(suffix)) {
            role = pipeRole;
            devicePath.resize(path.size() - std::strlen(suffix));
        }
    }
    const auto member = std::ranges::find(members_, devicePath, &Member::devicePath);
    if (member == members_.end()) {
        Trace("%s: not present", path.c_str());
        return kInvalidHandle;
    }
    std::shared_ptr<Claim> claim = ClaimFor(*member);
    if (!claim) return kInvalidHandle;
    if ((role == Role::WritePipe && !claim->out.present) || (role == Role::ReadPipe && !claim->in.present)) {
        Trace("%s: interface 0 has no bulk %s endpoint", path.c_str(), role == Role::WritePipe ? "OUT" : "IN");
        return kInvalidHandle;
    }
    // A descriptor of its own makes the handle unique among the platform's.
    const int token = eventfd(0, EFD_CLOEXEC);
    if (token < 0) return kInvalidHandle;
    open_.push_back({token, role, std::move(claim)});
    return token;
}

UsbMembers::OpenHandle *UsbMembers::Find(Handle handle) {
    const auto open = std::ranges::find(open_, handle, &OpenHandle::handle);
    return open != open_.end() ? &*open : nullptr;
}

bool UsbMembers::Write(Handle handle, const void *buffer, std::uint32_t length, std::uint32_t *moved) {
    *moved = 0;
    const OpenHandle *open = Find(handle);
    if (open == nullptr || open->role != Role::WritePipe) return false;
    Claim &claim = *open->claim;
    int sent = 0;
    // libusb never writes into the buffer of an OUT transfer.
    auto *data = const_cast<unsigned char *>(static_cast<const unsigned char *>(buffer));
    const int result = BulkTransfer(claim.handle, claim.path, claim.out.address, data, static_cast<int>(length), &sent,
                                    TransferDeadline());
    *moved = static_cast<std::uint32_t>(std::max(sent, 0));
    if (result != 0) {
        Trace("%s: write of %u bytes failed after %d: %s", claim.path.c_str(), length, sent, libusb_error_name(result));
    }
    return result == 0;
}

bool UsbMembers::Read(Handle handle, void *buffer, std::uint32_t length, std::uint32_t *moved) {
    *moved = 0;
    const OpenHandle *open = Find(handle);
    if (open == nullptr || open->role != Role::ReadPipe) return false;
    Claim &claim = *open->claim;
    const std::uint32_t packet = claim.in.packetSize > 0 ? static_cast<std::uint32_t>(claim.in.packetSize) : 64;
    const std::uint32_t whole = (length + packet - 1) / packet * packet;
    // A length of whole packets is read in place; any other through a
    // buffer of whole packets, so a short reply is no overflow for libusb.
    unsigned char *data = static_cast<unsigned char *>(buffer);
    if (whole != length) {
        claim.packets.resize(whole);
        data = claim.packets.data();
    }
    const Clock::time_point deadline = TransferDeadline();
    int got = 0;
    const int result =
        BulkTransfer(claim.handle, claim.path, claim.in.address, data, static_cast<int>(whole), &got, deadline);
    const bool tooLong = result == 0 && static_cast<std::uint32_t>(got) > length;
    // A reply that filled every packet of the buffer may go on in the
    // endpoint; one that overflowed the buffer certainly does.
    const bool overrun = result == LIBUSB_ERROR_OVERFLOW || (tooLong && static_cast<std::uint32_t>(got) == whole);
    if (result != 0) {
        Trace("%s: read of %u bytes failed: %s", claim.path.c_str(), length, libusb_error_name(result));
    } else if (tooLong) {
        Trace("%s: read of %u bytes failed: the reply has %d bytes%s", claim.path.c_str(), length, got,
              overrun ? " or more" : "");
    }
    if (overrun) {
        claim.packets.resize((kDiscardPiece + packet - 1) / packet * packet);
        DiscardRest(claim.handle, claim.path, claim.in.address, claim.packets, deadline);
    }
    if (result != 0 || tooLong) return false;
    if (data != buffer) std::memcpy(buffer, data, static_cast<std::size_t>(got));
    *moved = static_cast<std::uint32_t>(got);
    return true;
}

void UsbMembers::Close(Handle handle) {
    const auto open = std::ranges::find(open_, handle, &OpenHandle::handle);
    if (open == open_.end()) return;
    close(static_cast<int>(handle));
    open_.erase(open);
}

}  // namespace vantu
