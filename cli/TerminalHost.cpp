// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminalHost.h"

#include <cstdio>

#include "StopSignals.h"

namespace {

// Often enough to look live, seldom enough to cost nothing beside the transfer.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Flushing after every write keeps log lines and the carriage-return progress line in order on
// standard error.
void WriteError(const QByteArray &bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Minutes and zero-padded seconds: 125 seconds becomes "2:05".
QString Duration(std::int64_t seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

TerminalHost::TerminalHost(bool quiet, bool progress) : quiet_(quiet), progress_(progress) {}

// A progress line still on the screen is ended, so the shell prompt starts on a fresh line.
TerminalHost::~TerminalHost() {
    if (shownWidth_ > 0) WriteError("\n");
}

// Quiet drops log lines entirely. Otherwise any progress line is wiped first, so the text does not
// append to it.
void TerminalHost::AppendLog(const QString &line) {
    if (quiet_) return;
    ClearProgress();
    WriteError(line.toUtf8() + '\n');
}

void TerminalHost::Report(const QString &line) {
    ClearProgress();
    WriteError(line.toUtf8() + '\n');
}

void TerminalHost::PassLines(const QByteArray &lines) {
    ClearProgress();
    WriteError(lines);
}

void TerminalHost::ShowStatus(const QString &line) {
    const Clock::time_point now = Clock::now();
    // Throttled by the same lastDrawn_ as the gauge, and not drawn at all without progress.
    if (!progress_ || now - lastDrawn_ < kRedrawInterval) return;
    lastDrawn_ = now;
    DrawLine(line);
}

void TerminalHost::EndStatus() {
    if (shownWidth_ == 0) return;
    WriteError("\n");
    shownWidth_ = 0;
}

// Resetting lastDrawn_ lets the first position draw at once, and start_ is where the rate and time
// left are measured from.
void TerminalHost::SetGaugeMaximum(int maximum) {
    maximum_ = maximum;
    position_ = 0;
    start_ = Clock::now();
    lastDrawn_ = {};
}

void TerminalHost::SetGaugePosition(int position) {
    position_ = position;
    if (!progress_) return;
    const Clock::time_point now = Clock::now();
    // Reaching the maximum always draws, whatever the throttle, and ends the line with a newline,
    // so the final count stays visible.
    if (position == maximum_) {
        DrawProgress();
        WriteError("\n");
        shownWidth_ = 0;
    } else if (now - lastDrawn_ >= kRedrawInterval) {
        lastDrawn_ = now;
        DrawProgress();
    }
}

std::uint32_t TerminalHost::TickCount() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

bool TerminalHost::StopRequested() {
    return ::StopRequested();
}

void TerminalHost::DrawProgress() {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    QString line = QStringLiteral("%1/%2").arg(position_).arg(maximum_);
    if (seconds > 0 && position_ > 0) {
        // Rate and time left are taken from elapsed time. For example, position 50 of 200 after 10
        // seconds with 4096-byte steps gives 50*4096/1024/10 = 20.0 KiB/s, and 10*150/50 = 30
        // seconds left, shown as "0:30".
        const double rate = static_cast<double>(position_) * static_cast<double>(stepBytes_) / 1024 / seconds;
        const auto left = static_cast<std::int64_t>(seconds * (maximum_ - position_) / position_);
        line += QStringLiteral("  %1 KiB/s  %2 left").arg(rate, 0, 'f', 1).arg(Duration(left));
    }
    DrawLine(line);
}

void TerminalHost::DrawLine(QString line) {
    const auto width = static_cast<int>(line.size());
    // Padding with spaces overwrites the tail of a longer line drawn before.
    if (width < shownWidth_) line += QString(shownWidth_ - width, QLatin1Char(' '));
    WriteError('\r' + line.toUtf8());
    shownWidth_ = width;
}

void TerminalHost::ClearProgress() {
    if (shownWidth_ == 0) return;
    // Blanks the line with spaces, then returns the cursor to column zero.
    WriteError('\r' + QByteArray(shownWidth_, ' ') + '\r');
    shownWidth_ = 0;
}
