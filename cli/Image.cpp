#include "Image.h"

#include <cerrno>
#include <cstdio>

#include <QtGlobal>

#include "ChipOperations.h"
#include "ShownText.h"
#include "TerminalHost.h"

namespace {

constexpr std::size_t kInputChunk = 64 * 1024;

// The whole stream; FILE is opened with the C library, which takes its name
// as bytes, and may be a pipe.
std::optional<QByteArray> ReadStream(std::FILE *stream) {
    QByteArray image;
    std::size_t got = 0;
    do {
        const auto size = image.size();
        image.resize(size + static_cast<qsizetype>(kInputChunk));
        got = std::fread(image.data() + size, 1, kInputChunk, stream);
        image.resize(size + static_cast<qsizetype>(got));
    } while (got > 0);
    if (std::ferror(stream) != 0) return std::nullopt;
    return image;
}

std::optional<QByteArray> ReadFile(const QByteArray &file, TerminalHost &host) {
    if (file == "-") {
        std::optional<QByteArray> image = ReadStream(stdin);
        if (!image) host.Report(QStringLiteral("kestro: cannot read standard input"));
        return image;
    }
    std::FILE *stream = std::fopen(file.constData(), "rb");
    std::optional<QByteArray> image = stream != nullptr ? ReadStream(stream) : std::nullopt;
    const int error = errno;
    if (stream != nullptr) std::fclose(stream);
    if (!image) host.Report(QStringLiteral("kestro: cannot read %1: %2").arg(ShownText(file), qt_error_string(error)));
    return image;
}

}  // namespace

bool TakesImage(Operation operation) {
    return operation == Operation::Write || operation == Operation::Verify || operation == Operation::AutoProgram;
}

QString ImageName(const QByteArray &file) {
    return file == "-" ? QStringLiteral("standard input") : ShownText(file);
}

std::optional<QByteArray> LoadImage(const Request &request, TerminalHost &host, ExitStatus *refused) {
    std::optional<QByteArray> image = ReadFile(request.file, host);
    if (!image) {
        *refused = ExitStatus::Usage;
        return std::nullopt;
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
        host.Report(QStringLiteral("kestro: %1 is larger than the capacity").arg(ImageName(request.file)));
        *refused = ExitStatus::Failed;
        return std::nullopt;
    }
    return image;
}
