// SPDX-License-Identifier: GPL-3.0-or-later
// kestro-sim as a program, started as its own process in the test's device
// registry: how it stops on a signal and what it refuses at start.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "DeviceRegistry.h"
#include "ImageFolder.h"

extern char **environ;

namespace {

using named_cases::PrintTo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every wait for the program is bounded by this, far beyond what it needs.
constexpr auto kPatience = 30s;

std::string MemberPathOf(const std::string &instance) {
    return vantu::registry::MemberPath(0x1209, 0x4b51, instance);
}

bool Exists(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// A running kestro-sim whose output the test reads; killed if the test leaves it running.
class SimProgram {
public:
    explicit SimProgram(const std::vector<std::string> &options) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        out_ = out[0];
        err_ = err[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // Whatever the test runner blocks, the program gets every signal.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

        std::vector<std::string> arguments{KESTRO_SIM_PATH};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (std::string &argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, KESTRO_SIM_PATH, &actions, &attributes, argv.data(), environ);
        if (spawned != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
    }

    ~SimProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
        }
        for (const int fd : {out_, err_}) {
            if (fd >= 0) close(fd);
        }
    }

    SimProgram(const SimProgram &) = delete;
    SimProgram &operator=(const SimProgram &) = delete;

    bool Started() const {
        return pid_ > 0;
    }

    // Reads its output until stdout holds `text`; false when the program
    // closed its output or kPatience passed first.
    bool WaitForOutput(const std::string &text) {
        const auto deadline = Clock::now() + kPatience;
        while (out.find(text) == std::string::npos) {
            if (Clock::now() >= deadline || !ReadOutput(deadline)) return false;
        }
        return true;
    }

    void Signal(int signal) const {
        kill(pid_, signal);
    }

    // The exit status once the program has ended, with all its output read;
    // nullopt when it did not end normally within kPatience.
    std::optional<int> WaitForExit() {
        const auto deadline = Clock::now() + kPatience;
        while (ReadOutput(deadline)) {}
        int status = 0;
        for (;;) {
            const pid_t ended = waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) break;
            if (ended < 0 && errno != EINTR) return std::nullopt;
            if (Clock::now() >= deadline) return std::nullopt;
            poll(nullptr, 0, 10);
        }
        pid_ = -1;
        if (!WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
    }

    std::string out;
    std::string err;

private:
    // Takes what stdout and stderr hold, waiting for some until the
    // deadline; false once both are closed or the deadline has passed.
    bool ReadOutput(Clock::time_point deadline) {
        if (out_ < 0 && err_ < 0) return false;
        pollfd waits[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || poll(waits, 2, static_cast<int>(left)) <= 0) return false;
        bool open = false;
        for (int i = 0; i < 2; ++i) {
            if (waits[i].fd < 0) continue;
            if (waits[i].revents == 0) {
                open = true;
                continue;
            }
            char chunk[4096];
            const ssize_t got = read(waits[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                (i == 0 ? out : err).append(chunk, static_cast<std::size_t>(got));
                open = true;
            } else if (got == 0 || errno != EINTR) {
                close(waits[i].fd);
                (i == 0 ? out_ : err_) = -1;
            } else {
                open = true;
            }
        }
        return open;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

struct StopSignalCase {
    const char *name;
    int signal;
};

class StopSignal : public ::testing::TestWithParam<StopSignalCase> {};

// Ctrl-C, a stop request and a closed terminal all end it cleanly: the image
// is saved and the member removed.
TEST_P(StopSignal, SavesTheImageAndRemovesTheMember) {
    ImageFolder folder;
    const Bytes image(100, 0x5A);
    folder.WriteFile("in.bin", image);
    folder.WriteFile("out.bin", Bytes(10, 0x11));
    SimProgram program({"--chip", "24C64", "--image", folder.PathOf("in.bin"), "--save", folder.PathOf("out.bin"),
                        "--instance", "signalled"});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForOutput("kestro-sim: serving")) << program.out << program.err;
    EXPECT_TRUE(Exists(MemberPathOf("signalled")));

    program.Signal(GetParam().signal);
    EXPECT_EQ(program.WaitForExit(), 0) << program.err;
    EXPECT_NE(program.out.find("kestro-sim: image saved to " + folder.PathOf("out.bin") + "\nkestro-sim: stopped\n"),
              std::string::npos)
        << program.out;
    Bytes saved = image;
    saved.resize(8192, 0xFF);
    EXPECT_EQ(ImageFolder::ReadFile(folder.PathOf("out.bin")), saved);
    EXPECT_FALSE(Exists(MemberPathOf("signalled")));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(StopSignalCase{"Interrupt", SIGINT}, StopSignalCase{"Terminate", SIGTERM},
                                           StopSignalCase{"HangUp", SIGHUP}),
                         CaseName());

// A session's image would be lost at exit; it is refused before anything is served.
TEST(SimProgramStart, RefusesASaveFileItCannotWrite) {
    ImageFolder folder;
    SimProgram program({"--save", folder.PathOf("none/out.bin"), "--instance", "unsaved"});
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.WaitForExit(), 1);
    EXPECT_TRUE(program.err.starts_with("kestro-sim: cannot create a file beside '" + folder.PathOf("none/out.bin")))
        << program.err;
    EXPECT_EQ(program.out, "");
    EXPECT_FALSE(Exists(MemberPathOf("unsaved")));
    EXPECT_FALSE(Exists(folder.PathOf("none")));
}

}  // namespace
