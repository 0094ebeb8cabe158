#include "RegistryMembers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DeviceRegistry.h"
#include "RetryOnInterrupt.h"
#include "UniqueDescriptor.h"

namespace vantu {
namespace {

using posix::RetryOnInterrupt;
using posix::UniqueDescriptor;

// A member is present while its server holds LOCK exclusively. A shared
// probe that is granted means nobody holds it: the folder is left over.
bool IsServed(int classFolder, const std::string &member) {
    const std::string lockPath = member + "/" + registry::kLockFile;
    UniqueDescriptor lock(
        RetryOnInterrupt([&] { return openat(classFolder, lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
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

// First line of a property file, at most 255 bytes of it; false when the file
// is missing or that line is empty.
bool ReadPropertyFile(const std::string &path, TextBuffer &text) {
    UniqueDescriptor file(RetryOnInterrupt([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!file) return false;
    char content[kTextBufferSize - 1];
    std::size_t length = 0;
    while (length < sizeof content) {
        const ssize_t got =
            RetryOnInterrupt([&] { return read(file.get(), content + length, sizeof content - length); });
        if (got < 0) return false;
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    const std::size_t lineEnd = static_cast<std::size_t>(std::find(content, content + length, '\n') - content);
    std::size_t lineLength = lineEnd;
    if (lineLength > 0 && lineLength < length && content[lineLength - 1] == '\r') --lineLength;
    if (lineLength == 0) return false;
    std::memcpy(text, content, lineLength);
    text[lineLength] = '\0';
    return true;
}

}  // namespace

std::vector<std::string> RegistryMembers::PresentMembers(const Guid &interfaceClass) {
    const std::string classFolder = registry::RootFolder() + "/" + registry::GuidText(interfaceClass).data();
    std::vector<std::string> names;
    const int folderFd =
        RetryOnInterrupt([&] { return open(classFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (folderFd >= 0) {
        // closedir releases the descriptor as well.
        DIR *folder = fdopendir(folderFd);
        if (folder == nullptr) {
            close(folderFd);
        } else {
            while (const dirent *entry = readdir(folder)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                if (IsFolder(folderFd, *entry) && IsServed(folderFd, name)) names.push_back(name);
            }
            closedir(folder);
        }
    }
    // Byte order: std::string compares its characters as unsigned.
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string &name : names) paths.push_back(classFolder + "/" + name);
    return paths;
}

bool RegistryMembers::Property(const std::string &devicePath, DeviceProperty property, TextBuffer &text) {
    const char *file = property == DeviceProperty::FriendlyName ? registry::kFriendlyNameFile
                       : property == DeviceProperty::DeviceDesc ? registry::kDeviceDescFile
                                                                : nullptr;
    if (file == nullptr) return false;
    return ReadPropertyFile(devicePath + "/" + file, text);
}

}  // namespace vantu
