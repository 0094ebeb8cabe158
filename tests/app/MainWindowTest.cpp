// SPDX-License-Identifier: GPL-3.0-or-later
// The main window under the offscreen platform, driven by the names of its
// controls, against in-process simulators through the shipped library.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "DataBuffer.h"
#include "HexView.h"
#include "ImageFormats.h"
#include "Lamp.h"
#include "MainWindowFixture.h"
#include "ModalRunner.h"
#include "QtPrinters.h"
#include "Simulator.h"
#include "Un_Main.h"
#include "WireTraffic.h"

namespace {

using named_cases::PrintTo;

// The line the window logs after a successful connection, naming the simulated programmer; tests
// that connect expect it as the second log entry.
const QString kProgrammerLine = QStringLiteral("编程器：kestro-sim-0 (Kestro USB Programmer (simulated))");

// Expected results of OperationItemsEnabled, one flag for each of the kOperationItems operation
// items, so one comparison checks every item at once.
const std::vector<bool> kAllEnabled(kOperationItems, true);
const std::vector<bool> kAllDisabled(kOperationItems, false);

// With no simulator started, the connect attempt at startup fails, so the log holds only the
// failure line and the connect item keeps its connect caption.
TEST_F(MainWindowTest, StartsWithoutProgrammer) {
    TfrmMain &window = Window();
    EXPECT_EQ(Log(), QStringList{QStringLiteral("设备连接失败...")});
    EXPECT_EQ(Item("miConnect")->text(), QStringLiteral("连结设备"));
    EXPECT_EQ(Item("miConnect")->property("Tag").toInt(), 1);
    EXPECT_FALSE(Find<Lamp>("LEDWork")->IsLit());
    // The test program carries no version record.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestro编程器 Version:0.0.0.0"));
    // The state defaults checked here are 8192 KB capacity, 64 KB erase block, a selected chip, no
    // large transfer and first block 1; later tests change single fields and rely on these for the
    // rest.
    EXPECT_EQ(state_.CapacityKB, 8192);
    EXPECT_EQ(state_.EraseBlockKB, 64);
    EXPECT_EQ(state_.ChipSelected, 1);
    EXPECT_EQ(state_.LargeTransfer, 0);
    EXPECT_EQ(state_.FirstBlock, 1);
    // A failed connection does not disable the operation items; only a failed identify does, as
    // the Ids cases show.
    EXPECT_EQ(OperationItemsEnabled(), kAllEnabled);
}

// The simulator must be running before Window() builds the window, because the window connects
// while it is built.
TEST_F(MainWindowTest, StartsConnectedToTheProgrammer) {
    StartProgrammer();
    Window();
    // The programmer the operations go to follows the connection's line.
    EXPECT_EQ(Log(), (QStringList{QStringLiteral("设备连接成功..."), kProgrammerLine}));
    EXPECT_EQ(Item("miConnect")->text(), QStringLiteral("断开设备"));
    // The Tag property moves between 1 and 2 with the caption, so 2 goes with the disconnect
    // caption and 1 with the connect caption.
    EXPECT_EQ(Item("miConnect")->property("Tag").toInt(), 2);
    EXPECT_TRUE(Find<Lamp>("LEDWork")->IsLit());
    EXPECT_EQ(state_.DeviceCount, 1);
}

// Picking the same item alternates between disconnecting and connecting, driven by the item's Tag.
TEST_F(MainWindowTest, ConnectToggle) {
    sim::Simulator &simulator = StartProgrammer();
    Window();
    Pick("miConnect");
    EXPECT_EQ(Log().last(), QStringLiteral("与设备断开连接..."));
    EXPECT_EQ(Item("miConnect")->text(), QStringLiteral("连结设备"));
    EXPECT_FALSE(Find<Lamp>("LEDWork")->IsLit());
    Pick("miConnect");
    // Reconnecting appends the same two lines as the startup connection, so the last two log
    // entries are compared.
    EXPECT_EQ(Log().mid(Log().size() - 2), (QStringList{QStringLiteral("设备连接成功..."), kProgrammerLine}));
    EXPECT_TRUE(Find<Lamp>("LEDWork")->IsLit());

    // Disconnecting always succeeds; connecting to nothing leaves the toggle.
    simulator.Stop();
    Pick("miConnect");
    Pick("miConnect");
    // The log so far has five entries: two from startup, one for the first disconnect and two for
    // the reconnect. Index 5 therefore begins with this round's disconnect line, followed by the
    // failed connect.
    EXPECT_EQ(Log().mid(5), (QStringList{QStringLiteral("与设备断开连接..."), QStringLiteral("设备连接失败...")}));
    EXPECT_EQ(Item("miConnect")->text(), QStringLiteral("连结设备"));
    EXPECT_EQ(Item("miConnect")->property("Tag").toInt(), 1);
    EXPECT_FALSE(Find<Lamp>("LEDWork")->IsLit());
}

// One identify scenario: the ID the simulated chip reports, whether the echo is corrupted, and the
// log, item, probe and capacity results the window must show.
struct IdentifyCase {
    const char *name;
    std::optional<std::uint16_t> id;  // nullopt: no programmer
    bool wrongEcho;
    // Only the lines after the identify banner; the test adds the banner itself.
    std::vector<const char *> lines;  // after the banner
    bool itemsEnabled;
    // Whether the window sends the JEDEC probe frame after the identify frame; only the accepted
    // ID does.
    bool probed;
    // The capacity in KB after identify; 8192 means the startup default was kept.
    std::int32_t capacityKB;
};

const char *const kNoIdLine = "芯片没有返回ID(24Cxx EEPROM没有ID)，请设置容量；当前容量仍为8192KB";

// Value-parameterised fixture, so each IdentifyCase runs against a fresh window and simulator.
class IdentifyThroughWindow : public MainWindowTest, public ::testing::WithParamInterface<IdentifyCase> {};

// No chip table in the working folder: the JEDEC code sizes the chip.
TEST_P(IdentifyThroughWindow, LogsTheIdAndGatesTheOperationItems) {
    const IdentifyCase &test = GetParam();
    // The ID goes into the chip model low byte first. For example, 0x1234 becomes {0x34, 0x12}.
    // Without an ID, value_or(0) still builds a model, but no simulator is started with it.
    const sim::ChipModel chip{
        "custom",
        sim::ChipKind::SpiNor,
        65536,
        65536,
        {0xC2, 0x20, 0x18},
        {static_cast<std::uint8_t>(test.id.value_or(0) & 0xFF), static_cast<std::uint8_t>(test.id.value_or(0) >> 8)}};
    // The faults and recording are set after the simulator starts and before the window exists, so
    // the recorded traffic starts clean.
    if (test.id) {
        StartProgrammer(chip);
        simulator_->firmware().SetFaults({.wrongEcho = test.wrongEcho});
        simulator_->firmware().SetRecording(true);
    }
    Window();
    Pick("miGetID");
    // After the connection's line, and the programmer's when one connected.
    QStringList lines{QStringLiteral("------------------- 检测芯片 -------------------")};
    for (const char *line : test.lines) lines.append(QString::fromUtf8(line));
    // The connection lines come before the banner: two of them when a programmer answered (success
    // plus programmer line), one failure line otherwise.
    EXPECT_EQ(Log().mid(test.id ? 2 : 1), lines);
    EXPECT_EQ(OperationItemsEnabled(), test.itemsEnabled ? kAllEnabled : kAllDisabled);
    // A corrupted echo leaves LastChipId at 0 even though the chip reported 0x1234.
    EXPECT_EQ(state_.LastChipId, test.wrongEcho ? 0 : test.id.value_or(0));
    EXPECT_EQ(state_.CapacityKB, test.capacityKB);
    EXPECT_EQ(state_.EraseBlockKB, 64);
    if (test.id) {
        std::vector<sim::Message> frames{kIdentifyFrame};
        // The probe frame follows the identify frame only when the ID was accepted; IDs of FFFF or
        // 0000 and a bad echo stop after one frame.
        if (test.probed) frames.push_back(kJedecProbeFrame);
        EXPECT_EQ(simulator_->firmware().Received(), frames);
    }
    // Every case, failures included, must clear Busy and restore the arrow cursor.
    EXPECT_EQ(state_.Busy, 0);
    EXPECT_EQ(Window().cursor().shape(), Qt::ArrowCursor);
}

// Only id1234 is sized from the JEDEC code. FFFF and 0000 count as no ID, keep 8192 KB and disable
// the items, and so do a bad echo and a missing programmer.
INSTANTIATE_TEST_SUITE_P(
    Ids, IdentifyThroughWindow,
    ::testing::Values(IdentifyCase{"id1234",
                                   0x1234,
                                   false,
                                   {"芯片ID是:1234", "找不到芯片表icdata.db",
                                    "芯片型号:未知(按JEDEC容量码) 容量:16384KB 块大小:64KB"},
                                   true,
                                   true,
                                   16384},
                      IdentifyCase{"idFFFF", 0xFFFF, false, {"芯片ID是:FFFF", kNoIdLine}, false, false, 8192},
                      IdentifyCase{"id0000", 0x0000, false, {"芯片ID是:0000", kNoIdLine}, false, false, 8192},
                      IdentifyCase{"wrongEcho", 0x1234, true, {"读取芯片ID错误..."}, false, false, 8192},
                      IdentifyCase{"noDevice", std::nullopt, false, {"未连接到设备..."}, false, false, 8192}),
    CaseName());

TEST_F(MainWindowTest, IdentifyWithTheSeedTableSizesTheNextRead) {
    // The window looks for the chip table under this name in the working folder, so copying the
    // seed table there makes identify name the chip instead of falling back to the JEDEC code.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRO_SEED_TABLE), QStringLiteral("icdata.db")));
    sim::Simulator &simulator = StartProgrammer();
    Window();
    Pick("miGetID");
    const QString sized = Log().last();
    EXPECT_TRUE(sized.startsWith(QStringLiteral("芯片型号:MX25L12845"))) << sized.toStdString();
    EXPECT_TRUE(sized.endsWith(QStringLiteral(" 容量:16384KB 块大小:64KB"))) << sized.toStdString();
    // The size line is last, and the ID line is the one before it; 17C2 is the default simulator
    // chip's ID.
    EXPECT_EQ(Log().at(Log().size() - 2), QStringLiteral("芯片ID是:17C2"));
    EXPECT_EQ(state_.CapacityKB, 16384);

    // The capacity that identify applied, 16384 KB, sizes this read, so the whole simulated image
    // arrives: 16 × 1024 × 1024 bytes.
    Pick("miReadData");
    const std::vector<std::uint8_t> image = simulator.firmware().Image();
    EXPECT_EQ(Buffer().Size(), 16 * 1024 * 1024);
    EXPECT_EQ(Buffer().Bytes(), Bytes(image, image.size()));
}

// A size the programmer cannot address is named and not applied.
TEST_F(MainWindowTest, IdentifyLeavesTheCapacityOfAChipBeyondReach) {
    // This chip's JEDEC code gives 32768 KB, twice the 16384 KB limit shown in the log line.
    StartProgrammer(*sim::FindChipModel("MX25L25635F"));
    Window();
    // Values that differ from the defaults, so the test can tell that identify left them in place
    // rather than resetting them.
    state_.CapacityKB = 2048;
    state_.EraseBlockKB = 32;
    Pick("miGetID");
    EXPECT_EQ(Log().last(),
              QStringLiteral("芯片型号:未知(按JEDEC容量码) 容量:32768KB 块大小:64KB，超过编程器的16384KB上限，"
                             "未采用；当前容量仍为2048KB"));
    EXPECT_EQ(state_.CapacityKB, 2048);
    EXPECT_EQ(state_.EraseBlockKB, 32);
    // Naming an oversize chip still counts as a good identify, so the items stay enabled.
    EXPECT_EQ(OperationItemsEnabled(), kAllEnabled);
}

TEST_F(MainWindowTest, OnlyAGoodIdentifyEnablesTheItemsAgain) {
    Window();
    // Without a programmer, identify fails and disables every operation item.
    Pick("miGetID");
    ASSERT_EQ(OperationItemsEnabled(), kAllDisabled);
    StartProgrammer();
    Pick("miConnect");
    // A successful reconnect alone does not enable the items again.
    EXPECT_EQ(OperationItemsEnabled(), kAllDisabled);
    Pick("miGetID");
    EXPECT_TRUE(Log().contains(QStringLiteral("芯片ID是:17C2")));
    EXPECT_EQ(state_.LastChipId, 0x17C2);
    EXPECT_EQ(OperationItemsEnabled(), kAllEnabled);
}

// Both guards reject the pick before any traffic: Busy logs the wait line for identify and read
// alike, and ChipSelected 0 logs the select-chip line. The buffer therefore stays empty.
TEST_F(MainWindowTest, BusyAndUnselectedChipHoldOperationsOff) {
    StartProgrammer();
    Window();
    state_.Busy = 1;
    Pick("miGetID");
    Pick("miReadData");
    state_.Busy = 0;
    state_.ChipSelected = 0;
    Pick("miReadData");
    EXPECT_EQ(Log().mid(2),
              (QStringList{QStringLiteral("系统工作中，请稍候..."), QStringLiteral("系统工作中，请稍候..."),
                           QStringLiteral("请选择芯片型号...")}));
    EXPECT_EQ(Buffer().Size(), 0);
}

TEST_F(MainWindowTest, ReadsTheChipIntoTheHexView) {
    sim::Simulator &simulator = StartProgrammer();
    Window();
    // 1 KB keeps the read to two 512-byte units, which ReadTraffic(2, 1) and the gauge maximum of
    // 2 both describe.
    state_.CapacityKB = 1;
    simulator.firmware().SetRecording(true);
    Pick("miReadData");
    EXPECT_EQ(Log().mid(2), (QStringList{QStringLiteral("------------------- 读取模式 -------------------"),
                                         QStringLiteral("正在读取数据，请稍等..."), QStringLiteral("读取数据已完成..."),
                                         QStringLiteral("用时:0秒")}));
    // Only the first 1024 bytes of the simulator's image are expected, matching the 1 KB capacity.
    EXPECT_EQ(Buffer().Bytes(), Bytes(simulator.firmware().Image(), 1024));
    // A buffer filled by a read starts unmodified.
    EXPECT_FALSE(Buffer().Modified());
    EXPECT_EQ(simulator.firmware().Received(), ReadTraffic(2, 1));
    // The gauge counts units. Maximum and value are both 2 once the read finishes.
    EXPECT_EQ(Find<QProgressBar>("Gauge1")->maximum(), 2);
    EXPECT_EQ(Find<QProgressBar>("Gauge1")->value(), 2);
    EXPECT_EQ(state_.Busy, 0);
    EXPECT_EQ(OperationItemsEnabled(), kAllEnabled);
    EXPECT_EQ(Window().cursor().shape(), Qt::ArrowCursor);
}

TEST_F(MainWindowTest, FailedReadStillShowsWhatArrived) {
    sim::Simulator &simulator = StartProgrammer();
    Window();
    // 4 KB is eight 512-byte units. Dropping unit 3 leaves the 1024 bytes that had arrived, two
    // units, in the buffer.
    state_.CapacityKB = 4;
    simulator.firmware().SetFaults({.dropAtUnit = 3});
    Pick("miReadData");
    EXPECT_EQ(Buffer().Bytes(), Bytes(simulator.firmware().Image(), 1024));
    // The elapsed-time line is still logged after the failure, and Busy and the items are
    // restored.
    EXPECT_TRUE(Log().last().startsWith(QStringLiteral("用时:")));
    EXPECT_EQ(OperationItemsEnabled(), kAllEnabled);
    EXPECT_EQ(state_.Busy, 0);
}

TEST_F(MainWindowTest, OtherCommandsRunBetweenTwoUnits) {
    StartProgrammer();
    Window();
    // 2 KB gives four units, enough that the zero-delay timer fires while the read is running its
    // event loop between units.
    state_.CapacityKB = 2;
    std::optional<bool> readItemEnabledMeanwhile;
    std::optional<Qt::CursorShape> cursorMeanwhile;
    // The timer runs inside the read's event loop. Picking from here shows what the window allows
    // mid-read: the read item is disabled and the cursor is the wait cursor.
    QTimer::singleShot(0, &Window(), [&] {
        readItemEnabledMeanwhile = Item("miReadData")->isEnabled();
        cursorMeanwhile = Window().cursor().shape();
        Pick("miGetID");
        Pick("miReadData");
    });
    Pick("miReadData");
    ASSERT_TRUE(readItemEnabledMeanwhile.has_value());
    EXPECT_FALSE(*readItemEnabledMeanwhile);
    EXPECT_EQ(cursorMeanwhile, Qt::WaitCursor);
    const QStringList log = Log();
    // The busy answer falls between the read's start and end lines, which proves it was logged
    // during the read.
    const auto busy = log.indexOf(QStringLiteral("系统工作中，请稍候..."));
    EXPECT_GT(busy, log.indexOf(QStringLiteral("正在读取数据，请稍等...")));
    EXPECT_LT(busy, log.indexOf(QStringLiteral("读取数据已完成...")));
    // The disabled read item did nothing; only the identify answered "busy".
    EXPECT_EQ(log.count(QStringLiteral("系统工作中，请稍候...")), 1);
    // The interrupted read still completes all 2048 bytes.
    EXPECT_EQ(Buffer().Size(), 2048);
}

// The largest image the program handles, end to end.
TEST_F(MainWindowTest, ReadsAWhole16MiBChip) {
    sim::Simulator &simulator = StartProgrammer();
    Window();
    state_.CapacityKB = 16384;
    Pick("miReadData");
    // 16384 KB fills the whole simulated image. The gauge ends at 16384 × 1024 / 512 = 32768
    // units.
    const std::vector<std::uint8_t> image = simulator.firmware().Image();
    EXPECT_EQ(Buffer().Bytes(), Bytes(image, image.size()));
    EXPECT_EQ(Log().at(Log().size() - 2), QStringLiteral("读取数据已完成..."));
    EXPECT_EQ(Find<QProgressBar>("Gauge1")->value(), 32768);
}

// The length that every read header announces, with the buffer size and the second-to-last log
// line that follow from it.
struct HeaderCase {
    const char *name;
    std::uint32_t length;
    // CapacityKB 2 means four units. Each unit that announces 300 bytes contributes 300, giving 4
    // × 300 = 1200. A refused length leaves the buffer empty.
    qsizetype bufferSize;
    const char *outcome;
};

class ReadHeaderThroughWindow : public MainWindowTest, public ::testing::WithParamInterface<HeaderCase> {};

// Whatever length the header announces is read; lengths the library refuses end the read.
TEST_P(ReadHeaderThroughWindow, ShowsWhatTheHeadersAnnounced) {
    const HeaderCase &test = GetParam();
    sim::Simulator &simulator = StartProgrammer();
    Window();
    state_.CapacityKB = 2;
    // The fault overrides the length in each header the firmware sends, replacing the true unit
    // size.
    simulator.firmware().SetFaults({.headerLength = test.length});
    Pick("miReadData");
    EXPECT_EQ(Buffer().Size(), test.bufferSize);
    EXPECT_EQ(Log().at(Log().size() - 2), QString::fromUtf8(test.outcome));
    EXPECT_EQ(OperationItemsEnabled(), kAllEnabled);
}

// 300 is accepted even though it is below the unit size, while 0 and 8193 end the read with the
// failure line.
INSTANTIATE_TEST_SUITE_P(Lengths, ReadHeaderThroughWindow,
                         ::testing::Values(HeaderCase{"length300", 300, 4 * 300, "读取数据已完成..."},
                                           HeaderCase{"length0", 0, 0, "读数据失败..."},
                                           HeaderCase{"length8193", 8193, 0, "读数据失败..."}),
                         CaseName());

// Closing the window or disconnecting in the middle of a read lets the read
// finish on the pipes it already has, and nothing breaks.
TEST_F(MainWindowTest, CloseAndDisconnectDuringARead) {
    sim::Simulator &simulator = StartProgrammer();
    Window();
    state_.CapacityKB = 4;
    // Fires during the read's event loop. It disconnects and closes the window mid-read, yet the
    // read must still deliver all 4096 bytes and clear Busy.
    QTimer::singleShot(0, &Window(), [&] {
        Pick("miConnect");
        Window().close();
    });
    Pick("miReadData");
    EXPECT_FALSE(Window().isVisible());
    EXPECT_EQ(Buffer().Bytes(), Bytes(simulator.firmware().Image(), 4096));
    const QStringList log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("与设备断开连接...")));
    // The completion line is second to last because the elapsed-time line follows it.
    EXPECT_EQ(log.at(log.size() - 2), QStringLiteral("读取数据已完成..."));
    EXPECT_EQ(state_.Busy, 0);
}

TEST_F(MainWindowTest, LoadsAndSavesFilesThroughTheDialogs) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString source = folder.filePath(QStringLiteral("source.bin"));
    // 3000 bytes of pattern; not a multiple of the 512-byte unit, so a load cannot depend on unit
    // alignment.
    const QByteArray content = Bytes(Pattern(3000), 3000);
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Window();
    // Kept to show that loading, saving and cancelling add nothing to the log.
    const QStringList logAtStart = Log();

    // Choose answers the next modal file dialog with this path. N2 is the load item and N3 the
    // save item.
    modals_.answer = Choose(source);
    Pick("N2");
    EXPECT_EQ(Buffer().Bytes(), content);
    // Loading records the source path as the buffer's current file, which the later save and
    // cancel steps build on.
    EXPECT_EQ(Buffer().CurrentFileName(), source);

    const QString target = folder.filePath(QStringLiteral("target.bin"));
    modals_.answer = Choose(target);
    Pick("N3");
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), content);

    // Cancelled dialogs change nothing; the handlers never log.
    modals_.answer = nullptr;
    Pick("N2");
    Pick("N3");
    // The cancelled save leaves the current file name at the last saved target.
    EXPECT_EQ(Buffer().CurrentFileName(), target);
    EXPECT_EQ(Log(), logAtStart);
    EXPECT_TRUE(modals_.messages.isEmpty());
}

// A read first fills the buffer, so the test can check that failed loads and saves leave those
// bytes untouched.
TEST_F(MainWindowTest, BufferErrorsEndInAnErrorBox) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    StartProgrammer();
    Window();
    state_.CapacityKB = 1;
    Pick("miReadData");
    const QByteArray before = Buffer().Bytes();

    const QString missing = folder.filePath(QStringLiteral("missing.bin"));
    modals_.answer = Choose(missing);
    Pick("N2");
    ASSERT_EQ(modals_.messages.size(), 1);
    // The open error names the path and then starts a parenthesised reason on a new CRLF line;
    // only that prefix is checked.
    EXPECT_TRUE(modals_.messages[0].startsWith(QStringLiteral("Cannot open %1.\r\n(").arg(missing)))
        << modals_.messages[0].toStdString();
    EXPECT_EQ(Buffer().Bytes(), before);

    // A file can't be created below a plain file.
    const QString plain = folder.filePath(QStringLiteral("plain"));
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The path puts a plain file where a folder should be, so creating save.bin must fail.
    modals_.answer = Choose(plain + QStringLiteral("/save.bin"));
    Pick("N3");
    ASSERT_EQ(modals_.messages.size(), 2);
    EXPECT_TRUE(modals_.messages[1].startsWith(QStringLiteral("Cannot create file \"")))
        << modals_.messages[1].toStdString();
    EXPECT_EQ(Buffer().Bytes(), before);
}

TEST_F(MainWindowTest, FileDialogsKeepTheirSettingsAndLastName) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Window();
    auto *odOpen = Find<QFileDialog>("odOpen");
    auto *sdSave = Find<QFileDialog>("sdSave");
    EXPECT_EQ(odOpen->windowTitle(), QStringLiteral("装载文件到缓存"));
    EXPECT_EQ(sdSave->windowTitle(), QStringLiteral("保存缓存到文件"));
    const QStringList filters = {QStringLiteral("*.bin (*.bin)"), QStringLiteral("Intel HEX (*.hex *.ihx *.ihex)"),
                                 QStringLiteral("S-record (*.srec *.s19 *.s28 *.s37 *.mot)")};
    EXPECT_EQ(odOpen->nameFilters(), filters);
    EXPECT_EQ(sdSave->nameFilters(), filters);
    EXPECT_EQ(odOpen->selectedNameFilter(), filters[0]);
    EXPECT_EQ(sdSave->selectedNameFilter(), filters[0]);
    // The open dialog starts in the current working folder, and the save dialog offers save.bin.
    EXPECT_EQ(odOpen->directory().absolutePath(), QDir::current().absolutePath());
    EXPECT_EQ(QFileInfo(sdSave->selectedFiles().value(0)).fileName(), QStringLiteral("save.bin"));
    // Saving over an existing file asks no question; tests that save twice to the same path depend
    // on this.
    EXPECT_TRUE(sdSave->testOption(QFileDialog::DontConfirmOverwrite));

    const QString target = folder.filePath(QStringLiteral("first.bin"));
    modals_.answer = Choose(target);
    Pick("N3");
    QString offeredNext;
    // This answer only records the name the dialog offers and then cancels, so nothing is written.
    modals_.answer = [&](QDialog &dialog) {
        offeredNext = static_cast<QFileDialog &>(dialog).selectedFiles().value(0);
        return int(QDialog::Rejected);
    };
    Pick("N3");
    EXPECT_EQ(offeredNext, target);
    ASSERT_EQ(modals_.dialogs.size(), 2u);
    // Both saves were shown the same dialog object, which is how the last name carries over.
    EXPECT_EQ(modals_.dialogs[0], modals_.dialogs[1]);
}

// Picking the checked item of a radio group leaves the group with none.
TEST_F(MainWindowTest, RadioGroupsToggle) {
    Window();
    QAction *mx25l = Item("MX25L1");
    QAction *smbus = Item("N24CX1");
    QAction *ioEmulation = Item("N10");
    // N10 is the third item of the pin group, checked here only to show that none starts checked.
    EXPECT_FALSE(mx25l->isChecked() || smbus->isChecked() || ioEmulation->isChecked());
    mx25l->trigger();
    smbus->trigger();
    EXPECT_FALSE(mx25l->isChecked());
    EXPECT_TRUE(smbus->isChecked());
    smbus->trigger();
    EXPECT_FALSE(mx25l->isChecked() || smbus->isChecked() || ioEmulation->isChecked());

    // The write-mode group starts with its first item checked, unlike the pin group, and follows
    // the same toggling rule.
    QAction *writeMx25l = Item("miMX25L");
    QAction *writeSst = Item("SST25VF016B1");
    EXPECT_TRUE(writeMx25l->isChecked());
    writeSst->trigger();
    EXPECT_FALSE(writeMx25l->isChecked());
    writeSst->trigger();
    EXPECT_FALSE(writeMx25l->isChecked() || writeSst->isChecked());
}

TEST_F(MainWindowTest, ControlsCarryTheirNamesAndCaptions) {
    TfrmMain &window = Window();
    EXPECT_EQ(window.objectName(), QStringLiteral("frmMain"));
    // Fixed startup size with maximise turned off and minimise kept.
    EXPECT_EQ(window.size(), QSize(869, 595));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);

    const std::pair<const char *, const char *> items[] = {{"N2", "装载文件"},
                                                           {"N3", "保存文件"},
                                                           {"N8", "容量和速度配置"},
                                                           {"MX25L1", "MX25L"},
                                                           {"N24CX1", "24CX_SMBUS"},
                                                           {"N10", "24CX_IO模拟_ZIF座最上面8脚放集成块"},
                                                           {"miMX25L", "MX25L"},
                                                           {"SST25VF016B1", "SST25VF016B"},
                                                           {"miGetID", "检测芯片"},
                                                           {"miEraseIC", "擦除芯片"},
                                                           {"miICBlank", "芯片查空"},
                                                           {"miReadData", "读数据"},
                                                           {"miWriteData", "写数据"},
                                                           {"miTestData", "校验数据"},
                                                           {"miAutoProgram", "自动编程"},
                                                           {"miSmartProgram", "智能编程"},
                                                           {"BOOTLOAD21", "进入BOOTLOAD2_GOOD"},
                                                           {"BOOTLOAD1", "进入BOOTLOAD1"},
                                                           {"N7", "设备自检"},
                                                           {"N17", "芯片维护"},
                                                           {"N12", "调试测试1"},
                                                           {"miDebugTest2", "调试测试2"},
                                                           {"N18", "使用说明"},
                                                           {"N19", "关于"}};
    // Each mismatch is reported with the object name, so one run lists every wrong caption.
    for (const auto &[name, caption] : items) {
        EXPECT_EQ(Item(name)->text(), QString::fromUtf8(caption)) << name;
    }
    EXPECT_TRUE(Item("N9")->isSeparator());
    EXPECT_TRUE(Item("N11")->isSeparator());
    EXPECT_EQ(Find<QMenu>("N20")->title(), QStringLiteral("配置引脚"));
    EXPECT_EQ(Find<QMenu>("N21")->title(), QStringLiteral("写模式"));

    const std::pair<const char *, const char *> hints[] = {
        {"TbBtnLoad", "装载数据"},           {"TbBtnSave", "保存数据"},   {"TbBtnZoomIn", "连结设备"},
        {"TbBtnZoomFit", "引脚配置"},        {"TbBtnZoomOut", "写模式"},  {"TbBtnCursor1", "光标1"},
        {"TbBtnCursor2", "光标2"},           {"TbBtnCursor", "适合光标"}, {"TbBtnTrigPst", "转到触发位置"},
        {"TbBtnPreEdg", "转到上一个沿变化"}, {"TbBtnStart", "开始"},      {"TbBtnStop", "停止"}};
    for (const auto &[name, hint] : hints) {
        EXPECT_EQ(Item(name)->toolTip(), QString::fromUtf8(hint)) << name;
    }
    EXPECT_EQ(Find<Lamp>("LEDWork")->toolTip(), QStringLiteral("设备运行指示灯"));
    EXPECT_EQ(Find<QToolBar>("TbLogic")->iconSize(), QSize(24, 24));

    for (const char *name :
         {"Button8", "btnEnterApplication", "Button10", "Button11", "Button12", "Button14", "Button15", "Button20"}) {
        // These buttons exist, found by name, but stay hidden; btnEnterApplication is disabled as
        // well.
        EXPECT_FALSE(Find<QPushButton>(name)->isVisible()) << name;
    }
    EXPECT_FALSE(Find<QPushButton>("btnEnterApplication")->isEnabled());

    EXPECT_EQ(
        Find<QLabel>("Label4")->text(),
        QStringLiteral("经测试能读写下列芯片：\nMX25L12845\nMX25L12805\nMX25L6445EM2I\nMX25L3205DM-12G\nSST25VF016B"));
    EXPECT_EQ(Find<QPlainTextEdit>("Memo1")->height(), 84);
    EXPECT_EQ(Find<QProgressBar>("Gauge1")->height(), 17);
    QList<QLabel *> panels = Find<QStatusBar>("StbInf")->findChildren<QLabel *>();
    std::vector<int> widths;
    for (QLabel *panel : panels) {
        widths.push_back(panel->width());
    }
    // Six status panels, each 150 pixels wide, in child order.
    EXPECT_EQ(widths, (std::vector<int>{150, 150, 150, 150, 150, 150}));
}

// The man page quotes every caption an operator picks, so a menu item or a
// hex view command added without a word there fails here.
TEST_F(MainWindowTest, ManPageQuotesEveryMenuCaption) {
    QFile page(QStringLiteral(KESTRO_QX_MAN_PAGE));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << page.errorString().toStdString();
    // The page is read as UTF-8 so that the Chinese captions match the QString captions.
    const QString text = QString::fromUtf8(page.readAll());

    // The walk starts from the menu bar and from the hex view's own actions.
    QList<QAction *> actions = Window().menuBar()->actions() + Find<HexView>("MPHexEditorEx1")->actions();
    QStringList captions;
    // Breadth-first walk: each sub-menu's actions join the end of the queue, so nested menus are
    // reached at any depth. Separators are skipped because they have no caption.
    while (!actions.isEmpty()) {
        QAction *action = actions.takeFirst();
        if (action->isSeparator()) continue;
        captions.append(action->text());
        if (QMenu *menu = action->menu()) actions.append(menu->actions());
    }
    // The walk reaches into the sub-menus and the hex view's own commands.
    ASSERT_TRUE(captions.contains(QStringLiteral("24CX_SMBUS")) && captions.contains(QStringLiteral("转到偏移...")));
    for (const QString &caption : captions) {
        EXPECT_TRUE(text.contains(caption)) << caption.toStdString();
    }
}

// The window is connected here, and closing still succeeds at once.
TEST_F(MainWindowTest, ClosingTheWindowAlwaysCloses) {
    StartProgrammer();
    TfrmMain &window = Window();
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
}

}  // namespace

namespace {

// The extension decides in any case; a name without one of ours takes the
// filter chosen in the dialog. A refused file leaves the buffer.
TEST_F(MainWindowTest, ImageFormatsFollowTheExtensionOrTheChosenFilter) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // 0x10020 bytes is 65568, the size shown in the file pane; it runs just past 64 KiB.
    const QByteArray image = Bytes(Pattern(0x10020), 0x10020);
    const QString hexFile = folder.filePath(QStringLiteral("FW.HEX"));
    {
        QFile file(hexFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(EncodeImage(ImageFormat::IntelHex, image));
    }
    Window();
    modals_.answer = Choose(hexFile);
    Pick("N2");
    EXPECT_EQ(Buffer().Bytes(), image);
    // The file pane shows the bare file name, two spaces and the byte count.
    EXPECT_EQ(Find<QLabel>("StbInfPanel3")->text(), QStringLiteral("FW.HEX  65568 字节"));

    // Saves through a dialog answer that picks filter index 0 (raw bin) or 2 (S-record) and a
    // name, then returns the bytes of the file the buffer now names.
    const auto saveAs = [&](const QString &name, int filter) {
        // name and filter are captured by value, so each answer keeps its own pair.
        modals_.answer = [&, name, filter](QDialog &dialog) {
            auto &files = static_cast<QFileDialog &>(dialog);
            files.selectNameFilter(files.nameFilters()[filter]);
            files.selectFile(folder.filePath(name));
            return int(QDialog::Accepted);
        };
        Pick("N3");
        QFile saved(Buffer().CurrentFileName());
        EXPECT_TRUE(saved.open(QIODevice::ReadOnly));
        return saved.readAll();
    };
    // The chosen filter's extension is added to a name typed without one.
    EXPECT_EQ(saveAs(QStringLiteral("plain"), 2), EncodeImage(ImageFormat::SRecord, image));
    EXPECT_EQ(Buffer().CurrentFileName(), folder.filePath(QStringLiteral("plain.srec")));
    // .S19 is one of ours, so the file is written as S-record even with the bin filter chosen.
    EXPECT_EQ(saveAs(QStringLiteral("named.S19"), 0), EncodeImage(ImageFormat::SRecord, image));
    // .ihex is written as Intel HEX even though the S-record filter was chosen.
    EXPECT_EQ(saveAs(QStringLiteral("named.ihex"), 2), EncodeImage(ImageFormat::IntelHex, image));
    // .txt is not one of ours, so the chosen bin filter writes the raw bytes unchanged.
    EXPECT_EQ(saveAs(QStringLiteral("raw.txt"), 0), image);
    EXPECT_EQ(Find<QLabel>("StbInfPanel3")->text(), QStringLiteral("raw.txt  65568 字节"));

    const QString broken = folder.filePath(QStringLiteral("broken.mot"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("S00600004844521B\nS1050001AA55FB\n");
    }
    modals_.answer = Choose(broken);
    Pick("N2");
    // The only message names the file, the line and the reason, and the buffer keeps both the
    // previous bytes and the previous file name.
    EXPECT_EQ(modals_.messages, QStringList{broken + QStringLiteral(": line 2: bad checksum")});
    EXPECT_EQ(Buffer().Bytes(), image);
    EXPECT_EQ(Buffer().CurrentFileName(), folder.filePath(QStringLiteral("raw.txt")));
}

// The CRC-32 is computed after the events that changed what it covers.
TEST_F(MainWindowTest, StatusPanesShowTheCursorSelectionAndCrc) {
    Window();
    auto *view = Find<HexView>("MPHexEditorEx1");
    QLabel *cursorPane = Find<QLabel>("StbInfPanel4");
    QLabel *crcPane = Find<QLabel>("StbInfPanel5");
    // Nine ASCII bytes whose CRC-32 is the standard check value CBF43926.
    LoadBuffer("123456789");
    EXPECT_EQ(cursorPane->text(), QStringLiteral("0x0  选中 0"));
    // The CRC pane updates later than the cursor pane, so it is polled with qWaitFor, not read at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return crcPane->text() == QStringLiteral("CRC32 CBF43926"); }))
        << crcPane->text().toStdString();

    view->setFocus();
    // Right moves the cursor to 0x1, and Shift+Right extends a selection to 0x2, covering two
    // bytes.
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(cursorPane->text(), QStringLiteral("0x2  选中 2"));
    // "23"
    EXPECT_TRUE(QTest::qWaitFor([&] { return crcPane->text() == QStringLiteral("CRC32 13792798"); }))
        << crcPane->text().toStdString();

    QTest::keyClick(view, Qt::Key_Right);
    // Moving right again and typing two hex digits edits the buffer, which changes the bytes the
    // CRC covers, so the pane must update.
    QTest::keyClicks(view, "41");
    EXPECT_TRUE(QTest::qWaitFor([&] { return crcPane->text() == QStringLiteral("CRC32 901BA554"); }))
        << crcPane->text().toStdString();
}

}  // namespace
