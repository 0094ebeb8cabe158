// SPDX-License-Identifier: GPL-3.0-or-later
// The programmers the library sees, and the choice of the one to run on.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include <QByteArray>
#include <QList>
#include <QString>

#include "CommandLine.h"
#include "ExitStatus.h"
#include "ProgrammerLink.h"

class TerminalHost;

// The texts as the library gives them; shown only through ShownText.
struct Programmer {
    int index = 0;
    QByteArray instance;
    QByteArray displayName;
};

// In library order, numbered as the library counts them.
QList<Programmer> PresentProgrammers();

// "INDEX<TAB>INSTANCE<TAB>DISPLAY NAME", the line of list, texts escaped.
QString ListLine(const Programmer &programmer);

// The instance ids that more than one of `present` has, in the order first
// seen, each with how many have it.
QList<std::pair<QByteArray, int>> SharedInstances(const QList<Programmer> &present);

// One line per shared id: "kestro: instance ID is shared by N programmers".
void ReportShared(const QList<std::pair<QByteArray, int>> &shared, TerminalHost &host);

// Chooses the programmer of the request (--instance, --device as an index or
// an instance id, or the last one when nothing is named), opens it once to be
// sure it can be, logs which it is and gives the link the routines open. An
// instance id must name exactly one present programmer, and the link finds it
// by that id at each open, so the others' coming and going does not move it.
// Nothing is sent. On failure reports why, with the present programmers, and
// gives NoProgrammer.
std::variant<ProgrammerLink, ExitStatus> SelectProgrammer(const Request &request, TerminalHost &host);
