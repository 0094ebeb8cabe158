// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PosixPlatform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "Deadline.h"
#include "DeviceRegistry.h"
#include "PipeAddress.h"
#include "RetryOnInterrupt.h"
#include "UniqueDescriptor.h"

namespace vantu {
namespace {

using posix::RetryOnInterrupt;
using posix::UniqueDescriptor;

// The members of every source, source after source.
class JoinedMembers final : public MemberSet {
public:
    struct Entry {
        MemberSource *source;
        std::string devicePath;
    };

    explicit JoinedMembers(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    MemberLookup Member(std::uint32_t index) override {
        if (index >= entries_.size()) return MemberLookup::NoMoreItems;
        selected_ = index;
        detailRead_ = false;
        return MemberLookup::Found;
    }

    bool Detail(std::string *devicePath) override {
        if (selected_ >= entries_.size()) return false;
        *devicePath = entries_[selected_].devicePath;
        detailRead_ = true;
        return true;
    }

    bool Property(DeviceProperty property, TextBuffer &text) override {
        if (!detailRead_) return false;
        const Entry &entry = entries_[selected_];
        return entry.source->Property(entry.devicePath, property, text);
    }

private:
    std::vector<Entry> entries_;
    std::size_t selected_ = static_cast<std::size_t>(-1);
    bool detailRead_ = false;
};

// Waits until `fd` reports `events` or the deadline passes; false on timeout
// or error. A hangup counts as ready: the transfer that follows then fails.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Bounds each blocking receive on `fd` to `milliseconds`.
void SetReadBound(int fd, int milliseconds) {
    const timeval limit{milliseconds / 1000, static_cast<suseconds_t>(milliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Whether the process on the other end of `pipe` runs as this process's
// user: a socket that another user serves is not our programmer.
bool ServedByThisUser(int pipe) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(pipe, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer && peer.uid == geteuid();
}

// Connects to the SEQPACKET socket `name` in the folder `parent`.
Handle ConnectPipe(const std::string &parent, const std::string &name) {
    UniqueDescriptor folder(
        RetryOnInterrupt([&] { return open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!folder) return kInvalidHandle;
    const registry::PipeAddress address(folder.get(), name.c_str());
    if (!address.Fits()) return kInvalidHandle;
    UniqueDescriptor pipe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!pipe) return kInvalidHandle;
    // Bounds the wait for a server whose queue of new connections is full.
    const timeval limit{registry::kReadTimeoutMs / 1000, 0};
    setsockopt(pipe.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SetReadBound(pipe.get(), registry::kReadTimeoutMs);
    if (RetryOnInterrupt([&] { return connect(pipe.get(), address.get(), address.size()); }) != 0) {
        return kInvalidHandle;
    }
    if (!ServedByThisUser(pipe.get())) return kInvalidHandle;
    return pipe.release();
}

}  // namespace

PosixPlatform::PosixPlatform(std::vector<std::unique_ptr<MemberSource>> sources, std::vector<MemberDevices *> devices)
    : sources_(std::move(sources)), devices_(std::move(devices)) {}

MemberDevices *PosixPlatform::OwnerOf(Handle handle) const {
    const auto owned = std::ranges::find(ownedHandles_, handle, &std::pair<Handle, MemberDevices *>::first);
    return owned != ownedHandles_.end() ? owned->second : nullptr;
}

std::unique_ptr<MemberSet> PosixPlatform::PresentMembers(const Guid &interfaceClass) {
    std::vector<JoinedMembers::Entry> entries;
    for (const std::unique_ptr<MemberSource> &source : sources_) {
        for (std::string &path : source->PresentMembers(interfaceClass)) {
            entries.push_back({source.get(), std::move(path)});
        }
    }
    return std::make_unique<JoinedMembers>(std::move(entries));
}

Handle PosixPlatform::Open(const char *path) {
    if (path == nullptr || path[0] == '\0') return kInvalidHandle;
    const std::string full = path;
    for (MemberDevices *devices : devices_) {
        if (!devices->Owns(full)) continue;
        const Handle handle = devices->Open(full);
        if (handle != kInvalidHandle) ownedHandles_.emplace_back(handle, devices);
        return handle;
    }
    const std::size_t slash = full.rfind('/');
    const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    // The device path opens as a folder; a pipe only ever as a socket, so a
    // folder in a pipe's place is refused here rather than failing transfers.
    if (name != registry::kWritePipe && name != registry::kReadPipe) {
        return RetryOnInterrupt([&] { return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    }
    const Handle pipe = slash == std::string::npos ? ConnectPipe(".", full)
                                                   : ConnectPipe(slash == 0 ? "/" : full.substr(0, slash), name);
    if (pipe != kInvalidHandle) connectedPipes_.push_back(static_cast<int>(pipe));
    return pipe;
}

bool PosixPlatform::Write(Handle handle, const void *buffer, std::uint32_t length, std::uint32_t *moved) {
    *moved = 0;
    if (MemberDevices *owner = OwnerOf(handle)) return owner->Write(handle, buffer, length, moved);
    const int fd = static_cast<int>(handle);
    const auto deadline = Clock::now() + std::chrono::milliseconds(registry::kReadTimeoutMs);
    for (;;) {
        const ssize_t sent = send(fd, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            *moved = static_cast<std::uint32_t>(sent);
            return true;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!WaitFor(fd, POLLOUT, deadline)) return false;
    }
}

// One blocking receive bounded by SO_RCVTIMEO: a read is on the path of
// every unit, and a non-blocking try followed by poll() costs two more
// system calls whenever the reply is not there yet. A pipe connected here
// carries the whole bound from the start; any other handle gets it set.
bool PosixPlatform::Read(Handle handle, void *buffer, std::uint32_t length, std::uint32_t *moved) {
    *moved = 0;
    if (MemberDevices *owner = OwnerOf(handle)) return owner->Read(handle, buffer, length, moved);
    const int fd = static_cast<int>(handle);
    const bool connectedHere = std::ranges::find(connectedPipes_, fd) != connectedPipes_.end();
    const auto deadline = Clock::now() + std::chrono::milliseconds(registry::kReadTimeoutMs);
    bool done = false;
    int left = registry::kReadTimeoutMs;
    // A signal ends the receive early; the next one waits only for what is left.
    for (bool boundInPlace = connectedHere; left > 0; left = MillisecondsLeft(deadline), boundInPlace = false) {
        if (!boundInPlace) SetReadBound(fd, left);
        iovec part{buffer, length};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t got = recvmsg(fd, &message, 0);
        if (got > 0) {
            // A message longer than the read is an overflow: it is consumed and the read fails.
            done = (message.msg_flags & MSG_TRUNC) == 0;
            if (done) *moved = static_cast<std::uint32_t>(got);
            break;
        }
        // Servers send no empty messages: zero bytes mean the server is gone.
        if (got == 0 || errno != EINTR) break;
    }
    if (connectedHere && left != registry::kReadTimeoutMs) SetReadBound(fd, registry::kReadTimeoutMs);
    return done;
}

void PosixPlatform::Close(Handle handle) {
    if (MemberDevices *owner = OwnerOf(handle)) {
        std::erase_if(ownedHandles_, [&](const auto &owned) { return owned.first == handle; });
        owner->Close(handle);
        return;
    }
    std::erase(connectedPipes_, static_cast<int>(handle));
    if (handle >= 0) close(static_cast<int>(handle));
}

}  // namespace vantu
