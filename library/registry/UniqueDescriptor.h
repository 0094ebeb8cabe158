// SPDX-License-Identifier: LGPL-2.1-or-later
// A file descriptor with one owner, closed when the owner goes.
#pragma once

#include <utility>

#include <unistd.h>

namespace vantu::posix {

class UniqueDescriptor {
public:
    UniqueDescriptor() = default;
    explicit UniqueDescriptor(int fd) : fd_(fd) {}
    ~UniqueDescriptor() {
        reset();
    }
    UniqueDescriptor(UniqueDescriptor &&other) noexcept : fd_(other.release()) {}
    UniqueDescriptor &operator=(UniqueDescriptor &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueDescriptor(const UniqueDescriptor &) = delete;
    UniqueDescriptor &operator=(const UniqueDescriptor &) = delete;

    int get() const {
        return fd_;
    }
    explicit operator bool() const {
        return fd_ >= 0;
    }

    // Gives the descriptor up without closing it.
    int release() {
        return std::exchange(fd_, -1);
    }

    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace vantu::posix
