// SPDX-License-Identifier: LGPL-2.1-or-later
// The socket address of a member's pipe. A member's pipe path is longer than
// a socket address holds, so the address names the pipe through a descriptor
// of the member folder: /proc/self/fd/<folder>/<pipe>. Servers bind to it,
// hosts connect to it (docs/device-registry.md).
#pragma once

#include <cstddef>
#include <cstdio>

#include <sys/socket.h>
#include <sys/un.h>

namespace vantu::registry {

class PipeAddress {
public:
    // The pipe `name` in the folder open as `memberFolder`.
    PipeAddress(int memberFolder, const char *name) {
        address_.sun_family = AF_UNIX;
        const int length =
            std::snprintf(address_.sun_path, sizeof address_.sun_path, "/proc/self/fd/%d/%s", memberFolder, name);
        fits_ = length >= 0 && static_cast<std::size_t>(length) < sizeof address_.sun_path;
    }

    // False when the name is too long for a socket address; the address is then cut.
    bool Fits() const {
        return fits_;
    }

    const sockaddr *get() const {
        return reinterpret_cast<const sockaddr *>(&address_);
    }
    socklen_t size() const {
        return sizeof address_;
    }

private:
    sockaddr_un address_{};
    bool fits_ = false;
};

}  // namespace vantu::registry
