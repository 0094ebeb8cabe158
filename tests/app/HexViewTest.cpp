// SPDX-License-Identifier: GPL-3.0-or-later
// The hex view under the offscreen platform: what its rows read, what the
// operator's keys and clicks do to the buffer, and what it paints.
#include "HexView.h"

#include <functional>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "BufferTesting.h"
#include "CaseName.h"
#include "QtPrinters.h"

// Lets gtest print a ByteRange in a failed expectation as its count and first offset instead of
// its raw bytes.
void PrintTo(const HexView::ByteRange &range, std::ostream *out) {
    *out << range.count << " bytes from " << range.first;
}

namespace {

using named_cases::PrintTo;

// 1 MiB ends at 0xFFFFF and 16 MiB at 0xFFFFFF, so the sizes built from it need offset columns of
// five and six digits.
constexpr qsizetype kMiB = 1024 * 1024;

// The view inside a window next to another focusable widget, as in the
// program; a top-level widget would keep a cursor of its own when unset.
class HexViewTest : public ::testing::Test {
protected:
    // The window must be active before setFocus takes. The cases that paint the focus frame or
    // move focus away rely on the view starting with it, and a failed assert stops the test before
    // any key is sent.
    void SetUp() override {
        window_.resize(720, 360);
        view_.setGeometry(0, 0, 720, 320);
        other_.setGeometry(0, 330, 720, 30);
        window_.show();
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        view_.setFocus();
        ASSERT_TRUE(view_.hasFocus());
    }

    // Declared before the two references, so it exists when they are created as its children; both
    // widgets are deleted with it.
    QWidget window_;
    HexView &view_ = *new HexView(&window_);
    QLineEdit &other_ = *new QLineEdit(&window_);
};

// The row count and the first and last offset texts expected for a buffer of size bytes, in
// overwrite or insert mode.
struct OffsetCase {
    std::string name;
    qsizetype size;
    bool insertMode;
    qsizetype rows;
    const char *firstOffset;
    const char *lastOffset;
};

class HexViewOffsetColumnTest : public HexViewTest, public ::testing::WithParamInterface<OffsetCase> {};

// Insert mode adds a row for the position after the last byte, which can widen the column. 16
// bytes fit one row as 0x0, but in insert mode a second row, 0x10, pads the first to 0x00; 1 MiB
// ends at 0xFFFF0, and in insert mode at 0x100000.
TEST_P(HexViewOffsetColumnTest, PadsEveryOffsetToTheDigitsOfTheLastRow) {
    LoadBytes(view_, Pattern(GetParam().size));
    if (GetParam().insertMode) {
        QTest::keyClick(&view_, Qt::Key_Insert);
    }
    // Checked first because the mode changes the row count that the next assertions depend on.
    ASSERT_EQ(view_.InsertMode(), GetParam().insertMode);
    ASSERT_EQ(view_.RowCount(), GetParam().rows);
    EXPECT_EQ(view_.TextOfRow(0).offset, GetParam().firstOffset);
    EXPECT_EQ(view_.TextOfRow(GetParam().rows - 1).offset, GetParam().lastOffset);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HexViewOffsetColumnTest,
                         ::testing::Values(OffsetCase{"Empty", 0, false, 1, "0x0", "0x0"},
                                           OffsetCase{"EmptyInInsertMode", 0, true, 1, "0x0", "0x0"},
                                           OffsetCase{"OneByte", 1, false, 1, "0x0", "0x0"},
                                           OffsetCase{"OneRow", 16, false, 1, "0x0", "0x0"},
                                           OffsetCase{"OneRowInInsertMode", 16, true, 2, "0x00", "0x10"},
                                           OffsetCase{"SeventeenBytes", 17, false, 2, "0x00", "0x10"},
                                           OffsetCase{"OneMiB", kMiB, false, 65536, "0x00000", "0xFFFF0"},
                                           OffsetCase{"OneMiBInInsertMode", kMiB, true, 65537, "0x000000", "0x100000"},
                                           OffsetCase{"SixteenMiB", 16 * kMiB, false, 1048576, "0x000000", "0xFFFFF0"}),
                         CaseName());

// Bytes 0x20 to 0x7F show as themselves and the rest as dots, so 00 1F 0A 80 FF become dots while
// 20 is a space and 7F stays. The second row holds only the three bytes past sixteen, so its hex
// ends on a lone 7A.
TEST_F(HexViewTest, RowsShowHexInTwoByteColumnsAndSevenBitCharacters) {
    LoadBytes(view_, QByteArray::fromHex("001F20417E7F80FF0A61626364656667") + "xyz");

    const HexView::RowText full = view_.TextOfRow(0);
    EXPECT_EQ(full.offset, "0x00");
    EXPECT_EQ(full.hex, "001F 2041 7E7F 80FF 0A61 6263 6465 6667");
    EXPECT_EQ(full.characters, QString::fromLatin1(".. A~\x7F...abcdefg"));

    const HexView::RowText partial = view_.TextOfRow(1);
    EXPECT_EQ(partial.offset, "0x10");
    EXPECT_EQ(partial.hex, "7879 7A");
    EXPECT_EQ(partial.characters, "xyz");
}

// Keys to press on kStart, then the bytes, the offsets MarkedOffsets reports, the cursor and the
// selection expected; a case that gives no selection expects none.
struct KeysCase {
    std::string name;
    std::function<void(QWidget &)> keys;
    QByteArray bytesAfter;
    std::vector<qsizetype> marksAfter;
    qsizetype cursorAfter;
    std::optional<HexView::ByteRange> selectionAfter = std::nullopt;
};

class HexViewKeysTest : public HexViewTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(HexViewKeysTest, EditTheBufferMoveTheCursorAndSelect) {
    // Twenty bytes make a full first row of 16 and a short second row of 4 for the row keys to
    // stop on.
    LoadBytes(view_, "ABCDEFGHIJKLMNOPQRST");
    GetParam().keys(view_);
    EXPECT_EQ(view_.Buffer().Bytes(), GetParam().bytesAfter);
    EXPECT_EQ(MarkedOffsets(view_.Buffer()), GetParam().marksAfter);
    EXPECT_EQ(view_.Buffer().Cursor(), GetParam().cursorAfter);
    EXPECT_EQ(view_.Selection(), GetParam().selectionAfter);
}

// Each press extends the selection from the anchor where the cursor stood before the first press.
void ShiftClicks(QWidget &w, Qt::Key key, int times) {
    for (int i = 0; i < times; ++i) {
        QTest::keyClick(&w, key, Qt::ShiftModifier);
    }
}

const QByteArray kStart = "ABCDEFGHIJKLMNOPQRST";

// ByteRange holds a first offset and a count, and it includes the byte under the cursor, so
// Shift+Right twice from 0 gives {0, 3}. In the hex field, "4a5" writes 0x4A to byte 0 and moves
// on; then 5 over the high nibble of 'B' (0x42) makes 0x52, and the cursor stays on byte 1.
INSTANTIATE_TEST_SUITE_P(
    Keys, HexViewKeysTest,
    ::testing::Values(
        KeysCase{"HexDigitsOverwriteNibbles", [](QWidget &w) { QTest::keyClicks(&w, "4a5"); },
                 "\x4A\x52" + kStart.mid(2), {0, 1}, 1},
        KeysCase{"NonHexDigitsAreIgnored", [](QWidget &w) { QTest::keyClicks(&w, "g z"); }, kStart, {}, 0},
        KeysCase{"CharactersOverwriteAfterTab",
                 [](QWidget &w) {
                     // In the characters field each typed character overwrites a whole byte and
                     // advances.
                     QTest::keyClick(&w, Qt::Key_Tab);
                     QTest::keyClicks(&w, "xy");
                 },
                 "xy" + kStart.mid(2), {0, 1}, 2},
        KeysCase{"OverwriteStopsAtTheLastByte",
                 [](QWidget &w) {
                     // In overwrite mode the cursor cannot pass byte 19, so "31" writes '1' there
                     // and "32" writes over it again, leaving '2' and a single mark.
                     QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
                     QTest::keyClicks(&w, "3132");
                 },
                 kStart.left(19) + "2", {19}, 19},
        KeysCase{"DeleteDoesNothingInOverwriteMode",
                 [](QWidget &w) {
                     QTest::keyClick(&w, Qt::Key_Delete);
                     QTest::keyClick(&w, Qt::Key_Right);
                     QTest::keyClick(&w, Qt::Key_Backspace);
                 },
                 kStart, {}, 1},
        KeysCase{"InsertModeInsertsTypedHex",
                 [](QWidget &w) {
                     // Inserted bytes go before the cursor and push the rest along, so '1' and '2'
                     // land at 0 and 1 and the cursor ends at 2.
                     QTest::keyClick(&w, Qt::Key_Insert);
                     QTest::keyClicks(&w, "3132");
                 },
                 "12" + kStart, {0, 1}, 2},
        KeysCase{"InsertModeAppendsTypedCharacters",
                 [](QWidget &w) {
                     // In insert mode Ctrl+End goes to 20, one past the last byte, so typed
                     // characters append.
                     QTest::keyClick(&w, Qt::Key_Insert);
                     QTest::keyClick(&w, Qt::Key_Tab);
                     QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
                     QTest::keyClicks(&w, "!?");
                 },
                 kStart + "!?", {20, 21}, 22},
        KeysCase{"InsertModeDeleteAndBackspaceRemoveBytes",
                 [](QWidget &w) {
                     // Delete removes 'A' at 0. After two Rights the cursor is on 2, and Backspace
                     // removes byte 1, 'C', leaving the cursor on 1 and no marks.
                     QTest::keyClick(&w, Qt::Key_Insert);
                     QTest::keyClick(&w, Qt::Key_Delete);
                     QTest::keyClick(&w, Qt::Key_Right);
                     QTest::keyClick(&w, Qt::Key_Right);
                     QTest::keyClick(&w, Qt::Key_Backspace);
                 },
                 "BDEFGHIJKLMNOPQRST", {}, 1},
        KeysCase{"CtrlZUndoesAWholeTypedByte",
                 [](QWidget &w) {
                     // Retyping 'A' over byte 0 still marks it. One Ctrl+Z takes back both nibbles
                     // of byte 1 and its mark, leaving byte 0 marked and the cursor on 1.
                     QTest::keyClicks(&w, "4142");
                     QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
                 },
                 kStart, {0}, 1},
        KeysCase{"CtrlZUndoesInsertsAndDeletes",
                 [](QWidget &w) {
                     // Inserting 'A' moves the cursor to 1, where Delete removes the original 'A'.
                     // Two undos, last first, restore the bytes, the unmarked state and the cursor
                     // at 0.
                     QTest::keyClick(&w, Qt::Key_Insert);
                     QTest::keyClicks(&w, "41");
                     QTest::keyClick(&w, Qt::Key_Delete);
                     QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
                     QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
                 },
                 kStart, {}, 0},
        KeysCase{"DownAndEndOfRow",
                 [](QWidget &w) {
                     // Down from 0 lands on 16 in the short row, where End stops at 19.
                     QTest::keyClick(&w, Qt::Key_Down);
                     QTest::keyClick(&w, Qt::Key_End);
                 },
                 kStart, {}, 19},
        KeysCase{"HomeOfRowAndUpStopAtTheStart",
                 [](QWidget &w) {
                     // Down, Right and Home go to 16, 17 and 16; the first Up reaches 0 and the
                     // second stays there.
                     QTest::keyClick(&w, Qt::Key_Down);
                     QTest::keyClick(&w, Qt::Key_Right);
                     QTest::keyClick(&w, Qt::Key_Home);
                     QTest::keyClick(&w, Qt::Key_Up);
                     QTest::keyClick(&w, Qt::Key_Up);
                 },
                 kStart, {}, 0},
        KeysCase{"CtrlEndInInsertModeIsAfterTheLastByte",
                 [](QWidget &w) {
                     // Only in insert mode may the cursor sit at 20, the size.
                     QTest::keyClick(&w, Qt::Key_Insert);
                     QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
                 },
                 kStart, {}, 20},
        KeysCase{"LeavingInsertModeBringsTheCursorBackOntoTheLastByte",
                 [](QWidget &w) {
                     // Switching back to overwrite mode pulls the cursor from 20 to 19.
                     QTest::keyClick(&w, Qt::Key_Insert);
                     QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
                     QTest::keyClick(&w, Qt::Key_Insert);
                 },
                 kStart, {}, 19},
        KeysCase{"ShiftRightSelectsFromTheAnchorToTheCursor", [](QWidget &w) { ShiftClicks(w, Qt::Key_Right, 2); },
                 kStart, {}, 2, HexView::ByteRange{0, 3}},
        KeysCase{"ShiftLeftSelectsBackwards",
                 [](QWidget &w) {
                     // From 19, two Shift+Left presses leave the cursor on 17 and a range 17 to
                     // 19, still given from the low end.
                     QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
                     ShiftClicks(w, Qt::Key_Left, 2);
                 },
                 kStart, {}, 17, HexView::ByteRange{17, 3}},
        KeysCase{"ShiftDownAndShiftEndOfRow",
                 [](QWidget &w) {
                     // The anchor is 1. Shift+Down reaches 17 and Shift+End reaches 19, so the
                     // range runs from 1 to 19, which is 19 bytes.
                     QTest::keyClick(&w, Qt::Key_Right);
                     ShiftClicks(w, Qt::Key_Down, 1);
                     ShiftClicks(w, Qt::Key_End, 1);
                 },
                 kStart, {}, 19, HexView::ByteRange{1, 19}},
        KeysCase{"ShiftEndSelectsTheRestOfTheRow",
                 [](QWidget &w) {
                     // The first row ends at 15, so the range from 1 is 15 bytes.
                     QTest::keyClick(&w, Qt::Key_Right);
                     ShiftClicks(w, Qt::Key_End, 1);
                 },
                 kStart, {}, 15, HexView::ByteRange{1, 15}},
        KeysCase{"ShiftPageDownSelectsToTheLastByte", [](QWidget &w) { ShiftClicks(w, Qt::Key_PageDown, 1); },
                 kStart, {}, 19, HexView::ByteRange{0, 20}},
        KeysCase{"CtrlShiftHomeSelectsToTheStart",
                 [](QWidget &w) {
                     QTest::keyClick(&w, Qt::Key_Right);
                     QTest::keyClick(&w, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
                 },
                 kStart, {}, 0, HexView::ByteRange{0, 2}},
        KeysCase{"CtrlShiftEndInInsertModeSelectsNothingPastTheLastByte",
                 [](QWidget &w) {
                     // The cursor goes to 20, but the range stops at the last byte, 19.
                     QTest::keyClick(&w, Qt::Key_Insert);
                     QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
                 },
                 kStart, {}, 20, HexView::ByteRange{0, 20}},
        KeysCase{"CtrlASelectsAll", [](QWidget &w) { QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier); }, kStart,
                 {}, 19, HexView::ByteRange{0, 20}},
        KeysCase{"PlainMoveClearsTheSelection",
                 [](QWidget &w) {
                     ShiftClicks(w, Qt::Key_Right, 2);
                     QTest::keyClick(&w, Qt::Key_Left);
                 },
                 kStart, {}, 1},
        KeysCase{"TypingClearsTheSelection",
                 [](QWidget &w) {
                     // Ctrl+A leaves the cursor on 19. The digit 4 drops the selection and sets
                     // the high nibble of 'T' (0x54), giving 0x44, 'D'.
                     QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
                     QTest::keyClicks(&w, "4");
                 },
                 kStart.left(19) + "D", {19}, 19},
        KeysCase{"ModeAndFieldSwitchesKeepTheSelection",
                 [](QWidget &w) {
                     ShiftClicks(w, Qt::Key_Right, 1);
                     QTest::keyClick(&w, Qt::Key_Insert);
                     QTest::keyClick(&w, Qt::Key_Tab);
                 },
                 kStart, {}, 1, HexView::ByteRange{0, 2}},
        KeysCase{"InsertModeDeleteRemovesTheSelection",
                 [](QWidget &w) {
                     // The range is 1 to 3 with the cursor on 3; Delete removes "BCD" and leaves
                     // the cursor at 1.
                     QTest::keyClick(&w, Qt::Key_Insert);
                     QTest::keyClick(&w, Qt::Key_Right);
                     ShiftClicks(w, Qt::Key_Right, 2);
                     QTest::keyClick(&w, Qt::Key_Delete);
                 },
                 "A" + kStart.mid(4), {}, 1},
        KeysCase{"InsertModeBackspaceRemovesASelectionUpToTheEnd",
                 [](QWidget &w) {
                     // Three Shift+Left presses from 20 give a range of 17 to 19, since the end
                     // position is no byte; Backspace removes those three bytes.
                     QTest::keyClick(&w, Qt::Key_Insert);
                     QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
                     ShiftClicks(w, Qt::Key_Left, 3);
                     QTest::keyClick(&w, Qt::Key_Backspace);
                 },
                 kStart.left(17), {}, 17},
        KeysCase{"CtrlZRestoresADeletedSelectionInOneStep",
                 [](QWidget &w) {
                     // Deleting the whole selection is one undo step, so a single Ctrl+Z brings
                     // all twenty bytes back with no marks.
                     QTest::keyClick(&w, Qt::Key_Insert);
                     QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
                     QTest::keyClick(&w, Qt::Key_Delete);
                     QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
                 },
                 kStart, {}, 0},
        KeysCase{"OverwriteModeKeepsASelectionOnDelete",
                 [](QWidget &w) {
                     // Overwrite mode ignores Delete and Backspace even with a selection, which
                     // stays {0, 20}.
                     QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
                     QTest::keyClick(&w, Qt::Key_Delete);
                     QTest::keyClick(&w, Qt::Key_Backspace);
                 },
                 kStart, {}, 19, HexView::ByteRange{0, 20}}),
    CaseName());

struct CopyCase {
    std::string name;
    std::function<void(QWidget &)> keys;
    QString copied;
};

class HexViewCopyTest : public HexViewTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(HexViewCopyTest, CtrlCCopiesWhatTheActiveFieldShows) {
    // Set first so that a copy which puts nothing on the clipboard still reads "untouched".
    QGuiApplication::clipboard()->setText("untouched");
    LoadBytes(view_, QByteArray::fromHex("4A00FF207E7F806162"));
    GetParam().keys(view_);
    QTest::keyClick(&view_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), GetParam().copied);
}

INSTANTIATE_TEST_SUITE_P(
    Copy, HexViewCopyTest,
    ::testing::Values(CopyCase{"HexSelection", [](QWidget &w) { ShiftClicks(w, Qt::Key_Right, 2); }, "4A 00 FF"},
                      CopyCase{"BackwardHexSelection",
                               [](QWidget &w) {
                                   // The range 6 to 8 was made backwards but copies low offset
                                   // first, in uppercase with spaces.
                                   QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
                                   ShiftClicks(w, Qt::Key_Left, 2);
                               },
                               "80 61 62"},
                      CopyCase{"CharacterSelectionShowsDotsForNonPrintableBytes",
                               [](QWidget &w) {
                                   // The characters field copies each byte as its row shows it:
                                   // 0x00, 0xFF and 0x80 as dots, and 0x7F as itself.
                                   QTest::keyClick(&w, Qt::Key_Tab);
                                   QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
                               },
                               QString::fromLatin1("J.. ~\x7F.ab")},
                      CopyCase{"HexByteUnderTheCursor", [](QWidget &w) { QTest::keyClick(&w, Qt::Key_Right); }, "00"},
                      CopyCase{"CharacterUnderTheCursor",
                               [](QWidget &w) {
                                   // All nine bytes are in one row, so End stops on 8 and two
                                   // Lefts reach 6, 0x80. With nothing selected, that byte alone
                                   // is copied, as a dot.
                                   QTest::keyClick(&w, Qt::Key_Tab);
                                   QTest::keyClick(&w, Qt::Key_End);
                                   QTest::keyClick(&w, Qt::Key_Left);
                                   QTest::keyClick(&w, Qt::Key_Left);
                               },
                               "."},
                      CopyCase{"NothingAfterTheLastByteInInsertMode",
                               [](QWidget &w) {
                                   // At 9, past the last byte, there is nothing under the cursor
                                   // to copy.
                                   QTest::keyClick(&w, Qt::Key_Insert);
                                   QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
                               },
                               "untouched"}),
    CaseName());

// About 48 million characters: one uppercase pair for each byte, separated by single spaces.
TEST_F(HexViewTest, CopyOfTheWholeSixteenMiBImageHasEveryByte) {
    const QByteArray bytes = Pattern(16 * kMiB);
    LoadBytes(view_, bytes);
    QTest::keyClick(&view_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(bytes.toHex(' ').toUpper()));
}

// Tab toggles between the fields rather than passing focus to the line edit.
TEST_F(HexViewTest, TabSwitchesBetweenTheFieldsAndKeepsTheFocus) {
    EXPECT_EQ(view_.ActiveField(), HexView::Field::Hex);
    QTest::keyClick(&view_, Qt::Key_Tab);
    EXPECT_EQ(view_.ActiveField(), HexView::Field::Characters);
    QTest::keyClick(&view_, Qt::Key_Tab);
    EXPECT_EQ(view_.ActiveField(), HexView::Field::Hex);
    EXPECT_TRUE(view_.hasFocus());
}

// 64 KiB is 4096 rows. A non-empty ByteRect is read as the byte being on screen, and Ctrl+End must
// scroll as far as the scroll bar allows.
TEST_F(HexViewTest, PageDownAndCtrlEndKeepTheCursorInSight) {
    LoadBytes(view_, Pattern(64 * 1024));
    QTest::keyClick(&view_, Qt::Key_PageDown);
    const qsizetype pageRow = view_.Buffer().Cursor() / HexView::kBytesPerRow;
    EXPECT_GT(pageRow, 0);
    EXPECT_FALSE(view_.ByteRect(HexView::Field::Hex, view_.Buffer().Cursor()).isEmpty());

    QTest::keyClick(&view_, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(view_.Buffer().Cursor(), 64 * 1024 - 1);
    EXPECT_EQ(view_.FirstVisibleRow(), view_.verticalScrollBar()->maximum());
    EXPECT_FALSE(view_.ByteRect(HexView::Field::Characters, view_.Buffer().Cursor()).isEmpty());

    QTest::keyClick(&view_, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view_.Buffer().Cursor(), 0);
    EXPECT_EQ(view_.FirstVisibleRow(), 0);
}

// A press at the centre of a byte's rectangle moves the cursor there and activates that field.
TEST_F(HexViewTest, ClickPlacesTheCursorInTheFieldClicked) {
    LoadBytes(view_, Pattern(100));
    QTest::mousePress(view_.viewport(), Qt::LeftButton, {}, view_.ByteRect(HexView::Field::Characters, 37).center());
    EXPECT_EQ(view_.Buffer().Cursor(), 37);
    EXPECT_EQ(view_.ActiveField(), HexView::Field::Characters);

    QTest::mousePress(view_.viewport(), Qt::LeftButton, {}, view_.ByteRect(HexView::Field::Hex, 66).center());
    EXPECT_EQ(view_.Buffer().Cursor(), 66);
    EXPECT_EQ(view_.ActiveField(), HexView::Field::Hex);
}

// Dragging from 40 back to 5 selects 36 bytes, and the cursor follows the mouse. Moving over the
// characters field changes nothing, because the drag began in the hex field. A plain press
// afterwards clears the selection.
TEST_F(HexViewTest, DragWithTheLeftButtonSelectsInTheFieldPressed) {
    LoadBytes(view_, Pattern(100));
    QWidget &viewport = *view_.viewport();
    QTest::mousePress(&viewport, Qt::LeftButton, {}, view_.ByteRect(HexView::Field::Hex, 40).center());
    QTest::mouseMove(&viewport, view_.ByteRect(HexView::Field::Hex, 5).center());
    EXPECT_EQ(view_.Selection(), HexView::ByteRange(5, 36));
    EXPECT_EQ(view_.Buffer().Cursor(), 5);

    QTest::mouseMove(&viewport, view_.ByteRect(HexView::Field::Characters, 90).center());
    QTest::mouseRelease(&viewport, Qt::LeftButton, {}, view_.ByteRect(HexView::Field::Characters, 90).center());
    EXPECT_EQ(view_.Selection(), HexView::ByteRange(5, 36));

    QTest::mousePress(&viewport, Qt::LeftButton, {}, view_.ByteRect(HexView::Field::Characters, 70).center());
    EXPECT_EQ(view_.Selection(), std::nullopt);
    EXPECT_EQ(view_.Buffer().Cursor(), 70);
}

TEST_F(HexViewTest, LoadClearsTheSelection) {
    LoadBytes(view_, Pattern(40));
    QTest::keyClick(&view_, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(view_.Selection());
    LoadBytes(view_, Pattern(40, 1));
    EXPECT_EQ(view_.Selection(), std::nullopt);
}

// The delete leaves 10 bytes, and a selection that covered all 40 is cut down to them.
TEST_F(HexViewTest, SelectionStaysWithinABufferShrunkUnderIt) {
    LoadBytes(view_, Pattern(40));
    QTest::keyClick(&view_, Qt::Key_A, Qt::ControlModifier);
    view_.Buffer().DeleteBytes(10, 30);
    EXPECT_EQ(view_.Selection(), HexView::ByteRange(0, 10));
}

// Spaces draw no glyph, so a character cell's centre shows only its background, while hex cells
// draw digits and are sampled at a corner. The space typed over byte 0 marks it changed without
// altering it and moves the cursor to 1, where the selection starts.
TEST_F(HexViewTest, SelectedBytesArePaintedInTheHighlightColour) {
    LoadBytes(view_, QByteArray(32, ' '));
    QTest::keyClick(&view_, Qt::Key_Tab);
    QTest::keyClick(&view_, Qt::Key_Space);
    ShiftClicks(view_, Qt::Key_Right, 2);
    ASSERT_EQ(view_.Selection(), HexView::ByteRange(1, 3));

    const QImage image = view_.viewport()->grab().toImage();
    const QColor highlight = view_.palette().color(QPalette::Highlight);
    EXPECT_EQ(image.pixelColor(view_.ByteRect(HexView::Field::Characters, 1).center()), highlight);
    EXPECT_EQ(image.pixelColor(view_.ByteRect(HexView::Field::Hex, 2).topLeft()), highlight);
    EXPECT_EQ(image.pixelColor(view_.ByteRect(HexView::Field::Characters, 0).center()), QColor(0xFF, 0xFF, 0xA8));
    EXPECT_EQ(image.pixelColor(view_.ByteRect(HexView::Field::Characters, 4).center()),
              view_.palette().color(QPalette::Base));
}

// Typing a space over a space is enough to mark the byte changed.
TEST_F(HexViewTest, ChangedBytesArePaintedOnLightYellow) {
    LoadBytes(view_, QByteArray(32, ' '));
    QTest::keyClick(&view_, Qt::Key_Tab);
    QTest::keyClick(&view_, Qt::Key_Space);
    ASSERT_TRUE(view_.Buffer().IsChanged(0));

    const QImage image = view_.viewport()->grab().toImage();
    const QRect changed = view_.ByteRect(HexView::Field::Characters, 0);
    const QRect unchanged = view_.ByteRect(HexView::Field::Characters, 5);
    EXPECT_EQ(image.pixelColor(changed.center()), QColor(0xFF, 0xFF, 0xA8));
    EXPECT_EQ(image.pixelColor(unchanged.center()), view_.palette().color(QPalette::Base));
}

// Whether the view keeps focus, the colour expected on the cursor cell's left edge, and the
// palette role expected at the viewport's left edge halfway down.
struct FocusCase {
    std::string name;
    bool focused;
    QColor cursorFrame;
    QPalette::ColorRole viewEdge;
};

class HexViewFocusPaintTest : public HexViewTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(HexViewFocusPaintTest, CursorFrameAndFocusFrameFollowTheFocus) {
    LoadBytes(view_, QByteArray(64, ' '));
    QTest::keyClick(&view_, Qt::Key_Down);
    if (!GetParam().focused) {
        other_.setFocus();
        ASSERT_FALSE(view_.hasFocus());
    }

    const QImage image = view_.viewport()->grab().toImage();
    const QRect cursor = view_.ByteRect(HexView::Field::Hex, view_.Buffer().Cursor());
    // When focused, the cursor frame is navy and viewport column 0 shows the highlight colour.
    // When unfocused, the frame is cyan and column 0 shows the base colour.
    EXPECT_EQ(image.pixelColor(cursor.left(), cursor.center().y()), GetParam().cursorFrame);
    EXPECT_EQ(image.pixelColor(0, image.height() / 2), view_.palette().color(GetParam().viewEdge));
}

INSTANTIATE_TEST_SUITE_P(Focus, HexViewFocusPaintTest,
                         ::testing::Values(FocusCase{"Focused", true, QColor(0x00, 0x00, 0x80), QPalette::Highlight},
                                           FocusCase{"NotFocused", false, QColor(0x00, 0xFF, 0xFF), QPalette::Base}),
                         CaseName());

// Records the view's cursor when the load reads, then runs short.
class ShortStreamWatchingTheCursor : public QBuffer {
public:
    explicit ShortStreamWatchingTheCursor(const QWidget &view) : view_(view) {}
    // Claims one byte more than it holds, so the load expects more than the reads deliver, and the
    // test expects it to throw.
    qint64 size() const override {
        return QBuffer::size() + 1;
    }
    Qt::CursorShape shapeWhileReading = Qt::ArrowCursor;

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        shapeWhileReading = view_.cursor().shape();
        return QBuffer::readData(data, maxSize);
    }

private:
    const QWidget &view_;
};

// The wait cursor must be up while data is read, and the I-beam must return after the throw.
TEST_F(HexViewTest, FailedLoadShowsTheHourGlassThenRestoresTheCursor) {
    view_.setCursor(Qt::IBeamCursor);
    ShortStreamWatchingTheCursor stream(view_);
    stream.setData(Pattern(10));
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));

    EXPECT_THROW(view_.LoadBufferFromStream(stream), BufferError);
    EXPECT_EQ(stream.shapeWhileReading, Qt::WaitCursor);
    EXPECT_EQ(view_.cursor().shape(), Qt::IBeamCursor);
}

// A file that cannot be opened leaves the view with no cursor set and keeps the 40 bytes already
// loaded.
TEST_F(HexViewTest, FailedFileLoadLeavesNoCursorOfItsOwn) {
    LoadBytes(view_, Pattern(40));
    EXPECT_THROW(view_.LoadBufferFromFile("/nonexistent/folder/a.bin"), BufferError);
    EXPECT_FALSE(view_.testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(view_.Buffer().Size(), 40);
}

}  // namespace

namespace {

// Answers the view's dialogs: types each text in turn into the dialog's
// input and presses OK, as often as the dialog refuses, and records the
// reasons it showed. Nothing left to type cancels.
class TypingModals : public ModalRunner {
public:
    // Taken from the front, one for each OK pressed.
    QStringList texts;
    // When set, the index picked in the kind combo box before any typing.
    std::optional<int> findKind;
    QStringList reasons;
    // What the last dialog offered before anything was typed.
    QString offered;
    // Set only by a dialog that has a kind combo box, and -1 until then.
    int offeredKind = -1;

    // Never executes the dialog; it finds children by the object names input, kind and reason.
    // While the dialog refuses a text, accept() leaves the result short of Accepted and the next
    // text is typed. When texts runs out, the result as it stands is returned.
    int Run(QDialog &dialog) override {
        offered = dialog.findChild<QLineEdit *>(QStringLiteral("input"))->text();
        if (auto *kind = dialog.findChild<QComboBox *>(QStringLiteral("kind"))) {
            offeredKind = kind->currentIndex();
            if (findKind) kind->setCurrentIndex(*findKind);
        }
        while (!texts.isEmpty() && dialog.result() != QDialog::Accepted) {
            dialog.findChild<QLineEdit *>(QStringLiteral("input"))->setText(texts.takeFirst());
            dialog.accept();
            const QString reason = dialog.findChild<QLabel *>(QStringLiteral("reason"))->text();
            if (!reason.isEmpty()) reasons.append(reason);
        }
        return dialog.result();
    }
};

// Routes the view's dialogs to modals_ and collects every Notice line in order.
class HexViewCommandTest : public HexViewTest {
protected:
    void SetUp() override {
        HexViewTest::SetUp();
        view_.SetModals(modals_);
        QObject::connect(&view_, &HexView::Notice, [this](const QString &line) { notices_.append(line); });
    }

    // The bytes after a command's keys, through the view's own shortcuts.
    void Keys(QKeyCombination keys) {
        QTest::keyClick(&view_, keys.key(), keys.keyboardModifiers());
    }

    TypingModals modals_;
    QStringList notices_;
};

// 16 MiB ends at 0xFFFFFF, so "0x1000000" is refused as past the end and "abc" as unreadable,
// giving two reasons before the third text is taken. A dialog with nothing typed cancels and
// leaves the cursor on 255.
TEST_F(HexViewCommandTest, GoToTakesHexOrDecimalAndRefusesOffsetsPastTheEnd) {
    LoadBytes(view_, Pattern(16 * kMiB));
    modals_.texts = {QStringLiteral("0x1000000"), QStringLiteral("abc"), QStringLiteral("0xABCDEF")};
    Keys(Qt::CTRL | Qt::Key_G);
    EXPECT_EQ(modals_.reasons.size(), 2);
    EXPECT_EQ(view_.Buffer().Cursor(), 0xABCDEF);
    EXPECT_FALSE(view_.ByteRect(HexView::Field::Hex, 0xABCDEF).isEmpty());

    for (const auto &[text, offset] :
         {std::pair{"12345h", 0x12345}, std::pair{"4660", 4660}, std::pair{" 0Xff ", 255}}) {
        modals_.texts = {QString::fromLatin1(text)};
        Keys(Qt::CTRL | Qt::Key_G);
        EXPECT_EQ(view_.Buffer().Cursor(), offset) << text;
        EXPECT_FALSE(view_.ByteRect(HexView::Field::Hex, offset).isEmpty()) << text;
    }
    modals_.texts.clear();
    Keys(Qt::CTRL | Qt::Key_G);
    EXPECT_EQ(view_.Buffer().Cursor(), 255);
}

// kind is the combo box index: 0 hex, 1 ASCII, 2 UTF-8 and 3 GBK, as the instantiation pairs them.
struct FindCase {
    std::string name;
    int kind;
    QString text;
    QByteArray bytes;
};

class HexViewFindTest : public HexViewCommandTest, public ::testing::WithParamInterface<FindCase> {};

// Three matches: forward from the cursor, F3 on, round the end with a
// notice, Shift+F3 back round the start, each selected with the cursor on
// its first byte.
TEST_P(HexViewFindTest, FindsForwardBackwardAndWrapsRound) {
    QByteArray bytes = Pattern(0x3000);
    for (const qsizetype at : {0x10, 0x1234, 0x2FF0}) bytes.replace(at, GetParam().bytes.size(), GetParam().bytes);
    LoadBytes(view_, bytes);
    const qsizetype length = GetParam().bytes.size();
    const auto selected = [&](qsizetype at) {
        EXPECT_EQ(view_.Buffer().Cursor(), at);
        EXPECT_EQ(view_.Selection(), HexView::ByteRange(at, length));
        EXPECT_FALSE(view_.ByteRect(HexView::Field::Hex, at).isEmpty());
    };
    // Starting at 0x11, just past the first match's start, the first find skips that match, which
    // only the wrap reaches later.
    view_.Buffer().SetCursor(0x11);
    modals_.findKind = GetParam().kind;
    modals_.texts = {GetParam().text};
    Keys(Qt::CTRL | Qt::Key_F);
    selected(0x1234);
    Keys(QKeyCombination(Qt::Key_F3));
    selected(0x2FF0);
    EXPECT_TRUE(notices_.isEmpty());
    Keys(QKeyCombination(Qt::Key_F3));
    selected(0x10);
    EXPECT_EQ(notices_, QStringList{QStringLiteral("查找到达缓存末尾，已从开头继续")});
    Keys(Qt::SHIFT | Qt::Key_F3);
    selected(0x2FF0);
    EXPECT_EQ(notices_.last(), QStringLiteral("查找到达缓存开头，已从末尾继续"));
    Keys(Qt::SHIFT | Qt::Key_F3);
    selected(0x1234);
}

// The same two characters search for six bytes in UTF-8 but four in GBK.
INSTANTIATE_TEST_SUITE_P(
    Patterns, HexViewFindTest,
    ::testing::Values(FindCase{"HexBytes", 0, QStringLiteral("de ADbe EF"), QByteArray::fromHex("DEADBEEF")},
                      FindCase{"Ascii", 1, QStringLiteral("V1.2"), QByteArray("V1.2")},
                      FindCase{"Utf8", 2, QStringLiteral("版本"), QByteArray::fromHex("E78988E69CAC")},
                      FindCase{"Gbk", 3, QStringLiteral("版本"), QByteArray::fromHex("B0E6B1BE")}),
    CaseName());

// The next find offers the text and kind of the last.
TEST_F(HexViewCommandTest, FindRefusesBadPatternsAndReportsNoMatch) {
    // "DE A" has an odd digit count and "XY" is not hex, so there are two reasons. "00 01" is
    // accepted but not found in these bytes, so it is named in a notice while the cursor and
    // selection stay put.
    LoadBytes(view_, Pattern(100));
    modals_.texts = {QStringLiteral("DE A"), QStringLiteral("XY"), QStringLiteral("00 01")};
    Keys(Qt::CTRL | Qt::Key_F);
    EXPECT_EQ(modals_.offered, QString());
    EXPECT_EQ(modals_.offeredKind, 0);
    EXPECT_EQ(modals_.reasons.size(), 2);
    EXPECT_EQ(notices_, QStringList{QStringLiteral("未找到 00 01")});
    EXPECT_EQ(view_.Selection(), std::nullopt);
    EXPECT_EQ(view_.Buffer().Cursor(), 0);

    // findKind is reset so that the combo box is left as offered, which should be kind 2 with
    // "zz".
    modals_.findKind = 2;
    modals_.texts = {QStringLiteral("zz")};
    Keys(Qt::CTRL | Qt::Key_F);
    modals_.findKind.reset();
    Keys(Qt::CTRL | Qt::Key_F);
    EXPECT_EQ(modals_.offered, QStringLiteral("zz"));
    EXPECT_EQ(modals_.offeredKind, 2);
}

// OverwriteByte marks byte 6 as an undo step of its own. "1FF" does not fit a byte, and "a5" fills
// bytes 1 to 17. One Ctrl+Z undoes the whole fill back to 'g' and its lone mark, and a second
// Ctrl+Z leaves nothing to undo.
TEST_F(HexViewCommandTest, FillOfTheSelectionIsMarkedAndUndoneInOneStep) {
    LoadBytes(view_, "ABCDEFGHIJKLMNOPQRST");
    view_.Buffer().OverwriteByte(6, 'g');
    QTest::keyClick(&view_, Qt::Key_Right);
    // Shift with a click extends the selection too.
    QTest::mousePress(view_.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      view_.ByteRect(HexView::Field::Hex, 17).center());
    ASSERT_EQ(view_.Selection(), HexView::ByteRange(1, 17));
    modals_.texts = {QStringLiteral("1FF"), QStringLiteral("a5")};
    Keys(Qt::CTRL | Qt::SHIFT | Qt::Key_F);
    EXPECT_EQ(modals_.reasons.size(), 1);
    EXPECT_EQ(view_.Buffer().Bytes(), "A" + QByteArray(17, '\xA5') + "ST");
    std::vector<qsizetype> filled(17);
    std::iota(filled.begin(), filled.end(), 1);
    EXPECT_EQ(MarkedOffsets(view_.Buffer()), filled);
    EXPECT_EQ(view_.Selection(), HexView::ByteRange(1, 17));

    QTest::keyClick(&view_, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view_.Buffer().Bytes(), "ABCDEFgHIJKLMNOPQRST");
    EXPECT_EQ(MarkedOffsets(view_.Buffer()), std::vector<qsizetype>{6});
    QTest::keyClick(&view_, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view_.Buffer().Bytes(), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_FALSE(view_.Buffer().CanUndo());
}

// With no selection the dialog never opens, so its one text stays unused.
TEST_F(HexViewCommandTest, FillWithoutSelectionOnlySaysSo) {
    LoadBytes(view_, "ABC");
    modals_.texts = {QStringLiteral("00")};
    Keys(Qt::CTRL | Qt::SHIFT | Qt::Key_F);
    EXPECT_EQ(view_.Buffer().Bytes(), "ABC");
    EXPECT_EQ(modals_.texts.size(), 1);
    EXPECT_EQ(notices_, QStringList{QStringLiteral("请先选择要填充的字节")});
}

// Whatever field is active.
TEST_F(HexViewCommandTest, CopiesTheSelectionAsHexTextOrAsRawBytes) {
    // Even with the characters field active, Ctrl+Shift+C copies hex text, and Ctrl+Alt+C copies
    // raw bytes under application/octet-stream.
    LoadBytes(view_, QByteArray::fromHex("4A00FF207E"));
    QTest::keyClick(&view_, Qt::Key_Tab);
    ShiftClicks(view_, Qt::Key_Right, 2);
    Keys(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "4A 00 FF");
    Keys(Qt::CTRL | Qt::ALT | Qt::Key_C);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("application/octet-stream")),
              QByteArray::fromHex("4A00FF"));
}

}  // namespace
