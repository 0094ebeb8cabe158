// The programmers the library sees, and the choice of the one to run on.
#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "ExitStatus.h"
#include "Un_Const.h"

class TerminalHost;

struct Programmer {
    int index = 0;
    QString instance;
    QString displayName;
};

// In library order, numbered as the library counts them.
QList<Programmer> PresentProgrammers();

// "INDEX<TAB>INSTANCE<TAB>DISPLAY NAME", the line of list.
QString ListLine(const Programmer &programmer);

// Chooses the programmer (an index, an instance id, or the last one when
// nothing is named), sets DeviceCount so that the routines open it, and opens
// it once to be sure it can be. An instance id narrows the library to that
// programmer (VANTU_INSTANCE), so the others' coming and going does not
// move it. Nothing is sent. On failure reports why, with the present
// programmers, and gives NoProgrammer.
std::optional<ExitStatus> SelectProgrammer(const std::optional<QString> &device, RunState &state, TerminalHost &host);
