// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped library through its exports, against simulated programmers
// served in this process under the device-registry contract.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "DeviceRegistry.h"
#include "PipeAddress.h"
#include "RegistryTraps.h"
#include "ScopedVariable.h"
#include "Simulator.h"
#include "Vantu.h"

// POSIX provides environ without requiring a header to declare it. InFreshProcess copies it so the
// child gets this process's environment.
extern char **environ;

namespace {

namespace registry = vantu::registry;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::Message;
using Clock = std::chrono::steady_clock;
using named_cases::PrintTo;
using registry_traps::FifoTrap;
using registry_traps::OtherUserProcess;
using registry_traps::SwapBack;
using registry_traps::SwapForLink;

// A probe frame and the reply the simulator's firmware gives to it. Receiving exactly this reply
// shows that the open pipes reach a live server.
const Message kIdentify = {0x20, 0xFF, 0xFF, 0xFF};
const Message kIdentifyReply = {0x20, 0xC2, 0x17, 0x00};

// A call on a vanished or silent server must come back; the library's own
// bound is 10 s.
constexpr auto kReturnLimit = 11s;

// Every simulator in these tests is built on this one chip model.
const sim::ChipModel &Chip() {
    return *sim::FindChipModel("MX25L12845");
}

// Default options apart from the instance. The instance names the member folder and is the text
// reported for VANTU_TEXT_INSTANCE_ID.
sim::ServerOptions Instance(const std::string &instance) {
    sim::ServerOptions options;
    options.instance = instance;
    return options;
}

// Uses the default vendor and product ids, so a folder built from this path sits exactly where a
// Simulator with the same instance would put its own.
std::string MemberPath(const std::string &instance) {
    const sim::ServerOptions defaults;
    return registry::MemberPath(defaults.vendorId, defaults.productId, instance);
}

// One frame written and its reply read, as the program exchanges them.
std::optional<Message> Exchange(const Message &frame) {
    // Gives nullopt unless both calls return 1. The reply buffer starts at 64 bytes and is cut to
    // the received count, so comparing with kIdentifyReply checks the length as well as the bytes.
    std::uint32_t written = 0;
    if (Vantu_DeviceWrite(frame.data(), static_cast<std::uint32_t>(frame.size()), &written, 1000) != 1) {
        return std::nullopt;
    }
    Message reply(64);
    std::uint32_t got = 0;
    if (Vantu_DeviceRead(reply.data(), static_cast<std::uint32_t>(reply.size()), &got, 1000) != 1) {
        return std::nullopt;
    }
    reply.resize(got);
    return reply;
}

struct Text {
    std::int32_t status;
    std::string text;
};

// The buffer starts out marked so that a call which must leave it alone shows.
Text ProductString(std::int32_t index, std::int32_t option) {
    // 255 '#' characters and a zero. If the call writes nothing, the result equals kUntouched.
    char buffer[256];
    std::memset(buffer, '#', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    const std::int32_t status = Vantu_GetProductString(index, buffer, option);
    return {status, buffer};
}
const std::string kUntouched(255, '#');

struct Count {
    std::int32_t status;
    std::int32_t count;
};

Count NumDevices() {
    // Starts at -42 so that a call which leaves the count alone shows. The no-device test expects
    // 0, so the not-found path writes the count too.
    std::int32_t count = -42;
    const std::int32_t status = Vantu_GetNumDevices(&count);
    return {status, count};
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    // The count includes the descriptor the iterator itself holds. It does so in every call, so
    // before-and-after comparisons still match.
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Library state lasts as long as the process. A test that needs the library
// as just loaded calls this first. In the test process it runs the same test
// in a new process of this program, checks that it passed there and returns
// false; in that new process it returns true and the test goes on.
bool InFreshProcess() {
    // Only the child's environment carries this variable, which is how the two processes tell
    // themselves apart.
    static constexpr const char *kMarker = "VANTU_EXPORT_TESTS_FRESH_PROCESS";
    if (std::getenv(kMarker) != nullptr) return true;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The filter runs only the current test in the child, so the child does not rerun the whole
    // program.
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string program = "vantu_export_tests";
    char *arguments[] = {program.data(), filter.data(), nullptr};
    std::vector<std::string> variables;
    // A copy of the whole environment plus the marker. Each char * points into `variables`, which
    // must outlive the posix_spawn call.
    for (char **variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
    variables.push_back(std::string(kMarker) + "=1");
    std::vector<char *> environment;
    for (std::string &variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);

    pid_t child = -1;
    // /proc/self/exe names this same executable whatever argv[0] says, so the child runs the same
    // test binary.
    const int spawned = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environment.data());
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    if (spawned != 0) return false;
    int status = 0;
    // Retries only when a signal interrupts the wait. Any other waitpid failure ends the loop with
    // status still 0.
    while (waitpid(child, &status, 0) == -1 && errno == EINTR) {}
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed in its fresh process";
    // The parent never runs the test body itself. The child's result reaches it only through the
    // exit status checked above.
    return false;
}

void MakeRegistry() {
    // An empty text means the registry is ready. An ASSERT inside a void helper returns only from
    // the helper, so callers go on after a failure.
    const std::string problem = registry_traps::MakeRegistry();
    ASSERT_EQ(problem, "");
}

// A member folder laid out by hand, the way another server (or a crashed
// one) leaves it.
class HandMadeMember {
public:
    // A folder of any name in the class folder.
    struct Named {
        // A separate type, so that a raw folder name can't be mistaken for an instance in the
        // constructor overloads.
        std::string name;
    };

    explicit HandMadeMember(const std::string &instance) : HandMadeMember(Named{MemberName(instance)}) {}
    // Builds the registry and the folder, then keeps the folder open. AddLock, AddPipe and the
    // OddFile makers all work relative to this descriptor.
    explicit HandMadeMember(const Named &folder) : path_(registry::ClassFolder() + "/" + folder.name) {
        MakeRegistry();
        fs::create_directories(path_);
        folder_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~HandMadeMember() {
        // Closing lock_ drops the flock, and closing the pipes ends the listening sockets, before
        // the folder is removed. Removal errors are ignored so that a half-built member can still
        // be torn down.
        for (int fd : {lock_, folder_, pipes_[0], pipes_[1]}) {
            if (fd >= 0) close(fd);
        }
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    HandMadeMember(const HandMadeMember &) = delete;
    HandMadeMember &operator=(const HandMadeMember &) = delete;

    static std::string MemberName(const std::string &instance) {
        const sim::ServerOptions defaults;
        return registry::MemberName(defaults.vendorId, defaults.productId, instance);
    }

    const std::string &path() const {
        return path_;
    }
    int folder() const {
        return folder_;
    }

    // `held`: served (locked exclusively by this process); else left behind.
    void AddLock(bool held) {
        // Creates LOCK in the member. With `held`, an exclusive non-blocking flock is taken and
        // kept until the destructor closes lock_. Without it, the file stays unlocked, and the
        // crashed-member test shows such a folder is not counted.
        lock_ = openat(folder_, registry::kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (held) {
            ASSERT_EQ(flock(lock_, LOCK_EX | LOCK_NB), 0);
        }
    }

    void AddProperty(const char *file, const std::string &content) {
        std::ofstream(path_ + "/" + file) << content;
    }

    // A listening pipe that nobody serves: connecting to it still succeeds.
    void AddPipe(const char *name) {
        const registry::PipeAddress address(folder_, name);
        // The first pipe goes to pipes_[0], the next to pipes_[1].
        int &fd = pipes_[pipes_[0] < 0 ? 0 : 1];
        // A listening SEQPACKET socket with a backlog of 4. A client's connect completes through
        // the backlog even though nothing ever accepts.
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_EQ(bind(fd, address.get(), address.size()), 0) << std::strerror(errno);
        ASSERT_EQ(listen(fd, 4), 0);
    }

    // Served, with both pipes: what the library counts and opens.
    void Serve() {
        // A held lock plus both pipes: the state the later tests treat as a working member.
        AddLock(true);
        AddPipe(registry::kWritePipe);
        AddPipe(registry::kReadPipe);
    }

private:
    std::string path_;
    int folder_ = -1;
    int lock_ = -1;
    int pipes_[2] = {-1, -1};
};

// Owns every simulator a test attaches; they live until the fixture is destroyed at the end of the
// test.
class Exports : public ::testing::Test {
protected:
    // Starts a simulated programmer that records what reaches it.
    sim::Simulator &Attach(const sim::ServerOptions &options = Instance("kestro-sim-0")) {
        simulators_.push_back(std::make_unique<sim::Simulator>(Chip(), options));
        std::string error;
        // A failed Start is recorded as a failure, but the simulator is still returned, so the
        // test goes on against it.
        EXPECT_TRUE(simulators_.back()->Start(&error)) << error;
        simulators_.back()->firmware().SetRecording(true);
        return *simulators_.back();
    }

    // What reached the firmware, once an exchange shows everything written before it arrived.
    static std::vector<Message> ReceivedBefore(sim::Simulator &simulator, const Message &frame) {
        // The probe is always the last frame recorded, so it is dropped from the result. For
        // example, one 4-byte write and then the probe records [write, probe] and returns [write].
        // An empty record means even the probe never arrived.
        EXPECT_EQ(Exchange(frame), kIdentifyReply);
        std::vector<Message> received = simulator.firmware().Received();
        EXPECT_FALSE(received.empty());
        if (!received.empty()) received.pop_back();
        return received;
    }

private:
    std::vector<std::unique_ptr<sim::Simulator>> simulators_;
};

TEST_F(Exports, NothingAttachedCountsNoneAndOpensNothing) {
    // Two empty states: no registry root at all, and a registry made but holding no members. Both
    // must report NOT_FOUND with a count of 0.
    const std::function<void()> registries[] = {
        [] { fs::remove_all(registry::RootFolder()); },
        [] { MakeRegistry(); },
    };
    for (const auto &makeRegistry : registries) {
        makeRegistry();
        const Count none = NumDevices();
        EXPECT_EQ(none.status, VANTU_NOT_FOUND);
        EXPECT_EQ(none.count, 0);
        // Indexes -1, 0 and 1 with both text options all fail and leave the buffer untouched.
        for (std::int32_t index : {-1, 0, 1}) {
            for (std::int32_t option : {VANTU_TEXT_INSTANCE_ID, VANTU_TEXT_DISPLAY_NAME}) {
                const Text text = ProductString(index, option);
                EXPECT_EQ(text.status, VANTU_NOT_FOUND) << index << "/" << option;
                EXPECT_EQ(text.text, kUntouched);
            }
        }
        EXPECT_EQ(Vantu_OpenDevice(0), VANTU_NO_DEVICE);
    }
}

TEST_F(Exports, OneProgrammerIsCountedAndDescribed) {
    const sim::Simulator &simulator = Attach();
    const Count one = NumDevices();
    EXPECT_EQ(one.status, VANTU_OK);
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(ProductString(0, VANTU_TEXT_INSTANCE_ID).text, "kestro-sim-0");
    EXPECT_EQ(ProductString(0, VANTU_TEXT_DISPLAY_NAME).text, sim::ServerOptions{}.friendlyName);
    // Option 2 is neither text kind, and index 1 is past the single member. Both give NOT_FOUND
    // without writing to the buffer.
    for (const auto &[index, option] : {std::pair{0, 2}, std::pair{1, 0}, std::pair{1, 1}}) {
        const Text text = ProductString(index, option);
        EXPECT_EQ(text.status, VANTU_NOT_FOUND) << index << "/" << option;
        EXPECT_EQ(text.text, kUntouched);
    }
    EXPECT_EQ(Vantu_OpenDevice(0), VANTU_OK) << simulator.MemberPath();
}

TEST_F(Exports, DisplayNameFallsBackToTheDescriptionThenToThePath) {
    const struct {
        const char *friendlyName;
        const char *deviceDesc;
        const char *expected;  // nullptr: the device path
    } cases[] = {
        {"Bench programmer", "Kestro USB Programmer", "Bench programmer"},
        {"", "Kestro USB Programmer", "Kestro USB Programmer"},
        {"", "", nullptr},
    };
    // The expected order is friendly name, then description, then the member's path when both are
    // empty.
    for (const auto &c : cases) {
        sim::ServerOptions options = Instance("named");
        options.friendlyName = c.friendlyName;
        options.deviceDesc = c.deviceDesc;
        sim::Simulator simulator(Chip(), options);
        ASSERT_TRUE(simulator.Start());
        const Text text = ProductString(0, VANTU_TEXT_DISPLAY_NAME);
        EXPECT_EQ(text.status, VANTU_OK);
        EXPECT_EQ(text.text, c.expected != nullptr ? c.expected : simulator.MemberPath());
    }
}

TEST_F(Exports, PropertyFilesGiveTheirFirstLineOfAtMost255Bytes) {
    const struct {
        std::string content;
        std::string expected;  // empty: no such property, so the description shows
    } cases[] = {
        {"Bench programmer\nsecond line\n", "Bench programmer"},
        {"Windows line\r\n", "Windows line"},
        {"No line end", "No line end"},
        {std::string(300, 'n'), std::string(255, 'n')},
        {"\nsecond line only", ""},
        {"", ""},
        {std::string("\0hidden name\n", 13), ""},
        {std::string("Shown\0hidden\n", 13), "Shown"},
    };
    // Traced: "\r\n" is cut along with the line end, and 300 characters keep 255. An empty first
    // line, an empty file, or a zero as the first byte makes the friendly name absent, so
    // "Description" shows. A zero after "Shown" ends the name there.
    for (const auto &c : cases) {
        HandMadeMember member("by-hand");
        member.AddLock(true);
        member.AddProperty(registry::kFriendlyNameFile, c.content);
        member.AddProperty(registry::kDeviceDescFile, "Description");
        EXPECT_EQ(ProductString(0, VANTU_TEXT_DISPLAY_NAME).text, c.expected.empty() ? "Description" : c.expected)
            << '"' << c.content << '"';
    }
}

TEST_F(Exports, MembersAreOrderedByTheBytesOfTheirNames) {
    // Byte order puts upper case before lower case and UTF-8 after ASCII.
    sim::Simulator &last = Attach(Instance("unit-\xC3\xA9"));
    Attach(Instance("unit-a"));
    Attach(Instance("unit-B"));
    const Count three = NumDevices();
    ASSERT_EQ(three.count, 3);
    EXPECT_EQ(ProductString(0, VANTU_TEXT_INSTANCE_ID).text, "unit-B");
    EXPECT_EQ(ProductString(1, VANTU_TEXT_INSTANCE_ID).text, "unit-a");
    EXPECT_EQ(ProductString(2, VANTU_TEXT_INSTANCE_ID).text, "unit-\xC3\xA9");

    // The last index must reach the simulator with the UTF-8 name, and only that simulator records
    // the probe.
    ASSERT_EQ(Vantu_OpenDevice(three.count - 1), VANTU_OK);
    EXPECT_EQ(Exchange(kIdentify), kIdentifyReply);
    EXPECT_EQ(last.firmware().Received(), std::vector<Message>{kIdentify});
}

TEST_F(Exports, FoldersThatNobodyServesAreNoMembers) {
    // Three folders that must not count: one with an unheld LOCK and both pipes, one with nothing
    // in it, and a plain file with a member's name.
    Attach(Instance("alive"));
    // Named to sort after the live member, where counting them would show.
    HandMadeMember crashed("zz-crashed");
    crashed.AddLock(false);
    crashed.AddProperty(registry::kFriendlyNameFile, "crashed\n");
    crashed.AddPipe(registry::kWritePipe);
    crashed.AddPipe(registry::kReadPipe);
    HandMadeMember lockless("zz-lockless");
    std::ofstream(MemberPath("zz-plain-file")) << "not a folder";

    const Count one = NumDevices();
    EXPECT_EQ(one.status, VANTU_OK);
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(ProductString(0, VANTU_TEXT_INSTANCE_ID).text, "alive");
    EXPECT_EQ(ProductString(1, VANTU_TEXT_INSTANCE_ID).status, VANTU_NOT_FOUND);
    EXPECT_EQ(Vantu_OpenDevice(1), VANTU_NO_DEVICE);
    fs::remove(MemberPath("zz-plain-file"));
}

TEST_F(Exports, OnlyFoldersNamedInTheMemberFormAreMembers) {
    // Every accepted name ends in "#" and the class folder name. The cases vary the rest.
    const std::string tail = std::string("#") + registry::kClassFolderName;
    const struct {
        std::string name;
        bool member;
    } cases[] = {
        {"usb#vid_1209&pid_4b51#unit#1" + tail, true},
        {"usb#vid_0000&pid_ffff#a" + tail, true},
        {"usb#vid_1209&pid_4B51#unit" + tail, false},
        {"usb#vid_1209&pid_4b5#unit" + tail, false},
        {"usb#vid_1209&pid_4b51#" + tail, false},
        {"usb#vid_1209&pid_4b51#unit#{00000000-0000-0000-0000-000000000000}", false},
        {"usb#vid_1209&pid_4b51#unit" + tail + "x", false},
        {"USB#vid_1209&pid_4b51#unit" + tail, false},
        {"kestro-sim-0", false},
    };
    for (const auto &c : cases) {
        HandMadeMember member(HandMadeMember::Named{c.name});
        member.Serve();
        EXPECT_EQ(NumDevices().count, c.member ? 1 : 0) << c.name;
        EXPECT_EQ(Vantu_OpenDevice(0), c.member ? VANTU_OK : VANTU_NO_DEVICE) << c.name;
    }
}

TEST_F(Exports, TheScanLooksAtTheFirst1024EntriesOfTheClassFolder) {
    // All served: every LOCK is a link to one file that this process holds.
    MakeRegistry();
    // One held file, and every member's LOCK is a hard link to it. The links share the one inode,
    // so every member looks held to the library while a single flock is taken.
    const std::string heldLock = registry::RootFolder() + "/held-lock";
    const int lock = open(heldLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    constexpr int kMembers = 1100;
    for (int i = 0; i < kMembers; ++i) {
        const std::string path = MemberPath("unit-" + std::to_string(i));
        ASSERT_TRUE(fs::create_directory(path));
        ASSERT_EQ(link(heldLock.c_str(), (path + "/" + registry::kLockFile).c_str()), 0) << std::strerror(errno);
    }
    // With 1100 served members, the count reports 127, while ProductString still answers for index
    // 1023 and not for 1024.
    EXPECT_EQ(NumDevices().count, 127);
    EXPECT_EQ(ProductString(1023, VANTU_TEXT_INSTANCE_ID).status, VANTU_OK);
    EXPECT_EQ(ProductString(1024, VANTU_TEXT_INSTANCE_ID).status, VANTU_NOT_FOUND);
    close(lock);
    for (int i = 0; i < kMembers; ++i) fs::remove_all(MemberPath("unit-" + std::to_string(i)));
    fs::remove(heldLock);
}

// Where a link among the odd files points: a regular file outside the member.
std::string LinkTarget() {
    // It lies outside every member, so a property or lock read through the link would come from
    // here.
    return registry::RootFolder() + "/link-target";
}

// What can stand where a regular file belongs; `make` puts it as `name` in
// the folder open as `folder`.
struct OddFile {
    const char *name;
    std::function<void(int folder, const char *name)> make;
};

const std::vector<OddFile> &OddFiles() {
    // A folder, a symbolic link to a regular file with a valid name line, and a bound socket whose
    // descriptor is closed again. Only the socket file is left, with no listener.
    static const std::vector<OddFile> kinds = {
        {"a folder", [](int folder, const char *name) { ASSERT_EQ(mkdirat(folder, name, 0700), 0); }},
        {"a link to a regular file",
         [](int folder, const char *name) {
             std::ofstream(LinkTarget()) << "Linked name\n";
             ASSERT_EQ(symlinkat(LinkTarget().c_str(), folder, name), 0);
         }},
        {"a socket",
         [](int folder, const char *name) {
             const registry::PipeAddress address(folder, name);
             const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             ASSERT_EQ(bind(fd, address.get(), address.size()), 0) << std::strerror(errno);
             close(fd);
         }},
    };
    return kinds;
}

TEST_F(Exports, ALockThatIsNoRegularFileMakesNoMember) {
    {
        // A FIFO as LOCK, in a member that otherwise has both pipes. The assertion message below
        // reads Sprung as the enumeration having blocked on it.
        HandMadeMember member("fifo-lock");
        member.AddPipe(registry::kWritePipe);
        member.AddPipe(registry::kReadPipe);
        FifoTrap fifo(member.path() + "/" + registry::kLockFile);
        ASSERT_TRUE(fifo.Made());
        EXPECT_EQ(NumDevices().count, 0);
        EXPECT_EQ(Vantu_OpenDevice(0), VANTU_NO_DEVICE);
        EXPECT_FALSE(fifo.Sprung()) << "enumerating blocked on a FIFO as LOCK";
    }
    for (const OddFile &kind : OddFiles()) {
        HandMadeMember member("odd-lock");
        member.AddPipe(registry::kWritePipe);
        member.AddPipe(registry::kReadPipe);
        kind.make(member.folder(), registry::kLockFile);
        // The link's target is held, so following the link would count the member.
        const int held = open(LinkTarget().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(NumDevices().count, 0) << kind.name;
        close(held);
        fs::remove(LinkTarget());
    }
}

TEST_F(Exports, APropertyThatIsNoRegularFileIsNoProperty) {
    // Without a description either, the display name is the device path.
    for (const bool withDescription : {true, false}) {
        {
            HandMadeMember member("fifo-name");
            member.Serve();
            FifoTrap name(member.path() + "/" + registry::kFriendlyNameFile);
            // With no description file, a second FIFO takes its place, so both property reads are
            // checked for blocking.
            std::optional<FifoTrap> description;
            if (withDescription) {
                member.AddProperty(registry::kDeviceDescFile, "Description");
            } else {
                description.emplace(member.path() + "/" + registry::kDeviceDescFile);
            }
            EXPECT_EQ(ProductString(0, VANTU_TEXT_DISPLAY_NAME).text, withDescription ? "Description" : member.path());
            EXPECT_FALSE(name.Sprung()) << "reading the friendly name blocked on a FIFO";
            if (description) {
                EXPECT_FALSE(description->Sprung()) << "reading the description blocked on a FIFO";
            }
        }
        for (const OddFile &kind : OddFiles()) {
            HandMadeMember member("odd-name");
            member.Serve();
            kind.make(member.folder(), registry::kFriendlyNameFile);
            if (withDescription) {
                member.AddProperty(registry::kDeviceDescFile, "Description");
            } else {
                // Removed so the link kind recreates the target when it makes the description
                // file.
                fs::remove(LinkTarget());
                kind.make(member.folder(), registry::kDeviceDescFile);
            }
            EXPECT_EQ(ProductString(0, VANTU_TEXT_DISPLAY_NAME).text, withDescription ? "Description" : member.path())
                << kind.name;
            fs::remove(LinkTarget());
        }
    }
}

TEST_F(Exports, APipeThatIsAFolderFailsTheOpenWithItsOwnStatus) {
    const struct {
        const char *folder;
        const char *pipe;
        std::int32_t status;
    } cases[] = {
        {registry::kWritePipe, registry::kReadPipe, VANTU_NO_WRITE_PIPE},
        {registry::kReadPipe, registry::kWritePipe, VANTU_NO_READ_PIPE},
    };
    // The pipe that is a folder decides the status: a folder as the write pipe gives
    // NO_WRITE_PIPE, and as the read pipe gives NO_READ_PIPE, even though the other pipe works.
    for (const auto &c : cases) {
        HandMadeMember member("folder-pipe");
        member.AddLock(true);
        member.AddPipe(c.pipe);
        fs::create_directory(member.path() + "/" + c.folder);
        EXPECT_EQ(Vantu_OpenDevice(0), c.status) << c.folder;
    }
}

TEST_F(Exports, RegistryFoldersThatAreNotPrivateHoldNoMembers) {
    HandMadeMember member("private");
    member.Serve();
    const std::string root = registry::RootFolder();
    const std::string classFolder = registry::ClassFolder();
    const struct {
        const char *name;
        std::function<void()> spoil;
        std::function<void()> mend;
    } cases[] = {
        {"root open to all", [&] { chmod(root.c_str(), 0777); }, [&] { chmod(root.c_str(), 0700); }},
        {"root readable by the group", [&] { chmod(root.c_str(), 0740); }, [&] { chmod(root.c_str(), 0700); }},
        {"class folder searchable by others", [&] { chmod(classFolder.c_str(), 0701); },
         [&] { chmod(classFolder.c_str(), 0700); }},
        {"root is a link", [&] { SwapForLink(root); }, [&] { SwapBack(root); }},
        {"class folder is a link", [&] { SwapForLink(classFolder); }, [&] { SwapBack(classFolder); }},
    };
    ASSERT_EQ(NumDevices().count, 1);
    for (const auto &c : cases) {
        c.spoil();
        EXPECT_EQ(NumDevices().status, VANTU_NOT_FOUND) << c.name;
        EXPECT_EQ(ProductString(0, VANTU_TEXT_INSTANCE_ID).status, VANTU_NOT_FOUND) << c.name;
        EXPECT_EQ(Vantu_OpenDevice(0), VANTU_NO_DEVICE) << c.name;
        c.mend();
        EXPECT_EQ(NumDevices().count, 1) << c.name << ": mended";
    }
}

// A served member in a registry that another user made first.
class AnotherUsersRegistry {
public:
    // runtime_ is declared before other_, so the runtime folder is opened to all before the other
    // user's process plants the registry, and it is restored only after that process is gone.
    explicit AnotherUsersRegistry(mode_t mode) {
        const std::vector<std::string> folders = {registry::RootFolder(), registry::ClassFolder(),
                                                  MemberPath("planted")};
        other_ = std::make_unique<OtherUserProcess>(
            [folders, mode] { return registry_traps::PlantServedMember(folders, mode); });
    }

    bool Planted() const {
        return other_->Ready();
    }

private:
    registry_traps::RuntimeFolderOpenToAll runtime_;
    std::unique_ptr<OtherUserProcess> other_;
};

TEST_F(Exports, ARegistryMadeByAnotherUserHoldsNoMembers) {
    if (const std::string reason = OtherUserProcess::WhyUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
    // Both an open registry (0777) and one private to its owner (0700) must show no members to
    // this user.
    for (const mode_t mode : {0777, 0700}) {
        const AnotherUsersRegistry planted(mode);
        ASSERT_TRUE(planted.Planted()) << std::oct << mode;
        EXPECT_EQ(NumDevices().status, VANTU_NOT_FOUND) << std::oct << mode;
        EXPECT_EQ(ProductString(0, VANTU_TEXT_DISPLAY_NAME).status, VANTU_NOT_FOUND) << std::oct << mode;
        EXPECT_EQ(Vantu_OpenDevice(0), VANTU_NO_DEVICE) << std::oct << mode;
    }
}

TEST_F(Exports, APipeServedByAnotherUserFailsTheOpenWithItsOwnStatus) {
    if (const std::string reason = OtherUserProcess::WhyUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
    const struct {
        const char *theirs;
        const char *ours;
        std::int32_t status;
    } cases[] = {
        {registry::kWritePipe, registry::kReadPipe, VANTU_NO_WRITE_PIPE},
        {registry::kReadPipe, registry::kWritePipe, VANTU_NO_READ_PIPE},
    };
    for (const auto &c : cases) {
        HandMadeMember member("shared");
        member.AddLock(true);
        member.AddPipe(c.ours);
        // Only so that the other user can bind in the folder.
        ASSERT_EQ(chmod(member.path().c_str(), 0777), 0);
        const int folder = member.folder();
        const char *name = c.theirs;
        const OtherUserProcess other([folder, name] {
            const registry::PipeAddress address(folder, name);
            const int pipe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            return bind(pipe, address.get(), address.size()) == 0 && listen(pipe, 4) == 0;
        });
        ASSERT_TRUE(other.Ready()) << c.theirs;
        EXPECT_EQ(Vantu_OpenDevice(0), c.status) << c.theirs;
    }
}

TEST_F(Exports, AMissingPipeFailsTheOpenWithItsOwnStatus) {
    // The write pipe is checked first. With no pipes, or only the read pipe, the result is
    // NO_WRITE_PIPE. NO_READ_PIPE appears only once the write pipe exists.
    const struct {
        std::vector<const char *> pipes;
        std::int32_t status;
    } cases[] = {
        {{}, VANTU_NO_WRITE_PIPE},
        {{registry::kWritePipe}, VANTU_NO_READ_PIPE},
        {{registry::kReadPipe}, VANTU_NO_WRITE_PIPE},
        {{registry::kWritePipe, registry::kReadPipe}, VANTU_OK},
    };
    for (const auto &c : cases) {
        HandMadeMember member("half-built");
        member.AddLock(true);
        for (const char *pipe : c.pipes) member.AddPipe(pipe);
        EXPECT_EQ(Vantu_OpenDevice(0), c.status) << c.pipes.size() << " pipes";
    }
}

TEST_F(Exports, OpeningAgainMovesTransfersToTheNewPipes) {
    Attach();
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    EXPECT_EQ(Exchange(kIdentify), kIdentifyReply);
    // The server answers only on the newest pipes: old ones would fail here.
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    EXPECT_EQ(Exchange(kIdentify), kIdentifyReply);

    // Closing the device does not end transfers: an exchange after the two closes still succeeds.
    // A second close reports CLOSE_NOT_OPEN.
    EXPECT_EQ(Vantu_CloseDevice(), VANTU_OK);
    EXPECT_EQ(Vantu_CloseDevice(), VANTU_CLOSE_NOT_OPEN);
    EXPECT_EQ(Exchange(kIdentify), kIdentifyReply) << "closing the device closed its pipes";
    EXPECT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    EXPECT_EQ(Exchange(kIdentify), kIdentifyReply);
}

TEST_F(Exports, RepeatedOpensDoNotAccumulateDescriptors) {
    Attach();
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    // Each exchange also lets the server settle on the newest connections.
    ASSERT_EQ(Exchange(kIdentify), kIdentifyReply);
    const std::size_t before = OpenDescriptors();
    // 100 reopens leave the descriptor count unchanged, so each open releases the pipes it
    // replaces.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK) << "open " << i;
    ASSERT_EQ(Exchange(kIdentify), kIdentifyReply);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(Exports, IdentifyExchange) {
    Attach();
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    std::uint32_t written = 0;
    // Exact-size buffers. Both counts must come back as 4, the probe's length.
    ASSERT_EQ(Vantu_DeviceWrite(kIdentify.data(), 4, &written, 1000), 1);
    EXPECT_EQ(written, 4u);
    Message reply(4, 0);
    std::uint32_t got = 0;
    ASSERT_EQ(Vantu_DeviceRead(reply.data(), 4, &got, 1000), 1);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(reply, kIdentifyReply);
}

TEST_F(Exports, TheInstanceVariableKeepsToOneProgrammerWhateverTheOthersDo) {
    sim::Simulator &first = Attach(Instance("kestro-sim-0"));
    sim::Simulator &second = Attach(Instance("kestro-sim-1"));
    // Only the programmer named in this variable is enumerated, so index 0 and the open reach the
    // second simulator, and the first records nothing.
    const ScopedVariable only(VANTU_INSTANCE_VARIABLE, "kestro-sim-1");
    EXPECT_EQ(NumDevices().count, 1);
    EXPECT_EQ(ProductString(0, VANTU_TEXT_INSTANCE_ID).text, "kestro-sim-1");
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    EXPECT_EQ(Exchange(kIdentify), kIdentifyReply);
    EXPECT_TRUE(first.firmware().Received().empty());
    EXPECT_EQ(second.firmware().Received(), std::vector<Message>{kIdentify});

    // Without the variable, index 0 would now be the second programmer, and
    // a worker of the first would reach it.
    {
        // Naming a stopped programmer gives NOT_FOUND rather than falling back to another one. The
        // second simulator still holds only its one earlier frame.
        const ScopedVariable vanished(VANTU_INSTANCE_VARIABLE, "kestro-sim-0");
        first.Stop();
        EXPECT_EQ(NumDevices().status, VANTU_NOT_FOUND);
        EXPECT_EQ(Vantu_OpenDevice(0), VANTU_NO_DEVICE);
    }
    EXPECT_EQ(second.firmware().Received(), std::vector<Message>{kIdentify});
}

TEST_F(Exports, WritesOutsideTheLengthLimitsSendNothing) {
    sim::Simulator &simulator = Attach();
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    const Message block(VANTU_MAX_TRANSFER + 1, 0xCC);
    const struct {
        std::uint32_t length;
        std::int32_t result;
    } cases[] = {{0, 0}, {VANTU_MAX_TRANSFER, 1}, {VANTU_MAX_TRANSFER + 1, 0}};
    for (const auto &c : cases) {
        for (std::int32_t unused : {0, 1000}) {
            simulator.firmware().ClearReceived();
            // Starts at a non-zero value, so `written` only checks for a value set by an accepted
            // write.
            std::uint32_t written = 12345;
            EXPECT_EQ(Vantu_DeviceWrite(block.data(), c.length, &written, unused), c.result) << c.length;
            const std::vector<Message> expected =
                c.result == 1 ? std::vector<Message>{Message(c.length, 0xCC)} : std::vector<Message>{};
            EXPECT_EQ(ReceivedBefore(simulator, kIdentify), expected) << c.length;
            if (c.result == 1) {
                EXPECT_EQ(written, c.length);
            }
        }
    }
}

TEST_F(Exports, ReadsOutsideTheLengthLimitsLeaveTheReplyWaiting) {
    Attach();
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    std::uint32_t written = 0;
    ASSERT_EQ(Vantu_DeviceWrite(kIdentify.data(), 4, &written, 1000), 1);
    Message reply(VANTU_MAX_TRANSFER + 1, 0);
    std::uint32_t got = 0;
    // Lengths of 0 and VANTU_MAX_TRANSFER + 1 return 0 without taking the waiting reply, which the
    // read with the full maximum then gets.
    EXPECT_EQ(Vantu_DeviceRead(reply.data(), 0, &got, 1000), 0);
    EXPECT_EQ(Vantu_DeviceRead(reply.data(), VANTU_MAX_TRANSFER + 1, &got, 1000), 0);
    ASSERT_EQ(Vantu_DeviceRead(reply.data(), VANTU_MAX_TRANSFER, &got, 1000), 1);
    reply.resize(got);
    EXPECT_EQ(reply, kIdentifyReply);
}

TEST_F(Exports, AReplyLongerThanTheReadFailsItAndIsConsumed) {
    Attach();
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    std::uint32_t written = 0;
    ASSERT_EQ(Vantu_DeviceWrite(kIdentify.data(), 4, &written, 1000), 1);
    Message small(3, 0);
    std::uint32_t got = 0;
    // The 4-byte reply does not fit in 3 bytes. The read fails, and the whole message is discarded
    // rather than left in part.
    EXPECT_EQ(Vantu_DeviceRead(small.data(), 3, &got, 1000), 0);
    // Nothing of the failed reply is left to be read with the next one.
    EXPECT_EQ(Exchange(kIdentify), kIdentifyReply);
}

TEST_F(Exports, BadPointersSendNothing) {
    sim::Simulator &simulator = Attach();
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    std::uint32_t written = 0;
    // A null buffer or a null count pointer makes the write return 0, and ReceivedBefore shows
    // nothing reached the firmware. The query exports report VANTU_BAD_POINTER instead.
    EXPECT_EQ(Vantu_DeviceWrite(nullptr, 4, &written, 1000), 0);
    EXPECT_EQ(Vantu_DeviceWrite(kIdentify.data(), 4, nullptr, 1000), 0);
    EXPECT_EQ(ReceivedBefore(simulator, kIdentify), std::vector<Message>{});
    EXPECT_EQ(Vantu_GetNumDevices(nullptr), VANTU_BAD_POINTER);
    EXPECT_EQ(Vantu_GetProductString(0, nullptr, VANTU_TEXT_INSTANCE_ID), VANTU_BAD_POINTER);
}

TEST_F(Exports, TransfersBeforeAnyOpenFail) {
    // Needs the library as just loaded, since any open by an earlier test would still be in
    // effect.
    if (!InFreshProcess()) return;
    sim::Simulator &simulator = Attach();
    std::uint32_t moved = 0;
    Message buffer(4, 0);
    EXPECT_EQ(Vantu_DeviceWrite(kIdentify.data(), 4, &moved, 1000), 0);
    EXPECT_EQ(Vantu_DeviceRead(buffer.data(), 4, &moved, 1000), 0);
    // Before any open, transfers return 0, a read on the invalid handle gives HANDLE_NOT_OPEN, and
    // closing gives CLOSE_NOT_OPEN. The first open then shows none of these calls sent anything.
    EXPECT_EQ(Vantu_Read(VANTU_INVALID_HANDLE, buffer.data(), 4, &moved), VANTU_HANDLE_NOT_OPEN);
    EXPECT_EQ(Vantu_CloseDevice(), VANTU_CLOSE_NOT_OPEN);
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    EXPECT_EQ(ReceivedBefore(simulator, kIdentify), std::vector<Message>{});
}

// The server goes away while the host waits for a reply.
struct Vanishing {
    // name feeds CaseName, faults are set on the firmware before opening, and frame is the 4-byte
    // write the host then waits on.
    const char *name;
    sim::Faults faults;
    Message frame;
    bool stopFromOutside;  // else the firmware drops the device itself
};

sim::Faults NoReplyTo(std::uint8_t code) {
    sim::Faults faults;
    faults.noReplyTo = code;
    return faults;
}

sim::Faults DropAtUnit(std::uint32_t unit) {
    sim::Faults faults;
    faults.dropAtUnit = unit;
    return faults;
}

class VanishingServer : public Exports, public ::testing::WithParamInterface<Vanishing> {};

TEST_P(VanishingServer, FailsThePendingAndLaterTransfersPromptly) {
    sim::Simulator &simulator = Attach();
    // Either the firmware withholds the reply, and the server is stopped from a second thread 100
    // ms into the read, or the firmware drops the device itself.
    simulator.firmware().SetFaults(GetParam().faults);
    ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    std::uint32_t moved = 0;
    ASSERT_EQ(Vantu_DeviceWrite(GetParam().frame.data(), 4, &moved, 1000), 1);
    std::thread stopper;
    if (GetParam().stopFromOutside) {
        stopper = std::thread([&simulator] {
            std::this_thread::sleep_for(100ms);
            simulator.Stop();
        });
    }
    Message buffer(64, 0);
    const auto waitStart = Clock::now();
    // The pending read must fail and return within kReturnLimit, whichever way the server went.
    EXPECT_EQ(Vantu_DeviceRead(buffer.data(), 64, &moved, 1000), 0);
    EXPECT_LT(Clock::now() - waitStart, kReturnLimit);
    if (stopper.joinable()) stopper.join();

    const auto laterStart = Clock::now();
    EXPECT_EQ(Vantu_DeviceWrite(kIdentify.data(), 4, &moved, 1000), 0);
    EXPECT_EQ(Vantu_DeviceRead(buffer.data(), 64, &moved, 1000), 0);
    EXPECT_LT(Clock::now() - laterStart, kReturnLimit);
    // After the server is gone, later transfers fail within the limit, and the member disappears
    // from the count and the open.
    EXPECT_EQ(NumDevices().count, 0);
    EXPECT_EQ(Vantu_OpenDevice(0), VANTU_NO_DEVICE);
}

// The second case sends its own 4-byte frame, with the firmware set to drop at unit 1.
INSTANTIATE_TEST_SUITE_P(Exports, VanishingServer,
                         ::testing::Values(Vanishing{"StoppedWhileTheHostWaits", NoReplyTo(0x20), kIdentify, true},
                                           Vanishing{
                                               "DroppedByTheFirmware", DropAtUnit(1), {0x13, 0x01, 0x00, 0x01}, false}),
                         CaseName());

// Vantu_Write and Vantu_Read on pipes of the test's own, to drive the edges a
// well-behaved server never shows.
class ExportsOnRawPipes : public ::testing::Test {
protected:
    void SetUp() override {
        // SEQPACKET keeps message boundaries, so each send arrives as one message. The host end is
        // used directly as the VantuHandle.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_), 0);
    }
    void TearDown() override {
        for (int &fd : ends_) {
            if (fd >= 0) close(fd);
        }
    }
    VantuHandle host() const {
        return ends_[0];
    }
    int device() const {
        return ends_[1];
    }
    // Marks the end -1 so TearDown does not close it a second time.
    void CloseDevice() {
        close(ends_[1]);
        ends_[1] = -1;
    }

private:
    int ends_[2] = {-1, -1};
};

TEST_F(ExportsOnRawPipes, OneReadTakesOneMessage) {
    ASSERT_EQ(send(device(), "abc", 3, 0), 3);
    ASSERT_EQ(send(device(), "defgh", 5, 0), 5);
    char buffer[16] = {};
    std::uint32_t got = 0;
    ASSERT_EQ(Vantu_Read(host(), buffer, sizeof buffer, &got), VANTU_OK);
    // Two messages of 3 and 5 bytes, read with a 16-byte buffer, come back one per read.
    EXPECT_EQ(std::string(buffer, got), "abc");
    ASSERT_EQ(Vantu_Read(host(), buffer, sizeof buffer, &got), VANTU_OK);
    EXPECT_EQ(std::string(buffer, got), "defgh");
}

TEST_F(ExportsOnRawPipes, AMessageLongerThanTheReadFailsItAndIsConsumed) {
    ASSERT_EQ(send(device(), "too long", 8, 0), 8);
    ASSERT_EQ(send(device(), "ok", 2, 0), 2);
    char buffer[4] = {};
    std::uint32_t got = 99;
    EXPECT_EQ(Vantu_Read(host(), buffer, sizeof buffer, &got), VANTU_READ_FAILED);
    // The failed read sets the count to 0 over its earlier 99. The next read gets "ok", not the
    // rest of "too long".
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(Vantu_Read(host(), buffer, sizeof buffer, &got), VANTU_OK);
    EXPECT_EQ(std::string(buffer, got), "ok");
}

TEST_F(ExportsOnRawPipes, AClosedDeviceFailsTransfersWithoutASignal) {
    CloseDevice();
    char buffer[4] = {};
    std::uint32_t moved = 0;
    // The peer is closed. The read fails, and the write returns WRITE_FAILED instead of raising
    // SIGPIPE.
    EXPECT_EQ(Vantu_Read(host(), buffer, sizeof buffer, &moved), VANTU_READ_FAILED);
    // SIGPIPE would end this process here.
    EXPECT_EQ(Vantu_Write(host(), buffer, sizeof buffer, &moved), VANTU_WRITE_FAILED);
}

TEST_F(ExportsOnRawPipes, ASilentDeviceFailsTheReadInTheEnd) {
    char buffer[4] = {};
    std::uint32_t got = 0;
    const auto start = Clock::now();
    // Nothing is ever sent. The read must give up by itself within kReturnLimit.
    EXPECT_EQ(Vantu_Read(host(), buffer, sizeof buffer, &got), VANTU_READ_FAILED);
    EXPECT_LT(Clock::now() - start, kReturnLimit);
}

TEST_F(ExportsOnRawPipes, ADeviceThatStopsReadingFailsAWriteInTheEnd) {
    const Message block(VANTU_MAX_TRANSFER, 0xCC);
    std::uint32_t written = 0;
    std::int32_t status = VANTU_OK;
    const auto start = Clock::now();
    // Nobody reads the device end, so the socket's buffer fills. The 10,000 bound ends the loop if
    // writes keep succeeding.
    for (int i = 0; i < 10'000 && status == VANTU_OK; ++i) {
        status = Vantu_Write(host(), block.data(), VANTU_MAX_TRANSFER, &written);
    }
    EXPECT_EQ(status, VANTU_WRITE_FAILED);
    EXPECT_LT(Clock::now() - start, kReturnLimit);
}

TEST_F(ExportsOnRawPipes, AFolderHandleCarriesNoTransfers) {
    // What the library holds as the device handle.
    const int fd = open(fs::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[4] = {};
    std::uint32_t moved = 0;
    EXPECT_EQ(Vantu_Read(fd, buffer, sizeof buffer, &moved), VANTU_READ_FAILED);
    EXPECT_EQ(Vantu_Write(fd, buffer, sizeof buffer, &moved), VANTU_WRITE_FAILED);
    close(fd);
}

}  // namespace
