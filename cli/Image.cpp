// SPDX-License-Identifier: GPL-3.0-or-later
#include "Image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <QtGlobal>

#include "ChipDetection.h"
#include "ChipOperations.h"
#include "ImageFormats.h"
#include "ShownText.h"
#include "TerminalHost.h"

namespace {

constexpr std::size_t kInputChunk = 64 * 1024;

// The most of a file that is read: one byte past the largest chip for a
// binary image, and room for the smallest records of such an image in the
// text formats. /dev/zero or an endless pipe then ends as too large instead
// of filling the memory.
qsizetype ReadLimit(ImageFormat format) {
    const qsizetype reach = qsizetype{kReachKB} * 1024;
    return format == ImageFormat::Binary ? reach + 1 : 32 * reach;
}

// The stream up to `limit` bytes; FILE is opened with the C library, which
// takes its name as bytes, and may be a pipe.
std::optional<QByteArray> ReadStream(std::FILE *stream, qsizetype limit) {
    QByteArray image;
    std::size_t got = 0;
    do {
        const auto size = image.size();
        const auto chunk = std::min(static_cast<qsizetype>(kInputChunk), limit - size);
        image.resize(size + chunk);
        got = std::fread(image.data() + size, 1, static_cast<std::size_t>(chunk), stream);
        image.resize(size + static_cast<qsizetype>(got));
    } while (got > 0 && image.size() < limit);
    if (std::ferror(stream) != 0) return std::nullopt;
    return image;
}

std::optional<QByteArray> ReadFile(const QByteArray &file, qsizetype limit, TerminalHost &host) {
    if (file == "-") {
        std::optional<QByteArray> image = ReadStream(stdin, limit);
        if (!image && !host.StopRequested()) host.Report(QStringLiteral("kestro: cannot read standard input"));
        return image;
    }
    std::FILE *stream = std::fopen(file.constData(), "rb");
    std::optional<QByteArray> image = stream != nullptr ? ReadStream(stream, limit) : std::nullopt;
    const int error = errno;
    if (stream != nullptr) std::fclose(stream);
    if (!image && !host.StopRequested()) {
        host.Report(QStringLiteral("kestro: cannot read %1: %2").arg(ShownText(file), qt_error_string(error)));
    }
    return image;
}

}  // namespace

bool TakesImage(Operation operation) {
    return operation == Operation::Write || operation == Operation::Verify || operation == Operation::AutoProgram ||
           operation == Operation::Program;
}

QString ImageName(const QByteArray &file) {
    return file == "-" ? QStringLiteral("standard input") : ShownText(file);
}

std::optional<QByteArray> LoadImage(const Request &request, TerminalHost &host, ExitStatus *refused) {
    const ImageFormat format = FormatOfFile(request);
    std::optional<QByteArray> image = ReadFile(request.file, ReadLimit(format), host);
    if (!image) {
        // Ctrl-C while a pipe or a terminal keeps us waiting ends the read.
        if (host.StopRequested()) {
            host.Report(QStringLiteral("kestro: stopped"));
            *refused = ExitStatus::Interrupted;
        } else {
            *refused = ExitStatus::Usage;
        }
        return std::nullopt;
    }
    if (image->size() >= ReadLimit(format)) {
        host.Report(QStringLiteral("kestro: %1 is larger than any chip the programmer reaches (%2 KiB)")
                        .arg(ImageName(request.file))
                        .arg(kReachKB));
        *refused = ExitStatus::Failed;
        return std::nullopt;
    }
    if (format != ImageFormat::Binary) {
        try {
            // Without a capacity, records are held to the programmer's reach
            // here and the image to the detected chip later.
            const std::int64_t limitKB = request.capacityKB ? std::int64_t{*request.capacityKB} : kReachKB;
            image = DecodeImage(format, *image, ImageName(request.file), limitKB * 1024);
        } catch (const ImageFileError &error) {
            host.Report(QStringLiteral("kestro: ") + error.Message());
            *refused = error.Reason() == ImageFileError::Kind::Malformed ? ExitStatus::Usage : ExitStatus::Failed;
            return std::nullopt;
        }
    }
    // The whole chip never equals an empty file, but its own range always would.
    if (request.operation == Operation::Verify && (request.wholeChip || !image->isEmpty())) return image;
    if (image->isEmpty()) {
        host.Report(QStringLiteral("kestro: %1 is empty; there is nothing to %2")
                        .arg(ImageName(request.file), request.operation == Operation::Verify
                                                          ? QStringLiteral("verify")
                                                          : QStringLiteral("write")));
        *refused = ExitStatus::Failed;
        return std::nullopt;
    }
    // Without a capacity the image is measured once the chip is detected.
    if (request.capacityKB && !ImageFitsChip(host, StartState(request), image->size())) {
        // Named as a refused record is: a binary file is one line.
        host.Report(QStringLiteral("kestro: %1: line 1: the image's %2 bytes exceed the capacity of %3 bytes")
                        .arg(ImageName(request.file))
                        .arg(image->size())
                        .arg(std::int64_t{*request.capacityKB} * 1024));
        *refused = ExitStatus::Failed;
        return std::nullopt;
    }
    return image;
}
