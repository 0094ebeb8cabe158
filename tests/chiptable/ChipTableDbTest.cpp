// SPDX-License-Identifier: GPL-3.0-or-later
// The chip table's connection and model on real files, without a display.
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "ChipFile.h"
#include "ChipTableDb.h"
#include "ChipTableModel.h"

namespace {

using named_cases::PrintTo;

// This is the load statement that load errors quote. Naming rowid again puts it after every table
// column, so each row can be written back by its rowid.
const QString kSelect = QStringLiteral("select *, rowid as rowid from \"ic\"");
// Every column is bound by position and only rowid 9, the second seeded row, is targeted. Error
// texts quote this exact statement.
const QString kUpdateRow9 = QStringLiteral(
    "update \"ic\" set \"Index\"=?1,\"ID90\"=?2,\"ID9F\"=?3,\"Model\"=?4,\"CountKB\"=?5,\"BlockKB\"=?6,"
    "\"SectorKB\"=?7,\"Manufacturers\"=?8,\"Description\"=?9,\"Remark\"=?10,\"PinDescription\"=?11,"
    "\"PinJpg\"=?12,\"Count\"=?13,\"Block\"=?14,\"Sector\"=?15 where rowid='9'");
// The insert lists every column but no rowid, so SQLite chooses the new row's rowid.
const QString kInsert = QStringLiteral(
    "insert into \"ic\" (\"Index\",\"ID90\",\"ID9F\",\"Model\",\"CountKB\",\"BlockKB\",\"SectorKB\","
    "\"Manufacturers\",\"Description\",\"Remark\",\"PinDescription\",\"PinJpg\",\"Count\",\"Block\",\"Sector\")"
    " values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)");
const QString kDeleteRow9 = QStringLiteral("delete from \"ic\" where rowid='9'");

// This is kChipSchema's order; header checks and Cell lookups depend on it.
const QStringList kColumns = {"Index",          "ID90",     "ID9F",          "Model",       "CountKB",
                              "BlockKB",        "SectorKB", "Manufacturers", "Description", "Remark",
                              "PinDescription", "PinJpg",   "Count",         "Block",       "Sector"};

struct OpenFailureCase {
    std::string name;
    QString file;
    QString message;
    // This says whether the path exists after the failed load.
    bool created;
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, ReportsTheSelectAndWritesNothing) {
    const OpenFailureCase &given = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath(given.file);
    // A missing file in an existing folder is created empty and then lacks table ic; in a missing
    // folder SQLite cannot create it, so the open itself fails.
    ChipTableDb database(path);
    ChipTableModel model(database);

    const std::optional<DbError> error = model.Load();

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(), given.message + QLatin1String("\n\n") + kSelect);
    EXPECT_EQ(QFile::exists(path), given.created);
    // After a failed load no row can be added: the grid stays with no rows and no columns.
    EXPECT_FALSE(model.InsertRow(0));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenFailureTest,
    ::testing::Values(OpenFailureCase{"MissingFileIsCreatedEmpty", "icdata.db", "no such table: ic", true},
                      OpenFailureCase{"FolderMissing", "absent/icdata.db", "unable to open database file", false}),
    CaseName());

// A file holding the two seeded rows, loaded into a model.
class ChipTableTest : public ::testing::Test {
protected:
    // The file is seeded through file_ before Open, so every test starts with the two seeded rows
    // loaded.
    ChipTableTest() {
        file_.CreateSeeded();
        Open();
    }

    void Open(ChipTableLimits limits = {}) {
        // model_ is dropped before database_ is replaced, because the model was built on the old
        // database object.
        model_.reset();
        database_ = std::make_unique<ChipTableDb>(path_, limits);
        model_ = std::make_unique<ChipTableModel>(*database_);
        const std::optional<DbError> error = model_->Load();
        // gtest evaluates the streamed message only on failure, so error->Text() runs only when an
        // error is present.
        EXPECT_FALSE(error) << error->Text().toStdString();
    }

    // This maps a column name through kColumns, so it fits only the seeded schema.
    QModelIndex Cell(int row, const char *column) const {
        return model_->index(row, int(kColumns.indexOf(QLatin1String(column))));
    }
    bool Type(int row, const char *column, const QString &text) {
        return model_->setData(Cell(row, column), text);
    }
    QString Shown(int row, const char *column) const {
        return model_->data(Cell(row, column)).toString();
    }

    QStringList RowShown(int row) const {
        QStringList shown;
        for (int column = 0; column < model_->columnCount(); ++column) {
            shown.append(model_->data(model_->index(row, column)).toString());
        }
        return shown;
    }

    // Members are initialized in declaration order: path_ needs folder_ and file_ needs path_, so
    // reordering them would use them before construction.
    QTemporaryDir folder_;
    QString path_ = folder_.filePath(QStringLiteral("icdata.db"));
    ChipFile file_{path_};
    std::unique_ptr<ChipTableDb> database_;
    std::unique_ptr<ChipTableModel> model_;
};

TEST_F(ChipTableTest, LoadsEveryColumnInOrderWithItsValue) {
    QStringList headers;
    for (int column = 0; column < model_->columnCount(); ++column) {
        headers.append(model_->headerData(column, Qt::Horizontal).toString());
    }
    EXPECT_EQ(headers, kColumns);
    // The blob shows as "(BLOB)", GBK text is decoded, and NULLs show as empty strings.
    EXPECT_EQ(RowShown(0), QStringList({"1", "C217", "C22018", "MX25L12845", "16384", "64", "4.5", "旺宏",
                                        "says \"hi\", it's", "芯片", "SOP8", "(BLOB)", "16777216", "256", "4096"}));
    EXPECT_EQ(RowShown(1),
              QStringList({"2", "EF13", "EF4014", "W25Q80", "1024", "64", "0.25", "", "", "", "", "", "", "", ""}));
    // Blob cells cannot be edited, while ordinary columns can.
    EXPECT_FALSE(model_->flags(Cell(0, "PinJpg")) & Qt::ItemIsEditable);
    EXPECT_TRUE(model_->flags(Cell(0, "Index")) & Qt::ItemIsEditable);
}

TEST_F(ChipTableTest, EditingOneCellWritesEveryColumnOfThatRowByRowid) {
    // setData only stages the value: the row becomes the one being edited and the file stays as
    // seeded until FinishRow.
    ASSERT_TRUE(Type(0, "Remark", QStringLiteral("芯片 \"8\" 'pin'")));
    EXPECT_EQ(model_->EditingRow(), 0);
    EXPECT_EQ(file_.Rows(), kChipRowsShown);

    // FinishRow writes the whole row by its rowid and returns no error, after which no row is
    // being edited (-1).
    EXPECT_FALSE(model_->FinishRow());

    QStringList expected = kChipRowsShown;
    expected[0].replace(QStringLiteral("t:芯片|"), QStringLiteral("t:芯片 \"8\" 'pin'|"));
    EXPECT_EQ(file_.Rows(), expected);
    EXPECT_EQ(model_->EditingRow(), -1);
}

TEST_F(ChipTableTest, FinishingAnUntouchedRowWritesNothing) {
    // Typing the value a cell already holds starts no edit, so EditingRow stays -1.
    ASSERT_TRUE(Type(0, "Model", QStringLiteral("MX25L12845")));
    EXPECT_EQ(model_->EditingRow(), -1);
    ASSERT_FALSE(model_->InsertRow(0));
    EXPECT_TRUE(model_->IsBlankNewRow(0));

    // The blank inserted row is dropped instead of written, so the count goes back to 2 and the
    // file is unchanged.
    EXPECT_FALSE(model_->FinishRow());

    EXPECT_EQ(model_->rowCount(), 2);
    EXPECT_EQ(file_.Rows(), kChipRowsShown);
}

struct TypedCase {
    std::string name;
    const char *column;
    QString typed;
    QString stored;
};

class TypedValueTest : public ChipTableTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedValueTest, IsStoredWithTheKindOfItsColumn) {
    const TypedCase &given = GetParam();
    const qsizetype column = kColumns.indexOf(QLatin1String(given.column));
    ASSERT_TRUE(Type(1, given.column, given.typed));

    ASSERT_FALSE(model_->FinishRow());

    // Field column + 1 is used because Rows() puts the rowid first; row 1 is rowid 9.
    EXPECT_EQ(file_.Rows()[1].split(QLatin1Char('|'))[column + 1], given.stored);
}

// The column's declared kind decides storage: "4" in the REAL column is stored as r:4, "0217" in a
// TEXT column keeps its zero, and empty text becomes NULL.
INSTANTIATE_TEST_SUITE_P(Kinds, TypedValueTest,
                         ::testing::Values(TypedCase{"Integer", "CountKB", "2048", "i:2048"},
                                           TypedCase{"Real", "SectorKB", "0.5", "r:0.5"},
                                           TypedCase{"WholeNumberInRealColumn", "SectorKB", "4", "r:4"},
                                           TypedCase{"DigitsInTextColumn", "ID90", "0217", "t:0217"},
                                           TypedCase{"ChineseText", "Manufacturers", "华邦", "t:华邦"},
                                           TypedCase{"EmptyIsNull", "Model", "", "null"}),
                         CaseName());

struct RefusedValueCase {
    std::string name;
    const char *column;
    QString typed;
    QString message;
};

class RefusedValueTest : public ChipTableTest, public ::testing::WithParamInterface<RefusedValueCase> {};

// As a typed grid field refuses it: the row stays being edited with what was
// taken into it, the cell as it was, and the file unchanged.
TEST_P(RefusedValueTest, IsReportedAndTheRowStaysBeingEdited) {
    const RefusedValueCase &given = GetParam();
    QStringList refusals;
    QObject::connect(model_.get(), &ChipTableModel::ValueRefused,
                     [&refusals](const QString &message) { refusals.append(message); });
    const QString before = Shown(1, given.column);
    // Model is changed first, so the refused value meets a row that already holds a taken edit,
    // and that edit must survive the refusal.
    ASSERT_TRUE(Type(1, "Model", QStringLiteral("GD25Q16")));

    EXPECT_FALSE(Type(1, given.column, given.typed));

    EXPECT_EQ(refusals, QStringList{given.message});
    EXPECT_EQ(model_->EditingRow(), 1);
    EXPECT_EQ(Shown(1, given.column), before);
    EXPECT_EQ(Shown(1, "Model"), QStringLiteral("GD25Q16"));
    EXPECT_EQ(file_.Rows(), kChipRowsShown);

    EXPECT_FALSE(model_->FinishRow());
    // Only the earlier Model edit reaches the file; the refused cell stays as loaded.
    EXPECT_EQ(file_.Rows(), (QStringList{kChipRowsShown[0], QString(kChipRowsShown[1]).replace("W25Q80", "GD25Q16")}));
}

// 9223372036854775808 is 2^63, one past the largest signed 64-bit integer.
INSTANTIATE_TEST_SUITE_P(Kinds, RefusedValueTest,
                         ::testing::Values(RefusedValueCase{"TextInAnIntegerColumn", "CountKB", "16M",
                                                            "'16M' is not a valid integer value"},
                                           RefusedValueCase{"FractionInAnIntegerColumn", "Index", "1.5",
                                                            "'1.5' is not a valid integer value"},
                                           RefusedValueCase{"BeyondTheIntegerRange", "Count", "9223372036854775808",
                                                            "'9223372036854775808' is not a valid integer value"},
                                           RefusedValueCase{"TextInARealColumn", "SectorKB", "4k",
                                                            "'4k' is not a valid floating point value"}),
                         CaseName());

// Nothing was taken into the row: leaving it writes nothing, and a new row
// is dropped.
TEST_F(ChipTableTest, ARowWithOnlyARefusedValueWritesNothing) {
    // A refused value still makes row 0 the one being edited, even though nothing was taken.
    EXPECT_FALSE(Type(0, "CountKB", QStringLiteral("many")));
    EXPECT_EQ(model_->EditingRow(), 0);
    EXPECT_FALSE(model_->FinishRow());
    EXPECT_EQ(model_->EditingRow(), -1);

    // A new row holding only a refused value is dropped on FinishRow.
    ASSERT_FALSE(model_->InsertRow(2));
    EXPECT_FALSE(Type(2, "CountKB", QStringLiteral("many")));
    EXPECT_FALSE(model_->FinishRow());

    EXPECT_EQ(model_->rowCount(), 2);
    EXPECT_EQ(file_.Rows(), kChipRowsShown);
}

TEST_F(ChipTableTest, TextIsWrittenAsGbkBytes) {
    ASSERT_TRUE(Type(1, "Remark", QStringLiteral("芯片")));
    ASSERT_FALSE(model_->FinishRow());

    // The stored bytes must equal the four bytes the seed holds in row 5's Remark, not UTF-8.
    EXPECT_EQ(file_.Value("select hex(Remark) from ic where rowid = 9"), QStringLiteral("D0BEC6AC"));
}

// The first FinishRow inserts the row and it gets rowid 10. The second must update that rowid, not
// insert again, so one new row holds both values.
TEST_F(ChipTableTest, InsertedRowIsUpdatedByTheRowidItWasGiven) {
    ASSERT_FALSE(model_->InsertRow(2));
    ASSERT_TRUE(Type(2, "Model", QStringLiteral("GD25Q16")));
    ASSERT_FALSE(model_->FinishRow());
    ASSERT_TRUE(Type(2, "CountKB", QStringLiteral("2048")));
    ASSERT_FALSE(model_->FinishRow());

    const QString inserted = QStringLiteral(
        "10|null|null|null|t:GD25Q16|i:2048|null|null|null|null|null|null|null"
        "|null|null|null");
    EXPECT_EQ(file_.Rows(), kChipRowsShown + QStringList{inserted});

    // A fresh load reads the new row back.
    Open();
    EXPECT_EQ(model_->rowCount(), 3);
    EXPECT_EQ(Shown(2, "Model"), QStringLiteral("GD25Q16"));
}

TEST_F(ChipTableTest, DeleteRemovesTheRowsFromTheFileAtOnce) {
    ASSERT_FALSE(model_->InsertRow(2));
    ASSERT_TRUE(Type(2, "Model", QStringLiteral("never written")));

    // Rows 0 and 2 are deleted in one call. Row 2 was never written, so it only leaves the model,
    // while rowid 5 is deleted from the file at once without FinishRow.
    EXPECT_FALSE(model_->DeleteRows({0, 2}));

    EXPECT_EQ(file_.Rows(), QStringList{kChipRowsShown[1]});
    EXPECT_EQ(model_->rowCount(), 1);
    EXPECT_EQ(Shown(0, "Model"), QStringLiteral("W25Q80"));
}

TEST_F(ChipTableTest, SystemCollationTellsCaseApart) {
    // This differs from row 0's ID9F only in case; if the model's connection compared case-blind,
    // the UNIQUE column would refuse it and FinishRow would return an error.
    ASSERT_TRUE(Type(1, "ID9F", QStringLiteral("c22018")));

    EXPECT_FALSE(model_->FinishRow());
}

enum class Write { Update, Insert, Delete };

// Edits row 1, adds row 2 or deletes row 1, giving the model name.
std::optional<DbError> Attempt(ChipTableModel &model, Write write, const QString &name) {
    const int column = int(kColumns.indexOf(QLatin1String("Model")));
    switch (write) {
    case Write::Update:
        EXPECT_TRUE(model.setData(model.index(1, column), name));
        return model.FinishRow();
    case Write::Insert:
        EXPECT_FALSE(model.InsertRow(2));
        EXPECT_TRUE(model.setData(model.index(2, column), name));
        return model.FinishRow();
    case Write::Delete:
        return model.DeleteRows({1});
    }
    // This is reached only for a value outside the three enumerators.
    return std::nullopt;
}

struct RefusedCase {
    std::string name;
    Write write;
    QString statement;
};

class RefusedWriteTest : public ChipTableTest, public ::testing::WithParamInterface<RefusedCase> {};

// The model name is taken already, in another case.
TEST_P(RefusedWriteTest, ShowsTheStatementKeepsTheRowAndLeavesTheFile) {
    const RefusedCase &given = GetParam();
    const int row = given.write == Write::Insert ? 2 : 1;

    // This differs from row 0's Model only in case, which the UNIQUE Model column with
    // systemnocase refuses.
    const std::optional<DbError> error = Attempt(*model_, given.write, QStringLiteral("mx25l12845"));

    ASSERT_TRUE(error);
    // The error text is SQLite's message, a blank line, then the statement that met it.
    EXPECT_EQ(error->Text(), QStringLiteral("UNIQUE constraint failed: ic.Model\n\n") + given.statement);
    EXPECT_EQ(model_->EditingRow(), row);
    EXPECT_EQ(Shown(row, "Model"), QStringLiteral("mx25l12845"));
    EXPECT_EQ(file_.Rows(), kChipRowsShown);

    // CancelRow drops the staged edit: an inserted row 2 is removed and row 1 shows W25Q80 again.
    model_->CancelRow();
    EXPECT_EQ(model_->rowCount(), 2);
    EXPECT_EQ(Shown(1, "Model"), QStringLiteral("W25Q80"));
}

INSTANTIATE_TEST_SUITE_P(Writes, RefusedWriteTest,
                         ::testing::Values(RefusedCase{"Update", Write::Update, kUpdateRow9},
                                           RefusedCase{"Insert", Write::Insert, kInsert}),
                         CaseName());

enum class Cause { Lock, EndlessTrigger };

struct BlockedCase {
    std::string name;
    Cause cause;
    Write write;
    QString message;
    QString statement;
    QStringList written;
};

class BlockedWriteTest : public ChipTableTest, public ::testing::WithParamInterface<BlockedCase> {};

// This value also appears as "100 ms" in kTooLong, so the two must change together.
constexpr std::chrono::milliseconds kShortTime{100};

// Another connection holds the file, or a trigger of the file never ends;
// nothing typed is lost, and the same row is written once the cause is gone.
TEST_P(BlockedWriteTest, RefusesTheWriteUntilTheCauseIsGone) {
    const BlockedCase &given = GetParam();
    // A short time limit makes the locked or endless write give up quickly instead of hanging the
    // test.
    Open({.time = kShortTime});
    ChipFile other(path_);
    if (given.cause == Cause::Lock) {
        // The exclusive lock is held on the other connection, so any write from the model's
        // connection fails with "database is locked".
        other.Exec("begin exclusive");
    } else {
        for (const char *event : {"insert", "update", "delete"}) {
            // Each trigger runs a recursion with no limit before the write, so only the model's
            // time limit ends the statement.
            other.Exec(QStringLiteral("create trigger endless_%1 before %1 on ic begin select count(*) from"
                                      " (with recursive c(x) as (select 1 union all select x + 1 from c)"
                                      " select x from c); end")
                           .arg(QLatin1String(event))
                           .toUtf8()
                           .constData());
        }
    }

    const std::optional<DbError> error = Attempt(*model_, given.write, QStringLiteral("GD25Q16"));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(), given.message + QLatin1String("\n\n") + given.statement);
    // The cause is removed on the other connection before the retry.
    if (given.cause == Cause::Lock) {
        other.Exec("rollback");
    } else {
        other.Exec("drop trigger endless_insert; drop trigger endless_update; drop trigger endless_delete");
    }
    EXPECT_EQ(file_.Rows(), kChipRowsShown);

    // Nothing is typed again: an update or insert is still staged in the edited row, so FinishRow
    // alone writes it, and a delete is simply repeated.
    const std::optional<DbError> retried = given.write == Write::Delete ? model_->DeleteRows({1}) : model_->FinishRow();

    EXPECT_FALSE(retried);
    EXPECT_EQ(file_.Rows(), given.written);
}

const QString kRow9Renamed =
    QStringLiteral("9|i:2|t:EF13|t:EF4014|t:GD25Q16|i:1024|i:64|r:0.25|null|null|null|null|null|null|null|null");
// The inserted row gets rowid 10 and only Model set.
const QString kRow10Added =
    QStringLiteral("10|null|null|null|t:GD25Q16|null|null|null|null|null|null|null|null|null|null|null");
const QString kLocked = QStringLiteral("database is locked");
const QString kTooLong = QStringLiteral("interrupted: the statement took more than 100 ms");

INSTANTIATE_TEST_SUITE_P(
    Writes, BlockedWriteTest,
    ::testing::Values(
        BlockedCase{"Update", Cause::Lock, Write::Update, kLocked, kUpdateRow9, {kChipRowsShown[0], kRow9Renamed}},
        BlockedCase{"Insert", Cause::Lock, Write::Insert, kLocked, kInsert, kChipRowsShown + QStringList{kRow10Added}},
        BlockedCase{"Delete", Cause::Lock, Write::Delete, kLocked, kDeleteRow9, {kChipRowsShown[0]}},
        BlockedCase{"EndlessUpdateTrigger",
                    Cause::EndlessTrigger,
                    Write::Update,
                    kTooLong,
                    kUpdateRow9,
                    {kChipRowsShown[0], kRow9Renamed}},
        BlockedCase{"EndlessInsertTrigger", Cause::EndlessTrigger, Write::Insert, kTooLong, kInsert,
                    kChipRowsShown + QStringList{kRow10Added}},
        BlockedCase{
            "EndlessDeleteTrigger", Cause::EndlessTrigger, Write::Delete, kTooLong, kDeleteRow9, {kChipRowsShown[0]}}),
    CaseName());

struct UntrustedCase {
    std::string name;
    const char *trigger;
    QString message;
};

class UntrustedSchemaTest : public ChipTableTest, public ::testing::WithParamInterface<UntrustedCase> {};

// A trigger of the file may not reach past the table: not into the inner
// tables of another, nor through a virtual table.
TEST_P(UntrustedSchemaTest, RefusesWhatATriggerWouldDoBeyondTheTable) {
    // An FTS5 table brings shadow tables such as notes_data, which a trigger could write directly.
    file_.Exec("create virtual table notes using fts5(x)");
    file_.Exec(GetParam().trigger);
    const QString notesBefore = file_.Value("select count(*) from notes_data");
    // The model is reopened so its connection sees the new table and trigger.
    Open();

    const std::optional<DbError> error = Attempt(*model_, Write::Update, QStringLiteral("GD25Q16"));

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(), GetParam().message + QLatin1String("\n\n") + kUpdateRow9);
    EXPECT_EQ(model_->EditingRow(), 1);
    EXPECT_EQ(file_.Rows(), kChipRowsShown);
    // The shadow table's count is unchanged, so the trigger's write did not land and the whole
    // update was undone.
    EXPECT_EQ(file_.Value("select count(*) from notes_data"), notesBefore);
}

// Each message is the error SQLite raises when the model's connection refuses that action inside a
// trigger.
INSTANTIATE_TEST_SUITE_P(Triggers, UntrustedSchemaTest,
                         ::testing::Values(UntrustedCase{"WritesAShadowTable",
                                                         "create trigger spoil after update on ic begin"
                                                         " insert into notes_data values (99, x'00'); end",
                                                         "table notes_data may not be modified"},
                                           UntrustedCase{"UsesAVirtualTable",
                                                         "create trigger spoil after update on ic begin"
                                                         " insert into notes (x) values ('changed'); end",
                                                         "unsafe use of virtual table \"notes\""}),
                         CaseName());

// Files the operator may bring that are not what the window expects: each is
// reported with the statement that met it, the file keeps its bytes and
// nothing crashes.
QByteArray FileBytes(const QString &path) {
    QFile file(path);
    // An unreadable file gives empty bytes, which never equal a nonempty expected file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DamagedChipFile, IsReportedAndLeftAsItWas) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("icdata.db"));
    // The first 16 bytes, where SQLite expects its header string, are replaced by plain text.
    QByteArray garbage(4096, '\x5A');
    garbage.replace(0, 16, "not a database!!");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    ChipTableDb database(path);
    ChipTableModel model(database);

    const std::optional<DbError> error = model.Load();

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(), QStringLiteral("file is not a database\n\n") + kSelect);
    EXPECT_FALSE(model.InsertRow(0));
    // A failed load must not rewrite, repair or truncate the file.
    EXPECT_EQ(FileBytes(path), garbage);
}

TEST_F(ChipTableTest, AFileLockedWhileOpeningIsReportedAndReadOnceFree) {
    ChipFile locker(path_);
    // The exclusive lock makes the select fail while the model opens.
    locker.Exec("begin exclusive");
    ChipTableDb database(path_);
    ChipTableModel model(database);

    const std::optional<DbError> error = model.Load();

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(), QStringLiteral("database is locked\n\n") + kSelect);
    EXPECT_EQ(model.rowCount(), 0);
    locker.Exec("rollback");
    // After the lock ends, the same model loads without being rebuilt.
    EXPECT_FALSE(model.Load());
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(ChipTableTest, AReadOnlyFileRefusesTheWriteAndKeepsTheRow) {
    // The superuser ignores permission bits, so the write would succeed and the test could not
    // fail as meant.
    if (geteuid() == 0) GTEST_SKIP() << "the superuser writes read-only files";
    ASSERT_TRUE(QFile::setPermissions(path_, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // The file is reopened so the connection starts against a file nobody may write.
    Open();
    ASSERT_TRUE(Type(1, "Model", QStringLiteral("GD25Q16")));

    const std::optional<DbError> error = model_->FinishRow();

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(), QStringLiteral("attempt to write a readonly database\n\n") + kUpdateRow9);
    EXPECT_EQ(model_->EditingRow(), 1);
    EXPECT_EQ(file_.Rows(), kChipRowsShown);
}

// Columns are named in the statements as the file spells them and bound by
// position, so every legal name is written: one with a space, a quote, a
// parameter's form, or bytes that are not GBK.
TEST(UnexpectedChipColumns, AreShownAndWritten) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("icdata.db"));
    ChipFile file(path);
    // The column names "?1" and ":Model" look like parameters, so binding by position is what
    // keeps them from being taken as placeholders.
    file.Exec(
        "create table ic (Model TEXT, \"Pin count\" INTEGER, \"say \"\"hi\"\"\" TEXT, \":Model\" TEXT,"
        " \"?1\" TEXT, \"Price\xE2\x82\xAC\" TEXT)");
    file.Exec("insert into ic values ('AT24C02', 8, 'a', 'b', 'c', 'd')");
    ChipTableDb database(path);
    ChipTableModel model(database);
    ASSERT_FALSE(model.Load());
    // The six file columns are shown; the rowid the select adds is not a grid column.
    ASSERT_EQ(model.columnCount(), 6);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Pin count"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("say \"hi\""));
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("8"));

    ASSERT_TRUE(model.setData(model.index(0, 0), QStringLiteral("AT24C04")));
    ASSERT_TRUE(model.setData(model.index(0, 5), QStringLiteral("e")));
    const std::optional<DbError> updated = model.FinishRow();
    EXPECT_FALSE(updated) << updated->Text().toStdString();
    ASSERT_FALSE(model.InsertRow(1));
    ASSERT_TRUE(model.setData(model.index(1, 1), QStringLiteral("16")));
    // Column 4 is the one named "?1"; its value must land there and not in the first bound
    // parameter.
    ASSERT_TRUE(model.setData(model.index(1, 4), QStringLiteral("f")));
    const std::optional<DbError> inserted = model.FinishRow();
    EXPECT_FALSE(inserted) << inserted->Text().toStdString();

    // The inserted row gets rowid 2, with every column it was not given left NULL.
    EXPECT_EQ(file.Rows(), QStringList({QStringLiteral("1|t:AT24C04|i:8|t:a|t:b|t:c|t:e"),
                                        QStringLiteral("2|null|i:16|null|null|t:f|null")}));
}

// Files made to hold the window: each is reported with the select, the grid
// stays empty and read-only, and the file keeps its bytes.
struct HostileCase {
    std::string name;
    std::string statements;
    ChipTableLimits limits;
    QString message;
};

class HostileFileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFileTest, IsReadNoFurtherThanItsBounds) {
    const HostileCase &given = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("icdata.db"));
    ChipFile(path).Exec(given.statements.c_str());
    // The bytes are taken before the model opens, so any write by the failed load would show.
    const QByteArray bytes = FileBytes(path);
    ChipTableDb database(path, given.limits);
    ChipTableModel model(database);

    const std::optional<DbError> error = model.Load();

    ASSERT_TRUE(error);
    EXPECT_EQ(error->Text(), given.message + QLatin1String("\n\n") + kSelect);
    EXPECT_FALSE(model.InsertRow(0));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(FileBytes(path), bytes);
}

// This builds count INTEGER columns c0, c1, … and one row with only c0 set.
std::string TableOfColumns(int count) {
    std::string statement = "create table ic (c0 INTEGER";
    for (int column = 1; column < count; ++column) {
        statement += ", c" + std::to_string(column) + " INTEGER";
    }
    return statement + "); insert into ic (c0) values (1)";
}

// The recursion inserts rows M1 to Mn, where n fills %1.
constexpr const char *kRowsMade =
    "create table ic (Model TEXT); with recursive c(x) as (select 1 union all select x + 1 from c limit %1)"
    " insert into ic select 'M' || x from c";

std::string WithRows(int count) {
    return QString::fromLatin1(kRowsMade).arg(count).toStdString();
}

// The view recurses without end, so it must be refused as a view before any row is read. Generated
// zeroblob columns are computed at read time: three 100 MB values pass the default 268435456 bytes
// (2^28), and one 2000-byte value passes a 1000-byte limit. With 2000 columns the added rowid
// column would go past SQLite's default limit of 2000 columns.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileFileTest,
    ::testing::Values(HostileCase{"EndlessView",
                                  "create table chips (Model TEXT); create view ic as with recursive c(x) as"
                                  " (select 1 union all select x + 1 from c) select 'M' || x as Model from c",
                                  {.rows = 1000},
                                  "ic is a view, not a table"},
                      HostileCase{"MoreRowsThanTheLimit", WithRows(11), {.rows = 10}, "ic has more than 10 rows"},
                      // Each row computes a blob of 100 MB.
                      HostileCase{"MoreBytesThanTheLimit",
                                  "create table ic (Model TEXT, Picture BLOB AS (zeroblob(100000000)));"
                                  " insert into ic (Model) values ('a'), ('b'), ('c')",
                                  {},
                                  "ic holds more than 268435456 bytes"},
                      HostileCase{"ValueLongerThanTheLimit",
                                  "create table ic (Model TEXT, Picture BLOB AS (zeroblob(2000)));"
                                  " insert into ic (Model) values ('a')",
                                  {.bytes = 1000},
                                  "string or blob too big"},
                      HostileCase{"SlowerThanTheLimit",
                                  WithRows(5000),
                                  {.time = std::chrono::milliseconds(0)},
                                  "interrupted: the statement took more than 0 ms"},
                      HostileCase{"AsWideAsATableMayBe",
                                  TableOfColumns(2000),
                                  {},
                                  "ic has 2000 columns, too many to read with the rowid"}),
    CaseName());

// Just inside the bounds, everything is read and written.
TEST(ChipFileBounds, TheMostRowsAndTheWidestReadableTableLoadAndWrite) {
    QTemporaryDir folder;
    const QString rowsPath = folder.filePath(QStringLiteral("rows.db"));
    // Exactly as many rows as the limit still load.
    ChipFile(rowsPath).Exec(WithRows(10).c_str());
    ChipTableDb rows(rowsPath, {.rows = 10});
    ChipTableModel rowsModel(rows);
    EXPECT_FALSE(rowsModel.Load());
    EXPECT_EQ(rowsModel.rowCount(), 10);

    const QString widePath = folder.filePath(QStringLiteral("wide.db"));
    ChipFile wideFile(widePath);
    // With 1999 columns the select plus rowid reaches 2000, the widest that reads.
    wideFile.Exec(TableOfColumns(1999).c_str());
    ChipTableDb wide(widePath);
    ChipTableModel wideModel(wide);
    ASSERT_FALSE(wideModel.Load());
    ASSERT_EQ(wideModel.columnCount(), 1999);
    // The last column is written, so the update's highest bound position must land in c1998.
    ASSERT_TRUE(wideModel.setData(wideModel.index(0, 1998), QStringLiteral("7")));
    EXPECT_FALSE(wideModel.FinishRow());
    EXPECT_EQ(wideFile.Value("select c1998 from ic"), QStringLiteral("7"));
}

}  // namespace
