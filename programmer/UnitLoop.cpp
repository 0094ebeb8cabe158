// SPDX-License-Identifier: GPL-3.0-or-later
#include "UnitLoop.h"

#include <QString>

#include "ChipOperations.h"

UnitLoop::UnitLoop(ChipHost &host) : host_(host), startTick_(host.TickCount()) {}

bool UnitLoop::Run(int first, int last, int unitBytes, Rule rule, const std::function<bool(int)> &step) {
    host_.SetGaugeStepBytes(unitBytes);
    // The gauge's maximum is the last unit number, and positions are unit numbers, so a run
    // starting at 1 fills the gauge.
    host_.SetGaugeMaximum(last);
    bool everyUnitDone = true;
    for (int unit = first; unit <= last; ++unit) {
        const bool done = step(unit);
        if (done) host_.SetGaugePosition(unit);
        everyUnitDone = everyUnitDone && done;
        if (!done && rule == Rule::StopAtFailure) return false;
        // After the last unit, pending events are passed on only under TryEvery.
        if (unit < last || rule == Rule::TryEvery) host_.ProcessPendingMessages();
        // The stop is checked only when another unit follows, so a stop during the last unit does
        // not fail a finished run.
        if (unit < last && host_.StopRequested()) return false;
    }
    // With first > last no step runs, and the result is false.
    return everyUnitDone && first <= last;
}

void UnitLoop::LogElapsed() {
    host_.AppendLog(ElapsedTimeLine(startTick_, host_.TickCount()));
}
