// SPDX-License-Identifier: GPL-3.0-or-later
// The image of write, verify, auto and program: read once and whole, from a file of
// any kind (a pipe too) or from standard input, before anything is sent.
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "CommandLine.h"
#include "ExitStatus.h"

class TerminalHost;

// Whether the operation takes an image to write or compare.
bool TakesImage(Operation operation);

// The image of the request's FILE ("-": standard input), decoded from Intel
// HEX or S-record when FILE is one (FormatOfFile): a malformed file is
// refused with status 2, a record beyond the capacity (without one, beyond
// the programmer's reach) with status 1. For write, auto and program an empty image,
// or one over the capacity given, is refused here, so that auto never erases
// for an image it cannot write; so is an empty image for verify of the
// image's own range. On failure reports why and sets `refused`.
std::optional<QByteArray> LoadImage(const Request &request, TerminalHost &host, ExitStatus *refused);

// How messages name FILE: escaped as device texts are, since a name may hold
// control characters too.
QString ImageName(const QByteArray &file);
