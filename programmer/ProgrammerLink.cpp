// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgrammerLink.h"

#include <array>
#include <utility>

#include <QString>

#include "CommandLink.h"
#include "Protocol.h"
#include "ShownText.h"
#include "Vantu.h"

namespace {

// A programmer that keeps sending other bytes has lost track of the unit;
// without a bound the write would wait for ever.
constexpr int kMaxBytesBeforeAcknowledge = 4096;

// Reads single bytes until the acknowledgement. False when a read fails or
// the bound is reached first.
bool AwaitAcknowledgement() {
    // Reads one byte at a time, so any other bytes the programmer sends before the acknowledgement
    // are skipped rather than treated as a failure; at most kMaxBytesBeforeAcknowledge bytes are
    // read.
    std::array<std::uint8_t, 1> reply;
    for (int bytesRead = 0; bytesRead < kMaxBytesBeforeAcknowledge; ++bytesRead) {
        if (!ReadReply(reply)) return false;
        if (reply[0] == kUnitAcknowledged) return true;
    }
    return false;
}

bool SendUnitCommand(Command code, int unit, std::uint8_t sectors) {
    // The unit number goes out little-endian in p1 and p2, so only its low 16 bits are sent: unit
    // 300 (0x012C) goes out as 2C 01.
    return SendCommand(code, static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8), sectors);
}

}  // namespace

ProgrammerLink::ProgrammerLink(std::int32_t index, std::optional<QByteArray> instance)
    : index_(index), instance_(std::move(instance)) {}

ProgrammerLink ProgrammerLink::AtIndex(std::int32_t index) {
    // The index is used as given; no lookup is made at open.
    return {index, std::nullopt};
}

ProgrammerLink ProgrammerLink::LastFound(const RunState &state) {
    // The count from the last connect, less one: three programmers found gives index 2.
    return AtIndex(state.DeviceCount - 1);
}

ProgrammerLink ProgrammerLink::OfInstance(QByteArray instance) {
    // The index 0 is never read, since Index() looks the instance id up whenever one is held.
    return {0, std::move(instance)};
}

std::optional<std::int32_t> ProgrammerLink::Index() const {
    if (!instance_) return index_;
    std::int32_t count = 0;
    // A failed count gives no index, the same result as an absent instance id.
    if (Vantu_GetNumDevices(&count) != VANTU_OK) return std::nullopt;
    std::optional<std::int32_t> found;
    for (std::int32_t index = 0; index < count; ++index) {
        if (ProductText(index, VANTU_TEXT_INSTANCE_ID) != *instance_) continue;
        // A second match makes the choice ambiguous, so the lookup gives nothing rather than the
        // first match.
        if (found) return std::nullopt;
        found = index;
    }
    return found;
}

std::int32_t ProgrammerLink::OpenDevice() const {
    const std::optional<std::int32_t> index = Index();
    // VANTU_NO_DEVICE covers both an absent and a duplicated instance id.
    return index ? Vantu_OpenDevice(*index) : VANTU_NO_DEVICE;
}

bool ProgrammerLink::Open(ChipHost &host) const {
    if (OpenDevice() == VANTU_OK) return true;
    host.AppendLog(QStringLiteral("未连接到设备..."));
    return false;
}

void ProgrammerLink::SendPrepare() const {
    WriteFrame(kPrepareFrame);
}

UnitFault ProgrammerLink::ReadUnit(int unit, std::uint8_t sectors, std::vector<std::uint8_t> &payload,
                                   ShortPayload shortPayload) const {
    if (!SendUnitCommand(Command::ReadUnit, unit, sectors)) return UnitFault::Frame;
    std::array<std::uint8_t, 4> header;
    if (!ReadReply(header)) return UnitFault::Header;
    // The payload length is header bytes 1 (low) and 2 (high): a header xx 00 10 xx announces 4096
    // bytes. Bytes 0 and 3 are not checked.
    payload.resize(header[1] | static_cast<std::size_t>(header[2]) << 8);
    const std::optional<std::uint32_t> arrived = ReadReplyCounted(payload);
    if (!arrived) return UnitFault::Data;
    // With ZeroFilled, a payload shorter than announced still counts as read, and the vector keeps
    // the announced size.
    return shortPayload == ShortPayload::Fails && *arrived < payload.size() ? UnitFault::Data : UnitFault::None;
}

UnitFault ProgrammerLink::WriteUnit(int unit, std::uint8_t sectors, std::span<const std::uint8_t> data) const {
    if (!SendUnitCommand(Command::WriteUnit, unit, sectors)) return UnitFault::Frame;
    if (!WriteFrame(data)) return UnitFault::Data;
    return AwaitAcknowledgement() ? UnitFault::None : UnitFault::Acknowledgement;
}

bool ProgrammerLink::EraseBlock(int index) const {
    std::array<std::uint8_t, 4> reply;
    // The block index goes out as a single byte. Success needs the frame sent, the 4-byte reply
    // read and reply byte 1 equal to kBlockErased.
    return SendCommand(Command::EraseBlock, static_cast<std::uint8_t>(index), 0xFF, 0) && ReadReply(reply) &&
           reply[1] == kBlockErased;
}
