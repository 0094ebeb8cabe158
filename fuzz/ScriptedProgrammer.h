// SPDX-License-Identifier: GPL-3.0-or-later
// What the reply fuzzers share: the run settings and reply script an input
// carries, a host that records what a routine shows, and a simulated
// programmer that answers with the script and records what reached it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <QString>
#include <QStringList>

#include "ChipHost.h"
#include "ProgrammerLink.h"
#include "Simulator.h"
#include "Un_Const.h"

namespace fuzz {

int LittleEndian16(std::span<const std::uint8_t> bytes);

// Six input bytes:
//   byte 0     bit 0 large transfer units, bit 1 write mode MX25L, bit 2 no chip selected
//   bytes 1-2  CapacityKB, little-endian
//   byte 3     EraseBlockKB
//   bytes 4-5  size of the image, little-endian
struct RunSettings {
    static constexpr std::size_t kSize = 6;

    RunState state;
    bool writeModeMX25L = false;
    int imageSize = 0;

    // The window's programmer, as the routines see it there.
    ProgrammerLink Link() const {
        return ProgrammerLink::LastFound(state);
    }
};

RunSettings ParseRunSettings(std::span<const std::uint8_t> bytes);

// The replies: each a 16-bit little-endian length and that many bytes (the
// last one may be cut short). The server sends no empty message (it would
// read as a vanished device), so the script holds none.
std::vector<sim::Message> ParseReplies(std::span<const std::uint8_t> bytes);

// What a routine shows the operator, kept for the checks: the result it
// returns and the log it writes must agree.
class RecordingHost final : public ChipHost {
public:
    explicit RecordingHost(bool writeModeMX25L) : writeModeMX25L_(writeModeMX25L) {}

    void AppendLog(const QString &line) override {
        log.append(line);
    }
    void SetGaugeMaximum(int maximum) override {
        gaugeMaximum = maximum;
    }
    void SetGaugePosition(int position) override {
        gaugePositions.push_back(position);
    }
    void ProcessPendingMessages() override {}
    std::uint32_t TickCount() override {
        return tick_ += 250;
    }
    bool WriteModeMX25LChecked() override {
        return writeModeMX25L_;
    }

    QStringList log;
    int gaugeMaximum = -1;
    std::vector<int> gaugePositions;

private:
    bool writeModeMX25L_;
    std::uint32_t tick_ = 0;
};

// A device registry of the process's own, so that no other programmer,
// simulated or real, is found instead of the scripted one; made once, for
// LLVMFuzzerInitialize. Exits when it can't be made.
void UseOwnRegistry(const char *fuzzer);

// The one programmer present while it lives, answering with `replies`.
class ScriptedProgrammer {
public:
    ScriptedProgrammer(const char *fuzzer, std::vector<sim::Message> replies, RunState &state);

    // Every message that reached the programmer, in order. Called after the
    // routine: it waits until the programmer has taken all the host wrote.
    std::vector<sim::Message> Received();

private:
    sim::Simulator simulator_;
};

}  // namespace fuzz
