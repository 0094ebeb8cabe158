// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsbIdList.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::usb {
namespace {

using Ids = std::vector<UsbId>;
using Texts = std::vector<std::string>;

// ParseUsbId takes exactly four hex digits, a colon and four more, in either case, with whitespace
// around the whole text ignored; any other shape gives nullopt, including a space before the
// colon, a third field, a "0x" prefix or a hyphen.
TEST(ParseUsbIdTest, AcceptsFourHexDigitsEachInEitherCase) {
    struct Case {
        const char *text;
        std::optional<UsbId> id;
    };
    const Case cases[] = {
        {"1209:4b51", UsbId{0x1209, 0x4b51}},
        {"1209:4B51", UsbId{0x1209, 0x4b51}},
        {"  abCD:00ff\t", UsbId{0xabcd, 0x00ff}},
        {"0000:0000", UsbId{0, 0}},
        {"ffff:FFFF", UsbId{0xffff, 0xffff}},
        {"", std::nullopt},
        {"1209", std::nullopt},
        {"1209:", std::nullopt},
        {":4b51", std::nullopt},
        {"209:4b51", std::nullopt},
        {"12090:4b51", std::nullopt},
        {"1209:4b5g", std::nullopt},
        {"1209 :4b51", std::nullopt},
        {"1209:4b51:1", std::nullopt},
        {"0x12:4b51", std::nullopt},
        {"1209-4b51", std::nullopt},
    };
    for (const Case &c : cases) {
        // Each failure is labelled with its input text, so one failing case does not hide which of
        // the sixteen broke.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseUsbId(c.text), c.id);
    }
}

// Items are trimmed and parsed in input order. The empty item between ",," is dropped without a
// report, while "nonsense" goes to skipped as its trimmed text.
TEST(ParseIdItemsTest, SplitsAtCommasAndNamesTheMalformedItems) {
    const IdList list = ParseIdItems(" 1209:4b51 , DEAD:beef,,nonsense, 0483:5720 ");
    EXPECT_EQ(list.ids, (Ids{{0x1209, 0x4b51}, {0xdead, 0xbeef}, {0x0483, 0x5720}}));
    EXPECT_EQ(list.skipped, Texts{"nonsense"});
}

// ParseIdFile reads one id a line. A '#' ends the line's content, blank and whitespace-only lines
// vanish, and "\r" is stripped. A final line without a newline is still read. Commas are not split
// here: a line with two ids is one malformed line.
TEST(ParseIdFileTest, OneIdALineWithCommentsAndBlankLines) {
    const IdList list = ParseIdFile(
        "# programmers of the lab\n"
        "\n"
        "0483:5720   # the old bench one\n"
        "   \r\n"
        "1209:4B52\r\n"
        "1209:4b53, 1209:4b54\n"
        "12094b55\n"
        "#1209:4b56\n"
        "ABCD:0001");
    EXPECT_EQ(list.ids, (Ids{{0x0483, 0x5720}, {0x1209, 0x4b52}, {0xabcd, 0x0001}}));
    // Skipped lines are reported trimmed and without their line end, so the comma line reads back
    // exactly as written.
    EXPECT_EQ(list.skipped, (Texts{"1209:4b53, 1209:4b54", "12094b55"}));
}

// The three-byte mark is dropped only at the very start of the text. One at the start of a later
// line stays in that line, which then fails to parse and is reported with the mark's bytes in
// front.
TEST(ParseIdFileTest, AByteOrderMarkAtTheStartOnly) {
    const IdList list = ParseIdFile(
        "\xEF\xBB\xBF"
        "0483:5720\n\xEF\xBB\xBF"
        "1209:4b52\n");
    EXPECT_EQ(list.ids, (Ids{{0x0483, 0x5720}}));
    EXPECT_EQ(list.skipped, (Texts{"\xEF\xBB\xBF"
                                   "1209:4b52"}));
}

// WholeLines keeps everything through the last '\n' and drops a trailing partial line. Text with
// no newline at all gives "".
TEST(WholeLinesTest, UpToTheLastLineEnd) {
    EXPECT_EQ(WholeLines("0483:5720\n1209:4b"), "0483:5720\n");
    EXPECT_EQ(WholeLines("0483:5720\n"), "0483:5720\n");
    EXPECT_EQ(WholeLines("0483:5720"), "");
}

// A set, non-empty variable stands in for both sources: the file's abcd:0001 is not in the result.
TEST(ChooseIdsTest, TheVariableReplacesBuiltInIdAndFile) {
    const IdList list = ChooseIds("0483:5720", std::string("abcd:0001\n"));
    EXPECT_EQ(list.ids, (Ids{{0x0483, 0x5720}}));
}

TEST(ChooseIdsTest, AnEmptyOrUnsetVariableKeepsTheBuiltInIdThenTheFile) {
    // The null pointer and "" take the same path. The built-in id comes first, then the file's ids
    // and the file's malformed lines. With no file (nullopt) only the built-in id is left.
    for (const char *variable : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(variable == nullptr ? "unset" : "empty");
        const IdList withFile = ChooseIds(variable, std::string("abcd:0001\nbad\n"));
        EXPECT_EQ(withFile.ids, (Ids{kBuiltInId, {0xabcd, 0x0001}}));
        EXPECT_EQ(withFile.skipped, Texts{"bad"});
        EXPECT_EQ(ChooseIds(variable, std::nullopt).ids, Ids{kBuiltInId});
    }
}

TEST(ChooseIdsTest, AVariableOfOnlyMalformedItemsMatchesNothing) {
    // A variable whose every item fails gives an empty list. It does not fall back to kBuiltInId.
    const IdList list = ChooseIds("nonsense", std::nullopt);
    EXPECT_TRUE(list.ids.empty());
    EXPECT_FALSE(Contains(list.ids, kBuiltInId));
}

// PortOrderLess compares the bus as a number, then the ports one by one as numbers, with a shorter
// port list first when it is a prefix. That is why "1-2.10" follows "1-2.3" and "1-10" follows
// "1-3", where text order would reverse both.
TEST(PortOrderTest, BusFirstThenPortsNumberByNumber) {
    const std::vector<PortLocation> expected = {
        {1, {2}}, {1, {2, 3}}, {1, {2, 10}}, {1, {3}}, {1, {10}}, {2, {1}}, {10, {1}},
    };
    // The order 4,6,2,0,5,3,1 leaves no element in place, so the sort has to move every one.
    std::vector<PortLocation> shuffled = {expected[4], expected[6], expected[2], expected[0],
                                          expected[5], expected[3], expected[1]};
    std::ranges::sort(shuffled, PortOrderLess);
    std::vector<std::string> names;
    for (const PortLocation &location : shuffled) names.push_back(LocationName(location));
    EXPECT_EQ(names, (Texts{"1-2", "1-2.3", "1-2.10", "1-3", "1-10", "2-1", "10-1"}));
}

TEST(PortOrderTest, ARootHubIsNamedAsLinuxNamesIt) {
    // An empty port list means the bus itself: "usb" followed by the bus number.
    EXPECT_EQ(LocationName({3, {}}), "usb3");
}

// A non-empty serial is kept as given except that '#', '/' and '\\' each become '_'. Spaces stay.
// An empty serial falls back to LocationName of the location.
TEST(InstanceNameTest, SerialAsItIsElseTheLocation) {
    struct Case {
        const char *serial;
        PortLocation location;
        const char *instance;
    };
    const Case cases[] = {
        {"KQ0001aB", {1, {2}}, "KQ0001aB"}, {"a#b/c\\d", {1, {2}}, "a_b_c_d"}, {"with space", {1, {2}}, "with space"},
        {"", {1, {2, 3}}, "1-2.3"},         {"", {3, {1, 4, 2}}, "3-1.4.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.instance);
        EXPECT_EQ(InstanceName(c.serial, c.location), c.instance);
    }
}

TEST(Utf8PrefixTest, NeverEndsInsideACharacter) {
    struct Case {
        const char *text;
        std::size_t limit;
        const char *prefix;
    };
    const Case cases[] = {
        {"abc", 5, "abc"},    {"abc", 2, "ab"},           {"a\u00e9", 2, "a"},    {"a\u00e9", 3, "a\u00e9"},
        {"a\u6f22b", 3, "a"}, {"a\u6f22b", 4, "a\u6f22"}, {"\U0001f600x", 3, ""}, {"\U0001f600x", 4, "\U0001f600"},
        {"\u6f22", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf8Prefix(c.text, c.limit), c.prefix);
    }
}

// Up to 126 UTF-16 characters of any width: the instance fits the pipe
// paths and starts with the serial's whole characters.
TEST(InstanceNameTest, LongSerialsShortenedToTheirStartAndDigest) {
    for (const std::string character : {"S", "\u00e9", "\u6f22", "\U0001f600"}) {
        // Only the 4-byte character counts as two UTF-16 units, so count runs to 63 for it and to
        // 126 for the 1-, 2- and 3-byte ones.
        const int units = character.size() == 4 ? 2 : 1;
        for (int count = 1; count * units <= 126; ++count) {
            std::string serial;
            for (int i = 0; i < count; ++i) serial += character;
            SCOPED_TRACE(serial);
            const std::string instance = InstanceName(serial, {1, {2}});
            EXPECT_LE(instance.size(), kMaxInstanceLength);
            if (serial.size() <= kMaxInstanceLength) {
                EXPECT_EQ(instance, serial);
                continue;
            }
            const std::size_t tilde = instance.rfind('~');
            // A shortened name ends in '~' plus 32 characters, 33 in all, and what precedes the
            // last '~' must be a whole-character prefix of the serial.
            ASSERT_EQ(instance.size() - tilde, 33u);
            EXPECT_EQ(instance.substr(0, tilde), Utf8Prefix(serial, tilde));
            // As much of the start as fits: one character more would not.
            EXPECT_GT(tilde + character.size(), kMaxInstanceLength - 33);
        }
    }
}

// The digest is of the serial as the device gave it: serials apart stay
// apart even where their start and their separators made `_` agree.
TEST(InstanceNameTest, LongSerialsThatDifferStayApart) {
    // Each serial is 2+186 = 188 bytes, long enough to be shortened. Because '#' becomes '_', the
    // first two names agree on their 154-character start and differ only after it.
    const std::string tail(186, 'b');
    const std::string withHash = InstanceName("a#" + tail, {1, {2}});
    const std::string withUnderscore = InstanceName("a_" + tail, {1, {2}});
    // This serial differs from the second only in its last byte, past the kept start, so only the
    // digest can separate the two.
    const std::string otherEnd = InstanceName("a_" + tail.substr(1) + "c", {1, {2}});
    EXPECT_NE(withHash, withUnderscore);
    EXPECT_NE(withUnderscore, otherEnd);
    EXPECT_EQ(withHash.substr(0, 154), withUnderscore.substr(0, 154));
    // Naming the same serial again must give the same name.
    EXPECT_EQ(InstanceName("a#" + tail, {1, {2}}), withHash);
}

}  // namespace
}  // namespace vantu::usb
