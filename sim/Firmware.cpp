// SPDX-License-Identifier: GPL-3.0-or-later
#include "Firmware.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <utility>

namespace sim {

namespace {

// One sector is the size step of a transfer: a unit of n sectors carries 512 × n bytes, so 1
// sector gives 512 and 8 give 4096.
constexpr std::size_t kSectorBytes = 512;
constexpr std::size_t kCommandFrameBytes = 4;
constexpr std::size_t kLongFrameBytes = 8;
constexpr std::size_t kApplicationEntryBytes = 64;

constexpr std::uint8_t kIdentify = 0x20;
constexpr std::uint8_t kProbeOld = 0x10;
constexpr std::uint8_t kProbeJedec = 0x21;
constexpr std::uint8_t kReadUnit = 0x13;
constexpr std::uint8_t kWriteUnit = 0x12;
constexpr std::uint8_t kPrepare = 0x14;
constexpr std::uint8_t kErase = 0x15;
constexpr std::uint8_t kSpeed = 0xFC;
constexpr std::uint8_t kEcho = 0x64;
constexpr std::uint8_t kDebug1 = 0x65;
constexpr std::uint8_t kLatch = 0x66;
constexpr std::uint8_t kDebug2 = 0x67;
constexpr std::uint8_t kBootLoader2 = 0xBC;
constexpr std::uint8_t kBootLoader1 = 0xBD;
constexpr std::uint8_t kPinMode = 0xFE;
constexpr std::uint8_t kSelfTest = 0x88;
constexpr std::uint8_t kSpiClockTest = 0xFD;
constexpr std::uint8_t kApplicationEntry = 0x04;

// With the wrongEcho fault, the first byte of a frame's first reply is xored with this, so a 13
// echo goes out as 93.
constexpr std::uint8_t kWrongEchoMask = 0x80;
constexpr std::uint8_t kFirmwareVersion = 0x10;  // 1.0

// CRC-8, polynomial 0xFF, MSB first, init 0, no final xor: the check byte of
// the pin-mode frames. Bitwise rather than the host's table so the two
// implementations check each other on the wire.
constexpr std::uint8_t Crc8(const std::uint8_t *data, std::size_t count) {
    // Example: for the single byte 01 the register shifts left seven times to 80, and the eighth
    // shift carries out the top bit, giving 0x100 ^ 0xFF truncated to FF.
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0xFF) : static_cast<std::uint8_t>(crc << 1);
        }
    }
    return crc;
}

using LongFrame = std::array<std::uint8_t, kLongFrameBytes>;

// Overwrites byte 7 with the CRC of bytes 0 to 6, computed at compile time when used in the
// constant tables below.
constexpr LongFrame WithCrc(LongFrame frame) {
    frame[7] = Crc8(frame.data(), 7);
    return frame;
}

// A pin-mode frame is recognised only when all eight bytes equal `request`; its index plus one
// becomes the pin-mode number that the second debug frame reports.
struct KnownPinMode {
    const char *name;
    LongFrame request;
    LongFrame reply;
};

// The reply layouts are what the host's acceptance checks look for; the
// MX25L reply ends in 00 rather than a CRC because the host compares that
// byte with the identifier's top byte.
constexpr std::array<KnownPinMode, 3> kPinModes{{
    {"MX25L", WithCrc({0xFE, 0x18, 0x20, 0xC2, 0x00, 0x00, 0x00, 0}), {0xFE, 0x00, 0x00, 0x00, 0x18, 0x20, 0xC2, 0x00}},
    {"24CX_SMBUS", WithCrc({0xFE, 0x24, 0x24, 0x24, 0x00, 0x04, 0x00, 0}),
     WithCrc({0xFE, 0x00, 0x00, 0x24, 0x24, 0x24, 0x00, 0})},
    {"24CX_IO", WithCrc({0xFE, 0x24, 0x00, 0x00, 0x00, 0x04, 0x00, 0}),
     WithCrc({0xFE, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0})},
}};

constexpr LongFrame kSpiClockTestFrame = {kSpiClockTest, 0x18, 0x20, 0xC2, 0x00, 0xFF, 0xFF, 0xFF};

std::string Hex(std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // High nibble first, always two upper-case digits: A7 gives "A7", 05 gives "05".
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

// Long messages are cut so one line stays readable; the length tells the rest.
std::string DescribeBytes(const Message &message) {
    // Example: a 64-byte message shows its first eight bytes and then " ... (64 bytes)"; an 8-byte
    // frame is shown whole with no count.
    constexpr std::size_t kShown = 8;
    if (message.empty()) return "(no bytes)";
    std::string text;
    for (std::size_t i = 0; i < std::min(message.size(), kShown); ++i) {
        if (i > 0) text += ' ';
        text += Hex(message[i]);
    }
    if (message.size() > kShown) text += " ... (" + std::to_string(message.size()) + " bytes)";
    return text;
}

Message Bytes(std::initializer_list<std::uint8_t> bytes) {
    return Message(bytes);
}

Replies Reply(Message message) {
    Replies replies;
    replies.messages.push_back(std::move(message));
    return replies;
}

// Calls each(chipOffset, dataOffset, count) for the runs that `count` bytes
// from `address` on take up: addresses wrap at the chip's size, as a real chip
// ignores the address bits above it. Whole runs rather than byte by byte, so a
// unit costs the simulator next to nothing beside the host it serves.
template <typename Each>
void ForEachRun(std::size_t capacity, std::uint64_t address, std::size_t count, Each each) {
    // Example: with capacity 1024, address 3000 and count 600, chipOffset starts at 952, so the
    // first run is each(952, 0, 72); chipOffset then resets to 0 and the rest goes as each(0, 72,
    // 528). A count of 0 never calls each.
    auto chipOffset = static_cast<std::size_t>(address % capacity);
    // Every run after the first starts at chip offset 0, so a count larger than the capacity makes
    // later runs cover the same chip offsets again.
    for (std::size_t done = 0; done < count; chipOffset = 0) {
        const std::size_t run = std::min(count - done, capacity - chipOffset);
        each(chipOffset, done, run);
        done += run;
    }
}

// True when `from` equals the size; the callers pass 1 or 2 on messages of at least 4 bytes.
bool AllEqual(const Message &frame, std::size_t from, std::uint8_t value) {
    return std::all_of(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.end(),
                       [value](std::uint8_t b) { return b == value; });
}

// A read or write frame: 13|12, unit (little-endian, from 1), sectors per unit.
struct UnitFrame {
    std::uint32_t number;
    std::uint8_t sectors;
};

UnitFrame ParseUnitFrame(const Message &frame) {
    // Example: frame 13 05 01 08 gives unit 5 + 256 × 1 = 261 with 8 sectors, which starts at byte
    // (261 − 1) × 4096 = 1064960 of the chip before wrapping.
    return {frame[1] + 256u * frame[2], frame[3]};
}

bool AcceptsUnit(const UnitFrame &unit, std::string &note) {
    // Units count from 1 because callers place a unit at (number − 1) × unit bytes, so 0 has no
    // place in that numbering.
    if (unit.number == 0) {
        note = "refused: unit 0";
        return false;
    }
    if (unit.sectors != 1 && unit.sectors != 8) {
        note = "refused: " + std::to_string(unit.sectors) + " sectors per unit (1 or 8)";
        return false;
    }
    return true;
}

}  // namespace

Firmware::Firmware(const ChipModel &chip) : chip_(chip), image_(chip.capacity, 0xFF) {}

Replies Firmware::OnMessage(const Message &message) {
    // Handle and every handler below touch state without locking and rely on this lock; the
    // accessors at the end take the same mutex.
    std::lock_guard lock(mutex_);
    return Handle(message);
}

Replies Firmware::Handle(const Message &message) {
    if (recording_) received_.push_back(message);

    // While a write unit is pending, the next message is its data whatever its length or first
    // byte, so both the drop-on-command fault and frame parsing are bypassed for it.
    const bool isDataUnit = pendingWriteUnit_.has_value();
    std::string line;
    if (frameLog_) {
        line = isDataUnit ? "<- data unit " + std::to_string(*pendingWriteUnit_) + " (" +
                                std::to_string(message.size()) + " bytes)"
                          : "<- " + DescribeBytes(message);
    }

    std::string note;
    Replies replies;
    const bool isFrame = message.size() == kCommandFrameBytes || message.size() == kLongFrameBytes;
    if (isDataUnit) {
        replies = HandleDataUnit(message, note);
    } else if (isFrame && message[0] == faults_.dropOnCommand) {
        replies = DropDevice(note);
    } else if (isFrame) {
        replies = HandleFrame(message, note);
    } else if (message.size() == kApplicationEntryBytes && message[0] == kApplicationEntry && message[1] == 0x52 &&
               AllEqual(message, 2, 0x00)) {
        note = "application entry (already running)";
    } else if (message.empty()) {
        note = "refused: empty message";
    } else {
        note = "refused: " + std::to_string(message.size()) + "-byte message, not a frame, and no write unit pending";
    }

    // Only replies to frames get a wrong echo; data-unit acknowledgements are left as they are.
    const bool answersFrame = !isDataUnit && isFrame;
    if (faults_.wrongEcho && answersFrame && !replies.messages.empty() && !replies.messages.front().empty()) {
        replies.messages.front()[0] ^= kWrongEchoMask;
    }

    // A data unit counts as code 12 here, so a noReplyTo of 12 silences the write acknowledgement;
    // an empty message has no code and is never matched.
    const std::optional<std::uint8_t> code =
        isDataUnit ? std::optional<std::uint8_t>(kWriteUnit)
                   : (message.empty() ? std::nullopt : std::optional<std::uint8_t>(message[0]));
    // Clears both the listed replies and the endless filler, and runs before padding, so a
    // suppressed reply is never padded; programmedBytes, blockErased and dropDevice stay as set.
    if (faults_.noReplyTo && code == faults_.noReplyTo && (!replies.messages.empty() || replies.endless)) {
        replies.messages.clear();
        replies.endless.reset();
        note += note.empty() ? "reply suppressed (fault)" : ", reply suppressed (fault)";
    }

    // Each listed reply grows by replyPadding zero bytes, but the endless filler does not; with
    // padding 2 the echo 64 0B 16 21 goes out as 6 bytes.
    if (faults_.replyPadding > 0 && !replies.messages.empty()) {
        for (Message &reply : replies.messages) reply.resize(reply.size() + faults_.replyPadding, 0x00);
        note += note.empty() ? "replies padded (fault)" : ", replies padded (fault)";
    }

    // One log line per message, with the note appended after a space when there is one.
    if (frameLog_) frameLogLines_.push_back(note.empty() ? line : line + " " + note);
    return replies;
}

Replies Firmware::HandleDataUnit(const Message &data, std::string &note) {
    // The pending unit is cleared before the size check, so a data message of the wrong size loses
    // the write and the message after it is parsed as a frame again.
    const std::uint32_t unit = *std::exchange(pendingWriteUnit_, std::nullopt);
    const std::size_t unitBytes = kSectorBytes * pendingWriteSectors_;
    if (data.size() != unitBytes) {
        note = "refused: " + std::to_string(unitBytes) + " bytes expected, write dropped";
        return {};
    }

    // Programming a NOR cell only turns 1s into 0s, so ANDing keeps bits that an earlier write
    // cleared until an erase sets them back to FF; other chip kinds take the bytes as given.
    const bool onlyClearsBits = chip_.kind == ChipKind::SpiNor;
    ForEachRun(chip_.capacity, std::uint64_t{unit - 1} * unitBytes, data.size(),
               [&](std::size_t chipOffset, std::size_t dataOffset, std::size_t count) {
                   std::uint8_t *cells = image_.data() + chipOffset;
                   const std::uint8_t *bytes = data.data() + dataOffset;
                   if (onlyClearsBits) {
                       for (std::size_t i = 0; i < count; ++i) cells[i] &= bytes[i];
                   } else {
                       std::copy_n(bytes, count, cells);
                   }
               });

    Replies replies;
    // Tells the caller how many bytes were programmed, 512 or 4096 depending on the unit's
    // sectors.
    replies.programmedBytes = data.size();
    // The acknowledgement is ackJunk single 00 messages followed by one FF; with ackJunkEndless,
    // endless is set to 00 and the FF is never added.
    replies.messages.assign(faults_.ackJunk, Bytes({0x00}));
    if (faults_.ackJunkEndless) {
        replies.endless = 0x00;
    } else {
        replies.messages.push_back(Bytes({0xFF}));
    }
    return replies;
}

// What the firmware checks of a frame before its command's handler sees it.
enum class Firmware::FrameCheck {
    // Used for the speed frame and every 8-byte frame, whose handlers check their own bytes.
    None,
    ByteThreeNotZero,  // a command frame: byte 3 counts sectors or carries FF
    ServiceFrame,      // that, and the parameters are FF FF FF
};

struct Firmware::FrameCommand {
    std::size_t length;
    std::uint8_t code;
    FrameCheck check;
    // The member handler that HandleFrame calls once the frame checks have passed.
    Replies (Firmware::*handle)(const Message &frame, std::string &note);
};

const Firmware::FrameCommand *Firmware::FindFrameCommand(std::size_t length, std::uint8_t code) {
    using enum FrameCheck;
    // Searched linearly on length and code together, so a code sent in a frame of the other length
    // finds nothing; the table is static, so the returned pointer stays valid for the whole run.
    static constexpr auto kCommands = std::to_array<FrameCommand>({
        // The speed frame is not a command frame: its byte 3 is the
        // complement of the divisor and so 0 for divisor 255.
        {kCommandFrameBytes, kSpeed, None, &Firmware::OnSpeed},
        {kCommandFrameBytes, kReadUnit, ByteThreeNotZero, &Firmware::OnReadUnit},
        {kCommandFrameBytes, kWriteUnit, ByteThreeNotZero, &Firmware::OnWriteUnit},
        {kCommandFrameBytes, kErase, ByteThreeNotZero, &Firmware::OnErase},
        {kCommandFrameBytes, kPrepare, ByteThreeNotZero, &Firmware::OnPrepare},
        {kCommandFrameBytes, kIdentify, ServiceFrame, &Firmware::OnIdentify},
        {kCommandFrameBytes, kProbeOld, ServiceFrame, &Firmware::OnProbe},
        {kCommandFrameBytes, kProbeJedec, ServiceFrame, &Firmware::OnProbe},
        {kCommandFrameBytes, kEcho, ServiceFrame, &Firmware::OnEcho},
        {kCommandFrameBytes, kDebug1, ServiceFrame, &Firmware::OnDebug1},
        {kCommandFrameBytes, kLatch, ServiceFrame, &Firmware::OnLatch},
        {kCommandFrameBytes, kDebug2, ServiceFrame, &Firmware::OnDebug2},
        {kCommandFrameBytes, kBootLoader2, ServiceFrame, &Firmware::OnBootLoader},
        {kCommandFrameBytes, kBootLoader1, ServiceFrame, &Firmware::OnBootLoader},
        {kLongFrameBytes, kPinMode, None, &Firmware::OnPinMode},
        {kLongFrameBytes, kSelfTest, None, &Firmware::OnSelfTest},
        {kLongFrameBytes, kSpiClockTest, None, &Firmware::OnSpiClockTest},
    });
    const auto found = std::ranges::find_if(
        kCommands, [&](const FrameCommand &command) { return command.length == length && command.code == code; });
    return found == kCommands.end() ? nullptr : &*found;
}

Replies Firmware::HandleFrame(const Message &frame, std::string &note) {
    const std::uint8_t code = frame[0];
    const FrameCommand *command = FindFrameCommand(frame.size(), code);
    // Every four-byte frame but the speed frame is a command frame, known or not.
    const bool commandFrame =
        frame.size() == kCommandFrameBytes && (command == nullptr || command->check != FrameCheck::None);
    if (commandFrame && frame[3] == 0x00) {
        note = "refused: byte 3 is 0";
        return {};
    }
    if (command == nullptr) {
        note = "refused: unknown command " + Hex(code);
        return {};
    }
    // Service frames carry no parameters: 20 FF FF FF is accepted, 20 00 FF FF is refused.
    if (command->check == FrameCheck::ServiceFrame && !AllEqual(frame, 1, 0xFF)) {
        note = "refused: parameters must be FF FF FF";
        return {};
    }
    return (this->*command->handle)(frame, note);
}

Replies Firmware::OnSpeed(const Message &frame, std::string &note) {
    // Example: divisor 10 is sent as FC 10 03 EF, since FF − 10 = EF, and is answered FC 10.
    if (frame[2] != 0x03 || frame[3] != static_cast<std::uint8_t>(0xFF - frame[1])) {
        note = "refused: speed frame must be FC s 03 ~s";
        return {};
    }
    speedDivisor_ = frame[1];
    return Reply(Bytes({kSpeed, speedDivisor_}));
}

Replies Firmware::OnReadUnit(const Message &frame, std::string &note) {
    const UnitFrame unit = ParseUnitFrame(frame);
    if (!AcceptsUnit(unit, note)) return {};
    // The drop fault is checked only after the unit is accepted, so a refused unit never drops the
    // device.
    if (faults_.dropAtUnit == unit.number) return DropDevice(note);
    return ReadUnit(unit.number, unit.sectors, note);
}

Replies Firmware::OnWriteUnit(const Message &frame, std::string &note) {
    const UnitFrame unit = ParseUnitFrame(frame);
    if (!AcceptsUnit(unit, note)) return {};
    if (faults_.dropAtUnit == unit.number) return DropDevice(note);
    // No reply yet: Handle takes the next message as this unit's data, and HandleDataUnit sends
    // the acknowledgement.
    pendingWriteUnit_ = unit.number;
    pendingWriteSectors_ = unit.sectors;
    return {};
}

Replies Firmware::OnErase(const Message &frame, std::string &note) {
    // Byte 1 is the zero-based block index; bytes 2 and 3 must both be FF.
    if (frame[2] != 0xFF || frame[3] != 0xFF) {
        note = "refused: erase frame must be 15 index FF FF";
        return {};
    }
    return EraseBlock(frame[1], note);
}

Replies Firmware::OnPrepare(const Message &frame, std::string &note) {
    // Refused and accepted prepare frames alike get no reply; only the note differs.
    if (frame[1] != 0x02 || frame[2] != 0xFF || frame[3] != 0xFF) {
        note = "refused: prepare frame must be 14 02 FF FF";
    }
    return {};
}

Replies Firmware::OnIdentify(const Message &, std::string &) {
    return Reply(Bytes({kIdentify, chip_.id90[0], chip_.id90[1], 0x00}));
}

Replies Firmware::OnProbe(const Message &frame, std::string &) {
    // The reply's first byte echoes which of the two probe codes was sent, followed by the three
    // ID bytes.
    return Reply(Bytes({frame[0], chip_.jedecId[0], chip_.jedecId[1], chip_.jedecId[2]}));
}

Replies Firmware::OnEcho(const Message &, std::string &) {
    return Reply(Bytes({kEcho, 0x0B, 0x16, 0x21}));
}

Replies Firmware::OnDebug1(const Message &, std::string &) {
    // Reports the six bytes that the last self-test frame stored, all zero after a drop, and then
    // the version byte.
    return Reply(Bytes({kDebug1, selfTestState_[0], selfTestState_[1], selfTestState_[2], selfTestState_[3],
                        selfTestState_[4], selfTestState_[5], kFirmwareVersion}));
}

Replies Firmware::OnDebug2(const Message &, std::string &) {
    // Example: a chip of 4194304 bytes is 4096 KiB, sent low byte first as 00 10.
    const std::uint32_t capacityKiB = chip_.capacity / 1024;
    return Reply(
        Bytes({kDebug2, speedDivisor_, pinModeNumber_, static_cast<std::uint8_t>(capacityKiB & 0xFF),
               static_cast<std::uint8_t>(capacityKiB >> 8), chip_.jedecId[0], chip_.jedecId[1], chip_.jedecId[2]}));
}

Replies Firmware::OnLatch(const Message &, std::string &) {
    return Reply(Bytes({kLatch, 0x00, 0x00, 0x00}));
}

// The simulator has no boot loader to jump to; it keeps serving.
Replies Firmware::OnBootLoader(const Message &, std::string &note) {
    note = "boot loader entry (ignored)";
    return {};
}

Replies Firmware::ReadUnit(std::uint32_t unit, std::uint8_t sectors, std::string &note) {
    const std::size_t unitBytes = kSectorBytes * sectors;
    // The header carries 16 bits; a larger fault value is announced as the largest.
    const std::size_t length =
        faults_.headerLength ? std::min<std::uint32_t>(*faults_.headerLength, 0xFFFF) : unitBytes;

    Replies replies;
    // Example: an 8-sector unit is announced as 13 00 10 00 (4096 is 0x1000, low byte first), and
    // 4096 image bytes follow as a second message.
    replies.messages.push_back(
        Bytes({kReadUnit, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8), 0x00}));
    if (length > 0) {
        Message payload(length);
        ForEachRun(chip_.capacity, std::uint64_t{unit - 1} * unitBytes, length,
                   [&](std::size_t chipOffset, std::size_t payloadOffset, std::size_t count) {
                       std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(chipOffset), count,
                                   payload.begin() + static_cast<std::ptrdiff_t>(payloadOffset));
                   });
        // Fires on the first read of that unit after SetFaults, and not again until SetFaults
        // resets flakyReadDone_.
        if (faults_.flakyReadUnit == unit && !flakyReadDone_) {
            payload.back() ^= 0x01;
            flakyReadDone_ = true;
            note = "last byte's bit 0 flipped (fault)";
        }
        replies.messages.push_back(std::move(payload));
    }
    return replies;
}

Replies Firmware::EraseBlock(std::uint8_t index, std::string &note) {
    // Blocks are numbered from 1 like units, so index 0 is block 1, and dropAtUnit is matched
    // against block numbers as well as unit numbers.
    const std::uint32_t block = index + 1u;
    if (faults_.dropAtUnit == block) return DropDevice(note);
    // A failing erase answers 15 00 00 00, leaves the image untouched and does not set
    // blockErased.
    if (faults_.failEraseBlock == block) {
        note = "erase of block " + std::to_string(block) + " fails (fault)";
        return Reply(Bytes({kErase, 0x00, 0x00, 0x00}));
    }

    // A block as large as the chip or larger erases the whole image; otherwise only that block is
    // erased, wrapping at the chip's size like reads and writes.
    if (chip_.eraseBlock >= chip_.capacity) {
        std::ranges::fill(image_, 0xFF);
    } else {
        ForEachRun(chip_.capacity, std::uint64_t{index} * chip_.eraseBlock, chip_.eraseBlock,
                   [&](std::size_t chipOffset, std::size_t, std::size_t count) {
                       std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(chipOffset), count, 0xFF);
                   });
    }
    // Byte 1 is FF here, against 00 for the failure fault above; blockErased tells the caller that
    // an erase happened.
    Replies replies = Reply(Bytes({kErase, 0xFF, 0x00, 0x00}));
    replies.blockErased = true;
    return replies;
}

// A device that vanishes restarts from power-up when it comes back: only the
// chip keeps its contents.
Replies Firmware::DropDevice(std::string &note) {
    note = "device dropped (fault)";
    // Speed divisor, pin-mode number and self-test bytes go back to 0, while image_ and the fault
    // settings stay.
    speedDivisor_ = 0;
    pinModeNumber_ = 0;
    std::ranges::fill(selfTestState_, 0);
    Replies replies;
    replies.dropDevice = true;
    return replies;
}

Replies Firmware::OnPinMode(const Message &frame, std::string &note) {
    for (std::size_t i = 0; i < kPinModes.size(); ++i) {
        // The comparison includes the CRC byte, so a known mode with a wrong check byte falls
        // through to the echo below.
        if (!std::ranges::equal(frame, kPinModes[i].request)) continue;
        pinModeNumber_ = static_cast<std::uint8_t>(i + 1);
        note = std::string("pin mode ") + kPinModes[i].name;
        return Reply(Message(kPinModes[i].reply.begin(), kPinModes[i].reply.end()));
    }
    // An unmatched frame is echoed whole; the note only tells a well-formed unknown mode apart
    // from one whose byte 7 is not the CRC of bytes 0 to 6.
    note = Crc8(frame.data(), 7) == frame[7] ? "unknown pin mode, echoed" : "bad CRC, echoed";
    return Reply(frame);
}

Replies Firmware::OnSelfTest(const Message &frame, std::string &) {
    // Bytes 1 to 6 are kept for the first debug frame to report; byte 7 is not kept.
    std::copy(frame.begin() + 1, frame.begin() + 7, std::begin(selfTestState_));
    return Reply(frame);
}

Replies Firmware::OnSpiClockTest(const Message &frame, std::string &note) {
    if (!std::ranges::equal(frame, kSpiClockTestFrame)) {
        note = "refused: SPICLK test frame must be FD 18 20 C2 00 FF FF FF";
        return {};
    }
    return Reply(Bytes({kSpiClockTest, 0, 0, 0, 0, 0, 0, 0}));
}

std::vector<std::uint8_t> Firmware::Image() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can hold it while the firmware keeps
    // serving.
    return image_;
}

void Firmware::SetImage(std::vector<std::uint8_t> image) {
    std::lock_guard lock(mutex_);
    // A shorter image is padded with FF and a longer one is cut at the capacity, so image_ keeps
    // the chip's size that ForEachRun and the handlers rely on.
    image.resize(chip_.capacity, 0xFF);
    image_ = std::move(image);
}

void Firmware::SetFaults(const Faults &faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
    // Rearms the flaky read so that it fires once under the new faults.
    flakyReadDone_ = false;
}

Faults Firmware::CurrentFaults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void Firmware::SetRecording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

std::vector<Message> Firmware::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void Firmware::ClearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

void Firmware::SetFrameLog(bool on) {
    std::lock_guard lock(mutex_);
    frameLog_ = on;
    // Turning logging off also drops any lines not yet taken.
    if (!on) frameLogLines_.clear();
}

std::vector<std::string> Firmware::TakeFrameLog() {
    std::lock_guard lock(mutex_);
    // Hands over the lines and leaves the log empty, so each line is returned only once.
    return std::exchange(frameLogLines_, {});
}

}  // namespace sim
