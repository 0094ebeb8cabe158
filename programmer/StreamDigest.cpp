// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCryptographicHash>
#include <QIODevice>
#include <QString>

#include "ChipOperations.h"

QString StreamDigestHex(QIODevice &stream) {
    // Seeks to the start first, so the digest covers the whole stream from byte 0 to its end,
    // whatever was read before.
    stream.seek(0);
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&stream);
    return QString::fromLatin1(hash.result().toHex().toUpper());
}
