// SPDX-License-Identifier: GPL-3.0-or-later
// kestro run as a process against simulated programmers served in this
// process: what each command sends, prints, logs and exits with.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "CaseName.h"
#include "Gang.h"
#include "ImageFormats.h"
#include "OperationLogLines.h"
#include "QtPrinters.h"
#include "Simulator.h"
#include "WireTraffic.h"

namespace {

using named_cases::PrintTo;
using Bytes = std::vector<std::uint8_t>;

// A run that outlives this has hung.
constexpr int kRunLimitMs = 120'000;

// 64 KiB in 32-KiB blocks, so that every command runs through in a moment;
// kestro is told the same with kSize.
const sim::ChipModel kChip{"CliChip", sim::ChipKind::SpiNor, 64 * 1024, 32 * 1024, {0xC2, 0x20, 0x17}, {0xC2, 0x16}};
// Capacity and block in KiB, matching kChip's 64 KiB in 32 KiB blocks; given with -c, kestro does
// no detection, so a run sends only the command's frames.
const QStringList kSize{QStringLiteral("-c"), QStringLiteral("64"), QStringLiteral("-b"), QStringLiteral("32")};
// 64 KiB in units of kSectorBytes; the cases below show 512-byte units, eight large-unit units
// being 4096 bytes, so 65536 / 512 = 128.
constexpr int kUnits = 128;
// 64 KiB in 32 KiB blocks, the count the erase of a whole chip covers.
constexpr int kBlocks = 2;

// Every byte value, in an order that differs between neighbouring units.
Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    // Multiplying by 7, an odd number, walks all 256 values in every 256 bytes; adding the unit
    // number shifts each unit. Byte 3 is 21 (0x15), byte 512 is 3585 mod 256 = 0x01, byte 999 is
    // 6993 + 1 mod 256 = 0x52, values the expected messages below cite.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / kSectorBytes);
    return bytes;
}

QByteArray AsQt(const Bytes &bytes) {
    // Copies the bytes into a QByteArray for comparison with kestro's output and files.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

Bytes Blank() {
    // An erased chip: every byte 0xFF, which the tests take an empty simulator image to be.
    return Bytes(kChip.capacity, 0xFF);
}

// The chip after a write of `image` onto an erased chip: the last unit is padded with zero bytes.
Bytes Programmed(const Bytes &image, std::size_t unitBytes = kSectorBytes) {
    Bytes chip = Blank();
    // Rounds up: kImage's 5000 bytes in 512-byte units are 10 units, so bytes 5000..5119 become 0
    // and the rest stay 0xFF; with 4096-byte units it is 2 units, zeroing up to byte 8191.
    const std::size_t units = (image.size() + unitBytes - 1) / unitBytes;
    std::fill_n(chip.begin(), units * unitBytes, std::uint8_t{0});
    std::copy(image.begin(), image.end(), chip.begin());
    return chip;
}

std::vector<sim::Message> Joined(std::vector<sim::Message> a, const std::vector<sim::Message> &b) {
    // a is taken by value and extended, so calls can nest without named temporaries.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

QString DigestLine(const QString &label, const QByteArray &bytes) {
    // MD5 in upper-case hex after the label, the form of kestro's digest lines.
    return label + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

// The first standard-error line of every run that reaches a programmer without -q.
const QString kUsing = QStringLiteral("kestro: using programmer kestro-sim-0 (Kestro USB Programmer (simulated))");

struct Outcome {
    // Stays -1 when kestro crashed, was killed or never started.
    int status = -1;  // -1: did not exit normally
    QByteArray out;
    QStringList log;  // standard error, line by line, elapsed times as N
};

// Runs kestro as a separate process against simulators served from this process; each test gets an
// empty temporary folder.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
    }

    // One simulator under the given instance id; latency slows each answer, which the stop tests
    // need to catch a read in progress.
    sim::Simulator &Attach(const std::string &instance, const Bytes &contents = {}, const sim::Faults &faults = {},
                           const sim::ChipModel &chip = kChip, std::chrono::microseconds latency = {}) {
        sim::ServerOptions options;
        options.instance = instance;
        options.latency = latency;
        return Serve(options, contents, faults, chip);
    }

    sim::Simulator &Serve(const sim::ServerOptions &options, const Bytes &contents = {}, const sim::Faults &faults = {},
                          const sim::ChipModel &chip = kChip) {
        // Kept in simulators_ so each stays served until the test ends; the unique_ptr keeps the
        // returned reference valid while the vector grows.
        simulators_.push_back(std::make_unique<sim::Simulator>(chip, options));
        sim::Simulator &simulator = *simulators_.back();
        simulator.firmware().SetImage(contents);
        simulator.firmware().SetFaults(faults);
        // Recording makes Received() list every frame kestro sends, which most checks compare.
        simulator.firmware().SetRecording(true);
        std::string error;
        // A failed start is reported but the simulator is still returned, so the test goes on and
        // fails at its checks.
        EXPECT_TRUE(simulator.Start(&error)) << error;
        return simulator;
    }

    QString Path(const QString &name) const {
        return folder_.filePath(name);
    }

    // The QFile closes on return, so the bytes are on disk before kestro starts.
    QString WriteFile(const QString &name, const QByteArray &bytes) const {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    QStringList FilesInFolder() const {
        // Hidden files are listed too, so a leftover temporary file from a failed or stopped save
        // shows in checks that expect none.
        return QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden);
    }

    // Runs kestro to its end with `input` on standard input.
    static Outcome Run(const QStringList &arguments, const QByteArray &input = {}) {
        QProcess process;
        // KESTRO_PROGRAM is the program's path, given to the build as a macro.
        process.start(QStringLiteral(KESTRO_PROGRAM), arguments);
        return Finish(process, input);
    }

    static Outcome Finish(QProcess &process, const QByteArray &input = {}) {
        Outcome outcome;
        if (!process.waitForStarted()) {
            ADD_FAILURE() << "kestro did not start: " << process.errorString().toStdString();
            return outcome;
        }
        // Closing the write channel after the input gives kestro end of file; without it a run
        // reading "-" would wait forever.
        process.write(input);
        process.closeWriteChannel();
        // Past kRunLimitMs the run counts as hung: it is killed and the outcome taken from what it
        // left.
        if (!process.waitForFinished(kRunLimitMs)) {
            ADD_FAILURE() << "kestro did not end";
            process.kill();
            process.waitForFinished();
        }
        if (process.exitStatus() == QProcess::NormalExit) outcome.status = process.exitCode();
        outcome.out = process.readAllStandardOutput();
        outcome.log = WithElapsedAsN(QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n')));
        // split leaves an empty last element after the final newline; dropping it lets logs
        // compare as lists of lines.
        if (!outcome.log.isEmpty() && outcome.log.back().isEmpty()) outcome.log.pop_back();
        return outcome;
    }

    QTemporaryDir folder_;
    std::vector<std::unique_ptr<sim::Simulator>> simulators_;
};

// --- Each command on one programmer ---

struct CommandCase {
    const char *name;
    QStringList arguments;  // FILE stands for the file in the test's folder
    Bytes chipBefore;       // empty: blank
    std::optional<Bytes> file;
    int status;
    QByteArray out;
    QStringList log;
    std::function<std::vector<sim::Message>()> frames;
    Bytes chipAfter;  // empty: as before
};

class Command : public Cli, public ::testing::WithParamInterface<CommandCase> {};

// 5000 bytes: nine full 512-byte units and 392 bytes of a tenth.
const Bytes kImage = Pattern(5000);
const Bytes kFull = Pattern(kChip.capacity);
// The first 1000 bytes lie in units 1 and 2, the only units a verify of this file reads.
const Bytes kFirst1000(kFull.begin(), kFull.begin() + 1000);

// kFull's first 40000 bytes with one byte in the second block that only an
// erase can give (0x4C there), and the chip a program of it leaves.
Bytes ChangedImage() {
    Bytes image(kFull.begin(), kFull.begin() + 40000);
    image[35000] = 0xB3;
    return image;
}
// What the chip holds after programming ChangedImage over kFull: past the image's 40000 bytes it
// is kFull as before.
Bytes ChangedChip() {
    Bytes chip = kFull;
    chip[35000] = 0xB3;
    return chip;
}

// The frames of units first..last: reads, or writes of the chip's bytes.
std::vector<sim::Message> UnitReads(int first, int last) {
    std::vector<sim::Message> frames;
    // Units are numbered from 1; the unit goes in one byte, so 128 fits as 0x80.
    for (int unit = first; unit <= last; ++unit) frames.push_back({0x13, static_cast<std::uint8_t>(unit), 0x00, 0x01});
    return frames;
}
std::vector<sim::Message> UnitWrites(const Bytes &chip, int first, int last) {
    std::vector<sim::Message> frames;
    for (int unit = first; unit <= last; ++unit) {
        // A write is the command frame, then the unit's bytes as a frame of their own; unit n
        // starts at (n - 1) * kSectorBytes, so unit 65 starts at 32768.
        frames.push_back({0x12, static_cast<std::uint8_t>(unit), 0x00, 0x01});
        const auto start = chip.begin() + static_cast<std::ptrdiff_t>((unit - 1) * kSectorBytes);
        frames.emplace_back(start, start + static_cast<std::ptrdiff_t>(kSectorBytes));
    }
    return frames;
}

// kestro with kSize and the case's arguments, checked for exit code, standard output, standard
// error, every frame sent and the chip afterwards.
TEST_P(Command, SendsTheWindowsFramesAndPrintsOnlyItsResult) {
    const CommandCase &c = GetParam();
    sim::Simulator &simulator = Attach("kestro-sim-0", c.chipBefore);
    const QString file = Path(QStringLiteral("image.bin"));
    if (c.file) WriteFile(QStringLiteral("image.bin"), AsQt(*c.file));
    QStringList arguments = kSize;
    // FILE in a case's arguments becomes the path of image.bin in this folder; other arguments
    // pass unchanged.
    for (const QString &argument : c.arguments) arguments << (argument == QLatin1String("FILE") ? file : argument);

    const Outcome outcome = Run(arguments);

    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    // A run that reached the programmer says which it used, unless quiet.
    const bool quiet = c.arguments.contains(QStringLiteral("-q"));
    // A case that sends no frames never reached a programmer, so no "using" line is expected; -q
    // drops it too.
    QStringList log = c.frames().empty() || quiet ? c.log : QStringList{kUsing} + c.log;
    // replaceInStrings changes log itself and returns it, so FILE in the expected lines becomes
    // the real path.
    EXPECT_EQ(outcome.log, log.replaceInStrings(QStringLiteral("FILE"), file));
    EXPECT_EQ(simulator.firmware().Received(), c.frames());
    // An empty chipBefore is a blank chip; an empty chipAfter means the chip should be unchanged.
    const Bytes before = c.chipBefore.empty() ? Blank() : c.chipBefore;
    EXPECT_EQ(simulator.firmware().Image(), c.chipAfter.empty() ? before : c.chipAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Command,
    ::testing::Values(
        CommandCase{"Identify",
                    {QStringLiteral("identify")},
                    {},
                    std::nullopt,
                    0,
                    "16C2\n",
                    {kIdentifyBanner, QStringLiteral("芯片ID是:16C2")},
                    [] {
                        // identify sends one frame and prints kChip's id bytes {0xC2, 0x16} as
                        // 16C2, second byte first.
                        return std::vector<sim::Message>{{0x20, 0xFF, 0xFF, 0xFF}};
                    },
                    {}},
        CommandCase{"Write",
                    {QStringLiteral("write"), QStringLiteral("FILE")},
                    {},
                    kImage,
                    0,
                    {},
                    {kWriteBanner, kWriting, kWritten, kElapsed},
                    [] { return WriteTraffic(kImage, 1, true); },
                    Programmed(kImage)},
        CommandCase{"WriteInLargeUnits",
                    {QStringLiteral("write"), QStringLiteral("--large-units"), QStringLiteral("FILE")},
                    {},
                    kImage,
                    0,
                    {},
                    {kWriteBanner, kWriting, kWritten, kElapsed},
                    [] { return WriteTraffic(kImage, 8, true); },
                    Programmed(kImage, 8 * kSectorBytes)},
        CommandCase{"VerifySame",
                    {QStringLiteral("verify"), QStringLiteral("FILE")},
                    kFull,
                    kFull,
                    0,
                    {},
                    {kVerifyBanner, kReading, kReadDone, kElapsed,
                     DigestLine(QStringLiteral("芯片中的数据校验码为："), AsQt(kFull)),
                     DigestLine(QStringLiteral("缓存中的数据校验码为："), AsQt(kFull)), kSame},
                    [] { return ReadTraffic(kUnits, 1); },
                    {}},
        // The file's own range: the chip's first 1000 bytes, in the two units that hold them.
        CommandCase{"VerifyAShorterFileThatAgrees",
                    {QStringLiteral("verify"), QStringLiteral("FILE")},
                    kFull,
                    kFirst1000,
                    0,
                    {},
                    {kVerifyBanner, kReading, kReadDone, kElapsed,
                     DigestLine(QStringLiteral("芯片中的数据校验码为："), AsQt(kFirst1000)),
                     DigestLine(QStringLiteral("缓存中的数据校验码为："), AsQt(kFirst1000)), kSame},
                    [] { return ReadTraffic(2, 1); },
                    {}},
        // Only the units that hold the range are read: one of 4096 bytes.
        CommandCase{"VerifyAShorterFileInLargeUnits",
                    {QStringLiteral("verify"), QStringLiteral("--large-units"), QStringLiteral("FILE")},
                    kFull,
                    kFirst1000,
                    0,
                    {},
                    {kVerifyBanner, kReading, kReadDone, kElapsed,
                     DigestLine(QStringLiteral("芯片中的数据校验码为："), AsQt(kFirst1000)),
                     DigestLine(QStringLiteral("缓存中的数据校验码为："), AsQt(kFirst1000)), kSame},
                    [] { return ReadTraffic(1, 8); },
                    {}},
        CommandCase{"VerifyAShorterFileThatDiffersInItsRange",
                    {QStringLiteral("verify"), QStringLiteral("FILE")},
                    kFull,
                    [] {
                        // Bit 7 of byte 999, the file's last, flipped: the chip's 0x52 against the
                        // file's 0xD2, still in unit 2, so the reads stay two.
                        Bytes file = kFirst1000;
                        file[999] ^= 0x80;
                        return file;
                    }(),
                    4,
                    {},
                    {kVerifyBanner, kReading, kReadDone, kElapsed,
                     DigestLine(QStringLiteral("芯片中的数据校验码为："), AsQt(kFirst1000)),
                     DigestLine(QStringLiteral("缓存中的数据校验码为："), AsQt([] {
                                    // The same changed file again, for the expected digest of the
                                    // file's bytes.
                                    Bytes file = kFirst1000;
                                    file[999] ^= 0x80;
                                    return file;
                                }())),
                     kDifferent, QStringLiteral("第一个不同字节:偏移0x000003E7 芯片52 缓存D2，共1个字节不同"),
                     QStringLiteral("kestro: the chip differs from FILE")},
                    [] { return ReadTraffic(2, 1); },
                    {}},
        // The window's rule: agreeing first bytes do not make the whole chip the same.
        CommandCase{"VerifyWholeChipOfAShorterFileDiffers",
                    {QStringLiteral("verify"), QStringLiteral("--whole-chip"), QStringLiteral("FILE")},
                    kFull,
                    kFirst1000,
                    4,
                    {},
                    {kVerifyBanner, kReading, kReadDone, kElapsed,
                     DigestLine(QStringLiteral("芯片中的数据校验码为："), AsQt(kFull)),
                     DigestLine(QStringLiteral("缓存中的数据校验码为："), AsQt(kFirst1000)), kDifferent,
                     QStringLiteral("长度不同:芯片65536字节 缓存1000字节，共同部分一致"),
                     QStringLiteral("kestro: the chip differs from FILE")},
                    [] { return ReadTraffic(kUnits, 1); },
                    {}},
        // The write pads its last unit with zero bytes, past the image's range.
        CommandCase{"WriteVerifiesAShorterImage",
                    {QStringLiteral("write"), QStringLiteral("--verify"), QStringLiteral("FILE")},
                    {},
                    kImage,
                    0,
                    {},
                    {kWriteBanner, kWriting, kWritten, kElapsed, kVerifyBanner, kReading, kReadDone, kElapsed,
                     DigestLine(QStringLiteral("芯片中的数据校验码为："), AsQt(kImage)),
                     DigestLine(QStringLiteral("缓存中的数据校验码为："), AsQt(kImage)), kSame},
                    [] { return Joined(WriteTraffic(kImage, 1, true), ReadTraffic(10, 1)); },
                    Programmed(kImage)},
        CommandCase{"EraseAsksNothing",
                    {QStringLiteral("erase")},
                    kFull,
                    std::nullopt,
                    0,
                    {},
                    {kErasing, kEraseDone, kElapsed},
                    [] { return EraseTraffic(kBlocks); },
                    Blank()},
        CommandCase{"BlankOfABlankChip",
                    {QStringLiteral("blank")},
                    {},
                    std::nullopt,
                    0,
                    {},
                    {kBlankBanner, kReading, kReadDone, kElapsed, QStringLiteral("芯片为空!")},
                    [] { return ReadTraffic(kUnits, 1); },
                    {}},
        CommandCase{
            "BlankOfAWrittenChip",
            {QStringLiteral("blank")},
            Programmed(kImage),
            std::nullopt,
            4,
            {},
            {kBlankBanner, kReading, kReadDone, kElapsed, QStringLiteral("芯片不为空!"),
             QStringLiteral("第一个非FF字节:偏移0x00000000 值00"), QStringLiteral("kestro: the chip is not blank")},
            [] { return ReadTraffic(kUnits, 1); },
            {}},
        CommandCase{
            "AutoErasesThenWritesAndVerifies",
            {QStringLiteral("auto"), QStringLiteral("--verify"), QStringLiteral("FILE")},
            Bytes(kChip.capacity, 0x0F),
            kFull,
            0,
            {},
            {kAutoBanner, kErasing, kEraseDone, kElapsed, kWriting, kWritten, kElapsed, kVerifyBanner, kReading,
             kReadDone, kElapsed, DigestLine(QStringLiteral("芯片中的数据校验码为："), AsQt(kFull)),
             DigestLine(QStringLiteral("缓存中的数据校验码为："), AsQt(kFull)), kSame},
            [] { return Joined(Joined(EraseTraffic(kBlocks), WriteTraffic(kFull, 1, true)), ReadTraffic(kUnits, 1)); },
            kFull},
        // NOR cells only clear: writing over data that was not erased leaves other bytes.
        CommandCase{"WriteVerifyCatchesAChipThatDiffers",
                    {QStringLiteral("write"), QStringLiteral("--verify"), QStringLiteral("FILE")},
                    Bytes(kChip.capacity, 0x0F),
                    kFull,
                    4,
                    {},
                    {kWriteBanner, kWriting, kWritten, kElapsed, kVerifyBanner, kReading, kReadDone, kElapsed,
                     DigestLine(QStringLiteral("芯片中的数据校验码为："), AsQt([] {
                                    // Writing over 0x0F without an erase can only clear bits, so
                                    // each byte becomes its kFull value AND 0x0F; byte 3's 0x15
                                    // becomes 0x05. Only values with a zero high nibble agree, 16
                                    // of every 256, so 65536 * 240 / 256 = 61440 bytes differ.
                                    Bytes chip = kFull;
                                    for (std::uint8_t &byte : chip) byte &= 0x0F;
                                    return chip;
                                }())),
                     DigestLine(QStringLiteral("缓存中的数据校验码为："), AsQt(kFull)), kDifferent,
                     QStringLiteral("第一个不同字节:偏移0x00000003 芯片05 缓存15，共61440个字节不同"),
                     QStringLiteral("kestro: the chip differs from FILE")},
                    [] { return Joined(WriteTraffic(kFull, 1, true), ReadTraffic(kUnits, 1)); },
                    [] {
                        // The same masked chip, as the simulator ends up holding it.
                        Bytes chip = kFull;
                        for (std::uint8_t &byte : chip) byte &= 0x0F;
                        return chip;
                    }()},
        CommandCase{"PinsAndSpeedGoFirst",
                    {QStringLiteral("identify"), QStringLiteral("--pins"), QStringLiteral("spi"),
                     QStringLiteral("--speed"), QStringLiteral("2")},
                    {},
                    std::nullopt,
                    0,
                    "16C2\n",
                    {QStringLiteral("配置MX25L12845引脚成功!"), QStringLiteral("配置SPI速度为:8MHz"), kIdentifyBanner,
                     QStringLiteral("芯片ID是:16C2")},
                    [] {
                        // The pin frame and the speed frame go before the identify frame, in the
                        // order the log lines show.
                        return std::vector<sim::Message>{
                            kMx25lPinModeFrame, {0xFC, 0x02, 0x03, 0xFD}, {0x20, 0xFF, 0xFF, 0xFF}};
                    },
                    {}},
        // Refused before anything is sent: auto erases nothing for an image it cannot write.
        CommandCase{
            "AutoOfAnImageOverTheCapacitySendsNothing",
            {QStringLiteral("auto"), QStringLiteral("FILE")},
            kFull,
            Pattern(kChip.capacity + 1),
            1,
            {},
            {QStringLiteral("文件尺寸太大，超过芯片容量......"),
             QStringLiteral("kestro: FILE: line 1: the image's 65537 bytes exceed the capacity of 65536 bytes")},
            [] { return std::vector<sim::Message>{}; },
            {}},
        CommandCase{"WriteOfAnEmptyImageSendsNothing",
                    {QStringLiteral("write"), QStringLiteral("FILE")},
                    {},
                    Bytes{},
                    1,
                    {},
                    {QStringLiteral("kestro: FILE is empty; there is nothing to write")},
                    [] { return std::vector<sim::Message>{}; },
                    {}},
        CommandCase{"ProgramOfAnUnchangedImageOnlyReadsItsBlock",
                    {QStringLiteral("program"), QStringLiteral("FILE")},
                    kFull,
                    kImage,
                    0,
                    {},
                    {kSmartBanner, kReadingOld, ProgramCounts(1, 0, 0, 0), kElapsed, kProgrammed},
                    [] { return UnitReads(1, kUnits / kBlocks); },
                    {}},
        CommandCase{"ProgramErasesAndWritesOnlyTheChangedBlock",
                    {QStringLiteral("program"), QStringLiteral("FILE")},
                    kFull,
                    ChangedImage(),
                    0,
                    {},
                    {kSmartBanner, kReadingOld, ProgramCounts(1, 0, 1, 64), kErasingBlocks, kWriting, kReadingBack,
                     kElapsed, kProgrammed},
                    [] {
                        // The 40000-byte image spans both blocks, so program first reads the old
                        // contents of all 128 units.
                        std::vector<sim::Message> frames = UnitReads(1, kUnits);
                        // kestro writes in write mode MX25L, so the writes have their own prepare frame.
                        frames = Joined(frames, {kPrepareMessage, {0x15, 0x01, 0xFF, 0xFF}, kPrepareMessage});
                        // Only the second block differs, so only its units 65..128 are written,
                        // from the changed chip: the image's bytes and, past 40000, the old bytes
                        // read before the erase.
                        frames = Joined(frames, UnitWrites(ChangedChip(), 65, kUnits));
                        // Then only the units written are read back.
                        return Joined(frames, UnitReads(65, kUnits));
                    },
                    ChangedChip()},
        CommandCase{"ProgramOfAnEmptyImageSendsNothing",
                    {QStringLiteral("program"), QStringLiteral("FILE")},
                    kFull,
                    Bytes{},
                    1,
                    {},
                    {QStringLiteral("kestro: FILE is empty; there is nothing to write")},
                    [] { return std::vector<sim::Message>{}; },
                    {}},
        // Its own range would agree with any chip.
        CommandCase{"VerifyOfAnEmptyImageSendsNothing",
                    {QStringLiteral("verify"), QStringLiteral("FILE")},
                    kFull,
                    Bytes{},
                    1,
                    {},
                    {QStringLiteral("kestro: FILE is empty; there is nothing to verify")},
                    [] { return std::vector<sim::Message>{}; },
                    {}},
        // An endless source ends as too large instead of filling the memory.
        CommandCase{"VerifyOfAnEndlessSourceSendsNothing",
                    {QStringLiteral("verify"), QStringLiteral("/dev/zero")},
                    kFull,
                    std::nullopt,
                    1,
                    {},
                    {QStringLiteral("kestro: /dev/zero is larger than any chip the programmer reaches (16384 KiB)")},
                    [] { return std::vector<sim::Message>{}; },
                    {}},
        CommandCase{"QuietSuccessWritesNothingToStandardError",
                    {QStringLiteral("-q"), QStringLiteral("erase")},
                    kFull,
                    std::nullopt,
                    0,
                    {},
                    {},
                    [] { return EraseTraffic(kBlocks); },
                    Blank()}),
    CaseName());

// The file's name in the messages of the table is written FILE.
TEST_F(Cli, ReadWritesTheWholeChipToTheFileAndNothingElse) {
    // The chip holds kFull; the same file is read with small and with large units in turn.
    sim::Simulator &simulator = Attach("kestro-sim-0", kFull);
    const QString file = Path(QStringLiteral("chip.bin"));
    for (const bool large : {false, true}) {
        // Cleared so each pass checks only its own frames.
        simulator.firmware().ClearReceived();
        QStringList arguments = kSize;
        if (large) arguments << QStringLiteral("--large-units");
        const Outcome outcome = Run(arguments << QStringLiteral("read") << file);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, QByteArray());
        EXPECT_EQ(outcome.log, (QStringList{kUsing, kReadBanner, kReading, kReadDone, kElapsed}));
        // A large unit is eight 512-byte units, so 128 / 8 = 16 reads.
        EXPECT_EQ(simulator.firmware().Received(), large ? ReadTraffic(kUnits / 8, 8) : ReadTraffic(kUnits, 1));
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), AsQt(kFull));
    }
    // Only the final file remains: neither pass left anything temporary beside it.
    EXPECT_EQ(FilesInFolder(), QStringList{QStringLiteral("chip.bin")});
}

// "-" takes the image from standard input, and a read to "-" goes to standard output, byte for
// byte.
TEST_F(Cli, ReadAndWriteThroughPipesByteForByte) {
    sim::Simulator &simulator = Attach("kestro-sim-0");
    const Outcome written = Run(kSize + QStringList{QStringLiteral("write"), QStringLiteral("-")}, AsQt(kFull));
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(simulator.firmware().Image(), kFull);

    // With -q a successful run writes nothing to standard error.
    const Outcome read = Run(kSize + QStringList{QStringLiteral("-q"), QStringLiteral("read"), QStringLiteral("-")});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, AsQt(kFull));
    EXPECT_EQ(read.log, QStringList{});
}

// The window's saving rules: a link is followed to its final file, which is
// replaced while the links stay; what is not a regular file is refused with 2
// before anything is sent, and stays as it was.
TEST_F(Cli, ReadSavesAsTheWindowDoes) {
    sim::Simulator &simulator = Attach("kestro-sim-0", kFull);
    // The folder as bytes, for the POSIX calls below.
    const QByteArray folder = QFile::encodeName(folder_.path()) + '/';
    ASSERT_EQ(mkfifo(folder + "fifo.bin", 0600), 0);
    // A link into a folder that does not exist.
    ASSERT_EQ(symlink("missing/chip.bin", folder + "dangling.bin"), 0);
    // Two links that point at each other, so following them never ends in a file.
    ASSERT_EQ(symlink("loop-b.bin", folder + "loop-a.bin"), 0);
    ASSERT_EQ(symlink("loop-a.bin", folder + "loop-b.bin"), 0);
    ASSERT_EQ(symlink("/dev/null", folder + "null.bin"), 0);
    const struct {
        const char *name;
        const char *reason;
    } refused[] = {{"fifo.bin", "Not a regular file"},
                   {"dangling.bin", "No such file or directory"},
                   {"loop-a.bin", "Too many levels of symbolic links"},
                   {"null.bin", "Not a regular file"},
                   {"/dev/null", "Not a regular file"}};
    // Taken after the special files exist, so the check below shows the refused runs added
    // nothing.
    const QStringList filesBefore = FilesInFolder();
    for (const auto &c : refused) {
        // Names starting with '/' are absolute and used as given.
        const QString file = c.name[0] == '/' ? QString::fromLatin1(c.name) : Path(QString::fromLatin1(c.name));
        const Outcome outcome = Run(kSize + QStringList{QStringLiteral("read"), file});
        EXPECT_EQ(outcome.status, 2) << c.name;
        EXPECT_EQ(outcome.log, QStringList{QStringLiteral("kestro: cannot write %1: %2").arg(file, c.reason)});
    }
    // Every refusal came before the first frame.
    EXPECT_EQ(simulator.firmware().Received(), std::vector<sim::Message>{});
    struct stat node {};
    // The FIFO and /dev/null are still what they were: no refused run replaced them.
    ASSERT_EQ(stat(folder + "fifo.bin", &node), 0);
    EXPECT_TRUE(S_ISFIFO(node.st_mode));
    ASSERT_EQ(stat("/dev/null", &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode));
    EXPECT_EQ(FilesInFolder(), filesBefore);

    // A chain first.bin -> second.bin -> real.bin: the read is expected to replace real.bin and
    // leave both links in place.
    WriteFile(QStringLiteral("real.bin"), "old");
    ASSERT_EQ(symlink("real.bin", folder + "second.bin"), 0);
    ASSERT_EQ(symlink("second.bin", folder + "first.bin"), 0);
    EXPECT_EQ(Run(kSize + QStringList{QStringLiteral("read"), Path(QStringLiteral("first.bin"))}).status, 0);
    EXPECT_EQ(QFile::symLinkTarget(Path(QStringLiteral("first.bin"))), Path(QStringLiteral("second.bin")));
    QFile real(Path(QStringLiteral("real.bin")));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    EXPECT_EQ(real.readAll(), AsQt(kFull));
}

// A loose contact: the first read of unit 3 has one bit of its last byte flipped.
TEST_F(Cli, RepeatedReadsWriteTheFileOnlyWhenTheyAllAgree) {
    // flakyReadUnit flips one bit in the first read of unit 3 only; counting 512-byte units from
    // 1, unit 3 ends at byte 0x5FF, the offset in the message.
    sim::Simulator &simulator = Attach("kestro-sim-0", kFull, sim::Faults{.flakyReadUnit = 3});
    WriteFile(QStringLiteral("chip.bin"), "old");
    const QString file = Path(QStringLiteral("chip.bin"));
    const QStringList arguments =
        kSize + QStringList{QStringLiteral("read"), QStringLiteral("--repeat"), QStringLiteral("3"), file};

    // Reads 1 and 2 differ, so kestro stops after two reads with exit 1 and leaves the old file as
    // it was.
    const Outcome flaky = Run(arguments);
    EXPECT_EQ(flaky.status, 1);
    EXPECT_EQ(flaky.log, (QStringList{kUsing, kReadBanner, kReading, kReadDone, kElapsed, kReading, kReadDone, kElapsed,
                                      QStringLiteral("kestro: reads 1 and 2 differ: first at 0x000005FF, "
                                                     "1 byte differs")}));
    EXPECT_EQ(simulator.firmware().Received(), Joined(ReadTraffic(kUnits, 1), ReadTraffic(kUnits, 1)));
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    old.close();
    // Only the old file: nothing temporary from the failed run remains.
    EXPECT_EQ(FilesInFolder(), QStringList{QStringLiteral("chip.bin")});

    // The contact holds now.
    simulator.firmware().ClearReceived();
    // The flipped read has happened, so now three reads agree and the file is replaced.
    const Outcome steady = Run(arguments);
    EXPECT_EQ(steady.status, 0);
    EXPECT_EQ(simulator.firmware().Received(),
              Joined(Joined(ReadTraffic(kUnits, 1), ReadTraffic(kUnits, 1)), ReadTraffic(kUnits, 1)));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), AsQt(kFull));
}

TEST_F(Cli, AFailedReadLeavesNoFile) {
    // The simulator stops answering at unit 3; the run fails and leaves no file, not even a
    // partial one.
    Attach("kestro-sim-0", kFull, sim::Faults{.dropAtUnit = 3});
    const QString file = Path(QStringLiteral("chip.bin"));
    const Outcome outcome = Run(kSize + QStringList{QStringLiteral("read"), file});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.log.back(), QStringLiteral("kestro: the read failed"));
    EXPECT_EQ(FilesInFolder(), QStringList{});
}

TEST_F(Cli, AChipThatGivesNoIdFailsTheIdentify) {
    // Without kSize kestro detects; a 24C64 gives no id, printed as FFFF, and identify exits 1.
    Attach("kestro-sim-0", {}, {}, *sim::FindChipModel("24C64"));
    const Outcome outcome = Run({QStringLiteral("identify")});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "FFFF\n");
}

// --- Usage and files ---

TEST_F(Cli, BadUsageAndUnusableFilesExitWith2BeforeAnythingIsSent) {
    // Each argument list is invalid or names an unusable file; all are expected to be refused with
    // 2 before any frame, with the chip keeping kFull.
    sim::Simulator &simulator = Attach("kestro-sim-0", kFull);
    const QString missing = Path(QStringLiteral("missing.bin"));
    const QString noFolder = Path(QStringLiteral("no/such/folder/chip.bin"));
    const QStringList cases[] = {
        {},
        {QStringLiteral("format")},
        {QStringLiteral("read")},
        {QStringLiteral("erase"), QStringLiteral("extra")},
        {QStringLiteral("read"), QStringLiteral("--verify"), QStringLiteral("x.bin")},
        {QStringLiteral("write"), QStringLiteral("--whole-chip"), QStringLiteral("x.bin")},
        {QStringLiteral("read"), QStringLiteral("--repeat"), QStringLiteral("1"), QStringLiteral("x.bin")},
        {QStringLiteral("read"), QStringLiteral("--repeat"), QStringLiteral("101"), QStringLiteral("x.bin")},
        {QStringLiteral("blank"), QStringLiteral("--repeat"), QStringLiteral("2")},
        {QStringLiteral("--speed"), QStringLiteral("256"), QStringLiteral("identify")},
        {QStringLiteral("--pins"), QStringLiteral("i2c"), QStringLiteral("identify")},
        {QStringLiteral("--capacity"), QStringLiteral("0"), QStringLiteral("identify")},
        {QStringLiteral("--block"), QStringLiteral("four"), QStringLiteral("erase")},
        {QStringLiteral("--bogus"), QStringLiteral("identify")},
        {QStringLiteral("--all"), QStringLiteral("read"), QStringLiteral("-")},
        {QStringLiteral("--all"), QStringLiteral("-d"), QStringLiteral("0"), QStringLiteral("erase")},
        {QStringLiteral("-d"), QString(), QStringLiteral("identify")},
        {QStringLiteral("--instance"), QString(), QStringLiteral("identify")},
        {QStringLiteral("--instance"), QStringLiteral("kestro-sim-0"), QStringLiteral("-d"), QStringLiteral("0"),
         QStringLiteral("identify")},
        {QStringLiteral("--all"), QStringLiteral("--instance"), QStringLiteral("kestro-sim-0"),
         QStringLiteral("erase")},
        {QStringLiteral("write"), missing},
        {QStringLiteral("verify"), missing},
        {QStringLiteral("auto"), missing},
        {QStringLiteral("read"), noFolder},
        // Sizes the programmer cannot address, detection frames included.
        {QStringLiteral("-c"), QStringLiteral("16385"), QStringLiteral("read"), QStringLiteral("x.bin")},
        {QStringLiteral("-c"), QStringLiteral("32768"), QStringLiteral("identify")},
        {QStringLiteral("-c"), QStringLiteral("16384"), QStringLiteral("-b"), QStringLiteral("32"),
         QStringLiteral("blank")},
        {QStringLiteral("-c"), QStringLiteral("64"), QStringLiteral("-b"), QStringLiteral("4"),
         QStringLiteral("blank")},
        {QStringLiteral("-b"), QStringLiteral("4"), QStringLiteral("blank")},
        {QStringLiteral("-c"), QStringLiteral("100"), QStringLiteral("-b"), QStringLiteral("64"),
         QStringLiteral("erase")},
        {QStringLiteral("-c"), QStringLiteral("32"), QStringLiteral("erase")},
        {QStringLiteral("-c"), QStringLiteral("100"), QStringLiteral("auto"), missing},
        {QStringLiteral("--chip-table"), missing, QStringLiteral("blank")},
        {QStringLiteral("--chip-table"), missing, QStringLiteral("--all"), QStringLiteral("blank")},
        {QStringLiteral("-c"), QStringLiteral("64"), QStringLiteral("detect")},
        {QStringLiteral("--format"), QStringLiteral("elf"), QStringLiteral("read"), QStringLiteral("x.bin")},
        {QStringLiteral("--capacity"), QStringLiteral("8388608"), QStringLiteral("read"), QStringLiteral("x.hex")},
    };
    // Each run must exit 2, print nothing on standard output, and end standard error with a line
    // starting "kestro: ".
    for (const QStringList &arguments : cases) {
        const Outcome outcome = Run(arguments);
        EXPECT_EQ(outcome.status, 2) << arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.out, QByteArray()) << arguments.join(' ').toStdString();
        ASSERT_FALSE(outcome.log.isEmpty()) << arguments.join(' ').toStdString();
        EXPECT_TRUE(outcome.log.back().startsWith(QStringLiteral("kestro: "))) << outcome.log.back().toStdString();
    }
    // None of those runs reached the programmer.
    EXPECT_EQ(simulator.firmware().Received(), std::vector<sim::Message>{});
    EXPECT_EQ(simulator.firmware().Image(), kFull);
}

// --- Intel HEX and S-record ---

// A whole chip's image with a gap of FF, which the saved files skip
// nothing of. Verify compares the whole chip, as with a binary file.
TEST_F(Cli, WritesVerifiesAndReadsHexAndSRecordFiles) {
    // A blank simulator; the 300-byte run of 0xFF at 0x100 is carried by the hex file like every
    // other byte.
    sim::Simulator &simulator = Attach("kestro-sim-0");
    QByteArray image = AsQt(kFull);
    image.replace(0x100, 300, QByteArray(300, '\xFF'));
    // The same encoder the test later uses to check kestro's own output.
    const QString hex = WriteFile(QStringLiteral("fw.hex"), EncodeImage(ImageFormat::IntelHex, image));
    Outcome outcome = Run(kSize + QStringList{QStringLiteral("-q"), QStringLiteral("write"), hex});
    EXPECT_EQ(outcome.status, 0) << outcome.log.join('\n').toStdString();
    const QByteArray written = AsQt(simulator.firmware().Image());
    // The whole image arrived, the 0xFF run included.
    EXPECT_EQ(written, image);

    // The upper-case .S19 extension is expected to select S-record.
    const QString srec = WriteFile(QStringLiteral("FW.S19"), EncodeImage(ImageFormat::SRecord, image));
    outcome = Run(kSize + QStringList{QStringLiteral("-q"), QStringLiteral("verify"), srec});
    EXPECT_EQ(outcome.status, 0) << outcome.log.join('\n').toStdString();
    // kFull's byte 7 is 49, so zeroing it makes the file differ from the chip and verify exits 4.
    image[7] = '\x00';
    WriteFile(QStringLiteral("FW.S19"), EncodeImage(ImageFormat::SRecord, image));
    EXPECT_EQ(Run(kSize + QStringList{QStringLiteral("-q"), QStringLiteral("verify"), srec}).status, 4);

    outcome = Run(kSize + QStringList{QStringLiteral("-q"), QStringLiteral("read"), Path(QStringLiteral("out.hex"))});
    EXPECT_EQ(outcome.status, 0) << outcome.log.join('\n').toStdString();
    QFile out(Path(QStringLiteral("out.hex")));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // A read into a .hex name saves Intel HEX, the same text the test's encoder makes from the
    // chip.
    EXPECT_EQ(out.readAll(), EncodeImage(ImageFormat::IntelHex, written));

    // "-" is binary unless --format says otherwise; --format overrides the extension.
    outcome = Run(kSize + QStringList{QStringLiteral("-q"), QStringLiteral("--format"), QStringLiteral("srec"),
                                      QStringLiteral("read"), QStringLiteral("-")});
    EXPECT_EQ(outcome.out, EncodeImage(ImageFormat::SRecord, written));
    outcome = Run(kSize + QStringList{QStringLiteral("-q"), QStringLiteral("read"), QStringLiteral("-")});
    EXPECT_EQ(outcome.out, written);
    // --format bin reads the hex file's text as raw bytes, which differ from the chip: exit 4.
    outcome = Run(kSize + QStringList{QStringLiteral("-q"), QStringLiteral("--format"), QStringLiteral("bin"),
                                      QStringLiteral("verify"), hex},
                  {});
    EXPECT_EQ(outcome.status, 4);
    // From standard input with --format ihex, the encoded chip verifies.
    outcome = Run(kSize + QStringList{QStringLiteral("-q"), QStringLiteral("--format"), QStringLiteral("ihex"),
                                      QStringLiteral("verify"), QStringLiteral("-")},
                  EncodeImage(ImageFormat::IntelHex, written));
    EXPECT_EQ(outcome.status, 0) << outcome.log.join('\n').toStdString();

    // Each worker of --all writes its own file in the format asked for.
    outcome = Run(kSize + QStringList{QStringLiteral("-q"), QStringLiteral("--all"), QStringLiteral("--format"),
                                      QStringLiteral("srec"), QStringLiteral("read"), Path(QStringLiteral("dump"))});
    EXPECT_EQ(outcome.status, 0) << outcome.log.join('\n').toStdString();
    // FileOfInstance puts the instance after "dump", which has no extension.
    QFile dump(Path(QStringLiteral("dump-kestro-sim-0")));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    EXPECT_EQ(dump.readAll(), EncodeImage(ImageFormat::SRecord, written));
}

// Refused before anything is sent: a malformed file with 2, a record past
// the capacity with 1, each naming its line.
TEST_F(Cli, RefusesMalformedFilesAndRecordsBeyondTheCapacity) {
    sim::Simulator &simulator = Attach("kestro-sim-0", kFull);
    const QString bad = WriteFile(QStringLiteral("bad.hex"), ":0100000042BD\n:0100010042BD\n:00000001FF\n");
    // 64 KiB: the record at 0x10000 lies just past the chip.
    const QString beyond = WriteFile(QStringLiteral("beyond.srec"), "S1050001AA55FA\nS20501000042B7\n");
    // Each of the three commands gives the same refusals: 2 for the malformed file, 1 for the
    // record past 65536 bytes.
    for (const char *operation : {"write", "verify", "auto"}) {
        Outcome outcome = Run(kSize + QStringList{QString::fromLatin1(operation), bad});
        EXPECT_EQ(outcome.status, 2) << operation;
        EXPECT_EQ(outcome.log, QStringList{QStringLiteral("kestro: %1: line 2: bad checksum").arg(bad)}) << operation;
        outcome = Run(kSize + QStringList{QString::fromLatin1(operation), beyond});
        EXPECT_EQ(outcome.status, 1) << operation;
        EXPECT_EQ(outcome.log,
                  QStringList{QStringLiteral("kestro: %1: line 2: data at 0x10000 lies beyond the capacity of "
                                             "65536 bytes")
                                  .arg(beyond)})
            << operation;
    }
    // Standard input is named "standard input" in the message; with --all the refusal still comes
    // before any frame.
    const Outcome fromInput =
        Run(kSize + QStringList{QStringLiteral("--all"), QStringLiteral("--format"), QStringLiteral("ihex"),
                                QStringLiteral("write"), QStringLiteral("-")},
            "not a record\n");
    EXPECT_EQ(fromInput.status, 2);
    EXPECT_EQ(fromInput.log, QStringList{QStringLiteral("kestro: standard input: line 1: not an Intel HEX record")});
    // None of the refusals sent a frame or changed the chip.
    EXPECT_EQ(simulator.firmware().Received(), std::vector<sim::Message>{});
    EXPECT_EQ(simulator.firmware().Image(), kFull);
}

TEST_F(Cli, HelpAndVersionGoToStandardOutput) {
    // Help goes to standard output with exit 0 and is expected to mention every command,
    // --large-units, the 8-sector unit and exit code 130.
    const Outcome help = Run({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    for (const char *text : {"list", "identify", "read FILE", "write FILE", "verify FILE", "erase", "blank",
                             "auto FILE", "--large-units", "8-sector", "130"}) {
        EXPECT_TRUE(help.out.contains(text)) << text;
    }
    const Outcome version = Run({QStringLiteral("-V")});
    EXPECT_EQ(version.status, 0);
    // Version output starts with the program's name.
    EXPECT_TRUE(version.out.startsWith("kestro ")) << version.out.toStdString();
}

// --- Knowing the chip ---

// A chip table of these rows (ID90, ID9F, Model, CountKB, BlockKB) in the
// test's folder.
QString MakeTable(const QString &path, const std::vector<const char *> &rows) {
    // A SQLite file with only the five columns the tests fill; errors are reported without
    // stopping the test.
    sqlite3 *connection = nullptr;
    EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &connection), SQLITE_OK);
    std::string sql = "create table ic (ID90 TEXT, ID9F TEXT, Model TEXT, CountKB INTEGER, BlockKB INTEGER);";
    // Each row is a literal SQL values list, pasted in as given.
    for (const char *row : rows) sql += std::string("insert into ic values (") + row + ");";
    EXPECT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(connection);
    sqlite3_close(connection);
    // The path is returned so calls can pass the table straight to --chip-table.
    return path;
}

// The two MX25L rows share ids, so detection prints both models joined by '/'. The W25Q64 rows
// share ids but for the case of ID9F, and differ in size.
const std::vector<const char *> kTableRows{
    "'17C2', '1820C2', 'MX25L12845', 16384, 64",
    "'17C2', '1820C2', 'MX25L12805', 16384, 64",
    "'16EF', '1740ef', 'W25Q64-A', 8192, 64",
    "'16EF', '1740EF', 'W25Q64-B', 4096, 64",
    // Not what the JEDEC code says, so only the table can give it.
    "'16C2', '1720C2', 'CliChip', 64, 32",
};

// probed says whether a JEDEC probe frame follows the identify frame.
struct DetectCase {
    const char *name;
    const char *chip;  // a simulator model, or the test's own CliChip
    bool withTable;
    int status;
    QByteArray out;
    const char *reason;  // the last line of standard error when it fails
    bool probed;
};

class Detect : public Cli, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(Detect, PrintsTheChipOrWhyNot) {
    const DetectCase &c = GetParam();
    // Null for a name the simulator has no model of, as the field's comment expects of CliChip;
    // kChip is then used.
    const sim::ChipModel *model = sim::FindChipModel(c.chip);
    sim::Simulator &simulator = Attach("kestro-sim-0", {}, {}, model != nullptr ? *model : kChip);
    // Without the table an empty one is given, so detection has only the JEDEC code to go on.
    const QString table = c.withTable ? MakeTable(Path(QStringLiteral("icdata.db")), kTableRows)
                                      : MakeTable(Path(QStringLiteral("empty.db")), {});
    // No -c, so detect works from the simulator's own chip.
    const Outcome outcome = Run({QStringLiteral("--chip-table"), table, QStringLiteral("detect")});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    // After the line naming the programmer used.
    ASSERT_GE(outcome.log.size(), 2);
    EXPECT_EQ(outcome.log.at(1), QStringLiteral("------------------- 检测芯片 -------------------"));
    if (c.status != 0) {
        EXPECT_EQ(outcome.log.back(), QString::fromUtf8(c.reason));
    }
    // Detection sends the identify frame, then the probe only when an id came back.
    std::vector<sim::Message> frames{kIdentifyFrame};
    if (c.probed) frames.push_back(kJedecProbeFrame);
    EXPECT_EQ(simulator.firmware().Received(), frames);
}

// GD25Q32 is not in the table, so its size comes from the JEDEC code and the model column is "-";
// SST25VF016B's code 41 gives no size; the 24C64 gives no id and gets no probe.
INSTANTIATE_TEST_SUITE_P(
    Chips, Detect,
    ::testing::Values(
        DetectCase{"InTheTable", "MX25L12845", true, 0, "MX25L12845/MX25L12805\t16384\t64\t17C2\t1820C2\n", "", true},
        DetectCase{"ByTheJedecCode", "GD25Q32", true, 0, "-\t4096\t64\t15C8\t1640C8\n", "", true},
        DetectCase{"TableBeforeTheJedecCode", "CliChip", true, 0, "CliChip\t64\t32\t16C2\t1720C2\n", "", true},
        DetectCase{"TwoSizesForOneId", "W25Q64", true, 1, "",
                   "kestro: the chip table's rows for 1740EF/16EF disagree on the size: W25Q64-A (8192 KiB, block 64 "
                   "KiB), W25Q64-B (4096 KiB, block 64 KiB)",
                   true},
        DetectCase{"MakerOffTheConvention", "SST25VF016B", false, 1, "",
                   "kestro: 4125BF/41BF is not in the chip table and its JEDEC capacity code 41 gives no size", true},
        DetectCase{"AboveSixteenMiB", "MX25L25635F", false, 1, "",
                   "kestro: 1920C2/18C2 has 32768 KiB in 64 KiB blocks, which the programmer cannot work on", true},
        DetectCase{"EepromWithoutId", "24C64", true, 1, "",
                   "kestro: the chip gave no id (FFFF), as a 24Cxx EEPROM gives none", false}),
    CaseName());

// Without -c a chip command detects first and works on the whole chip; with
// it (every case of Command above) nothing but the command's frames is sent.
TEST_F(Cli, WithoutCapacityTheDetectedChipIsReadWhole) {
    // Detection gives CliChip's 64 KiB in 32 KiB blocks from the table; the read then covers all
    // 128 units.
    sim::Simulator &simulator = Attach("kestro-sim-0", kFull);
    const QString table = MakeTable(Path(QStringLiteral("icdata.db")), kTableRows);
    const QString file = Path(QStringLiteral("chip.bin"));
    const Outcome outcome = Run({QStringLiteral("--chip-table"), table, QStringLiteral("read"), file});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.log.contains(QStringLiteral("芯片型号:CliChip 容量:64KB 块大小:32KB")));
    EXPECT_EQ(simulator.firmware().Received(), Joined({kIdentifyFrame, kJedecProbeFrame}, ReadTraffic(kUnits, 1)));
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), AsQt(kFull));
}

TEST_F(Cli, ABlockGivenOverridesTheDetectedOne) {
    // -b 64 over the detected 32 makes the 64 KiB chip a single block, so one erase.
    sim::Simulator &simulator = Attach("kestro-sim-0", kFull);
    const QString table = MakeTable(Path(QStringLiteral("icdata.db")), kTableRows);
    const Outcome outcome = Run(
        {QStringLiteral("--chip-table"), table, QStringLiteral("-b"), QStringLiteral("64"), QStringLiteral("erase")});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(simulator.firmware().Received(), Joined({kIdentifyFrame, kJedecProbeFrame}, EraseTraffic(1)));
}

// arguments go after --chip-table and its table; FILE becomes a 65537-byte image.
struct UnsizedCase {
    const char *name;
    const char *chip;
    QStringList arguments;  // after the table
    int status;
    const char *reason;
    bool probed;
};

class Unsized : public Cli, public ::testing::WithParamInterface<UnsizedCase> {};

// Nothing after the detection frames: no read, no erase, no write.
TEST_P(Unsized, StopsAfterTheDetection) {
    const UnsizedCase &c = GetParam();
    const sim::ChipModel *model = sim::FindChipModel(c.chip);
    sim::Simulator &simulator = Attach("kestro-sim-0", kFull, {}, model != nullptr ? *model : kChip);
    // One byte more than kChip's capacity, so auto on CliChip refuses it.
    const QString image = WriteFile(QStringLiteral("image.bin"), AsQt(Pattern(kChip.capacity + 1)));
    QStringList arguments{QStringLiteral("--chip-table"), MakeTable(Path(QStringLiteral("icdata.db")), kTableRows)};
    for (const QString &argument : c.arguments) arguments << (argument == QLatin1String("FILE") ? image : argument);
    const Outcome outcome = Run(arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, QByteArray());
    ASSERT_FALSE(outcome.log.isEmpty());
    EXPECT_EQ(outcome.log.back(), QString::fromUtf8(c.reason).replace(QStringLiteral("FILE"), image));
    std::vector<sim::Message> frames{kIdentifyFrame};
    if (c.probed) frames.push_back(kJedecProbeFrame);
    EXPECT_EQ(simulator.firmware().Received(), frames);
}

// Exit 2 where kestro cannot settle the size, 1 where the image is larger than the detected chip.
// 16384 KiB in 32 KiB blocks is 512 blocks, more than the 256 an erase frame counts.
INSTANTIATE_TEST_SUITE_P(
    Chips, Unsized,
    ::testing::Values(
        UnsizedCase{"NoSizeFound",
                    "SST25VF016B",
                    {QStringLiteral("blank")},
                    2,
                    "kestro: 4125BF/41BF is not in the chip table and its JEDEC capacity code 41 gives no size; give "
                    "the size with --capacity",
                    true},
        UnsizedCase{"EepromWithoutId",
                    "24C64",
                    {QStringLiteral("read"), QStringLiteral("-")},
                    2,
                    "kestro: the chip gave no id (FFFF), as a 24Cxx EEPROM gives none; give the size with --capacity",
                    false},
        UnsizedCase{"BlockGivenMakesTooManyBlocks",
                    "MX25L12845",
                    {QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("blank")},
                    2,
                    "kestro: the detected chip: 16384 KiB in 32 KiB blocks are 512 blocks; the erase frame counts 256 "
                    "at most",
                    true},
        UnsizedCase{"ImageLargerThanTheChip",
                    "CliChip",
                    {QStringLiteral("auto"), QStringLiteral("FILE")},
                    1,
                    "kestro: FILE is larger than the chip",
                    true}),
    CaseName());

TEST_F(Cli, AllDetectAndIdentifyAddTheirResultToEachRow) {
    // a holds a W25Q64 with an id; b a 24C64 that gives none.
    Attach("a", {}, {}, *sim::FindChipModel("W25Q64"));
    Attach("b", {}, {}, *sim::FindChipModel("24C64"));
    const QString table = MakeTable(Path(QStringLiteral("empty.db")), {});
    // Splits the output into rows and replaces the elapsed-time column, digits then one decimal,
    // with S.
    const auto rows = [](const QByteArray &out) {
        QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.replaceInStrings(QRegularExpression(QStringLiteral("\t[0-9]+\\.[0-9]\t")), QStringLiteral("\tS\t"));
        return lines;
    };
    const Outcome detected =
        Run({QStringLiteral("--all"), QStringLiteral("--chip-table"), table, QStringLiteral("detect")});
    // One failed row fails the run with 1.
    EXPECT_EQ(detected.status, 1);
    // With an empty table a's size comes from the JEDEC code, 8192 KiB; b gives no id, so its row
    // has "-" for model and size.
    EXPECT_EQ(rows(detected.out),
              (QStringList{QStringLiteral("a\tok\tS\t-\t8192"), QStringLiteral("b\tfailed\tS\t-\t-")}));
    const Outcome identified = Run({QStringLiteral("--all"), QStringLiteral("identify")});
    EXPECT_EQ(identified.status, 1);
    // identify prints each id; b's FFFF row counts as failed.
    EXPECT_EQ(rows(identified.out),
              (QStringList{QStringLiteral("a\tok\tS\t16EF"), QStringLiteral("b\tfailed\tS\tFFFF")}));
}

// Without --chip-table the operator's table comes first, then (for a kestro
// of the build tree, with no seed installed) the build tree's seed. A
// relative XDG_DATA_HOME is ignored, as the XDG rules ask.
TEST_F(Cli, TheOperatorsTableIsTheDefault) {
    Attach("kestro-sim-0", {}, {}, *sim::FindChipModel("W25Q64"));
    // The operator's table, at XDG_DATA_HOME/kestro/icdata.db.
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("data/kestro"))));
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("home"))));
    const QString operators =
        MakeTable(Path(QStringLiteral("data/kestro/icdata.db")), {"'16EF', '1740EF', 'W25Q64JV-Own', 8192, 64"});
    // HOME points at an empty folder so no other table is found there; the working directory is
    // the test folder, where the relative "data" names the same folder as the absolute path.
    const auto detect = [this](const QString &dataHome) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        environment.insert(QStringLiteral("HOME"), Path(QStringLiteral("home")));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder_.path());
        process.start(QStringLiteral(KESTRO_PROGRAM), {QStringLiteral("detect")});
        return Finish(process);
    };
    const Outcome own = detect(Path(QStringLiteral("data")));
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.out, "W25Q64JV-Own\t8192\t64\t16EF\t1740EF\n");
    // The relative "data" would lead to the same table, so the missing "Own" shows the setting was
    // ignored.
    EXPECT_FALSE(detect(QStringLiteral("data")).out.contains("Own"));

    // With no operator's table, the build tree's seed answers for the W25Q64's ids.
    ASSERT_TRUE(QFile::remove(operators));
    const Outcome seed = detect(Path(QStringLiteral("data")));
    EXPECT_EQ(seed.status, 0);
    EXPECT_TRUE(seed.out.startsWith("W25Q64")) << seed.out.toStdString();
    EXPECT_TRUE(seed.out.endsWith("\t8192\t64\t16EF\t1740EF\n")) << seed.out.toStdString();
    EXPECT_FALSE(seed.out.contains("Own"));
}

// --- Choosing the programmer ---

TEST_F(Cli, ListPrintsEveryProgrammerInLibraryOrder) {
    // No programmers: list prints nothing and still exits 0.
    const Outcome none = Run({QStringLiteral("list")});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, QByteArray());

    Attach("second");
    Attach("first");
    // "first" is index 0 though attached after "second": the order comes from the library, not
    // from attaching.
    const Outcome two = Run({QStringLiteral("list")});
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(two.out,
              "0\tfirst\tKestro USB Programmer (simulated)\n"
              "1\tsecond\tKestro USB Programmer (simulated)\n");
    EXPECT_EQ(two.log, QStringList{});
}

struct DeviceCase {
    const char *name;
    // device holds the arguments that pick the programmer, empty for the default.
    QStringList device;
    int status;
    QByteArray out;
};

class Device : public Cli, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(Device, ReachesTheNamedProgrammerOrListsThePresentOnes) {
    const DeviceCase &c = GetParam();
    // Two chips with different ids, so the id printed names the programmer reached.
    sim::Simulator &first = Attach("a", {}, {}, kChip);
    sim::Simulator &second = Attach("b", {}, {}, *sim::FindChipModel("SST25VF016B"));
    const Outcome outcome = Run(c.device + QStringList{QStringLiteral("identify")});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    // identify is one frame, so a success sends exactly one in total and a refusal none.
    const std::size_t reached = first.firmware().Received().size() + second.firmware().Received().size();
    EXPECT_EQ(reached, c.status == 0 ? 1U : 0U);
    if (c.status == 3) {
        // On exit 3 the last three lines list the present programmers, indented.
        EXPECT_EQ(outcome.log.mid(outcome.log.size() - 3),
                  (QStringList{QStringLiteral("kestro: present programmers:"),
                               QStringLiteral("  0\ta\tKestro USB Programmer (simulated)"),
                               QStringLiteral("  1\tb\tKestro USB Programmer (simulated)")}));
    }
}

// Without a choice the last programmer, index 1, is used; -d 2 is past the last index and -d c
// names no instance, both exit 3.
INSTANTIATE_TEST_SUITE_P(
    Choices, Device,
    ::testing::Values(DeviceCase{"TheLastByDefault", {}, 0, "41BF\n"},
                      DeviceCase{"ByIndex", {QStringLiteral("-d"), QStringLiteral("0")}, 0, "16C2\n"},
                      DeviceCase{"ByInstance", {QStringLiteral("--device"), QStringLiteral("b")}, 0, "41BF\n"},
                      DeviceCase{"AnIndexPastTheLast", {QStringLiteral("-d"), QStringLiteral("2")}, 3, {}},
                      DeviceCase{"AnAbsentInstance", {QStringLiteral("-d"), QStringLiteral("c")}, 3, {}}),
    CaseName());

// Numeric USB serials are common: --instance and the workers of --all take
// them as ids, while -d keeps reading a number as an index.
TEST_F(Cli, NumericInstanceIdsAreIds) {
    // Instance "5" holds kChip, "7" the SST chip.
    Attach("5");
    Attach("7", {}, {}, *sim::FindChipModel("SST25VF016B"));
    const struct {
        QStringList arguments;
        int status;
        QByteArray out;
    } cases[] = {
        {{QStringLiteral("--instance"), QStringLiteral("7"), QStringLiteral("identify")}, 0, "41BF\n"},
        {{QStringLiteral("--instance"), QStringLiteral("5"), QStringLiteral("identify")}, 0, "16C2\n"},
        {{QStringLiteral("-d"), QStringLiteral("1"), QStringLiteral("identify")}, 0, "41BF\n"},
        {{QStringLiteral("-d"), QStringLiteral("7"), QStringLiteral("identify")}, 3, {}},
    };
    // -d 1 is an index and reaches "7"; -d 7 is an index past the end, exit 3, though an instance
    // "7" exists.
    for (const auto &c : cases) {
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.out, c.out) << c.arguments.join(' ').toStdString();
    }
    const Outcome all = Run({QStringLiteral("--all"), QStringLiteral("-q"), QStringLiteral("identify")});
    EXPECT_EQ(all.status, 0);
    // --all rows start with the instance ids, here the numbers themselves.
    EXPECT_TRUE(all.out.startsWith("5\tok\t")) << all.out.toStdString();
    EXPECT_TRUE(all.out.contains("\n7\tok\t")) << all.out.toStdString();
}

// Two programmers with one instance id: list shows both and warns, while
// nothing that names a programmer by that id runs, --all included.
TEST_F(Cli, ASharedInstanceIdIsRefusedBeforeAnythingIsSent) {
    sim::ServerOptions first;
    first.instance = "DUP";
    sim::ServerOptions second = first;
    // A different product id makes a second, distinct programmer with the same instance id.
    second.productId = 0x4b52;
    sim::Simulator &one = Serve(first, kFull);
    sim::Simulator &other = Serve(second, kFull);
    // A third programmer with its own id, which must also get nothing when --all is refused.
    Attach("solo", kFull);

    const Outcome list = Run({QStringLiteral("list")});
    EXPECT_EQ(list.status, 0);
    // Both shared programmers are listed; the warning goes to standard error and list still exits
    // 0.
    EXPECT_EQ(list.out.count("\tDUP\t"), 2) << list.out.toStdString();
    EXPECT_EQ(list.log, QStringList{QStringLiteral("kestro: instance DUP is shared by 2 programmers")});

    // Naming DUP by --instance or -d, or reaching every programmer with --all, exits 3.
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("--instance"), QStringLiteral("DUP"), QStringLiteral("erase")},
          QStringList{QStringLiteral("-d"), QStringLiteral("DUP"), QStringLiteral("erase")},
          QStringList{QStringLiteral("--all"), QStringLiteral("erase")}}) {
        const Outcome outcome = Run(arguments);
        EXPECT_EQ(outcome.status, 3) << arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.out, QByteArray()) << arguments.join(' ').toStdString();
        EXPECT_TRUE(outcome.log.contains(QStringLiteral("kestro: instance DUP is shared by 2 programmers")))
            << outcome.log.join('\n').toStdString();
    }
    // simulators_.back() is "solo", the last one served.
    for (sim::Simulator *simulator : {&one, &other, simulators_.back().get()}) {
        EXPECT_EQ(simulator->firmware().Received(), std::vector<sim::Message>{});
        EXPECT_EQ(simulator->firmware().Image(), kFull);
    }
}

// Names from devices may hold any byte: every text output shows them
// escaped, and the files made from them keep to a safe set of characters.
TEST_F(Cli, ControlCharactersFromDevicesAreShownEscaped) {
    sim::ServerOptions options;
    // A tab, an escape sequence and a newline in the instance id.
    options.instance = "T\tX\x1b[8m\n";
    options.friendlyName = "Bell\a\\";
    Serve(options, kFull);
    // The id as kestro is expected to show it: \t, \x1b and \n written out.
    const QString shown = QStringLiteral("T\\tX\\x1b[8m\\n");

    const Outcome list = Run({QStringLiteral("list")});
    // The bell becomes \x07 and the backslash is doubled.
    EXPECT_EQ(list.out, ("0\t" + shown + "\tBell\\x07\\\\\n").toUtf8());

    const Outcome used = Run(kSize + QStringList{QStringLiteral("identify")});
    EXPECT_EQ(used.log.value(0),
              QStringLiteral("kestro: using programmer ") + shown + QStringLiteral(" (Bell\\x07\\\\)"));

    const QString file = Path(QStringLiteral("d.bin"));
    const Outcome all = Run(kSize + QStringList{QStringLiteral("--all"), QStringLiteral("read"), file});
    EXPECT_EQ(all.status, 0);
    // The file --all writes for this instance, as FileOfInstance names it.
    const QString written = Path(QString::fromLatin1(FileOfInstance("d.bin", options.instance.c_str())));
    const QStringList columns = QString::fromUtf8(all.out).trimmed().split(QLatin1Char('\t'));
    ASSERT_EQ(columns.size(), 4) << all.out.toStdString();
    EXPECT_EQ(columns[0], shown);
    EXPECT_EQ(columns[3], written);
    // Tab, escape, '[' and newline each become '_', and eight hex digits follow, which keep apart
    // ids that map to the same characters.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/d-T_X__8m_-[0-9a-f]{8}\\.bin$")).match(written).hasMatch())
        << written.toStdString();
    // Only that one file is written.
    EXPECT_EQ(FilesInFolder(), QStringList{QFileInfo(written).fileName()});
    // Every worker line starts with the escaped id in brackets.
    for (const QString &line : all.log) {
        EXPECT_TRUE(line.startsWith('[' + shown + QStringLiteral("] "))) << line.toStdString();
    }
    // No raw escape byte reaches either output.
    EXPECT_FALSE(all.out.contains('\x1b'));
    EXPECT_FALSE(all.log.join(QString()).contains(QChar(0x1b)));
}

// A plain id made to match another's escaped form would share its file.
TEST_F(Cli, AllRefusesToReadTwoProgrammersIntoOneFile) {
    // FileIdOf turns the spaced id into a file id; the second programmer's plain id is exactly
    // that text.
    sim::Simulator &spaced = Attach("p 1", kFull);
    sim::Simulator &lookalike = Attach(FileIdOf("p 1").toStdString(), kFull);
    // Both would read into one file, so kestro refuses with 2, sends nothing and writes no file.
    const Outcome outcome = Run(kSize + QStringList{QStringLiteral("--all"), QStringLiteral("read"), Path("d.bin")});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, QByteArray());
    EXPECT_EQ(spaced.firmware().Received(), std::vector<sim::Message>{});
    EXPECT_EQ(lookalike.firmware().Received(), std::vector<sim::Message>{});
    EXPECT_EQ(FilesInFolder(), QStringList{});
}

// An id that cannot pass as an argument still reaches its own programmer.
TEST_F(Cli, AllReachesAProgrammerWhoseIdIsNoUtf8) {
    // An id with a byte that is no UTF-8; the output shows it as \xff.
    Attach("bad\xff", kFull);
    // "good" holds kImage programmed, not kFull, so its verify differs and the whole run exits 4.
    Attach("good", Programmed(kImage));
    const Outcome outcome =
        Run(kSize + QStringList{QStringLiteral("--all"), QStringLiteral("-q"), QStringLiteral("verify"),
                                WriteFile(QStringLiteral("image.bin"), AsQt(kFull))});
    EXPECT_EQ(outcome.status, 4);
    EXPECT_TRUE(outcome.out.startsWith("bad\\xff\tok\t")) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains("\ngood\tdiffers\t")) << outcome.out.toStdString();
}

// File names reach the system byte for byte, also where they are no UTF-8.
TEST_F(Cli, FileNamesThatAreNoUtf8ReachTheFileSystemAsGiven) {
    Attach("kestro-sim-0", kFull);
    // printf builds the name, so byte 0xFF reaches kestro's arguments unchanged; $0 is the
    // program's path, passed after the script.
    QProcess shell;
    shell.setWorkingDirectory(folder_.path());
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("\"$0\" -q -c 64 -b 32 read \"$(printf 'dump\\377.bin')\" && "
                                "\"$0\" -q -c 64 -b 32 verify \"$(printf 'dump\\377.bin')\""),
                 QStringLiteral(KESTRO_PROGRAM)});
    const Outcome outcome = Finish(shell);
    EXPECT_EQ(outcome.status, 0) << outcome.log.join('\n').toStdString();
    // The name built from bytes, not text, to stat the file kestro made.
    const std::string name = QFile::encodeName(folder_.path()).toStdString() + "/dump\xff.bin";
    struct stat node {};
    // Checked before the unlink and asserted after it, so the file is removed even when the check
    // fails.
    const bool made = stat(name.c_str(), &node) == 0;
    // QTemporaryDir, which takes names as text, could not remove it.
    unlink(name.c_str());
    ASSERT_TRUE(made);
    EXPECT_EQ(node.st_size, static_cast<off_t>(kFull.size()));
}

// With no simulator at all, every way of choosing, --all included, exits 3.
TEST_F(Cli, NoProgrammerExitsWith3) {
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("identify")},
          QStringList{QStringLiteral("-d"), QStringLiteral("x"), QStringLiteral("erase")},
          QStringList{QStringLiteral("--all"), QStringLiteral("erase")}}) {
        const Outcome outcome = Run(arguments);
        EXPECT_EQ(outcome.status, 3) << arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.out, QByteArray());
        EXPECT_TRUE(outcome.log.contains(QStringLiteral("kestro: no programmer is present")));
    }
}

// --- Stopping ---

class Stop : public Cli, public ::testing::WithParamInterface<int> {};

TEST_P(Stop, MidReadLeavesNoFileAndExits130) {
    // At 1 ms a unit, the 32768 units of the detected 16 MiB take far longer than the stop.
    sim::Simulator &simulator =
        Attach("kestro-sim-0", {}, {}, *sim::FindChipModel("MX25L12845"), std::chrono::microseconds(1000));
    const QString file = Path(QStringLiteral("chip.bin"));
    QProcess process;
    // No -c, so kestro detects the 16 MiB chip; --progress prints the units done out of 32768.
    process.start(QStringLiteral(KESTRO_PROGRAM), {QStringLiteral("--progress"), QStringLiteral("read"), file});
    ASSERT_TRUE(process.waitForStarted());
    process.setReadChannel(QProcess::StandardError);
    // The progress line shows the first units done.
    QByteArray seen;
    while (!seen.contains("/32768") && process.waitForReadyRead(kRunLimitMs)) seen += process.readAllStandardError();
    ASSERT_TRUE(seen.contains("/32768")) << seen.toStdString();
    ASSERT_EQ(kill(static_cast<pid_t>(process.processId()), GetParam()), 0);

    const Outcome outcome = Finish(process);
    EXPECT_EQ(outcome.status, 130);
    EXPECT_EQ(outcome.log.back(), QStringLiteral("kestro: stopped"));
    // No file, partial or temporary, is left.
    EXPECT_EQ(FilesInFolder(), QStringList{});
    const std::size_t frames = simulator.firmware().Received().size();
    // Some frames were sent, but fewer than a whole read.
    EXPECT_GT(frames, 0U);
    EXPECT_LT(frames, 32768U);
}

// A pipe that stays open and empty keeps the image's read waiting; the stop
// ends it. The FIFO shows when kestro has opened it, and so has its handlers.
TEST_P(Stop, WhileWaitingForTheImageExits130) {
    Attach("kestro-sim-0");
    // A FIFO as the image: reading it waits for data that never comes.
    const QByteArray fifo = QFile::encodeName(Path(QStringLiteral("image.fifo")));
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    QProcess process;
    process.start(QStringLiteral(KESTRO_PROGRAM),
                  {QStringLiteral("-c"), QStringLiteral("2048"), QStringLiteral("write"), QFile::decodeName(fifo)});
    ASSERT_TRUE(process.waitForStarted());
    int writer = -1;
    // A non-blocking open for writing fails until a reader has the FIFO open, so success shows
    // kestro has opened it; up to 200 tries 50 ms apart, 10 s in all.
    for (int attempt = 0; attempt < 200 && writer < 0; ++attempt) {
        writer = open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(writer, 0) << "kestro never opened the FIFO";
    // Sent again until it finds the read waiting.
    bool finished = false;
    // The writer never writes, so the read stays waiting; up to 100 signals 100 ms apart.
    for (int attempt = 0; attempt < 100 && !finished; ++attempt) {
        kill(static_cast<pid_t>(process.processId()), GetParam());
        finished = process.waitForFinished(100);
    }
    // Closed only after the process ended, so end of file never ends the read first.
    close(writer);
    ASSERT_TRUE(finished);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    // Exactly this one line on standard error.
    EXPECT_EQ(process.readAllStandardError(), "kestro: stopped\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, Stop, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // Names the two instances Interrupt and Terminate.
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

// --- Every programmer at once ---

TEST_F(Cli, AllRunsEveryProgrammerAndOneFailureFailsOnlyItsRow) {
    // p2 stops answering at unit 5; p3 holds a different chip.
    Attach("p1", kFull);
    Attach("p2", kFull, sim::Faults{.dropAtUnit = 5});
    Attach("p3", Programmed(kImage));
    const QString file = Path(QStringLiteral("dump.bin"));
    // --all read writes dump-<instance>.bin for each programmer whose read succeeded.
    const Outcome outcome = Run(kSize + QStringList{QStringLiteral("--all"), QStringLiteral("read"), file});

    // One failed row makes the run exit 1.
    EXPECT_EQ(outcome.status, 1);
    const QStringList rows = QString::fromUtf8(outcome.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3);
    // Rows come in the order p1, p2, p3.
    const QString results[] = {QStringLiteral("ok"), QStringLiteral("failed"), QStringLiteral("ok")};
    for (int i = 0; i < 3; ++i) {
        const QString instance = QStringLiteral("p%1").arg(i + 1);
        const QStringList columns = rows[i].split(QLatin1Char('\t'));
        // Only a file that was written is named.
        ASSERT_EQ(columns.size(), i == 1 ? 3 : 4) << rows[i].toStdString();
        EXPECT_EQ(columns[0], instance);
        EXPECT_EQ(columns[1], results[i]);
        bool isNumber = false;
        // The third column is the elapsed time, a number.
        columns[2].toDouble(&isNumber);
        EXPECT_TRUE(isNumber) << columns[2].toStdString();
        if (i != 1) {
            EXPECT_EQ(columns[3], Path(QStringLiteral("dump-%1.bin").arg(instance)));
        }
        // Each worker's lines carry its instance in brackets.
        EXPECT_TRUE(outcome.log.contains(QStringLiteral("[%1] ").arg(instance) + kReading));
    }
    for (const QString &line : outcome.log) {
        EXPECT_TRUE(line.startsWith(QLatin1Char('['))) << line.toStdString();
    }
    // No file for p2, whose read failed.
    EXPECT_EQ(FilesInFolder(), (QStringList{QStringLiteral("dump-p1.bin"), QStringLiteral("dump-p3.bin")}));
    for (const auto &[name, contents] :
         {std::pair{"dump-p1.bin", kFull}, std::pair{"dump-p3.bin", Programmed(kImage)}}) {
        QFile written(Path(QString::fromLatin1(name)));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), AsQt(contents)) << name;
    }
}

// Writes `bytes` into the FIFO in pieces, with pauses, once a reader has it open.
class SlowFifoWriter {
public:
    // The thread starts at construction and the destructor joins it, so its life is a scope; path
    // and bytes are moved into the lambda, which owns them.
    SlowFifoWriter(const QString &fifo, QByteArray bytes)
        : thread_([path = QFile::encodeName(fifo), bytes = std::move(bytes)] {
              int descriptor = -1;
              // A non-blocking open for writing fails until a reader has the FIFO open; up to 2000
              // tries 10 ms apart, 20 s, before giving up without writing.
              for (int tries = 0; descriptor < 0 && tries < 2000; ++tries) {
                  descriptor = open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (descriptor < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              if (descriptor < 0) return;
              // Clears O_NONBLOCK, so a write waits for room in the pipe instead of failing when
              // it is full.
              fcntl(descriptor, F_SETFL, 0);
              // kFull's 65536 bytes go in 66 pieces: 65 of 1000 and one of 536.
              for (qsizetype done = 0; done < bytes.size(); done += kPiece) {
                  const auto piece = static_cast<std::size_t>(std::min(kPiece, bytes.size() - done));
                  // A short or failed write ends the loop; close still runs.
                  if (write(descriptor, bytes.constData() + done, piece) != static_cast<ssize_t>(piece)) break;
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              // Closing gives the reader end of file after the last piece.
              close(descriptor);
          }) {}
    ~SlowFifoWriter() {
        // Blocks until the thread has written everything or given up.
        thread_.join();
    }
    SlowFifoWriter(const SlowFifoWriter &) = delete;
    SlowFifoWriter &operator=(const SlowFifoWriter &) = delete;

private:
    static constexpr qsizetype kPiece = 1000;
    std::thread thread_;
};

// The image is read once, however it comes, and every chip gets all of it.
TEST_F(Cli, AllWritesTheWholeImageFromAPipeOrStandardInputToEveryChip) {
    std::vector<sim::Simulator *> chips;
    // Three blank chips.
    for (const char *instance : {"p1", "p2", "p3"}) chips.push_back(&Attach(instance));

    QProcess fromInput;
    fromInput.start(QStringLiteral(KESTRO_PROGRAM),
                    kSize + QStringList{QStringLiteral("--all"), QStringLiteral("write"), QStringLiteral("-")});
    ASSERT_TRUE(fromInput.waitForStarted());
    const QByteArray image = AsQt(kImage);
    // kImage's 5000 bytes go in pieces with pauses, seven of 700 and one of 100, so kestro gets
    // the image in parts.
    for (qsizetype done = 0; done < image.size(); done += 700) {
        fromInput.write(image.mid(done, 700));
        fromInput.waitForBytesWritten();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Finish closes the write channel, giving end of file.
    const Outcome written = Finish(fromInput);
    EXPECT_EQ(written.status, 0) << written.log.join('\n').toStdString();
    for (sim::Simulator *chip : chips) EXPECT_EQ(chip->firmware().Image(), Programmed(kImage));

    const QString fifo = Path(QStringLiteral("image.fifo"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Outcome programmed;
    {
        // The writer's scope ends after Run, so its thread is joined before the checks.
        const SlowFifoWriter writer(fifo, AsQt(kFull));
        // auto --verify erases, writes and verifies each chip from the one image read from the
        // FIFO.
        programmed = Run(kSize + QStringList{QStringLiteral("--all"), QStringLiteral("-q"), QStringLiteral("auto"),
                                             QStringLiteral("--verify"), fifo});
    }
    EXPECT_EQ(programmed.status, 0) << programmed.log.join('\n').toStdString();
    // All three rows ok.
    EXPECT_EQ(programmed.out.count("\tok\t"), 3) << programmed.out.toStdString();
    for (sim::Simulator *chip : chips) EXPECT_EQ(chip->firmware().Image(), kFull);
}

// Each worker programs its own chip from what that chip held.
TEST_F(Cli, AllProgramsEveryChipFromItsOwnContents) {
    // p1 blank, p2 holding kFull: the same image gives different programs.
    sim::Simulator &blank = Attach("p1");
    sim::Simulator &full = Attach("p2", kFull);
    const Outcome outcome =
        Run(kSize + QStringList{QStringLiteral("--all"), QStringLiteral("-q"), QStringLiteral("program"),
                                WriteFile(QStringLiteral("image.bin"), AsQt(ChangedImage()))});
    EXPECT_EQ(outcome.status, 0) << outcome.log.join('\n').toStdString();
    EXPECT_EQ(outcome.out.count("\tok\t"), 2) << outcome.out.toStdString();
    // On the blank chip the image's 40000 bytes land over 0xFF and the rest stays 0xFF.
    Bytes fromBlank = Blank();
    std::ranges::copy(ChangedImage(), fromBlank.begin());
    EXPECT_EQ(blank.firmware().Image(), fromBlank);
    // On kFull only byte 35000 changes, giving ChangedChip.
    EXPECT_EQ(full.firmware().Image(), ChangedChip());
}

// The workers' progress makes one line in total; a stop shows as "stopped",
// and no row names a file that was never written.
TEST_F(Cli, AllStoppedShowsStoppedRowsAndNoFiles) {
    for (const char *instance : {"p1", "p2"}) {
        // Two slow 16 MiB chips, so both reads are in progress when the signal arrives.
        Attach(instance, {}, {}, *sim::FindChipModel("MX25L12845"), std::chrono::microseconds(1000));
    }
    QProcess process;
    process.start(QStringLiteral(KESTRO_PROGRAM), {QStringLiteral("--all"), QStringLiteral("--progress"),
                                                   QStringLiteral("read"), Path(QStringLiteral("chip.bin"))});
    ASSERT_TRUE(process.waitForStarted());
    process.setReadChannel(QProcess::StandardError);
    QByteArray seen;
    // Ready once both workers have started reading and the shared progress line has appeared.
    const auto started = [&] {
        return seen.contains("[p1] " + kReading.toUtf8()) && seen.contains("[p2] " + kReading.toUtf8()) &&
               seen.contains("programmers done, the current steps");
    };
    while (!started() && process.waitForReadyRead(kRunLimitMs)) seen += process.readAllStandardError();
    ASSERT_TRUE(started()) << seen.toStdString();
    // One signal to the process stops every worker.
    ASSERT_EQ(kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);

    const Outcome outcome = Finish(process);
    EXPECT_EQ(outcome.status, 130);
    const QStringList rows = QString::fromUtf8(outcome.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2) << outcome.out.toStdString();
    for (const QString &row : rows) {
        const QStringList columns = row.split(QLatin1Char('\t'));
        // Three columns: no file is named, since none was written.
        EXPECT_EQ(columns.size(), 3) << row.toStdString();
        EXPECT_EQ(columns.value(1), QStringLiteral("stopped")) << row.toStdString();
    }
    EXPECT_EQ(FilesInFolder(), QStringList{});
}

TEST_F(Cli, AllGivesTheWorstStatusOfItsRows) {
    // p1 blank, p2 written.
    Attach("p1");
    Attach("p2", Programmed(kImage));
    const Outcome outcome =
        Run(kSize + QStringList{QStringLiteral("--all"), QStringLiteral("-q"), QStringLiteral("blank")});
    // p1 is blank and p2 is not, which gives 4, and the run takes the worse of the rows.
    EXPECT_EQ(outcome.status, 4);
    EXPECT_TRUE(outcome.out.startsWith("p1\tok\t")) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains("\np2\tdiffers\t")) << outcome.out.toStdString();
    // With -q only the failure's line is left, prefixed by its instance.
    EXPECT_EQ(outcome.log, QStringList{QStringLiteral("[p2] kestro: the chip is not blank")});
}

// The libraries a program needs are named in its dynamic section.
TEST(Program, NeedsNeitherQtWidgetsNorQtGui) {
    // Reads the whole program and looks for the needed libraries' names among its bytes.
    QFile program(QStringLiteral(KESTRO_PROGRAM));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    // Without this check, a file where no library names are found would pass the two checks below.
    EXPECT_TRUE(bytes.contains("libQt6Core.so")) << "the names of needed libraries were not found at all";
    EXPECT_FALSE(bytes.contains("libQt6Widgets.so"));
    EXPECT_FALSE(bytes.contains("libQt6Gui.so"));
}

TEST(FileOfInstance, PutsTheInstanceBeforeTheExtension) {
    const struct {
        const char *file;
        const char *expected;
    } cases[] = {
        {"dump.bin", "dump-p1.bin"},
        {"out/a.b.bin", "out/a.b-p1.bin"},
        {"dir.d/dump", "dir.d/dump-p1"},
        {"/tmp/.bin", "/tmp/.bin-p1"},
    };
    // The instance goes before the last extension of the last path part; a dot in a folder name,
    // or a name that only starts with a dot, counts as no extension.
    for (const auto &c : cases) EXPECT_EQ(FileOfInstance(c.file, "p1"), QByteArray(c.expected)) << c.file;
}

// Plain ids as they are; any other keeps to the safe set, and two ids never
// give one name, also where their safe forms agree.
TEST(FileOfInstance, KeepsNamesToASafeSetAndApart) {
    // An id of letters, digits, '-', '_' and '.' only stays as it is.
    EXPECT_EQ(FileIdOf("A-1_b.2"), "A-1_b.2");
    // Control bytes, path steps, a slash, bytes that are no UTF-8 and non-ASCII letters.
    const QByteArray hostile[] = {"T\tX\x1b[8m", "T\nX\x1b[8m", "../../etc", "a/b", "\xff\xfe", "串号"};
    std::vector<QByteArray> names;
    for (const QByteArray &id : hostile) {
        const QByteArray name = FileIdOf(id);
        // Each becomes characters of [A-Za-z0-9._-], then '-' and eight hex digits.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9._-]+-[0-9a-f]{8}$"))
                        .match(QString::fromLatin1(name))
                        .hasMatch())
            << name.toStdString();
        names.push_back(name);
    }
    std::ranges::sort(names);
    // Sorted, no two neighbours are equal, so no two ids gave one name.
    EXPECT_EQ(std::ranges::adjacent_find(names), names.end());
    // FileOfInstance puts the id's converted form before the extension.
    EXPECT_EQ(FileOfInstance("d.bin", "T\tX"), "d-T_X-" + FileIdOf("T\tX").right(8) + ".bin");
    // A 400-byte id still gives at most 41 characters.
    EXPECT_LE(FileIdOf(QByteArray(400, '\x01')).size(), 41);
}

}  // namespace
