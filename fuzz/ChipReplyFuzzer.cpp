// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes how the chip routines and the exchanges of the settings, pin-mode
// and service commands take the programmer's replies. Each input runs one of
// them through the shipped library against a simulated programmer whose
// replies are the input's messages (the simulator's reply script): the host
// reads them in order, and once they are used up its reads fail at once, so
// no input waits on the library's read limit.
//
// Input:
//   byte 0     what runs (value mod 7): DetectChip, ReadChip, WriteChip,
//              EraseChip, a service command, a pin mode, the speed
//   byte 1     bit 0 large transfer units, bit 1 write mode MX25L, bit 2 no chip selected
//   bytes 2-3  CapacityKB, little-endian
//   byte 4     EraseBlockKB
//   bytes 5-6  size of the image a write sends, little-endian
//   byte 7     the service command or pin mode (in declaration order, modulo
//              their number), or the speed divisor
//   then the replies: each a 16-bit little-endian length and that many bytes
//   (the last one may be cut short)
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include "ChipDetection.h"
#include "ChipModel.h"
#include "ChipOperations.h"
#include "FuzzCheck.h"
#include "PinModes.h"
#include "Protocol.h"
#include "ScriptedProgrammer.h"
#include "ServiceCommands.h"
#include "SpeedSetting.h"
#include "Un_Const.h"
#include "Vantu.h"

namespace {

constexpr std::size_t kSettingsSize = 8;
constexpr std::uint8_t kIdentifyEcho = 0x20;
constexpr std::uint8_t kSpeedEcho = 0xFC;
constexpr std::uint8_t kDone = 0xFF;
constexpr int kServiceCommands = static_cast<int>(ServiceCommand::SpiClockTest) + 1;
constexpr int kPinModes = static_cast<int>(PinMode::Io24CX) + 1;

enum class Routine { Identify, Read, Write, Erase, Service, PinMode, Speed };
constexpr int kRoutines = static_cast<int>(Routine::Speed) + 1;

struct Settings : fuzz::RunSettings {
    Routine routine = Routine::Identify;
    std::uint8_t choice = 0;  // service command, pin mode or speed divisor
};

Settings ParseSettings(std::span<const std::uint8_t> bytes) {
    Settings settings;
    static_cast<fuzz::RunSettings &>(settings) = fuzz::ParseRunSettings(bytes.subspan(1, fuzz::RunSettings::kSize));
    settings.routine = static_cast<Routine>(bytes[0] % kRoutines);
    settings.choice = bytes[7];
    return settings;
}

// Gauge positions only move forward, within the gauge's range.
void CheckGauge(const fuzz::RecordingHost &host) {
    for (std::size_t i = 0; i < host.gaugePositions.size(); ++i) {
        FUZZ_CHECK(host.gaugePositions[i] >= 1 && host.gaugePositions[i] <= host.gaugeMaximum);
        if (i > 0) FUZZ_CHECK(host.gaugePositions[i] > host.gaugePositions[i - 1]);
    }
}

// A 4-byte reply as the host holds it: zero-filled past a short message.
std::vector<std::uint8_t> AsFourByteReply(const sim::Message &message) {
    std::vector<std::uint8_t> reply(4, 0);
    std::copy_n(message.begin(), std::min<std::size_t>(message.size(), reply.size()), reply.begin());
    return reply;
}

// The table the detection looks ids up in: rows that agree, rows that
// disagree, and a row out of the programmer's reach.
class FuzzCatalog : public ChipCatalogSource {
public:
    ChipCatalog Read() const override {
        ChipCatalog catalog;
        catalog.rows = {{QStringLiteral("17C2"), QStringLiteral("1820C2"), QStringLiteral("A"), 16384, 64},
                        {QStringLiteral("17C2"), QStringLiteral("1820C2"), QStringLiteral("B"), 16384, 64},
                        {QStringLiteral("16EF"), QStringLiteral("1740EF"), QStringLiteral("C"), 8192, 64},
                        {QStringLiteral("16EF"), QStringLiteral("1740EF"), QStringLiteral("D"), 4096, 64},
                        {QStringLiteral("18C2"), QStringLiteral("1920C2"), QStringLiteral("E"), 32768, 64}};
        return catalog;
    }
};

void RunIdentify(const Settings &settings, const std::vector<sim::Message> &replies) {
    fuzz::RecordingHost host(settings.writeModeMX25L);
    const Detection detection = DetectChip(host, settings.Link(), FuzzCatalog());
    // The host reads the first reply alone; one longer than 4 bytes fails that read.
    std::uint16_t expected = 0;
    if (!replies.empty() && replies[0].size() <= 4) {
        const std::vector<std::uint8_t> reply = AsFourByteReply(replies[0]);
        if (reply[0] == kIdentifyEcho) expected = static_cast<std::uint16_t>(reply[1] | reply[2] << 8);
    }
    FUZZ_CHECK(detection.id90 == expected);
    FUZZ_CHECK(host.log.size() <= 1);
    // Only a size the programmer can work on is given as known.
    FUZZ_CHECK(detection.result != Detection::Result::Known ||
               CheckSize(detection.capacityKB, detection.blockKB, false) == SizeProblem::None);
    FUZZ_CHECK(detection.result != Detection::Result::BeyondReach || detection.problem != SizeProblem::None);
    FUZZ_CHECK(DetectionLines(detection, settings.state.CapacityKB).size() <= 2);
}

void RunRead(const Settings &settings, const std::vector<sim::Message> &replies) {
    fuzz::RecordingHost host(settings.writeModeMX25L);
    QBuffer stream;
    FUZZ_CHECK(stream.open(QIODevice::ReadWrite));
    const bool complete = ReadChip(host, settings.Link(), settings.state, stream);
    CheckGauge(host);
    const auto unitsRead = static_cast<qint64>(host.gaugePositions.size());
    const auto unitCount = std::int64_t{settings.state.CapacityKB} * 1024 / TransferUnit(settings.state);
    // Each unit takes a header and a payload, and a payload is one read of at
    // most VANTU_MAX_TRANSFER bytes: the stream can't outgrow the units read.
    FUZZ_CHECK(unitsRead <= static_cast<qint64>(replies.size() / 2));
    FUZZ_CHECK(stream.size() <= unitsRead * VANTU_MAX_TRANSFER);
    FUZZ_CHECK(stream.size() <= unitCount * VANTU_MAX_TRANSFER);
    FUZZ_CHECK(!complete || (unitsRead == unitCount && unitCount > 0 && host.gaugePositions.back() == unitCount));
    FUZZ_CHECK(complete == host.log.contains(QStringLiteral("读取数据已完成...")));
}

void RunWrite(const Settings &settings, const std::vector<sim::Message> &replies) {
    fuzz::RecordingHost host(settings.writeModeMX25L);
    QByteArray image(settings.imageSize, '\xCC');
    QBuffer stream(&image);
    FUZZ_CHECK(stream.open(QIODevice::ReadOnly));
    const bool complete = WriteChip(host, settings.Link(), settings.state, stream);
    CheckGauge(host);
    // An acknowledgement is read one byte at a time, so only a one-byte FF message is one.
    const auto acknowledgements = std::count(replies.begin(), replies.end(), sim::Message{kDone});
    const auto unitsWritten = static_cast<std::int64_t>(host.gaugePositions.size());
    const int unitBytes = TransferUnit(settings.state);
    FUZZ_CHECK(unitsWritten <= acknowledgements);
    FUZZ_CHECK(image.size() == settings.imageSize);
    FUZZ_CHECK(!complete || unitsWritten == (settings.imageSize + unitBytes - 1) / unitBytes);
    FUZZ_CHECK(complete == host.log.contains(QStringLiteral("写数据已完成...")));
}

void RunErase(const Settings &settings, const std::vector<sim::Message> &replies) {
    fuzz::RecordingHost host(settings.writeModeMX25L);
    const bool done = EraseChip(host, settings.Link(), settings.state);
    CheckGauge(host);
    const auto doneReplies = std::count_if(replies.begin(), replies.end(), [](const sim::Message &message) {
        return message.size() <= 4 && AsFourByteReply(message)[1] == kDone;
    });
    FUZZ_CHECK(static_cast<std::int64_t>(host.gaugePositions.size()) <= doneReplies);
    FUZZ_CHECK(host.gaugeMaximum <= kMaxEraseBlocks);
    // The positions only go up within the maximum, so a done erase marked every block done.
    FUZZ_CHECK(!done || (host.gaugeMaximum > 0 && std::ssize(host.gaugePositions) == host.gaugeMaximum));
    FUZZ_CHECK(done == host.log.contains(QStringLiteral("擦除芯片完成...")));
}

// The exchanges below read their reply over a buffer that holds the frame:
// the first reply, when it fits, replaces the start and the rest stays.
template <std::size_t Size>
std::array<std::uint8_t, Size> ReadOver(std::array<std::uint8_t, Size> buffer,
                                        const std::vector<sim::Message> &replies) {
    if (!replies.empty() && replies[0].size() <= Size) std::ranges::copy(replies[0], buffer.begin());
    return buffer;
}

// Service, pin-mode and speed commands go out on the pipes of the last open,
// as the window's connect left them.
void OpenAsConnected() {
    FUZZ_CHECK(Vantu_OpenDevice(0) == VANTU_OK);
}

void RunService(const Settings &settings, const std::vector<sim::Message> &replies) {
    OpenAsConnected();
    const auto command = static_cast<ServiceCommand>(settings.choice % kServiceCommands);
    const ServiceOutcome outcome = RunServiceCommand(command);
    if (outcome.bufferBytes) FUZZ_CHECK(outcome.bufferBytes->size() == 4 || outcome.bufferBytes->size() == 8);
    // The frame-echo tests pass only on a first reply that starts with their code.
    if (command == ServiceCommand::PinTest || command == ServiceCommand::SpiClockTest) {
        const std::uint8_t code = command == ServiceCommand::PinTest ? 0x88 : 0xFD;
        const bool passed = outcome.message == QStringLiteral("测试OK");
        FUZZ_CHECK(!passed || (!replies.empty() && replies[0].size() <= 8 && replies[0][0] == code));
    }
}

void RunPinMode(const Settings &settings, const std::vector<sim::Message> &replies) {
    OpenAsConnected();
    fuzz::RecordingHost host(settings.writeModeMX25L);
    const auto mode = static_cast<PinMode>(settings.choice % kPinModes);
    const PinModeOutcome outcome = ConfigurePinMode(host, mode);
    FUZZ_CHECK(outcome.sent == BuildPinModeFrame(mode));
    // A reply longer than the buffer fails the read, and what the failed read
    // left in the buffer is not the library's promise.
    const bool read = !replies.empty() && replies[0].size() <= outcome.buffer.size();
    if (read || replies.empty()) FUZZ_CHECK(outcome.buffer == ReadOver(outcome.sent, replies));
    FUZZ_CHECK(!outcome.accepted || read);
    FUZZ_CHECK(host.log.size() == (outcome.accepted ? 1 : 0));
}

void RunSpeed(const Settings &settings, const std::vector<sim::Message> &replies) {
    OpenAsConnected();
    const std::optional<std::uint8_t> inEffect = SendSpeed(settings.choice);
    const SpeedFrame frame = BuildSpeedFrame(settings.choice);
    const std::array<std::uint8_t, 8> reply =
        ReadOver(std::array<std::uint8_t, 8>{frame[0], frame[1], frame[2], frame[3]}, replies);
    const bool answered = !replies.empty() && replies[0].size() <= reply.size() && reply[0] == kSpeedEcho;
    FUZZ_CHECK(inEffect == (answered ? std::optional<std::uint8_t>(reply[1]) : std::nullopt));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::UseOwnRegistry("chip_reply_fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < kSettingsSize) return 0;
    const std::span<const std::uint8_t> input(data, size);
    Settings settings = ParseSettings(input.first(kSettingsSize));
    const std::vector<sim::Message> replies = fuzz::ParseReplies(input.subspan(kSettingsSize));
    const fuzz::ScriptedProgrammer programmer("chip_reply_fuzzer", replies, settings.state);

    switch (settings.routine) {
    case Routine::Identify:
        RunIdentify(settings, replies);
        break;
    case Routine::Read:
        RunRead(settings, replies);
        break;
    case Routine::Write:
        RunWrite(settings, replies);
        break;
    case Routine::Erase:
        RunErase(settings, replies);
        break;
    case Routine::Service:
        RunService(settings, replies);
        break;
    case Routine::PinMode:
        RunPinMode(settings, replies);
        break;
    case Routine::Speed:
        RunSpeed(settings, replies);
        break;
    }
    return 0;
}
