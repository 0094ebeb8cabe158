// SPDX-License-Identifier: GPL-3.0-or-later
// One programmer, chosen once, and the unit-level exchanges the chip routines
// make with it. Every frame still passes through the command link; the link
// only decides which programmer a routine opens.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <QByteArray>

#include "ChipHost.h"
#include "Un_Const.h"

// Which part of a unit's exchange went wrong.
enum class UnitFault { None, Frame, Header, Data, Acknowledgement };

class ProgrammerLink {
public:
    // The programmer at this index of the library's list.
    static ProgrammerLink AtIndex(std::int32_t index);
    // The last programmer the connect found: the one the window works with.
    static ProgrammerLink LastFound(const RunState &state);
    // The one present programmer with this instance id, looked up again at
    // each open, so others coming and going do not move it.
    static ProgrammerLink OfInstance(QByteArray instance);

    // Its index in the library's list now; nothing when the instance id is
    // not present exactly once.
    std::optional<std::int32_t> Index() const;
    // Opens it; the library's status (VANTU_NO_DEVICE for an absent id).
    std::int32_t OpenDevice() const;
    // Opens it; on failure logs "未连接到设备..." and returns false.
    bool Open(ChipHost &host) const;

    // The frame sent before erasing, and before writing in write mode MX25L;
    // not answered.
    void SendPrepare() const;
    // What a payload shorter than its header announced is: bytes that read as
    // 0, as the original read takes it, or a failed unit.
    enum class ShortPayload { ZeroFilled, Fails };
    // Unit `unit` of `sectors` sectors: the read frame, the 4-byte header and
    // the payload it announces, which replaces `payload`.
    UnitFault ReadUnit(int unit, std::uint8_t sectors, std::vector<std::uint8_t> &payload,
                       ShortPayload shortPayload = ShortPayload::ZeroFilled) const;
    // Unit `unit`: the write frame, the data, then the acknowledgement.
    UnitFault WriteUnit(int unit, std::uint8_t sectors, std::span<const std::uint8_t> data) const;
    // Erases block `index` (counted from 0); true when the reply says done.
    bool EraseBlock(int index) const;

private:
    ProgrammerLink(std::int32_t index, std::optional<QByteArray> instance);

    std::int32_t index_;
    std::optional<QByteArray> instance_;
};
