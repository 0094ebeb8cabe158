// SPDX-License-Identifier: GPL-3.0-or-later
// The chip timing model: what each chip model waits before it replies.
#include <chrono>
#include <cstddef>
#include <string_view>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "ChipModel.h"

namespace sim {
namespace {

using named_cases::PrintTo;
using namespace std::chrono_literals;

// Checks, for named chip models and timing modes, the block erase time and the time to program a
// count of bytes, with every page the bytes touch counted in full. It also checks that every
// listed model has positive typical times no longer than its maximums.
struct TimingCase {
    const char *name;
    std::string_view chip;
    TimingMode mode;
    std::chrono::microseconds blockErase;
    std::size_t bytes;  // programmed from a page boundary
    std::chrono::microseconds program;
};

class ChipTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(ChipTimingTest, ErasesABlockAndProgramsEveryPageTouched) {
    const TimingCase &c = GetParam();
    // Asserted, because the result is dereferenced below.
    const ChipModel *chip = FindChipModel(c.chip);
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(BlockEraseTime(*chip, c.mode), c.blockErase);
    EXPECT_EQ(ProgramTime(*chip, c.mode, c.bytes), c.program);
}

// Per-unit figures follow from the cases. 2800 us over 2 pages is 1400 us each, and 16 pages of 5
// ms make 80 ms for 4096 bytes. 257 bytes touch 2 pages, so 1400 us is 700 us a page. 512 bytes
// are 256 two-byte words at 10 us each. 512 bytes are 16 EEPROM pages of 5 ms, and 1280 ms is 256
// such pages, or 8192 bytes.
INSTANTIATE_TEST_SUITE_P(
    Chips, ChipTimingTest,
    ::testing::Values(TimingCase{"NoneWaitsNothing", "MX25L12845", TimingMode::None, 0us, 4096, 0us},
                      // A 512-byte unit is two pages of 256 bytes.
                      TimingCase{"Mx25l12845Typical", "MX25L12845", TimingMode::Typical, 700ms, 512, 2800us},
                      TimingCase{"Mx25l12845Max", "MX25L12845", TimingMode::Max, 2s, 4096, 16 * 5ms},
                      TimingCase{"Mx25l3205dTypical", "MX25L3205D", TimingMode::Typical, 1s, 512, 6ms},
                      TimingCase{"APartPageCountsWhole", "W25Q64", TimingMode::Typical, 150ms, 257, 1400us},
                      // Words of two bytes.
                      TimingCase{"Sst25vf016bMax", "SST25VF016B", TimingMode::Max, 25ms, 512, 2560us},
                      // Pages of 32 bytes; the whole part blanked page by page.
                      TimingCase{"EepromMax", "24C64", TimingMode::Max, 1280ms, 512, 80ms},
                      TimingCase{"NothingProgrammed", "GD25Q32", TimingMode::Max, 1200ms, 0, 0us}),
    CaseName());

// Runs over the whole model list, so it also covers models that no case above names.
TEST(ChipTimingModels, EveryModelHasItsTimesWithTheTypicalNoLongerThanTheMaximum) {
    for (const ChipModel &chip : ChipModels()) {
        const ChipTiming &t = chip.timing;
        EXPECT_GT(t.pageBytes, 0u) << chip.name;
        EXPECT_GT(t.pageProgramTypical.count(), 0) << chip.name;
        EXPECT_GT(t.blockEraseTypical.count(), 0) << chip.name;
        EXPECT_LE(t.pageProgramTypical, t.pageProgramMax) << chip.name;
        EXPECT_LE(t.blockEraseTypical, t.blockEraseMax) << chip.name;
    }
}

}  // namespace
}  // namespace sim
