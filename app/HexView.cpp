// SPDX-License-Identifier: GPL-3.0-or-later
#include "HexView.h"

#include <algorithm>

#include <QAction>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "HexDialogs.h"
#include "HexSearch.h"

namespace {

// The one pixel size given to both the preferred font and the fallback, so CharWidth and RowHeight
// and with them the whole layout follow from it.
constexpr int kFontPixels = 15;
// Room for the focus frame around the content.
constexpr int kMargin = 2;
// Two digits per byte and one space after every two-byte column but the last.
constexpr int kHexFieldCharacters = 2 * HexView::kBytesPerRow + HexView::kBytesPerRow / 2 - 1;
// A two-byte column plus its trailing space, as in "4142 "; FieldColumnAt divides a character
// index by this, and with 16 bytes per row the hex field is 32 + 8 - 1 = 39 characters wide.
constexpr int kHexColumnCharacters = 5;

// Hex digits alternate between blue and navy by two-byte column; maroon is the text of changed
// bytes over kChangedBackground; aqua draws the edit cursor when the view lacks focus, navy when
// it has it.
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kAqua(0x00, 0xFF, 0xFF);
const QColor kChangedBackground(0xFF, 0xFF, 0xA8);

// The substitute that font matching offers for a missing "Courier New" need
// not be fixed-pitch, so the system's fixed font is taken instead.
QFont ViewFont() {
    QFont font(QStringLiteral("Courier New"));
    font.setPixelSize(kFontPixels);
    // QFontInfo reports the family actually matched, so a differing name means the system
    // substituted another font.
    if (QFontInfo(font).family().compare(font.family(), Qt::CaseInsensitive) == 0) {
        return font;
    }
    QFont fallback = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fallback.setPixelSize(kFontPixels);
    return fallback;
}

// The cast to uchar keeps negative chars as 0..255, so byte -1 becomes 255, "ff", then "FF"; width
// 2 with '0' pads 0x0A to "0A".
QString HexOf(char byte) {
    return QStringLiteral("%1").arg(static_cast<uchar>(byte), 2, 16, QLatin1Char('0')).toUpper();
}

// The nibble must lie in 0..15, as it indexes the 16-character literal directly.
QChar HexDigitOf(int nibble) {
    return QLatin1Char("0123456789ABCDEF"[nibble]);
}

// Bytes 0x20 through 0x7F, both included, are shown as themselves; every other value is shown as a
// dot.
QChar CharacterOf(char byte) {
    const auto value = static_cast<uchar>(byte);
    return value >= 0x20 && value <= 0x7F ? QChar(value) : QLatin1Char('.');
}

std::optional<int> HexDigitValue(QChar character) {
    // toLatin1 gives 0 for characters outside Latin-1, which falls in none of the ranges below and
    // so yields nothing.
    const char latin = character.toLatin1();
    if (latin >= '0' && latin <= '9') {
        return latin - '0';
    }
    if (latin >= 'a' && latin <= 'f') {
        return latin - 'a' + 10;
    }
    if (latin >= 'A' && latin <= 'F') {
        return latin - 'A' + 10;
    }
    return std::nullopt;
}

}  // namespace

// Shows the hour-glass on the view for its life; on the way out, also when an
// operation throws, it redraws the view and puts the previous cursor back. A
// load also brings the cursor, now at the start, into sight; a save leaves the
// view where the operator scrolled it.
class HexView::BusyOperation {
public:
    enum class Kind { Load, Save };

    // WA_SetCursor is read before setCursor changes it, so the destructor knows whether to restore
    // an explicit cursor or unset it and inherit the parent's again.
    BusyOperation(HexView &view, Kind kind)
        : view_(view), kind_(kind), hadOwnCursor_(view.testAttribute(Qt::WA_SetCursor)), previous_(view.cursor()) {
        view_.setCursor(Qt::WaitCursor);
    }
    ~BusyOperation() {
        // For a load, ContentChanged drops the selection, clamps the cursor to the new size,
        // scrolls to it and emits BytesChanged; a half-typed byte would otherwise continue into
        // the new data.
        if (kind_ == Kind::Load) {
            view_.lowNibbleNext_ = false;
            view_.ContentChanged();
        } else {
            view_.viewport()->update();
        }
        if (hadOwnCursor_) {
            view_.setCursor(previous_);
        } else {
            view_.unsetCursor();
        }
    }
    BusyOperation(const BusyOperation &) = delete;
    BusyOperation &operator=(const BusyOperation &) = delete;

private:
    // A reference is enough because each BusyOperation lives on the stack of a view method.
    HexView &view_;
    Kind kind_;
    bool hadOwnCursor_;
    QCursor previous_;
};

HexView::HexView(QWidget *parent) : QAbstractScrollArea(parent) {
    // The font is set first because CharWidth and the row metrics that UpdateScrollBars uses come
    // from it.
    setFont(ViewFont());
    setFocusPolicy(Qt::StrongFocus);
    horizontalScrollBar()->setSingleStep(CharWidth());
    UpdateScrollBars();
    // With ActionsContextMenu the actions that AddCommand adds through addAction form the
    // right-click menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    AddCommand("actGoTo", QStringLiteral("转到偏移..."), QKeySequence(Qt::CTRL | Qt::Key_G), &HexView::GoToOffset);
    AddCommand("actFind", QStringLiteral("查找..."), QKeySequence(Qt::CTRL | Qt::Key_F), &HexView::Find);
    AddCommand("actFindNext", QStringLiteral("查找下一个"), QKeySequence(Qt::Key_F3), &HexView::FindNext);
    AddCommand("actFindPrevious", QStringLiteral("查找上一个"), QKeySequence(Qt::SHIFT | Qt::Key_F3),
               &HexView::FindPrevious);
    AddCommand("actFill", QStringLiteral("填充选区..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F),
               &HexView::FillSelection);
    AddCommand("actCopyHex", QStringLiteral("复制为十六进制文本"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
               &HexView::CopyAsHex);
    AddCommand("actCopyRaw", QStringLiteral("复制原始字节"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C),
               &HexView::CopyRaw);
}

void HexView::SetModals(ModalRunner &modals) {
    modals_ = &modals;
}

void HexView::AddCommand(const char *name, const QString &caption, const QKeySequence &keys,
                         void (HexView::*command)()) {
    // The view parents the action, so it lives as long as the view.
    auto *action = new QAction(caption, this);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(keys);
    // The shortcut fires only while focus is in the view or its children, so several views can
    // share keys.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The objectName set above lets the action be found by name.
    connect(action, &QAction::triggered, this, command);
    addAction(action);
}

void HexView::GoToOffset() {
    GoToDialog dialog(buffer_.Size(), this);
    if (modals_->Run(dialog) == QDialog::Accepted) {
        // MoveCursorTo clamps the offset to the cursor range and ends any selection.
        MoveCursorTo(dialog.Offset());
    }
}

void HexView::Find() {
    // The dialog is seeded with the previous text and kind; only an accepted dialog replaces them.
    FindDialog dialog(findText_, findKind_, this);
    if (modals_->Run(dialog) != QDialog::Accepted) {
        return;
    }
    findBytes_ = dialog.Bytes();
    findText_ = dialog.Input().text();
    findKind_ = dialog.Kind();
    // The search starts at the cursor itself, so a match beginning there is found.
    SearchFrom(buffer_.Cursor(), true);
}

void HexView::FindNext() {
    // Empty bytes mean no find has been accepted yet, so the dialog is asked instead.
    if (findBytes_.isEmpty()) {
        Find();
    } else {
        // One past the cursor, because a found match leaves the cursor on its first byte and
        // searching from there would find it again.
        SearchFrom(buffer_.Cursor() + 1, true);
    }
}

void HexView::FindPrevious() {
    if (findBytes_.isEmpty()) {
        Find();
    } else {
        // One before the cursor, so the match whose first byte is under the cursor is skipped.
        SearchFrom(buffer_.Cursor() - 1, false);
    }
}

void HexView::SearchFrom(qsizetype from, bool forward) {
    const QByteArray &bytes = buffer_.Bytes();
    std::optional<qsizetype> found =
        forward ? FindForward(bytes, findBytes_, from) : FindBackward(bytes, findBytes_, from);
    if (!found) {
        // The wrap-round search covers the whole buffer from the opposite end, so a miss here
        // means there is no match anywhere.
        found = forward ? FindForward(bytes, findBytes_, 0) : FindBackward(bytes, findBytes_, bytes.size());
        if (found) {
            emit Notice(forward ? QStringLiteral("查找到达缓存末尾，已从开头继续")
                                : QStringLiteral("查找到达缓存开头，已从末尾继续"));
        }
    }
    if (!found) {
        emit Notice(QStringLiteral("未找到 %1").arg(QString::fromLatin1(findBytes_.toHex(' ').toUpper())));
        return;
    }
    // The anchor goes on the match's last byte and the cursor on its first: a 4-byte match at 0x10
    // gives anchor 0x13, and Selection returns first 0x10, count 4. PlaceCursor leaves the anchor
    // alone, unlike MoveCursorTo.
    selectionAnchor_ = *found + findBytes_.size() - 1;
    PlaceCursor(*found);
}

void HexView::FillSelection() {
    // The range is taken before the dialog runs.
    const std::optional<ByteRange> selection = Selection();
    if (!selection) {
        emit Notice(QStringLiteral("请先选择要填充的字节"));
        return;
    }
    FillDialog dialog(this);
    if (modals_->Run(dialog) != QDialog::Accepted) {
        return;
    }
    buffer_.FillBytes(selection->first, selection->count, dialog.Value());
    lowNibbleNext_ = false;
    // The selection still covers what the operator chose.
    LayoutChanged();
    emit BytesChanged();
}

void HexView::CopyAsHex() {
    CopySelection(Field::Hex);
}

void HexView::CopyRaw() {
    const ByteRange range = SelectionOrCursorByte();
    // The first byte can lie at or past the end on an empty buffer, or in insert mode with the
    // cursor after the last byte.
    if (range.first >= buffer_.Size()) {
        return;
    }
    auto *data = new QMimeData;
    data->setData(QStringLiteral("application/octet-stream"), buffer_.Bytes().mid(range.first, range.count));
    // The clipboard takes ownership of the QMimeData.
    QGuiApplication::clipboard()->setMimeData(data);
}

DataBuffer &HexView::Buffer() {
    return buffer_;
}

const DataBuffer &HexView::Buffer() const {
    return buffer_;
}

void HexView::LoadBufferFromStream(QIODevice &stream) {
    // Declared before the buffer call so that its destructor runs after it, also when the call
    // throws.
    BusyOperation busy(*this, BusyOperation::Kind::Load);
    buffer_.LoadBufferFromStream(stream);
}

void HexView::SaveBufferToStream(QIODevice &stream) {
    BusyOperation busy(*this, BusyOperation::Kind::Save);
    buffer_.SaveBufferToStream(stream);
}

void HexView::LoadBufferFromFile(const QString &fileName, ImageFormat format) {
    BusyOperation busy(*this, BusyOperation::Kind::Load);
    buffer_.LoadBufferFromFile(fileName, format);
}

void HexView::SaveBufferToFile(const QString &fileName, bool ClearMarks, ImageFormat format) {
    BusyOperation busy(*this, BusyOperation::Kind::Save);
    buffer_.SaveBufferToFile(fileName, ClearMarks, format);
}

bool HexView::InsertMode() const {
    return insertMode_;
}

HexView::Field HexView::ActiveField() const {
    return activeField_;
}

bool HexView::ByteRange::Contains(qsizetype offset) const {
    // The range is half-open: first + count itself is outside.
    return offset >= first && offset < first + count;
}

std::optional<HexView::ByteRange> HexView::Selection() const {
    if (!selectionAnchor_) {
        return std::nullopt;
    }
    const qsizetype first = std::min(*selectionAnchor_, buffer_.Cursor());
    // The clamp to Size() - 1 drops the insert-mode place after the last byte: with anchor 5,
    // cursor 10 and size 8, first is 5, last is 7 and count is 3. On an empty buffer last is -1,
    // so first > last and there is no selection.
    const qsizetype last = std::min(std::max(*selectionAnchor_, buffer_.Cursor()), buffer_.Size() - 1);
    if (first > last) {
        return std::nullopt;
    }
    return ByteRange{first, last - first + 1};
}

qsizetype HexView::RowCount() const {
    // In insert mode the place after the last byte needs a cell: 32 bytes give 2 rows, but 3 in
    // insert mode; an empty buffer still gives 1.
    const qsizetype places = buffer_.Size() + (insertMode_ ? 1 : 0);
    return std::max<qsizetype>(1, (places + kBytesPerRow - 1) / kBytesPerRow);
}

qsizetype HexView::FirstVisibleRow() const {
    // The vertical scroll bar counts rows, so its value is the top data row.
    return verticalScrollBar()->value();
}

HexView::RowText HexView::TextOfRow(qsizetype row) const {
    const qsizetype first = row * kBytesPerRow;
    RowText text;
    text.offset = OffsetText(row);
    const qsizetype end = std::min(first + kBytesPerRow, buffer_.Size());
    for (qsizetype offset = first; offset < end; ++offset) {
        const char byte = buffer_.Bytes()[offset];
        // A space goes before every even column after the first, giving "4142 4344"; a row past
        // the end gets only its offset text.
        if (offset > first && (offset - first) % 2 == 0) {
            text.hex += QLatin1Char(' ');
        }
        text.hex += HexOf(byte);
        text.characters += CharacterOf(byte);
    }
    return text;
}

QString HexView::OffsetText(qsizetype row) const {
    // Padding to OffsetDigits lines all rows up: for 0x1000 bytes the last row starts at 0xFF0, so
    // row 1 reads "0x010".
    return QStringLiteral("0x") +
           QString::number(row * kBytesPerRow, 16).toUpper().rightJustified(OffsetDigits(), QLatin1Char('0'));
}

QRect HexView::ByteRect(Field field, qsizetype offset) const {
    const qsizetype row = offset / kBytesPerRow;
    // The test is > rather than >=, so the partly visible row below the last full one still gets a
    // rectangle; paintEvent draws that extra row too.
    if (row < FirstVisibleRow() || row > FirstVisibleRow() + VisibleRows()) {
        return {};
    }
    const int column = static_cast<int>(offset % kBytesPerRow);
    const int charWidth = CharWidth();
    const int left = kMargin - horizontalScrollBar()->value();
    // The 1 skips the ruler row at the top.
    const int top = kMargin + RowHeight() * static_cast<int>(1 + row - FirstVisibleRow());
    if (field == Field::Hex) {
        // Hex column 5 starts 2*5 + 5/2 = 12 characters into the hex field: ten digits and two
        // separating spaces.
        return QRect(left + HexFieldLeft() + (2 * column + column / 2) * charWidth, top, 2 * charWidth, RowHeight());
    }
    return QRect(left + CharacterFieldLeft() + column * charWidth, top, charWidth, RowHeight());
}

int HexView::CharWidth() const {
    // The width of '0' stands for every character, which holds only for a fixed-pitch font such as
    // ViewFont picks.
    return fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

int HexView::RowHeight() const {
    return fontMetrics().height();
}

int HexView::OffsetDigits() const {
    // The digit count of the last row's starting offset; an empty buffer gives "0" and so at least
    // one digit.
    return static_cast<int>(QString::number((RowCount() - 1) * kBytesPerRow, 16).size());
}

// "0x", the digits and half a character of room on either side.
int HexView::OffsetColumnWidth() const {
    return (3 + OffsetDigits()) * CharWidth();
}

int HexView::HexFieldLeft() const {
    // One character of gap after the offset column.
    return OffsetColumnWidth() + CharWidth();
}

int HexView::CharacterFieldLeft() const {
    // The 39-character hex field plus a two-character gap.
    return HexFieldLeft() + (kHexFieldCharacters + 2) * CharWidth();
}

int HexView::ContentWidth() const {
    // One trailing character of room after the character field.
    return CharacterFieldLeft() + (kBytesPerRow + 1) * CharWidth();
}

int HexView::VisibleRows() const {
    // One row goes to the ruler, and the result stays at least 1 on a short viewport: a height of
    // 404 with 20-pixel rows and a margin of 2 gives 400 / 20 - 1 = 19.
    return std::max(1, (viewport()->height() - 2 * kMargin) / RowHeight() - 1);
}

qsizetype HexView::LastCursorPosition() const {
    // Insert mode allows the place after the last byte, for appending; overwrite mode stops on the
    // last byte, and an empty buffer gives 0 either way.
    return insertMode_ ? buffer_.Size() : std::max<qsizetype>(0, buffer_.Size() - 1);
}

std::optional<HexView::FieldColumn> HexView::FieldColumnAt(int x) const {
    // x is in content coordinates; division truncates toward zero, so a point just left of the
    // field would give character 0, hence the x >= test.
    const int character = (x - HexFieldLeft()) / CharWidth();
    if (x >= HexFieldLeft() && character < kHexFieldCharacters) {
        // The space after a column belongs to the column's second byte.
        const int withinColumn = std::min(character % kHexColumnCharacters, 3);
        return FieldColumn{Field::Hex, character / kHexColumnCharacters * 2 + withinColumn / 2};
    }
    const int column = (x - CharacterFieldLeft()) / CharWidth();
    if (x >= CharacterFieldLeft() && column < kBytesPerRow) {
        return FieldColumn{Field::Characters, column};
    }
    return std::nullopt;
}

std::optional<HexView::ByteHit> HexView::ByteAt(QPoint point) const {
    // Points above this line fall in the margin or the ruler and hit no byte.
    const int dataTop = kMargin + RowHeight();
    const std::optional<FieldColumn> hit = FieldColumnAt(point.x() - kMargin + horizontalScrollBar()->value());
    if (point.y() < dataTop || !hit) {
        return std::nullopt;
    }
    const qsizetype row = FirstVisibleRow() + (point.y() - dataTop) / RowHeight();
    // The offset can lie past the buffer's end; PlaceCursor clamps it.
    return ByteHit{hit->field, row * kBytesPerRow + hit->column};
}

void HexView::LayoutChanged() {
    UpdateScrollBars();
    // Leaving insert mode or shrinking the buffer can leave the cursor past the last allowed
    // place. The selection is not touched here.
    buffer_.SetCursor(std::min(buffer_.Cursor(), LastCursorPosition()));
    EnsureCursorVisible();
    viewport()->update();
    emit CursorChanged();
}

// New bytes under a selection would leave it covering what the operator
// never chose, so every edit and load ends it.
void HexView::ContentChanged() {
    selectionAnchor_.reset();
    LayoutChanged();
    emit BytesChanged();
}

// The vertical bar counts rows, so 16 MiB stay within its int range.
void HexView::UpdateScrollBars() {
    const int visibleRows = VisibleRows();
    // The range stops where the last row reaches the bottom, or at 0 when all rows fit.
    verticalScrollBar()->setRange(0, static_cast<int>(std::max<qsizetype>(0, RowCount() - visibleRows)));
    verticalScrollBar()->setPageStep(visibleRows);
    horizontalScrollBar()->setRange(0, std::max(0, ContentWidth() + 2 * kMargin - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void HexView::EnsureCursorVisible() {
    // The scroll moves only as far as needed: a cursor row above the view becomes the top row, one
    // below becomes the last fully visible row.
    const qsizetype row = buffer_.Cursor() / kBytesPerRow;
    if (row < FirstVisibleRow()) {
        verticalScrollBar()->setValue(static_cast<int>(row));
    } else if (row >= FirstVisibleRow() + VisibleRows()) {
        verticalScrollBar()->setValue(static_cast<int>(row - VisibleRows() + 1));
    }
}

void HexView::PlaceCursor(qsizetype offset) {
    // The anchor stays, so both MoveCursorTo and ExtendSelectionTo build on this; a fresh cursor
    // always starts on a byte's high nibble.
    buffer_.SetCursor(std::clamp<qsizetype>(offset, 0, LastCursorPosition()));
    lowNibbleNext_ = false;
    EnsureCursorVisible();
    viewport()->update();
    emit CursorChanged();
}

void HexView::MoveCursorTo(qsizetype offset) {
    selectionAnchor_.reset();
    PlaceCursor(offset);
}

void HexView::ExtendSelectionTo(qsizetype offset) {
    // The first extension anchors at the cursor's old place, so Shift+Right from 10 selects bytes
    // 10 and 11.
    if (!selectionAnchor_) {
        selectionAnchor_ = buffer_.Cursor();
    }
    PlaceCursor(offset);
}

void HexView::SelectAll() {
    if (buffer_.Size() == 0) {
        return;
    }
    selectionAnchor_ = 0;
    PlaceCursor(buffer_.Size() - 1);
}

// One reserved string and no temporaries per byte: a selection may be the
// whole 16 MiB image.
HexView::ByteRange HexView::SelectionOrCursorByte() const {
    // The cursor byte may lie at Size() in insert mode; callers check for that.
    return Selection().value_or(ByteRange{buffer_.Cursor(), 1});
}

void HexView::CopySelection(Field field) const {
    const ByteRange range = SelectionOrCursorByte();
    if (range.first >= buffer_.Size()) {
        return;
    }
    const QByteArray &bytes = buffer_.Bytes();
    QString text;
    if (field == Field::Hex) {
        // Three characters per byte less the missing last space: two bytes give "DE AD", five
        // characters.
        text.reserve(3 * range.count - 1);
        for (qsizetype offset = range.first; offset < range.first + range.count; ++offset) {
            if (offset > range.first) {
                text += QLatin1Char(' ');
            }
            const auto value = static_cast<uchar>(bytes[offset]);
            text += HexDigitOf(value >> 4);
            text += HexDigitOf(value & 0x0F);
        }
    } else {
        text.reserve(range.count);
        for (qsizetype offset = range.first; offset < range.first + range.count; ++offset) {
            text += CharacterOf(bytes[offset]);
        }
    }
    QGuiApplication::clipboard()->setText(text);
}

void HexView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    // Resizing changes VisibleRows and the viewport width, and both scroll bar ranges depend on
    // them.
    UpdateScrollBars();
}

// Painting reads the scroll bar values itself, so a full repaint replaces scrolling the viewport's
// pixels.
void HexView::scrollContentsBy(int, int) {
    viewport()->update();
}

void HexView::focusInEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusInEvent(event);
    // The edit cursor's colour and the focus frame both depend on focus.
    viewport()->update();
}

void HexView::focusOutEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

bool HexView::focusNextPrevChild(bool) {
    // Returning false makes Qt deliver Tab and Backtab to keyPressEvent.
    return false;
}

void HexView::keyPressEvent(QKeyEvent *event) {
    if (event->matches(QKeySequence::Undo)) {
        UndoEdit();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        // Ctrl+C copies in the form of the field being edited.
        CopySelection(activeField_);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    if (const std::optional<qsizetype> target = NavigationTarget(*event)) {
        // Shift turns any navigation key into a selection extension; without it the selection
        // ends.
        if ((event->modifiers() & Qt::ShiftModifier) != 0) {
            ExtendSelectionTo(*target);
        } else {
            MoveCursorTo(*target);
        }
        return;
    }
    switch (event->key()) {
    case Qt::Key_Insert:
        ToggleInsertMode();
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        SwitchField();
        return;
    case Qt::Key_Delete:
        DeleteAtCursor();
        return;
    case Qt::Key_Backspace:
        DeleteBeforeCursor();
        return;
    default:
        break;
    }
    // Ctrl and Alt combinations are never typed as data, so they reach the base class and the
    // shortcuts.
    const bool commandKey = (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) != 0;
    if (commandKey || !TypeText(event->text())) {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

std::optional<qsizetype> HexView::NavigationTarget(const QKeyEvent &event) const {
    const qsizetype cursor = buffer_.Cursor();
    const qsizetype rowStart = cursor - cursor % kBytesPerRow;
    const qsizetype page = VisibleRows() * kBytesPerRow;
    const bool wholeBuffer = (event.modifiers() & Qt::ControlModifier) != 0;
    switch (event.key()) {
    case Qt::Key_Left:
        // Targets may fall outside the buffer; PlaceCursor clamps them, so Up from 5 gives -11,
        // which ends at 0.
        return cursor - 1;
    case Qt::Key_Right:
        return cursor + 1;
    case Qt::Key_Up:
        return cursor - kBytesPerRow;
    case Qt::Key_Down:
        return cursor + kBytesPerRow;
    case Qt::Key_PageUp:
        return cursor - page;
    case Qt::Key_PageDown:
        return cursor + page;
    case Qt::Key_Home:
        return wholeBuffer ? 0 : rowStart;
    case Qt::Key_End:
        // Without Ctrl, End aims at the row's last column, which the clamp pulls back on a short
        // last row.
        return wholeBuffer ? LastCursorPosition() : rowStart + kBytesPerRow - 1;
    default:
        return std::nullopt;
    }
}

void HexView::ToggleInsertMode() {
    insertMode_ = !insertMode_;
    lowNibbleNext_ = false;
    // A selection made in overwrite mode stays for deleting it in insert mode.
    LayoutChanged();
}

void HexView::SwitchField() {
    activeField_ = activeField_ == Field::Hex ? Field::Characters : Field::Hex;
    lowNibbleNext_ = false;
    viewport()->update();
}

void HexView::DeleteRange(qsizetype first, qsizetype count) {
    buffer_.DeleteBytes(first, count);
    // The cursor lands on the first byte after the removed range, now at `first`.
    buffer_.SetCursor(first);
    lowNibbleNext_ = false;
    ContentChanged();
}

// Delete and Backspace remove the selection when there is one, else the byte
// at or before the cursor; in overwrite mode they do nothing.
void HexView::DeleteAtCursor() {
    if (!insertMode_) {
        return;
    }
    if (const std::optional<ByteRange> selection = Selection()) {
        DeleteRange(selection->first, selection->count);
    } else if (buffer_.Cursor() < buffer_.Size()) {
        DeleteRange(buffer_.Cursor(), 1);
    }
}

void HexView::DeleteBeforeCursor() {
    if (!insertMode_) {
        return;
    }
    if (const std::optional<ByteRange> selection = Selection()) {
        DeleteRange(selection->first, selection->count);
    } else if (buffer_.Cursor() > 0) {
        DeleteRange(buffer_.Cursor() - 1, 1);
    }
}

bool HexView::TypeText(const QString &text) {
    // Only single characters are typed; returning false passes the key on to the base class.
    if (text.size() != 1) {
        return false;
    }
    if (activeField_ == Field::Hex) {
        const std::optional<int> digit = HexDigitValue(text[0]);
        if (digit) {
            TypeHexDigit(*digit);
        }
        return digit.has_value();
    }
    const char16_t character = text[0].unicode();
    // The character field accepts 0x20 through 0x7E; 0x7F is refused here, although CharacterOf
    // shows it as itself.
    if (character < 0x20 || character >= 0x7F) {
        return false;
    }
    TypeCharacter(static_cast<char>(character));
    return true;
}

// The first digit of a byte sets its high nibble (inserting the byte in
// insert mode), the second its low nibble and moves on.
void HexView::TypeHexDigit(int digit) {
    const qsizetype cursor = buffer_.Cursor();
    if (insertMode_ && !lowNibbleNext_) {
        buffer_.InsertBytes(cursor, QByteArray(1, static_cast<char>(digit << 4)));
    } else if (cursor < buffer_.Size()) {
        const int old = static_cast<uchar>(buffer_.Bytes()[cursor]);
        // In overwrite mode, byte 0x3C with 'A' becomes 0xAC; then '5' makes it 0xA5 and the
        // cursor moves on. In insert mode 'A' inserts 0xA0, and the second digit takes this branch
        // for that byte.
        const int value = lowNibbleNext_ ? (old & 0xF0) | digit : (digit << 4) | (old & 0x0F);
        buffer_.OverwriteByte(cursor, static_cast<char>(value));
    } else {
        return;
    }
    // ContentChanged leaves lowNibbleNext_ alone, so the flag read next is the one from before
    // this digit; MoveCursorTo then resets it.
    ContentChanged();
    if (lowNibbleNext_) {
        MoveCursorTo(cursor + 1);
    } else {
        lowNibbleNext_ = true;
    }
}

void HexView::TypeCharacter(char character) {
    const qsizetype cursor = buffer_.Cursor();
    if (insertMode_) {
        buffer_.InsertBytes(cursor, QByteArray(1, character));
    } else if (cursor < buffer_.Size()) {
        buffer_.OverwriteByte(cursor, character);
    } else {
        return;
    }
    ContentChanged();
    // Moving on after each character lets typing run across bytes, and in insert mode past the
    // end.
    MoveCursorTo(cursor + 1);
}

void HexView::UndoEdit() {
    if (!buffer_.CanUndo()) {
        return;
    }
    buffer_.Undo();
    lowNibbleNext_ = false;
    ContentChanged();
}

void HexView::mousePressEvent(QMouseEvent *event) {
    const std::optional<ByteHit> hit = ByteAt(event->position().toPoint());
    if (!hit) {
        return;
    }
    // Shift+click extends only within the active field; otherwise the click picks the field and
    // ends the selection.
    if ((event->modifiers() & Qt::ShiftModifier) != 0 && hit->field == activeField_) {
        ExtendSelectionTo(hit->offset);
        return;
    }
    activeField_ = hit->field;
    MoveCursorTo(hit->offset);
}

// Only the field the drag started in counts: its columns do not line up with
// the other field's.
void HexView::mouseMoveEvent(QMouseEvent *event) {
    if ((event->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    const std::optional<ByteHit> hit = ByteAt(event->position().toPoint());
    // Without a selection, movement still over the cursor's byte is ignored, so a click with a
    // small jitter selects nothing.
    if (!hit || hit->field != activeField_ || (!selectionAnchor_ && hit->offset == buffer_.Cursor())) {
        return;
    }
    ExtendSelectionTo(hit->offset);
}

void HexView::paintEvent(QPaintEvent *) {
    QPainter painter(viewport());
    painter.setFont(font());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    painter.fillRect(
        QRect(kMargin - horizontalScrollBar()->value(), kMargin, OffsetColumnWidth(), viewport()->height()),
        palette().color(QPalette::Button));
    PaintRuler(painter);
    // The +1 draws the partly visible row below, matching ByteRect.
    const qsizetype lastRow = std::min(RowCount(), FirstVisibleRow() + VisibleRows() + 1);
    const std::optional<ByteRange> selection = Selection();
    for (qsizetype row = FirstVisibleRow(); row < lastRow; ++row) {
        PaintRow(painter, row, selection);
    }
    PaintEditCursor(painter);
    if (hasFocus()) {
        PaintFocusFrame(painter);
    }
}

void HexView::PaintRuler(QPainter &painter) const {
    const int left = kMargin - horizontalScrollBar()->value();
    painter.fillRect(QRect(left, kMargin, ContentWidth(), RowHeight()), palette().color(QPalette::Button));
    painter.setPen(Qt::black);
    const int charWidth = CharWidth();
    for (int column = 0; column < kBytesPerRow; ++column) {
        const QString number = QString::number(column, 16).toUpper();
        const int hexLeft = left + HexFieldLeft() + (2 * column + column / 2) * charWidth;
        painter.drawText(QRect(hexLeft, kMargin, 2 * charWidth, RowHeight()), Qt::AlignRight | Qt::AlignVCenter,
                         number);
        const int characterLeft = left + CharacterFieldLeft() + column * charWidth;
        painter.drawText(QRect(characterLeft, kMargin, charWidth, RowHeight()), Qt::AlignCenter, number);
    }
}

void HexView::PaintRow(QPainter &painter, qsizetype row, const std::optional<ByteRange> &selection) const {
    const int top = kMargin + RowHeight() * static_cast<int>(1 + row - FirstVisibleRow());
    const QRect offsetRect(kMargin - horizontalScrollBar()->value(), top, OffsetColumnWidth(), RowHeight());
    // The offset cell of the cursor's row is highlighted.
    if (row == buffer_.Cursor() / kBytesPerRow) {
        painter.fillRect(offsetRect, palette().color(QPalette::Dark));
        painter.setPen(palette().color(QPalette::HighlightedText));
    } else {
        painter.setPen(Qt::black);
    }
    painter.drawText(offsetRect, Qt::AlignCenter, OffsetText(row));
    const qsizetype end = std::min((row + 1) * kBytesPerRow, buffer_.Size());
    for (qsizetype offset = row * kBytesPerRow; offset < end; ++offset) {
        PaintByte(painter, offset, selection && selection->Contains(offset));
    }
}

void HexView::PaintByte(QPainter &painter, qsizetype offset, bool selected) const {
    const char byte = buffer_.Bytes()[offset];
    const QRect hexRect = ByteRect(Field::Hex, offset);
    const QRect characterRect = ByteRect(Field::Characters, offset);
    // Columns pair up: bytes 0 and 1 are blue, 2 and 3 navy, 4 and 5 blue again.
    const bool evenColumn = (offset % kBytesPerRow) / 2 % 2 == 0;
    QColor hexPen = evenColumn ? kBlue : kNavy;
    QColor characterPen = palette().color(QPalette::Text);
    if (selected || buffer_.IsChanged(offset)) {
        // Selection takes precedence over the changed-byte marking.
        const QColor background = selected ? palette().color(QPalette::Highlight) : kChangedBackground;
        painter.fillRect(hexRect, background);
        painter.fillRect(characterRect, background);
        hexPen = characterPen = selected ? palette().color(QPalette::HighlightedText) : kMaroon;
    }
    painter.setPen(hexPen);
    painter.drawText(hexRect, Qt::AlignLeft | Qt::AlignVCenter, HexOf(byte));
    painter.setPen(characterPen);
    painter.drawText(characterRect, Qt::AlignLeft | Qt::AlignVCenter, QString(CharacterOf(byte)));
}

// A frame round the byte in overwrite mode, a bar before it in insert mode.
void HexView::PaintEditCursor(QPainter &painter) const {
    const QColor colour = hasFocus() ? kNavy : kAqua;
    for (const Field field : {Field::Hex, Field::Characters}) {
        // In insert mode at the end, this rectangle lies just after the last byte, so the bar
        // shows where appended bytes go.
        const QRect rect = ByteRect(field, buffer_.Cursor());
        if (rect.isEmpty()) {
            continue;
        }
        if (insertMode_) {
            painter.fillRect(QRect(rect.topLeft(), QSize(2, rect.height())), colour);
        } else {
            painter.setPen(colour);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(rect.adjusted(0, 0, -1, -1));
        }
    }
}

void HexView::PaintFocusFrame(QPainter &painter) const {
    painter.setPen(palette().color(QPalette::Highlight));
    painter.setBrush(Qt::NoBrush);
    // Shrinking by one pixel keeps the right and bottom edges inside the viewport.
    painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
}
