// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DeviceRegistry.h"
#include "LinkPace.h"
#include "PipeAddress.h"
#include "RetryOnInterrupt.h"

namespace sim {
namespace {

namespace registry = vantu::registry;
using Clock = std::chrono::steady_clock;

// Larger than any message a host sends (the library sends at most 8 KiB).
constexpr std::size_t kLargestHostMessage = 64 * 1024;
// Room for several 64 KiB replies in flight on the read pipe.
constexpr int kReadPipeSendBuffer = 1 << 20;
// How long a reply may wait for a host that has stopped reading.
constexpr auto kReplyWait = std::chrono::milliseconds(registry::kReadTimeoutMs);
// How long taking LOCK may wait for the probes that clients hold for an instant.
constexpr auto kLockWait = std::chrono::seconds(2);
// How long another server's registration may hold the class folder lock.
constexpr auto kClassLockWait = std::chrono::seconds(2);
constexpr int kListenBacklog = 16;
// The library keeps its device path, "/" and a pipe name within 255 characters.
constexpr std::size_t kLongestPipePath = 255;

using vantu::posix::RetryOnInterrupt;
using vantu::posix::UniqueDescriptor;

std::string SystemError(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// Servers register and unregister one at a time, so that two of them never
// work on one member folder together. Clients never take this lock, and no
// server holds it for long: a process that keeps it is waited out for a
// bounded time only, so that it can freeze no server.
class ClassFolderLock {
public:
    explicit ClassFolderLock(int classFolder) : fd_(classFolder) {
        const auto deadline = Clock::now() + kClassLockWait;
        for (;;) {
            if (RetryOnInterrupt([&] { return flock(fd_, LOCK_EX | LOCK_NB); }) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK || Clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~ClassFolderLock() {
        if (held_) flock(fd_, LOCK_UN);
    }
    ClassFolderLock(const ClassFolderLock &) = delete;
    ClassFolderLock &operator=(const ClassFolderLock &) = delete;

    bool Held() const {
        return held_;
    }

private:
    int fd_;
    bool held_ = false;
};

// A property is the first line of its file; an empty text means no property.
// The file is made afresh: what a crashed server or anyone else left under
// that name (a FIFO, which would block the open) is removed first.
bool WriteProperty(int memberFolder, const char *file, const std::string &text) {
    if (unlinkat(memberFolder, file, 0) != 0 && errno != ENOENT) return false;
    if (text.empty()) return true;
    const UniqueDescriptor property(RetryOnInterrupt([&] {
        return openat(memberFolder, file, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600);
    }));
    if (!property) return false;
    const std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote =
            RetryOnInterrupt([&] { return write(property.get(), line.data() + done, line.size() - done); });
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    return done == line.size();
}

UniqueDescriptor ListenOn(int memberFolder, const char *name) {
    if (unlinkat(memberFolder, name, 0) != 0 && errno != ENOENT) return {};
    const registry::PipeAddress address(memberFolder, name);
    UniqueDescriptor listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return {};
    // Mode 0600 whatever the umask: only this user may connect.
    if (bind(listener.get(), address.get(), address.size()) != 0 || fchmodat(memberFolder, name, 0600, 0) != 0 ||
        listen(listener.get(), kListenBacklog) != 0) {
        const int saved = errno;
        listener.reset();
        errno = saved;
    }
    return listener;
}

// Takes LOCK exclusively, waiting out clients that are probing it.
bool TakeLock(int lockFd) {
    const auto deadline = Clock::now() + kLockWait;
    for (;;) {
        if (RetryOnInterrupt([&] { return flock(lockFd, LOCK_EX | LOCK_NB); }) == 0) return true;
        if (errno != EWOULDBLOCK || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Takes down the members whose server is gone: LOCK missing, or free to
// take (a LOCK that is no regular file is not ours to judge). Called with
// the class folder lock held, so no other server is building or taking down
// a member meanwhile. The left-overs of crashed servers then never pile up
// past the clients' scan bound. A file other than the server's own keeps its
// member folder.
void RemoveLeftOverMembers(int classFolder) {
    const int listing = openat(classFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    // closedir releases the descriptor as well.
    DIR *folder = fdopendir(listing);
    if (folder == nullptr) {
        close(listing);
        return;
    }
    while (const dirent *entry = readdir(folder)) {
        if (!registry::IsMemberName(entry->d_name, registry::kClassFolderName)) continue;
        const UniqueDescriptor member(
            openat(classFolder, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!member) continue;
        const UniqueDescriptor lock(
            openat(member.get(), registry::kLockFile, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
        if (!lock && errno != ENOENT) continue;
        struct stat lockStatus {};
        if (lock && (fstat(lock.get(), &lockStatus) != 0 || !S_ISREG(lockStatus.st_mode) ||
                     RetryOnInterrupt([&] { return flock(lock.get(), LOCK_EX | LOCK_NB); }) != 0)) {
            continue;
        }
        for (const char *file : {registry::kLockFile, registry::kWritePipe, registry::kReadPipe,
                                 registry::kFriendlyNameFile, registry::kDeviceDescFile}) {
            unlinkat(member.get(), file, 0);
        }
        unlinkat(classFolder, entry->d_name, AT_REMOVEDIR);
    }
    closedir(folder);
}

// Whether a connection waits on the listener, without the cost of an accept
// that finds none (the kernel makes and drops a socket for it).
bool ConnectionPending(int listener) {
    pollfd wait{listener, POLLIN, 0};
    return RetryOnInterrupt([&] { return poll(&wait, 1, 0); }) > 0;
}

// Sleeps until `until`; a stop request ends the sleep at once, and stays
// pending for the run loop.
void SleepUntil(Clock::time_point until, int stopFd) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
        if (left.count() <= 0) return;
        const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                               static_cast<long>(left.count() % 1'000'000'000)};
        pollfd wait{stopFd, POLLIN, 0};
        if (ppoll(&wait, 1, &timeout, nullptr) > 0) return;
    }
}

enum class SendResult { Sent, Dropped, PeerGone, Stopped };

// Sends one message, waiting a bounded time for room in the pipe; a stop
// request ends the wait.
SendResult SendMessage(int fd, const Message &message, int stopFd) {
    const auto deadline = Clock::now() + kReplyWait;
    for (;;) {
        if (send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return SendResult::Sent;
        if (errno == EINTR) continue;
        if (errno == EMSGSIZE) {
            std::cerr << "kestro-sim: dropped a reply of " << message.size() << " bytes: too large for the pipe\n";
            return SendResult::Dropped;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return SendResult::PeerGone;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            std::cerr << "kestro-sim: dropped a reply: the host did not read for " << registry::kReadTimeoutMs / 1000
                      << " s\n";
            return SendResult::Dropped;
        }
        pollfd waits[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        if (poll(waits, 2, static_cast<int>(left)) > 0 && waits[1].revents != 0) return SendResult::Stopped;
    }
}

}  // namespace

// The member folder while this server owns it: LOCK held (shared while the
// member is built, exclusive once it is served) and the pipes it listens on.
// Destroying it takes the member down; whoever does holds the class folder lock.
class DeviceServer::Member {
public:
    Member(int classFolder, std::string name, UniqueDescriptor folder, UniqueDescriptor lock)
        : folder(std::move(folder)), lock(std::move(lock)), classFolder_(classFolder), name_(std::move(name)) {}

    ~Member() {
        Hide();
        writeListener.reset();
        readListener.reset();
        for (const char *file :
             {registry::kWritePipe, registry::kReadPipe, registry::kFriendlyNameFile, registry::kDeviceDescFile}) {
            unlinkat(folder.get(), file, 0);
        }
        unlinkat(classFolder_, name_.c_str(), AT_REMOVEDIR);
    }

    Member(const Member &) = delete;
    Member &operator=(const Member &) = delete;

    // Hosts no longer find the member present.
    void Hide() {
        unlinkat(folder.get(), registry::kLockFile, 0);
    }

    UniqueDescriptor folder;
    UniqueDescriptor lock;
    UniqueDescriptor writeListener;  // PIPE01: the host writes, we receive
    UniqueDescriptor readListener;   // PIPE00: we send, the host reads

private:
    const int classFolder_;  // owned by the server
    const std::string name_;
};

// One run of Serve(): the host's newest connection on each pipe, and what
// the link still owes it. Each step returns false when the device is to vanish.
class DeviceServer::Session {
public:
    Session(Firmware &firmware, const ServerOptions &options, const Member &member, int stopEvent)
        : firmware_(firmware),
          options_(options),
          writeListener_(member.writeListener.get()),
          readListener_(member.readListener.get()),
          stopEvent_(stopEvent) {}

    // Carries messages until a stop request or until the firmware drops the device.
    void Run() {
        while (serving_) {
            pollfd waits[5] = {
                {stopEvent_, POLLIN, 0},
                {writeListener_, POLLIN, 0},
                {readListener_, POLLIN, 0},
                {writeConnection_.get(), POLLIN, 0},  // poll skips a descriptor of -1
                {readConnection_.get(), static_cast<short>(filler_ ? POLLOUT : 0), 0},
            };
            if (poll(waits, 5, -1) < 0) {
                if (errno == EINTR) continue;
                std::cerr << SystemError("kestro-sim: poll") << '\n';
                break;
            }
            if (waits[0].revents != 0) break;
            // Events of a connection that is replaced here belong to the old one.
            const bool readReplaced = waits[2].revents != 0 && AcceptRead();
            const bool writeReplaced = waits[1].revents != 0 && AcceptWrite();
            if (!readReplaced && waits[4].revents != 0) {
                if ((waits[4].revents & (POLLHUP | POLLERR)) != 0) {
                    readConnection_.reset();
                } else if (filler_) {
                    SendFiller();
                }
            }
            if (!writeReplaced && waits[3].revents != 0) serving_ = Receive(waits[3].revents);
        }
    }

private:
    // Accept steps: every pending connection is taken and the newest kept,
    // as the host opens again before each operation and only uses its newest
    // pipes. False when none was pending.
    bool AcceptRead() {
        if (!AcceptNewest(readListener_, readConnection_, false)) return false;
        setsockopt(readConnection_.get(), SOL_SOCKET, SO_SNDBUF, &kReadPipeSendBuffer, sizeof kReadPipeSendBuffer);
        scriptDue_ = true;
        return true;
    }

    bool AcceptWrite() {
        return AcceptNewest(writeListener_, writeConnection_, true);
    }

    // `drainReplaced`: what is queued on a replaced connection is handled first.
    bool AcceptNewest(int listener, UniqueDescriptor &current, bool drainReplaced) {
        bool replaced = false;
        for (;;) {
            UniqueDescriptor accepted(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!accepted) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return replaced;
            }
            if (current && drainReplaced) Drain(current.get());
            current = std::move(accepted);
            replaced = true;
        }
    }

    // Drain step. A host that opens the pipe again right after a frame that
    // has no reply (14 02 FF FF) can leave that frame unread on the old
    // connection. It was written before anything on the new one, so it is
    // handled first.
    void Drain(int oldConnection) {
        while (serving_) {
            const ssize_t got = ReceiveOne(oldConnection);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            serving_ = Handle(Message(received_.begin(), received_.begin() + got), Clock::now());
        }
    }

    // Receive step: the message that `events` announce on the write connection.
    bool Receive(short events) {
        if ((events & POLLIN) == 0) {
            writeConnection_.reset();
            return true;
        }
        const ssize_t got = ReceiveOne(writeConnection_.get());
        const Clock::time_point arrival = Clock::now();
        if (got < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) writeConnection_.reset();
            return true;
        }
        // Zero bytes is either the host closing or an empty message, which carries nothing.
        if (got == 0) {
            if ((events & (POLLHUP | POLLERR)) != 0) writeConnection_.reset();
            return true;
        }
        return Handle(Message(received_.begin(), received_.begin() + got), arrival);
    }

    // One message from `connection` without waiting: its length, 0 when it
    // carries nothing (an empty message, or the host has closed), -1 when none
    // is queued or the connection failed.
    ssize_t ReceiveOne(int connection) {
        iovec part{received_.data(), received_.size()};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        const ssize_t got = recvmsg(connection, &header, MSG_DONTWAIT);
        if (got > 0 && (header.msg_flags & MSG_TRUNC) != 0) {
            std::cerr << "kestro-sim: dropped a host message longer than " << kLargestHostMessage << " bytes\n";
            return 0;
        }
        return got;
    }

    // Handle step: the firmware's replies to one message, on the newest read connection.
    bool Handle(const Message &message, Clock::time_point arrival) {
        // The host may have opened PIPE00 again just before writing: the
        // replies belong on that newest connection.
        if (ConnectionPending(readListener_)) AcceptRead();
        Replies replies = firmware_.OnMessage(message);
        const bool scriptNow = options_.replyScript && scriptDue_;
        if (options_.replyScript) {
            replies.messages = scriptNow ? *options_.replyScript : std::vector<Message>{};
            replies.endless.reset();
            scriptDue_ = false;
        }
        const Clock::time_point due = PlaceOnLink(message, replies, arrival);
        if ((!replies.messages.empty() || replies.endless) && due > arrival) SleepUntil(due, stopEvent_);
        for (const Message &reply : replies.messages) {
            if (!readConnection_) break;
            if (reply.empty()) continue;  // an empty message would read as a vanished device
            const SendResult result = SendMessage(readConnection_.get(), reply, stopEvent_);
            if (result == SendResult::PeerGone) readConnection_.reset();
            if (result == SendResult::Stopped) break;
        }
        if (scriptNow) readConnection_.reset();
        // Any new message ends the filler of the one before.
        filler_ = replies.endless;
        const std::vector<std::string> lines = firmware_.TakeFrameLog();
        if (!lines.empty()) {
            for (const std::string &line : lines) std::cout << line << '\n';
            std::cout.flush();
        }
        return !replies.dropDevice;
    }

    // Link step: places the message, then its replies, on the link's frames
    // (`latency` long, counted from the server's start) and returns when the
    // replies are through: at the end of the frame that carries their last
    // packet. Small replies leave at the end of the frame the message arrived
    // in; a host that sends its next message within the next frame loses no
    // time, and a late wake-up of the server does not add up over many replies.
    // A chip that is busy holds its replies back until it is done, counted
    // from the end of the frame that brought the message.
    Clock::time_point PlaceOnLink(const Message &message, const Replies &replies, Clock::time_point arrival) {
        const ChipModel &chip = firmware_.Chip();
        const std::chrono::microseconds busy =
            (replies.blockErased ? BlockEraseTime(chip, options_.timing) : std::chrono::microseconds{}) +
            ProgramTime(chip, options_.timing, replies.programmedBytes);
        if (options_.latency.count() == 0) return arrival + busy;
        const std::int64_t arrivalFrame = (arrival - linkEpoch_) / options_.latency;
        std::int64_t lastFrame = link_.Place(arrivalFrame, message.size());
        const std::int64_t replyFrame = busy.count() == 0 ? arrivalFrame : (lastFrame + 1) + busy / options_.latency;
        for (const Message &reply : replies.messages) {
            if (!reply.empty()) lastFrame = link_.Place(replyFrame, reply.size());
        }
        return linkEpoch_ + (lastFrame + 1) * options_.latency;
    }

    // Filler step: as many filler messages as the read pipe takes now.
    void SendFiller() {
        const Message one{*filler_};
        for (;;) {
            if (send(readConnection_.get(), one.data(), one.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) continue;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) readConnection_.reset();
            return;
        }
    }

    Firmware &firmware_;
    const ServerOptions &options_;
    const int writeListener_;
    const int readListener_;
    const int stopEvent_;
    const Clock::time_point linkEpoch_ = Clock::now();
    LinkSchedule link_;
    // Members close in reverse order: the write pipe before the read pipe, so
    // a host whose pending read fails finds its next write failing too.
    UniqueDescriptor readConnection_;   // the host's newest PIPE00
    UniqueDescriptor writeConnection_;  // the host's newest PIPE01
    std::optional<std::uint8_t> filler_;
    Message received_ = Message(kLargestHostMessage);
    bool scriptDue_ = false;  // the reply script has not gone to the newest read connection yet
    bool serving_ = true;
};

DeviceServer::DeviceServer(Firmware &firmware, ServerOptions options)
    : firmware_(firmware),
      options_(std::move(options)),
      memberPath_(registry::MemberPath(options_.vendorId, options_.productId, options_.instance)),
      stopEvent_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DeviceServer::~DeviceServer() {
    Unregister(nullptr);
}

bool DeviceServer::Register(std::string *error) {
    auto fail = [error](std::string reason) {
        if (error != nullptr) *error = std::move(reason);
        return false;
    };
    if (member_) return fail("instance " + options_.instance + " is registered already");
    if (!stopEvent_) return fail("no stop event could be made");
    if (options_.instance.empty() || options_.instance.find('/') != std::string::npos) {
        return fail("instance name \"" + options_.instance + "\" must be non-empty and hold no '/'");
    }
    const std::size_t pipePathLength = memberPath_.size() + 1 + std::strlen(registry::kWritePipe);
    if (pipePathLength > kLongestPipePath) {
        return fail("member path " + memberPath_ + " is too long: its pipe paths must stay within " +
                    std::to_string(kLongestPipePath) + " characters");
    }

    const std::string classPath = memberPath_.substr(0, memberPath_.rfind('/'));
    std::string problem;
    UniqueDescriptor classFolder = registry::OpenClassFolder(registry::kClassFolderName, true, &problem);
    if (!classFolder) return fail("the registry folder " + problem);
    const ClassFolderLock classLock(classFolder.get());
    if (!classLock.Held()) {
        return fail("the class folder " + classPath + " stayed locked by another process for " +
                    std::to_string(kClassLockWait.count()) + " s");
    }

    RemoveLeftOverMembers(classFolder.get());

    const std::string name = memberPath_.substr(classPath.size() + 1);
    if (mkdirat(classFolder.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(SystemError("cannot make " + memberPath_));
    }
    UniqueDescriptor folder(openat(classFolder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folder) return fail(SystemError("cannot open " + memberPath_));
    UniqueDescriptor lock(
        openat(folder.get(), registry::kLockFile, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail(SystemError("cannot open the LOCK of " + memberPath_));
    struct stat lockStatus {};
    if (fstat(lock.get(), &lockStatus) != 0 || !S_ISREG(lockStatus.st_mode)) {
        return fail("the LOCK of " + memberPath_ + " is not a regular file");
    }
    // Holding LOCK shared keeps the member absent while it is built, and a
    // live server's exclusive hold refuses the probe.
    if (RetryOnInterrupt([&] { return flock(lock.get(), LOCK_SH | LOCK_NB); }) != 0) {
        return fail("instance " + options_.instance + " is already being served");
    }

    // From here the folder is ours: a failure takes it down again.
    auto member = std::make_unique<Member>(classFolder.get(), name, std::move(folder), std::move(lock));
    if (!WriteProperty(member->folder.get(), registry::kFriendlyNameFile, options_.friendlyName) ||
        !WriteProperty(member->folder.get(), registry::kDeviceDescFile, options_.deviceDesc)) {
        return fail(SystemError("cannot write the properties of " + memberPath_));
    }
    member->writeListener = ListenOn(member->folder.get(), registry::kWritePipe);
    if (!member->writeListener) return fail(SystemError("cannot listen on " + memberPath_ + "/PIPE01"));
    member->readListener = ListenOn(member->folder.get(), registry::kReadPipe);
    if (!member->readListener) return fail(SystemError("cannot listen on " + memberPath_ + "/PIPE00"));
    // Last: the member becomes present only once it can be served.
    if (!TakeLock(member->lock.get())) return fail(SystemError("cannot take the LOCK of " + memberPath_));

    classFolder_ = std::move(classFolder);
    member_ = std::move(member);
    return true;
}

void DeviceServer::Serve() {
    if (!member_) return;
    auto session = std::make_unique<Session>(firmware_, options_, *member_, stopEvent_.get());
    session->Run();
    // Closing the connections makes the host's pending transfers fail at once.
    Unregister(std::move(session));
}

void DeviceServer::Stop() {
    if (!stopEvent_) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = write(stopEvent_.get(), &one, sizeof one);
}

void DeviceServer::Unregister(std::unique_ptr<Session> session) {
    if (!member_) return;
    {
        // Taking the member down goes ahead without the lock too: a server
        // that is asked to stop must stop.
        const ClassFolderLock classLock(classFolder_.get());
        if (!classLock.Held()) {
            std::cerr << "kestro-sim: removing " << memberPath_
                      << " while another process holds the class folder lock\n";
        }
        // LOCK goes first, then the host's connections: a host whose
        // transfer fails then already finds the device gone.
        member_->Hide();
        session.reset();
        member_.reset();
    }
    classFolder_.reset();
}

}  // namespace sim
