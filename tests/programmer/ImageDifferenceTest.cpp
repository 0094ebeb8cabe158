// SPDX-License-Identifier: GPL-3.0-or-later
// The lines that say where a chip image and a buffer disagree.
#include <cstdint>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QStringList>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "FakeChipHost.h"
#include "ImageDifference.h"

namespace {

using named_cases::PrintTo;

using Changes = std::vector<std::pair<qsizetype, char>>;

// Bytes neither 00 nor FF, so a byte that went either way shows.
QByteArray Image(qsizetype size, const Changes &changes = {}) {
    // Tests the comparison of a chip image with a buffer, and the log lines built from it. Images
    // are filled with 0xCC and then given single-byte changes at chosen offsets. CompareImages
    // returns the first difference's offset and bytes plus a count of differing bytes.
    // LogImageDifference logs a first-difference line when bytes differ, and a length line when
    // the sizes differ; equal images log nothing.
    QByteArray image(size, '\xCC');
    // Each change overwrites one byte at its offset, which must lie inside the image.
    for (const auto &[offset, byte] : changes) image[offset] = byte;
    return image;
}

struct DifferenceCase {
    const char *name;
    QByteArray chip;
    QByteArray buffer;
    std::int64_t count;
    QStringList lines;
};

class ImageDifferenceLines : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(ImageDifferenceLines, NameTheFirstDifferenceAndTheLengths) {
    const DifferenceCase &c = GetParam();
    // The count covers only the bytes both sides hold, so bytes past the shorter side's end are
    // never counted.
    EXPECT_EQ(CompareImages(c.chip, c.buffer).count, c.count);
    FakeChipHost host;
    LogImageDifference(host, c.chip, c.buffer);
    EXPECT_EQ(host.log, c.lines);
}

// In SeveralBytesFirstAtZero three offsets differ: 0, 0x10000 and 0x1FFFF. In
// ShorterChipThatDiffers only offset 511 lies within the 512 common bytes, so the change at 4000
// is not counted. The first-difference line comes before the length line, and the offset is
// printed as eight hex digits.
INSTANTIATE_TEST_SUITE_P(
    Images, ImageDifferenceLines,
    ::testing::Values(DifferenceCase{"Equal", Image(4096), Image(4096), 0, {}},
                      DifferenceCase{"OneByte",
                                     Image(4096),
                                     Image(4096, {{0xA01, '\x5A'}}),
                                     1,
                                     {QStringLiteral("第一个不同字节:偏移0x00000A01 芯片CC 缓存5A，共1个字节不同")}},
                      DifferenceCase{"SeveralBytesFirstAtZero",
                                     Image(0x20000, {{0, '\x00'}, {0x1FFFF, '\x00'}}),
                                     Image(0x20000, {{0, '\xFF'}, {0x10000, '\x0F'}}),
                                     3,
                                     {QStringLiteral("第一个不同字节:偏移0x00000000 芯片00 缓存FF，共3个字节不同")}},
                      DifferenceCase{"ShorterBufferThatAgrees",
                                     Image(4096),
                                     Image(1000),
                                     0,
                                     {QStringLiteral("长度不同:芯片4096字节 缓存1000字节，共同部分一致")}},
                      // A read that stopped early, with a difference in what arrived.
                      DifferenceCase{"ShorterChipThatDiffers",
                                     Image(512, {{511, '\xFF'}}),
                                     Image(4096, {{4000, '\xFF'}}),
                                     1,
                                     {QStringLiteral("第一个不同字节:偏移0x000001FF 芯片FF 缓存CC，共1个字节不同"),
                                      QStringLiteral("长度不同:芯片512字节 缓存4096字节，共同部分不一致")}},
                      DifferenceCase{"NothingRead",
                                     QByteArray(),
                                     Image(16),
                                     0,
                                     {QStringLiteral("长度不同:芯片0字节 缓存16字节，共同部分一致")}}),
    CaseName());

TEST(ImageDifference, GivesTheBytesAtTheFirstDifference) {
    const ImageDifference difference =
        CompareImages(Image(64, {{40, '\x12'}, {50, '\x34'}}), Image(64, {{40, '\xAB'}, {63, '\x00'}}));
    EXPECT_EQ(difference.offset, 40);
    EXPECT_EQ(difference.chipByte, 0x12);
    EXPECT_EQ(difference.bufferByte, 0xAB);
    // Offsets 40, 50 and 63 differ: 12 against AB, 34 against CC, and CC against 00. The reported
    // bytes are those at 40, the lowest offset.
    EXPECT_EQ(difference.count, 3);
}

}  // namespace
