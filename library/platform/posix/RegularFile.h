// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading small text files (properties, sysfs attributes, the id list)
// without ever blocking on a FIFO or a device put in their place.
#pragma once

#include <cstddef>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RetryOnInterrupt.h"
#include "UniqueDescriptor.h"

namespace vantu::posix {

// Opens `name` in `folder` (or AT_FDCWD) for reading if it is a regular
// file. Without O_NONBLOCK a FIFO would block the open until someone writes
// to it. `flags` adds to the open's flags, e.g. O_NOFOLLOW.
inline UniqueDescriptor OpenRegularFile(int folder, const char *name, int flags = 0) {
    // The mode, unused without O_CREAT, keeps a fortified build (flags not
    // known when compiling) on the plain openat: umockdev, which the USB tests
    // run under, redirects that one and not __openat_2.
    constexpr mode_t kNoMode = 0;
    UniqueDescriptor file(
        RetryOnInterrupt([&] { return openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags, kNoMode); }));
    struct stat status {};
    if (file && (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))) file.reset();
    return file;
}

// Reads until the end of the file or `limit` bytes; the count, or nothing on
// a read error.
inline std::optional<std::size_t> ReadUpTo(int file, char *buffer, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit) {
        const ssize_t got = RetryOnInterrupt([&] { return read(file, buffer + length, limit - length); });
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    return length;
}

}  // namespace vantu::posix
