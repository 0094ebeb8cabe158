// SPDX-License-Identifier: LGPL-2.1-or-later
#include "UsbIF.h"

#include <cstring>
#include <utility>

#include "DeviceText.h"

namespace vantu {
namespace {

// The loop of CountDevices stops below this index.
constexpr std::uint32_t kMemberIndexLimit = 127;

}  // namespace

CUsbIF::CUsbIF(Platform &platform) : platform_(platform) {}

CUsbIF::~CUsbIF() = default;

void CUsbIF::SetInterfaceGuid(const Guid &interfaceGuid) {
    InterfaceGuid = interfaceGuid;
}

void CUsbIF::SetInstanceFilter(std::string instanceId) {
    instanceFilter_ = std::move(instanceId);
}

std::int32_t CUsbIF::CountDevices() {
    // Each call takes a fresh member set from the platform; when none can be had the count is 0.
    const std::unique_ptr<MemberSet> members = platform_.PresentMembers(InterfaceGuid);
    if (!members) {
        return 0;
    }
    std::int32_t count = 0;
    for (std::uint32_t index = 0; index < kMemberIndexLimit; ++index) {
        const MemberLookup lookup = members->Member(index);
        if (lookup == MemberLookup::NoMoreItems) {
            break;
        }
        std::string devicePath;
        if (lookup == MemberLookup::Found &&
            (instanceFilter_.empty() || (members->Detail(&devicePath) && PassesFilter(devicePath)))) {
            ++count;
        }
    }
    return count;
}

void CUsbIF::GetDeviceInfo(std::int32_t index, UsbDeviceInfo *info) {
    info->DevicePath.clear();
    info->DisplayName.clear();
    info->InstanceId.clear();
    // This test comes before PresentMembers, and it is what makes the later cast to unsigned
    // harmless.
    if (index < 0) {
        return;
    }

    const std::unique_ptr<MemberSet> members = platform_.PresentMembers(InterfaceGuid);
    std::string devicePath;
    if (!members || !SelectMember(*members, index, &devicePath)) {
        return;
    }

    TextBuffer name{};
    // The fallbacks run in order: friendly name, then description, then the device path.
    if (!members->Property(DeviceProperty::FriendlyName, name) &&
        !members->Property(DeviceProperty::DeviceDesc, name)) {
        // A device path of 300 characters gives a display name made of its first 255.
        CopyText(name, sizeof name, devicePath);
    }
    info->DisplayName = TextIn(name);
    info->DevicePath = devicePath;
    info->InstanceId = InstanceIdOf(devicePath);
}

bool CUsbIF::SelectMember(MemberSet &members, std::int32_t index, std::string *devicePath) {
    if (instanceFilter_.empty()) {
        return members.Member(static_cast<std::uint32_t>(index)) == MemberLookup::Found && members.Detail(devicePath);
    }
    std::int32_t passed = 0;
    for (std::uint32_t at = 0; at < kMemberIndexLimit; ++at) {
        const MemberLookup lookup = members.Member(at);
        if (lookup == MemberLookup::NoMoreItems) {
            return false;
        }
        if (lookup == MemberLookup::Found && members.Detail(devicePath) && PassesFilter(*devicePath) &&
            passed++ == index) {
            return true;
        }
    }
    return false;
}

bool CUsbIF::PassesFilter(const std::string &devicePath) {
    return InstanceIdOf(devicePath) == instanceFilter_;
}

std::string CUsbIF::InstanceIdOf(const std::string &devicePath) {
    // The version is asked on every call, which under a filter means once for each member looked
    // at.
    if (IsWindows98OrMe()) {
        return InstanceIdFromRegistry(devicePath);
    }
    std::string instanceId;
    InstanceIdFromPath(devicePath, &instanceId);
    return instanceId;
}

Handle CUsbIF::OpenByIndex(std::int32_t index) {
    UsbDeviceInfo info;
    GetDeviceInfo(index, &info);
    // Clearing Path first means any failure below leaves it empty, so a later OpenPath for a pipe
    // returns kInvalidHandle.
    std::memset(Path, 0, sizeof Path);
    // Worked: a path of 255 characters fits with its zero, while one of 256 is refused and Path
    // stays empty.
    if (info.DevicePath.size() > kMaxTextLength) {
        return kInvalidHandle;
    }
    CopyText(Path, sizeof Path, info.DevicePath);
    return OpenPath(nullptr);
}

Handle CUsbIF::OpenPath(const char *pipeName) {
    // Path is zero-ended: only CopyText writes it.
    if (Path[0] == '\0') {
        return kInvalidHandle;
    }
    if (pipeName == nullptr) {
        return platform_.Open(Path);
    }
    std::string pipePath(Path);
    pipePath += platform_.PathSeparator();
    pipePath += pipeName;
    // The limit counts the whole joined text: the device path, the separator and the pipe name.
    if (pipePath.size() > kMaxTextLength) {
        return kInvalidHandle;
    }
    return platform_.Open(pipePath.c_str());
}

void CUsbIF::InstanceIdFromPath(const std::string &devicePath, std::string *instanceId) {
    *instanceId = InstancePartFromPath(devicePath);
}

bool CUsbIF::IsWindows98OrMe() {
    OsVersion version;
    if (!platform_.Version(VersionRecord::Extended, &version) && !platform_.Version(VersionRecord::Basic, &version)) {
        return false;
    }
    return IsWindows98OrMeVersion(version);
}

std::string CUsbIF::InstanceIdFromRegistry(const std::string &devicePath) {
    const std::string key = RegistryKeyForDevicePath(devicePath);
    TextBuffer value{};
    std::uint32_t size = 0;
    // A failed read gives an empty id, and an empty id never equals a non-empty filter.
    if (!platform_.RegistryValue(key.c_str(), kDeviceInstanceValueName, value, &size)) {
        return {};
    }
    return InstanceIdFromRegistryValue(value, size);
}

}  // namespace vantu
