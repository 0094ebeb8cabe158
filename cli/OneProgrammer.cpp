// SPDX-License-Identifier: GPL-3.0-or-later
#include "OneProgrammer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <QBuffer>

#include "ChipDetection.h"
#include "ChipOperations.h"
#include "FileSystem.h"
#include "Image.h"
#include "ImageDifference.h"
#include "ImageFile.h"
#include "ImageFormats.h"
#include "OperationBanners.h"
#include "PinModes.h"
#include "ProgramChip.h"
#include "Programmers.h"
#include "ShownText.h"
#include "Sizing.h"
#include "SpeedSetting.h"
#include "TerminalHost.h"

namespace {

// Success needs both the flush and the stream's error flag to come back clean, so a short or
// failed fwrite is caught by the error flag, since its own count is not checked; it serves
// identify, detect, list and a read sent to standard output.
bool WriteOutput(const QByteArray &bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

// The status a routine's end calls for, or nothing when the run goes on.
std::optional<ExitStatus> Judge(bool succeeded, const QString &what, TerminalHost &host) {
    // A stop is checked before success, so a routine that fails because Ctrl-C cut it short ends
    // as Interrupted with "stopped" rather than as a failure; nothing returned means the caller
    // goes on.
    if (host.StopRequested()) {
        host.Report(QStringLiteral("kestro: stopped"));
        return ExitStatus::Interrupted;
    }
    if (!succeeded) {
        host.Report(QStringLiteral("kestro: the %1 failed").arg(what));
        return ExitStatus::Failed;
    }
    return std::nullopt;
}

// Pin mode goes first, then speed, each only when the request names it; the speed logged is the
// divisor the programmer reports in effect, which need not be the one asked for.
std::optional<ExitStatus> SendSettings(const Request &request, TerminalHost &host) {
    if (request.pinMode && !ConfigurePinMode(host, *request.pinMode).accepted) {
        host.Report(QStringLiteral("kestro: the programmer did not take the pin mode"));
        return ExitStatus::Failed;
    }
    if (request.speedDivisor) {
        const std::optional<std::uint8_t> inEffect = SendSpeed(*request.speedDivisor);
        if (!inEffect) {
            host.Report(QStringLiteral("kestro: the programmer did not take the speed"));
            return ExitStatus::Failed;
        }
        host.AppendLog(SpiSpeedLine(*inEffect));
    }
    return std::nullopt;
}

// Reads the whole chip into a memory stream.
std::optional<ExitStatus> ReadWholeChip(const ProgrammerLink &link, const RunState &state, QBuffer &chip,
                                        TerminalHost &host) {
    // Opened read-write so that ReadChip can fill it and the caller can take its data afterwards;
    // how much is read comes from the capacity in `state`.
    chip.open(QIODevice::ReadWrite);
    return Judge(ReadChip(host, link, state, chip), QStringLiteral("read"), host);
}

// An id of 0 prints nothing, while 0xFFFF is still printed and then refused, so both end as Failed
// with "no chip answered".
ExitStatus Identify(const ProgrammerLink &link, TerminalHost &host) {
    host.AppendLog(banners::kIdentify);
    const std::uint16_t id = IdentifyChip(host, link);
    if (id != 0) WriteOutput((Id90Text(id) + QLatin1Char('\n')).toLatin1());
    if (id == 0 || id == 0xFFFF) {
        host.Report(QStringLiteral("kestro: no chip answered"));
        return ExitStatus::Failed;
    }
    return ExitStatus::Success;
}

ExitStatus Detect(const Request &request, const ProgrammerLink &link, TerminalHost &host) {
    const Detection detection = RunDetection(request, link, host);
    // Only a Known detection prints its line; any other result reports its reason as Failed, and a
    // failed write to standard output is Usage.
    if (detection.result != Detection::Result::Known) {
        host.Report(QStringLiteral("kestro: ") + UnsizedReason(detection));
        return ExitStatus::Failed;
    }
    return WriteOutput(DetectLine(detection).toUtf8()) ? ExitStatus::Success : ExitStatus::Usage;
}

// Reads the chip `repeat` times and keeps the first read only when every
// other agrees with it: a clip or socket with a bad contact makes reads that
// disagree.
ExitStatus Read(const ProgrammerLink &link, const RunState &state, int repeat, FileSave *output, ImageFormat format,
                TerminalHost &host) {
    host.AppendLog(banners::kRead);
    QBuffer chip;
    if (auto end = ReadWholeChip(link, state, chip, host)) return *end;
    // Read 1 was made above, so the count starts at 2 and each later read is compared with read 1
    // only.
    for (int read = 2; read <= repeat; ++read) {
        QBuffer again;
        if (auto end = ReadWholeChip(link, state, again, host)) return *end;
        const ImageDifference difference = CompareImages(chip.data(), again.data());
        if (difference.count > 0 || again.size() != chip.size()) {
            // When the bytes both reads hold agree but their lengths differ, the first difference
            // is placed where the shorter read ends; e.g. 1024 against 1000 bytes gives offset
            // 1000 and count 24.
            const qint64 offset = difference.count > 0 ? difference.offset : std::min(chip.size(), again.size());
            const qint64 count = difference.count + std::abs(chip.size() - again.size());
            host.Report(
                QStringLiteral("kestro: reads 1 and %1 differ: first at %2, %3")
                    .arg(QString::number(read), OffsetText(offset),
                         count == 1 ? QStringLiteral("1 byte differs") : QStringLiteral("%1 bytes differ").arg(count)));
            return ExitStatus::Failed;
        }
    }
    // Encoded in the format FormatOfFile gives for FILE, the same one LoadImage decodes with.
    const QByteArray content = EncodeImage(format, chip.data());
    if (output == nullptr) {
        if (!WriteOutput(content)) {
            host.Report(QStringLiteral("kestro: cannot write to standard output"));
            return ExitStatus::Usage;
        }
        return ExitStatus::Success;
    }
    auto failed = output->Write(content);
    // The file is committed only after its content was written, so a failed write never commits.
    if (!failed) failed = output->Commit(false);
    if (failed) {
        host.Report(QStringLiteral("kestro: cannot write %1: %2").arg(output->ShownName(), failed->reason));
        return ExitStatus::Usage;
    }
    return ExitStatus::Success;
}

// The window's verify, by digest: by default of the image's own range, the
// chip's first bytes as many as the image holds, of which only the units
// that hold them are read; or of the whole chip.
ExitStatus Verify(const ProgrammerLink &link, const RunState &state, const QByteArray &image, const Request &request,
                  TerminalHost &host) {
    host.AppendLog(banners::kVerify);
    // A copy, so only the capacity is narrowed for this read and the caller's state is untouched.
    RunState range = state;
    if (!request.wholeChip) {
        // A read covers whole KiB of whole units.
        const std::int64_t unit = TransferUnit(state);
        // The image length is rounded up to whole transfer units, then to whole KiB, and capped at
        // the chip; e.g. 1500 bytes with 256-byte units gives 1536 bytes, so 2 KiB are read.
        const std::int64_t unitsBytes = (image.size() + unit - 1) / unit * unit;
        range.CapacityKB =
            static_cast<std::int32_t>(std::min<std::int64_t>(state.CapacityKB, (unitsBytes + 1023) / 1024));
    }
    QBuffer chip;
    if (auto end = ReadWholeChip(link, range, chip, host)) return *end;
    // The read then covers at least the image, so it is cut to the image's length and compared
    // byte for byte with nothing past its end; for the whole chip nothing is cut.
    if (!request.wholeChip && chip.size() > image.size()) chip.buffer().truncate(image.size());
    QBuffer buffer;
    buffer.setData(image);
    buffer.open(QIODevice::ReadOnly);
    if (!CompareChipWithBuffer(host, true, chip, buffer)) {
        host.Report(QStringLiteral("kestro: the chip differs from %1").arg(ImageName(request.file)));
        return ExitStatus::Differs;
    }
    return ExitStatus::Success;
}

std::optional<ExitStatus> WriteImage(const ProgrammerLink &link, const RunState &state, const QByteArray &image,
                                     TerminalHost &host) {
    // The image is wrapped as a read-only stream, the form WriteChip takes.
    QBuffer stream;
    stream.setData(image);
    stream.open(QIODevice::ReadOnly);
    return Judge(WriteChip(host, link, state, stream), QStringLiteral("write"), host);
}

std::optional<ExitStatus> Erase(const ProgrammerLink &link, const RunState &state, TerminalHost &host) {
    // Nothing returned means the erase succeeded and the run may go on.
    return Judge(EraseChip(host, link, state), QStringLiteral("erase"), host);
}

ExitStatus Blank(const ProgrammerLink &link, const RunState &state, TerminalHost &host) {
    host.AppendLog(banners::kBlank);
    QBuffer chip;
    if (auto end = ReadWholeChip(link, state, chip, host)) return *end;
    // JudgeBlank decides from the whole chip's bytes; a chip that is not blank is Differs, not
    // Failed.
    if (!JudgeBlank(host, chip.data())) {
        host.Report(QStringLiteral("kestro: the chip is not blank"));
        return ExitStatus::Differs;
    }
    return ExitStatus::Success;
}

// Erases, then writes whatever the erase reported, as the window does.
ExitStatus AutoProgram(const ProgrammerLink &link, const RunState &state, const QByteArray &image, TerminalHost &host) {
    host.AppendLog(banners::kAutoProgram);
    const std::optional<ExitStatus> erased = Erase(link, state, host);
    // Only a stop ends the run before writing; a failed erase still goes on to the write.
    if (erased == ExitStatus::Interrupted) return *erased;
    const std::optional<ExitStatus> written = WriteImage(link, state, image, host);
    if (written) return *written;
    // With the write done, an erase failure still decides: a failed erase followed by a good write
    // returns Failed.
    return erased.value_or(ExitStatus::Success);
}

// Programs what differs from the image; its read-back is the verdict.
ExitStatus Program(const ProgrammerLink &link, const RunState &state, const QByteArray &image, const QByteArray &file,
                   TerminalHost &host) {
    host.AppendLog(banners::kSmartProgram);
    const ProgramOutcome outcome = ProgramChip(host, link, state, image);
    // A Failed outcome reports "the program failed"; Differs gets through Judge and is told apart
    // below.
    if (auto end = Judge(outcome != ProgramOutcome::Failed, QStringLiteral("program"), host)) return *end;
    if (outcome == ProgramOutcome::Differs) {
        host.Report(QStringLiteral("kestro: the chip differs from %1 after programming").arg(ImageName(file)));
        return ExitStatus::Differs;
    }
    return ExitStatus::Success;
}

}  // namespace

ExitStatus ListProgrammers(TerminalHost &host) {
    // The listing and the report of shared instance ids both come from one call's list, so they
    // agree; no programmer present still succeeds with empty output.
    const QList<Programmer> present = PresentProgrammers();
    QByteArray lines;
    for (const Programmer &programmer : present) lines += ListLine(programmer).toUtf8() + '\n';
    ReportShared(SharedInstances(present), host);
    return WriteOutput(lines) ? ExitStatus::Success : ExitStatus::Usage;
}

ExitStatus RunOnOneProgrammer(const Request &request, TerminalHost &host) {
    const Operation operation = request.operation;
    if (operation == Operation::List) return ListProgrammers(host);
    // The state from the request alone; without a capacity it is completed by detection further
    // down.
    RunState state = StartState(request);

    QByteArray image;
    if (TakesImage(operation)) {
        // Overwritten by LoadImage with the status a refusal calls for.
        ExitStatus refused = ExitStatus::Usage;
        std::optional<QByteArray> loaded = LoadImage(request, host, &refused);
        if (!loaded) return refused;
        image = std::move(*loaded);
    }
    // The saving rules of the window's save; the temporary file is made now,
    // so that nothing is sent for a file that cannot be written.
    std::unique_ptr<FileSave> output;
    // A read to "-" keeps `output` null and goes to standard output.
    if (operation == Operation::Read && request.file != "-") {
        auto begun = FileSave::Begin(SystemFileSystem(), request.file, ShownText(request.file));
        if (const auto *error = std::get_if<FileError>(&begun)) {
            host.Report(QStringLiteral("kestro: cannot write %1: %2").arg(ShownText(request.file), error->reason));
            return ExitStatus::Usage;
        }
        output = std::move(std::get<std::unique_ptr<FileSave>>(begun));
    }

    // The image, the output file and the chip table are all checked before a programmer is chosen,
    // so a bad file or table sends nothing to the hardware.
    if (auto refused = CheckChipTable(request, host)) return *refused;

    const auto selected = SelectProgrammer(request, host);
    if (const auto *refused = std::get_if<ExitStatus>(&selected)) return *refused;
    // A reference into `selected`, valid as long as that variant lives, which is to the end of
    // this function.
    const ProgrammerLink &link = std::get<ProgrammerLink>(selected);
    if (auto refused = SendSettings(request, host)) return *refused;

    // Identify and detect need no capacity, so they run before sizing.
    if (operation == Operation::Identify) return Identify(link, host);
    if (operation == Operation::Detect) return Detect(request, link, host);
    if (!request.capacityKB) {
        if (auto refused = SizeByDetection(request, link, state, host)) return *refused;
        // Without a capacity the image could only be measured against the chip now.
        if ((operation == Operation::Write || operation == Operation::AutoProgram || operation == Operation::Program) &&
            !ImageFitsChip(host, state, image.size())) {
            host.Report(QStringLiteral("kestro: %1 is larger than the chip").arg(ImageName(request.file)));
            return ExitStatus::Failed;
        }
    }
    if (operation == Operation::Read)
        return Read(link, state, request.repeat, output.get(), FormatOfFile(request), host);
    if (operation == Operation::Verify) return Verify(link, state, image, request, host);
    if (operation == Operation::Erase) return Erase(link, state, host).value_or(ExitStatus::Success);
    if (operation == Operation::Blank) return Blank(link, state, host);
    if (operation == Operation::Program) return Program(link, state, image, request.file, host);
    // Only Write and AutoProgram are left at this point.
    ExitStatus written = ExitStatus::Success;
    if (operation == Operation::Write) {
        host.AppendLog(banners::kWrite);
        written = WriteImage(link, state, image, host).value_or(ExitStatus::Success);
    } else {
        written = AutoProgram(link, state, image, host);
    }
    // The verify after writing runs only when the write ended in Success and the request asks for
    // it, with the same state and image.
    if (written != ExitStatus::Success || !request.verify) return written;
    return Verify(link, state, image, request, host);
}
