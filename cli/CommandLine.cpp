// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include "ChipDetection.h"
#include "ShownText.h"

namespace {

// Pairs an enumerator with the word the command line uses for it; the three tables below serve
// both directions: words to values while parsing, values back to words for a worker's arguments.
template <typename Value>
struct Named {
    Value value;
    const char *name;
};

// Linear search for the entry whose word equals `name` exactly, case included, so "List" is not
// "list"; the first match wins and an unknown word gives nothing, which the caller turns into a
// usage error.
template <typename Value, std::size_t Count>
std::optional<Value> ValueNamed(const std::array<Named<Value>, Count> &table, const QString &name) {
    const auto entry =
        std::ranges::find_if(table, [&](const Named<Value> &e) { return name == QLatin1String(e.name); });
    if (entry == table.end()) return std::nullopt;
    return entry->value;
}

// The reverse of ValueNamed. The found entry is dereferenced without a check, so `value` must be
// one of the table's entries.
template <typename Value, std::size_t Count>
QString NameOf(const std::array<Named<Value>, Count> &table, Value value) {
    return QLatin1String(std::ranges::find_if(table, [&](const Named<Value> &e) { return e.value == value; })->name);
}

// Every Operation enumerator has a word here, so NameOf over this table always finds one; these
// words are what positional[0] is matched against and what WorkerArguments sends as a worker's
// command.
constexpr std::array<Named<Operation>, 10> kOperations{{
    {Operation::List, "list"},
    {Operation::Identify, "identify"},
    {Operation::Detect, "detect"},
    {Operation::Read, "read"},
    {Operation::Write, "write"},
    {Operation::Verify, "verify"},
    {Operation::Erase, "erase"},
    {Operation::Blank, "blank"},
    {Operation::AutoProgram, "auto"},
    {Operation::Program, "program"},
}};

constexpr std::array<Named<PinMode>, 3> kPinModes{{
    {PinMode::MX25L, "spi"},
    {PinMode::Smbus24CX, "24cx"},
    {PinMode::Io24CX, "24cx-io"},
}};

constexpr std::array<Named<ImageFormat>, 3> kFormats{{
    {ImageFormat::Binary, "bin"},
    {ImageFormat::IntelHex, "ihex"},
    {ImageFormat::SRecord, "srec"},
}};

// Printed by QCommandLineParser above the option list in --help.
const char *const kDescription =
    "Programs SPI NOR flash and 24Cxx EEPROMs in a Kestro USB programmer.\n"
    "\n"
    "Commands:\n"
    "  list          print the present programmers: INDEX<TAB>INSTANCE<TAB>DISPLAY NAME\n"
    "  identify      print the chip id (four or more upper-case hex digits)\n"
    "  detect        name and size the chip from its ids and the chip table:\n"
    "                MODEL<TAB>CAPACITY_KB<TAB>BLOCK_KB<TAB>ID90<TAB>ID9F\n"
    "  read FILE     read the whole chip into FILE (\"-\": standard output); with\n"
    "                --repeat N, N times, and FILE only when every read agrees\n"
    "  write FILE    write FILE to the chip (\"-\": standard input)\n"
    "  verify FILE   compare the chip's first bytes, as many as FILE holds, with FILE\n"
    "  erase         erase the chip; the command is the consent, nothing is asked\n"
    "  blank         check that every byte of the chip is FF\n"
    "  auto FILE     erase, then write FILE; FILE is checked before anything is erased\n"
    "  program FILE  program what differs from FILE: erase only blocks that need it,\n"
    "                write only units that differ, read back what changed; the\n"
    "                chip past FILE is kept; the everyday command\n"
    "\n"
    "Without --capacity, read, write, verify, erase, blank, auto and program detect\n"
    "the chip first and use its capacity and block. Log lines and the progress line\n"
    "go to standard error; standard output carries only results. Ctrl-C stops after\n"
    "the current unit and leaves no partial file.";

// Appended after the parser's own help text, so it follows the option and argument lists.
const char *const kExitStatuses =
    "\n"
    "Exit status:\n"
    "  0    success\n"
    "  1    the operation failed: the programmer reported failure or vanished,\n"
    "       identify read 0000 or FFFF, the image is empty or over the capacity\n"
    "       (a HEX or S-record file: a record beyond it); detect found no chip or\n"
    "       no size it can use; read --repeat: two reads disagree\n"
    "  2    bad usage, a file that cannot be read or written, a malformed HEX or\n"
    "       S-record file, a size the programmer cannot address, or a chip\n"
    "       command whose chip detection could not size\n"
    "  3    no programmer, the named one is not present, or it cannot be opened\n"
    "  4    the chip differs from the file (verify, --verify, program's read-back)\n"
    "       or is not blank (blank)\n"
    "  130  stopped by Ctrl-C (SIGINT) or SIGTERM\n"
    "With --all, the status is the worst of the programmers' (130, 3, 2, 1, 4, 0).\n";

// A bad contact shows within a few reads; more only lengthens the run.
constexpr std::int32_t kMostReads = 100;

// Parses decimal only and accepts 1..maximum. For example, with maximum 100: "0" and "101" give
// nothing, "100" gives 100, and text that is no number at all gives nothing.
std::optional<std::int32_t> PositiveNumber(const QString &text, std::int32_t maximum) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 1 || value > maximum) return std::nullopt;
    return value;
}

}  // namespace

// Walks the bytes: a valid UTF-8 sequence is copied as its character, and a byte Utf8At gives
// length 0 becomes U+DC00 plus the byte. For example, byte 0xFF becomes U+DCFF. Each pass advances
// by at least one byte, so the loop always ends.
QString ArgumentText(const QByteArray &argument) {
    QString text;
    for (qsizetype at = 0; at < argument.size();) {
        const Utf8Character character = Utf8At(argument, at);
        if (character.length == 0) {
            text += QChar(0xDC00 + static_cast<unsigned char>(argument[at]));
            ++at;
        } else {
            text += QString::fromUtf8(argument.constData() + at, character.length);
            at += character.length;
        }
    }
    return text;
}

// The inverse of ArgumentText, one UTF-16 unit at a time.
QByteArray ArgumentBytes(const QString &argument) {
    QByteArray bytes;
    for (qsizetype at = 0; at < argument.size(); ++at) {
        const QChar unit = argument[at];
        // A high surrogate followed by a low one is converted as a pair, so a character outside
        // the basic plane comes out as its whole UTF-8 sequence.
        if (unit.isHighSurrogate() && at + 1 < argument.size() && argument[at + 1].isLowSurrogate()) {
            bytes += argument.mid(at, 2).toUtf8();
            ++at;
        } else if (unit.unicode() >= 0xDC80 && unit.unicode() <= 0xDCFF) {
            bytes += static_cast<char>(unit.unicode() - 0xDC00);
        } else {
            bytes += QString(unit).toUtf8();
        }
    }
    return bytes;
}

// --format wins even for "-"; otherwise "-" is binary, and a named file goes by its extension,
// with an unknown one falling back to binary.
ImageFormat FormatOfFile(const Request &request) {
    if (request.format) return *request.format;
    if (request.file == "-") return ImageFormat::Binary;
    return FormatOfFileName(QFile::decodeName(request.file)).value_or(ImageFormat::Binary);
}

// Decides whether ParseCommandLine wants two positional arguments or one.
bool TakesFile(Operation operation) {
    return operation == Operation::Read || operation == Operation::Write || operation == Operation::Verify ||
           operation == Operation::AutoProgram || operation == Operation::Program;
}

// Tells CheckSize whether the operation erases, so erase, auto and program may be refused sizes
// that read or verify are not.
bool Erases(Operation operation) {
    return operation == Operation::Erase || operation == Operation::AutoProgram || operation == Operation::Program;
}

// Turns CheckSize's verdict into the message shown as a usage error.
std::optional<QString> SizeRefusal(std::int64_t capacityKB, std::int64_t blockKB, Operation operation) {
    switch (CheckSize(capacityKB, blockKB, Erases(operation))) {
    case SizeProblem::None:
        return std::nullopt;
    case SizeProblem::NotPositive:
        return QStringLiteral("a capacity of %1 KiB in %2 KiB blocks is no size").arg(capacityKB).arg(blockKB);
    case SizeProblem::AboveReach:
        return QStringLiteral("%1 KiB is above the %2 KiB the programmer reaches").arg(capacityKB).arg(kReachKB);
    case SizeProblem::BlockNotOffered:
        return QStringLiteral("a block of %1 KiB: the programmer erases blocks of 32 or 64 KiB").arg(blockKB);
    case SizeProblem::TooManyBlocks:
        // The block count is integer division. For example, 16384 KiB in 32 KiB blocks gives 512,
        // which is then set against kMaxEraseBlocks.
        return QStringLiteral("%1 KiB in %2 KiB blocks are %3 blocks; the erase frame counts %4 at most")
            .arg(capacityKB)
            .arg(blockKB)
            .arg(capacityKB / blockKB)
            .arg(kMaxEraseBlocks);
    case SizeProblem::NotWholeBlocks:
        return QStringLiteral("%1 KiB is not a whole number of %2 KiB blocks; an erase would leave part of the chip")
            .arg(capacityKB)
            .arg(blockKB);
    }
    // Reached only by a SizeProblem value that no case above handles.
    return std::nullopt;
}

// A capacity of 0 tells the run to detect the chip. The block falls back to kJedecBlockKB when
// --block was not given, and the large-unit flag becomes 1 or 0.
RunState StartState(const Request &request) {
    RunState state;
    state.CapacityKB = request.capacityKB.value_or(0);
    state.EraseBlockKB = request.eraseBlockKB.value_or(static_cast<std::int32_t>(kJedecBlockKB));
    state.ChipSelected = 1;
    state.LargeTransfer = request.largeUnits ? 1 : 0;
    return state;
}

// Reads every option first and checks how they combine afterwards, so the order of options on the
// command line never changes the outcome. Each refusal sets `*error` and returns nothing.
std::optional<std::variant<Request, ShowText>> ParseCommandLine(const QStringList &arguments, QString *error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    // With this mode "-qV" is read as -q -V, so a long option needs two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption device({QStringLiteral("d"), QStringLiteral("device")},
                                    QStringLiteral("The programmer: an index as list prints it, or an instance id; "
                                                   "a number is an index. Default: the last one, as the window "
                                                   "uses."),
                                    QStringLiteral("N|INSTANCE"));
    const QCommandLineOption instance(QStringLiteral("instance"),
                                      QStringLiteral("The programmer of this instance id, even when the id is a "
                                                     "number."),
                                      QStringLiteral("ID"));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("Run on every present programmer at once, one process each; a table "
                                                "INSTANCE<TAB>RESULT<TAB>SECONDS[<TAB>FILE] on standard output. "
                                                "read FILE writes FILE-<instance>.<extension> for each; "
                                                "detect adds <TAB>MODEL<TAB>CAPACITY_KB, identify <TAB>ID."));
    const QCommandLineOption capacity({QStringLiteral("c"), QStringLiteral("capacity")},
                                      QStringLiteral("Chip capacity in KiB, at most 16384; no detection is sent. "
                                                     "Default: detect the chip."),
                                      QStringLiteral("KB"));
    const QCommandLineOption block({QStringLiteral("b"), QStringLiteral("block")},
                                   QStringLiteral("Erase block in KiB, 32 or 64. Default: the detected block, or 64 "
                                                  "with --capacity."),
                                   QStringLiteral("KB"));
    const QCommandLineOption chipTable(QStringLiteral("chip-table"),
                                       QStringLiteral("The chip table detection uses. Default: the first of "
                                                      "$XDG_DATA_HOME/kestro/icdata.db, the installed seed, the build "
                                                      "tree's seed."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption speed(QStringLiteral("speed"),
                                   QStringLiteral("Send the serial clock divisor (0-255) before the operation: "
                                                  "48 MHz / (2 x (DIVISOR + 1))."),
                                   QStringLiteral("DIVISOR"));
    const QCommandLineOption pins(QStringLiteral("pins"),
                                  QStringLiteral("Send the socket wiring before the operation: spi (MX25L), 24cx "
                                                 "(24Cxx on SMBus) or 24cx-io (24Cxx by I/O emulation)."),
                                  QStringLiteral("MODE"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("The format of FILE: bin, ihex (Intel HEX) or srec (S-record). "
                                                   "Default: by the extension (.hex .ihx .ihex; .srec .s19 .s28 "
                                                   ".s37 .mot), else bin; \"-\" is bin."),
                                    QStringLiteral("FORMAT"));
    const QCommandLineOption verify(QStringLiteral("verify"),
                                    QStringLiteral("After write or auto, read the chip back and compare."));
    const QCommandLineOption wholeChip(QStringLiteral("whole-chip"),
                                       QStringLiteral("verify and --verify compare the whole chip with the whole "
                                                      "file, as the window does, so a shorter file differs."));
    const QCommandLineOption repeat(QStringLiteral("repeat"),
                                    QStringLiteral("read: read the chip N times (2-100) and write FILE only when "
                                                   "every read agrees."),
                                    QStringLiteral("N"));
    const QCommandLineOption largeUnits(QStringLiteral("large-units"),
                                        QStringLiteral("Transfer units of 8 sectors (4096 bytes) instead of 512 "
                                                       "bytes; needs firmware that serves 8-sector frames."));
    const QCommandLineOption progress(QStringLiteral("progress"),
                                      QStringLiteral("Show the progress line even when standard error is not a "
                                                     "terminal."));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("No log lines; a successful run writes nothing to standard error."));
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Print the version and exit."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help and exit."));
    // The parser lists the options in --help in this order.
    parser.addOptions({device, instance, all, capacity, block, chipTable, speed, pins, format, verify, wholeChip,
                       repeat, largeUnits, progress, quiet, version, help});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("One of the commands above."),
                                 QStringLiteral("<command>"));
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("The image file of read, write, verify, auto, program."),
                                 QStringLiteral("[FILE]"));

    // QCommandLineParser treats the first element as the program name, so a name is put in front
    // of `arguments`, which start after it.
    if (!parser.parse(QStringList{QStringLiteral("kestro")} + arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    // Help is checked before version and before any command, so "--help" works alone and wins when
    // both are given.
    if (parser.isSet(help)) return ShowText{parser.helpText() + QString::fromUtf8(kExitStatuses)};
    if (parser.isSet(version)) return ShowText{QStringLiteral("kestro ") + QStringLiteral(KESTRO_VERSION) + '\n'};

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        *error = QStringLiteral("no command given (see kestro --help)");
        return std::nullopt;
    }
    Request request;
    const std::optional<Operation> operation = ValueNamed(kOperations, positional[0]);
    if (!operation) {
        *error = QStringLiteral("unknown command \"%1\"").arg(positional[0]);
        return std::nullopt;
    }
    request.operation = *operation;
    // An operation with a FILE needs exactly two positional arguments and the others exactly one;
    // an extra or missing FILE is refused here.
    const qsizetype expected = TakesFile(request.operation) ? 2 : 1;
    if (positional.size() != expected) {
        *error = expected == 2 ? QStringLiteral("%1 takes one FILE").arg(positional[0])
                               : QStringLiteral("%1 takes no FILE").arg(positional[0]);
        return std::nullopt;
    }
    // The file name goes back to the bytes ArgumentText escaped, so a name that is no UTF-8 still
    // reaches the system byte for byte.
    if (expected == 2) request.file = ArgumentBytes(positional[1]);

    // --device stays text, because it may be an index; --instance is always an id, so it is turned
    // back into bytes.
    if (parser.isSet(device)) request.device = parser.value(device);
    if (parser.isSet(instance)) request.instance = ArgumentBytes(parser.value(instance));
    if ((request.device && request.device->isEmpty()) || (request.instance && request.instance->isEmpty())) {
        *error = QStringLiteral("--device and --instance take a programmer, not an empty text");
        return std::nullopt;
    }
    if (request.device && request.instance) {
        *error = QStringLiteral("--device and --instance exclude each other");
        return std::nullopt;
    }
    request.all = parser.isSet(all);
    if (parser.isSet(capacity)) {
        // This maximum only bounds the parsed number; whether the programmer can reach the
        // capacity is SizeRefusal's check below.
        request.capacityKB = PositiveNumber(parser.value(capacity), 16 * 1024 * 1024);
        if (!request.capacityKB) {
            *error = QStringLiteral("--capacity takes a whole number of KiB above 0");
            return std::nullopt;
        }
    }
    if (parser.isSet(block)) {
        request.eraseBlockKB = PositiveNumber(parser.value(block), 16 * 1024 * 1024);
        if (!request.eraseBlockKB) {
            *error = QStringLiteral("--block takes a whole number of KiB above 0");
            return std::nullopt;
        }
    }
    if (parser.isSet(chipTable)) request.chipTable = parser.value(chipTable);
    if (parser.isSet(speed)) {
        bool ok = false;
        // A decimal unsigned value above 255 is refused before the narrowing to one byte.
        const uint divisor = parser.value(speed).toUInt(&ok, 10);
        if (!ok || divisor > 255) {
            *error = QStringLiteral("--speed takes a divisor from 0 to 255");
            return std::nullopt;
        }
        request.speedDivisor = static_cast<std::uint8_t>(divisor);
    }
    if (parser.isSet(pins)) {
        request.pinMode = ValueNamed(kPinModes, parser.value(pins));
        if (!request.pinMode) {
            *error = QStringLiteral("--pins takes spi, 24cx or 24cx-io");
            return std::nullopt;
        }
    }
    if (parser.isSet(format)) {
        request.format = ValueNamed(kFormats, parser.value(format));
        if (!request.format) {
            *error = QStringLiteral("--format takes bin, ihex or srec");
            return std::nullopt;
        }
    }
    request.verify = parser.isSet(verify);
    request.wholeChip = parser.isSet(wholeChip);
    if (parser.isSet(repeat)) {
        const std::optional<std::int32_t> times = PositiveNumber(parser.value(repeat), kMostReads);
        // 1 is refused along with out-of-range counts, because one read is already the default.
        if (!times || *times < 2 || request.operation != Operation::Read) {
            *error = QStringLiteral("--repeat goes with read and takes a number of reads from 2 to %1").arg(kMostReads);
            return std::nullopt;
        }
        request.repeat = *times;
    }
    request.largeUnits = parser.isSet(largeUnits);
    request.progress = parser.isSet(progress);
    request.quiet = parser.isSet(quiet);

    // Checks of how options combine, made only once every option has been read.
    if (request.verify && request.operation != Operation::Write && request.operation != Operation::AutoProgram) {
        *error = QStringLiteral("--verify goes with write or auto");
        return std::nullopt;
    }
    if (request.wholeChip && request.operation != Operation::Verify && !request.verify) {
        *error = QStringLiteral("--whole-chip goes with verify or --verify");
        return std::nullopt;
    }
    if (request.operation == Operation::Detect && (request.capacityKB || request.eraseBlockKB)) {
        *error = QStringLiteral("detect finds the size itself; it takes no --capacity or --block");
        return std::nullopt;
    }
    // Refused before anything is sent, detection included.
    if (request.capacityKB) {
        if (auto refusal =
                SizeRefusal(*request.capacityKB, request.eraseBlockKB.value_or(kJedecBlockKB), request.operation)) {
            *error = *refusal;
            return std::nullopt;
        }
    } else if (request.eraseBlockKB && *request.eraseBlockKB != 32 && *request.eraseBlockKB != 64) {
        *error = QStringLiteral("--block takes 32 or 64 KiB, the blocks the programmer erases");
        return std::nullopt;
    }
    // list runs on no chip, so there is nothing to run on every programmer.
    if (request.all && request.operation == Operation::List) {
        *error = QStringLiteral("list takes no --all");
        return std::nullopt;
    }
    if (request.all && (request.device || request.instance)) {
        *error = QStringLiteral("--all runs every programmer; it takes no --device or --instance");
        return std::nullopt;
    }
    // Each --all worker writes FILE-<instance>.<extension>, which standard output cannot be.
    if (request.all && request.operation == Operation::Read && request.file == "-") {
        *error = QStringLiteral("--all read needs a FILE, not \"-\"");
        return std::nullopt;
    }
    return request;
}

// The worker's command comes first, then its options. --device, --all, --progress and FILE are
// never added here: the instance names the programmer, and the caller adds --progress and the
// file.
QStringList WorkerArguments(const Request &request, const QByteArray &instance) {
    QStringList arguments{NameOf(kOperations, request.operation)};
    if (request.capacityKB) arguments << QStringLiteral("--capacity") << QString::number(*request.capacityKB);
    if (request.eraseBlockKB) arguments << QStringLiteral("--block") << QString::number(*request.eraseBlockKB);
    if (request.chipTable) arguments << QStringLiteral("--chip-table") << *request.chipTable;
    // An argument reaches the worker as UTF-8 text: an id that is no UTF-8
    // is left to VANTU_INSTANCE, which the caller sets as raw bytes and which
    // then names the programmer alone.
    if (QString::fromUtf8(instance).toUtf8() == instance) {
        arguments << QStringLiteral("--instance") << QString::fromUtf8(instance);
    }
    if (request.speedDivisor) arguments << QStringLiteral("--speed") << QString::number(*request.speedDivisor);
    if (request.pinMode) arguments << QStringLiteral("--pins") << NameOf(kPinModes, *request.pinMode);
    // A worker of write, verify or auto reads the image the parent decoded,
    // in binary; one of read writes its own file in the format asked for.
    if (request.operation == Operation::Read) {
        // A read worker is given "-" as FILE, for which FormatOfFile would answer binary, so the
        // format is resolved here from the parent's FILE and sent explicitly.
        arguments << QStringLiteral("--format") << NameOf(kFormats, FormatOfFile(request));
    }
    if (request.verify) arguments << QStringLiteral("--verify");
    if (request.wholeChip) arguments << QStringLiteral("--whole-chip");
    // repeat is 1 unless --repeat was given, so the option is sent only when the user set it.
    if (request.repeat > 1) arguments << QStringLiteral("--repeat") << QString::number(request.repeat);
    if (request.largeUnits) arguments << QStringLiteral("--large-units");
    if (request.quiet) arguments << QStringLiteral("--quiet");
    return arguments;
}
