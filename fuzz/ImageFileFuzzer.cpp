// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the reading of Intel HEX and S-record files, which come from
// anywhere. Input: byte 0 picks the format (even: Intel HEX, odd:
// S-record), the rest is the file's content. A file is either refused with
// a line that exists in it, or gives an image within the capacity that
// reads back the same after it is written out.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "FuzzCheck.h"
#include "ImageFormats.h"

namespace {

// Small enough that a far address is refused rather than allocated.
constexpr qsizetype kCapacity = 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const ImageFormat format = data[0] % 2 == 0 ? ImageFormat::IntelHex : ImageFormat::SRecord;
    const QByteArray content(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const QString name = QStringLiteral("fuzz");
    QByteArray image;
    try {
        image = DecodeImage(format, content, name, kCapacity);
    } catch (const ImageFileError &refused) {
        FUZZ_CHECK(refused.Line() >= 1 && refused.Line() <= content.count('\n') + 1);
        FUZZ_CHECK(refused.Message().startsWith(QStringLiteral("fuzz: line ")));
        return 0;
    }
    FUZZ_CHECK(image.size() <= kCapacity);
    FUZZ_CHECK(DecodeImage(format, EncodeImage(format, image), name, kCapacity) == image);
    return 0;
}
