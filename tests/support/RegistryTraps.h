// SPDX-License-Identifier: GPL-3.0-or-later
// What a hostile or careless neighbour leaves in the device registry, for
// the tests of the library's and the servers' side of it: another user's
// process, and a FIFO where a regular file belongs.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DeviceRegistry.h"
#include "PipeAddress.h"

namespace registry_traps {

// A process of another user: this one forked, with its user and group
// dropped to kId. Only root can do that; WhyUnavailable() gives the reason
// a cross-user case is skipped otherwise.
class OtherUserProcess {
public:
    static constexpr uid_t kId = 65534;

    static std::string WhyUnavailable() {
        return geteuid() == 0 ? std::string()
                              : "cross-user cases run a process as another user, which needs root (CI runs as root)";
    }

    // Runs `work` as the other user, with umask 0, in a child that stays
    // alive until this object goes, keeping what `work` opened (locks,
    // listening sockets). The child is a copy of a process that may have
    // threads: `work` should make system calls only. It may use descriptors
    // opened before, /proc/self/fd included (the child stays dumpable).
    explicit OtherUserProcess(const std::function<bool()> &work) {
        int ready[2];
        int hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        if (pipe2(hold, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(hold[1]);
            alarm(kChildLifetime);  // ends a child whose parent failed to
            umask(0);
            const bool done = setgroups(0, nullptr) == 0 && setresgid(kId, kId, kId) == 0 &&
                              setresuid(kId, kId, kId) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0 && work();
            const char verdict = done ? '1' : '0';
            if (write(ready[1], &verdict, 1) == 1) {
                char none;
                while (read(hold[0], &none, 1) > 0) {}
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        pollfd wait{ready[0], POLLIN, 0};
        char verdict = '0';
        if (child_ > 0 && poll(&wait, 1, kWaitMs) == 1 && read(ready[0], &verdict, 1) == 1) ready_ = verdict == '1';
        close(ready[0]);
    }

    // Ends the child and waits for it, for a bounded time.
    ~OtherUserProcess() {
        if (hold_ >= 0) close(hold_);
        if (child_ <= 0) return;
        for (int waited = 0; waitpid(child_, nullptr, WNOHANG) == 0; waited += 10) {
            if (waited >= kWaitMs) {
                kill(child_, SIGKILL);
                waitpid(child_, nullptr, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    OtherUserProcess(const OtherUserProcess &) = delete;
    OtherUserProcess &operator=(const OtherUserProcess &) = delete;

    // Whether `work` ran and succeeded.
    bool Ready() const {
        return ready_;
    }

private:
    static constexpr int kWaitMs = 10'000;
    static constexpr unsigned kChildLifetime = 120;

    pid_t child_ = -1;
    int hold_ = -1;
    bool ready_ = false;
};

// The root and class folders as a server makes them, private to this user;
// empty when made, else why not.
inline std::string MakeRegistry() {
    std::string problem;
    return vantu::registry::OpenClassFolder(vantu::registry::kClassFolderName, true, &problem) ? std::string()
                                                                                               : problem;
}

// Puts a link to `folder` in its place: the folder itself moves to
// `folder`.real. SwapBack undoes it.
inline void SwapForLink(const std::string &folder) {
    std::filesystem::rename(folder, folder + ".real");
    std::filesystem::create_directory_symlink(folder + ".real", folder);
}
inline void SwapBack(const std::string &folder) {
    std::filesystem::remove(folder);
    std::filesystem::rename(folder + ".real", folder);
}

// While it lives, the test's XDG_RUNTIME_DIR is open to all (sticky, as /tmp
// is) and holds no registry root, so that another user can make the root
// first, as anyone can make /tmp/vantu-<uid>. Afterwards the root is removed
// and the folder private again.
class RuntimeFolderOpenToAll {
public:
    RuntimeFolderOpenToAll() : runtime_(std::getenv("XDG_RUNTIME_DIR")) {
        std::filesystem::remove_all(vantu::registry::RootFolder());
        chmod(runtime_.c_str(), 01777);
    }
    ~RuntimeFolderOpenToAll() {
        chmod(runtime_.c_str(), 0700);
        std::error_code ignored;
        std::filesystem::remove_all(vantu::registry::RootFolder(), ignored);
    }
    RuntimeFolderOpenToAll(const RuntimeFolderOpenToAll &) = delete;
    RuntimeFolderOpenToAll &operator=(const RuntimeFolderOpenToAll &) = delete;

private:
    std::string runtime_;
};

// Makes `folders` one inside the other, each with `mode`, and in the last a
// member a server would leave: LOCK held and both pipes listening. What
// another user plants for a victim's program. The descriptors stay open
// while the process lives; system calls only, for OtherUserProcess.
inline bool PlantServedMember(const std::vector<std::string> &folders, mode_t mode) {
    for (const std::string &folder : folders) {
        if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    const int member = open(folders.back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int lock = openat(member, vantu::registry::kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (member < 0 || lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) return false;
    for (const char *name : {vantu::registry::kWritePipe, vantu::registry::kReadPipe}) {
        const vantu::registry::PipeAddress address(member, name);
        const int pipe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (bind(pipe, address.get(), address.size()) != 0 || listen(pipe, 4) != 0) return false;
    }
    return true;
}

// A FIFO at `path`. Opening a FIFO blocks until its other end is opened, so
// code that opens it without care hangs; should anything still be blocked
// on it once `bound` has passed, the trap releases it, so the test fails
// (Sprung()) instead of hanging.
class FifoTrap {
public:
    explicit FifoTrap(std::string path, std::chrono::seconds bound = std::chrono::seconds(10))
        : path_(std::move(path)) {
        made_ = mkfifo(path_.c_str(), 0600) == 0;
        if (!made_) return;
        watcher_ = std::thread([this, bound] {
            std::unique_lock lock(mutex_);
            if (done_.wait_for(lock, bound, [this] { return finished_; })) return;
            // Both ends open once: that wakes an open blocked at either end.
            // The read end stays, so a writer can write; the write end goes,
            // so a reader reads an end of file; the FIFO goes, so that no
            // later open blocks.
            readEnd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const int writeEnd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writeEnd >= 0) close(writeEnd);
            unlink(path_.c_str());
            sprung_ = true;
        });
    }

    ~FifoTrap() {
        Disarm();
        if (readEnd_ >= 0) close(readEnd_);
        unlink(path_.c_str());
    }

    FifoTrap(const FifoTrap &) = delete;
    FifoTrap &operator=(const FifoTrap &) = delete;

    bool Made() const {
        return made_;
    }

    // Whether something stayed blocked on the FIFO for the whole bound; the
    // trap is disarmed from here on.
    bool Sprung() {
        Disarm();
        return sprung_;
    }

private:
    void Disarm() {
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        if (watcher_.joinable()) watcher_.join();
    }

    std::string path_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool sprung_ = false;
    int readEnd_ = -1;
    std::thread watcher_;
};

}  // namespace registry_traps
