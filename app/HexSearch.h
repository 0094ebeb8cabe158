// SPDX-License-Identifier: GPL-3.0-or-later
// What the hex view's go-to, find and fill dialogs read from the operator,
// and the search itself: Qt Core only, so it is tested without a display.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>

// "0x12345" or "12345h" in hex, else decimal; nothing for anything else.
std::optional<qsizetype> ParseOffset(const QString &text);

// "FF", "0xA5" or "a5h": one byte in hex.
std::optional<std::uint8_t> ParseFillByte(const QString &text);

enum class PatternKind { HexBytes, Ascii, Utf8, Gbk };

// The bytes a find looks for, or the reason they cannot be made: hex bytes
// ("DE AD BE EF", spaces optional), or text in ASCII, UTF-8 or GBK.
struct Pattern {
    QByteArray bytes;
    QString error;
};
Pattern PatternBytes(const QString &text, PatternKind kind);

// The first match starting at or after `from`, or the last one starting at
// or before it; nothing when there is none on that side.
std::optional<qsizetype> FindForward(const QByteArray &haystack, const QByteArray &needle, qsizetype from);
std::optional<qsizetype> FindBackward(const QByteArray &haystack, const QByteArray &needle, qsizetype from);

// The CRC-32 (IEEE 802.3, as zip and zlib compute it) continued over `count`
// bytes; start from 0.
std::uint32_t Crc32(std::uint32_t crc, const char *bytes, qsizetype count);
