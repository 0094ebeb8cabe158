// SPDX-License-Identifier: GPL-3.0-or-later
// Knowing the chip from its ids: the lookup rules on tables of rows, and
// detection through the shipped library against simulated chips.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "ChipDetection.h"
#include "FakeChipHost.h"
#include "ProgrammerLink.h"
#include "Simulator.h"
#include "WireTraffic.h"

namespace {

using named_cases::PrintTo;
using Result = Detection::Result;

// The one programmer the simulator offers.
ProgrammerLink OneProgrammer() {
    return ProgrammerLink::AtIndex(0);
}

// blockKB defaults to 64. Either size may be nullopt to model a row with an empty cell. An empty
// id9f text stands for a row that has no ID9F.
ChipRow Row(const char *id90, const char *id9f, const char *model, std::optional<std::int64_t> capacityKB,
            std::optional<std::int64_t> blockKB = 64) {
    return {QString::fromUtf8(id90), QString::fromUtf8(id9f), QString::fromUtf8(model), capacityKB, blockKB};
}

// Only path and rows are set. The state is left at its default, so the catalog is treated as read
// successfully.
ChipCatalog Catalog(QList<ChipRow> rows) {
    ChipCatalog catalog;
    catalog.path = QStringLiteral("icdata.db");
    catalog.rows = std::move(rows);
    return catalog;
}

// A small table with one chip of each kind of answer.
const ChipCatalog kTable = Catalog({
    Row("17C2", "1820C2", "MX25L12845", 16384), Row("17C2", "1820C2", "MX25L12805", 16384),
    Row("15c8", "1640c8", "GD25Q32", 4096),  // ids in lower case
    Row("16C2", "", "MX25L6445E", 8192),     // no ID9F: found by ID90
    Row("18C2", "1920C2", "MX25L25635F", 32768),
    Row("14EF", "1540EF", "W25Q16", 2048, std::nullopt),  // a row without a block
    Row("13EF", "1440EF", "W25Q80", 1024, 4),             // the sector given as block
});

// Read returns a copy of the fixed catalog and counts each call in the mutable reads, which can
// change inside the const Read. Detection tests use the count to check whether the table was
// consulted at all.
class FixedCatalog : public ChipCatalogSource {
public:
    explicit FixedCatalog(ChipCatalog catalog) : catalog_(std::move(catalog)) {}
    ChipCatalog Read() const override {
        ++reads;
        return catalog_;
    }
    mutable int reads = 0;

private:
    ChipCatalog catalog_;
};

// models is the expected Models() text, with names joined by '/'. capacityKB and blockKB are
// checked only for Known and BeyondReach, and the other cases give 0 there.
struct LookUpCase {
    const char *name;
    std::uint16_t id90;
    std::optional<JedecId> jedec;
    ChipCatalog catalog;
    Result result;
    const char *models;
    std::int64_t capacityKB, blockKB;
};

class LookUp : public ::testing::TestWithParam<LookUpCase> {};

// LookUpChip tries rows of the ID9F first, then rows of the ID90, then the JEDEC capacity code,
// which gives 2^code bytes.
TEST_P(LookUp, FollowsTheTableThenTheJedecCode) {
    const LookUpCase &c = GetParam();
    const Detection detection = LookUpChip(c.id90, c.jedec, c.catalog);
    EXPECT_EQ(detection.result, c.result);
    EXPECT_EQ(detection.Models(), QString::fromUtf8(c.models));
    if (c.result == Result::Known || c.result == Result::BeyondReach) {
        EXPECT_EQ(detection.capacityKB, c.capacityKB);
        EXPECT_EQ(detection.blockKB, c.blockKB);
    }
}

// Worked sizes: code 0x18 is 2^24 = 16777216 bytes = 16384 KiB, and 0x17 gives 8192 KiB. With no
// row or no table, the code answer reports 64 KiB blocks. 0x10 gives 64 KiB, the smallest
// accepted, while 0x0F (32 KiB) is Unknown. 0x19 (32768 KiB) is BeyondReach whether it comes from
// a row or from the code. Maker 0xBF type 0x25 and maker 0x01 type 0x02 are off the convention and
// give Unknown, but maker 0x01 with type 0x20 follows it. A row without a block is Unknown even
// though it names its model.
INSTANTIATE_TEST_SUITE_P(
    Rules, LookUp,
    ::testing::Values(
        LookUpCase{"AgreeingRowsAreOneAnswer", 0x17C2, JedecId{0xC2, 0x20, 0x18}, kTable, Result::Known,
                   "MX25L12845/MX25L12805", 16384, 64},
        LookUpCase{"Id9FIgnoresCase", 0x15C8, JedecId{0xC8, 0x40, 0x16}, kTable, Result::Known, "GD25Q32", 4096, 64},
        LookUpCase{"Id90WhenNoId9FRow", 0x16C2, JedecId{0xC2, 0x20, 0x17}, kTable, Result::Known, "MX25L6445E", 8192,
                   64},
        LookUpCase{"Id90WhenTheProbeGaveNothing", 0x17C2, std::nullopt, kTable, Result::Known, "MX25L12845/MX25L12805",
                   16384, 64},
        // The ID9F row wins over an ID90 row of another size.
        LookUpCase{"Id9FBeforeId90", 0x17C2, JedecId{0xC8, 0x40, 0x16}, kTable, Result::Known, "GD25Q32", 4096, 64},
        LookUpCase{"DisagreeingRowsAreAmbiguous", 0x16EF, JedecId{0xEF, 0x40, 0x17},
                   Catalog({Row("16EF", "1740EF", "W25Q64", 8192), Row("16EF", "1740ef", "W25Q32-Wrong", 4096)}),
                   Result::Ambiguous, "W25Q64/W25Q32-Wrong", 0, 0},
        LookUpCase{"NoRowSizesByJedecCode", 0x16EF, JedecId{0xEF, 0x40, 0x17}, kTable, Result::Known, "", 8192, 64},
        LookUpCase{"NoTableSizesByJedecCode", 0x16EF, JedecId{0xEF, 0x40, 0x17}, ChipCatalog{}, Result::Known, "", 8192,
                   64},
        LookUpCase{"SmallestCode", 0x05C2, JedecId{0xC2, 0x20, 0x10}, kTable, Result::Known, "", 64, 64},
        LookUpCase{"MakerOffTheConvention", 0x41BF, JedecId{0xBF, 0x25, 0x41}, kTable, Result::Unknown, "", 0, 0},
        LookUpCase{"SpansionTypeOffTheConvention", 0x1401, JedecId{0x01, 0x02, 0x14}, kTable, Result::Unknown, "", 0,
                   0},
        LookUpCase{"SpansionOtherTypeFollows", 0x1701, JedecId{0x01, 0x20, 0x18}, kTable, Result::Known, "", 16384, 64},
        LookUpCase{"CodeTooSmall", 0x05C2, JedecId{0xC2, 0x20, 0x0F}, kTable, Result::Unknown, "", 0, 0},
        LookUpCase{"NoRowNoProbe", 0x16EF, std::nullopt, kTable, Result::Unknown, "", 0, 0},
        LookUpCase{"RowAboveReach", 0x18C2, JedecId{0xC2, 0x20, 0x19}, kTable, Result::BeyondReach, "MX25L25635F",
                   32768, 64},
        LookUpCase{"CodeAboveReach", 0x18EF, JedecId{0xEF, 0x40, 0x19}, kTable, Result::BeyondReach, "", 32768, 64},
        LookUpCase{"RowWithoutBlock", 0x14EF, JedecId{0xEF, 0x40, 0x15}, kTable, Result::Unknown, "W25Q16", 0, 0},
        LookUpCase{"RowWithBlockNotOffered", 0x13EF, JedecId{0xEF, 0x40, 0x14}, kTable, Result::BeyondReach, "W25Q80",
                   1024, 4}),
    CaseName());

// Id90Text writes four upper-case hex digits with leading zeros. Id9FText writes the JedecId bytes
// in reverse order, capacity code, then memory type, then maker, two digits each, so
// {0x0B,0x0A,0x01} becomes "010A0B".
TEST(ChipIds, AreWrittenAsTheProgramShowsThem) {
    EXPECT_EQ(Id90Text(0x17C2), QStringLiteral("17C2"));
    EXPECT_EQ(Id90Text(0x00AB), QStringLiteral("00AB"));
    EXPECT_EQ(Id9FText({0xC2, 0x20, 0x18}), QStringLiteral("1820C2"));
    EXPECT_EQ(Id9FText({0x0B, 0x0A, 0x01}), QStringLiteral("010A0B"));
}

struct SizeCase {
    const char *name;
    std::int64_t capacityKB, blockKB;
    bool erasing;
    SizeProblem problem;
};

class SizeCheck : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeCheck, RefusesWhatTheProgrammerCannotAddress) {
    const SizeCase &c = GetParam();
    EXPECT_EQ(CheckSize(c.capacityKB, c.blockKB, c.erasing), c.problem);
}

// The reach is 16384 KiB, so 16385 is refused. Zero or negative sizes are NotPositive. Of the
// blocks shown, 32 and 64 KiB pass and 4 does not. 8192/32 = 256 blocks pass, while 16384/32 = 512
// are TooManyBlocks. A partial block matters only when erasing: 100 KiB reads fine but cannot be
// erased, and 8 KiB is under one 64 KiB block.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeCheck,
                         ::testing::Values(SizeCase{"Largest", 16384, 64, true, SizeProblem::None},
                                           SizeCase{"AboveReach", 16385, 64, false, SizeProblem::AboveReach},
                                           SizeCase{"ZeroCapacity", 0, 64, false, SizeProblem::NotPositive},
                                           SizeCase{"NegativeBlock", 1024, -64, false, SizeProblem::NotPositive},
                                           SizeCase{"BlockNotOffered", 1024, 4, false, SizeProblem::BlockNotOffered},
                                           SizeCase{"TooManyBlocks", 16384, 32, false, SizeProblem::TooManyBlocks},
                                           SizeCase{"MostBlocks", 8192, 32, true, SizeProblem::None},
                                           SizeCase{"PartBlockRead", 100, 64, false, SizeProblem::None},
                                           SizeCase{"PartBlockErase", 100, 64, true, SizeProblem::NotWholeBlocks},
                                           SizeCase{"SmallerThanABlockErase", 8, 64, true,
                                                    SizeProblem::NotWholeBlocks}),
                         CaseName());

struct DetectCase {
    const char *name;
    const char *chip;
    ChipCatalog catalog;
    Result result;
    std::int64_t capacityKB;
    bool probed;
    // Each expected line is what DetectionLines gives when the current capacity is 8192 KiB, which
    // is why results that are not taken quote "8192KB".
    std::vector<const char *> lines;  // after identify's own line
};

class Detect : public ::testing::TestWithParam<DetectCase> {};

// The simulator runs the named chip model, and recording lets the test compare the exact frames
// the firmware received.
TEST_P(Detect, IdentifiesProbesAndLooksUp) {
    const DetectCase &c = GetParam();
    const sim::ChipModel *chip = sim::FindChipModel(c.chip);
    ASSERT_NE(chip, nullptr);
    sim::Simulator simulator(*chip);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    simulator.firmware().SetRecording(true);

    FakeChipHost host;
    const FixedCatalog source(c.catalog);
    const Detection detection = DetectChip(host, OneProgrammer(), source);

    EXPECT_EQ(detection.result, c.result);
    if (c.result == Result::Known) {
        EXPECT_EQ(detection.capacityKB, c.capacityKB);
    }
    // The identify frame is always sent first. The probe frame follows only when probed is set,
    // and the table is read exactly once then and never otherwise. The 24C64 EEPROM gives no id,
    // so neither the probe nor the read happens for it.
    std::vector<sim::Message> frames{kIdentifyFrame};
    if (c.probed) frames.push_back(kJedecProbeFrame);
    EXPECT_EQ(simulator.firmware().Received(), frames);
    EXPECT_EQ(source.reads, c.probed ? 1 : 0);
    // The host log gets only identify's own chip-id line; the detection lines come from
    // DetectionLines instead.
    ASSERT_EQ(host.log.size(), 1);
    EXPECT_TRUE(host.log[0].startsWith(QStringLiteral("芯片ID是:"))) << host.log[0].toStdString();
    QStringList lines;
    for (const char *line : c.lines) lines.append(QString::fromUtf8(line));
    EXPECT_EQ(DetectionLines(detection, 8192), lines);
}

// The error text set here appears only in the Unreadable case's line. The NoFile and NoTable lines
// name just the path.
ChipCatalog Missing(ChipCatalog::State state) {
    ChipCatalog catalog;
    catalog.state = state;
    catalog.path = QStringLiteral("icdata.db");
    catalog.error = QStringLiteral("no such table: ic");
    return catalog;
}

// After a table problem, detection still sizes by the JEDEC code, as the NoFile and Unreadable
// lines show. SST25VF016B's code is off the convention, so NoTable ends Unknown. Ids in the
// messages read ID9F/ID90.
INSTANTIATE_TEST_SUITE_P(
    Chips, Detect,
    ::testing::Values(
        DetectCase{"InTheTable",
                   "MX25L12845",
                   kTable,
                   Result::Known,
                   16384,
                   true,
                   {"芯片型号:MX25L12845/MX25L12805 容量:16384KB 块大小:64KB"}},
        DetectCase{"Gd25q32InTheTable",
                   "GD25Q32",
                   kTable,
                   Result::Known,
                   4096,
                   true,
                   {"芯片型号:GD25Q32 容量:4096KB 块大小:64KB"}},
        DetectCase{"NotInTheTable",
                   "W25Q64",
                   kTable,
                   Result::Known,
                   8192,
                   true,
                   {"芯片型号:未知(按JEDEC容量码) 容量:8192KB 块大小:64KB"}},
        DetectCase{"NoFile",
                   "W25Q64",
                   Missing(ChipCatalog::State::NoFile),
                   Result::Known,
                   8192,
                   true,
                   {"找不到芯片表icdata.db", "芯片型号:未知(按JEDEC容量码) 容量:8192KB 块大小:64KB"}},
        DetectCase{"NoTable",
                   "SST25VF016B",
                   Missing(ChipCatalog::State::NoTable),
                   Result::Unknown,
                   0,
                   true,
                   {"芯片表icdata.db中没有表ic",
                    "芯片表中没有ID 4125BF/41BF 的芯片，JEDEC容量码41不能换算容量；当前容量仍为8192KB"}},
        DetectCase{
            "Unreadable",
            "MX25L12845",
            Missing(ChipCatalog::State::Unreadable),
            Result::Known,
            16384,
            true,
            {"读取芯片表icdata.db失败:no such table: ic", "芯片型号:未知(按JEDEC容量码) 容量:16384KB 块大小:64KB"}},
        DetectCase{"TwoSizesForOneId",
                   "W25Q64",
                   Catalog({Row("16EF", "1740EF", "W25Q64", 8192), Row("16EF", "1740EF", "W25Q64-Half", 4096)}),
                   Result::Ambiguous,
                   0,
                   true,
                   {"芯片表中ID 1740EF/16EF 的芯片容量不一致:W25Q64 8192KB/64KB，W25Q64-Half "
                    "4096KB/64KB，未采用；当前容量仍为8192KB"}},
        DetectCase{"AboveSixteenMiB",
                   "MX25L25635F",
                   kTable,
                   Result::BeyondReach,
                   0,
                   true,
                   {"芯片型号:MX25L25635F 容量:32768KB 块大小:64KB，超过编程器的16384KB上限，未采用；当前容量仍为"
                    "8192KB"}},
        DetectCase{"EepromWithoutId",
                   "24C64",
                   kTable,
                   Result::NoId,
                   0,
                   false,
                   {"芯片没有返回ID(24Cxx EEPROM没有ID)，请设置容量；当前容量仍为8192KB"}}),
    CaseName());

// The fault set here means the probe gets no reply, so detection.jedec stays empty and the ID90
// 17C2 alone finds both agreeing rows. With an empty table, the line says that neither the ID90
// was found nor a JEDEC id read.
TEST(DetectChip, WithoutAProbeReplyLooksUpTheId90) {
    const sim::ChipModel *chip = sim::FindChipModel("MX25L12845");
    sim::Simulator simulator(*chip);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    simulator.firmware().SetFaults({.noReplyTo = 0x21});

    FakeChipHost host;
    const Detection detection = DetectChip(host, OneProgrammer(), FixedCatalog(kTable));
    EXPECT_EQ(detection.result, Result::Known);
    EXPECT_EQ(detection.jedec, std::nullopt);
    EXPECT_EQ(detection.Models(), QStringLiteral("MX25L12845/MX25L12805"));
    const Detection notFound = DetectChip(host, OneProgrammer(), FixedCatalog(ChipCatalog{}));
    EXPECT_EQ(DetectionLines(notFound, 8192),
              QStringList{QStringLiteral("芯片表中没有ID 17C2 的芯片，也没有读到JEDEC ID；当前容量仍为8192KB")});
}

// A wrong echo fails identify, so the result is NoAnswer: no probe frame is sent, the table is
// never read, the host logs only the error line, and DetectionLines adds nothing.
TEST(DetectChip, NothingMoreWhenIdentifyFails) {
    const sim::ChipModel *chip = sim::FindChipModel("MX25L12845");
    sim::Simulator simulator(*chip);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    simulator.firmware().SetRecording(true);
    simulator.firmware().SetFaults({.wrongEcho = true});

    FakeChipHost host;
    const FixedCatalog source(kTable);
    const Detection detection = DetectChip(host, OneProgrammer(), source);
    EXPECT_EQ(detection.result, Result::NoAnswer);
    EXPECT_EQ(simulator.firmware().Received(), std::vector<sim::Message>{kIdentifyFrame});
    EXPECT_EQ(host.log, QStringList{QStringLiteral("读取芯片ID错误...")});
    EXPECT_EQ(DetectionLines(detection, 8192), QStringList{});
    EXPECT_EQ(source.reads, 0);
}

}  // namespace
