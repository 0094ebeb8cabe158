// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceText.h"

#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "CaseName.h"

namespace vantu {
namespace {

using named_cases::PrintTo;

// One parameterised case: a device path and the instance text expected from it. Both are C
// strings, so the value list below can be written as plain literals.
struct PathCase {
    const char *path;
    const char *instance;
};

// A failing case shows its path.
void PrintTo(const PathCase &c, std::ostream *out) {
    *out << '"' << c.path << '"';
}

// Has no members of its own; it only ties the suite to PathCase so that each value runs as its own
// test.
class InstancePartFromPathTest : public ::testing::TestWithParam<PathCase> {};

// The instance is the text between the second and the last hash. In "a#b#c#d#e" those hashes come
// just after "b" and just before "e", so the result is "c#d". A path with fewer than three hashes
// gives "", because its second hash is either missing or is the last one.
TEST_P(InstancePartFromPathTest, IsTheTextBetweenTheSecondAndTheLastHash) {
    EXPECT_EQ(InstancePartFromPath(GetParam().path), GetParam().instance);
}

// Edge cases: in "a#b##d" the second and last hashes sit next to each other, so the result is
// empty. In "####" the second hash is at index 1 and the last at index 3, which leaves the single
// "#" between them.
INSTANTIATE_TEST_SUITE_P(
    Fields, InstancePartFromPathTest,
    ::testing::Values(PathCase{"", ""}, PathCase{"no-hash-at-all", ""}, PathCase{"one#hash", ""},
                      PathCase{"three#fields#here", ""}, PathCase{"usb#vid_0483&pid_5720#instance#{class}", "instance"},
                      PathCase{"a#b#c#d#e", "c#d"}, PathCase{"a#b#c#d#e#f", "c#d#e"}, PathCase{"a#b##d", ""},
                      PathCase{"###", ""}, PathCase{"####", "#"},
                      PathCase{"\\\\?\\usb#vid_0483&pid_5720#6&1a2b3c4&0&2#{37538c66-9584-42d3-9632-ebad0a230d13}",
                               "6&1a2b3c4&0&2"}));

// The leading four characters of the path are replaced by "##.#", and the rest follows unchanged
// below the class key.
TEST(RegistryKeyForDevicePathTest, ReplacesThePathPrefixBelowTheClassKey) {
    EXPECT_EQ(RegistryKeyForDevicePath("\\\\?\\usb#vid_0483&pid_5720#5&abc&0&1#{37538c66-9584-42d3-9632-ebad0a230d13}"),
              "System\\CurrentControlSet\\Control\\DeviceClasses\\{37538c66-9584-42d3-9632-ebad0a230d13}\\"
              "##.#usb#vid_0483&pid_5720#5&abc&0&1#{37538c66-9584-42d3-9632-ebad0a230d13}");
}

// The class key part stays the same fixed text even when the path carries no class at its end. A
// path shorter than the replaced prefix contributes nothing after "##.#".
TEST(RegistryKeyForDevicePathTest, PathShorterThanThePrefixLeavesOnlyThePrefix) {
    EXPECT_EQ(RegistryKeyForDevicePath("ab"),
              "System\\CurrentControlSet\\Control\\DeviceClasses\\{37538c66-9584-42d3-9632-ebad0a230d13}\\##.#");
}

// One case: the name used by CaseName for the test's name, the text placed at the start of the
// buffer, the size reported for the value in bytes, and the instance expected back.
struct RegistryValueCase {
    const char *name;
    std::string text;
    std::uint32_t size;
    std::string instance;
};

class InstanceIdFromRegistryValueTest : public ::testing::TestWithParam<RegistryValueCase> {};

TEST_P(InstanceIdFromRegistryValueTest, DropsTheHardwarePartOfValuesUpTo80Bytes) {
    // Zero-initialised, so any text shorter than the buffer is followed by a zero unless the
    // reported size cuts it off first. memcpy copies only the characters.
    TextBuffer value{};
    std::memcpy(value, GetParam().text.data(), GetParam().text.size());
    EXPECT_EQ(InstanceIdFromRegistryValue(value, GetParam().size), GetParam().instance);
}

const std::string kHardwarePart = "USB\\VID_0483&PID_5720\\";  // 22 characters
// 22 characters of hardware part plus these 57 make 79 characters. With the zero that is 80 bytes,
// the largest size accepted.
const std::string k57 = std::string(57, 'i');

// Traced sizes: "Typical" is 22 + 10 characters + zero = 33 bytes. Adding one more character to
// the 80-byte case gives 81, which yields "". A size above 80 is refused even for a short text. A
// text that ends right after the hardware part, or is shorter than it ("USB\VID", 7 characters +
// zero = 8), gives "". The next character alone ("z", 24 bytes) is returned. Size 0 gives ""
// whatever the buffer holds.
INSTANTIATE_TEST_SUITE_P(Sizes, InstanceIdFromRegistryValueTest,
                         ::testing::Values(RegistryValueCase{"Typical", kHardwarePart + "6&1a2b&0&1", 33, "6&1a2b&0&1"},
                                           RegistryValueCase{"Exactly80Bytes", kHardwarePart + k57, 80, k57},
                                           RegistryValueCase{"81Bytes", kHardwarePart + k57 + "x", 81, ""},
                                           RegistryValueCase{"SizeAbove80ForAShortText", kHardwarePart + "abc", 200,
                                                             ""},
                                           RegistryValueCase{"Only22Characters", kHardwarePart, 23, ""},
                                           RegistryValueCase{"Fewer22Characters", "USB\\VID", 8, ""},
                                           RegistryValueCase{"23Characters", kHardwarePart + "z", 24, "z"},
                                           RegistryValueCase{"Empty", "", 1, ""},
                                           RegistryValueCase{"SizeZero", kHardwarePart + "abc", 0, ""},
                                           // A value stored without its zero: the size bounds the text.
                                           RegistryValueCase{"NoTerminatingZero", kHardwarePart + "abcdef", 25, "abc"}),
                         CaseName());

// platformId, major and minor are passed in that order to IsWindows98OrMeVersion; windows98OrMe is
// the expected answer.
struct VersionCase {
    std::uint32_t platformId;
    std::uint32_t major;
    std::uint32_t minor;
    bool windows98OrMe;
};

void PrintTo(const VersionCase &c, std::ostream *out) {
    *out << "platform " << c.platformId << " version " << c.major << "." << c.minor;
}

class IsWindows98OrMeVersionTest : public ::testing::TestWithParam<VersionCase> {};

// Gives names such as "Platform1_Version4_10". googletest accepts only letters, digits and
// underscores in parameter names, so the dot of a version can't appear.
std::string VersionCaseName(const ::testing::TestParamInfo<VersionCase> &info) {
    const VersionCase &c = info.param;
    return "Platform" + std::to_string(c.platformId) + "_Version" + std::to_string(c.major) + "_" +
           std::to_string(c.minor);
}

// From the table: platform 1 with version 4.10, 4.90 or 5.0 holds, while 4.0 and 3.95 don't. Any
// other platform id (0, 2, 3) fails whatever the version.
TEST_P(IsWindows98OrMeVersionTest, HoldsForPlatform1AboveVersion4_0) {
    const VersionCase &c = GetParam();
    EXPECT_EQ(IsWindows98OrMeVersion({c.platformId, c.major, c.minor}), c.windows98OrMe)
        << "platform " << c.platformId << " version " << c.major << "." << c.minor;
}

INSTANTIATE_TEST_SUITE_P(Versions, IsWindows98OrMeVersionTest,
                         ::testing::Values(VersionCase{1, 4, 0, false},  // Windows 95
                                           VersionCase{1, 4, 10, true},  // Windows 98
                                           VersionCase{1, 4, 90, true},  // Windows ME
                                           VersionCase{1, 5, 0, true}, VersionCase{1, 3, 95, false},
                                           VersionCase{2, 4, 10, false},  // NT 4 and later
                                           VersionCase{2, 5, 1, false}, VersionCase{2, 10, 0, false},
                                           VersionCase{0, 4, 10, false},  // Win32s
                                           VersionCase{3, 4, 10, false}),
                         VersionCaseName);

// The second half fills the whole buffer with no zero anywhere. TextIn still stops after 255
// characters.
TEST(TextInTest, StopsAtTheZeroOrAt255Characters) {
    TextBuffer text{};
    std::memcpy(text, "name", 4);
    EXPECT_EQ(TextIn(text), "name");

    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(TextIn(text), std::string(255, 'x'));
}

// The target is 12 bytes, all '#'. With capacity 8, CopyText keeps 7 characters plus the zero and
// returns 7. The 4 bytes past the capacity must still read "####". An empty source returns 0 and
// still writes the zero.
TEST(CopyTextTest, CutsToTheCapacityAndNeverWritesPastIt) {
    char target[8 + 4];
    std::memset(target, '#', sizeof target);
    EXPECT_EQ(CopyText(target, 8, "0123456789"), 7u);
    EXPECT_STREQ(target, "0123456");
    EXPECT_EQ(std::string(target + 8, 4), "####");

    EXPECT_EQ(CopyText(target, 8, ""), 0u);
    EXPECT_EQ(target[0], '\0');
}

}  // namespace
}  // namespace vantu
