// SPDX-License-Identifier: GPL-3.0-or-later
// Intel HEX and S-record images against tools written by others: files that
// srec_cat and Python's intelhex write are read back to the image they were
// made from, and what we write is read back by them. Then the files that
// are accepted or refused, with the line and reason of each refusal.
#include "ImageFormats.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "CaseName.h"

namespace {

using named_cases::PrintTo;

// Sizes of 1 MiB are the default capacity of the decoding cases.
constexpr qsizetype kMiB = 1024 * 1024;
// Large enough for the cases past 16 MiB.
constexpr qsizetype kLargeCapacity = 32 * kMiB;

// Stretches of data by their first address; the image fills the gaps with FF.
using Stretches = std::map<std::uint64_t, QByteArray>;

// Byte i is (i * 7 + seed) mod 256, so seed 1 gives 01 08 0F 16 …. Each stretch gets its own seed,
// so a stretch placed at the wrong address shows.
QByteArray Pattern(qsizetype size, int seed) {
    QByteArray bytes(size, '\0');
    for (qsizetype index = 0; index < size; ++index) bytes[index] = static_cast<char>((index * 7 + seed) & 0xFF);
    return bytes;
}

// The stretches must not be empty, since the last one is dereferenced. The image ends where the
// last stretch ends: for Gaps, 0x1F3 + 40 = 539 bytes, with FF between the stretches.
QByteArray ImageOf(const Stretches &stretches) {
    const auto &[lastAddress, lastBytes] = *stretches.rbegin();
    QByteArray image(static_cast<qsizetype>(lastAddress) + lastBytes.size(), '\xFF');
    for (const auto &[address, bytes] : stretches) image.replace(static_cast<qsizetype>(address), bytes.size(), bytes);
    return image;
}

struct RoundTripCase {
    std::string name;
    Stretches stretches;
};

// Past64KiB ends at 0x2ABCD + 7 = 0x2ABD4, beyond 16-bit addresses. Past16MiB ends at 0xFFFFF8 +
// 16 = 0x1000008, one stretch crossing the 24-bit limit.
const std::vector<RoundTripCase> kRoundTrips = {
    {"Gaps", {{0x0, Pattern(16, 1)}, {0x100, Pattern(5, 2)}, {0x1F3, Pattern(40, 3)}}},
    {"Past64KiB", {{0x10, Pattern(3, 4)}, {0xFFF0, Pattern(0x30, 5)}, {0x2ABCD, Pattern(7, 6)}}},
    {"Past16MiB", {{0x0, Pattern(2, 7)}, {0xFFFFF8, Pattern(16, 8)}}},
};

class ImageRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {
protected:
    QString PathOf(const QString &name) const {
        return dir_.filePath(name);
    }

    void WriteFile(const QString &name, const QByteArray &bytes) const {
        QFile file(PathOf(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // EXPECT rather than ASSERT, because gtest's ASSERT can only leave a function returning void.
    // An unopened file reads as empty.
    static QByteArray ReadFile(const QString &path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    // Waits up to 60 seconds. A crash, a timeout or a non-zero exit fails the test, and stderr is
    // shown for the exit code.
    static void Run(const QString &program, const QStringList &arguments) {
        QProcess process;
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForFinished(60000)) << program.toStdString();
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    // srec_cat writes the stretches, each from a binary file at its address.
    void SrecCatWrites(const QString &output, const QStringList &format) const {
        // For a stretch at 0x1F3 the arguments are "<dir>/part2.bin -binary -offset 0x1f3";
        // arg(address, 0, 16) writes lower-case hex digits.
        QStringList arguments;
        int index = 0;
        for (const auto &[address, bytes] : GetParam().stretches) {
            const QString part = QStringLiteral("part%1.bin").arg(index++);
            WriteFile(part, bytes);
            arguments << PathOf(part) << QStringLiteral("-binary") << QStringLiteral("-offset")
                      << QStringLiteral("0x%1").arg(address, 0, 16);
        }
        Run(QStringLiteral("srec_cat"), arguments << QStringLiteral("-o") << PathOf(output) << format);
    }

    // Python's intelhex writes the stretches in one Intel HEX file.
    void IntelHexWrites(const QString &output) const {
        // Each stretch becomes one ih.puts line with its address in decimal and its bytes as hex.
        // The output path reaches the script as sys.argv[1].
        QString script = QStringLiteral("import sys\nfrom intelhex import IntelHex\nih = IntelHex()\n");
        for (const auto &[address, bytes] : GetParam().stretches) {
            script += QStringLiteral("ih.puts(%1, bytes.fromhex('%2'))\n").arg(address).arg(QString(bytes.toHex()));
        }
        script += QStringLiteral("ih.write_hex_file(sys.argv[1])\n");
        Run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, PathOf(output)});
    }

    QTemporaryDir dir_;
};

// The format is taken from each output's extension by FormatOfFileName, so the names also check
// that mapping, upper-case ".S37" included.
TEST_P(ImageRoundTripTest, ReadsWhatSrecCatWritesInEveryFormatAndWidth) {
    const QByteArray expected = ImageOf(GetParam().stretches);
    const std::vector<std::pair<QString, QStringList>> outputs = {
        {QStringLiteral("by-srec-cat.hex"), {QStringLiteral("-intel")}},
        {QStringLiteral("s1.srec"), {QStringLiteral("-motorola"), QStringLiteral("-address-length=2")}},
        {QStringLiteral("s2.s28"), {QStringLiteral("-motorola"), QStringLiteral("-address-length=3")}},
        {QStringLiteral("s3.S37"), {QStringLiteral("-motorola"), QStringLiteral("-address-length=4")}},
    };
    for (const auto &[name, format] : outputs) {
        SCOPED_TRACE(name.toStdString());
        // An S1 file cannot hold addresses past 64 KiB.
        if (name == u"s1.srec" && expected.size() > 0x10000) continue;
        // For Past16MiB the image is 0x1000008 bytes, so both S1 and S2 are skipped and only Intel
        // HEX and S3 are read.
        if (name == u"s2.s28" && expected.size() > 0x1000000) continue;
        SrecCatWrites(name, format);
        const auto decoded = FormatOfFileName(name);
        ASSERT_TRUE(decoded.has_value());
        // A capacity of 32 MiB holds the 0x1000008 bytes of the largest case.
        EXPECT_EQ(DecodeImage(*decoded, ReadFile(PathOf(name)), name, kLargeCapacity), expected);
    }
}

TEST_P(ImageRoundTripTest, ReadsWhatIntelHexWrites) {
    IntelHexWrites(QStringLiteral("by-python.hex"));
    EXPECT_EQ(DecodeImage(ImageFormat::IntelHex, ReadFile(PathOf(QStringLiteral("by-python.hex"))),
                          QStringLiteral("by-python.hex"), kLargeCapacity),
              ImageOf(GetParam().stretches));
}

// Every address is written, FF runs included, so the tools read back the
// whole image from 0.
TEST_P(ImageRoundTripTest, WritesWhatSrecCatAndIntelHexReadBack) {
    // Three converters read back our files independently, and each binary they write must equal
    // the whole image.
    const QByteArray image = ImageOf(GetParam().stretches);
    WriteFile(QStringLiteral("ours.hex"), EncodeImage(ImageFormat::IntelHex, image));
    WriteFile(QStringLiteral("ours.srec"), EncodeImage(ImageFormat::SRecord, image));
    Run(QStringLiteral("srec_cat"), {PathOf(QStringLiteral("ours.hex")), QStringLiteral("-intel"), QStringLiteral("-o"),
                                     PathOf(QStringLiteral("hex.bin")), QStringLiteral("-binary")});
    Run(QStringLiteral("srec_cat"),
        {PathOf(QStringLiteral("ours.srec")), QStringLiteral("-motorola"), QStringLiteral("-o"),
         PathOf(QStringLiteral("srec.bin")), QStringLiteral("-binary")});
    Run(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import sys\nfrom intelhex import IntelHex\nIntelHex(sys.argv[1]).tofile(sys.argv[2], 'bin')\n"),
         PathOf(QStringLiteral("ours.hex")), PathOf(QStringLiteral("python.bin"))});
    EXPECT_EQ(ReadFile(PathOf(QStringLiteral("hex.bin"))), image);
    EXPECT_EQ(ReadFile(PathOf(QStringLiteral("srec.bin"))), image);
    EXPECT_EQ(ReadFile(PathOf(QStringLiteral("python.bin"))), image);
}

INSTANTIATE_TEST_SUITE_P(Images, ImageRoundTripTest, ::testing::ValuesIn(kRoundTrips), CaseName());

// Records in reverse order, data first and the header last: the image is
// the same.
TEST_F(ImageRoundTripTest, ReadsRecordsInAnyOrder) {
    // 0x123 bytes make several data records, so reversing them changes their order.
    const QByteArray image = Pattern(0x123, 9);
    WriteFile(QStringLiteral("part.bin"), image);
    Run(QStringLiteral("srec_cat"),
        {PathOf(QStringLiteral("part.bin")), QStringLiteral("-binary"), QStringLiteral("-o"),
         PathOf(QStringLiteral("in-order.srec")), QStringLiteral("-motorola")});
    // trimmed drops the final newline, so split leaves no empty last element, and takeLast removes
    // the real end record.
    QList<QByteArray> lines = ReadFile(PathOf(QStringLiteral("in-order.srec"))).trimmed().split('\n');
    const QByteArray end = lines.takeLast();
    std::reverse(lines.begin(), lines.end());
    // After the reversal the header comes last, right before the end record that is added back.
    EXPECT_EQ(DecodeImage(ImageFormat::SRecord, lines.join('\n') + '\n' + end, QStringLiteral("reversed.srec"), kMiB),
              image);
}

// The dot in "a.b/" is not taken as an extension, and a bare "hex" without a dot gives no format.
TEST(ImageFormatTest, TakesTheFormatFromTheExtensionInAnyCase) {
    const std::vector<std::pair<const char *, std::optional<ImageFormat>>> names = {
        {"fw.bin", ImageFormat::Binary},
        {"FW.HEX", ImageFormat::IntelHex},
        {"a.b/fw.ihx", ImageFormat::IntelHex},
        {"fw.iHex", ImageFormat::IntelHex},
        {"fw.srec", ImageFormat::SRecord},
        {"fw.S19", ImageFormat::SRecord},
        {"fw.s28", ImageFormat::SRecord},
        {"fw.s37", ImageFormat::SRecord},
        {"fw.MOT", ImageFormat::SRecord},
        {"fw.txt", std::nullopt},
        {"fw", std::nullopt},
        {"hex", std::nullopt},
    };
    for (const auto &[name, format] : names) {
        // A mismatch prints the file name that failed.
        EXPECT_EQ(FormatOfFileName(QString::fromLatin1(name)), format) << name;
    }
}

struct AcceptedCase {
    std::string name;
    ImageFormat format;
    QByteArray content;
    QByteArray image;
};

class ImageAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

// Compares hex strings, so a failure prints readable digits rather than raw bytes.
TEST_P(ImageAcceptedTest, GivesTheImage) {
    EXPECT_EQ(DecodeImage(GetParam().format, GetParam().content, QStringLiteral("fw"), kMiB).toHex(),
              GetParam().image.toHex());
}

// The expected image puts 0x77 at 0x10005, past 64 KiB, so a segment base must be added to the
// record's address. Repeating identical data is accepted, unlike IntelOverlap, and S-records may
// end without an end record, unlike Intel HEX.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageAcceptedTest,
    ::testing::Values(
        AcceptedCase{"CrlfLineEndsAndLowerCaseDigits", ImageFormat::IntelHex, ":02000200aa55fd\r\n:00000001FF\r\n",
                     QByteArray::fromHex("ffffaa55")},
        AcceptedCase{"StartAddressRecords", ImageFormat::IntelHex,
                     ":0400000312345678E5\n:0400000500001000E7\n:0100000042BD\n:00000001FF\n",
                     QByteArray::fromHex("42")},
        AcceptedCase{"SegmentAddresses", ImageFormat::IntelHex, ":020000021000EC\n:010005007783\n:00000001FF\n",
                     QByteArray(0x10005, '\xFF') + '\x77'},
        AcceptedCase{"OnlyTheEndRecord", ImageFormat::IntelHex, ":00000001FF\n", QByteArray()},
        AcceptedCase{"EmptyDataRecordGivesNoAddress", ImageFormat::IntelHex,
                     ":0100000042BD\n:00FFFF0002\n:00000001FF\n", QByteArray::fromHex("42")},
        AcceptedCase{"SameDataTwice", ImageFormat::IntelHex, ":0100000042BD\n:0100000042BD\n:00000001FF\n",
                     QByteArray::fromHex("42")},
        AcceptedCase{"SRecordWithoutEndRecord", ImageFormat::SRecord, "S00600004844521B\nS1050001AA55FA\n",
                     QByteArray::fromHex("ffaa55")},
        AcceptedCase{"SRecordWithCountAndStart", ImageFormat::SRecord, "S1050001AA55FA\r\nS5030001FB\r\nS9030000FC\r\n",
                     QByteArray::fromHex("ffaa55")},
        AcceptedCase{"BinaryAsItIs", ImageFormat::Binary, QByteArray("\x00\xFF:", 3), QByteArray("\x00\xFF:", 3)}),
    CaseName());

struct RefusedCase {
    std::string name;
    ImageFormat format;
    QByteArray content;
    qsizetype capacity;
    ImageFileError::Kind kind;
    const char *message;
};

class ImageRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Decoding must throw an ImageFileError. Acceptance reaches FAIL, and any other exception type is
// reported by gtest as uncaught.
TEST_P(ImageRefusedTest, NamesTheFileTheLineAndTheReason) {
    const RefusedCase &refused = GetParam();
    try {
        DecodeImage(refused.format, refused.content, QStringLiteral("fw"), refused.capacity);
        FAIL() << "accepted";
    } catch (const ImageFileError &error) {
        EXPECT_EQ(error.Message().toStdString(), refused.message);
        EXPECT_EQ(error.Reason(), refused.kind);
    }
}

using Kind = ImageFileError::Kind;

INSTANTIATE_TEST_SUITE_P(
    Files, ImageRefusedTest,
    ::testing::Values(
        RefusedCase{"IntelBadChecksum", ImageFormat::IntelHex, ":0100000042BD\n:0100010042BD\n:00000001FF\n", kMiB,
                    Kind::Malformed, "fw: line 2: bad checksum"},
        RefusedCase{"IntelOddDigits", ImageFormat::IntelHex, ":0100000042B\n", kMiB, Kind::Malformed,
                    "fw: line 1: bad syntax: 11 hex digits do not make a record"},
        RefusedCase{"IntelNoHexDigit", ImageFormat::IntelHex, ":01000000G2BD\n", kMiB, Kind::Malformed,
                    "fw: line 1: bad syntax: 'G' at column 10 is no hex digit"},
        RefusedCase{"BareCarriageReturns", ImageFormat::IntelHex, ":0100000042BD\r:00000001FF\r", kMiB, Kind::Malformed,
                    "fw: line 1: bad syntax: byte 0x0D at column 14 is no hex digit"},
        RefusedCase{"IntelShortRecord", ImageFormat::IntelHex, ":0200000042BC\n", kMiB, Kind::Malformed,
                    "fw: line 1: bad syntax: the record's length does not match its line"},
        RefusedCase{"IntelUndefinedType", ImageFormat::IntelHex, ":00000006FA\n", kMiB, Kind::Malformed,
                    "fw: line 1: record type 06 is not defined in Intel HEX"},
        RefusedCase{"IntelGarbageLine", ImageFormat::IntelHex, ":0100000042BD\nhello\n:00000001FF\n", kMiB,
                    Kind::Malformed, "fw: line 2: not an Intel HEX record"},
        RefusedCase{"IntelWithoutEnd", ImageFormat::IntelHex, ":0100000042BD\n\n", kMiB, Kind::Malformed,
                    "fw: line 1: the file ends without an end-of-file record"},
        RefusedCase{"IntelAfterEnd", ImageFormat::IntelHex, ":00000001FF\n:0100000042BD\n", kMiB, Kind::Malformed,
                    "fw: line 2: a record after the end-of-file record"},
        RefusedCase{"IntelOverlap", ImageFormat::IntelHex, ":02000000424379\n\n:0100010044BA\n:00000001FF\n", kMiB,
                    Kind::Malformed, "fw: line 3: address 0x1 was already given other data by an earlier record"},
        RefusedCase{"IntelBeyondCapacity", ImageFormat::IntelHex,
                    ":020000040010EA\n:0100000042BD\n:0100000042BD\n:00000001FF\n", kMiB, Kind::BeyondCapacity,
                    "fw: line 2: data at 0x100000 lies beyond the capacity of 1048576 bytes"},
        RefusedCase{"IntelEmpty", ImageFormat::IntelHex, "", kMiB, Kind::Malformed, "fw: line 1: the file is empty"},
        RefusedCase{"BinaryNamedHex", ImageFormat::IntelHex,
                    QByteArray("\x7F"
                               "ELF\x02\x01\x00\n:",
                               9),
                    kMiB, Kind::Malformed, "fw: line 1: not an Intel HEX record"},
        RefusedCase{"SRecordBadChecksum", ImageFormat::SRecord, "S1050001AA5501\n", kMiB, Kind::Malformed,
                    "fw: line 1: bad checksum"},
        RefusedCase{"SRecordUndefinedType", ImageFormat::SRecord, "S1050001AA55FA\nS4030000FC\n", kMiB, Kind::Malformed,
                    "fw: line 2: record type S4 is not defined in the S-record format"},
        RefusedCase{"SRecordWrongCount", ImageFormat::SRecord, "S1050001AA55FA\nS5030002FA\n", kMiB, Kind::Malformed,
                    "fw: line 2: the count record gives 2 data records, the file has 1 before it"},
        RefusedCase{"SRecordOverlap", ImageFormat::SRecord, "S1050001AA55FA\nS1040002AB4E\n", kMiB, Kind::Malformed,
                    "fw: line 2: address 0x2 was already given other data by an earlier record"},
        RefusedCase{"SRecordBeyondCapacity", ImageFormat::SRecord, "S1050001AA55FA\n", 2, Kind::BeyondCapacity,
                    "fw: line 1: data at 0x2 lies beyond the capacity of 2 bytes"},
        RefusedCase{"SRecordEmpty", ImageFormat::SRecord, "\r\n\n", kMiB, Kind::Malformed,
                    "fw: line 1: the file is empty"},
        RefusedCase{"BinaryBeyondCapacity", ImageFormat::Binary, "abc", 2, Kind::BeyondCapacity,
                    "fw: line 1: the file's 3 bytes exceed the capacity of 2 bytes"}),
    CaseName());

}  // namespace
