// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageDifference.h"

#include <algorithm>

#include <QString>

#include "ChipHost.h"

ImageDifference CompareImages(QByteArrayView chip, QByteArrayView buffer) {
    // Only the common length is compared byte by byte. LogImageDifference reports a difference in
    // length separately.
    const qsizetype common = std::min(chip.size(), buffer.size());
    ImageDifference difference;
    const auto first =
        std::mismatch(chip.begin(), chip.begin() + common, buffer.begin(), buffer.begin() + common).first;
    // With no mismatch, count stays 0 and offset and both bytes stay 0.
    if (first == chip.begin() + common) return difference;
    difference.offset = first - chip.begin();
    difference.chipByte = static_cast<std::uint8_t>(chip[difference.offset]);
    difference.bufferByte = static_cast<std::uint8_t>(buffer[difference.offset]);
    // Counting starts at the first mismatch, since nothing before it differs. Chip 01 02 03
    // against buffer 01 FF 00 gives offset 1, bytes 02 and FF, and count 2.
    for (qsizetype at = difference.offset; at < common; ++at) {
        difference.count += chip[at] != buffer[at] ? 1 : 0;
    }
    return difference;
}

void LogImageDifference(ChipHost &host, QByteArrayView chip, QByteArrayView buffer) {
    const ImageDifference difference = CompareImages(chip, buffer);
    if (difference.count > 0) {
        host.AppendLog(QStringLiteral("第一个不同字节:偏移%1 芯片%2 缓存%3，共%4个字节不同")
                           .arg(OffsetText(difference.offset), ByteText(difference.chipByte),
                                ByteText(difference.bufferByte), QString::number(difference.count)));
    }
    // When the lengths differ, the line's last field tells whether the common part agrees. A chip
    // image that is a prefix of the buffer logs only this line.
    if (chip.size() != buffer.size()) {
        host.AppendLog(QStringLiteral("长度不同:芯片%1字节 缓存%2字节，共同部分%3")
                           .arg(QString::number(chip.size()), QString::number(buffer.size()),
                                difference.count == 0 ? QStringLiteral("一致") : QStringLiteral("不一致")));
    }
}

QString OffsetText(std::int64_t offset) {
    // The hexadecimal digits are padded to eight, so 0x1F00 shows as 0x00001F00. rightJustified
    // does not truncate, so longer offsets show in full.
    return QStringLiteral("0x") + QString::number(offset, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString ByteText(std::uint8_t byte) {
    return QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}
