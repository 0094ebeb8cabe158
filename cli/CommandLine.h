// SPDX-License-Identifier: GPL-3.0-or-later
// kestro's command line, read with QCommandLineParser.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include <QString>
#include <QStringList>

#include "ImageFormats.h"
#include "PinModes.h"
#include "Un_Const.h"

enum class Operation { List, Identify, Detect, Read, Write, Verify, Erase, Blank, AutoProgram, Program };

struct Request {
    Operation operation = Operation::List;
    QByteArray file;                // read, write, verify, auto, program, byte for byte; "-": standard output or input
    std::optional<QString> device;  // an index as list prints it, or an instance id
    std::optional<QByteArray> instance;  // always an instance id
    bool all = false;
    // Without a capacity the chip commands detect the chip first and take its
    // capacity and block; a block given still overrides the detected one.
    std::optional<std::int32_t> capacityKB;
    std::optional<std::int32_t> eraseBlockKB;
    std::optional<QString> chipTable;
    std::optional<std::uint8_t> speedDivisor;
    std::optional<PinMode> pinMode;
    std::optional<ImageFormat> format;  // --format; else by FILE's extension
    bool verify = false;
    // verify and --verify: the whole chip against the whole file, as the
    // window compares, instead of the file's own range.
    bool wholeChip = false;
    // read: how many times the chip is read; the file is written only when
    // every read agrees.
    int repeat = 1;
    bool largeUnits = false;
    bool progress = false;
    bool quiet = false;
};

// What the command line asks for: a request, or a text to print on standard
// output and leave with status 0 (--help, --version).
struct ShowText {
    QString text;
};

// An argument as text that keeps every byte: a byte that is no valid UTF-8
// becomes the lone surrogate U+DC80..U+DCFF, which ArgumentBytes turns back
// into that byte. File names and instance ids so reach the system byte for
// byte.
QString ArgumentText(const QByteArray &argument);
QByteArray ArgumentBytes(const QString &argument);

// Reads the arguments after the program name, made by ArgumentText. A usage error leaves `error`
// with its reason and gives nothing.
std::optional<std::variant<Request, ShowText>> ParseCommandLine(const QStringList &arguments, QString *error);

// The arguments that make a worker of `--all` run the same request on the
// programmer of `instance`, without the file: the caller adds the worker's
// own, and sets VANTU_INSTANCE.
QStringList WorkerArguments(const Request &request, const QByteArray &instance);

// The format of FILE: --format, else the extension, else binary; "-" is
// binary unless --format says otherwise.
ImageFormat FormatOfFile(const Request &request);

// Whether the operation takes a FILE.
bool TakesFile(Operation operation);

// Whether the operation erases the chip.
bool Erases(Operation operation);

// Why the programmer cannot work on a chip of this size for the operation, as
// a message; nothing when it can.
std::optional<QString> SizeRefusal(std::int64_t capacityKB, std::int64_t blockKB, Operation operation);

// The settings the window has at start, with the request's capacity (0 when
// it is to be detected), erase block and transfer unit.
RunState StartState(const Request &request);
