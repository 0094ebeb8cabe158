// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShownText.h"

#include <algorithm>
#include <array>

#include "Vantu.h"

namespace {

bool IsControl(char32_t point) {
    // Covers C0 controls, DEL and the C1 range, plus the bidirectional embeddings and overrides
    // U+202A–U+202E and the isolates U+2066–U+2069.
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

QString HexEscaped(const QByteArray &bytes, qsizetype at, int count) {
    QString shown;
    for (int i = 0; i < count; ++i) {
        // Each byte becomes \x and two lower-case hex digits: byte 0x1B becomes \x1b.
        shown += QStringLiteral("\\x%1").arg(static_cast<unsigned char>(bytes[at + i]), 2, 16, QLatin1Char('0'));
    }
    return shown;
}

}  // namespace

Utf8Character Utf8At(const QByteArray &bytes, qsizetype at) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    // A byte below 0x80 is a one-byte character and its own code point.
    if (lead < 0x80) return {lead, 1};
    // The lead byte's length, its payload bits and the least code point of that length.
    struct Form {
        unsigned char mask, value;
        int length;
        char32_t least;
    };
    constexpr std::array<Form, 3> kForms{{{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}}};
    // The lead's high bits choose the length: 110xxxxx gives two bytes, 1110xxxx three and
    // 11110xxx four. A continuation byte (10xxxxxx) or 11111xxx matches none of these and is
    // invalid.
    const auto form =
        std::find_if(kForms.begin(), kForms.end(), [&](const Form &f) { return (lead & f.mask) == f.value; });
    if (form == kForms.end()) return {};
    const int length = form->length;
    // Keeps the lead's payload bits: lead E2 with mask F0 keeps 2.
    char32_t point = lead & static_cast<unsigned char>(~form->mask);
    // A character cut off by the end of the array is invalid; bytes past the end are never read.
    if (at + length > bytes.size()) return {};
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms decode below `least`: C0 80 decodes to 0, which is under 0x80, so it is
    // rejected.
    if (point < form->least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {};
    return {point, length};
}

QString ShownText(const QByteArray &raw) {
    QString shown;
    for (qsizetype at = 0; at < raw.size();) {
        const Utf8Character character = Utf8At(raw, at);
        // Only the first byte of a bad sequence is escaped. Decoding resumes at the next byte, so
        // a valid character that follows is still shown.
        if (character.length == 0) {
            shown += HexEscaped(raw, at, 1);
            ++at;
            continue;
        }
        switch (character.point) {
        case U'\\':
            shown += QStringLiteral("\\\\");
            break;
        case U'\t':
            shown += QStringLiteral("\\t");
            break;
        case U'\n':
            shown += QStringLiteral("\\n");
            break;
        case U'\r':
            shown += QStringLiteral("\\r");
            break;
        default:
            shown += IsControl(character.point) ? HexEscaped(raw, at, character.length)
                                                : QString::fromUtf8(raw.constData() + at, character.length);
        }
        at += character.length;
    }
    return shown;
}

QString ProgrammerName(const QByteArray &instance, const QByteArray &displayName) {
    return QStringLiteral("%1 (%2)").arg(ShownText(instance), ShownText(displayName));
}

QByteArray ProductText(int index, std::int32_t option) {
    std::array<char, 256> text{};
    if (Vantu_GetProductString(index, text.data(), option) != VANTU_OK) return {};
    // The buffer is zeroed beforehand, and the QByteArray stops at the first zero byte.
    return QByteArray(text.data());
}
