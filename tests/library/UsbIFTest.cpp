// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsbIF.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "FakePlatform.h"

namespace vantu {
namespace {

using fake::FakeMember;
using fake::FakePlatform;
using fake::FakeSystem;
using fake::MemberAt;
using fake::ProgrammerPath;
using named_cases::PrintTo;

// Default version answer from SetUp; with it the instance id comes from the device path and no
// registry key is read.
const OsVersion kWindows10{2, 10, 0};
// Version answer that makes IsWindows98OrMe true and routes the instance id through the registry;
// {1, 4, 0} gives false in the version tests, so the third field matters too.
const OsVersion kWindows98{1, 4, 10};

class UsbIFTest : public ::testing::Test {
protected:
    // Each test starts with the extended version query answering kWindows10 and the programmer
    // interface class set, so enumeration targets the class the fake members belong to; tests
    // override either before calling usbIF.
    void SetUp() override {
        system.extendedVersion = kWindows10;
        usbIF.SetInterfaceGuid(kProgrammerInterfaceClass);
    }

    // Whatever a test did, every member set went back and nothing was misused.
    void TearDown() override {
        EXPECT_TRUE(system.SetsBalanced())
            << system.setsHandedOut << " handed out, " << system.setsReleased << " released";
        EXPECT_EQ(system.misuses, 0);
    }

    // Every field starts as non-empty text, so a test can see whether GetDeviceInfo overwrote each
    // one, including clearing it to empty when no member is described.
    UsbDeviceInfo Describe(std::int32_t index) {
        UsbDeviceInfo info{"stale path", "stale name", "stale id"};
        usbIF.GetDeviceInfo(index, &info);
        return info;
    }

    // Members are built in declaration order, so the fake system exists before the platform that
    // refers to it, and the platform before the CUsbIF built on it.
    FakeSystem system;
    FakePlatform platform{system};
    CUsbIF usbIF{platform};
};

// --- Counting ---

struct CountCase {
    const char *name;
    // One lookup outcome per fake member; member i sits at ProgrammerPath of i, so every path is
    // distinct.
    std::vector<MemberLookup> lookups;
    std::int32_t count;
    // Last enumeration index the fake was asked for, which shows where CountDevices stopped.
    std::uint32_t lastIndexAsked;
};

class CountDevicesTest : public UsbIFTest, public ::testing::WithParamInterface<CountCase> {};

// CountDevices walks indexes from 0 with a single member set; a failed lookup is skipped but does
// not end the walk, while running past the last member does. Index 126 is the last ever asked, so
// at most 127 indexes are tried: in FailuresUpToTheLimit indexes 0 to 125 fail, 126 is found, and
// the count is 1 although nine more members exist.
TEST_P(CountDevicesTest, CountsFoundMembersBelowIndex127) {
    for (std::size_t i = 0; i < GetParam().lookups.size(); ++i) {
        FakeMember member = MemberAt(ProgrammerPath(std::to_string(i)));
        member.lookup = GetParam().lookups[i];
        system.members.push_back(member);
    }
    EXPECT_EQ(usbIF.CountDevices(), GetParam().count);
    ASSERT_FALSE(system.indexesAsked.empty());
    // Below the limit the last index asked is one past the end: {F, X, F, F} stops after asking
    // index 4, and None asks only index 0.
    EXPECT_EQ(system.indexesAsked.back(), GetParam().lastIndexAsked);
    // A count takes one member set however many indexes it asks; TearDown checks it went back.
    EXPECT_EQ(system.setsHandedOut, 1);
}

std::vector<MemberLookup> Repeat(MemberLookup lookup, std::size_t times) {
    return std::vector<MemberLookup>(times, lookup);
}

// a is taken by value so the copy can be appended to and returned.
std::vector<MemberLookup> Joined(std::vector<MemberLookup> a, const std::vector<MemberLookup> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Short names keep the lookup lists in the cases below readable.
constexpr auto F = MemberLookup::Found;
constexpr auto X = MemberLookup::Failed;

INSTANTIATE_TEST_SUITE_P(
    Members, CountDevicesTest,
    ::testing::Values(CountCase{"None", {}, 0, 0}, CountCase{"One", {F}, 1, 1},
                      CountCase{"FailedMemberIsSkippedAndCountingGoesOn", {F, X, F, F}, 3, 4},
                      CountCase{"AllFailed", {X, X, X}, 0, 3}, CountCase{"Exactly127", Repeat(F, 127), 127, 126},
                      CountCase{"MoreThan127CountsOnly127", Repeat(F, 200), 127, 126},
                      CountCase{"FailuresUpToTheLimit", Joined(Repeat(X, 126), Repeat(F, 10)), 1, 126}),
    CaseName());

// A refused member set gives a count of zero without asking for any index.
TEST_F(UsbIFTest, RefusedMemberSetCountsZero) {
    system.members.push_back(MemberAt(ProgrammerPath("a")));
    system.refuseMemberSet = true;
    EXPECT_EQ(usbIF.CountDevices(), 0);
    EXPECT_TRUE(system.indexesAsked.empty());
}

// The class from SetInterfaceGuid is used by each later enumeration; the fake member only matches
// the programmer class, so the other class counts none.
TEST_F(UsbIFTest, EnumeratesTheClassLastSet) {
    system.members.push_back(MemberAt(ProgrammerPath("a")));
    const Guid otherClass{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

    usbIF.SetInterfaceGuid(otherClass);
    EXPECT_EQ(usbIF.CountDevices(), 0);
    usbIF.SetInterfaceGuid(kProgrammerInterfaceClass);
    EXPECT_EQ(usbIF.CountDevices(), 1);

    // Comparing data1 is enough here because the two classes differ in it.
    ASSERT_EQ(system.classesAsked.size(), 2u);
    EXPECT_EQ(system.classesAsked[0].data1, otherClass.data1);
    EXPECT_EQ(system.classesAsked[1].data1, kProgrammerInterfaceClass.data1);
}

// --- Describing ---

struct DescribeCase {
    const char *name;
    FakeMember member;
    std::string displayName;
};

class DisplayNameTest : public UsbIFTest, public ::testing::WithParamInterface<DescribeCase> {};

// The display name prefers the friendly name, then the device description, then the device path
// itself, cut to 255 characters: the 300-character path in LongPathIsCutTo255 yields its first
// 255.
TEST_P(DisplayNameTest, FallsBackFromFriendlyNameToDescriptionToPath) {
    system.members.push_back(GetParam().member);
    const UsbDeviceInfo info = Describe(0);
    EXPECT_EQ(info.DisplayName, GetParam().displayName);
    // The device path is reported whole whichever name was chosen.
    EXPECT_EQ(info.DevicePath, *GetParam().member.devicePath);
}

// A nullopt name models a property the fake does not return for that member.
FakeMember WithNames(std::string path, std::optional<std::string> friendlyName, std::optional<std::string> desc) {
    FakeMember member = MemberAt(std::move(path));
    member.friendlyName = std::move(friendlyName);
    member.deviceDesc = std::move(desc);
    return member;
}

// The Windows 10 test expects Describe to give exactly this text as the instance id of the
// resulting path.
const std::string kPath = ProgrammerPath("7&2f&0&1");
const std::string kLongPath = ProgrammerPath(std::string(300, 'p'));

INSTANTIATE_TEST_SUITE_P(
    Properties, DisplayNameTest,
    ::testing::Values(
        DescribeCase{"FriendlyName", WithNames(kPath, "Programmer (COM)", "USB device"), "Programmer (COM)"},
        DescribeCase{"DescriptionWithoutFriendlyName", WithNames(kPath, std::nullopt, "USB device"), "USB device"},
        DescribeCase{"PathWithoutEither", WithNames(kPath, std::nullopt, std::nullopt), kPath},
        DescribeCase{"LongPathIsCutTo255", WithNames(kLongPath, std::nullopt, std::nullopt), kLongPath.substr(0, 255)}),
    CaseName());

struct NoMemberCase {
    const char *name;
    FakeMember member;
    // When set, the fake refuses the member set itself.
    bool refuseSet;
    std::int32_t index;
};

class NoMemberTest : public UsbIFTest, public ::testing::WithParamInterface<NoMemberCase> {};

// Each way of not reaching a member clears all three strings Describe pre-filled: an index past
// the last member, a failed lookup, a member without a device path, a refused member set and a
// negative index.
TEST_P(NoMemberTest, LeavesEveryStringEmpty) {
    system.members.push_back(GetParam().member);
    system.refuseMemberSet = GetParam().refuseSet;
    const UsbDeviceInfo info = Describe(GetParam().index);
    EXPECT_EQ(info.DevicePath, "");
    EXPECT_EQ(info.DisplayName, "");
    EXPECT_EQ(info.InstanceId, "");
}

FakeMember FailingMember() {
    FakeMember member = WithNames(kPath, "name", "desc");
    member.lookup = MemberLookup::Failed;
    return member;
}

FakeMember RefusedDetail() {
    FakeMember member = WithNames(kPath, "name", "desc");
    // With no device path the member's detail is refused, so its names are never used even though
    // they are set.
    member.devicePath.reset();
    return member;
}

INSTANTIATE_TEST_SUITE_P(Members, NoMemberTest,
                         ::testing::Values(NoMemberCase{"PastTheLast", MemberAt(kPath), false, 1},
                                           NoMemberCase{"LookupFailed", FailingMember(), false, 0},
                                           NoMemberCase{"DetailRefused", RefusedDetail(), false, 0},
                                           NoMemberCase{"SetRefused", MemberAt(kPath), true, 0},
                                           NoMemberCase{"NegativeIndex", MemberAt(kPath), false, -1}),
                         CaseName());

// A negative index is rejected before any member set is requested.
TEST_F(UsbIFTest, NegativeIndexAsksThePlatformNothing) {
    system.members.push_back(MemberAt(kPath));
    Describe(-1);
    EXPECT_EQ(system.setsRequested, 0);
}

// Nothing is cached between calls: after the fake's friendly name changes, the next Describe
// reports it, and each call takes its own member set.
TEST_F(UsbIFTest, EachDescriptionEnumeratesAfresh) {
    system.members.push_back(WithNames(kPath, "first", std::nullopt));
    EXPECT_EQ(Describe(0).DisplayName, "first");
    system.members[0].friendlyName = "second";
    EXPECT_EQ(Describe(0).DisplayName, "second");
    EXPECT_EQ(system.setsHandedOut, 2);
}

// --- Instance id ---

TEST_F(UsbIFTest, InstanceIdComesFromThePathOutsideWindows98) {
    // Outside Windows 98 the instance id is taken from the device path, "7&2f&0&1" for kPath, and
    // no registry key is opened.
    system.members.push_back(MemberAt(kPath));
    EXPECT_EQ(Describe(0).InstanceId, "7&2f&0&1");
    EXPECT_TRUE(system.registryKeysAsked.empty());
}

// Registry values start with this hardware part; the instance id is whatever follows it.
const std::string kHardwarePart = "USB\\VID_0483&PID_5720\\";  // 22 characters
// Exact key the Windows 98 route must request for kPath; the test checks it is the only key asked.
const std::string kRegistryKey =
    "System\\CurrentControlSet\\Control\\DeviceClasses\\{37538c66-9584-42d3-9632-ebad0a230d13}\\##.#"
    "usb#vid_0483&pid_5720#7&2f&0&1#{37538c66-9584-42d3-9632-ebad0a230d13}";

struct RegistryCase {
    const char *name;
    // nullopt leaves the key absent; otherwise the text and a byte size that, in these cases,
    // counts the terminating null.
    std::optional<fake::FakeRegistryValue> value;
    std::string instanceId;
};

class RegistryRouteTest : public UsbIFTest, public ::testing::WithParamInterface<RegistryCase> {};

// On Windows 98 the instance id is read from the value under kRegistryKey and is the text after
// the hardware part.
TEST_P(RegistryRouteTest, ReadsTheInstanceIdFromTheRegistryOnWindows98) {
    system.extendedVersion = kWindows98;
    system.members.push_back(MemberAt(kPath));
    if (GetParam().value) {
        system.registry[kRegistryKey] = *GetParam().value;
    }
    EXPECT_EQ(Describe(0).InstanceId, GetParam().instanceId);
    EXPECT_EQ(system.registryKeysAsked, std::vector<std::string>{kRegistryKey});
}

// 22 + 57 = 79 characters, plus the null, makes the 80-byte case.
const std::string k57 = std::string(57, 'r');

// Typical is 22 + 7 = 29 characters, 30 bytes, giving "5&9&0&3". 80 bytes is still used, 81 leaves
// the id empty. A value holding only the hardware part has nothing after it and gives empty, as
// does a missing key.
INSTANTIATE_TEST_SUITE_P(
    Values, RegistryRouteTest,
    ::testing::Values(RegistryCase{"Typical", fake::FakeRegistryValue{kHardwarePart + "5&9&0&3", 30}, "5&9&0&3"},
                      RegistryCase{"Exactly80BytesIsUsed", fake::FakeRegistryValue{kHardwarePart + k57, 80}, k57},
                      RegistryCase{"81BytesLeavesItEmpty", fake::FakeRegistryValue{kHardwarePart + k57 + "r", 81}, ""},
                      RegistryCase{"22CharactersGiveEmpty", fake::FakeRegistryValue{kHardwarePart, 23}, ""},
                      RegistryCase{"KeyMissing", std::nullopt, ""}),
    CaseName());

TEST_F(UsbIFTest, InstanceIdFromPathReplacesWhatTheStringHeld) {
    // InstanceIdFromPath takes the third '#'-separated field, "c" of "a#b#c#d"; with too few
    // fields it sets empty rather than leaving "old", so callers need not clear the string first.
    std::string instanceId = "old";
    CUsbIF::InstanceIdFromPath("a#b#c#d", &instanceId);
    EXPECT_EQ(instanceId, "c");
    CUsbIF::InstanceIdFromPath("a#b", &instanceId);
    EXPECT_EQ(instanceId, "");
}

// --- One instance ---

TEST_F(UsbIFTest, AnInstanceFilterSeesOnlyThatInstanceNumberedFromZero) {
    // This member's lookup fails although its path carries the instance "t".
    FakeMember failed = MemberAt(ProgrammerPath("t"));
    failed.lookup = MemberLookup::Failed;
    // A default member, which the message below calls a refused detail; it still counts without a
    // filter.
    FakeMember refused;
    system.members = {MemberAt(ProgrammerPath("a")), failed, refused, MemberAt(ProgrammerPath("t")),
                      MemberAt(ProgrammerPath("u"))};
    // Without a filter the failed lookup is skipped and the other four count.
    EXPECT_EQ(usbIF.CountDevices(), 4) << "without a filter a refused detail still counts";

    // With a filter only members whose instance id matches count, and the match is renumbered as
    // index 0 for Describe and OpenByIndex; the failed member with the same instance is not
    // counted.
    usbIF.SetInstanceFilter("t");
    EXPECT_EQ(usbIF.CountDevices(), 1);
    EXPECT_EQ(Describe(0).DevicePath, ProgrammerPath("t"));
    EXPECT_EQ(Describe(0).InstanceId, "t");
    EXPECT_EQ(Describe(1).DevicePath, "");
    EXPECT_NE(usbIF.OpenByIndex(0), kInvalidHandle);
    EXPECT_EQ(system.OpenedPaths(), std::vector<std::string>{ProgrammerPath("t")});

    // For an absent instance nothing counts, describes or opens, and no open reaches the platform.
    usbIF.SetInstanceFilter("gone");
    EXPECT_EQ(usbIF.CountDevices(), 0);
    EXPECT_EQ(Describe(0).DevicePath, "");
    EXPECT_EQ(usbIF.OpenByIndex(0), kInvalidHandle);
    EXPECT_EQ(system.opens.size(), 1u) << "nothing opened for an absent instance";

    // With the filter cleared, indexes are raw enumeration positions again: the failed and refused
    // members hold 1 and 2, so "t" is at 3.
    usbIF.SetInstanceFilter("");
    EXPECT_EQ(Describe(3).DevicePath, ProgrammerPath("t")) << "an empty filter gives the whole set back";
}

TEST_F(UsbIFTest, TheFilterMatchesTheInstanceIdWindows98KeepsInTheRegistry) {
    // On Windows 98 the filter compares against the registry instance id, not the path's instance
    // part.
    system.extendedVersion = kWindows98;
    system.members.push_back(MemberAt(kPath));
    system.registry[kRegistryKey] = fake::FakeRegistryValue{kHardwarePart + "5&9&0&3", 30};
    usbIF.SetInstanceFilter("7&2f&0&1");
    EXPECT_EQ(usbIF.CountDevices(), 0) << "the path's instance part is not the id on Windows 98";
    usbIF.SetInstanceFilter("5&9&0&3");
    EXPECT_EQ(usbIF.CountDevices(), 1);
    EXPECT_EQ(Describe(0).DevicePath, kPath);
}

// --- Platform test ---

struct VersionAnswers {
    const char *name;
    std::optional<OsVersion> extended;
    std::optional<OsVersion> basic;
    bool windows98OrMe;
    // Version queries the fake must have seen, in order.
    std::vector<VersionRecord> asked;
};

class IsWindows98OrMeTest : public UsbIFTest, public ::testing::WithParamInterface<VersionAnswers> {};

// The extended query is asked first and the basic one only when it is refused; with both refused
// the answer is false. A kWindows98 basic answer is ignored when the extended one says kWindows10.
TEST_P(IsWindows98OrMeTest, AsksExtendedThenBasic) {
    system.extendedVersion = GetParam().extended;
    system.basicVersion = GetParam().basic;
    EXPECT_EQ(usbIF.IsWindows98OrMe(), GetParam().windows98OrMe);
    EXPECT_EQ(system.versionsAsked, GetParam().asked);
}

constexpr auto kExtended = VersionRecord::Extended;
constexpr auto kBasic = VersionRecord::Basic;

INSTANTIATE_TEST_SUITE_P(
    Answers, IsWindows98OrMeTest,
    ::testing::Values(VersionAnswers{"ExtendedAnswers98", kWindows98, kWindows10, true, {kExtended}},
                      VersionAnswers{"ExtendedAnswersNt", kWindows10, kWindows98, false, {kExtended}},
                      VersionAnswers{"ExtendedRefusedBasicUsed", std::nullopt, kWindows98, true, {kExtended, kBasic}},
                      VersionAnswers{
                          "Windows95ThroughBasic", std::nullopt, OsVersion{1, 4, 0}, false, {kExtended, kBasic}},
                      VersionAnswers{"BothRefused", std::nullopt, std::nullopt, false, {kExtended, kBasic}}),
    CaseName());

// --- Opening ---

TEST_F(UsbIFTest, OpenByIndexOpensTheDevicePathAndKeepsItInPath) {
    // Opening by index stores the member's device path, which GetPath and later OpenPath calls
    // use.
    system.members.push_back(MemberAt(kPath));
    const Handle device = usbIF.OpenByIndex(0);
    EXPECT_NE(device, kInvalidHandle);
    EXPECT_EQ(system.OpenedPaths(), std::vector<std::string>{kPath});
    EXPECT_STREQ(usbIF.GetPath(), kPath.c_str());
}

// The path buffer starts zero-filled, so it reads as an empty string before any open.
TEST_F(UsbIFTest, PathIsAllZeroAtConstruction) {
    const TextBuffer &path = usbIF.GetPath();
    EXPECT_TRUE(std::all_of(std::begin(path), std::end(path), [](char c) { return c == '\0'; }));
}

struct OpenByIndexCase {
    const char *name;
    std::string devicePath;
    std::int32_t index;
    bool opens;
};

class OpenByIndexTest : public UsbIFTest, public ::testing::WithParamInterface<OpenByIndexCase> {};

// A first open fills the path; the second replaces it when the new path fits in 255 characters,
// and otherwise clears it and skips the platform open. A 256-character path, a missing member and
// a negative index all leave GetPath empty with only the first open recorded.
TEST_P(OpenByIndexTest, ReplacesPathAndOpensOnlyPathsThatFit) {
    system.members.push_back(MemberAt(kPath));
    system.members.push_back(MemberAt(GetParam().devicePath));
    ASSERT_NE(usbIF.OpenByIndex(0), kInvalidHandle);

    const Handle device = usbIF.OpenByIndex(GetParam().index);

    const std::string expectedPath = GetParam().opens ? GetParam().devicePath : "";
    EXPECT_EQ(device != kInvalidHandle, GetParam().opens);
    EXPECT_STREQ(usbIF.GetPath(), expectedPath.c_str());
    EXPECT_EQ(system.opens.size(), GetParam().opens ? 2u : 1u);
    // Position 255 stays null in every case, so a 255-character path still ends in a terminator.
    EXPECT_EQ(usbIF.GetPath()[255], '\0');
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenByIndexTest,
                         ::testing::Values(OpenByIndexCase{"Other", ProgrammerPath("other"), 1, true},
                                           OpenByIndexCase{"Exactly255", std::string(255, 'd'), 1, true},
                                           OpenByIndexCase{"256IsRefused", std::string(256, 'd'), 1, false},
                                           OpenByIndexCase{"FarTooLong", std::string(5000, 'd'), 1, false},
                                           OpenByIndexCase{"NoMember", ProgrammerPath("other"), 2, false},
                                           OpenByIndexCase{"NegativeIndex", ProgrammerPath("other"), -1, false}),
                         CaseName());

struct OpenPathCase {
    const char *name;
    // Separator the fake platform reports for joining device path and pipe name.
    char separator;
    std::size_t pathLength;
    const char *pipe;
    bool opens;
};

class OpenPathTest : public UsbIFTest, public ::testing::WithParamInterface<OpenPathCase> {};

TEST_P(OpenPathTest, JoinsPathSeparatorAndPipeUpTo255Characters) {
    system.separator = GetParam().separator;
    const std::string devicePath(GetParam().pathLength, 'd');
    system.members.push_back(MemberAt(devicePath));
    ASSERT_NE(usbIF.OpenByIndex(0), kInvalidHandle);

    // OpenPath joins the stored path, separator and pipe name and opens the result when it is at
    // most 255 characters: 248 + 1 + 6 = 255 opens, while 249 + 1 + 6 = 256 and 255 + 1 + 6 = 262
    // are refused without a platform open.
    const Handle pipe = usbIF.OpenPath(GetParam().pipe);

    EXPECT_EQ(pipe != kInvalidHandle, GetParam().opens);
    const std::string expected = devicePath + GetParam().separator + GetParam().pipe;
    if (GetParam().opens) {
        EXPECT_EQ(system.OpenedPaths(), (std::vector<std::string>{devicePath, expected}));
    } else {
        EXPECT_EQ(system.OpenedPaths(), std::vector<std::string>{devicePath});
    }
}

INSTANTIATE_TEST_SUITE_P(Joins, OpenPathTest,
                         ::testing::Values(OpenPathCase{"Backslash", '\\', 40, "PIPE01", true},
                                           OpenPathCase{"Slash", '/', 40, "PIPE00", true},
                                           OpenPathCase{"Exactly255", '\\', 248, "PIPE01", true},
                                           OpenPathCase{"256IsRefused", '\\', 249, "PIPE01", false},
                                           OpenPathCase{"DevicePathOfFull255", '\\', 255, "PIPE00", false}),
                         CaseName());

TEST_F(UsbIFTest, OpenPathWithoutNameOpensPathItself) {
    system.members.push_back(MemberAt(kPath));
    usbIF.OpenByIndex(0);
    // A null pipe name opens the stored path itself with no separator, so the same path is opened
    // twice.
    EXPECT_NE(usbIF.OpenPath(nullptr), kInvalidHandle);
    EXPECT_EQ(system.OpenedPaths(), (std::vector<std::string>{kPath, kPath}));
}

TEST_F(UsbIFTest, OpenPathWithEmptyPathOpensNothing) {
    // Before any OpenByIndex the stored path is empty, and OpenPath refuses with or without a pipe
    // name.
    EXPECT_EQ(usbIF.OpenPath("PIPE01"), kInvalidHandle);
    EXPECT_EQ(usbIF.OpenPath(nullptr), kInvalidHandle);
    EXPECT_TRUE(system.opens.empty());
}

TEST_F(UsbIFTest, RefusedOpenGivesInvalidHandle) {
    system.members.push_back(MemberAt(kPath));
    system.unopenablePaths.insert(kPath);
    // When the platform cannot open the path, OpenByIndex returns kInvalidHandle but keeps the
    // path stored, unlike a path that is too long.
    EXPECT_EQ(usbIF.OpenByIndex(0), kInvalidHandle);
    EXPECT_STREQ(usbIF.GetPath(), kPath.c_str());
}

}  // namespace
}  // namespace vantu
