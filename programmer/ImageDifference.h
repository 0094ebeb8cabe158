// SPDX-License-Identifier: GPL-3.0-or-later
// Where two images of a chip differ: the one comparison behind every verify,
// so the window, kestro and the read-back after programming say it alike.
#pragma once

#include <cstdint>

#include <QByteArrayView>

class ChipHost;
class QString;

struct ImageDifference {
    // Over the common length: the first offset where the images differ and
    // both bytes there (meaningful only when count > 0), and how many differ.
    std::int64_t offset = 0;
    std::uint8_t chipByte = 0;
    std::uint8_t bufferByte = 0;
    std::int64_t count = 0;
};

ImageDifference CompareImages(QByteArrayView chip, QByteArrayView buffer);

// Logs what makes the images disagree: the first differing byte when the
// common part differs, the two lengths when they differ; nothing for equal
// images.
void LogImageDifference(ChipHost &host, QByteArrayView chip, QByteArrayView buffer);

// "0x" and eight upper-case hexadecimal digits, as the log shows offsets.
QString OffsetText(std::int64_t offset);
// Two upper-case hexadecimal digits, as the log shows a byte.
QString ByteText(std::uint8_t byte);
