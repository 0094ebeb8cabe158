// SPDX-License-Identifier: GPL-3.0-or-later
// The chip routines and what they share. Each routine opens the programmer
// of the link its caller names (ProgrammerLink.h: the window's is the last
// one its connect found) and talks to it there, reads and follows RunState,
// reports through the host's log and gauge, and returns whether it
// succeeded; callers do not need the result to tell the operator.
#pragma once

#include <cstdint>
#include <optional>

#include "ChipHost.h"
#include "ProgrammerLink.h"
#include "Un_Const.h"

class QBuffer;
class QByteArray;
class QIODevice;
class QString;

// The chip's 16-bit id as the identify exchange reads it (0000 and FFFF
// included), or nothing when the exchange failed; logs the outcome.
std::optional<std::uint16_t> ReadChipId(ChipHost &host, const ProgrammerLink &link);
// The same with 0 for a failure.
std::uint16_t IdentifyChip(ChipHost &host, const ProgrammerLink &link);

// Reads the whole chip, as sized by CapacityKB, into the stream (passed empty).
// True only when the last transfer unit arrived.
bool ReadChip(ChipHost &host, const ProgrammerLink &link, const RunState &state, QIODevice &stream);

// Writes the stream's whole content to the chip, one acknowledged unit at a
// time; a last unit the image only partly fills is padded with zero bytes.
// True only when the last unit was acknowledged (so false for an empty image).
bool WriteChip(ChipHost &host, const ProgrammerLink &link, const RunState &state, QIODevice &stream);

// Whether an image of `imageSize` bytes fits in the chip, as sized by
// CapacityKB; logs the refusal when not.
bool ImageFitsChip(ChipHost &host, const RunState &state, std::int64_t imageSize);

// Erases the chip block by block, as sized by CapacityKB and EraseBlockKB.
// True only when every block's reply reported it done.
bool EraseChip(ChipHost &host, const ProgrammerLink &link, const RunState &state);

// The MD5 digest of the stream from its start to its end, as 32 upper-case
// hexadecimal digits.
QString StreamDigestHex(QIODevice &stream);

// Logs the digests of the chip image and of the buffer, then whether they
// agree, and where they do not the lines of LogImageDifference; true when
// they agree. Images of different lengths never agree, and neither does a
// chip image whose read failed (`chipRead` false), whatever part of it arrived.
bool CompareChipWithBuffer(ChipHost &host, bool chipRead, QBuffer &chip, QBuffer &buffer);

// Logs whether the chip image is blank (every byte FF), and where it is not
// the offset and value of the first byte that is not FF; nothing for an
// empty image, which is not blank.
bool JudgeBlank(ChipHost &host, const QByteArray &image);

// Sectors of 512 bytes per transfer unit, and the unit's size in bytes.
int SectorsPerTransfer(const RunState &state);
int TransferUnit(const RunState &state);

// "用时:<whole seconds>秒" for ticks taken at the start and the end; the tick
// difference is an unsigned 32-bit number, so a wrap in between still counts.
QString ElapsedTimeLine(std::uint32_t startTick, std::uint32_t endTick);
