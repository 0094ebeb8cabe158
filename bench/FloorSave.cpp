// SPDX-License-Identifier: GPL-3.0-or-later
#include "FloorSave.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

bool FloorSave(const std::string &path, std::span<const std::uint8_t> bytes) {
    const std::string newPath = path + ".new";
    const int fd = open(newPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool saved = true;
    // Loops over short writes; a write that returns 0 or -1 ends the loop with failure.
    for (std::size_t done = 0; saved && done < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        saved = put > 0;
        if (saved) done += static_cast<std::size_t>(put);
    }
    saved = saved && fdatasync(fd) == 0;
    // close may change errno, so errno is saved and restored; the caller then sees the failing
    // step's errno. The rename runs only after the data reached the disk.
    const int saveErrno = errno;
    close(fd);
    errno = saveErrno;
    return saved && rename(newPath.c_str(), path.c_str()) == 0;
}

}  // namespace bench
