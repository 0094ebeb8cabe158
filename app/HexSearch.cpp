// SPDX-License-Identifier: GPL-3.0-or-later
#include "HexSearch.h"

#include <algorithm>
#include <cstring>

#include <QStringEncoder>
#include <zlib.h>

namespace {

// The digits of a number and their base: hex with "0x" before or "h" after,
// else decimal.
QString NumberDigits(const QString &text, int *base) {
    // "0x1F" and "1Fh" both give "1F" in base 16, and "31" gives "31" in base 10.
    QString digits = text.trimmed();
    *base = 16;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) return digits.mid(2);
    if (digits.endsWith(QLatin1Char('h'), Qt::CaseInsensitive)) return digits.chopped(1);
    *base = 10;
    return digits;
}

// toLongLong takes a sign and spaces the operator did not mean.
std::optional<qlonglong> Number(const QString &digits, int base) {
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok, base);
    // The first character must be a letter or digit, so "+5" and " 5", which toLongLong would
    // accept, are refused, and so is any negative value.
    if (!ok || digits.isEmpty() || !digits[0].isLetterOrNumber() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<qsizetype> ParseOffset(const QString &text) {
    int base = 10;
    const QString digits = NumberDigits(text, &base);
    return Number(digits, base);
}

// Hex even without a prefix: a byte is read in hex.
std::optional<std::uint8_t> ParseFillByte(const QString &text) {
    int base = 16;
    const QString digits = NumberDigits(text, &base);
    // The base is always 16 here, so "10" means 0x10. More than two digits is refused even when
    // the value fits: "0x1FF" and "0FF" are both refused.
    const std::optional<qlonglong> value = Number(digits, 16);
    if (!value || digits.size() > 2) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

Pattern PatternBytes(const QString &text, PatternKind kind) {
    if (text.isEmpty()) return {{}, QStringLiteral("请输入要查找的内容")};
    switch (kind) {
    case PatternKind::HexBytes: {
        QString digits = text;
        // Spaces between pairs are ignored: "DE AD BE EF" becomes "DEADBEEF", and fromHex turns it
        // into 4 bytes.
        digits.remove(QLatin1Char(' '));
        const QByteArray latin = digits.toLatin1();
        const bool allHex = std::all_of(latin.begin(), latin.end(), [](char c) { return std::isxdigit(uchar(c)); });
        // An odd count of digits, such as "ABC", cannot make whole bytes and is refused.
        if (digits.isEmpty() || digits.size() % 2 != 0 || !allHex || latin.size() != digits.size()) {
            return {{}, QStringLiteral("十六进制字节须为成对的 0-9、A-F，例如 DE AD BE EF")};
        }
        return {QByteArray::fromHex(latin), {}};
    }
    case PatternKind::Ascii: {
        // Any code unit at or above 0x80 is refused, so toLatin1 maps each character to one byte
        // unchanged.
        const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (!ascii) return {{}, QStringLiteral("ASCII 文本只能含 0x00-0x7F 的字符")};
        return {text.toLatin1(), {}};
    }
    case PatternKind::Utf8:
        return {text.toUtf8(), {}};
    case PatternKind::Gbk: {
        QStringEncoder encoder("GBK");
        QByteArray bytes = encoder.encode(text);
        // hasError reports a character that GBK cannot encode, and the bytes are then dropped.
        if (encoder.hasError()) return {{}, QStringLiteral("文本含有 GBK 无法表示的字符")};
        return {std::move(bytes), {}};
    }
    }
    return {};
}

// memmem is glibc's two-way search, the fastest at hand.
std::optional<qsizetype> FindForward(const QByteArray &haystack, const QByteArray &needle, qsizetype from) {
    // Checks that the needle fits after from: with 10 bytes, a 4-byte needle and from 7, nothing
    // can match.
    if (needle.isEmpty() || from < 0 || from + needle.size() > haystack.size()) return std::nullopt;
    const void *found = memmem(haystack.constData() + from, static_cast<std::size_t>(haystack.size() - from),
                               needle.constData(), static_cast<std::size_t>(needle.size()));
    if (found == nullptr) return std::nullopt;
    return static_cast<const char *>(found) - haystack.constData();
}

std::optional<qsizetype> FindBackward(const QByteArray &haystack, const QByteArray &needle, qsizetype from) {
    if (needle.isEmpty() || from < 0) return std::nullopt;
    // last is the highest start at which the needle still fits, capped by from: with 10 bytes, a
    // 3-byte needle and from 9, last is 7.
    const qsizetype last = std::min(from, haystack.size() - needle.size());
    if (last < 0) return std::nullopt;
    const auto first = static_cast<uchar>(needle[0]);
    const char *start = haystack.constData();
    // memrchr finds the last copy of the needle's first byte before end. On a mismatch, end moves
    // down to that position, so each try starts at or below last and memcmp stays inside the
    // haystack.
    for (qsizetype end = last + 1; end > 0;) {
        const void *candidate = memrchr(start, first, static_cast<std::size_t>(end));
        if (candidate == nullptr) return std::nullopt;
        const qsizetype at = static_cast<const char *>(candidate) - start;
        if (std::memcmp(start + at, needle.constData(), static_cast<std::size_t>(needle.size())) == 0) return at;
        end = at;
    }
    return std::nullopt;
}

std::uint32_t Crc32(std::uint32_t crc, const char *bytes, qsizetype count) {
    // crc32_z carries on from crc, so feeding slices one after another from 0 gives the same
    // result as summing the whole stretch at once.
    return static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef *>(bytes), static_cast<z_size_t>(count)));
}
