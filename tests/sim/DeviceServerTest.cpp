// SPDX-License-Identifier: GPL-3.0-or-later
// The device server at wire level, with raw socket clients that follow the
// device-registry contract the way any host tool would.
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceRegistry.h"
#include "DeviceServer.h"
#include "PipeAddress.h"
#include "RegistryTraps.h"
#include "Simulator.h"

namespace sim {
namespace {

namespace registry = vantu::registry;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using registry_traps::FifoTrap;
using registry_traps::OtherUserProcess;
using registry_traps::SwapBack;
using registry_traps::SwapForLink;

// Registers device servers in the device registry and talks to them over raw Unix seqpacket
// sockets, as a host tool would, checking the folder layout, the refusals, the removal of stale
// members and the serving of pipes. A member folder holds a LOCK that its server holds exclusively
// while present, the write and read pipe sockets, and the property files. A host checks presence
// by failing to take a shared lock on LOCK. HostConnection opens the write pipe before the read
// pipe, and Exchange sends one frame and waits for one reply. Tests either drive
// DeviceServer::Register directly with a Firmware or start a whole Simulator.
const Message kIdentify = {0x20, 0xFF, 0xFF, 0xFF};
const Message kIdentifyReply = {0x20, 0xC2, 0x17, 0x00};

// The result is dereferenced unchecked; every test uses this chip and expects kIdentifyReply to
// its identify frame.
const ChipModel &Chip() {
    return *FindChipModel("MX25L12845");
}

// Only the instance is set; the layout test shows that the defaults give vendor 0x1209 and product
// 0x4b51.
ServerOptions Instance(const std::string &instance) {
    ServerOptions options;
    options.instance = instance;
    return options;
}

// Uses lstat, so a link counts as existing even when its target does not.
bool Exists(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

bool IsSocket(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// A missing or unreadable file gives an empty string.
std::string FileText(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What a host sees: LOCK held exclusively by someone else.
bool IsPresent(const std::string &memberPath) {
    // A missing LOCK file means absent.
    const int fd = open((memberPath + "/" + registry::kLockFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared lock is refused with EWOULDBLOCK only while another open holds it exclusively. When
    // it is granted, closing the descriptor below drops it again, so probing never keeps a lock.
    const bool granted = flock(fd, LOCK_SH | LOCK_NB) == 0;
    const bool held = !granted && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// One host end of a pipe.
class RawPipe {
public:
    RawPipe(const std::string &memberPath, const char *name) {
        // The folder descriptor is needed only to build the address and is closed once connected.
        // If the folder cannot be opened, fd_ stays -1.
        const int folder = open(memberPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return;
        const registry::PipeAddress address(folder, name);
        // Seqpacket keeps message boundaries, so one send is one frame and one recv is one reply.
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (connect(fd_, address.get(), address.size()) != 0) {
            close(fd_);
            fd_ = -1;
        }
        close(folder);
    }
    ~RawPipe() {
        if (fd_ >= 0) close(fd_);
    }
    RawPipe(const RawPipe &) = delete;
    RawPipe &operator=(const RawPipe &) = delete;

    bool connected() const {
        return fd_ >= 0;
    }

    bool Send(const Message &message) {
        // MSG_NOSIGNAL turns a write to a closed pipe into a failed send instead of a SIGPIPE. A
        // short send, or a send on fd -1, returns false.
        return send(fd_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    }

    // The next message; an empty one when the server has closed the pipe
    // (servers send no empty messages); nullopt when none came in `wait`.
    std::optional<Message> Receive(std::chrono::milliseconds wait = 10s) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
        // 128 KiB is above every reply the tests expect; a seqpacket message longer than the
        // buffer would be cut.
        Message message(128 * 1024);
        const ssize_t got = recv(fd_, message.data(), message.size(), MSG_DONTWAIT);
        // recv returns 0 at end of stream and -1 on error; both become an empty message.
        message.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return message;
    }

private:
    int fd_ = -1;
};

// PIPE01 then PIPE00, in the order the library opens them.
struct HostConnection {
    // write is declared before read, and members are built in declaration order, so the write pipe
    // connects first.
    explicit HostConnection(const std::string &memberPath)
        : write(memberPath, registry::kWritePipe), read(memberPath, registry::kReadPipe) {}
    std::optional<Message> Exchange(const Message &frame) {
        // A failed send gives nullopt without waiting.
        if (!write.Send(frame)) return std::nullopt;
        return read.Receive();
    }
    RawPipe write;
    RawPipe read;
};

TEST(DeviceServerRegistration, LaysOutAPresentMemberFolder) {
    Firmware firmware(Chip());
    ServerOptions options = Instance("layout");
    std::string memberPath;
    {
        DeviceServer server(firmware, options);
        std::string error;
        ASSERT_TRUE(server.Register(&error)) << error;
        memberPath = server.MemberPath();
        // The member folder name is usb#vid_<vendor>&pid_<product>#<instance>#<class folder name>,
        // here with the defaults 1209 and 4b51.
        EXPECT_EQ(memberPath, registry::ClassFolder() + "/usb#vid_1209&pid_4b51#layout#" + registry::kClassFolderName);
        EXPECT_TRUE(IsPresent(memberPath));
        EXPECT_TRUE(IsSocket(memberPath + "/PIPE01"));
        EXPECT_TRUE(IsSocket(memberPath + "/PIPE00"));
        EXPECT_EQ(FileText(memberPath + "/FriendlyName"), options.friendlyName + "\n");
        EXPECT_EQ(FileText(memberPath + "/DeviceDesc"), options.deviceDesc + "\n");
        struct stat classFolder {};
        ASSERT_EQ(stat(registry::ClassFolder().c_str(), &classFolder), 0);
        // Only the permission bits are compared: the class folder must be open to this user alone.
        EXPECT_EQ(classFolder.st_mode & 0777, 0700u);
    }
    // Checked after the block, so the server's destructor must remove the member folder.
    EXPECT_FALSE(Exists(memberPath)) << "the member outlived its server";
}

TEST(DeviceServerRegistration, AnEmptyPropertyHasNoFile) {
    Firmware firmware(Chip());
    ServerOptions options = Instance("nameless");
    options.friendlyName.clear();
    DeviceServer server(firmware, options);
    ASSERT_TRUE(server.Register(nullptr));
    // With an empty friendly name, no FriendlyName file is written, while DeviceDesc still is.
    EXPECT_FALSE(Exists(server.MemberPath() + "/FriendlyName"));
    EXPECT_TRUE(Exists(server.MemberPath() + "/DeviceDesc"));
}

TEST(DeviceServerRegistration, RefusesInstanceNamesThatAreNoFolderName) {
    // Neither the empty name nor a name with a slash can be a single path component.
    for (const std::string instance : {"", "a/b"}) {
        Firmware firmware(Chip());
        DeviceServer server(firmware, Instance(instance));
        std::string error;
        EXPECT_FALSE(server.Register(&error)) << '"' << instance << '"';
        EXPECT_NE(error.find("instance name"), std::string::npos) << error;
        // A refused registration leaves nothing at the path it would have used.
        EXPECT_FALSE(Exists(server.MemberPath()));
    }
}

TEST(DeviceServerRegistration, ASecondServerOfTheSameInstanceIsRefusedAndDisturbsNothing) {
    Simulator first(Chip(), Instance("twice"));
    ASSERT_TRUE(first.Start());
    // Connected before the second server tries, so the check below shows the refusal did not cut
    // an open connection.
    HostConnection host(first.MemberPath());
    {
        Firmware firmware(Chip());
        DeviceServer second(firmware, Instance("twice"));
        std::string error;
        EXPECT_FALSE(second.Register(&error));
        EXPECT_EQ(error, "instance twice is already being served");
    }
    EXPECT_TRUE(IsPresent(first.MemberPath()));
    EXPECT_EQ(host.Exchange(kIdentify), kIdentifyReply);
    // A fresh connection after the refusal shows that the pipes still exist and that the first
    // server still serves them.
    HostConnection later(first.MemberPath());
    EXPECT_EQ(later.Exchange(kIdentify), kIdentifyReply) << "the refused server removed the pipes";
}

// What a crashed server leaves: its member folder, with LOCK free.
void CrashAfterRegistering(const std::string &instance) {
    Firmware firmware(Chip());
    DeviceServer crashed(firmware, Instance(instance));
    // The child registers and leaves through _exit, which runs no destructors, so the folder and
    // pipes stay. Its exit closes the LOCK descriptor and so frees the lock, as a crash would.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(crashed.Register(nullptr) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(Exists(crashed.MemberPath() + "/PIPE01"));
}

TEST(DeviceServerRegistration, TakesOverTheFolderOfACrashedServer) {
    // The helper fails through ASSERT, which only returns from the helper; this wrapper stops the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(CrashAfterRegistering("phoenix"));
    const std::string crashed = registry::MemberPath(0x1209, 0x4b51, "phoenix");
    // The folder and its LOCK are there, but nobody holds the lock, so a host sees the member as
    // absent.
    ASSERT_TRUE(Exists(crashed + "/LOCK"));
    EXPECT_FALSE(IsPresent(crashed));

    Simulator successor(Chip(), Instance("phoenix"));
    std::string error;
    // Registering the same instance succeeds over the stale folder, unlike ASecondServer, where
    // the lock was held.
    ASSERT_TRUE(successor.Start(&error)) << error;
    EXPECT_TRUE(IsPresent(successor.MemberPath()));
    HostConnection host(successor.MemberPath());
    EXPECT_EQ(host.Exchange(kIdentify), kIdentifyReply);
}

TEST(DeviceServerRegistration, TakesDownTheMembersOfServersThatAreGone) {
    ASSERT_NO_FATAL_FAILURE(CrashAfterRegistering("crashed"));
    const std::string crashed = registry::MemberPath(0x1209, 0x4b51, "crashed");
    const std::string lockless = registry::MemberPath(0x1209, 0x4b51, "lockless");
    const std::string withNotes = registry::MemberPath(0x1209, 0x4b51, "notes");
    const std::string notAMember = registry::ClassFolder() + "/not-a-member";
    // lockless has a member-shaped name but no LOCK. withNotes has an unheld LOCK and a foreign
    // file. not-a-member lacks the member name pattern.
    for (const std::string &folder : {lockless, withNotes, notAMember}) std::filesystem::create_directory(folder);
    std::ofstream(withNotes + "/LOCK").put('\n');
    std::ofstream(withNotes + "/notes.txt") << "kept\n";
    Simulator alive(Chip(), Instance("alive"));
    ASSERT_TRUE(alive.Start());

    // Starting the newcomer is what sweeps the registry; alive holds its lock and must stay.
    Simulator newcomer(Chip(), Instance("newcomer"));
    std::string error;
    ASSERT_TRUE(newcomer.Start(&error)) << error;
    EXPECT_FALSE(Exists(crashed));
    EXPECT_FALSE(Exists(lockless));
    // The stale LOCK goes, while notes.txt keeps its text.
    EXPECT_FALSE(Exists(withNotes + "/LOCK"));
    EXPECT_EQ(FileText(withNotes + "/notes.txt"), "kept\n");
    // A folder whose name is not a member name is left as it is.
    EXPECT_TRUE(Exists(notAMember));
    for (const Simulator *served : {&alive, &newcomer}) {
        EXPECT_TRUE(IsPresent(served->MemberPath()));
        HostConnection host(served->MemberPath());
        EXPECT_EQ(host.Exchange(kIdentify), kIdentifyReply);
    }
}

void MakeRegistry() {
    // The returned text names what went wrong; an empty text means the registry folders were made.
    const std::string problem = registry_traps::MakeRegistry();
    ASSERT_EQ(problem, "");
}

TEST(DeviceServerRegistration, RefusesRegistryFoldersThatAreNotPrivate) {
    const std::string root = registry::RootFolder();
    const std::string classFolder = registry::ClassFolder();
    // Each case spoils a freshly made registry and expects Register to refuse with the given text.
    // It then checks that no member folder appeared where the spoiled layout would have put it,
    // and mends the registry.
    const struct {
        const char *name;
        std::function<void()> spoil;
        std::function<void()> mend;
        std::string error;
        std::string memberFolder;  // where a registration would have made it
    } cases[] = {
        {"root open to all", [&] { chmod(root.c_str(), 0777); }, [&] { chmod(root.c_str(), 0700); },
         root + " has mode 0777: the group and others must have no permission", classFolder},
        {"class folder readable by the group", [&] { chmod(classFolder.c_str(), 0740); },
         [&] { chmod(classFolder.c_str(), 0700); },
         classFolder + " has mode 0740: the group and others must have no permission", classFolder},
        {"root is a link", [&] { SwapForLink(root); }, [&] { SwapBack(root); }, root + " is a link or not a folder",
         root + ".real/" + registry::kClassFolderName},
        {"class folder is a link", [&] { SwapForLink(classFolder); }, [&] { SwapBack(classFolder); },
         classFolder + " is a link or not a folder", classFolder + ".real"},
    };
    // MakeRegistry runs first, so each case starts from a private registry whatever the previous
    // case left.
    for (const auto &c : cases) {
        MakeRegistry();
        c.spoil();
        Firmware firmware(Chip());
        DeviceServer server(firmware, Instance("private"));
        std::string error;
        EXPECT_FALSE(server.Register(&error)) << c.name;
        EXPECT_EQ(error, "the registry folder " + c.error) << c.name;
        // The member's own folder name: the member path without the class folder and its slash.
        const std::string name = server.MemberPath().substr(classFolder.size() + 1);
        // For the link cases, the folder is looked for under the .real path that the case names,
        // where the link would have led.
        EXPECT_FALSE(Exists(c.memberFolder + "/" + name)) << c.name;
        c.mend();
    }
}

TEST(DeviceServerRegistration, RefusesARegistryRootMadeByAnotherUser) {
    // Skipped where no process of another user can be run.
    if (const std::string reason = OtherUserProcess::WhyUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
    const registry_traps::RuntimeFolderOpenToAll runtime;
    const std::vector<std::string> folders = {registry::RootFolder(), registry::ClassFolder()};
    // The other user makes both registry folders, open to all, so they exist but are not owned by
    // this user.
    const OtherUserProcess other([&folders] {
        for (const std::string &folder : folders) {
            if (mkdir(folder.c_str(), 0777) != 0) return false;
        }
        return true;
    });
    ASSERT_TRUE(other.Ready());
    Firmware firmware(Chip());
    DeviceServer server(firmware, Instance("victim"));
    std::string error;
    EXPECT_FALSE(server.Register(&error));
    // The expected text names this user as 0.
    EXPECT_EQ(error, "the registry folder " + registry::RootFolder() + " belongs to user " +
                         std::to_string(OtherUserProcess::kId) + ", not to this user (0)");
    EXPECT_FALSE(Exists(server.MemberPath()));
}

TEST(DeviceServerRegistration, PipesAreForThisUserWhateverTheUmask) {
    // The masks run from none to all group and other bits; the pipe sockets must end 0600
    // regardless.
    for (const mode_t mask : {0000, 0022, 0077}) {
        const mode_t before = umask(mask);
        {
            Firmware firmware(Chip());
            DeviceServer server(firmware, Instance("umask"));
            std::string error;
            EXPECT_TRUE(server.Register(&error)) << error;
            for (const char *pipe : {registry::kWritePipe, registry::kReadPipe}) {
                struct stat status {};
                ASSERT_EQ(lstat((server.MemberPath() + "/" + pipe).c_str(), &status), 0);
                EXPECT_EQ(status.st_mode & 07777, 0600u) << pipe << " under umask " << std::oct << mask;
            }
        }
        // Restored after each mask, so later cases and tests run under the original umask.
        umask(before);
    }
}

TEST(DeviceServerRegistration, ReplacesPropertyFilesThatAreNoRegularFiles) {
    // A file outside the member folder. The link case points FriendlyName at it, and it must keep
    // its text.
    const std::string target = registry::RootFolder() + "/somebody's file";
    const ServerOptions options = Instance("odd-properties");
    const std::string memberPath = registry::MemberPath(options.vendorId, options.productId, options.instance);
    const struct {
        const char *name;
        std::function<void(const std::string &path)> make;
    } kinds[] = {
        {"a link", [&](const std::string &path) { fs::create_symlink(target, path); }},
        {"a socket",
         [&](const std::string &path) {
             const int folder = open(memberPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             const registry::PipeAddress address(folder, fs::path(path).filename().c_str());
             // The socket file stays on disk after close, leaving a socket where a property file
             // belongs.
             const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             ASSERT_EQ(bind(fd, address.get(), address.size()), 0);
             close(fd);
             close(folder);
         }},
    };
    for (const auto &kind : kinds) {
        MakeRegistry();
        // Each kind starts from a fresh registry with the member folder already there.
        fs::create_directory(memberPath);
        std::ofstream(target) << "untouched\n";
        kind.make(memberPath + "/" + registry::kFriendlyNameFile);
        // DeviceDesc is made a FIFO; the check below expects Sprung to be false, meaning
        // registering did not block on it.
        FifoTrap fifo(memberPath + "/" + registry::kDeviceDescFile);
        ASSERT_TRUE(fifo.Made());
        {
            Firmware firmware(Chip());
            DeviceServer server(firmware, options);
            std::string error;
            EXPECT_TRUE(server.Register(&error)) << kind.name << ": " << error;
            EXPECT_FALSE(fifo.Sprung()) << "registering blocked on a FIFO as the description";
            // Both property files must end as the option text plus a newline.
            EXPECT_EQ(FileText(memberPath + "/" + registry::kFriendlyNameFile), options.friendlyName + "\n")
                << kind.name;
            EXPECT_EQ(FileText(memberPath + "/" + registry::kDeviceDescFile), options.deviceDesc + "\n");
            EXPECT_TRUE(IsPresent(memberPath));
        }
        // Checked after the server is gone: writing through the link would have changed the
        // target.
        EXPECT_EQ(FileText(target), "untouched\n") << kind.name;
        fs::remove(target);
    }
}

TEST(DeviceServerRegistration, RefusesALockThatIsNoRegularFile) {
    const ServerOptions options = Instance("odd-lock");
    const std::string memberPath = registry::MemberPath(options.vendorId, options.productId, options.instance);
    MakeRegistry();
    fs::create_directory(memberPath);
    // A FIFO where LOCK belongs must be refused without blocking on it.
    FifoTrap fifo(memberPath + "/" + registry::kLockFile);
    ASSERT_TRUE(fifo.Made());
    Firmware firmware(Chip());
    DeviceServer server(firmware, options);
    std::string error;
    EXPECT_FALSE(server.Register(&error));
    EXPECT_EQ(error, "the LOCK of " + memberPath + " is not a regular file");
    EXPECT_FALSE(fifo.Sprung()) << "registering blocked on a FIFO as LOCK";
    // remove_all takes away the FIFO and the folder.
    fs::remove_all(memberPath);
}

// The class folder lock taken by another process (another open of the
// folder is as good: flock locks belong to the open).
class HeldClassFolder {
public:
    // Rebuilds the registry first so the class folder exists. Held is false if either the open or
    // the nonblocking exclusive lock fails.
    HeldClassFolder() {
        MakeRegistry();
        fd_ = open(registry::ClassFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldClassFolder() {
        if (fd_ >= 0) close(fd_);
    }
    HeldClassFolder(const HeldClassFolder &) = delete;
    HeldClassFolder &operator=(const HeldClassFolder &) = delete;

    bool Held() const {
        return held_;
    }
    // Unlocks but keeps the descriptor open; the destructor's close would also drop the lock.
    void Release() {
        flock(fd_, LOCK_UN);
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

TEST(DeviceServerClassFolderLock, AHeldLockRefusesRegistrationAfterABoundedWait) {
    HeldClassFolder held;
    ASSERT_TRUE(held.Held());
    Firmware firmware(Chip());
    DeviceServer server(firmware, Instance("patient"));
    // Register runs on another thread, so this one can time it and still release the lock if it
    // never returns.
    auto registered = std::async(std::launch::async, [&server] {
        std::string error;
        return server.Register(&error) ? std::string("registered") : error;
    });
    // The 30 s bound is far above the 2 s after which the expected error says the server gives up.
    const bool refusedInTime = registered.wait_for(30s) == std::future_status::ready;
    // Released either way, so that a server stuck on the lock still ends.
    held.Release();
    const std::string outcome = registered.get();
    EXPECT_TRUE(refusedInTime) << "registration waits for the lock without end";
    EXPECT_EQ(outcome, "the class folder " + registry::ClassFolder() + " stayed locked by another process for 2 s");
    // The refused server made no member folder.
    EXPECT_FALSE(Exists(server.MemberPath()));
}

TEST(DeviceServerClassFolderLock, AHeldLockDoesNotKeepARunningServerFromStopping) {
    Simulator simulator(Chip(), Instance("stoppable"));
    ASSERT_TRUE(simulator.Start());
    HostConnection host(simulator.MemberPath());
    ASSERT_EQ(host.Exchange(kIdentify), kIdentifyReply);
    HeldClassFolder held;
    ASSERT_TRUE(held.Held());
    // Stop runs on another thread while this one holds the class folder lock.
    auto stopped = std::async(std::launch::async, [&simulator] { simulator.Stop(); });
    const bool stoppedInTime = stopped.wait_for(30s) == std::future_status::ready;
    // Released either way, so that a server stuck on the lock still ends.
    held.Release();
    stopped.wait();
    EXPECT_TRUE(stoppedInTime) << "stopping waits for the class folder lock without end";
    // Stopping closes the host's read pipe, which shows as an empty message.
    EXPECT_EQ(host.read.Receive(), Message{});
    EXPECT_FALSE(Exists(simulator.MemberPath()));
}

class DeviceServerConnections : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(simulator.Start(&error)) << error;
    }
    // Declared before simulator, which is built from it; members are built in declaration order.
    ServerOptions options = Instance("wire");
    Simulator simulator{Chip(), options};
};

TEST_F(DeviceServerConnections, RepliesGoToTheNewestPipesAndOlderOnesAreClosed) {
    HostConnection first(simulator.MemberPath());
    ASSERT_EQ(first.Exchange(kIdentify), kIdentifyReply);

    // As the library does before each chip operation: open both, write at once.
    HostConnection second(simulator.MemberPath());
    // Sent before anything is read on the new pipes, so the reply must go to the newest read pipe.
    ASSERT_TRUE(second.write.Send(kIdentify));
    EXPECT_EQ(second.read.Receive(), kIdentifyReply);

    // The server has closed the first pair: its read sees end of stream and its write fails.
    EXPECT_EQ(first.read.Receive(), Message{}) << "the replaced read pipe is still open";
    EXPECT_FALSE(first.write.Send(kIdentify)) << "the replaced write pipe is still open";
    EXPECT_EQ(second.Exchange(kIdentify), kIdentifyReply);
}

TEST_F(DeviceServerConnections, EndlessFillerStopsWhenTheHostWritesAgain) {
    Faults faults;
    // With ackJunkEndless set, the firmware keeps sending one-byte 0x00 messages after the
    // commands below.
    faults.ackJunkEndless = true;
    simulator.firmware().SetFaults(faults);
    HostConnection host(simulator.MemberPath());
    ASSERT_TRUE(host.write.Send({0x12, 0x01, 0x00, 0x01}));
    ASSERT_TRUE(host.write.Send(Message(512, 0xCC)));
    // Fifty filler messages show that it keeps sending with no further host write.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(host.read.Receive(), Message{0x00}) << "filler byte " << i;

    ASSERT_TRUE(host.write.Send(kIdentify));
    std::optional<Message> message;
    // Filler queued before the identify arrives is drained, up to a million messages. The first
    // other message ends the loop, and so does nullopt after 10 s of silence.
    for (int queued = 0; queued < 1'000'000; ++queued) {
        message = host.read.Receive();
        if (message != Message{0x00}) break;
    }
    EXPECT_EQ(message, kIdentifyReply);
    // 300 ms of silence shows that the filler stopped once the host wrote.
    EXPECT_EQ(host.read.Receive(300ms), std::nullopt) << "filler went on after the host wrote";
}

TEST_F(DeviceServerConnections, MessagesTheFirmwareCannotTakeAreDroppedAndServingGoesOn) {
    // Recording shows which messages actually reached the firmware.
    simulator.firmware().SetRecording(true);
    const struct {
        const char *what;
        Message message;
    } cases[] = {
        {"an empty message", {}},
        {"a message above 64 KiB", Message(64 * 1024 + 1, 0x20)},
    };
    for (const auto &c : cases) {
        // Each case opens fresh pipes, which replace the previous ones.
        HostConnection host(simulator.MemberPath());
        // The send itself must succeed; the server then drops the message and must answer the
        // identify that follows.
        ASSERT_TRUE(host.write.Send(c.message)) << c.what;
        EXPECT_EQ(host.Exchange(kIdentify), kIdentifyReply) << c.what;
    }
    // Only identify frames may have reached the firmware, never the empty or oversized message.
    for (const Message &received : simulator.firmware().Received()) EXPECT_EQ(received, kIdentify);
}

TEST_F(DeviceServerConnections, StopClosesThePipesAndRemovesTheMember) {
    HostConnection host(simulator.MemberPath());
    ASSERT_EQ(host.Exchange(kIdentify), kIdentifyReply);
    simulator.Stop();
    EXPECT_EQ(host.read.Receive(), Message{});
    EXPECT_FALSE(host.write.Send(kIdentify));
    EXPECT_FALSE(Exists(simulator.MemberPath()));
    // A second Stop on a stopped simulator is allowed and must return.
    simulator.Stop();
}

TEST_F(DeviceServerConnections, StartsAgainWithTheSameChipContents) {
    std::vector<std::uint8_t> image(512, 0xCC);
    image[0] = 0x5A;
    // The image lives in the firmware, which outlives the stop and the restart.
    simulator.firmware().SetImage(image);
    simulator.Stop();
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;

    HostConnection host(simulator.MemberPath());
    // The reply header comes first, then the data message with the 512 bytes of the image.
    ASSERT_EQ(host.Exchange({0x13, 0x01, 0x00, 0x01}), (Message{0x13, 0x00, 0x02, 0x00}));
    EXPECT_EQ(host.read.Receive(), image);
}

TEST_F(DeviceServerConnections, ADroppedDeviceVanishesFromTheRegistry) {
    Faults faults;
    // With dropAtUnit set, the read command below ends the connection instead of returning data.
    faults.dropAtUnit = 1;
    simulator.firmware().SetFaults(faults);
    HostConnection host(simulator.MemberPath());
    ASSERT_TRUE(host.write.Send({0x13, 0x01, 0x00, 0x01}));
    EXPECT_EQ(host.read.Receive(), Message{});
    // Absent before the pipes closed, so a host that saw its read fail finds it gone.
    EXPECT_FALSE(IsPresent(simulator.MemberPath()));
    simulator.Stop();
    EXPECT_FALSE(Exists(simulator.MemberPath()));
}

TEST_F(DeviceServerConnections, PrintsTheFrameLogOfEachMessage) {
    simulator.firmware().SetFrameLog(true);
    HostConnection host(simulator.MemberPath());
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(host.Exchange(kIdentify), kIdentifyReply);
    // The line of a message is out before the next message is handled.
    ASSERT_EQ(host.Exchange({0x64, 0xFF, 0xFF, 0xFF}), (Message{0x64, 0x0B, 0x16, 0x21}));
    // A reply comes only after its message's line is printed, so this third exchange ensures the
    // second line is out before the capture ends.
    ASSERT_EQ(host.Exchange(kIdentify), kIdentifyReply);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Each incoming frame prints as "<-" and its hex bytes; the two lines must be adjacent.
    EXPECT_NE(printed.find("<- 20 FF FF FF\n<- 64 FF FF FF\n"), std::string::npos) << printed;
}

TEST(DeviceServerLatency, RepliesStillArriveInOrder) {
    ServerOptions options = Instance("slow");
    // Each reply waits for a 20 ms tick; order must hold across the single-frame and multi-frame
    // reads.
    options.latency = 20ms;
    Simulator simulator(Chip(), options);
    ASSERT_TRUE(simulator.Start());
    HostConnection host(simulator.MemberPath());
    EXPECT_EQ(host.Exchange(kIdentify), kIdentifyReply);
    ASSERT_EQ(host.Exchange({0x13, 0x01, 0x00, 0x01}), (Message{0x13, 0x00, 0x02, 0x00}));
    // A blank chip reads back as 0xFF.
    EXPECT_EQ(host.read.Receive(), Message(512, 0xFF));
    // Over several frames.
    ASSERT_EQ(host.Exchange({0x13, 0x02, 0x00, 0x08}), (Message{0x13, 0x00, 0x10, 0x00}));
    EXPECT_EQ(host.read.Receive(), Message(4096, 0xFF));
    EXPECT_EQ(host.Exchange(kIdentify), kIdentifyReply);
}

// A stop, which is what kestro-sim's signal handlers ask for, does not wait
// for the next tick of a slow link.
TEST(DeviceServerLatency, AStopEndsTheWaitForTheNextTick) {
    ServerOptions options = Instance("slowest");
    // A 60 s latency, so a stop that waited for the tick would miss the 20 s bound below.
    options.latency = 60s;
    Simulator simulator(Chip(), options);
    simulator.firmware().SetRecording(true);
    ASSERT_TRUE(simulator.Start());
    HostConnection host(simulator.MemberPath());
    ASSERT_TRUE(host.write.Send(kIdentify));
    // The firmware has taken the message before its reply waits for the tick.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls for up to 10 s until the firmware has taken the identify frame, so the stop begins
    // while its reply waits.
    while (simulator.firmware().Received().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(simulator.firmware().Received(), std::vector<Message>{kIdentify});

    auto stopped = std::async(std::launch::async, [&simulator] { simulator.Stop(); });
    EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready);
    stopped.wait();
    EXPECT_FALSE(Exists(simulator.MemberPath()));
}

TEST(DeviceServerReplyScript, EachNewReadPipeGetsTheScriptOnceAndIsThenClosed) {
    ServerOptions options = Instance("scripted");
    // Three scripted messages, one of them 600 bytes, sent in order on each new read pipe.
    const std::vector<Message> script = {{0x20, 0x34}, Message(600, 0xCC), {0xFF}};
    options.replyScript = script;
    Simulator simulator(Chip(), options);
    ASSERT_TRUE(simulator.Start());

    for (const char *connection : {"first", "second"}) {
        HostConnection host(simulator.MemberPath());
        // A read command, yet the replies are the script, not chip data.
        ASSERT_TRUE(host.write.Send({0x13, 0x01, 0x00, 0x01})) << connection;
        for (const Message &expected : script) EXPECT_EQ(host.read.Receive(), expected) << connection;
        // After the script, the server closes the read pipe.
        EXPECT_EQ(host.read.Receive(), Message{}) << connection << ": the read pipe stayed open";
        EXPECT_TRUE(host.write.Send(kIdentify)) << connection << ": later frames are not taken";
    }
}

}  // namespace
}  // namespace sim
