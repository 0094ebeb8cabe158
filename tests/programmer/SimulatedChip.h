// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated programmer holding a chip, found and opened through the shipped
// library and recording every message it is sent, with a run state and a
// host for the chip routines: the fixture the programmer tests share.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "ChipOperations.h"
#include "CommandLink.h"
#include "FakeChipHost.h"
#include "ProgrammerLink.h"
#include "Simulator.h"
#include "Vantu.h"
#include "WireTraffic.h"

// Bytes 0x01..0xFE that differ between neighbouring units, so a missing,
// repeated or misplaced unit shows.
inline std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(1 + (i * 31 + i / kSectorBytes) % 0xFE);
    }
    return bytes;
}

// 1, 2, ... last: the gauge positions of a routine that went that far.
inline std::vector<int> OneUpTo(int last) {
    std::vector<int> numbers(static_cast<std::size_t>(std::max(last, 0)));
    std::iota(numbers.begin(), numbers.end(), 1);
    return numbers;
}

// The elapsed line of a routine that reads the ticks the fixture scripts,
// 2.5 seconds apart.
inline const QString kTwoSeconds = QStringLiteral("用时:2秒");

class SimulatedChipTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.ChipSelected = 1;
        state_.DeviceCount = 1;
        state_.LargeTransfer = 0;
        state_.FirstBlock = 1;
        host_.ticks = {1000, 3500};
    }

    // A programmer holding the chip with these contents (erased past their
    // end) and faults.
    void Attach(const sim::ChipModel &chip, const std::vector<std::uint8_t> &contents = {},
                const sim::Faults &faults = {}) {
        chip_ = chip;
        simulator_ = std::make_unique<sim::Simulator>(chip_);
        simulator_->firmware().SetImage(contents);
        simulator_->firmware().SetFaults(faults);
        simulator_->firmware().SetRecording(true);
        std::string error;
        ASSERT_TRUE(simulator_->Start(&error)) << error;
        // A routine's own open replaces these pipes; a refused open leaves them for the echo.
        ASSERT_EQ(Vantu_OpenDevice(0), VANTU_OK);
    }

    // The same with a chip of exactly the capacity and erase block of the
    // run state, which is set to match.
    void Attach(std::int32_t capacityKB, std::int32_t eraseBlockKB, const std::vector<std::uint8_t> &contents,
                const sim::Faults &faults = {}) {
        state_.CapacityKB = capacityKB;
        state_.EraseBlockKB = eraseBlockKB;
        Attach(sim::ChipModel{"SimulatedChip",
                              sim::ChipKind::SpiNor,
                              static_cast<std::uint32_t>(capacityKB) * 1024,
                              static_cast<std::uint32_t>(eraseBlockKB) * 1024,
                              {0xC2, 0x20, 0x17},
                              {0xC2, 0x16}},
               contents, faults);
    }

    // The programmer the routines open, as the window names it.
    ProgrammerLink Link() const {
        return ProgrammerLink::LastFound(state_);
    }

    // Frames that get no reply may still be on their way when a routine
    // returns; an echo round trip behind them makes sure they have arrived.
    std::vector<sim::Message> ReceivedBeforeAnEcho() {
        EXPECT_TRUE(SendCommand(Command{kEchoFrame[0]}, kEchoFrame[1], kEchoFrame[2], kEchoFrame[3]));
        std::array<std::uint8_t, 4> reply;
        EXPECT_TRUE(ReadReply(reply));
        std::vector<sim::Message> received = simulator_->firmware().Received();
        EXPECT_EQ(received.back(), kEchoFrame);
        received.pop_back();
        return received;
    }

    // The firmware keeps a reference to the chip, so it is declared first and outlives the simulator.
    sim::ChipModel chip_{};
    std::unique_ptr<sim::Simulator> simulator_;
    FakeChipHost host_;
    RunState state_;
};

// A programmer holding a blank MX25L12845 from the start.
class ConnectedProgrammer : public SimulatedChipTest {
protected:
    void SetUp() override {
        SimulatedChipTest::SetUp();
        Attach(*sim::FindChipModel("MX25L12845"));
    }
};
