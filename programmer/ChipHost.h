// SPDX-License-Identifier: GPL-3.0-or-later
// What the chip routines need from the window that runs them. The routines
// never touch a widget; TfrmMain implements this, tests replace it.
#pragma once

#include <cstdint>

class QString;

class ChipHost {
public:
    virtual ~ChipHost() = default;

    // Appends one line to the log.
    virtual void AppendLog(const QString &line) = 0;
    // The progress gauge: maximum = number of steps, position = step done.
    virtual void SetGaugeMaximum(int maximum) = 0;
    virtual void SetGaugePosition(int position) = 0;
    // The bytes one step of the gauge stands for, set before each run of
    // steps (units, or blocks of an erase), for a host that shows a rate.
    virtual void SetGaugeStepBytes(std::int64_t) {}
    // One pass of the event loop, so the window stays live and other menu
    // commands can run between two units.
    virtual void ProcessPendingMessages() = 0;
    // Milliseconds since some fixed point; wraps around at 2^32.
    virtual std::uint32_t TickCount() = 0;
    // Whether the write mode "MX25L" (miMX25L) is checked.
    virtual bool WriteModeMX25LChecked() = 0;
    // Asked after each pass of the event loop: true ends a read, write or
    // erase there, before its next unit, and the routine fails. The window
    // never stops one; the command line does on Ctrl-C.
    virtual bool StopRequested() {
        return false;
    }
};
