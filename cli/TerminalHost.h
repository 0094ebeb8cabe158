// SPDX-License-Identifier: GPL-3.0-or-later
// The chip routines' host on a terminal: log lines and the progress line on
// standard error, the millisecond tick, and Ctrl-C as the stop request.
#pragma once

#include <chrono>
#include <cstdint>

#include <QString>

#include "ChipHost.h"

class TerminalHost final : public ChipHost {
public:
    // `quiet`: no log lines. `progress`: draw the progress line.
    TerminalHost(bool quiet, bool progress);
    ~TerminalHost() override;
    TerminalHost(const TerminalHost &) = delete;
    TerminalHost &operator=(const TerminalHost &) = delete;

    void AppendLog(const QString &line) override;
    void SetGaugeMaximum(int maximum) override;
    void SetGaugePosition(int position) override;
    // No event loop to serve: Ctrl-C is seen through StopRequested.
    void ProcessPendingMessages() override {}
    std::uint32_t TickCount() override;
    // The window starts with write mode MX25L checked, and kestro has no other.
    bool WriteModeMX25LChecked() override {
        return true;
    }
    bool StopRequested() override;
    // For the rate on the progress line.
    void SetGaugeStepBytes(std::int64_t bytes) override {
        stepBytes_ = bytes;
    }

    // A line of kestro's own ("kestro: ..."), shown even when quiet.
    void Report(const QString &line);

    // Whether the progress line is drawn.
    bool ShowsProgress() const {
        return progress_;
    }
    // Lines already made (the workers' of --all), shown even when quiet.
    void PassLines(const QByteArray &lines);
    // A line of its own in place of the progress line, drawn as that is
    // (--all's total); EndStatus ends it.
    void ShowStatus(const QString &line);
    void EndStatus();

private:
    void DrawProgress();
    void DrawLine(QString line);
    void ClearProgress();

    using Clock = std::chrono::steady_clock;

    bool quiet_;
    bool progress_;
    std::int64_t stepBytes_ = 0;
    int maximum_ = 0;
    int position_ = 0;
    Clock::time_point start_{};
    Clock::time_point lastDrawn_{};
    int shownWidth_ = 0;  // characters of the progress line on the screen; 0: none
};
