// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedProgrammer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "ChipModel.h"
#include "CommandLink.h"
#include "FuzzCheck.h"
#include "Protocol.h"
#include "ScopedRegistryRoot.h"
#include "Vantu.h"

namespace fuzz {

// Byte 0 is the low half and byte 1 the high half, so {0x34, 0x12} gives 0x1234; the span must
// hold at least two bytes.
int LittleEndian16(std::span<const std::uint8_t> bytes) {
    return bytes[0] | bytes[1] << 8;
}

// The span must hold at least RunSettings::kSize bytes, since bytes 0 to 5 are read unchecked.
RunSettings ParseRunSettings(std::span<const std::uint8_t> bytes) {
    RunSettings settings;
    settings.state.LargeTransfer = (bytes[0] & 1) != 0 ? 1 : 0;
    settings.writeModeMX25L = (bytes[0] & 2) != 0;
    // The bit is inverted here: when bit 2 is set, ChipSelected becomes 0.
    settings.state.ChipSelected = (bytes[0] & 4) != 0 ? 0 : 1;
    settings.state.CapacityKB = LittleEndian16(bytes.subspan(1));
    settings.state.EraseBlockKB = bytes[3];
    settings.state.FirstBlock = 1;
    settings.imageSize = LittleEndian16(bytes.subspan(4));
    return settings;
}

std::vector<sim::Message> ParseReplies(std::span<const std::uint8_t> bytes) {
    std::vector<sim::Message> replies;
    // One byte left over cannot hold a length, so it is dropped.
    while (bytes.size() >= 2) {
        // The length is clipped to what remains: a length of 10 with 3 bytes left gives a 3-byte
        // reply and empties the span, ending the loop.
        const std::size_t length = std::min<std::size_t>(LittleEndian16(bytes), bytes.size() - 2);
        const std::span<const std::uint8_t> message = bytes.subspan(2, length);
        if (!message.empty()) replies.emplace_back(message.begin(), message.end());
        // A zero length still uses up its two length bytes, so parsing moves on.
        bytes = bytes.subspan(2 + length);
    }
    return replies;
}

void UseOwnRegistry(const char *fuzzer) {
    // Static, so the root is made on the first call and kept for the life of the process.
    static const vantu::registry::ScopedRegistryRoot registry("kestro-fuzz");
    if (!registry.Made()) {
        std::fprintf(stderr, "%s: mkdtemp failed\n", fuzzer);
        std::exit(2);
    }
}

namespace {

sim::ServerOptions ScriptOptions(std::vector<sim::Message> replies) {
    sim::ServerOptions options;
    options.instance = "chip-reply-fuzz";
    options.replyScript = std::move(replies);
    return options;
}

}  // namespace

// The smallest chip: the firmware still takes every frame, and its work is not what is fuzzed.
ScriptedProgrammer::ScriptedProgrammer(const char *fuzzer, std::vector<sim::Message> replies, RunState &state)
    : simulator_(*sim::FindChipModel("24C64"), ScriptOptions(std::move(replies))) {
    std::string error;
    // A failed start aborts instead of returning, so the run stops like a finding.
    if (!simulator_.Start(&error)) {
        std::fprintf(stderr, "%s: %s\n", fuzzer, error.c_str());
        std::abort();
    }
    // Recording is switched on before any routine runs, because Received reads back what the
    // firmware recorded.
    simulator_.firmware().SetRecording(true);
    // This also fills state.DeviceCount, which the routine reads later.
    FUZZ_CHECK(Vantu_GetNumDevices(&state.DeviceCount) == VANTU_OK && state.DeviceCount == 1);
}

std::vector<sim::Message> ScriptedProgrammer::Received() {
    // A marker written after everything else: the programmer takes the
    // messages of a replaced connection before those of the new one, so once
    // the marker has arrived, all the routine wrote has.
    const CommandFrame marker = BuildCommandFrame(Command::Echo, 0x5A, 0xA5, 0x5A);
    // Opens device 0 again, which replaces the routine's connection before the marker is sent.
    FUZZ_CHECK(Vantu_OpenDevice(0) == VANTU_OK && WriteFrame(marker));
    const sim::Message markerMessage(marker.begin(), marker.end());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<sim::Message> received = simulator_.firmware().Received();
        if (!received.empty() && received.back() == markerMessage) {
            received.pop_back();
            return received;
        }
        // Polls every 100 microseconds; if the marker has not arrived within 10 seconds, the run
        // aborts instead of hanging.
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

}  // namespace fuzz
