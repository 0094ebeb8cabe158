// SPDX-License-Identifier: GPL-3.0-or-later
// Texts that come from devices (instance ids, display names), shown safely:
// a USB serial or a simulator's name may hold any byte, and a control
// character sent raw to a terminal or a log would act instead of showing.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QString>

// One UTF-8 character: its code point and its length in bytes; length 0
// where the bytes hold no valid character (overlong forms, surrogates and
// code points past U+10FFFF are not valid).
struct Utf8Character {
    char32_t point = 0;
    int length = 0;
};
Utf8Character Utf8At(const QByteArray &bytes, qsizetype at);

// The text escaped C-style: a backslash as "\\", tab, newline and carriage
// return as "\t", "\n", "\r", and every other control character (C0, DEL,
// C1, the bidirectional overrides and isolates) and every byte that is no
// valid UTF-8 as "\xHH" per byte. Other text is shown as it is.
QString ShownText(const QByteArray &raw);

// "INSTANCE (DISPLAY NAME)", both shown escaped.
QString ProgrammerName(const QByteArray &instance, const QByteArray &displayName);

// The instance id (VANTU_TEXT_INSTANCE_ID) or display name
// (VANTU_TEXT_DISPLAY_NAME) of the programmer at `index`, raw; empty when the
// library has none.
QByteArray ProductText(int index, std::int32_t option);
