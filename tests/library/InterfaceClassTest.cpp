// SPDX-License-Identifier: GPL-3.0-or-later
// The one identifier of the programmer's interface class and the text form
// that names the class folder and the Windows 98/ME class key.
#include "InterfaceClass.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "CaseName.h"

namespace vantu::registry {
namespace {

using named_cases::PrintTo;

// The spelling that docs/device-registry.md, scripts/run.sh, the fuzz corpus
// and the tests' device paths carry.
static_assert(std::string_view(kClassFolderName) == "{37538c66-9584-42d3-9632-ebad0a230d13}");

struct GuidTextCase {
    const char *name;
    Guid guid;
    const char *text;
};

class GuidTextTest : public ::testing::TestWithParam<GuidTextCase> {};

TEST_P(GuidTextTest, IsTheRegistryFormInLowerCaseHex) {
    const GuidTextCase &c = GetParam();
    EXPECT_EQ(std::string(GuidText(c.guid).data()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Guids, GuidTextTest,
    ::testing::Values(
        GuidTextCase{"ProgrammerClass", kProgrammerInterfaceClass, "{37538c66-9584-42d3-9632-ebad0a230d13}"},
        GuidTextCase{"LeadingZerosKept",
                     {0x0000000a, 0x000b, 0x00c0, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}},
                     "{0000000a-000b-00c0-0001-020304050607}"},
        GuidTextCase{"AllBitsSet",
                     {0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
                     "{ffffffff-ffff-ffff-ffff-ffffffffffff}"},
        GuidTextCase{"Zero", {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "{00000000-0000-0000-0000-000000000000}"}),
    CaseName());

}  // namespace
}  // namespace vantu::registry
