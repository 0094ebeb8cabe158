// SPDX-License-Identifier: GPL-3.0-or-later
// kestro-sim's command line and image files, without a server.
#include "SimOptions.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "FileSizeLimit.h"
#include "ImageFolder.h"

namespace sim {
namespace {

using named_cases::PrintTo;

// Hands ParseSimOptions a string of its own when the caller passes none, so a case that checks
// only success or failure need not keep an error string.
std::optional<SimOptions> Parse(std::vector<std::string_view> args, std::string *error = nullptr) {
    std::string ignored;
    return ParseSimOptions(args, error != nullptr ? error : &ignored);
}

// With no arguments the parse succeeds and every field holds its default. A new field of
// SimOptions or Faults is only covered here once a line for it is added.
TEST(SimOptionsTest, DefaultsServeABlankMx25l12845WithoutFaults) {
    const auto options = Parse({});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->chip, FindChipModel("MX25L12845"));
    EXPECT_EQ(options->instance, "kestro-sim-0");
    EXPECT_EQ(options->latency.count(), 0);
    EXPECT_EQ(options->timing, TimingMode::None);
    EXPECT_TRUE(options->imagePath.empty());
    EXPECT_TRUE(options->savePath.empty());
    EXPECT_FALSE(options->help || options->listChips || options->logFrames);
    const Faults &f = options->faults;
    EXPECT_EQ(f.dropAtUnit, 0u);
    EXPECT_FALSE(f.noReplyTo || f.wrongEcho || f.headerLength || f.ackJunkEndless);
    EXPECT_EQ(f.ackJunk, 0u);
    EXPECT_EQ(f.failEraseBlock, 0u);
}

// Each case pairs an argument list with a check of its own, so it asserts only the fields its
// options touch and leaves the rest to the defaults test.
struct AcceptedCase {
    const char *name;
    std::vector<std::string_view> args;
    std::function<void(const SimOptions &)> check;
};

class AcceptedOptionsTest : public ::testing::TestWithParam<AcceptedCase> {};

// The parse must succeed, and its error text is printed if it does not. Only then does the case's
// check run on the options.
TEST_P(AcceptedOptionsTest, SetTheirField) {
    std::string error;
    const auto options = Parse(GetParam().args, &error);
    ASSERT_TRUE(options) << error;
    GetParam().check(*options);
}

// The cases use both the "--option value" and "--option=value" forms. Chip names match in any
// case: "sst25vf016b" finds the model named "SST25VF016B". Command bytes are hex with or without
// "0x", and a repeated option keeps its last value.
INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedOptionsTest,
    ::testing::Values(
        AcceptedCase{"ChipAnyCase",
                     {"--chip", "sst25vf016b"},
                     [](const SimOptions &o) { EXPECT_EQ(o.chip->name, "SST25VF016B"); }},
        AcceptedCase{"ChipWithEquals", {"--chip=24C64"}, [](const SimOptions &o) { EXPECT_EQ(o.chip->name, "24C64"); }},
        AcceptedCase{"ImageAndSave",
                     {"--image", "in.bin", "--save=out.bin"},
                     [](const SimOptions &o) {
                         EXPECT_EQ(o.imagePath, "in.bin");
                         EXPECT_EQ(o.savePath, "out.bin");
                     }},
        AcceptedCase{
            "Instance", {"--instance", "bench-1"}, [](const SimOptions &o) { EXPECT_EQ(o.instance, "bench-1"); }},
        AcceptedCase{
            "Latency", {"--latency-us", "1000"}, [](const SimOptions &o) { EXPECT_EQ(o.latency.count(), 1000); }},
        AcceptedCase{"Flags",
                     {"--log-frames", "--list-chips", "-h", "--wrong-echo"},
                     [](const SimOptions &o) {
                         EXPECT_TRUE(o.logFrames);
                         EXPECT_TRUE(o.listChips);
                         EXPECT_TRUE(o.help);
                         EXPECT_TRUE(o.faults.wrongEcho);
                     }},
        AcceptedCase{"DropAtUnit",
                     {"--drop-at-unit", "65535"},
                     [](const SimOptions &o) { EXPECT_EQ(o.faults.dropAtUnit, 65535u); }},
        AcceptedCase{"NoReplyPlainHex",
                     {"--no-reply", "fc"},
                     [](const SimOptions &o) { EXPECT_EQ(o.faults.noReplyTo, std::optional<std::uint8_t>(0xFC)); }},
        AcceptedCase{"NoReplyPrefixedHex",
                     {"--no-reply=0x20"},
                     [](const SimOptions &o) { EXPECT_EQ(o.faults.noReplyTo, std::optional<std::uint8_t>(0x20)); }},
        AcceptedCase{"HeaderLengthZero",
                     {"--header-length", "0"},
                     [](const SimOptions &o) { EXPECT_EQ(o.faults.headerLength, std::optional<std::uint32_t>(0)); }},
        AcceptedCase{"AckJunkCount",
                     {"--ack-junk", "3"},
                     [](const SimOptions &o) {
                         // A count sets ackJunk and leaves the endless flag off.
                         EXPECT_EQ(o.faults.ackJunk, 3u);
                         EXPECT_FALSE(o.faults.ackJunkEndless);
                     }},
        AcceptedCase{"AckJunkEndless",
                     {"--ack-junk", "endless"},
                     [](const SimOptions &o) { EXPECT_TRUE(o.faults.ackJunkEndless); }},
        AcceptedCase{"LastValueWins",
                     {"--ack-junk", "endless", "--ack-junk", "2"},
                     [](const SimOptions &o) {
                         // The later "2" replaces the earlier "endless", so the count is set and
                         // the endless flag is cleared again; the two fields never both hold.
                         EXPECT_EQ(o.faults.ackJunk, 2u);
                         EXPECT_FALSE(o.faults.ackJunkEndless);
                     }},
        AcceptedCase{"FailEraseBlockLast",
                     {"--fail-erase-block", "256"},
                     [](const SimOptions &o) { EXPECT_EQ(o.faults.failEraseBlock, 256u); }},
        AcceptedCase{"DropOnIdentify",
                     {"--drop-on", "20"},
                     [](const SimOptions &o) {
                         // "20" is read as hex, so it gives command 0x20. It sets dropOnCommand
                         // only and leaves noReplyTo empty.
                         EXPECT_EQ(o.faults.dropOnCommand, std::optional<std::uint8_t>(0x20));
                         EXPECT_FALSE(o.faults.noReplyTo);
                     }},
        AcceptedCase{"ReplyPaddingLargest",
                     {"--reply-padding=65535"},
                     [](const SimOptions &o) { EXPECT_EQ(o.faults.replyPadding, 65535u); }},
        AcceptedCase{"TimingTypical",
                     {"--timing", "typical"},
                     [](const SimOptions &o) { EXPECT_EQ(o.timing, TimingMode::Typical); }},
        AcceptedCase{"TimingMaxThenNone",
                     {"--timing=max", "--timing", "none"},
                     [](const SimOptions &o) { EXPECT_EQ(o.timing, TimingMode::None); }},
        AcceptedCase{"FlakyReadUnit",
                     {"--flaky-read-unit", "3"},
                     [](const SimOptions &o) { EXPECT_EQ(o.faults.flakyReadUnit, 3u); }}),
    CaseName());

// The reason only has to occur somewhere in the error text, so a case can pin a whole message or
// just the option's name.
struct RefusedCase {
    const char *name;
    std::vector<std::string_view> args;
    const char *reason;  // part of the error text
};

class RefusedOptionsTest : public ::testing::TestWithParam<RefusedCase> {};

// A refused parse must return no options and must leave an error that contains the case's reason.
// The full error is printed when the reason is not found.
TEST_P(RefusedOptionsTest, GiveAReason) {
    std::string error;
    EXPECT_FALSE(Parse(GetParam().args, &error));
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// The cases trace each range. For --drop-at-unit (1 to 65535), "0", "65536", "-1", "12u" and a
// number too long for 64 bits all get the same range message. --fail-erase-block takes 1 to 256
// and --header-length 0 to 65535. --no-reply takes one hex byte, so "100" (0x100) and a bare "0x"
// are refused. An instance name may not be empty or hold '/' or '#'.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusedOptionsTest,
    ::testing::Values(RefusedCase{"UnknownOption", {"--chips"}, "unknown option '--chips'"},
                      RefusedCase{"Positional", {"MX25L12845"}, "unexpected argument 'MX25L12845'"},
                      RefusedCase{"MissingValue", {"--chip"}, "--chip needs a value"},
                      RefusedCase{"UnknownChip", {"--chip", "AT45DB041"}, "no chip model 'AT45DB041'"},
                      RefusedCase{"EmptyImageName", {"--image="}, "--image needs a file name"},
                      RefusedCase{"FlagWithValue", {"--wrong-echo=1"}, "--wrong-echo takes no value"},
                      RefusedCase{"InstanceEmpty", {"--instance", ""}, "--instance"},
                      RefusedCase{"InstanceWithSlash", {"--instance", "a/b"}, "--instance"},
                      RefusedCase{"InstanceWithHash", {"--instance", "a#b"}, "--instance"},
                      RefusedCase{"NotANumber", {"--latency-us", "fast"}, "--latency-us: 'fast' is not a number"},
                      RefusedCase{"Negative", {"--drop-at-unit", "-1"}, "from 1 to 65535"},
                      RefusedCase{"TrailingJunk", {"--drop-at-unit", "12u"}, "from 1 to 65535"},
                      RefusedCase{"EmptyNumber", {"--header-length="}, "--header-length"},
                      RefusedCase{"UnitZero", {"--drop-at-unit", "0"}, "from 1 to 65535"},
                      RefusedCase{"UnitPast16Bits", {"--drop-at-unit", "65536"}, "from 1 to 65535"},
                      RefusedCase{"Overflow", {"--drop-at-unit", "99999999999999999999999"}, "from 1 to 65535"},
                      RefusedCase{"EraseBlockZero", {"--fail-erase-block", "0"}, "from 1 to 256"},
                      RefusedCase{"EraseBlockPastIndexByte", {"--fail-erase-block", "257"}, "from 1 to 256"},
                      RefusedCase{"HeaderLengthPast16Bits", {"--header-length", "65536"}, "from 0 to 65535"},
                      RefusedCase{"AckJunkWord", {"--ack-junk", "forever"}, "or endless"},
                      RefusedCase{"LatencyTooLong", {"--latency-us", "60000001"}, "from 0 to 60000000"},
                      RefusedCase{"NoReplyPastAByte", {"--no-reply", "100"}, "00 to FF"},
                      RefusedCase{"NoReplyNotHex", {"--no-reply", "xyz"}, "00 to FF"},
                      RefusedCase{"NoReplyPrefixOnly", {"--no-reply", "0x"}, "00 to FF"},
                      RefusedCase{"DropOnPastAByte", {"--drop-on", "1FF"}, "--drop-on: '1FF' is not a command code"},
                      RefusedCase{"ReplyPaddingPastTheLargest", {"--reply-padding", "65536"}, "0 to 65535"},
                      RefusedCase{
                          "TimingUnknown", {"--timing", "slow"}, "--timing: 'slow' is not none, typical or max"},
                      RefusedCase{"FlakyReadUnitZero", {"--flaky-read-unit", "0"}, "from 1 to 65535"}),
    CaseName());

// Each option must appear somewhere in the usage text. An option added to the parser without a
// line here goes unchecked.
TEST(SimUsageTest, NamesEveryOption) {
    const std::string usage = SimUsage();
    for (const char *option :
         {"--chip", "--list-chips", "--image", "--save", "--instance", "--latency-us", "--log-frames", "--drop-at-unit",
          "--drop-on", "--no-reply", "--wrong-echo", "--header-length", "--ack-junk", "--fail-erase-block",
          "--reply-padding", "--help", "--timing", "--flaky-read-unit"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

// Each test gets a fresh ImageFolder, which is removed with everything in it when the fixture is
// destroyed. The helpers only forward to it, so tests name files relative to that folder.
class ImageFileTest : public ::testing::Test {
protected:
    std::string PathOf(const char *name) const {
        return folder_.PathOf(name);
    }
    void WriteFile(const char *name, const Bytes &bytes) const {
        folder_.WriteFile(name, bytes);
    }
    static Bytes ReadFile(const std::string &path) {
        return ImageFolder::ReadFile(path);
    }

    ImageFolder folder_;
};

// The sizes are empty, small and exactly the 8192-byte capacity, all written over one file name.
// The image starts as {1, 2, 3}, so the equality shows that the loader replaces the vector's
// contents rather than adding to them.
TEST_F(ImageFileTest, LoadsFilesUpToTheCapacity) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{8192}}) {
        const Bytes bytes(size, 0xCC);
        WriteFile("image.bin", bytes);
        Bytes image{1, 2, 3};
        std::string error;
        ASSERT_TRUE(LoadImageFile(PathOf("image.bin"), 8192, &image, &error)) << error;
        EXPECT_EQ(image, bytes);
    }
}

// 8193 bytes is one past the capacity. The last call passes the folder itself as a path; only its
// refusal is checked, not its error text.
TEST_F(ImageFileTest, RefusesALargerFileAndAMissingOne) {
    WriteFile("image.bin", Bytes(8193, 0xCC));
    Bytes image;
    std::string error;
    EXPECT_FALSE(LoadImageFile(PathOf("image.bin"), 8192, &image, &error));
    EXPECT_NE(error.find("larger than the chip"), std::string::npos) << error;

    EXPECT_FALSE(LoadImageFile(PathOf("missing.bin"), 8192, &image, &error));
    EXPECT_NE(error.find("cannot open image"), std::string::npos) << error;

    EXPECT_FALSE(LoadImageFile(folder_.Path().string(), 8192, &image, &error)) << "a folder is no image";
}

// The 10-byte file is replaced by 4096 bytes. The folder still holds exactly one entry, so no
// temporary file is left beside the image.
TEST_F(ImageFileTest, SaveReplacesTheFileAndLeavesNoTemporary) {
    WriteFile("image.bin", Bytes(10, 0x11));
    const Bytes image(4096, 0xCC);
    std::string error;
    ASSERT_TRUE(SaveImageFile(PathOf("image.bin"), image, &error)) << error;
    EXPECT_EQ(ReadFile(PathOf("image.bin")), image);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}), 1);
}

// The error text names the folder that does not exist, so a user can see which part of the path is
// wrong.
TEST_F(ImageFileTest, SaveIntoAMissingFolderFailsWithAReason) {
    std::string error;
    EXPECT_FALSE(SaveImageFile(PathOf("no-such-folder/image.bin"), Bytes(16, 0xCC), &error));
    EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
}

// The 4096-byte image is more than the 1000 the limit is built with, so the write fails partway.
// The limit lives only in the inner block, so it is gone before the file is read back. The old 100
// bytes must still be there, with no temporary file left beside them.
TEST_F(ImageFileTest, AFailedSaveLeavesTheOldFileWhole) {
    const Bytes old(100, 0x11);
    WriteFile("image.bin", old);
    std::string error;
    {
        const FileSizeLimit diskFull(1000);
        EXPECT_FALSE(SaveImageFile(PathOf("image.bin"), Bytes(4096, 0xCC), &error));
    }
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(PathOf("image.bin")), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}), 1);
}

// Returns the permission, setuid, setgid and sticky bits (mask 07777) of the path, or 0 when stat
// fails. Every mode the tests expect is nonzero, so a missing file cannot pass.
mode_t ModeOf(const std::string &path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Each mode is set on an existing file before the save, and the replacement must carry it over. A
// file that did not exist before comes out as 0644.
TEST_F(ImageFileTest, SaveKeepsTheModeOfTheFileItReplaces) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
        WriteFile("image.bin", Bytes(10, 0x11));
        ASSERT_EQ(::chmod(PathOf("image.bin").c_str(), mode), 0);
        std::string error;
        ASSERT_TRUE(SaveImageFile(PathOf("image.bin"), Bytes(64, 0xCC), &error)) << error;
        EXPECT_EQ(ModeOf(PathOf("image.bin")), mode) << std::oct << mode;
    }
    std::string error;
    ASSERT_TRUE(SaveImageFile(PathOf("new.bin"), Bytes(64, 0xCC), &error)) << error;
    EXPECT_EQ(ModeOf(PathOf("new.bin")), mode_t{0644});
}

// The links and files every save target case finds in the folder.
class SaveTargetTest : public ImageFileTest {
protected:
    // This builds six top-level entries: real.bin, the folder sub holding inner.bin, link.bin
    // pointing at real.bin, chain.bin pointing at link.bin, linked-sub pointing at sub, and
    // dangling.bin pointing at a file that does not exist. Link targets are relative, so they
    // resolve inside the folder.
    void SetUp() override {
        WriteFile("real.bin", Bytes(10, 0x11));
        std::filesystem::create_directory(folder_.Path() / "sub");
        WriteFile("sub/inner.bin", Bytes(10, 0x22));
        std::filesystem::create_symlink("real.bin", folder_.Path() / "link.bin");
        std::filesystem::create_symlink("link.bin", folder_.Path() / "chain.bin");
        std::filesystem::create_directory_symlink("sub", folder_.Path() / "linked-sub");
        std::filesystem::create_symlink("missing.bin", folder_.Path() / "dangling.bin");
    }
};

// A null target marks a path that must be refused; reason is only read in that case.
struct SaveTargetCase {
    const char *name;
    const char *path;    // in the folder
    const char *target;  // in the folder; nullptr: refused
    const char *reason;  // part of the error text when refused
};

class SaveTargets : public SaveTargetTest, public ::testing::WithParamInterface<SaveTargetCase> {};

// The expected path is built from the folder's canonical path, so a resolved target compares equal
// as a plain string. Afterwards the folder must still hold its six entries, so any probe
// SaveTarget makes must not remain.
TEST_P(SaveTargets, FollowLinksToAWritableFile) {
    const SaveTargetCase &c = GetParam();
    std::string error;
    const auto target = SaveTarget(PathOf(c.path), &error);
    if (c.target != nullptr) {
        EXPECT_EQ(target, PathOf(c.target)) << error;
    } else {
        EXPECT_EQ(target, std::nullopt);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // Checking leaves nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}), 6);
}

// Links are followed through a chain and through a linked folder to the real file, and a new name
// in an existing folder is accepted. A missing parent, a folder, a dangling link and a path below
// a regular file are refused. The last gives the system's ENOTDIR text, "Not a directory".
INSTANTIATE_TEST_SUITE_P(
    Paths, SaveTargets,
    ::testing::Values(SaveTargetCase{"NewFile", "new.bin", "new.bin", nullptr},
                      SaveTargetCase{"ExistingFile", "real.bin", "real.bin", nullptr},
                      SaveTargetCase{"LinkToAFile", "link.bin", "real.bin", nullptr},
                      SaveTargetCase{"LinkToALink", "chain.bin", "real.bin", nullptr},
                      SaveTargetCase{"FileInALinkedFolder", "linked-sub/inner.bin", "sub/inner.bin", nullptr},
                      SaveTargetCase{"MissingFolder", "none/new.bin", nullptr, "cannot create a file beside"},
                      SaveTargetCase{"AFolder", "sub", nullptr, "not a regular file"},
                      SaveTargetCase{"LinkToNothing", "dangling.bin", nullptr, "cannot follow"},
                      SaveTargetCase{"BelowAFile", "real.bin/new.bin", nullptr, "Not a directory"}),
    CaseName());

// Saving to the resolved target rewrites real.bin in place of the link. link.bin must still point
// at "real.bin", and the file keeps its 0640 mode.
TEST_F(SaveTargetTest, ASaveThroughALinkReplacesItsFileAndKeepsTheLink) {
    ASSERT_EQ(::chmod(PathOf("real.bin").c_str(), 0640), 0);
    std::string error;
    const auto target = SaveTarget(PathOf("link.bin"), &error);
    ASSERT_TRUE(target) << error;
    const Bytes image(64, 0xCC);
    ASSERT_TRUE(SaveImageFile(*target, image, &error)) << error;
    EXPECT_EQ(std::filesystem::read_symlink(folder_.Path() / "link.bin"), "real.bin");
    EXPECT_EQ(ReadFile(PathOf("real.bin")), image);
    EXPECT_EQ(ModeOf(PathOf("real.bin")), mode_t{0640});
}

// Permission bits do not hold root back.
TEST_F(SaveTargetTest, RefusesAFileOrFolderItMayNotWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    // A read-only file is refused with the system's EACCES text rather than at write time.
    ASSERT_EQ(::chmod(PathOf("real.bin").c_str(), 0444), 0);
    std::string error;
    EXPECT_EQ(SaveTarget(PathOf("real.bin"), &error), std::nullopt);
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;

    // With sub at 0555 no new file can be made in it. The mode is set back to 0755 afterwards so
    // that ImageFolder can remove sub/inner.bin when the test ends.
    ASSERT_EQ(::chmod(PathOf("sub").c_str(), 0555), 0);
    EXPECT_EQ(SaveTarget(PathOf("sub/new.bin"), &error), std::nullopt);
    EXPECT_NE(error.find("cannot create a file beside"), std::string::npos) << error;
    ::chmod(PathOf("sub").c_str(), 0755);
}

}  // namespace
}  // namespace sim
