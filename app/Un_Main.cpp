// SPDX-License-Identifier: GPL-3.0-or-later
#include "Un_Main.h"

#include <chrono>

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "BackgroundCrc.h"
#include "CentreOnScreen.h"
#include "ChipOperations.h"
#include "DataBuffer.h"
#include "HexView.h"
#include "Lamp.h"
#include "ModalRunner.h"
#include "ShownText.h"
#include "Un_IC.h"
#include "Un_Tools.h"
#include "Un_ZIFA.h"
#include "Vantu.h"

namespace {

// miConnect's Tag: what the next click does.
constexpr int kNotConnected = 1;
constexpr int kConnected = 2;

// Logged by RunStandardOperation when no chip type is selected.
const QString kSelectChipLine = QStringLiteral("请选择芯片型号...");

// How long the operator pauses before the CRC-32 is computed.
constexpr int kChecksumDelayMs = 200;

// In the order of ImageFormat; the first is the dialogs' default.
const QStringList kImageFilters = {
    QStringLiteral("*.bin (*.bin)"),
    QStringLiteral("Intel HEX (*.hex *.ihx *.ihex)"),
    QStringLiteral("S-record (*.srec *.s19 *.s28 *.s37 *.mot)"),
};
// Matches kImageFilters by index: ChosenFilter's index picks the suffix from here, so both lists
// must keep the same length and order.
const QStringList kImageSuffixes = {QStringLiteral("bin"), QStringLiteral("hex"), QStringLiteral("srec")};

qsizetype ChosenFilter(const QFileDialog &dialog) {
    // indexOf gives -1 for a filter that is not in the list, and the clamp turns that into 0, the
    // .bin entry.
    return std::max<qsizetype>(0, kImageFilters.indexOf(dialog.selectedNameFilter()));
}

// A name typed without an extension gets the chosen filter's.
void FollowChosenFilter(QFileDialog &dialog) {
    dialog.setDefaultSuffix(kImageSuffixes[ChosenFilter(dialog)]);
}

// The name's extension decides; a name without one of ours takes the format
// of the filter the operator chose.
ImageFormat ChosenFormat(const QFileDialog &dialog, const QString &fileName) {
    // An extension decides first: "a.hex" picked under the *.bin filter loads as Intel HEX, while
    // "a.img" under the S-record filter falls back to filter index 2 cast to ImageFormat.
    if (const std::optional<ImageFormat> named = FormatOfFileName(fileName)) return *named;
    return static_cast<ImageFormat>(ChosenFilter(dialog));
}

}  // namespace

// The build order matters: the status bar hooks onto the hex view made in BuildClientArea, and
// FormCreate's connect needs miConnect, LEDWork and Memo1, so it comes last.
TfrmMain::TfrmMain(RunState &state, ModalRunner &modals, QWidget *parent)
    : QMainWindow(parent), state_(state), modals_(modals) {
    setObjectName(QStringLiteral("frmMain"));
    // No maximise hint is set, so the window offers only minimise and close.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(869, 595);
    CentreOnScreen(*this);
    BuildToolBar();
    BuildMenu();
    BuildClientArea();
    BuildStatusBar();
    BuildFileDialogs();
    FormCreate();
}

void TfrmMain::BuildToolBar() {
    auto *bar = addToolBar(QString());
    bar->setObjectName(QStringLiteral("TbLogic"));
    bar->setIconSize({24, 24});
    bar->setMovable(false);
    // A button without a name stands for a separator. None has an action.
    struct Button {
        const char *name;
        QString hint;
        QStyle::StandardPixmap image;
    };
    // Each button shows only an icon and a tooltip; none of them is connected to a handler.
    const Button buttons[] = {
        {"TbBtnLoad", QStringLiteral("装载数据"), QStyle::SP_DialogOpenButton},
        {"TbBtnSave", QStringLiteral("保存数据"), QStyle::SP_DialogSaveButton},
        {nullptr, {}, {}},
        {"TbBtnZoomIn", QStringLiteral("连结设备"), QStyle::SP_DriveNetIcon},
        {"TbBtnZoomFit", QStringLiteral("引脚配置"), QStyle::SP_FileDialogDetailedView},
        {"TbBtnZoomOut", QStringLiteral("写模式"), QStyle::SP_FileDialogListView},
        {"TbBtnCursor1", QStringLiteral("光标1"), QStyle::SP_ArrowLeft},
        {"TbBtnCursor2", QStringLiteral("光标2"), QStyle::SP_ArrowRight},
        {"TbBtnCursor", QStringLiteral("适合光标"), QStyle::SP_ArrowUp},
        {"TbBtnTrigPst", QStringLiteral("转到触发位置"), QStyle::SP_MediaSeekForward},
        {"TbBtnPreEdg", QStringLiteral("转到上一个沿变化"), QStyle::SP_MediaSeekBackward},
        {nullptr, {}, {}},
        {"TbBtnStart", QStringLiteral("开始"), QStyle::SP_MediaPlay},
        {"TbBtnStop", QStringLiteral("停止"), QStyle::SP_MediaStop},
        {nullptr, {}, {}},
    };
    for (const Button &button : buttons) {
        if (button.name == nullptr) {
            bar->addSeparator();
            continue;
        }
        // The icon comes from the current style's standard pixmaps and the text is left empty, so
        // the hint only appears as a tooltip.
        QAction *action = bar->addAction(style()->standardIcon(button.image), QString());
        action->setObjectName(QLatin1String(button.name));
        action->setToolTip(button.hint);
    }
    // The lamp goes after the last separator, at the end of the bar; btnConnectClick lights it on
    // connect and turns it off on disconnect.
    LEDWork = new Lamp(bar);
    LEDWork->setObjectName(QStringLiteral("LEDWork"));
    LEDWork->setToolTip(QStringLiteral("设备运行指示灯"));
    bar->addWidget(LEDWork);
}

QAction *TfrmMain::AddItem(QMenu *menu, const char *name, const QString &caption) {
    QAction *item = menu->addAction(caption);
    // The objectName is what lets findChild and by-name driving reach the item later.
    item->setObjectName(QLatin1String(name));
    return item;
}

QAction *TfrmMain::AddRadioItem(QMenu *menu, QActionGroup *group, const char *name, const QString &caption) {
    QAction *item = AddItem(menu, name, caption);
    item->setCheckable(true);
    // Whether items exclude each other is decided by the group's policy, which BuildMenu sets.
    group->addAction(item);
    return item;
}

// A handler ends in an error box when the buffer operations raise an error;
// nothing is let through to the event loop.
void TfrmMain::RunHandler(void (TfrmMain::*handler)()) {
    // BufferError is caught first so its own Message is shown; any other standard exception shows
    // its what() text, read as local 8-bit.
    try {
        (this->*handler)();
    } catch (const BufferError &error) {
        ShowError(error.Message());
    } catch (const std::exception &error) {
        ShowError(QString::fromLocal8Bit(error.what()));
    }
}

void TfrmMain::BindHandler(QAction *item, void (TfrmMain::*handler)()) {
    // The member pointer is captured by value, and this is the context object, so the connection
    // ends with the window.
    connect(item, &QAction::triggered, this, [this, handler] { RunHandler(handler); });
}

void TfrmMain::BindHandler(QPushButton *button, void (TfrmMain::*handler)()) {
    // Buttons are routed through RunHandler in the same way as menu items, so their errors also
    // end in an error box.
    connect(button, &QPushButton::clicked, this, [this, handler] { RunHandler(handler); });
}

void TfrmMain::BuildMenu() {
    QMenuBar *MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

    // One row per entry, in menu order. A Menu row opens a menu of the bar; a
    // RadioMenu row opens a sub-menu of the current menu, holding the Radio
    // rows after it as one group: at most one of them is checked, and picking
    // the checked one unchecks it. `keep` is the member that holds the item.
    enum class Kind { Menu, RadioMenu, Item, Radio, Separator };
    struct Row {
        Kind kind;
        const char *name;
        QString caption;
        void (TfrmMain::*handler)() = nullptr;
        // Points at the TfrmMain member that gets the created item, so rows can fill fields such
        // as miConnect without a separate lookup.
        QAction *TfrmMain::*keep = nullptr;
    };
    // Rows without a handler, such as SST25VF016B1 and N18, create items that do nothing when
    // picked.
    const Row rows[] = {
        {Kind::Menu, nullptr, QStringLiteral("文件")},
        {Kind::Item, "N2", QStringLiteral("装载文件"), &TfrmMain::btnLoadFileClick},
        {Kind::Item, "N3", QStringLiteral("保存文件"), &TfrmMain::btnSaveFileClick},

        {Kind::Menu, nullptr, QStringLiteral("芯片编程")},
        {Kind::Item, "miConnect", QStringLiteral("连结设备"), &TfrmMain::btnConnectClick, &TfrmMain::miConnect},
        {Kind::Item, "N8", QStringLiteral("容量和速度配置"), &TfrmMain::N8Click},
        {Kind::RadioMenu, "N20", QStringLiteral("配置引脚")},
        {Kind::Radio, "MX25L1", QStringLiteral("MX25L"), &TfrmMain::btnPinMX25LClick},
        {Kind::Radio, "N24CX1", QStringLiteral("24CX_SMBUS"), &TfrmMain::btnPin24CXClick},
        {Kind::Radio, "N10", QStringLiteral("24CX_IO模拟_ZIF座最上面8脚放集成块"), &TfrmMain::N10Click},
        {Kind::RadioMenu, "N21", QStringLiteral("写模式")},
        {Kind::Radio, "miMX25L", QStringLiteral("MX25L"), nullptr, &TfrmMain::miMX25L},
        {Kind::Radio, "SST25VF016B1", QStringLiteral("SST25VF016B")},
        {Kind::Separator, "N9", {}},
        {Kind::Item, "miGetID", QStringLiteral("检测芯片"), &TfrmMain::btnGetIDClick, &TfrmMain::miGetID},
        {Kind::Item, "miEraseIC", QStringLiteral("擦除芯片"), &TfrmMain::btnEraseICClick, &TfrmMain::miEraseIC},
        {Kind::Item, "miICBlank", QStringLiteral("芯片查空"), &TfrmMain::btnICBlankClick, &TfrmMain::miICBlank},
        {Kind::Item, "miReadData", QStringLiteral("读数据"), &TfrmMain::btnReadDataClick, &TfrmMain::miReadData},
        {Kind::Item, "miWriteData", QStringLiteral("写数据"), &TfrmMain::btnWriteDataClick, &TfrmMain::miWriteData},
        {Kind::Item, "miTestData", QStringLiteral("校验数据"), &TfrmMain::btnTestDataClick, &TfrmMain::miTestData},
        {Kind::Item, "miAutoProgram", QStringLiteral("自动编程"), &TfrmMain::btnAutoProgramClick,
         &TfrmMain::miAutoProgram},
        {Kind::Item, "miSmartProgram", QStringLiteral("智能编程"), &TfrmMain::btnSmartProgramClick,
         &TfrmMain::miSmartProgram},

        {Kind::Menu, nullptr, QStringLiteral("系统工具")},
        {Kind::Item, "BOOTLOAD21", QStringLiteral("进入BOOTLOAD2_GOOD"), &TfrmMain::BOOTLOAD21Click},
        {Kind::Item, "BOOTLOAD1", QStringLiteral("进入BOOTLOAD1"), &TfrmMain::btnEnterBootloadClick},
        {Kind::Item, "N7", QStringLiteral("设备自检"), &TfrmMain::btnDevTestClick},
        {Kind::Item, "N17", QStringLiteral("芯片维护"), &TfrmMain::btnAddICClick},
        {Kind::Separator, "N11", {}},
        {Kind::Item, "N12", QStringLiteral("调试测试1"), &TfrmMain::btnFunTestClick},
        {Kind::Item, "miDebugTest2", QStringLiteral("调试测试2"), &TfrmMain::miDebugTest2Click},

        {Kind::Menu, nullptr, QStringLiteral("帮助")},
        {Kind::Item, "N18", QStringLiteral("使用说明")},
        {Kind::Item, "N19", QStringLiteral("关于"), &TfrmMain::N19Click},
    };

    // These carry state from row to row: Item and Separator rows go into the latest Menu, and
    // Radio rows go into the latest RadioMenu and its group. For example, miGetID after the N21
    // group lands back in the chip programming menu.
    QMenu *menu = nullptr;
    QMenu *radioMenu = nullptr;
    QActionGroup *group = nullptr;
    for (const Row &row : rows) {
        QAction *item = nullptr;
        switch (row.kind) {
        case Kind::Menu:
            menu = MainMenu1->addMenu(row.caption);
            break;
        case Kind::RadioMenu:
            radioMenu = menu->addMenu(row.caption);
            radioMenu->setObjectName(QLatin1String(row.name));
            // Each RadioMenu gets its own group, owned by the window, so the pin-mode group and
            // the write-mode group do not clear each other.
            group = new QActionGroup(this);
            // ExclusiveOptional lets the operator uncheck the checked item by picking it again,
            // leaving none checked.
            group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
            break;
        case Kind::Item:
            item = AddItem(menu, row.name, row.caption);
            break;
        case Kind::Radio:
            item = AddRadioItem(radioMenu, group, row.name, row.caption);
            break;
        case Kind::Separator:
            menu->addSeparator()->setObjectName(QLatin1String(row.name));
            break;
        }
        // Menu, RadioMenu and Separator rows create no item, so there is nothing to keep or bind.
        if (item == nullptr) continue;
        // Members stored here are used right after the loop (miConnect, miMX25L) and by
        // SetOperationItemsEnabled, so those rows must keep their keep pointer.
        if (row.keep != nullptr) this->*row.keep = item;
        if (row.handler != nullptr) BindHandler(item, row.handler);
    }
    // btnConnectClick reads this Tag to choose between connecting and disconnecting, so it must be
    // set before FormCreate runs.
    miConnect->setProperty("Tag", kNotConnected);
    // MX25L write mode starts checked; WriteModeMX25LChecked reports this state to the chip
    // operations.
    miMX25L->setChecked(true);
}

void TfrmMain::BuildClientArea() {
    auto *client = new QWidget(this);
    auto *column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *Panel1 = new QFrame(client);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setMinimumHeight(160);
    auto *panelColumn = new QVBoxLayout(Panel1);
    panelColumn->setContentsMargins(1, 1, 1, 1);
    panelColumn->setSpacing(0);
    MPHexEditorEx1 = new HexView(Panel1);
    MPHexEditorEx1->setObjectName(QStringLiteral("MPHexEditorEx1"));
    // The hex view shows its modal dialogs through the same runner as the window.
    MPHexEditorEx1->SetModals(modals_);
    // Notices from the hex view go into the log memo.
    connect(MPHexEditorEx1, &HexView::Notice, this, &TfrmMain::AppendLog);
    // With stretch 1, the hex view takes all the panel's spare height, and the log keeps its fixed
    // 84 pixels.
    panelColumn->addWidget(MPHexEditorEx1, 1);
    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setFixedHeight(84);
    panelColumn->addWidget(Memo1);
    // Panel1 takes the column's spare height, so the gauge and the red label keep their natural
    // heights.
    column->addWidget(Panel1, 1);

    Gauge1 = new QProgressBar(client);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setFixedHeight(17);
    // The 0 to 100 range holds only until an operation calls SetGaugeMaximum.
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    column->addWidget(Gauge1);

    auto *Label4 = new QLabel(QStringLiteral("经测试能读写下列芯片：\nMX25L12845\nMX25L12805\nMX25L6445EM2I\n"
                                             "MX25L3205DM-12G\nSST25VF016B"),
                              client);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setStyleSheet(QStringLiteral("color: red;"));
    column->addWidget(Label4);

    // Service buttons that the window holds but never shows.
    struct Hidden {
        const char *name;
        QString caption;
        void (TfrmMain::*handler)();
    };
    const Hidden hidden[] = {
        {"Button8", QStringLiteral("测试$64"), &TfrmMain::Button8Click},
        {"btnEnterApplication", QStringLiteral("EnterApplication"), &TfrmMain::btnEnterApplicationClick},
        {"Button10", QStringLiteral("引脚测试$88"), &TfrmMain::Button10Click},
        {"Button11", QStringLiteral("检测芯片SPI_CHIP_ID_OLD"), &TfrmMain::Button11Click},
        {"Button12", QStringLiteral("锁存信号$66"), &TfrmMain::Button12Click},
        {"Button14", QStringLiteral("检测芯片SPI_CHIP_ID_90"), &TfrmMain::Button14Click},
        {"Button15", QStringLiteral("检测芯片SPI_CHIP_ID_9F"), &TfrmMain::Button15Click},
        {"Button20", QStringLiteral("测试SPICLK引脚$FD"), &TfrmMain::Button20Click},
    };
    // The buttons are hidden but still bound through RunHandler, so clicking them by objectName
    // runs the handler with the usual error box.
    for (const Hidden &entry : hidden) {
        auto *button = new QPushButton(entry.caption, client);
        button->setObjectName(QLatin1String(entry.name));
        button->hide();
        BindHandler(button, entry.handler);
    }
    // Both lookups rely on the names in the table above; a renamed entry gives findChild no match.
    client->findChild<QPushButton *>(QStringLiteral("btnEnterApplication"))->setEnabled(false);
    client->findChild<QPushButton *>(QStringLiteral("Button12"))->setToolTip(QStringLiteral("NSSMD0 = 0"));

    // The window takes ownership of the client widget.
    setCentralWidget(client);
}

void TfrmMain::BuildStatusBar() {
    QStatusBar *StbInf = statusBar();
    StbInf->setObjectName(QStringLiteral("StbInf"));
    StbInf->setSizeGripEnabled(false);
    // Six panes: the first three hold fixed texts, and the last three are filled by
    // ShowFileInStatus, ShowCursorInStatus and the CRC result.
    const QString texts[] = {QStringLiteral("Kestro编程器"),
                             QStringLiteral("SPI FLASH / I2C EEPROM"),
                             QStringLiteral("USB 全速"),
                             QString(),
                             QString(),
                             QString()};
    // The last pane is as wide as the others: it shows a CRC-32.
    const int widths[] = {150, 150, 150, 150, 150, 150};
    QLabel *panels[6] = {};
    for (int index = 0; index < 6; ++index) {
        auto *panel = new QLabel(texts[index], StbInf);
        panel->setObjectName(QStringLiteral("StbInfPanel%1").arg(index));
        panel->setFixedWidth(widths[index]);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Only the fixed-text panes are centred; the live panes keep the default alignment.
        if (index < 3) {
            panel->setAlignment(Qt::AlignCenter);
        }
        StbInf->addWidget(panel);
        panels[index] = panel;
    }
    filePane_ = panels[3];
    cursorPane_ = panels[4];
    crcPane_ = panels[5];
    crc_ = new BackgroundCrc(this);
    checksumDelay_ = new QTimer(this);
    // Single-shot, and every StartChecksum restarts it, so a burst of edits less than 200 ms apart
    // leads to one run, 200 ms after the last one.
    checksumDelay_->setSingleShot(true);
    checksumDelay_->setInterval(kChecksumDelayMs);
    connect(checksumDelay_, &QTimer::timeout, this, [this] {
        // The range comes from checksummed_, the selection recorded when the delay started, not
        // the current one; with none it is the whole buffer, so a 4096-byte buffer gives
        // Start(bytes, 0, 4096).
        const QByteArray &bytes = MPHexEditorEx1->Buffer().Bytes();
        const HexView::ByteRange range = checksummed_.value_or(HexView::ByteRange{0, bytes.size()});
        crc_->Start(bytes, range.first, range.count);
    });
    connect(crc_, &BackgroundCrc::Finished, this, [this](std::uint32_t crc) {
        // The value is padded to eight hex digits and upper-cased: a CRC of 0x1a2b shows as "CRC32
        // 00001A2B".
        crcPane_->setText(QStringLiteral("CRC32 %1").arg(crc, 8, 16, QLatin1Char('0')).toUpper());
    });
    // These are connected only after crc_ and the timer exist, because both handlers reach
    // StartChecksum, which uses them.
    connect(MPHexEditorEx1, &HexView::CursorChanged, this, &TfrmMain::ShowCursorInStatus);
    connect(MPHexEditorEx1, &HexView::BytesChanged, this, &TfrmMain::StartChecksum);
    // Fills the cursor pane and starts a first checksum of the buffer at startup.
    ShowCursorInStatus();
    StartChecksum();
}

void TfrmMain::ShowFileInStatus() {
    const DataBuffer &buffer = MPHexEditorEx1->Buffer();
    // Only the name part of the path is shown, and the full path goes in the tooltip: "/tmp/a.bin"
    // of 1024 bytes shows "a.bin  1024 字节".
    filePane_->setText(
        QStringLiteral("%1  %2 字节").arg(QFileInfo(buffer.CurrentFileName()).fileName()).arg(buffer.Size()));
    filePane_->setToolTip(buffer.CurrentFileName());
}

// A new selection asks for a new checksum; a cursor that moves with none
// selected leaves the buffer's.
void TfrmMain::ShowCursorInStatus() {
    const std::optional<HexView::ByteRange> selection = MPHexEditorEx1->Selection();
    // The cursor is shown in unpadded upper-case hex, so offset 255 reads "0xFF", and the count is
    // 0 when nothing is selected.
    cursorPane_->setText(QStringLiteral("0x%1  选中 %2")
                             .arg(QString::number(MPHexEditorEx1->Buffer().Cursor(), 16).toUpper())
                             .arg(selection ? selection->count : 0));
    // Two empty optionals compare equal, so moving the cursor without a selection starts no new
    // sum, while any change of start or length does.
    if (selection != checksummed_) {
        StartChecksum();
    }
}

// The sum starts once the operator pauses: a run holds a shared copy of the
// bytes, and an edit during it would copy the whole buffer.
void TfrmMain::StartChecksum() {
    // The range recorded here is the one the timer's handler sums, and the one ShowCursorInStatus
    // compares against.
    checksummed_ = MPHexEditorEx1->Selection();
    // Placeholder text until BackgroundCrc reports Finished.
    crcPane_->setText(QStringLiteral("CRC32 …"));
    crcPane_->setToolTip(checksummed_ ? QStringLiteral("选区的 CRC-32") : QStringLiteral("整个缓存的 CRC-32"));
    // The earlier run is stopped before the delay starts again.
    crc_->Stop();
    checksumDelay_->start();
}

// Both dialogs live as long as the window, so a second use starts from the
// name chosen before.
void TfrmMain::BuildFileDialogs() {
    const auto make = [this](const char *name, const QString &title) {
        auto *dialog = new QFileDialog(this, title);
        dialog->setObjectName(QLatin1String(name));
        // Qt's own widget dialog is used rather than the platform's.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setNameFilters(kImageFilters);
        // Starts on .bin to match the first filter; the filterSelected connection below changes it
        // when the operator picks another filter.
        dialog->setDefaultSuffix(kImageSuffixes[0]);
        connect(dialog, &QFileDialog::filterSelected, dialog, [dialog] { FollowChosenFilter(*dialog); });
        return dialog;
    };
    odOpen = make("odOpen", QStringLiteral("装载文件到缓存"));
    odOpen->setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile lets the dialog accept a name that does not exist; LoadBufferFromFile is then left
    // to deal with it.
    odOpen->setFileMode(QFileDialog::AnyFile);
    // The first use opens in the current working directory; later uses keep where the operator
    // went.
    odOpen->setDirectory(QStringLiteral("."));
    sdSave = make("sdSave", QStringLiteral("保存缓存到文件"));
    sdSave->setAcceptMode(QFileDialog::AcceptSave);
    // No overwrite prompt is shown, so saving over an existing file goes ahead without asking.
    sdSave->setOption(QFileDialog::DontConfirmOverwrite);
    sdSave->selectFile(QStringLiteral("save.bin"));
}

void TfrmMain::FormCreate() {
    Memo1->clear();
    // Tag is still kNotConnected here, so this call tries to connect and logs the outcome into the
    // memo cleared just above.
    btnConnectClick();
    // Defaults: 8192 KB capacity and 64 KB erase blocks. ChipSelected 1 keeps RunStandardOperation
    // from refusing with the select-chip line.
    state_.CapacityKB = 8192;
    state_.EraseBlockKB = 64;
    state_.ChipSelected = 1;
    state_.LargeTransfer = 0;
    // The caption carries the version string given by GetVersionString.
    setWindowTitle(QStringLiteral("Kestro编程器 Version:") + GetVersionString());
}

void TfrmMain::closeEvent(QCloseEvent *event) {
    // The device is closed first, and the close is then always accepted.
    FormCloseQuery();
    event->accept();
}

void TfrmMain::FormCloseQuery() {
    Vantu_CloseDevice();
}

bool TfrmMain::ConnectDevice() {
    // The count is stored in state_.DeviceCount and the last index is opened: with 2 devices,
    // index 1 is opened.
    if (Vantu_GetNumDevices(&state_.DeviceCount) != VANTU_OK) {
        return false;
    }
    if (Vantu_OpenDevice(state_.DeviceCount - 1) != VANTU_OK) {
        return false;
    }
    // A failure to read any device's product string makes the whole connect report failure.
    for (std::int32_t index = 0; index < state_.DeviceCount; ++index) {
        char text[256] = {};
        if (Vantu_GetProductString(index, text, 0) != VANTU_OK) {
            return false;
        }
    }
    return true;
}

void TfrmMain::btnConnectClick() {
    // Tag decides the action: kNotConnected tries to connect, and anything else disconnects. A
    // failed connect leaves Tag unchanged, so the next click tries again.
    if (miConnect->property("Tag").toInt() == kNotConnected) {
        if (ConnectDevice()) {
            AppendLog(QStringLiteral("设备连接成功..."));
            // Which programmer the operations go to, with its texts escaped.
            const std::int32_t opened = state_.DeviceCount - 1;
            AppendLog(QStringLiteral("编程器：") + ProgrammerName(ProductText(opened, VANTU_TEXT_INSTANCE_ID),
                                                                  ProductText(opened, VANTU_TEXT_DISPLAY_NAME)));
            miConnect->setText(QStringLiteral("断开设备"));
            miConnect->setProperty("Tag", kConnected);
            LEDWork->SetLit(true);
        } else {
            AppendLog(QStringLiteral("设备连接失败..."));
        }
        return;
    }
    // Disconnect path: the device is closed and the item text, Tag and lamp all go back to their
    // not-connected state.
    Vantu_CloseDevice();
    miConnect->setText(QStringLiteral("连结设备"));
    miConnect->setProperty("Tag", kNotConnected);
    LEDWork->SetLit(false);
    AppendLog(QStringLiteral("与设备断开连接..."));
}

void TfrmMain::SetOperationItemsEnabled(bool enabled) {
    // miGetID, miConnect and the radio items are not in this list, so they stay enabled while an
    // operation runs.
    for (QAction *item : {miEraseIC, miICBlank, miReadData, miWriteData, miTestData, miAutoProgram, miSmartProgram}) {
        item->setEnabled(enabled);
    }
}

void TfrmMain::EnableOperationItems() {
    SetOperationItemsEnabled(true);
}

void TfrmMain::DisableOperationItems() {
    SetOperationItemsEnabled(false);
}

void TfrmMain::BeginOperation() {
    // Busy is what RefuseWhenBusy checks, so a second operation started during processEvents is
    // turned away.
    state_.Busy = 1;
    setCursor(Qt::WaitCursor);
    DisableOperationItems();
}

void TfrmMain::EndOperation() {
    state_.Busy = 0;
    EnableOperationItems();
    // The wait cursor set in BeginOperation is removed last, after the items are enabled again.
    unsetCursor();
}

bool TfrmMain::RefuseWhenBusy() {
    if (state_.Busy == 0) {
        return false;
    }
    AppendLog(QStringLiteral("系统工作中，请稍候..."));
    return true;
}

void TfrmMain::RunStandardOperation(const QString &banner, const std::function<void()> &work) {
    if (RefuseWhenBusy()) {
        return;
    }
    // ChipSelected 0 means no chip type is chosen, and the operation is refused with a log line.
    if (state_.ChipSelected == 0) {
        AppendLog(kSelectChipLine);
        return;
    }
    RunOperation(banner, work);
}

// RunOperation itself does not check Busy; RunStandardOperation and the other callers must do that
// before calling it.
void TfrmMain::RunOperation(const QString &banner, const std::function<void()> &work) {
    BeginOperation();
    AppendLog(banner);
    // On any exception the busy state and the items are restored before it is rethrown, so
    // RunHandler can still show the error box.
    try {
        work();
    } catch (...) {
        EndOperation();
        throw;
    }
    EndOperation();
}

void TfrmMain::btnLoadFileClick() {
    // The dialog runs through modals_; a cancel or an empty selection leaves the buffer untouched.
    if (modals_.Run(*odOpen) != QDialog::Accepted || odOpen->selectedFiles().isEmpty()) {
        return;
    }
    // Brings the default suffix in line with the filter the operator left chosen, ready for the
    // dialog's next use.
    FollowChosenFilter(*odOpen);
    const QString fileName = odOpen->selectedFiles().constFirst();
    // The format comes from the extension, or else from the chosen filter, as ChosenFormat
    // decides.
    MPHexEditorEx1->LoadBufferFromFile(fileName, ChosenFormat(*odOpen, fileName));
    ShowFileInStatus();
}

void TfrmMain::btnSaveFileClick() {
    if (modals_.Run(*sdSave) != QDialog::Accepted || sdSave->selectedFiles().isEmpty()) {
        return;
    }
    FollowChosenFilter(*sdSave);
    const QString fileName = sdSave->selectedFiles().constFirst();
    MPHexEditorEx1->SaveBufferToFile(fileName, true, ChosenFormat(*sdSave, fileName));
    ShowFileInStatus();
}

void TfrmMain::btnDevTestClick() {
    // The device test window lives on the stack and is shown modally through the runner.
    TfrmDevA window(this);
    modals_.Run(window);
}

void TfrmMain::btnAddICClick() {
    TfrmIC window(modals_);
    // The chip maintenance window is shown only when it reports a connection; otherwise this
    // handler shows nothing.
    if (window.HasConnection()) modals_.Run(window);
}

void TfrmMain::ShowError(const QString &message) {
    // The box is shown modally through the runner, with only an OK button and this window as its
    // parent.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Kestro_QX"), message, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ErrorBox"));
    modals_.Run(box);
}

void TfrmMain::AppendLog(const QString &line) {
    // Each call adds one paragraph at the end of the read-only log.
    Memo1->appendPlainText(line);
}

void TfrmMain::SetGaugeMaximum(int maximum) {
    // Qt animates a range of 0..0 as busy without end; an operation of no
    // steps shows a still, empty gauge instead.
    if (maximum < 1) {
        // A range of 0 to 1 with value 0 shows an empty gauge for maximum 0 or below.
        Gauge1->setRange(0, 1);
        Gauge1->setValue(0);
        return;
    }
    // The minimum stays 0, so for example a maximum of 500 gives a range of 0 to 500.
    Gauge1->setMaximum(maximum);
}

void TfrmMain::SetGaugePosition(int position) {
    Gauge1->setValue(position);
}

void TfrmMain::ProcessPendingMessages() {
    // Lets the window repaint the gauge and log, and handle input, during a long operation; clicks
    // handled here are stopped by RefuseWhenBusy.
    QCoreApplication::processEvents();
}

std::uint32_t TfrmMain::TickCount() {
    using namespace std::chrono;
    // Milliseconds of the steady clock, cut to 32 bits, so the value wraps about every 49.7 days;
    // differences taken in unsigned 32-bit arithmetic stay right across one wrap.
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool TfrmMain::WriteModeMX25LChecked() {
    // The chip operations read the write mode through this ChipHost call rather than from the menu
    // item.
    return miMX25L->isChecked();
}
