// SPDX-License-Identifier: GPL-3.0-or-later
// The program's connect at start (count, open the last member, every
// instance id) through the shipped library, in a device registry whose class
// folder holds many folders left over by crashed servers beside present
// programmers. Every call enumerates afresh, so the cost of one enumeration
// counts once per programmer: a scan without bound made this take tens of
// seconds. The target is absolute, as the operator waits for it at start.
// The scan's bound hides present programmers behind the left-overs until a
// server registers and takes them down.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BenchTable.h"
#include "DeviceRegistry.h"
#include "PipeAddress.h"
#include "ScopedRegistryRoot.h"
#include "Simulator.h"
#include "Vantu.h"

namespace {

namespace registry = vantu::registry;

constexpr int kStaleFolders = 20'000;
constexpr int kPresent = 127;
constexpr int kRuns = 5;
constexpr double kTargetSeconds = 2.0;

std::string MemberPath(const std::string &instance) {
    return registry::MemberPath(0x1209, 0x4b51, instance);
}

// A folder with a LOCK that nobody holds, as a crashed server leaves it.
bool AddStale(const std::string &instance) {
    const std::string path = MemberPath(instance);
    if (mkdir(path.c_str(), 0700) != 0) return false;
    const int lock = open((path + "/" + registry::kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return false;
    close(lock);
    return true;
}

// A served member: LOCK held and both pipes listening, for as long as the
// process lives.
bool AddPresent(const std::string &instance) {
    const std::string path = MemberPath(instance);
    if (mkdir(path.c_str(), 0700) != 0) return false;
    const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int lock = openat(folder, registry::kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (folder < 0 || lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) return false;
    for (const char *name : {registry::kWritePipe, registry::kReadPipe}) {
        const registry::PipeAddress address(folder, name);
        const int pipe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (bind(pipe, address.get(), address.size()) != 0 || listen(pipe, 4) != 0) return false;
    }
    return true;
}

struct Connect {
    bool done = false;
    std::int32_t count = 0;
};

// What the main window does when it connects at start.
Connect ConnectAtStart() {
    Connect connect;
    if (Vantu_GetNumDevices(&connect.count) != VANTU_OK) return connect;
    if (Vantu_OpenDevice(connect.count - 1) != VANTU_OK) return connect;
    for (std::int32_t index = 0; index < connect.count; ++index) {
        char text[256] = {};
        if (Vantu_GetProductString(index, text, VANTU_TEXT_INSTANCE_ID) != VANTU_OK) return connect;
    }
    connect.done = true;
    return connect;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string results = argc > 1 ? argv[1] : ".";
    const registry::ScopedRegistryRoot root("kestro-bench-registry");
    std::string problem;
    if (!root.Made() || !registry::OpenClassFolder(registry::kClassFolderName, true, &problem)) {
        std::fprintf(stderr, "registry_bench: no registry of its own: %s\n", problem.c_str());
        return 1;
    }

    bench::BenchTable table({"class folder", "members counted", "connect s (median)", "target s", "met"});
    auto measure = [&](const char *what) {
        std::vector<double> seconds;
        Connect connect;
        for (int run = 0; run < kRuns; ++run) {
            seconds.push_back(bench::Time([&] { connect = ConnectAtStart(); }).wallSeconds);
        }
        const double median = bench::Median(seconds);
        const bool met = connect.done && median <= kTargetSeconds;
        table.AddRow({what, std::to_string(connect.count), bench::Fixed(median, 3), bench::Fixed(kTargetSeconds, 1),
                      bench::YesNo(met)},
                     met);
    };

    for (int i = 0; i < kPresent; ++i) {
        if (!AddPresent("present-" + std::to_string(i))) return 1;
    }
    measure("127 present");
    for (int i = 0; i < kStaleFolders; ++i) {
        if (!AddStale("stale-" + std::to_string(i))) return 1;
    }
    measure("127 present, 20,000 left over");
    // A server registering takes the left-overs down.
    sim::Simulator newcomer(*sim::FindChipModel("MX25L12845"));
    if (!newcomer.Start(&problem)) {
        std::fprintf(stderr, "registry_bench: the simulator did not start: %s\n", problem.c_str());
        return 1;
    }
    measure("the same, then a server registers");
    Vantu_CloseDevice();
    if (!table.Report(results + "/registry.csv")) return 1;
    return table.AllMet() ? 0 : 1;
}
