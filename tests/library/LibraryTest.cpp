// SPDX-License-Identifier: GPL-3.0-or-later
#include "Library.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "FakePlatform.h"
#include "ScopedVariable.h"

namespace vantu {
namespace {

using fake::FakeMember;
using fake::FakePlatform;
using fake::FakeSystem;
using fake::MemberAt;
using fake::ProgrammerPath;
using named_cases::PrintTo;

// The device path of member 0 in every fixture. The two pipe paths below append a backslash and a
// pipe name to it, which is the separator the fake uses unless a test sets another one, as
// OpenDeviceUsesThePlatformSeparator does.
const std::string kDevice = ProgrammerPath("7&2f&0&1");
// PIPE01 is the write pipe and PIPE00 the read pipe. OpenDevice is expected to open the write pipe
// before the read pipe.
const std::string kWritePipe = kDevice + "\\PIPE01";
const std::string kReadPipe = kDevice + "\\PIPE00";

// Neither 0x00 nor 0xFF, so that a buffer the library must not touch shows it.
constexpr char kUntouched = '\x5A';

// Every TEST_F and parameterised suite below gets a fresh FakeSystem holding one programmer member
// at kDevice, plus a Library that reaches that system only through a FakePlatform. Each open,
// close, transfer and member-set request can therefore be inspected on the system afterwards.
class LibraryTest : public ::testing::Test {
protected:
    LibraryTest() {
        system.extendedVersion = OsVersion{2, 10, 0};
        system.members.push_back(MemberAt(kDevice));
    }

    // Runs after every test, parameterised ones included. Every member set the library requested
    // must have been released and the fake must have counted no misuse, so a path that leaks or
    // misuses the platform fails even when the test's own expectations pass.
    void TearDown() override {
        EXPECT_TRUE(system.SetsBalanced());
        EXPECT_EQ(system.misuses, 0);
    }

    // Opens member 0 and expects every step to succeed.
    void OpenAll() {
        // An ASSERT in a void helper returns only from the helper, not from the calling test. The
        // test goes on, but the failure is recorded.
        ASSERT_EQ(library->OpenDevice(0), VANTU_OK);
    }

    // Goes through DeviceWrite, which takes no handle and uses the write pipe OpenDevice left. It
    // returns DeviceWrite's own 1-or-0 answer; the cases show that the unused argument, 0 or 1000,
    // doesn't change that answer.
    std::int32_t SendOneByte(std::int32_t unused = 1000) {
        const std::uint8_t byte = 0x20;
        std::uint32_t written = 0;
        return library->DeviceWrite(&byte, 1, &written, unused);
    }

    // Goes through DeviceRead on the read pipe OpenDevice left, and returns its 1-or-0 answer.
    std::int32_t ReceiveOneByte(std::int32_t unused = 1000) {
        std::uint8_t byte = 0;
        std::uint32_t read = 0;
        return library->DeviceRead(&byte, 1, &read, unused);
    }

    // The handles the last write and the last read went out on; kInvalidHandle when none did.
    Handle LastWriteHandle() const {
        // After a reopen or a close, this shows which pipe handle a transfer really used, so it
        // can be compared against the handle of an earlier or later open.
        return system.writes.empty() ? kInvalidHandle : system.writes.back().handle;
    }
    Handle LastReadHandle() const {
        return system.reads.empty() ? kInvalidHandle : system.reads.back().handle;
    }

    // Declared before library, so it is destroyed after it. The library's destructor closes
    // handles through the fake while this system still exists.
    FakeSystem system;
    std::unique_ptr<Library> library = std::make_unique<Library>(std::make_unique<FakePlatform>(system));
};

// --- Vantu_GetNumDevices ---

TEST_F(LibraryTest, GetNumDevicesWithNullPointerEnumeratesNothing) {
    // A null out pointer is refused before enumeration starts, so no member set is requested at
    // all.
    EXPECT_EQ(library->GetNumDevices(nullptr), VANTU_BAD_POINTER);
    EXPECT_EQ(system.setsRequested, 0);
}

// members is how many programmer paths the fake lists. refuseSet makes the fake refuse the member
// set. status and count are what GetNumDevices must return and write.
struct CountCase {
    const char *name;
    std::size_t members;
    bool refuseSet;
    std::int32_t status;
    std::int32_t count;
};

class GetNumDevicesTest : public LibraryTest, public ::testing::WithParamInterface<CountCase> {};

// count starts at -7, so a case that expects 0 proves the library wrote the zero rather than
// leaving the variable as it was.
TEST_P(GetNumDevicesTest, WritesTheCountAndTellsWhetherAnyIsPresent) {
    system.members.clear();
    for (std::size_t i = 0; i < GetParam().members; ++i) {
        // Each member gets a distinct instance part built from its index, so no two paths are
        // equal.
        system.members.push_back(MemberAt(ProgrammerPath(std::to_string(i))));
    }
    system.refuseMemberSet = GetParam().refuseSet;
    std::int32_t count = -7;
    EXPECT_EQ(library->GetNumDevices(&count), GetParam().status);
    EXPECT_EQ(count, GetParam().count);
    // Each call enumerates exactly one class, and its data1 matches the programmer interface
    // class.
    ASSERT_EQ(system.classesAsked.size(), 1u);
    EXPECT_EQ(system.classesAsked[0].data1, kProgrammerInterfaceClass.data1);
}

// MoreThan127 lists 130 members and expects the count capped at 127 with VANTU_OK. SetRefused
// lists 2 members, but a refused set still reads as none found, and a 0 is written.
INSTANTIATE_TEST_SUITE_P(Members, GetNumDevicesTest,
                         ::testing::Values(CountCase{"None", 0, false, VANTU_NOT_FOUND, 0},
                                           CountCase{"One", 1, false, VANTU_OK, 1},
                                           CountCase{"Three", 3, false, VANTU_OK, 3},
                                           CountCase{"MoreThan127", 130, false, VANTU_OK, 127},
                                           CountCase{"SetRefused", 2, true, VANTU_NOT_FOUND, 0}),
                         CaseName());

// --- Vantu_GetProductString ---

struct ProductStringCase {
    const char *name;
    std::int32_t index;
    std::int32_t option;
    std::int32_t status;
    // When text is set, the buffer must hold it NUL-terminated and nothing past the terminator.
    std::optional<std::string> text;  // nullopt: the buffer stays as it was
    // This is 0 when the index or option is rejected before any enumeration. An index past the
    // last member still costs one set.
    int setsRequested;
};

class GetProductStringTest : public LibraryTest, public ::testing::WithParamInterface<ProductStringCase> {
protected:
    // Replaces the fixture's single member with four, each feeding particular cases: a friendly
    // name, no names at all, no instance part, and an over-long instance part.
    void SetUp() override {
        system.members.clear();
        FakeMember named = MemberAt(kDevice);
        named.friendlyName = "Programmer";
        system.members.push_back(named);                                            // 0
        system.members.push_back(MemberAt(ProgrammerPath("9&aa&0&4")));             // 1: no names
        // A path with no instance part gives an empty instance id, which the EmptyInstanceId case
        // expects as VANTU_NOT_FOUND with the buffer untouched.
        system.members.push_back(MemberAt("\\\\?\\root#two-fields"));               // 2: no instance part
        // A 300-character instance part makes both the instance id and the path-based display name
        // longer than the 255 characters that are kept.
        system.members.push_back(MemberAt(ProgrammerPath(std::string(300, 'i'))));  // 3: long texts
    }
};

TEST_P(GetProductStringTest, CopiesTheChosenTextOrLeavesTheBufferAlone) {
    // 400 bytes is more than 255 characters plus a NUL. A write past the cut would therefore land
    // inside the array and be caught by the loop below.
    std::array<char, 400> buffer;
    buffer.fill(kUntouched);

    EXPECT_EQ(library->GetProductString(GetParam().index, buffer.data(), GetParam().option), GetParam().status);

    if (GetParam().text) {
        EXPECT_STREQ(buffer.data(), GetParam().text->c_str());
    } else {
        EXPECT_EQ(buffer[0], kUntouched);
    }
    // This is the text plus its NUL. For example, "Programmer" is 10 characters, so bytes 11 to
    // 399 must still hold kUntouched. With no text, every byte from 0 on must be untouched.
    const std::size_t written = GetParam().text ? GetParam().text->size() + 1 : 0;
    for (std::size_t i = written; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], kUntouched) << "byte " << i << " written";
    }
    EXPECT_EQ(system.setsRequested, GetParam().setsRequested);
}

// The same path as member 3. That member has no friendly name, so its display name is this path,
// cut to its first 255 characters.
const std::string kLongPath = ProgrammerPath(std::string(300, 'i'));

// NegativeIndex, Option2 and OptionMinus1 are refused before enumeration, so no set is requested.
// IndexPastTheLast enumerates once before it finds no member.
INSTANTIATE_TEST_SUITE_P(
    Texts, GetProductStringTest,
    ::testing::Values(
        ProductStringCase{"FriendlyName", 0, VANTU_TEXT_DISPLAY_NAME, VANTU_OK, "Programmer", 1},
        ProductStringCase{"InstanceId", 0, VANTU_TEXT_INSTANCE_ID, VANTU_OK, "7&2f&0&1", 1},
        ProductStringCase{"DisplayNameFallsBackToPath", 1, VANTU_TEXT_DISPLAY_NAME, VANTU_OK,
                          ProgrammerPath("9&aa&0&4"), 1},
        ProductStringCase{"EmptyInstanceId", 2, VANTU_TEXT_INSTANCE_ID, VANTU_NOT_FOUND, std::nullopt, 1},
        ProductStringCase{"LongInstanceIdIsCutTo255", 3, VANTU_TEXT_INSTANCE_ID, VANTU_OK, std::string(255, 'i'), 1},
        ProductStringCase{"LongDisplayNameIsCutTo255", 3, VANTU_TEXT_DISPLAY_NAME, VANTU_OK, kLongPath.substr(0, 255),
                          1},
        ProductStringCase{"IndexPastTheLast", 4, VANTU_TEXT_DISPLAY_NAME, VANTU_NOT_FOUND, std::nullopt, 1},
        ProductStringCase{"NegativeIndex", -1, VANTU_TEXT_DISPLAY_NAME, VANTU_NOT_FOUND, std::nullopt, 0},
        ProductStringCase{"Option2", 0, 2, VANTU_NOT_FOUND, std::nullopt, 0},
        ProductStringCase{"OptionMinus1", 0, -1, VANTU_NOT_FOUND, std::nullopt, 0}),
    CaseName());

// A null buffer gives VANTU_BAD_POINTER even with the invalid option 7. The pointer is checked
// before the option, and nothing is enumerated.
TEST_F(LibraryTest, GetProductStringWithNullBufferEnumeratesNothing) {
    EXPECT_EQ(library->GetProductString(0, nullptr, VANTU_TEXT_DISPLAY_NAME), VANTU_BAD_POINTER);
    EXPECT_EQ(library->GetProductString(0, nullptr, 7), VANTU_BAD_POINTER);
    EXPECT_EQ(system.setsRequested, 0);
}

TEST_F(LibraryTest, GetProductStringWithRefusedSetIsNotFound) {
    system.refuseMemberSet = true;
    char buffer[256];
    std::memset(buffer, kUntouched, sizeof buffer);
    // A refused set reads as no member, and the buffer keeps its fill.
    EXPECT_EQ(library->GetProductString(0, buffer, VANTU_TEXT_DISPLAY_NAME), VANTU_NOT_FOUND);
    EXPECT_EQ(buffer[0], kUntouched);
}

// --- Vantu_OpenDevice ---

struct OpenStepCase {
    const char *name;
    // Paths the fake refuses to open.
    std::vector<std::string> unopenable;
    std::int32_t status;
    std::vector<std::string> opened;  // in order, refused ones included
    std::vector<std::string> open;    // paths whose handles stay open afterwards
};

class OpenStepsTest : public LibraryTest, public ::testing::WithParamInterface<OpenStepCase> {};

// The first refused step ends the open with that step's status. Handles this call opened before
// that step stay open, as the WritePipeRefused and ReadPipeRefused cases show.
TEST_P(OpenStepsTest, OpensDeviceThenWritePipeThenReadPipe) {
    system.unopenablePaths.insert(GetParam().unopenable.begin(), GetParam().unopenable.end());

    EXPECT_EQ(library->OpenDevice(0), GetParam().status);

    EXPECT_EQ(system.OpenedPaths(), GetParam().opened);
    std::set<Handle> expectedOpen;
    for (const std::string &path : GetParam().open) {
        expectedOpen.insert(system.HandleOf(path));
    }
    // The set of open handles must be exactly the expected one, so no handle lingers from a
    // refused step.
    EXPECT_EQ(system.openHandles, expectedOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpenStepsTest,
    ::testing::Values(
        OpenStepCase{"AllOpen", {}, VANTU_OK, {kDevice, kWritePipe, kReadPipe}, {kDevice, kWritePipe, kReadPipe}},
        OpenStepCase{"DeviceRefused", {kDevice}, VANTU_NO_DEVICE, {kDevice}, {}},
        OpenStepCase{"WritePipeRefused", {kWritePipe}, VANTU_NO_WRITE_PIPE, {kDevice, kWritePipe}, {kDevice}},
        OpenStepCase{"ReadPipeRefused",
                     {kReadPipe},
                     VANTU_NO_READ_PIPE,
                     {kDevice, kWritePipe, kReadPipe},
                     {kDevice, kWritePipe}}),
    CaseName());

// With a single member, index 1 and index -1 both give VANTU_NO_DEVICE without any open being
// tried.
TEST_F(LibraryTest, OpenDeviceWithoutMemberOpensNothing) {
    EXPECT_EQ(library->OpenDevice(1), VANTU_NO_DEVICE);
    EXPECT_EQ(library->OpenDevice(-1), VANTU_NO_DEVICE);
    EXPECT_TRUE(system.opens.empty());
}

TEST_F(LibraryTest, OpenDeviceWithRefusedSetIsNoDevice) {
    system.refuseMemberSet = true;
    EXPECT_EQ(library->OpenDevice(0), VANTU_NO_DEVICE);
    EXPECT_TRUE(system.opens.empty());
}

// The pipe paths are joined with whatever separator the platform reports, here '/'.
TEST_F(LibraryTest, OpenDeviceUsesThePlatformSeparator) {
    system.separator = '/';
    OpenAll();
    EXPECT_EQ(system.OpenedPaths(), (std::vector<std::string>{kDevice, kDevice + "/PIPE01", kDevice + "/PIPE00"}));
}

// After a first open that succeeded, a second one fails at one step: each
// handle the second open didn't reach keeps working, each one it reached is
// replaced, and no handle is left behind.
enum class Pipe { First, Second, NotOpen };

// openHandles counts the handles still open after the second open.
struct ReopenCase {
    const char *name;
    std::string unopenable;
    std::int32_t status;
    // First is the handle from the first open, Second is the handle from the reopen, and NotOpen
    // means no pipe is left.
    Pipe writePipe;  // the pipe DeviceWrite goes out on afterwards
    Pipe readPipe;
    std::size_t openHandles;
};

class ReopenTest : public LibraryTest, public ::testing::WithParamInterface<ReopenCase> {};

// The first open's pipe handles are captured before the second open, so the test can tell whether
// a transfer used an old handle or a new one.
TEST_P(ReopenTest, KeepsWhatItDidNotReachAndReplacesWhatItDid) {
    OpenAll();
    const Handle firstWrite = system.HandleOf(kWritePipe);
    const Handle firstRead = system.HandleOf(kReadPipe);
    if (!GetParam().unopenable.empty()) {
        system.unopenablePaths.insert(GetParam().unopenable);
    }

    EXPECT_EQ(library->OpenDevice(0), GetParam().status);
    // Worked counts: all three steps succeed, so three new handles replace the old three. A
    // refused device still closes the old device handle, leaving the first two pipes, so 2. A
    // refused write pipe leaves the new device and the first read pipe, so 2. A refused read pipe
    // leaves the new device and the new write pipe, so 2.
    EXPECT_EQ(system.openHandles.size(), GetParam().openHandles);

    // Picks the handle a transfer should have used; a NotOpen pipe maps to kInvalidHandle, which
    // is also what LastWriteHandle and LastReadHandle give when no transfer went out.
    const auto expected = [](Pipe pipe, Handle first, Handle second) {
        return pipe == Pipe::First ? first : pipe == Pipe::Second ? second : kInvalidHandle;
    };
    // The one-byte helpers return 1 when a pipe is open and 0 when none is.
    EXPECT_EQ(SendOneByte(), GetParam().writePipe == Pipe::NotOpen ? 0 : 1);
    EXPECT_EQ(ReceiveOneByte(), GetParam().readPipe == Pipe::NotOpen ? 0 : 1);
    EXPECT_EQ(LastWriteHandle(), expected(GetParam().writePipe, firstWrite, system.HandleOf(kWritePipe)));
    EXPECT_EQ(LastReadHandle(), expected(GetParam().readPipe, firstRead, system.HandleOf(kReadPipe)));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReopenTest,
    ::testing::Values(ReopenCase{"AllOpenAgain", "", VANTU_OK, Pipe::Second, Pipe::Second, 3},
                      ReopenCase{"DeviceRefused", kDevice, VANTU_NO_DEVICE, Pipe::First, Pipe::First, 2},
                      ReopenCase{"WritePipeRefused", kWritePipe, VANTU_NO_WRITE_PIPE, Pipe::NotOpen, Pipe::First, 2},
                      ReopenCase{"ReadPipeRefused", kReadPipe, VANTU_NO_READ_PIPE, Pipe::Second, Pipe::NotOpen, 2}),
    CaseName());

// Each open closes the previous three handles. Five opens therefore make 4 × 3 = 12 closes and
// leave the last three open, and the write pipe in use is the latest one.
TEST_F(LibraryTest, RepeatedOpensNeverAccumulateHandles) {
    for (int i = 0; i < 5; ++i) {
        OpenAll();
        EXPECT_EQ(system.openHandles.size(), 3u);
    }
    EXPECT_EQ(system.closes.size(), 12u);
    EXPECT_EQ(SendOneByte(), 1);
    EXPECT_EQ(LastWriteHandle(), system.HandleOf(kWritePipe));
}

TEST_F(LibraryTest, DestroyingTheLibraryClosesEveryHandle) {
    OpenAll();
    // Destroying the library must close the device and both pipes.
    library.reset();
    EXPECT_TRUE(system.openHandles.empty());
}

TEST_F(LibraryTest, DevicePathTooLongForPathIsNoDevice) {
    // A device path of 256 characters is refused before any open is tried.
    system.members[0] = MemberAt(std::string(256, 'd'));
    EXPECT_EQ(library->OpenDevice(0), VANTU_NO_DEVICE);
    EXPECT_TRUE(system.opens.empty());
}

TEST_F(LibraryTest, PipePathTooLongForPathIsNoWritePipe) {
    // A 250-character device path opens, but adding a separator and PIPE01 gives 257 characters.
    // The open ends with VANTU_NO_WRITE_PIPE after only the device path was opened.
    system.members[0] = MemberAt(std::string(250, 'd'));
    EXPECT_EQ(library->OpenDevice(0), VANTU_NO_WRITE_PIPE);
    EXPECT_EQ(system.OpenedPaths(), std::vector<std::string>{std::string(250, 'd')});
}

// --- VANTU_INSTANCE ---

TEST_F(LibraryTest, TheInstanceVariableNarrowsEveryEnumeratingCall) {
    const std::string other = ProgrammerPath("other");
    // The other member goes ahead of the programmer's, so without narrowing the programmer would
    // be index 1 and the count would be 2.
    system.members.insert(system.members.begin(), MemberAt(other));
    std::int32_t count = 0;
    {
        // While only is alive, the library is expected to see just the member whose instance id
        // matches. It becomes index 0 and the count is 1.
        const ScopedVariable only(VANTU_INSTANCE_VARIABLE, "7&2f&0&1");
        EXPECT_EQ(library->GetNumDevices(&count), VANTU_OK);
        EXPECT_EQ(count, 1);
        std::array<char, 256> text{};
        EXPECT_EQ(library->GetProductString(0, text.data(), VANTU_TEXT_INSTANCE_ID), VANTU_OK);
        EXPECT_STREQ(text.data(), "7&2f&0&1");
        // The narrowed set has one member, so index 1 is past its end.
        EXPECT_EQ(library->GetProductString(1, text.data(), VANTU_TEXT_INSTANCE_ID), VANTU_NOT_FOUND);
        // Index 0 now opens kDevice rather than the other member that sits first in the fake's
        // list.
        OpenAll();
        EXPECT_EQ(system.OpenedPaths(), (std::vector<std::string>{kDevice, kWritePipe, kReadPipe}));
    }
    {
        // A value matching no member empties the set, so counting gives VANTU_NOT_FOUND and
        // opening gives VANTU_NO_DEVICE.
        const ScopedVariable absent(VANTU_INSTANCE_VARIABLE, "absent");
        EXPECT_EQ(library->GetNumDevices(&count), VANTU_NOT_FOUND);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(library->OpenDevice(0), VANTU_NO_DEVICE);
    }
    {
        const ScopedVariable empty(VANTU_INSTANCE_VARIABLE, "");
        EXPECT_EQ(library->GetNumDevices(&count), VANTU_OK);
        EXPECT_EQ(count, 2) << "an empty variable narrows nothing";
    }
    // With every variable's scope ended, both members are counted again.
    EXPECT_EQ(library->GetNumDevices(&count), VANTU_OK);
    EXPECT_EQ(count, 2) << "the variable is read at every call";
}

// --- Vantu_CloseDevice ---

TEST_F(LibraryTest, CloseTwiceGivesZeroThenOne) {
    // CloseDevice closes only the device handle. The second call finds nothing open, reports
    // VANTU_CLOSE_NOT_OPEN, and closes nothing more.
    OpenAll();
    const Handle device = system.HandleOf(kDevice);
    EXPECT_EQ(library->CloseDevice(), VANTU_OK);
    EXPECT_EQ(library->CloseDevice(), VANTU_CLOSE_NOT_OPEN);
    EXPECT_EQ(system.closes, std::vector<Handle>{device});
}

// Neither an unopened library nor one whose open was refused at the device step has anything to
// close.
TEST_F(LibraryTest, CloseWithNothingOpenIsNotOpen) {
    EXPECT_EQ(library->CloseDevice(), VANTU_CLOSE_NOT_OPEN);
    system.unopenablePaths.insert(kDevice);
    EXPECT_EQ(library->OpenDevice(0), VANTU_NO_DEVICE);
    EXPECT_EQ(library->CloseDevice(), VANTU_CLOSE_NOT_OPEN);
    EXPECT_TRUE(system.closes.empty());
}

// CloseDevice leaves both pipes open, so the handle-free transfers still reach them.
TEST_F(LibraryTest, PipesStayUsableAfterClose) {
    OpenAll();
    ASSERT_EQ(library->CloseDevice(), VANTU_OK);
    EXPECT_EQ(SendOneByte(), 1);
    EXPECT_EQ(ReceiveOneByte(), 1);
    EXPECT_EQ(LastWriteHandle(), system.HandleOf(kWritePipe));
    EXPECT_EQ(LastReadHandle(), system.HandleOf(kReadPipe));
}

// --- Vantu_Write and Vantu_Read ---

enum class Direction { Write, Read };

// nullBuffer and nullCount pass null pointers. openHandle false passes kInvalidHandle.
// platformFails makes the fake fail the transfer. reachesPlatform says whether the fake must see
// the call.
struct TransferCase {
    const char *name;
    Direction direction;
    bool nullBuffer;
    bool nullCount;
    bool openHandle;
    std::uint32_t length;
    bool platformFails;
    std::int32_t status;
    bool reachesPlatform;
};

class TransferTest : public LibraryTest, public ::testing::WithParamInterface<TransferCase> {};

// The check order is pointers first, then the handle, then the length. The last two cases of each
// direction break several rules at once to pin that order.
TEST_P(TransferTest, ChecksPointersThenHandleThenLength) {
    const TransferCase &c = GetParam();
    OpenAll();
    system.failWrites = c.platformFails;
    system.failReads = c.platformFails;
    const Handle pipe = !c.openHandle                     ? kInvalidHandle
                        : c.direction == Direction::Write ? system.HandleOf(kWritePipe)
                                                          : system.HandleOf(kReadPipe);
    // The buffer is one past the largest length, so every length the cases pass, the refused 8193
    // included, has real bytes behind it.
    std::vector<std::uint8_t> bytes(VANTU_MAX_TRANSFER + 1, 0x11);
    // A sentinel count: a call refused before reaching the platform must leave it as it was.
    std::uint32_t count = 0xDEADBEEF;
    void *buffer = c.nullBuffer ? nullptr : bytes.data();
    std::uint32_t *countPointer = c.nullCount ? nullptr : &count;

    const std::int32_t status = c.direction == Direction::Write ? library->Write(pipe, buffer, c.length, countPointer)
                                                                : library->Read(pipe, buffer, c.length, countPointer);

    EXPECT_EQ(status, c.status);
    const auto &transfers = c.direction == Direction::Write ? system.writes : system.reads;
    ASSERT_EQ(transfers.size(), c.reachesPlatform ? 1u : 0u);
    if (c.reachesPlatform) {
        EXPECT_EQ(transfers[0].handle, pipe);
        EXPECT_EQ(transfers[0].length, c.length);
        // On success the count equals the length. With the fake's default reported count, a failed
        // transfer leaves 0.
        EXPECT_EQ(count, c.platformFails ? 0u : c.length);
    } else if (!c.nullCount) {
        EXPECT_EQ(count, 0xDEADBEEFu);
    }
}

constexpr auto W = Direction::Write;
constexpr auto R = Direction::Read;

// 8192 is accepted and 8193 refused, and a length of 0 is refused too.
INSTANTIATE_TEST_SUITE_P(
    Statuses, TransferTest,
    ::testing::Values(
        TransferCase{"WriteOneByte", W, false, false, true, 1, false, VANTU_OK, true},
        TransferCase{"Write8192", W, false, false, true, 8192, false, VANTU_OK, true},
        TransferCase{"Write8193", W, false, false, true, 8193, false, VANTU_BAD_LENGTH, false},
        TransferCase{"WriteLength0", W, false, false, true, 0, false, VANTU_BAD_LENGTH, false},
        TransferCase{"WriteNullBuffer", W, true, false, true, 8, false, VANTU_BAD_POINTER, false},
        TransferCase{"WriteNullCount", W, false, true, true, 8, false, VANTU_BAD_POINTER, false},
        TransferCase{"WriteNotOpen", W, false, false, false, 8, false, VANTU_HANDLE_NOT_OPEN, false},
        TransferCase{"WriteFails", W, false, false, true, 8, true, VANTU_WRITE_FAILED, true},
        TransferCase{"WritePointerBeforeHandleAndLength", W, true, true, false, 0, false, VANTU_BAD_POINTER, false},
        TransferCase{"WriteHandleBeforeLength", W, false, false, false, 0, false, VANTU_HANDLE_NOT_OPEN, false},
        TransferCase{"ReadOneByte", R, false, false, true, 1, false, VANTU_OK, true},
        TransferCase{"Read8192", R, false, false, true, 8192, false, VANTU_OK, true},
        TransferCase{"Read8193", R, false, false, true, 8193, false, VANTU_BAD_LENGTH, false},
        TransferCase{"ReadLength0", R, false, false, true, 0, false, VANTU_BAD_LENGTH, false},
        TransferCase{"ReadNullBuffer", R, true, false, true, 8, false, VANTU_BAD_POINTER, false},
        TransferCase{"ReadNullCount", R, false, true, true, 8, false, VANTU_BAD_POINTER, false},
        TransferCase{"ReadNotOpen", R, false, false, false, 8, false, VANTU_HANDLE_NOT_OPEN, false},
        TransferCase{"ReadFails", R, false, false, true, 8, true, VANTU_READ_FAILED, true},
        TransferCase{"ReadPointerBeforeHandleAndLength", R, true, true, false, 0, false, VANTU_BAD_POINTER, false},
        TransferCase{"ReadHandleBeforeLength", R, false, false, false, 0, false, VANTU_HANDLE_NOT_OPEN, false}),
    CaseName());

TEST_F(LibraryTest, WriteSendsTheCallersBytesAndReadFillsTheCallersBuffer) {
    OpenAll();
    // The bytes given to Write must reach the fake exactly as the caller passed them.
    const std::array<std::uint8_t, 4> frame{0x13, 0x01, 0x00, 0xFF};
    std::uint32_t count = 0;
    ASSERT_EQ(library->Write(system.HandleOf(kWritePipe), frame.data(), 4, &count), VANTU_OK);
    EXPECT_EQ(system.writes[0].bytes, std::vector<std::uint8_t>(frame.begin(), frame.end()));

    std::array<std::uint8_t, 6> reply{};
    ASSERT_EQ(library->Read(system.HandleOf(kReadPipe), reply.data(), 4, &count), VANTU_OK);
    // The first four bytes carry what the fake delivers for a four-byte read. The last two keep
    // their zeros, so Read fills no more than the length asked for.
    EXPECT_EQ(reply, (std::array<std::uint8_t, 6>{0xCC, 0xCC, 0xCC, 0xCC, 0, 0}));
}

struct ReportedCountCase {
    const char *name;
    Direction direction;
    bool platformFails;
    // The count the fake reports for the transfer, whether or not it fails.
    std::uint32_t reported;
    std::int32_t status;
};

class ReportedCountTest : public LibraryTest, public ::testing::WithParamInterface<ReportedCountCase> {};

// The caller's count is whatever the platform reported. A short transfer of 3 out of 64 bytes is
// still VANTU_OK, and a failure still passes on its count of 5.
TEST_P(ReportedCountTest, PassesThePlatformsCountOnWhateverTheOutcome) {
    OpenAll();
    system.failWrites = system.failReads = GetParam().platformFails;
    system.reportedCount = GetParam().reported;
    std::array<std::uint8_t, 64> bytes{};
    std::uint32_t count = 0xDEADBEEF;
    const std::int32_t status = GetParam().direction == Direction::Write
                                    ? library->Write(system.HandleOf(kWritePipe), bytes.data(), 64, &count)
                                    : library->Read(system.HandleOf(kReadPipe), bytes.data(), 64, &count);
    EXPECT_EQ(status, GetParam().status);
    EXPECT_EQ(count, GetParam().reported);
    EXPECT_EQ(system.writes.size() + system.reads.size(), 1u) << "a failed transfer is not repeated";
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ReportedCountTest,
    ::testing::Values(ReportedCountCase{"ShortWriteIsSuccess", W, false, 3, VANTU_OK},
                      ReportedCountCase{"ShortReadIsSuccess", R, false, 3, VANTU_OK},
                      ReportedCountCase{"FailedWriteReportsItsCount", W, true, 5, VANTU_WRITE_FAILED},
                      ReportedCountCase{"FailedReadReportsItsCount", R, true, 0, VANTU_READ_FAILED}),
    CaseName());

// --- Vantu_DeviceWrite and Vantu_DeviceRead ---

struct DeviceTransferCase {
    const char *name;
    Direction direction;
    // Whether OpenAll runs first, so the pipes exist.
    bool open;
    std::uint32_t length;
    bool platformFails;
    std::int32_t unused;
    std::int32_t result;
    bool reachesPlatform;
};

class DeviceTransferTest : public LibraryTest, public ::testing::WithParamInterface<DeviceTransferCase> {};

// A transfer that would give VANTU_OK returns 1, and any other outcome returns 0. The unused
// argument, 0 or 1000, changes nothing.
TEST_P(DeviceTransferTest, MapsStatusZeroToOneAndEverythingElseToZero) {
    const DeviceTransferCase &c = GetParam();
    if (c.open) {
        OpenAll();
    }
    system.failWrites = system.failReads = c.platformFails;
    // As in TransferTest, the buffer covers the refused 8193 length.
    std::vector<std::uint8_t> bytes(VANTU_MAX_TRANSFER + 1, 0x11);
    std::uint32_t count = 0;

    const std::int32_t result = c.direction == Direction::Write
                                    ? library->DeviceWrite(bytes.data(), c.length, &count, c.unused)
                                    : library->DeviceRead(bytes.data(), c.length, &count, c.unused);

    EXPECT_EQ(result, c.result);
    const auto &transfers = c.direction == Direction::Write ? system.writes : system.reads;
    ASSERT_EQ(transfers.size(), c.reachesPlatform ? 1u : 0u);
    if (c.reachesPlatform) {
        // The transfer must go out on the pipe OpenAll opened for its direction.
        EXPECT_EQ(transfers[0].handle, system.HandleOf(c.direction == Direction::Write ? kWritePipe : kReadPipe));
        EXPECT_EQ(transfers[0].length, c.length);
    }
}

// Before any open there is no pipe, so the result is 0 and the fake sees no transfer. Length and
// failure cases follow the same limits as Write and Read.
INSTANTIATE_TEST_SUITE_P(
    Results, DeviceTransferTest,
    ::testing::Values(DeviceTransferCase{"WriteSent", W, true, 4, false, 1000, 1, true},
                      DeviceTransferCase{"WriteSentWithUnused0", W, true, 4, false, 0, 1, true},
                      DeviceTransferCase{"Write8192", W, true, 8192, false, 1000, 1, true},
                      DeviceTransferCase{"Write8193SendsNothing", W, true, 8193, false, 1000, 0, false},
                      DeviceTransferCase{"WriteLength0SendsNothing", W, true, 0, false, 0, 0, false},
                      DeviceTransferCase{"WriteFailed", W, true, 4, true, 1000, 0, true},
                      DeviceTransferCase{"WriteBeforeOpen", W, false, 4, false, 1000, 0, false},
                      DeviceTransferCase{"ReadReceived", R, true, 4, false, 1000, 1, true},
                      DeviceTransferCase{"ReadReceivedWithUnused0", R, true, 4, false, 0, 1, true},
                      DeviceTransferCase{"Read8192", R, true, 8192, false, 1000, 1, true},
                      DeviceTransferCase{"Read8193", R, true, 8193, false, 0, 0, false},
                      DeviceTransferCase{"ReadFailed", R, true, 4, true, 0, 0, true},
                      DeviceTransferCase{"ReadBeforeOpen", R, false, 4, false, 1000, 0, false},
                      DeviceTransferCase{"ReadBeforeOpenWithUnused0", R, false, 4, false, 0, 0, false}),
    CaseName());

// Null data or count pointers give 0, and nothing reaches the fake.
TEST_F(LibraryTest, DeviceTransfersWithNullPointersAreFailures) {
    OpenAll();
    std::uint8_t byte = 0;
    std::uint32_t count = 0;
    EXPECT_EQ(library->DeviceWrite(nullptr, 1, &count, 1000), 0);
    EXPECT_EQ(library->DeviceWrite(&byte, 1, nullptr, 1000), 0);
    EXPECT_EQ(library->DeviceRead(nullptr, 1, &count, 1000), 0);
    EXPECT_EQ(library->DeviceRead(&byte, 1, nullptr, 1000), 0);
    EXPECT_TRUE(system.writes.empty());
    EXPECT_TRUE(system.reads.empty());
}

// --- IsReadable ---

TEST(IsReadableTest, RefusesNullAndRangesPastTheAddressSpace) {
    // A live four-byte object is readable both as a byte and as a 32-bit word.
    const std::uint32_t word = 0;
    EXPECT_TRUE(IsReadable(&word, ReadWidth::Byte));
    EXPECT_TRUE(IsReadable(&word, ReadWidth::Word32));
    EXPECT_FALSE(IsReadable(nullptr, ReadWidth::Byte));
    EXPECT_FALSE(IsReadable(nullptr, ReadWidth::Word32));

    // A word starting at the last address would run past the end.
    EXPECT_FALSE(IsReadable(reinterpret_cast<const void *>(~std::uintptr_t{0}), ReadWidth::Word32));
}

}  // namespace
}  // namespace vantu
