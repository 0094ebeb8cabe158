// SPDX-License-Identifier: LGPL-2.1-or-later
// The device-registry contract on POSIX systems, shared by the library's
// registry backend (the client) and every server of programmers (the
// simulator, a USB bridge). docs/device-registry.md is the written contract;
// keep both in step.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "InterfaceClass.h"
#include "RetryOnInterrupt.h"
#include "UniqueDescriptor.h"

namespace vantu::registry {

// Files inside a member folder.
inline constexpr const char *kLockFile = "LOCK";     // flock(LOCK_EX) held while served
inline constexpr const char *kWritePipe = "PIPE01";  // host -> programmer
inline constexpr const char *kReadPipe = "PIPE00";   // programmer -> host
inline constexpr const char *kFriendlyNameFile = "FriendlyName";
inline constexpr const char *kDeviceDescFile = "DeviceDesc";

// A read waits this long for its message, then fails.
inline constexpr int kReadTimeoutMs = 10000;

// A client looks at no more than this many entries of a class folder, in the
// order the file system lists them, so a folder full of leftovers costs a
// bounded time on every enumeration.
inline constexpr std::size_t kScanBound = 1024;

// $XDG_RUNTIME_DIR/vantu when XDG_RUNTIME_DIR is an absolute path, else
// /tmp/vantu-<uid>: a relative one is invalid and ignored.
inline std::string RootFolder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return std::string(runtime) + "/vantu";
    }
    return "/tmp/vantu-" + std::to_string(static_cast<unsigned long>(getuid()));
}

inline std::string ClassFolder() {
    return RootFolder() + "/" + kClassFolderName;
}

// The folder name a server gives its member: usb#vid_XXXX&pid_YYYY#<instance>#{class}.
inline std::string MemberName(unsigned vendorId, unsigned productId, const std::string &instance) {
    static const char digits[] = "0123456789abcdef";
    auto hex4 = [](unsigned v) {
        std::string s(4, '0');
        for (int i = 3; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = digits[v & 0xF];
        return s;
    };
    return "usb#vid_" + hex4(vendorId) + "&pid_" + hex4(productId) + "#" + instance + "#" + kClassFolderName;
}

// Whether `name` has the form above for the class folder `className`, with
// lower-case hex digits and an instance of at least one byte.
inline bool IsMemberName(std::string_view name, std::string_view className) {
    auto isHex4 = [](std::string_view digits) {
        for (const char c : digits) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        }
        return true;
    };
    // "usb#vid_XXXX&pid_YYYY#", then the instance, '#' and the class.
    constexpr std::size_t kHeadLength = 22;
    if (name.size() < kHeadLength + 2 + className.size()) return false;
    if (name.substr(0, 8) != "usb#vid_" || !isHex4(name.substr(8, 4)) || name.substr(12, 5) != "&pid_" ||
        !isHex4(name.substr(17, 4)) || name[21] != '#') {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - className.size() - 1);
    return tail[0] == '#' && tail.substr(1) == className;
}

// The device path of that member.
inline std::string MemberPath(unsigned vendorId, unsigned productId, const std::string &instance) {
    return ClassFolder() + "/" + MemberName(vendorId, productId, instance);
}

// Opens the folder `name` in `parent` (AT_FDCWD: `name` is a path) for the
// registry: not through a link, and private, that is owned by this process's
// user with no permission for the group or others. Anything else may be
// another user's trap, so it is refused: the descriptor is then invalid and
// `problem`, when given, says why. `create`: a missing folder is made (mode
// 0700) first; clients never create.
inline posix::UniqueDescriptor OpenPrivateFolder(int parent, const std::string &name, bool create,
                                                 std::string *problem) {
    auto refuse = [&](const std::string &why) {
        if (problem != nullptr) *problem = name + " " + why;
        return posix::UniqueDescriptor();
    };
    if (create && mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        return refuse(std::string("cannot be made: ") + std::strerror(errno));
    }
    posix::UniqueDescriptor folder(posix::RetryOnInterrupt(
        [&] { return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!folder) {
        if (errno == ELOOP || errno == ENOTDIR) return refuse("is a link or not a folder");
        return refuse(std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat status {};
    if (fstat(folder.get(), &status) != 0) return refuse(std::string("cannot be read: ") + std::strerror(errno));
    if (status.st_uid != geteuid()) {
        return refuse("belongs to user " + std::to_string(status.st_uid) + ", not to this user (" +
                      std::to_string(geteuid()) + ")");
    }
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return refuse(std::string("has mode ") + mode + ": the group and others must have no permission");
    }
    return folder;
}

// The root folder and in it the class folder `className`, both opened as
// OpenPrivateFolder does; invalid when either is missing or refused.
inline posix::UniqueDescriptor OpenClassFolder(const char *className, bool create, std::string *problem) {
    const posix::UniqueDescriptor root = OpenPrivateFolder(AT_FDCWD, RootFolder(), create, problem);
    if (!root) return {};
    posix::UniqueDescriptor classFolder = OpenPrivateFolder(root.get(), className, create, problem);
    if (!classFolder && problem != nullptr) *problem = RootFolder() + "/" + *problem;
    return classFolder;
}

}  // namespace vantu::registry
