// SPDX-License-Identifier: GPL-3.0-or-later
// The chip table window under the offscreen platform, on icdata.db in a
// temporary working directory.
#include <memory>
#include <ostream>

#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "ChipFile.h"
#include "ModalRunner.h"
#include "Un_IC.h"

namespace {

using named_cases::PrintTo;

// Answers each message box with `answer` and keeps its text.
class BoxRecorder : public ModalRunner {
public:
    // The button Run hands back for every box; tests set Cancel or Ok before the action to choose
    // which way the window goes after asking.
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    // Each box's text in the order shown; tests compare the whole list, so a box that should not
    // appear, or appears twice, fails the check.
    QStringList messages;

    // Returns at once without showing the dialog, so no modal loop blocks the test. The
    // static_cast takes for granted that the dialog is a QMessageBox.
    int Run(QDialog &dialog) override {
        messages.append(static_cast<QMessageBox &>(dialog).text());
        return answer;
    }
};

// The statement the window reports when it writes the second shown row, rowid 9 in the seeded
// file: all fifteen columns bound as ?1..?15 in header order. Messages are compared whole, so this
// text must match character for character.
const QString kUpdateRow9 = QStringLiteral(
    "update \"ic\" set \"Index\"=?1,\"ID90\"=?2,\"ID9F\"=?3,\"Model\"=?4,\"CountKB\"=?5,\"BlockKB\"=?6,"
    "\"SectorKB\"=?7,\"Manufacturers\"=?8,\"Description\"=?9,\"Remark\"=?10,\"PinDescription\"=?11,"
    "\"PinJpg\"=?12,\"Count\"=?13,\"Block\"=?14,\"Sector\"=?15 where rowid='9'");
// Error text, a blank line, then the statement, as the window joins them. Typing "mx25l12845" into
// row 1 is expected to clash with row 0's MX25L12845, so the unique check on Model ignores case.
const QString kModelTaken = QStringLiteral("UNIQUE constraint failed: ic.Model\n\n") + kUpdateRow9;

// Positions in the header list checked below: Index 0, ID90 1, ID9F 2, Model 3, CountKB 4.
constexpr int kModelColumn = 3;
constexpr int kCountKBColumn = 4;

class IcWindowTest : public ::testing::Test {
protected:
    // previous_ is declared before folder_, so it already holds the old working directory when
    // this body changes it.
    IcWindowTest() {
        QDir::setCurrent(folder_.path());
    }
    // The window goes first, while the temporary folder is still current and modals_, which it was
    // given, still exists; then the old directory comes back and the members, folder_ with its
    // files, are destroyed.
    ~IcWindowTest() override {
        window_.reset();
        QDir::setCurrent(previous_);
    }

    // Opened on first use, so a test that never calls it leaves the window to make the file; after
    // file_.reset() the next call opens the file anew.
    ChipFile &File() {
        if (!file_) file_ = std::make_unique<ChipFile>(folder_.filePath(QStringLiteral("icdata.db")));
        return *file_;
    }

    // Replaces any earlier window, and every box it raises goes to modals_. show() lets the grid
    // take key clicks and focus, which the new-row test's focus check reads.
    TfrmIC &Open() {
        window_ = std::make_unique<TfrmIC>(modals_);
        window_->show();
        return *window_;
    }

    // Looked up by object name on each call, so it follows the window most recently opened; it is
    // null while no window exists.
    QTableView *Grid() {
        return window_->findChild<QTableView *>(QStringLiteral("gridIC"));
    }
    QAbstractItemModel &Model() {
        return *Grid()->model();
    }
    // The Model column's text as the grid shows it, pending edits included, which lets tests tell
    // shown values from stored ones.
    QString Model(int row) {
        return Model().index(row, kModelColumn).data().toString();
    }

    // Sets the current cell directly, without the key handling that writes a row on leaving it;
    // defaults to the Model column.
    void Go(int row, int column = kModelColumn) {
        Grid()->setCurrentIndex(Model().index(row, column));
    }
    void Key(Qt::Key key) {
        QTest::keyClick(Grid(), key);
    }
    // The button is found by object name; a name that is not there gives a null widget.
    void Click(const char *button) {
        QTest::mouseClick(window_->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
    }

    // Types into the current cell through its editor, as the operator does.
    void TypeIntoCell(const QString &text) {
        // Opens the delegate's editor on the current cell; findChild then takes the first
        // QLineEdit under the grid, which is this editor only while no earlier one lingers.
        Grid()->edit(Grid()->currentIndex());
        auto *editor = Grid()->findChild<QLineEdit *>();
        // ASSERT in a void helper returns from the helper only; the calling test goes on.
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        // Return commits the text as an operator's Enter would, instead of setting the model's
        // data directly.
        QTest::keyClick(editor, Qt::Key_Return);
        // The grid takes the text in a queued call, and closes the editor later.
        QCoreApplication::sendPostedEvents();
        // This call asks for deferred deletes by type, so the closed editor is gone before the
        // next TypeIntoCell looks one up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Declared first so it is initialised before the constructor changes the working directory.
    QString previous_ = QDir::currentPath();
    QTemporaryDir folder_;
    BoxRecorder modals_;
    std::unique_ptr<ChipFile> file_;
    // Declared last so it is destroyed first, before modals_ and file_.
    std::unique_ptr<TfrmIC> window_;
};

// No icdata.db at start: the window creates it and reports the failed select in one box.
TEST_F(IcWindowTest, FreshFolderGetsAnEmptyFileAndTheMissingTableReported) {
    TfrmIC &window = Open();

    EXPECT_EQ(window.objectName(), QStringLiteral("frmIC"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("芯片维护"));
    EXPECT_TRUE(QFile::exists(folder_.filePath(QStringLiteral("icdata.db"))));
    EXPECT_EQ(modals_.messages,
              QStringList{QStringLiteral("no such table: ic\n\nselect *, rowid as rowid from \"ic\"")});
    // With no table nothing can be added: Insert and the Button1 click leave zero rows and raise
    // no second box.
    Key(Qt::Key_Insert);
    Click("Button1");
    EXPECT_EQ(Model().rowCount(), 0);
    EXPECT_EQ(modals_.messages.size(), 1);
}

TEST_F(IcWindowTest, ShowsTheColumnsAndTheButtons) {
    File().CreateSeeded();
    Open();
    QStringList headers;
    for (int column = 0; column < Model().columnCount(); ++column) {
        headers.append(Model().headerData(column, Qt::Horizontal).toString());
    }
    EXPECT_EQ(headers, QStringList({"Index", "ID90", "ID9F", "Model", "CountKB", "BlockKB", "SectorKB", "Manufacturers",
                                    "Description", "Remark", "PinDescription", "PinJpg", "Count", "Block", "Sector"}));
    EXPECT_EQ(window_->findChild<QPushButton *>(QStringLiteral("Button1"))->text(), QStringLiteral("新增"));
    EXPECT_EQ(window_->findChild<QPushButton *>(QStringLiteral("Button2"))->text(), QStringLiteral("删除"));
}

// Row 1 of the seeded grid is rowid 9. Typing alone leaves the file as seeded; leaving the row
// with Up is what writes it.
TEST_F(IcWindowTest, EditedRowIsWrittenWhenTheOperatorLeavesIt) {
    File().CreateSeeded();
    Open();
    Go(1);
    TypeIntoCell(QStringLiteral("W25Q80DV"));
    EXPECT_EQ(File().Rows(), kChipRowsShown);

    Key(Qt::Key_Up);

    EXPECT_EQ(File().Value("select Model from ic where rowid = 9"), QStringLiteral("W25Q80DV"));
    EXPECT_TRUE(modals_.messages.isEmpty());
}

// The clash keeps row 1 current with the typed text shown and the file untouched; Escape then
// gives the edit up and shows the stored W25Q80.
TEST_F(IcWindowTest, RefusedRowShowsTheErrorAndKeepsTheOperatorOnIt) {
    File().CreateSeeded();
    Open();
    Go(1);
    TypeIntoCell(QStringLiteral("mx25l12845"));

    Key(Qt::Key_Up);

    EXPECT_EQ(modals_.messages, QStringList{kModelTaken});
    EXPECT_EQ(Grid()->currentIndex().row(), 1);
    EXPECT_EQ(Model(1), QStringLiteral("mx25l12845"));
    EXPECT_EQ(File().Rows(), kChipRowsShown);

    Key(Qt::Key_Escape);
    EXPECT_EQ(Model(1), QStringLiteral("W25Q80"));
}

// Insert on row 0 adds a third, blank row; leaving it untyped with Down takes it away. Down from
// the last row appends a row, which typing and leaving writes as rowid 10.
TEST_F(IcWindowTest, InsertedAndAppendedRowsAreWrittenOnlyWhenTypedInto) {
    File().CreateSeeded();
    Open();
    Go(0);
    Key(Qt::Key_Insert);
    EXPECT_EQ(Model().rowCount(), 3);
    Key(Qt::Key_Down);
    EXPECT_EQ(Model().rowCount(), 2);

    Go(1);
    Key(Qt::Key_Down);
    ASSERT_EQ(Grid()->currentIndex().row(), 2);
    TypeIntoCell(QStringLiteral("GD25Q16"));
    Key(Qt::Key_Up);

    EXPECT_EQ(File().Value("select Model from ic where rowid = 10"), QStringLiteral("GD25Q16"));
    EXPECT_EQ(File().Rows().size(), 3);
}

// "新增" inserts before the current row as the Insert key does, and leaves
// the grid ready for typing.
TEST_F(IcWindowTest, NewButtonInsertsAtTheCurrentRowWrittenOnlyWhenTypedInto) {
    File().CreateSeeded();
    Open();
    Go(1);
    // Inserted before row 1: the new row takes index 1, W25Q80 moves to index 2, and the grid
    // keeps focus.
    Click("Button1");
    ASSERT_EQ(Model().rowCount(), 3);
    EXPECT_EQ(Grid()->currentIndex().row(), 1);
    EXPECT_EQ(Model(2), QStringLiteral("W25Q80"));
    EXPECT_EQ(window_->focusWidget(), Grid());

    // A second click on the new, still untyped row adds no other; the count stays three.
    Click("Button1");
    EXPECT_EQ(Model().rowCount(), 3);
    TypeIntoCell(QStringLiteral("GD25Q16"));
    Key(Qt::Key_Up);

    EXPECT_EQ(File().Value("select Model from ic where rowid = 10"), QStringLiteral("GD25Q16"));
    // After its write the new row stays where it was inserted.
    EXPECT_EQ(Model(1), QStringLiteral("GD25Q16"));
    EXPECT_EQ(File().Rows().size(), 3);
    EXPECT_TRUE(modals_.messages.isEmpty());
}

// A new row that goes away, given up or replaced by the next new row, takes
// no other row with it and writes nothing.
TEST_F(IcWindowTest, NewRowsGivenUpLeaveTheOtherRows) {
    // Once at the top row and once below it; each pass seeds, opens and at its end removes the
    // file, so the next starts fresh.
    for (const int position : {0, 1}) {
        SCOPED_TRACE(position);
        File().CreateSeeded();
        Open();
        Go(position);
        Key(Qt::Key_Insert);
        // Two Inserts in a row still make three rows: the second new row replaces the first
        // untyped one.
        Key(Qt::Key_Insert);
        EXPECT_EQ(Model().rowCount(), 3);
        TypeIntoCell(QStringLiteral("never written"));
        // Escape gives up the typed new row; shown rows and file are then exactly as seeded.
        Key(Qt::Key_Escape);

        EXPECT_EQ(Model(0), QStringLiteral("MX25L12845"));
        EXPECT_EQ(Model(1), QStringLiteral("W25Q80"));
        EXPECT_EQ(Model().rowCount(), 2);
        EXPECT_EQ(File().Rows(), kChipRowsShown);
        EXPECT_TRUE(modals_.messages.isEmpty());
        // The window goes before the file it has open is closed and deleted.
        window_.reset();
        file_.reset();
        QFile::remove(folder_.filePath(QStringLiteral("icdata.db")));
    }
}

enum class Trigger { DeleteKey, DeleteButton };

// bothSelected adds row 0 to a selection of current row 1; question is the one box text expected;
// left is what the file holds afterwards, in order.
struct DeleteCase {
    std::string name;
    Trigger trigger;
    bool bothSelected;
    QMessageBox::StandardButton answer;
    QString question;
    QStringList left;
};

class DeleteTest : public IcWindowTest, public ::testing::WithParamInterface<DeleteCase> {};

// The file is checked right after the answer, with no row change in between.
TEST_P(DeleteTest, AsksAndDeletesAtOnce) {
    const DeleteCase &given = GetParam();
    File().CreateSeeded();
    Open();
    Go(1);
    if (given.bothSelected) {
        // selectRow replaces the selection with row 0; the Select|Rows call then adds row 1
        // without clearing it.
        Grid()->selectRow(0);
        Grid()->selectionModel()->select(Model().index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    modals_.answer = given.answer;

    if (given.trigger == Trigger::DeleteKey) {
        Key(Qt::Key_Delete);
    } else {
        Click("Button2");
    }

    EXPECT_EQ(modals_.messages, QStringList{given.question});
    EXPECT_EQ(File().Rows(), given.left);
    EXPECT_EQ(Model().rowCount(), given.left.size());
}

// The question follows the selection, not key or button: both rows selected asks about all
// selected rows and, on Ok, empties the file; otherwise only row 1 goes, leaving the first seeded
// row.
INSTANTIATE_TEST_SUITE_P(
    Answers, DeleteTest,
    ::testing::Values(
        DeleteCase{"KeyCancelled", Trigger::DeleteKey, false, QMessageBox::Cancel, "删除记录?", kChipRowsShown},
        DeleteCase{"KeyCurrentRow", Trigger::DeleteKey, false, QMessageBox::Ok, "删除记录?", {kChipRowsShown[0]}},
        DeleteCase{"KeySelectedRows", Trigger::DeleteKey, true, QMessageBox::Ok, "删除所有选择的记录?", {}},
        DeleteCase{"ButtonCancelled", Trigger::DeleteButton, true, QMessageBox::Cancel, "删除所有选择的记录?",
                   kChipRowsShown},
        DeleteCase{"ButtonCurrentRow", Trigger::DeleteButton, false, QMessageBox::Ok, "删除记录?", {kChipRowsShown[0]}},
        DeleteCase{"ButtonSelectedRows", Trigger::DeleteButton, true, QMessageBox::Ok, "删除所有选择的记录?", {}}),
    CaseName());

// Closing with reject while the editor holds text writes nothing. The file is then changed at
// rowid 5, row 0 of the grid, and a new window shows the change.
TEST_F(IcWindowTest, ClosingMidEditWritesNothingAndReopeningReadsTheFile) {
    File().CreateSeeded();
    Open();
    Go(0);
    TypeIntoCell(QStringLiteral("never written"));
    window_->reject();
    window_.reset();
    EXPECT_EQ(File().Rows(), kChipRowsShown);

    File().Exec("update ic set Model = 'MX25L12835' where rowid = 5");
    Open();

    EXPECT_EQ(Model(0), QStringLiteral("MX25L12835"));
}

TEST_F(IcWindowTest, AViewInPlaceOfTheTableIsReportedAndNotRead) {
    // The view's recursive select has no limit, so reading it would never end; the window is
    // expected to refuse it as not a table and show no rows.
    File().Exec(
        "create table chips (Model TEXT); create view ic as with recursive c(x) as"
        " (select 1 union all select x + 1 from c) select 'M' || x as Model from c");
    Open();

    EXPECT_EQ(modals_.messages,
              QStringList{QStringLiteral("ic is a view, not a table\n\nselect *, rowid as rowid from \"ic\"")});
    EXPECT_EQ(Model().rowCount(), 0);
    // Insert adds nothing while no table was read.
    Key(Qt::Key_Insert);
    EXPECT_EQ(Model().rowCount(), 0);
}

// The window's own time limit: the write is stopped, the operator is told and
// kept on the row, and can still give the edit up.
TEST_F(IcWindowTest, AnEndlessTriggerIsStoppedAndTheRowKept) {
    File().CreateSeeded();
    // The trigger counts an unbounded recursive select before every update of ic, so any update
    // runs until the window's limit stops it.
    File().Exec(
        "create trigger endless before update on ic begin select count(*) from"
        " (with recursive c(x) as (select 1 union all select x + 1 from c) select x from c); end");
    Open();
    Go(1);
    TypeIntoCell(QStringLiteral("GD25Q16"));

    Key(Qt::Key_Up);

    // The interrupt text, a blank line, then the same update statement as a unique clash shows.
    EXPECT_EQ(modals_.messages,
              QStringList{QStringLiteral("interrupted: the statement took more than 3000 ms\n\n") + kUpdateRow9});
    EXPECT_EQ(Grid()->currentIndex().row(), 1);
    EXPECT_EQ(Model(1), QStringLiteral("GD25Q16"));
    EXPECT_EQ(File().Rows(), kChipRowsShown);

    Key(Qt::Key_Escape);
    EXPECT_EQ(Model(1), QStringLiteral("W25Q80"));
}

// The Model change leaves row 1 pending; "2M" in CountKB is refused at the cell itself, before the
// row is left, with one box.
TEST_F(IcWindowTest, TextThatIsNoNumberIsRefusedAsTheFieldRefusesIt) {
    File().CreateSeeded();
    Open();
    Go(1);
    TypeIntoCell(QStringLiteral("GD25Q16"));
    Go(1, kCountKBColumn);

    TypeIntoCell(QStringLiteral("2M"));

    EXPECT_EQ(modals_.messages, QStringList{QStringLiteral("'2M' is not a valid integer value")});
    // The cell keeps the stored 1024; row 1's vertical header shows ✎ because its Model edit is
    // still pending, and the file is untouched.
    EXPECT_EQ(Model().index(1, kCountKBColumn).data().toString(), QStringLiteral("1024"));
    EXPECT_EQ(Model().headerData(1, Qt::Vertical).toString(), QStringLiteral("✎"));
    EXPECT_EQ(File().Rows(), kChipRowsShown);

    // A number is taken; leaving the row writes both edits at once, with no further box.
    TypeIntoCell(QStringLiteral("2048"));
    Key(Qt::Key_Up);

    EXPECT_EQ(File().Value("select Model || ' ' || CountKB from ic where rowid = 9"), QStringLiteral("GD25Q16 2048"));
    EXPECT_EQ(modals_.messages.size(), 1);
}

}  // namespace
