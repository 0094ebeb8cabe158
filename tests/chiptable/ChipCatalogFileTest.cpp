// SPDX-License-Identifier: GPL-3.0-or-later
// The chip table as the chip lookup reads it: read only, never created.
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ChipCatalogFile.h"
#include "ChipFile.h"
#include "QtPrinters.h"

namespace {

// Each test gets a fresh temporary folder and a path to icdata.db that does not exist yet.
class CatalogFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        path_ = folder_.filePath(QStringLiteral("icdata.db"));
    }

    // The SHA-256 of the whole file is compared before and after a read to show that no byte
    // changed. EXPECT is used because ASSERT cannot appear in a function that returns a value.
    QByteArray Digest() {
        QFile file(path_);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }

    QTemporaryDir folder_;
    QString path_;
};

TEST_F(CatalogFile, ReadsTheRowsOfAFileItMayNotWrite) {
    ChipFile(path_).CreateSeeded();
    // Only the owner may read and nobody may write, so Read succeeds only if it opens the file
    // read only and writes nothing beside it.
    ASSERT_TRUE(QFile::setPermissions(path_, QFile::ReadOwner));
    const QByteArray before = Digest();

    const ChipCatalog catalog = ChipCatalogFile(path_).Read();
    ASSERT_EQ(catalog.state, ChipCatalog::State::Read) << catalog.error.toStdString();
    EXPECT_EQ(catalog.path, path_);
    ASSERT_EQ(catalog.rows.size(), 2);
    // Rows come in rowid order, 5 then 9, which is the seed's order.
    EXPECT_EQ(catalog.rows[0].id90, QStringLiteral("C217"));
    EXPECT_EQ(catalog.rows[0].id9f, QStringLiteral("C22018"));
    EXPECT_EQ(catalog.rows[0].model, QStringLiteral("MX25L12845"));
    EXPECT_EQ(catalog.rows[0].capacityKB, 16384);
    EXPECT_EQ(catalog.rows[0].blockKB, 64);
    EXPECT_EQ(catalog.rows[1].model, QStringLiteral("W25Q80"));
    EXPECT_EQ(Digest(), before);
}

TEST_F(CatalogFile, TakesSizesStoredAsTextOrRealAndNothingElse) {
    ChipFile file(path_);
    // The columns have no declared types, so each value keeps the storage class it was inserted
    // with. The lowercase names show that Read finds CountKB and BlockKB whatever their case.
    file.Exec("create table ic (id90, id9f, model, countkb, blockkb)");
    // Only whole, positive sizes are taken: ' 2048 ' as padded text and 64.0 as a real. A
    // non-number, zero, a fraction, a negative, NULL and empty text all give no value.
    file.Exec(
        "insert into ic values ('17C2', '1820C2', 'Text', ' 2048 ', 64.0),"
        " (NULL, NULL, 'Bad', 'abc', 0), (NULL, NULL, 'Fraction', 1.5, -64), (NULL, NULL, 'Empty', NULL, '')");
    const ChipCatalog catalog = ChipCatalogFile(path_).Read();
    ASSERT_EQ(catalog.state, ChipCatalog::State::Read) << catalog.error.toStdString();
    ASSERT_EQ(catalog.rows.size(), 4);
    EXPECT_EQ(catalog.rows[0].capacityKB, 2048);
    EXPECT_EQ(catalog.rows[0].blockKB, 64);
    for (int row = 1; row < 4; ++row) {
        EXPECT_EQ(catalog.rows[row].capacityKB, std::nullopt) << catalog.rows[row].model.toStdString();
        EXPECT_EQ(catalog.rows[row].blockKB, std::nullopt) << catalog.rows[row].model.toStdString();
    }
    // A NULL ID90 becomes a null QString, not an error.
    EXPECT_EQ(catalog.rows[1].id90, QString());
}

TEST_F(CatalogFile, AMissingFileStaysMissing) {
    const ChipCatalog catalog = ChipCatalogFile(path_).Read();
    EXPECT_EQ(catalog.state, ChipCatalog::State::NoFile);
    // Read opens without creating, so a missing path is reported and no file is left behind.
    EXPECT_FALSE(QFile::exists(path_));
}

TEST_F(CatalogFile, SaysWhatKeepsTheRowsFromBeingRead) {
    struct Case {
        const char *name;
        QByteArray bytes;       // the file as written, when not made by SQL
        const char *statement;  // or made by this statement
        ChipCatalog::State state;
        const char *error;
    };
    // A zero-byte file is a valid empty SQLite database, so its fault is the missing table. CSV
    // text is not a database at all. A table without BlockKB is unreadable and its error names the
    // column.
    const Case cases[] = {
        {"EmptyFile", "", nullptr, ChipCatalog::State::NoTable, "no such table: ic"},
        {"OtherTable", {}, "create table chips (Model)", ChipCatalog::State::NoTable, "no such table: ic"},
        {"NotADatabase", "Model,CountKB\nW25Q64,8192\n", nullptr, ChipCatalog::State::Unreadable,
         "file is not a database"},
        {"NoBlockColumn",
         {},
         "create table ic (ID90, ID9F, Model, CountKB)",
         ChipCatalog::State::Unreadable,
         "no column BlockKB in ic"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no file; otherwise a statement would run against the file left by
        // the previous case.
        QFile::remove(path_);
        if (c.statement != nullptr) {
            ChipFile(path_).Exec(c.statement);
        } else {
            QFile file(path_);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }
        const ChipCatalog catalog = ChipCatalogFile(path_).Read();
        EXPECT_EQ(catalog.state, c.state);
        EXPECT_EQ(catalog.error, QString::fromUtf8(c.error));
        // Rows stay empty in every state other than Read.
        EXPECT_TRUE(catalog.rows.isEmpty());
    }
}

// Every flash chip of the seed is found with its own size, and the JEDEC code
// never names another size where detection would rely on it.
TEST(SeedCatalog, DetectsEveryChipWithItsSize) {
    const ChipCatalog catalog = ChipCatalogFile(QStringLiteral(KESTRO_SEED_TABLE)).Read();
    ASSERT_EQ(catalog.state, ChipCatalog::State::Read) << catalog.error.toStdString();
    int flash = 0;
    for (const ChipRow &row : catalog.rows) {
        // Rows without an ID9F are skipped and not counted; only they lack a JEDEC code to look
        // up.
        if (row.id9f.isEmpty()) continue;
        SCOPED_TRACE(row.model.toStdString());
        ++flash;
        bool ok9f = false;
        bool ok90 = false;
        const uint id9f = row.id9f.toUInt(&ok9f, 16);
        // A row without ID90 is found by its ID9F alone, whatever identify read.
        const uint id90 = row.id90.isEmpty() ? 0xFFFE : row.id90.toUInt(&ok90, 16);
        ASSERT_TRUE(ok9f && (ok90 || row.id90.isEmpty()));
        // The bytes of the hex code go in lowest first: C22018 gives 0x18, 0x20, 0xC2.
        const JedecId jedec{std::uint8_t(id9f), std::uint8_t(id9f >> 8), std::uint8_t(id9f >> 16)};
        const Detection detection = LookUpChip(std::uint16_t(id90), jedec, catalog);
        EXPECT_EQ(detection.result, Detection::Result::Known);
        EXPECT_EQ(detection.capacityKB, row.capacityKB);
        EXPECT_EQ(detection.blockKB, row.blockKB);
        // Models() may join several names with '/'; the row's own name must be one of them.
        EXPECT_TRUE(detection.Models().split(QLatin1Char('/')).contains(row.model));
        // Where the JEDEC code itself implies a size, that size must equal the table's CountKB.
        if (const auto byCode = JedecCapacityKB(jedec)) {
            EXPECT_EQ(*byCode, row.capacityKB);
        }
    }
    // At least five flash rows must be checked, so an empty or shrunken seed cannot pass by
    // skipping the loop.
    EXPECT_GE(flash, 5);
}

}  // namespace
