// SPDX-License-Identifier: GPL-3.0-or-later
// The hex view's search and the numbers its dialogs read, at the edges of
// the buffer and of what an operator types.
#include "HexSearch.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// FindForward returns the first match at or after from, so matches touching either end are found,
// while a start with too few bytes left, at the size or below zero finds none. FindBackward
// returns the last match at or before from: 7 gives 4, and 100, past the size, still gives 8.
TEST(HexSearchTest, FindsMatchesTouchingEitherEndAndNothingBeyond) {
    const QByteArray bytes = "abXYabXYab";
    const QByteArray ab = "ab";
    const std::vector<std::pair<qsizetype, std::optional<qsizetype>>> forward = {
        {0, 0}, {1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, std::nullopt}, {10, std::nullopt}, {-1, std::nullopt}};
    for (const auto &[from, found] : forward) EXPECT_EQ(FindForward(bytes, ab, from), found) << "forward " << from;
    const std::vector<std::pair<qsizetype, std::optional<qsizetype>>> backward = {
        {100, 8}, {8, 8}, {7, 4}, {4, 4}, {3, 0}, {0, 0}, {-1, std::nullopt}};
    for (const auto &[from, found] : backward) EXPECT_EQ(FindBackward(bytes, ab, from), found) << "backward " << from;
    // A pattern longer than the buffer, or an empty one, finds nothing rather than matching at 0.
    EXPECT_EQ(FindForward(ab, bytes, 0), std::nullopt);
    EXPECT_EQ(FindBackward(ab, bytes, 5), std::nullopt);
    EXPECT_EQ(FindForward(bytes, QByteArray(), 0), std::nullopt);
    // A first byte that repeats before the whole match.
    EXPECT_EQ(FindBackward("aaab", "ab", 3), 2);
}

// ParseOffset reads hex after 0x or 0X or before h or H, and decimal otherwise. Spaces around the
// text are trimmed but not inside it, and signs, a lone prefix or suffix, and stray letters are
// refused.
TEST(HexSearchTest, ReadsOffsetsInHexOrDecimalAndBytesInHex) {
    const std::vector<std::pair<const char *, std::optional<qsizetype>>> offsets = {
        {"0x12345", 0x12345}, {"0X1f", 0x1F},        {"12345h", 0x12345},   {"FFH", 0xFF},       {"12345", 12345},
        {" 7 ", 7},           {"", std::nullopt},    {"0x", std::nullopt},  {"h", std::nullopt}, {"-1", std::nullopt},
        {"+5", std::nullopt}, {"12g", std::nullopt}, {"0x 5", std::nullopt}};
    for (const auto &[text, offset] : offsets) EXPECT_EQ(ParseOffset(QString::fromLatin1(text)), offset) << text;
    // Bare digits are hex here, so "100" is 0x100 and too large for a byte.
    const std::vector<std::pair<const char *, std::optional<std::uint8_t>>> bytes = {
        {"FF", 0xFF},          {"a5", 0xA5},       {"0x0", 0},          {"7h", 7},
        {"100", std::nullopt}, {"", std::nullopt}, {"zz", std::nullopt}};
    for (const auto &[text, value] : bytes) EXPECT_EQ(ParseFillByte(QString::fromLatin1(text)), value) << text;
}

TEST(HexSearchTest, PatternsInEachKindOrTheReasonThereIsNone) {
    EXPECT_EQ(PatternBytes(QStringLiteral("DE AD be ef"), PatternKind::HexBytes).bytes,
              QByteArray::fromHex("DEADBEEF"));
    EXPECT_EQ(PatternBytes(QStringLiteral("中"), PatternKind::Gbk).bytes, QByteArray::fromHex("D6D0"));
    EXPECT_EQ(PatternBytes(QStringLiteral("中"), PatternKind::Utf8).bytes, QByteArray::fromHex("E4B8AD"));
    EXPECT_EQ(PatternBytes(QStringLiteral("V1.0"), PatternKind::Ascii).bytes, "V1.0");
    // Each gives no bytes and a reason: an odd digit count, a 0x prefix in the hex kind, empty
    // text, a non-ASCII letter, and an emoji GBK cannot encode.
    for (const auto &[text, kind] :
         {std::pair{"DEA", PatternKind::HexBytes}, std::pair{"0xDE", PatternKind::HexBytes},
          std::pair{"", PatternKind::Utf8}, std::pair{"é", PatternKind::Ascii}, std::pair{"😀", PatternKind::Gbk}}) {
        const Pattern pattern = PatternBytes(QString::fromUtf8(text), kind);
        EXPECT_TRUE(pattern.bytes.isEmpty()) << text;
        EXPECT_FALSE(pattern.error.isEmpty()) << text;
    }
}

}  // namespace
