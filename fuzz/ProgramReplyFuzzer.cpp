// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes how programming what changed (ProgramChip: read the touched blocks,
// erase, write, read back) takes the programmer's replies, through the
// shipped library against a simulated programmer whose replies are the
// input's messages, as the chip_reply fuzzer does for the other routines.
//
// Input:
//   byte 0     bit 0 large transfer units, bit 1 write mode MX25L, bit 2 no chip selected
//   bytes 1-2  CapacityKB, little-endian
//   byte 3     EraseBlockKB
//   bytes 4-5  size of the image, little-endian
//   bytes 6-9  the image's pattern: transfer unit n (from 1) of the image is
//              filled with byte (n - 1) mod 4 of these, so that against the
//              chip's bytes in the replies blocks stay, are written or erased
//   then the replies: each a 16-bit little-endian length and that many bytes
//   (the last one may be cut short)
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <QByteArray>
#include <QString>

#include "ChipDetection.h"
#include "ChipOperations.h"
#include "FuzzCheck.h"
#include "ProgramChip.h"
#include "Protocol.h"
#include "ScriptedProgrammer.h"

namespace {

constexpr std::size_t kPatternSize = 4;
constexpr std::size_t kInputHead = fuzz::RunSettings::kSize + kPatternSize;

struct Settings : fuzz::RunSettings {
    std::array<std::uint8_t, kPatternSize> pattern{};
};

QByteArray Image(const Settings &settings) {
    const int unitBytes = TransferUnit(settings.state);
    QByteArray image(settings.imageSize, '\0');
    for (int offset = 0; offset < settings.imageSize; ++offset) {
        image[offset] =
            static_cast<char>(settings.pattern[static_cast<std::size_t>(offset / unitBytes) % kPatternSize]);
    }
    return image;
}

// The chip's shape as the routine may use it; nothing when it must refuse
// before sending anything.
struct Shape {
    int unitBytes = 0;
    int blockCount = 0;
    int touchedBlocks = 0;
    int touchedUnits = 0;
};

std::optional<Shape> ShapeOf(const Settings &settings) {
    const RunState &state = settings.state;
    Shape shape;
    shape.unitBytes = TransferUnit(state);
    const int blockBytes = state.EraseBlockKB * 1024;
    if (state.ChipSelected == 0 || settings.imageSize == 0 || settings.imageSize > state.CapacityKB * 1024 ||
        blockBytes == 0 || blockBytes % shape.unitBytes != 0 || state.CapacityKB % state.EraseBlockKB != 0) {
        return std::nullopt;
    }
    shape.blockCount = state.CapacityKB / state.EraseBlockKB;
    shape.touchedBlocks = (settings.imageSize + blockBytes - 1) / blockBytes;
    if (shape.touchedBlocks > kMaxEraseBlocks) return std::nullopt;
    shape.touchedUnits = shape.touchedBlocks * (blockBytes / shape.unitBytes);
    return shape;
}

int UnitOf(const sim::Message &frame) {
    return frame[1] | frame[2] << 8;
}

bool IsFrame(const sim::Message &message, Command code) {
    return message.size() == 4 && message[0] == CodeByte(code);
}

// Every message sent is a frame of the routine's, or a unit's data right
// after its write frame, within the touched blocks of the chip and in the
// routine's order: erases before writes, each block and unit once. A written
// unit carries the image's bytes where it covers the image.
void CheckSent(const Settings &settings, const Shape &shape, const QByteArray &image,
               const std::vector<sim::Message> &sent) {
    const auto sectors = static_cast<std::uint8_t>(SectorsPerTransfer(settings.state));
    int lastErased = -1;
    int lastWritten = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const sim::Message &message = sent[i];
        if (message == sim::Message(kPrepareFrame.begin(), kPrepareFrame.end())) continue;
        if (IsFrame(message, Command::ReadUnit)) {
            FUZZ_CHECK(message[3] == sectors && UnitOf(message) >= 1 && UnitOf(message) <= shape.touchedUnits);
        } else if (IsFrame(message, Command::EraseBlock)) {
            FUZZ_CHECK(message[2] == 0xFF && message[3] == 0xFF);
            FUZZ_CHECK(message[1] < shape.touchedBlocks && message[1] < shape.blockCount);
            FUZZ_CHECK(message[1] > lastErased && lastWritten == 0);
            lastErased = message[1];
        } else {
            FUZZ_CHECK(IsFrame(message, Command::WriteUnit) && message[3] == sectors);
            const int unit = UnitOf(message);
            FUZZ_CHECK(unit > lastWritten && unit <= shape.touchedUnits);
            lastWritten = unit;
            FUZZ_CHECK(i + 1 < sent.size());
            const sim::Message &data = sent[++i];
            FUZZ_CHECK(std::ssize(data) == shape.unitBytes);
            const qsizetype start = static_cast<qsizetype>(unit - 1) * shape.unitBytes;
            for (qsizetype offset = start; offset < image.size() && offset < start + shape.unitBytes; ++offset) {
                FUZZ_CHECK(data[static_cast<std::size_t>(offset - start)] == static_cast<std::uint8_t>(image[offset]));
            }
        }
    }
}

// A run that reports success read a whole, well-formed reply to every frame
// that asks for one, in the order the host reads them.
void CheckRepliesWhole(const Shape &shape, const std::vector<sim::Message> &sent,
                       const std::vector<sim::Message> &replies) {
    std::size_t next = 0;
    const auto take = [&]() -> const sim::Message & {
        FUZZ_CHECK(next < replies.size());
        return replies[next++];
    };
    for (const sim::Message &message : sent) {
        if (IsFrame(message, Command::ReadUnit)) {
            const sim::Message &header = take();
            FUZZ_CHECK(header.size() <= 4 && header.size() >= 3 && (header[1] | header[2] << 8) == shape.unitBytes);
            FUZZ_CHECK(std::ssize(take()) == shape.unitBytes);
        } else if (IsFrame(message, Command::EraseBlock)) {
            const sim::Message &reply = take();
            FUZZ_CHECK(reply.size() <= 4 && reply.size() >= 2 && reply[1] == kBlockErased);
        } else if (IsFrame(message, Command::WriteUnit)) {
            // Single bytes other than the acknowledgement may come before it.
            const sim::Message *reply = &take();
            while (reply->size() == 1 && (*reply)[0] != kUnitAcknowledged) reply = &take();
            FUZZ_CHECK(*reply == sim::Message{kUnitAcknowledged});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::UseOwnRegistry("program_reply_fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < kInputHead) return 0;
    const std::span<const std::uint8_t> input(data, size);
    Settings settings;
    static_cast<fuzz::RunSettings &>(settings) = fuzz::ParseRunSettings(input.first(fuzz::RunSettings::kSize));
    std::ranges::copy(input.subspan(fuzz::RunSettings::kSize, kPatternSize), settings.pattern.begin());
    const std::vector<sim::Message> replies = fuzz::ParseReplies(input.subspan(kInputHead));
    fuzz::ScriptedProgrammer programmer("program_reply_fuzzer", replies, settings.state);

    fuzz::RecordingHost host(settings.writeModeMX25L);
    const QByteArray image = Image(settings);
    const ProgramOutcome outcome = ProgramChip(host, settings.Link(), settings.state, image);
    const std::vector<sim::Message> sent = programmer.Received();

    FUZZ_CHECK((outcome == ProgramOutcome::Programmed) ==
               (!host.log.isEmpty() && host.log.last() == QStringLiteral("智能编程完成，数据一致！")));
    FUZZ_CHECK((outcome == ProgramOutcome::Differs) == host.log.contains(QStringLiteral("回读数据与目标数据不一致！")));
    const std::optional<Shape> shape = ShapeOf(settings);
    if (!shape) {
        FUZZ_CHECK(outcome == ProgramOutcome::Failed && sent.empty());
        return 0;
    }
    CheckSent(settings, *shape, image, sent);
    if (outcome == ProgramOutcome::Programmed) CheckRepliesWhole(*shape, sent, replies);
    return 0;
}
