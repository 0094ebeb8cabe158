// The chip table the package seeds a new operator's folder with, read the way
// the chip table window reads it.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ChipTableDb.h"

namespace {

struct ExpectedColumn {
    const char *name;
    FieldKind kind;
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
    ASSERT_EQ(table_.rows.size(), std::size(expected));
    for (qsizetype i = 0; i < table_.rows.size(); ++i) {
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
    ChipTableDb database(path_);
    ChipRecord edited = table_.rows[4];
    edited.values[9] = QStringLiteral("烧录前先擦除");
    ASSERT_FALSE(database.Update(table_.columns, edited));

    QVariantList added(table_.columns.size());
    added[3] = QStringLiteral("MX25L1605D");
    qint64 rowid = 0;
    ASSERT_FALSE(database.Insert(table_.columns, added, rowid));

    ChipTable reread;
    ASSERT_FALSE(database.Read(reread));
    ASSERT_EQ(reread.rows.size(), 6);
    EXPECT_EQ(reread.rows[4].values[9], QVariant(QStringLiteral("烧录前先擦除")));
    EXPECT_EQ(reread.rows[5].values[3], QVariant(QStringLiteral("MX25L1605D")));
}

}  // namespace
