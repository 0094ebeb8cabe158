// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackgroundCrc.h"

#include <algorithm>

#include "HexSearch.h"

namespace {

// About a millisecond of work per slice.
constexpr qsizetype kSlice = 1024 * 1024;

}  // namespace

BackgroundCrc::BackgroundCrc(QObject *parent) : QObject(parent) {
    // An interval of zero fires Step each time the event loop has no events waiting, so one slice
    // runs between the window's events.
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &BackgroundCrc::Step);
}

void BackgroundCrc::Start(const QByteArray &bytes, qsizetype first, qsizetype count) {
    bytes_ = bytes;
    next_ = first;
    end_ = first + count;
    crc_ = 0;
    timer_.start();
}

void BackgroundCrc::Stop() {
    timer_.stop();
    bytes_.clear();
}

void BackgroundCrc::Step() {
    // The last slice may be short: a 2.5 MiB run is summed as slices of 1 MiB, 1 MiB and 0.5 MiB.
    const qsizetype slice = std::min(kSlice, end_ - next_);
    crc_ = Crc32(crc_, bytes_.constData() + next_, slice);
    next_ += slice;
    // Stop runs before the signal, so a handler that calls Start again begins a fresh run that
    // this Stop cannot cancel.
    if (next_ >= end_) {
        Stop();
        emit Finished(crc_);
    }
}
