// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RegistryMembers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DeviceRegistry.h"
#include "RegularFile.h"
#include "RetryOnInterrupt.h"
#include "UniqueDescriptor.h"

namespace vantu {
namespace {

using posix::OpenRegularFile;
using posix::ReadUpTo;
using posix::RetryOnInterrupt;
using posix::UniqueDescriptor;

// A member is present while its server holds LOCK exclusively. A shared
// probe that is granted means nobody holds it: the folder is left over.
bool IsServed(int classFolder, const std::string &member) {
    const std::string lockPath = member + "/" + registry::kLockFile;
    const UniqueDescriptor lock = OpenRegularFile(classFolder, lockPath.c_str(), O_NOFOLLOW);
    if (!lock) return false;
    if (RetryOnInterrupt([&] { return flock(lock.get(), LOCK_SH | LOCK_NB); }) == 0) {
        flock(lock.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

bool IsFolder(int parent, const dirent &entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat status {};
    return fstatat(parent, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// First line of a property file, up to a NUL byte and at most 255 bytes of
// it; false when the file is missing, no regular file, or that text is empty.
bool ReadPropertyFile(int memberFolder, const char *name, TextBuffer &text) {
    const UniqueDescriptor file = OpenRegularFile(memberFolder, name, O_NOFOLLOW);
    if (!file) return false;
    char content[kTextBufferSize - 1];
    const std::optional<std::size_t> read = ReadUpTo(file.get(), content, sizeof content);
    if (!read) return false;
    const std::size_t length = *read;
    const char *end = std::find_if(content, content + length, [](char c) { return c == '\n' || c == '\0'; });
    std::size_t textLength = static_cast<std::size_t>(end - content);
    if (textLength > 0 && textLength < length && *end == '\n' && content[textLength - 1] == '\r') --textLength;
    if (textLength == 0) return false;
    std::memcpy(text, content, textLength);
    text[textLength] = '\0';
    return true;
}

}  // namespace

std::vector<std::string> RegistryMembers::PresentMembers(const Guid &interfaceClass) {
    const auto className = registry::GuidText(interfaceClass);
    UniqueDescriptor classFolder = registry::OpenClassFolder(className.data(), false, nullptr);
    if (!classFolder) return {};
    const int folderFd = classFolder.get();
    // closedir releases the descriptor as well.
    DIR *folder = fdopendir(classFolder.release());
    if (folder == nullptr) {
        close(folderFd);
        return {};
    }
    std::vector<std::string> names;
    std::size_t scanned = 0;
    while (scanned < registry::kScanBound) {
        const dirent *entry = readdir(folder);
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        ++scanned;
        // The name is checked first: probing a folder costs system calls.
        if (!registry::IsMemberName(name, className.data()) || !IsFolder(folderFd, *entry)) continue;
        if (IsServed(folderFd, entry->d_name)) names.emplace_back(name);
    }
    closedir(folder);
    // Byte order: std::string compares its characters as unsigned.
    std::sort(names.begin(), names.end());
    const std::string classPath = registry::RootFolder() + "/" + className.data();
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string &name : names) paths.push_back(classPath + "/" + name);
    return paths;
}

bool RegistryMembers::Property(const std::string &devicePath, DeviceProperty property, TextBuffer &text) {
    const char *file = property == DeviceProperty::FriendlyName ? registry::kFriendlyNameFile
                       : property == DeviceProperty::DeviceDesc ? registry::kDeviceDescFile
                                                                : nullptr;
    if (file == nullptr) return false;
    // The path is one this source listed: <root>/<class>/<member>. The files
    // are reached from the checked class folder, not through the path.
    const std::size_t memberSlash = devicePath.rfind('/');
    if (memberSlash == std::string::npos || memberSlash == 0) return false;
    const std::size_t classSlash = devicePath.rfind('/', memberSlash - 1);
    if (classSlash == std::string::npos || devicePath.compare(0, classSlash, registry::RootFolder()) != 0) return false;
    const std::string className = devicePath.substr(classSlash + 1, memberSlash - classSlash - 1);
    const std::string member = devicePath.substr(memberSlash + 1);
    const UniqueDescriptor classFolder = registry::OpenClassFolder(className.c_str(), false, nullptr);
    if (!classFolder) return false;
    const UniqueDescriptor memberFolder(RetryOnInterrupt(
        [&] { return openat(classFolder.get(), member.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    return memberFolder && ReadPropertyFile(memberFolder.get(), file, text);
}

}  // namespace vantu
