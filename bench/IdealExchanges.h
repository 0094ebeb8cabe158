// SPDX-License-Identifier: GPL-3.0-or-later
// What a run of exchanges takes at the link's pace with the chip's timing
// when the host loses no time: the simulator's link step (sim/LinkPace.h,
// sim/DeviceServer.cpp) applied to each message and its replies, the host
// sending its next message in the frame after the reply it waited for.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "ChipModel.h"
#include "LinkPace.h"

namespace bench {

class IdealExchanges {
public:
    IdealExchanges(const sim::ChipModel &chip, sim::TimingMode timing, std::chrono::microseconds frame)
        : chip_(chip), timing_(timing), frame_(frame) {}

    // The prepare frame: not answered.
    void Prepare() {
        link_.Place(next_, kFrameBytes);
    }
    // Unit reads: the frame, then the header and the payload.
    void ReadUnits(std::int64_t units, std::size_t unitBytes) {
        for (std::int64_t unit = 0; unit < units; ++unit) Exchange(kFrameBytes, {}, {kHeaderBytes, unitBytes});
    }
    // Unit writes: the frame, then the data, acknowledged once programmed.
    void WriteUnits(std::int64_t units, std::size_t unitBytes) {
        for (std::int64_t unit = 0; unit < units; ++unit) {
            link_.Place(next_, kFrameBytes);
            Exchange(unitBytes, sim::ProgramTime(chip_, timing_, unitBytes), {kAcknowledgementBytes, 0});
        }
    }
    // Block erases, each answered once the block is erased.
    void EraseBlocks(std::int64_t blocks) {
        for (std::int64_t block = 0; block < blocks; ++block) {
            Exchange(kFrameBytes, sim::BlockEraseTime(chip_, timing_), {kEraseReplyBytes, 0});
        }
    }

    double Seconds() const {
        return static_cast<double>(next_) * std::chrono::duration<double>(frame_).count();
    }

private:
    static constexpr std::size_t kFrameBytes = 4;
    static constexpr std::size_t kHeaderBytes = 4;
    static constexpr std::size_t kAcknowledgementBytes = 1;
    static constexpr std::size_t kEraseReplyBytes = 4;

    struct Replies {
        std::size_t first;
        std::size_t second;  // 0: none
    };

    // A message arriving in frame next_, the chip busy for `busy` after the
    // frame that carries it, then its replies.
    void Exchange(std::size_t bytes, std::chrono::microseconds busy, Replies replies) {
        std::int64_t last = link_.Place(next_, bytes);
        const std::int64_t replyFrame = busy.count() == 0 ? next_ : last + 1 + busy / frame_;
        last = link_.Place(replyFrame, replies.first);
        if (replies.second != 0) last = link_.Place(replyFrame, replies.second);
        next_ = last + 1;
    }

    const sim::ChipModel &chip_;
    sim::TimingMode timing_;
    std::chrono::microseconds frame_;
    sim::LinkSchedule link_;
    std::int64_t next_ = 0;  // the frame the host's next message arrives in
};

}  // namespace bench
