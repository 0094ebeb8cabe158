#include "Image.h"

#include <cstdio>

#include <QFile>

#include "ChipOperations.h"
#include "ImageFormats.h"
#include "TerminalHost.h"

namespace {

constexpr std::size_t kInputChunk = 64 * 1024;

std::optional<QByteArray> ReadStandardInput(TerminalHost &host) {
    QByteArray image;
    std::size_t got = 0;
    do {
        const auto size = image.size();
        image.resize(size + static_cast<qsizetype>(kInputChunk));
        got = std::fread(image.data() + size, 1, kInputChunk, stdin);
        image.resize(size + static_cast<qsizetype>(got));
    } while (got > 0);
    if (std::ferror(stdin) != 0) {
        host.Report(QStringLiteral("kestro: cannot read standard input"));
        return std::nullopt;
    }
    return image;
}

std::optional<QByteArray> ReadFile(const QString &file, TerminalHost &host) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        host.Report(QStringLiteral("kestro: cannot read %1: %2").arg(file, input.errorString()));
        return std::nullopt;
    }
    QByteArray image = input.readAll();
    if (input.error() != QFileDevice::NoError) {
        host.Report(QStringLiteral("kestro: cannot read %1: %2").arg(file, input.errorString()));
        return std::nullopt;
    }
    return image;
}

}  // namespace

bool TakesImage(Operation operation) {
    return operation == Operation::Write || operation == Operation::Verify || operation == Operation::AutoProgram;
}

QString ImageName(const QString &file) {
    return file == QLatin1String("-") ? QStringLiteral("standard input") : file;
}

std::optional<QByteArray> LoadImage(const Request &request, TerminalHost &host, ExitStatus *refused) {
    std::optional<QByteArray> image =
        request.file == QLatin1String("-") ? ReadStandardInput(host) : ReadFile(request.file, host);
    if (!image) {
        *refused = ExitStatus::Usage;
        return std::nullopt;
    }
    if (const ImageFormat format = FormatOfFile(request); format != ImageFormat::Binary) {
        try {
            image = DecodeImage(format, *image, ImageName(request.file), std::int64_t{request.capacityKB} * 1024);
        } catch (const ImageFileError &error) {
            host.Report(QStringLiteral("kestro: ") + error.Message());
            *refused = error.Reason() == ImageFileError::Kind::Malformed ? ExitStatus::Usage : ExitStatus::Failed;
            return std::nullopt;
        }
    }
    if (request.operation == Operation::Verify) return image;
    if (image->isEmpty()) {
        host.Report(QStringLiteral("kestro: %1 is empty; there is nothing to write").arg(ImageName(request.file)));
        *refused = ExitStatus::Failed;
        return std::nullopt;
    }
    if (!ImageFitsChip(host, StartState(request), image->size())) {
        host.Report(QStringLiteral("kestro: %1 is larger than the capacity").arg(ImageName(request.file)));
        *refused = ExitStatus::Failed;
        return std::nullopt;
    }
    return image;
}
