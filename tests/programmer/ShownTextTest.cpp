// SPDX-License-Identifier: GPL-3.0-or-later
// How texts from devices are shown: control characters and bytes that are no
// UTF-8 escaped C-style, everything else as it is.
#include "ShownText.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

namespace {

TEST(ShownText, EscapesControlsAndBrokenBytesOnly) {
    const struct {
        QByteArray raw;
        QString shown;
    } cases[] = {
        {"plain-ID_1.2", QStringLiteral("plain-ID_1.2")},
        {"T\tX\x1b[8m", QStringLiteral("T\\tX\\x1b[8m")},
        {"a\nb\rc\a\x7f", QStringLiteral("a\\nb\\rc\\x07\\x7f")},
        {"back\\slash", QStringLiteral("back\\\\slash")},
        {"\xe4\xb8\xb2\xe5\x8f\xb7", QStringLiteral("串号")},
        // C1 controls and a right-to-left override, though valid UTF-8.
        {"\xc2\x9b"
         "1m\xe2\x80\xae",
         QStringLiteral("\\xc2\\x9b1m\\xe2\\x80\\xae")},
        // A lone continuation byte, an overlong slash, a surrogate, a cut sequence.
        {"\x80\xc0\xaf\xed\xa0\x80\xe4\xb8", QStringLiteral("\\x80\\xc0\\xaf\\xed\\xa0\\x80\\xe4\\xb8")},
    };
    for (const auto &c : cases) EXPECT_EQ(ShownText(c.raw), c.shown) << c.raw.toStdString();
    EXPECT_EQ(ProgrammerName("A\tB", "Name\n"), QStringLiteral("A\\tB (Name\\n)"));
}

}  // namespace
