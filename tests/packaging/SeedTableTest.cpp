// SPDX-License-Identifier: GPL-3.0-or-later
// The chip table the package seeds a new operator's folder with, read the way
// the chip table window reads it.
#include <bit>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ChipTableDb.h"

// Values in failures as the grid shows them; at global scope for the
// printer's lookup, which goes by QVariant's namespace.
static void PrintTo(const QVariant &value, std::ostream *out) {
    *out << (value.isNull() ? "NULL" : value.typeName() + std::string(" ") + value.toString().toStdString());
}

namespace {

struct ExpectedColumn {
    const char *name;
    FieldKind kind;
};

enum Column {
    kIndex,
    kId90,
    kId9f,
    kModel,
    kCountKB,
    kBlockKB,
    kSectorKB,
    kMaker,
    kRemark = 9,
    kCount = 12,
    kBlocks,
    kSectors
};

struct ExpectedChip {
    const char *model;
    const char *id90;
    const char *id9f;
    qlonglong countKB;
    qlonglong bytes;
    qlonglong blocks;
    const char *maker;
};

class SeedTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        path_ = folder_.filePath(QStringLiteral("icdata.db"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRO_SEED_TABLE), path_));
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
        ChipTableDb database(path_);
        const auto error = database.Read(table_);
        ASSERT_FALSE(error) << error->Text().toStdString();
    }

    QTemporaryDir folder_;
    QString path_;
    ChipTable table_;
};

TEST_F(SeedTable, HasTheFifteenColumnsInTheirOrderWithFittingTypes) {
    const ExpectedColumn expected[] = {
        {"Index", FieldKind::Integer}, {"ID90", FieldKind::Text},           {"ID9F", FieldKind::Text},
        {"Model", FieldKind::Text},    {"CountKB", FieldKind::Integer},     {"BlockKB", FieldKind::Integer},
        {"SectorKB", FieldKind::Real}, {"Manufacturers", FieldKind::Text},  {"Description", FieldKind::Text},
        {"Remark", FieldKind::Text},   {"PinDescription", FieldKind::Text}, {"PinJpg", FieldKind::Blob},
        {"Count", FieldKind::Integer}, {"Block", FieldKind::Integer},       {"Sector", FieldKind::Integer},
    };
    ASSERT_EQ(table_.columns.size(), std::size(expected));
    for (qsizetype i = 0; i < table_.columns.size(); ++i) {
        EXPECT_EQ(table_.columns[i].name, QLatin1String(expected[i].name)) << "column " << i;
        EXPECT_EQ(table_.columns[i].kind, expected[i].kind) << expected[i].name;
    }
}

// The five chips the main window names as known to work, with their ids as
// the program shows them; the maker's name reads back from GBK.
TEST_F(SeedTable, HoldsTheChipsKnownToWork) {
    const ExpectedChip expected[] = {
        {"MX25L12845", "17C2", "1820C2", 16384, 16777216, 256, "旺宏"},
        {"MX25L12805", "17C2", "1820C2", 16384, 16777216, 256, "旺宏"},
        {"MX25L6445EM2I", "16C2", "1720C2", 8192, 8388608, 128, "旺宏"},
        {"MX25L3205DM-12G", "15C2", "1620C2", 4096, 4194304, 64, "旺宏"},
        {"SST25VF016B", "41BF", "4125BF", 2048, 2097152, 32, "SST"},
    };
    ASSERT_GE(table_.rows.size(), std::size(expected));
    for (qsizetype i = 0; i < qsizetype(std::size(expected)); ++i) {
        const QVariantList &values = table_.rows[i].values;
        const ExpectedChip &chip = expected[i];
        SCOPED_TRACE(chip.model);
        EXPECT_EQ(values[0], QVariant(qlonglong(i + 1)));
        EXPECT_EQ(values[1], QVariant(QString::fromUtf8(chip.id90)));
        EXPECT_EQ(values[2], QVariant(QString::fromUtf8(chip.id9f)));
        EXPECT_EQ(values[3], QVariant(QString::fromUtf8(chip.model)));
        EXPECT_EQ(values[4], QVariant(chip.countKB));
        EXPECT_EQ(values[5], QVariant(qlonglong(64)));
        EXPECT_EQ(values[6], QVariant(4.0));
        EXPECT_EQ(values[7], QVariant(QString::fromUtf8(chip.maker)));
        EXPECT_EQ(values[9], QVariant(QStringLiteral("经测试能读写")));
        EXPECT_TRUE(values[11].isNull());
        EXPECT_EQ(values[12], QVariant(chip.bytes));
        EXPECT_EQ(values[13], QVariant(chip.blocks));
        EXPECT_EQ(values[12].toLongLong(), values[4].toLongLong() * 1024);
        EXPECT_EQ(values[13].toLongLong() * 64, values[4].toLongLong());
        EXPECT_EQ(values[14].toLongLong() * 4, values[4].toLongLong());
    }
}

// The operator edits the seeded copy through the window's own statements.
TEST_F(SeedTable, TakesTheWindowsWrites) {
    ASSERT_GE(table_.rows.size(), 5);
    ChipTableDb database(path_);
    ChipRecord edited = table_.rows[4];
    edited.values[9] = QStringLiteral("烧录前先擦除");
    ASSERT_FALSE(database.Update(table_.columns, edited));

    QVariantList added(table_.columns.size());
    added[3] = QStringLiteral("MX25L1605DM2I");
    qint64 rowid = 0;
    ASSERT_FALSE(database.Insert(table_.columns, added, rowid));

    ChipTable reread;
    ASSERT_FALSE(database.Read(reread));
    ASSERT_EQ(reread.rows.size(), table_.rows.size() + 1);
    EXPECT_EQ(reread.rows[4].values[9], QVariant(QStringLiteral("烧录前先擦除")));
    EXPECT_EQ(reread.rows.last().values[3], QVariant(QStringLiteral("MX25L1605DM2I")));
}

// The seed test's own expectations of the JEDEC capacity code (byte 3 of the
// 0x9F reply, 2^code bytes): the makers, or a maker's memory type, whose code
// does not follow that convention. Every entry must still be needed.
struct CapacityCodeException {
    int maker;
    std::optional<int> memoryType;
    const char *why;
};
const CapacityCodeException kSeedCapacityCodeExceptions[] = {
    {0x1F, std::nullopt, "Atmel/Adesto: a family code and the density in the device bytes"},
    {0xBF, 0x25, "SST 25-series: a device number"},
    {0x01, 0x02, "Spansion S25FL-A: one below the convention"},
};

const CapacityCodeException *ExceptionFor(int maker, int memoryType) {
    for (const CapacityCodeException &exception : kSeedCapacityCodeExceptions) {
        if (exception.maker == maker && (!exception.memoryType || *exception.memoryType == memoryType)) {
            return &exception;
        }
    }
    return nullptr;
}

// The id's number when it is written as the program shows it: `digits`
// upper-case hex digits.
std::optional<uint> ParseId(const QVariant &value, int digits) {
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{%1}$").arg(digits));
    const QString text = value.toString();
    if (value.typeId() != QMetaType::QString || !form.match(text).hasMatch()) return std::nullopt;
    return text.toUInt(nullptr, 16);
}

bool IsPowerOfTwo(const QVariant &value) {
    return value.typeId() == QMetaType::LongLong && value.toLongLong() > 0 &&
           std::has_single_bit(quint64(value.toLongLong()));
}

QString ModelOf(const ChipRecord &row) {
    return row.values[kModel].toString();
}

TEST_F(SeedTable, CoversTheMakersAndTheEepromsFromTheirSmallestToTheirLargest) {
    // One chip of each maker, with ids and size as its datasheet gives them.
    const ExpectedChip flash[] = {
        {"W25Q64FV", "16EF", "1740EF", 8192, 8388608, 128, "华邦"},
        {"GD25Q32", "15C8", "1640C8", 4096, 4194304, 64, "兆易创新"},
        {"IS25LP128", "179D", "18609D", 16384, 16777216, 256, "芯成"},
        {"N25Q128A13", nullptr, "18BA20", 16384, 16777216, 256, "美光"},
        {"S25FL164K", "1601", "174001", 8192, 8388608, 128, "飞索"},
        {"SST25VF080B", "8EBF", "8E25BF", 1024, 1048576, 16, "SST"},
        {"AT25SF161", nullptr, "01861F", 2048, 2097152, 32, "Adesto"},
        {"EN25QH64", "161C", "17701C", 8192, 8388608, 128, "宜扬"},
        {"F25L32PA", "158C", "16208C", 4096, 4194304, 64, "晶豪"},
        {"XM25QH64C", "1620", "174020", 8192, 8388608, 128, "武汉新芯"},
        {"P25Q32H", "1585", "166085", 4096, 4194304, 64, "普冉"},
        {"ZB25VQ64", "165E", "17405E", 8192, 8388608, 128, "恒烁"},
        {"BY25Q128AS", "1768", "184068", 16384, 16777216, 256, "博雅"},
        {"FM25Q64", "16A1", "1740A1", 8192, 8388608, 128, "复旦微"},
        {"MX25L512", "05C2", "1020C2", 64, 65536, 1, "旺宏"},
    };
    std::map<QString, const ChipRecord *> byModel;
    for (const ChipRecord &row : table_.rows) byModel[ModelOf(row).toUpper()] = &row;
    for (const ExpectedChip &chip : flash) {
        SCOPED_TRACE(chip.model);
        const auto found = byModel.find(QString::fromUtf8(chip.model));
        ASSERT_NE(found, byModel.end());
        const QVariantList &values = found->second->values;
        EXPECT_EQ(values[kId90], chip.id90 ? QVariant(QString::fromUtf8(chip.id90)) : QVariant());
        EXPECT_EQ(values[kId9f], QVariant(QString::fromUtf8(chip.id9f)));
        EXPECT_EQ(values[kCountKB], QVariant(chip.countKB));
        EXPECT_EQ(values[kBlocks], QVariant(chip.blocks));
        EXPECT_EQ(values[kMaker], QVariant(QString::fromUtf8(chip.maker)));
    }

    const struct {
        const char *model;
        qlonglong bytes;
        int page;
    } eeproms[] = {
        {"24C01", 128, 8},     {"24C02", 256, 8},      {"24C04", 512, 16},      {"24C08", 1024, 16},
        {"24C16", 2048, 16},   {"24C32", 4096, 32},    {"24C64", 8192, 32},     {"24C128", 16384, 64},
        {"24C256", 32768, 64}, {"24C512", 65536, 128}, {"24CM01", 131072, 256}, {"24CM02", 262144, 256},
    };
    for (const auto &eeprom : eeproms) {
        SCOPED_TRACE(eeprom.model);
        const auto found = byModel.find(QString::fromUtf8(eeprom.model));
        ASSERT_NE(found, byModel.end());
        const QVariantList &values = found->second->values;
        EXPECT_TRUE(values[kId90].isNull());
        EXPECT_TRUE(values[kId9f].isNull());
        EXPECT_EQ(values[kCount], QVariant(eeprom.bytes));
        EXPECT_TRUE(values[kRemark].toString().startsWith(QStringLiteral("页大小 %1 字节").arg(eeprom.page)))
            << values[kRemark].toString().toStdString();
    }
    EXPECT_GE(table_.rows.size(), 300);
}

// What detection and the capacity setting rely on, row by row: the ids parse,
// sizes are powers of two in whole blocks, the counts agree with the sizes,
// and the capacity code gives the size wherever the maker follows the
// convention.
TEST_F(SeedTable, EveryRowIsConsistent) {
    std::set<const CapacityCodeException *> used;
    std::set<QString> models;
    const QRegularExpression partNumber(QStringLiteral("^[0-9A-Z][0-9A-Z-]*$"));
    for (const ChipRecord &row : table_.rows) {
        const QVariantList &values = row.values;
        SCOPED_TRACE(ModelOf(row).toStdString());
        EXPECT_TRUE(partNumber.match(ModelOf(row)).hasMatch()) << "no part number";
        EXPECT_TRUE(models.insert(ModelOf(row).toCaseFolded()).second) << "model repeated";
        if (!values[kId90].isNull()) {
            // The ids identify gives: 1..FFFE.
            const std::optional<uint> id90 = ParseId(values[kId90], 4);
            EXPECT_TRUE(id90 && *id90 >= 1 && *id90 <= 0xFFFE) << "ID90 " << values[kId90].toString().toStdString();
        }

        const qlonglong countKB = values[kCountKB].toLongLong();
        if (values[kId9f].isNull()) {
            // An EEPROM: no id, no erase block, its bytes in Count and its
            // whole KiB, if any, in CountKB.
            EXPECT_TRUE(values[kId90].isNull());
            EXPECT_TRUE(values[kBlockKB].isNull() && values[kBlocks].isNull());
            ASSERT_TRUE(IsPowerOfTwo(values[kCount]));
            const qlonglong bytes = values[kCount].toLongLong();
            EXPECT_EQ(values[kCountKB], bytes < 1024 ? QVariant() : QVariant(bytes / 1024));
            continue;
        }

        const std::optional<uint> id9f = ParseId(values[kId9f], 6);
        ASSERT_TRUE(id9f) << "ID9F " << values[kId9f].toString().toStdString();
        ASSERT_TRUE(IsPowerOfTwo(values[kCountKB]));
        const qlonglong blockKB = values[kBlockKB].toLongLong();
        EXPECT_TRUE(blockKB == 32 || blockKB == 64) << blockKB;
        EXPECT_EQ(countKB % blockKB, 0);
        EXPECT_EQ(values[kCount], QVariant(countKB * 1024));
        EXPECT_EQ(values[kBlocks], QVariant(countKB / blockKB));
        EXPECT_EQ(values[kSectors].toLongLong() * values[kSectorKB].toDouble(), countKB);

        const int maker = *id9f & 0xFF;
        const int memoryType = (*id9f >> 8) & 0xFF;
        const int code = *id9f >> 16;
        const bool follows = code < 64 && (1LL << code) == countKB * 1024;
        if (const CapacityCodeException *exception = ExceptionFor(maker, memoryType)) {
            if (!follows) used.insert(exception);
        } else {
            EXPECT_TRUE(follows) << "capacity code 0x" << std::hex << code << std::dec << " for " << countKB << " KiB";
        }
    }
    for (const CapacityCodeException &exception : kSeedCapacityCodeExceptions) {
        EXPECT_TRUE(used.contains(&exception)) << "no row needs the exception of " << exception.why;
    }
}

// Detection takes the rows of one id as one answer, so the seed never makes
// an id ambiguous: the rows of one ID9F, and of one ID90, agree on the size.
TEST_F(SeedTable, RowsOfOneIdAgreeOnCapacityAndBlock) {
    for (const Column id : {kId9f, kId90}) {
        std::map<QString, std::pair<QVariant, QVariant>> sizes;
        for (const ChipRecord &row : table_.rows) {
            const QString key = row.values[id].toString().toUpper();
            if (key.isEmpty()) continue;
            const std::pair size{row.values[kCountKB], row.values[kBlockKB]};
            const auto [first, added] = sizes.try_emplace(key, size);
            EXPECT_EQ(first->second, size)
                << ModelOf(row).toStdString() << " against the size of " << key.toStdString();
        }
    }
}

}  // namespace
