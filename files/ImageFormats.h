// SPDX-License-Identifier: GPL-3.0-or-later
// Image files in Intel HEX and Motorola S-record besides raw binary: the
// format a name asks for, and the reading and writing of the whole image.
// Qt Core only; the window and kestro read and write images through it.
#pragma once

#include <exception>
#include <optional>

#include <QByteArray>
#include <QString>

enum class ImageFormat { Binary, IntelHex, SRecord };

// The format the name's extension stands for, in any case (".HEX" too);
// nothing when the extension names none.
std::optional<ImageFormat> FormatOfFileName(const QString &fileName);

// A refused file. Message() names the file, the line and the reason:
// "fw.hex: line 7: bad checksum (the record's bytes sum to 0x3C, not 0x00)".
class ImageFileError : public std::exception {
public:
    // Why the file was refused: malformed, or data beyond the capacity.
    enum class Kind { Malformed, BeyondCapacity };

    ImageFileError(Kind kind, const QString &fileName, qsizetype line, const QString &reason);
    Kind Reason() const;
    qsizetype Line() const;
    const QString &Message() const;
    const char *what() const noexcept override;

private:
    Kind kind_;
    qsizetype line_;
    QString message_;
    QByteArray messageUtf8_;
};

// The image a file's content gives: the bytes of every address from 0 to the
// highest one the records give, FF where no record gives one. A binary
// content is the image itself. Throws ImageFileError, naming `fileName`, for
// a malformed file and for data at or past `capacity` bytes.
QByteArray DecodeImage(ImageFormat format, const QByteArray &content, const QString &fileName, qsizetype capacity);

// The file content that holds every byte of `image`, FF runs included. An
// Intel HEX or S-record image is at most 4 GiB, the most either format
// addresses.
QByteArray EncodeImage(ImageFormat format, const QByteArray &image);
