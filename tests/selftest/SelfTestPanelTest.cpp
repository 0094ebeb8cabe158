// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include "CaseName.h"
#include "MainWindowFixture.h"
#include "SelfTestState.h"
#include "Un_ZIFA.h"
#include "WireTraffic.h"

namespace {

using named_cases::PrintTo;

// Drives the self-test panel of the main window through its check boxes, then checks the boxes'
// states and the frames a recording programmer simulator receives. Connect starts the recording
// programmer, builds the window and clears what it sent, so a test sees only the panel's own
// frames. Panel builds the panel once per test, and TakeFrames turns each received frame back into
// its six state bytes and empties the record. Parameterised suites cover the bit each switch owns,
// the two supply boxes that keep exactly one checked, and the select-all boxes whose pin boxes
// each send a frame before the final one.
QString PinBoxName(int pin) {
    return QStringLiteral("cbZIF%1").arg(pin, 2, 10, QLatin1Char('0'));
}

// Inclusive at both ends: PinBoxNames(1, 19) gives the 19 names cbZIF01 to cbZIF19, and a first
// greater than last gives an empty list.
std::vector<QString> PinBoxNames(int first, int last) {
    std::vector<QString> names;
    for (int pin = first; pin <= last; ++pin) names.push_back(PinBoxName(pin));
    return names;
}

// The main window connected to a recording programmer, and the panel made
// as the main window makes it.
class SelfTestPanelTest : public MainWindowTest {
protected:
    // Recording is switched on before Window() builds the window. Whatever the window sent while
    // it was built is cleared afterwards, so later checks count only frames the panel sends.
    void Connect() {
        StartProgrammer().firmware().SetRecording(true);
        Window();
        simulator_->firmware().ClearReceived();
    }

    // Made on first use, with the main window as its parent, and kept in panel_ for the rest of
    // the test, so every Box lookup searches the same panel.
    TfrmDevA &Panel() {
        if (!panel_) {
            panel_ = std::make_unique<TfrmDevA>(&Window());
            panel_->show();
        }
        return *panel_;
    }

    // A missing box is reported as a test failure naming it, and null is returned.
    QCheckBox *Box(const QString &name) {
        auto *box = Panel().findChild<QCheckBox *>(name);
        EXPECT_NE(box, nullptr) << name.toStdString();
        return box;
    }
    void Click(const QString &name) {
        Box(name)->click();
    }
    // Clicks in list order. The order matters in the supply and select-all cases, where a later
    // click can undo an earlier one.
    void Click(const std::vector<QString> &names) {
        for (const QString &name : names) Click(name);
    }

    // The state bytes of every frame received since the last call; each must
    // be a well-formed self-test frame.
    std::vector<SelfTestBytes> TakeFrames() {
        // A frame of any size other than 8 is reported and skipped. For the rest, bytes 1 to 6 are
        // the state, and the whole frame must equal what SelfTestMessage builds from them, which
        // also checks the first byte and the trailing check byte.
        std::vector<SelfTestBytes> states;
        for (const sim::Message &frame : simulator_->firmware().Received()) {
            EXPECT_EQ(frame.size(), 8u);
            if (frame.size() != 8u) continue;
            const SelfTestBytes state{frame[1], frame[2], frame[3], frame[4], frame[5], frame[6]};
            EXPECT_EQ(frame, SelfTestMessage(state));
            states.push_back(state);
        }
        // Emptied so that the next call starts after these frames.
        simulator_->firmware().ClearReceived();
        return states;
    }

    std::unique_ptr<TfrmDevA> panel_;
};

TEST_F(SelfTestPanelTest, OpensFromTheToolsMenuFreshAndFromZeroedStateEachTime) {
    Connect();
    std::vector<sim::Message> atShow;
    std::vector<sim::Message> afterClick;
    std::vector<bool> pin1CheckedAtShow;
    // The dialog's handler records whether pin 1 was checked at show and what reached the
    // programmer by then, and clicks pin 1 once. It then clears the record and closes with
    // Button1, so anything received after that came from closing.
    modals_.answer = [&](QDialog &dialog) {
        dialog.show();
        pin1CheckedAtShow.push_back(dialog.findChild<QCheckBox *>(QStringLiteral("cbZIF01"))->isChecked());
        atShow = simulator_->firmware().Received();
        dialog.findChild<QCheckBox *>(QStringLiteral("cbZIF01"))->click();
        afterClick = simulator_->firmware().Received();
        simulator_->firmware().ClearReceived();
        dialog.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        return dialog.result();
    };

    // Two openings, each clicking pin 1 once: the second must again show pin 1 unchecked and send
    // exactly the pin 1 bit, 0x01 in byte 2, with every other state byte zero.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        Pick("N7");
        EXPECT_TRUE(atShow.empty());
        // The expected frame is 0x88, the six state bytes, then 0xCD, which the CRC test gives as
        // the check byte of state 00 01 00 00 00 00.
        EXPECT_EQ(afterClick, (std::vector<sim::Message>{{0x88, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xCD}}));
    }
    EXPECT_EQ(pin1CheckedAtShow, (std::vector<bool>{false, false}));
    EXPECT_TRUE(modals_.messages.isEmpty());
    // Empty because the handler cleared the record before Button1, so closing sends nothing.
    EXPECT_TRUE(simulator_->firmware().Received().empty());
}

TEST_F(SelfTestPanelTest, WindowNamesAndFixedBoxes) {
    Connect();
    EXPECT_EQ(Panel().objectName(), QStringLiteral("frmDevA"));
    EXPECT_EQ(Panel().windowTitle(), QStringLiteral("编程器自检"));
    EXPECT_TRUE(Panel().isModal());
    EXPECT_FALSE(Panel().windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(Panel().windowFlags() & Qt::WindowCloseButtonHint);
    // These widgets are only checked to exist.
    for (const char *name : {"gbZIF", "Shape1", "Shape2", "Label1", "Label7"}) {
        EXPECT_NE(Panel().findChild<QWidget *>(QLatin1String(name)), nullptr) << name;
    }

    struct Fixed {
        const char *name;
        const char *caption;
        int tag;
        bool checked;
    };
    // The pin 20 and pin 40 boxes and the pin 20 ground box are fixed. Their tags 20, 40 and 0 are
    // among those that UnknownTagTest shows change no state bytes.
    for (const Fixed &fixed : {Fixed{"cbZIF20", "ZIF20", 20, false}, Fixed{"cbZIF40", "ZIF40", 40, false},
                               Fixed{"cbZIFGND20", "20脚接GND", 0, true}}) {
        SCOPED_TRACE(fixed.name);
        QCheckBox *box = Box(QLatin1String(fixed.name));
        EXPECT_EQ(box->text(), QString::fromUtf8(fixed.caption));
        EXPECT_EQ(box->property("Tag"), QVariant(fixed.tag));
        EXPECT_EQ(box->isChecked(), fixed.checked);
        EXPECT_FALSE(box->isEnabled());
        // Toggled from code while disabled; the TakeFrames check below shows that no frame follows
        // a change to any fixed box.
        box->setChecked(!fixed.checked);
    }
    EXPECT_TRUE(TakeFrames().empty());
}

// The wiring of each switch: the one bit its box sets in the frame.
struct SwitchCase {
    std::string name;
    const char *box;
    const char *caption;
    // The value the box's Tag property must hold.
    int tag;
    int stateByte;  // 1 to 6
    // The single bit the box owns within that byte.
    std::uint8_t mask;
};

class SelfTestSwitchTest : public SelfTestPanelTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SelfTestSwitchTest, SetsAndClearsItsBitAlone) {
    const SwitchCase &param = GetParam();
    Connect();
    QCheckBox *box = Box(QLatin1String(param.box));
    EXPECT_EQ(box->text(), QString::fromUtf8(param.caption));
    EXPECT_EQ(box->property("Tag"), QVariant(param.tag));

    // The expected state has only that bit set: Pin19 (byte 4, mask 0x02) gives 00 00 00 02 00 00.
    SelfTestBytes set{};
    set[std::size_t(param.stateByte - 1)] = param.mask;
    box->click();
    EXPECT_EQ(TakeFrames(), std::vector<SelfTestBytes>{set});
    // A second click must clear the bit, back to all-zero state bytes, and still send exactly one
    // frame.
    box->click();
    EXPECT_EQ(TakeFrames(), std::vector<SelfTestBytes>{SelfTestBytes{}});
}

// The masks do not follow pin order. In byte 2, pin 4 owns 0x04 and pin 3 owns 0x08, and pins 8
// and 7 are swapped likewise; in byte 4, pin 19 comes before pin 18. Pins 39 down to 21 take
// rising bits, from 0x20 of byte 4 to 0x80 of byte 6.
INSTANTIATE_TEST_SUITE_P(
    Wiring, SelfTestSwitchTest,
    ::testing::Values(
        SwitchCase{"Vpp14V", "cbVPP14V", "勾选VPP为14V，不勾为12V", 59, 1, 0x01},
        SwitchCase{"Vpp01", "cbZIFVPP01", "01脚加VPP", 53, 1, 0x02},
        SwitchCase{"Vpp09", "cbZIFVPP09", "09脚加VPP", 54, 1, 0x04},
        SwitchCase{"Vpp31", "cbZIFVPP31", "31脚加VPP", 55, 1, 0x08},
        SwitchCase{"Gnd10", "cbZIFGND10", "10脚接GND", 56, 1, 0x10},
        SwitchCase{"Gnd16", "cbZIFGND16", "16脚接GND", 57, 1, 0x20},
        SwitchCase{"Pin01", "cbZIF01", "ZIF01", 1, 2, 0x01}, SwitchCase{"Pin02", "cbZIF02", "ZIF02", 2, 2, 0x02},
        SwitchCase{"Pin04", "cbZIF04", "ZIF04", 4, 2, 0x04}, SwitchCase{"Pin03", "cbZIF03", "ZIF03", 3, 2, 0x08},
        SwitchCase{"Pin05", "cbZIF05", "ZIF05", 5, 2, 0x10}, SwitchCase{"Pin06", "cbZIF06", "ZIF06", 6, 2, 0x20},
        SwitchCase{"Pin08", "cbZIF08", "ZIF08", 8, 2, 0x40}, SwitchCase{"Pin07", "cbZIF07", "ZIF07", 7, 2, 0x80},
        SwitchCase{"Pin09", "cbZIF09", "ZIF09", 9, 3, 0x01}, SwitchCase{"Pin10", "cbZIF10", "ZIF10", 10, 3, 0x02},
        SwitchCase{"Pin11", "cbZIF11", "ZIF11", 11, 3, 0x04}, SwitchCase{"Pin12", "cbZIF12", "ZIF12", 12, 3, 0x08},
        SwitchCase{"Pin13", "cbZIF13", "ZIF13", 13, 3, 0x10}, SwitchCase{"Pin14", "cbZIF14", "ZIF14", 14, 3, 0x20},
        SwitchCase{"Pin15", "cbZIF15", "ZIF15", 15, 3, 0x40}, SwitchCase{"Pin16", "cbZIF16", "ZIF16", 16, 3, 0x80},
        SwitchCase{"Pin17", "cbZIF17", "ZIF17", 17, 4, 0x01}, SwitchCase{"Pin19", "cbZIF19", "ZIF19", 19, 4, 0x02},
        SwitchCase{"Pin18", "cbZIF18", "ZIF18", 18, 4, 0x04},
        SwitchCase{"Lamps", "cbRUN", "点亮RUN/ERR指示灯", 58, 4, 0x08},
        SwitchCase{"Pin39", "cbZIF39", "ZIF39", 39, 4, 0x20}, SwitchCase{"Pin38", "cbZIF38", "ZIF38", 38, 4, 0x40},
        SwitchCase{"Pin37", "cbZIF37", "ZIF37", 37, 4, 0x80}, SwitchCase{"Pin36", "cbZIF36", "ZIF36", 36, 5, 0x01},
        SwitchCase{"Pin35", "cbZIF35", "ZIF35", 35, 5, 0x02}, SwitchCase{"Pin34", "cbZIF34", "ZIF34", 34, 5, 0x04},
        SwitchCase{"Pin33", "cbZIF33", "ZIF33", 33, 5, 0x08}, SwitchCase{"Pin32", "cbZIF32", "ZIF32", 32, 5, 0x10},
        SwitchCase{"Pin31", "cbZIF31", "ZIF31", 31, 5, 0x20}, SwitchCase{"Pin30", "cbZIF30", "ZIF30", 30, 5, 0x40},
        SwitchCase{"Pin29", "cbZIF29", "ZIF29", 29, 5, 0x80}, SwitchCase{"Pin28", "cbZIF28", "ZIF28", 28, 6, 0x01},
        SwitchCase{"Pin27", "cbZIF27", "ZIF27", 27, 6, 0x02}, SwitchCase{"Pin26", "cbZIF26", "ZIF26", 26, 6, 0x04},
        SwitchCase{"Pin25", "cbZIF25", "ZIF25", 25, 6, 0x08}, SwitchCase{"Pin24", "cbZIF24", "ZIF24", 24, 6, 0x10},
        SwitchCase{"Pin23", "cbZIF23", "ZIF23", 23, 6, 0x20}, SwitchCase{"Pin22", "cbZIF22", "ZIF22", 22, 6, 0x40},
        SwitchCase{"Pin21", "cbZIF21", "ZIF21", 21, 6, 0x80}),
    CaseName());

// The two supply boxes: after the first click exactly one is selected.
struct SupplyCase {
    std::string name;
    // Boxes clicked first; their frames are taken and dropped before the click under test.
    std::vector<QString> before;
    QString click;
    std::vector<std::uint8_t> supplyBytes;  // byte 1 of each frame the click sends
    // Whether the 5 V box must end checked; the 3 V box must end the opposite way.
    bool checked5V;
};

class SelfTestSupplyTest : public SelfTestPanelTest, public ::testing::WithParamInterface<SupplyCase> {};

TEST_P(SelfTestSupplyTest, KeepsExactlyOneSupply) {
    const SupplyCase &param = GetParam();
    Connect();
    Click(param.before);
    // Drops the frames sent by the setup clicks.
    TakeFrames();
    Click(param.click);

    std::vector<std::uint8_t> supplyBytes;
    // Only byte 1 is compared: the supply bits, 0x40 for 5 V and 0x80 for 3 V, live there beside
    // the VPP and ground bits.
    for (const SelfTestBytes &state : TakeFrames()) supplyBytes.push_back(state[0]);
    EXPECT_EQ(supplyBytes, param.supplyBytes);
    EXPECT_EQ(Box(QStringLiteral("cbZIF5V"))->isChecked(), param.checked5V);
    EXPECT_EQ(Box(QStringLiteral("cbZIF3V"))->isChecked(), !param.checked5V);
}

const QString k5V = QStringLiteral("cbZIF5V");
const QString k3V = QStringLiteral("cbZIF3V");

// Checking a box from nothing sends one frame. When the other box changes too, two frames are
// sent, and both already carry the final supply bit: To5VFrom3V sends 0x40 twice and never 0x80.
// Unchecking the checked box checks the other, and KeepsTheVppLevel keeps the 14 V bit, so 0x40 |
// 0x01 = 0x41.
INSTANTIATE_TEST_SUITE_P(
    Clicks, SelfTestSupplyTest,
    ::testing::Values(SupplyCase{"First5V", {}, k5V, {0x40}, true}, SupplyCase{"First3V", {}, k3V, {0x80}, false},
                      SupplyCase{"To5VFrom3V", {k3V}, k5V, {0x40, 0x40}, true},
                      SupplyCase{"To3VFrom5V", {k5V}, k3V, {0x80, 0x80}, false},
                      SupplyCase{"Unchecking3VChecks5V", {k3V}, k3V, {0x40, 0x40}, true},
                      SupplyCase{"Unchecking5VChecks3V", {k5V}, k5V, {0x80, 0x80}, false},
                      SupplyCase{"KeepsTheVppLevel", {QStringLiteral("cbVPP14V"), k3V}, k5V, {0x41, 0x41}, true}),
    CaseName());

// A select-all box sets its 19 pin boxes, each sending its own frame, then
// sends the final state; the bits it does not own keep their values.
struct SelectAllCase {
    std::string name;
    std::vector<QString> before;
    QString click;
    // Frames the click sends: one for each pin box that changes, plus the select-all's own.
    std::size_t frames;
    SelfTestBytes finalState;
    // The checked state that every pin box on the clicked side must end in.
    bool pinsChecked;
};

class SelfTestSelectAllTest : public SelfTestPanelTest, public ::testing::WithParamInterface<SelectAllCase> {};

TEST_P(SelfTestSelectAllTest, SetsItsSide) {
    const SelectAllCase &param = GetParam();
    Connect();
    Click(param.before);
    TakeFrames();
    Click(param.click);

    const std::vector<SelfTestBytes> frames = TakeFrames();
    EXPECT_EQ(frames.size(), param.frames);
    // Asserted, because back() on an empty vector is undefined.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), param.finalState);
    // The shared SelfTestState must match the state that was last sent.
    EXPECT_EQ(SelfTestState, param.finalState);
    // The clicked box picks the side: left covers pins 1 to 19, right covers pins 21 to 39.
    const bool left = param.click == QStringLiteral("cbSelectAllLeft");
    for (const QString &name : left ? PinBoxNames(1, 19) : PinBoxNames(21, 39)) {
        EXPECT_EQ(Box(name)->isChecked(), param.pinsChecked) << name.toStdString();
    }
}

const QString kLeft = QStringLiteral("cbSelectAllLeft");
const QString kRight = QStringLiteral("cbSelectAllRight");
const QString kLamps = QStringLiteral("cbRUN");

// Takes first by value and appends second, for example {cbSelectAllRight} followed by the 19 right
// pin names.
std::vector<QString> Joined(std::vector<QString> first, const std::vector<QString> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// In LeftOn, byte 4 starts with the lamps bit 0x08 and pin 38's 0x40. Selecting the left side adds
// pins 17, 19 and 18 as 0x01, 0x02 and 0x04, giving 0x4F; 19 pin frames plus the final one make
// 20. LeftOffAfterOnePinUnchecked sends 19 because pin 5 is already unchecked. The last two cases
// send 1 because no pin box changes.
INSTANTIATE_TEST_SUITE_P(
    Sides, SelfTestSelectAllTest,
    ::testing::Values(
        SelectAllCase{"LeftOn", {kLamps, PinBoxName(38)}, kLeft, 20, {0x00, 0xFF, 0xFF, 0x4F, 0x00, 0x00}, true},
        SelectAllCase{
            "LeftOff", {kLamps, PinBoxName(38), kLeft}, kLeft, 20, {0x00, 0x00, 0x00, 0x48, 0x00, 0x00}, false},
        SelectAllCase{"RightOn", {kLamps, PinBoxName(18)}, kRight, 20, {0x00, 0x00, 0x00, 0xEC, 0xFF, 0xFF}, true},
        SelectAllCase{
            "RightOff", {kLamps, PinBoxName(18), kRight}, kRight, 20, {0x00, 0x00, 0x00, 0x0C, 0x00, 0x00}, false},
        SelectAllCase{"LeftOffAfterOnePinUnchecked", {kLeft, PinBoxName(5)}, kLeft, 19, {}, false},
        SelectAllCase{
            "LeftOnWithAllPinsChecked", PinBoxNames(1, 19), kLeft, 1, {0x00, 0xFF, 0xFF, 0x07, 0x00, 0x00}, true},
        SelectAllCase{"RightOffWithAllPinsUnchecked", Joined({kRight}, PinBoxNames(21, 39)), kRight, 1, {}, false}),
    CaseName());

TEST_F(SelfTestPanelTest, EachForcedBoxSendsItsFrameBeforeTheSelectAllDoes) {
    Connect();
    Click(kLeft);
    // Pin 18's box is the 17th to be set; the state bytes are complete
    // before any box is.
    std::vector<SelfTestBytes> expected(16, SelfTestBytes{0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00});
    // The 16 frames before pin 18's have byte 4 at 0x03, with pins 17 and 19 already set. From pin
    // 18's frame on it is 0x07, covering the last three pin frames and the final one: 16 + 4 = 20.
    expected.resize(20, SelfTestBytes{0x00, 0xFF, 0xFF, 0x07, 0x00, 0x00});
    EXPECT_EQ(TakeFrames(), expected);
}

TEST_F(SelfTestPanelTest, WithoutAProgrammerStateAndBoxesStillChangeSilently) {
    // Window alone, without Connect, so no programmer is started; the panel is still made by Panel
    // on the first Box lookup.
    Window();
    Click({PinBoxName(1), k3V, kRight, kLamps});
    // 0x80 is the 3 V bit and 0x01 is pin 1. 0xE8 is the right pins 37 to 39 (0xE0) with the lamps
    // bit 0x08, and FF FF are pins 21 to 36.
    EXPECT_EQ(SelfTestState, (SelfTestBytes{0x80, 0x01, 0x00, 0xE8, 0xFF, 0xFF}));
    EXPECT_TRUE(Box(PinBoxName(21))->isChecked());
    EXPECT_TRUE(Box(k3V)->isChecked());
    // No message box or dialog appears, even though nothing can be sent.
    EXPECT_TRUE(modals_.messages.isEmpty());
    EXPECT_TRUE(modals_.dialogs.empty());
}

}  // namespace
