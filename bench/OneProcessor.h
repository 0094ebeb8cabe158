// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps a benchmark's host and simulator on one processor while it lasts.
#pragma once

#include <sched.h>

namespace bench {

// Keeps this thread, and so the simulator's thread and any process started
// from it while it lasts, on one processor. A hand-over between the host and the simulator is then a
// plain context switch; on a virtual machine, waking a thread on another,
// idle processor goes through the hypervisor and costs both sides tens of
// microseconds, floor and routine alike, which would drown what is measured.
// The link's pace is far coarser than that, so paced transfers run free.
class OneProcessor {
public:
    OneProcessor() {
        if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed_)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            kept_ = sched_setaffinity(0, sizeof one, &one) == 0;
            return;
        }
    }
    ~OneProcessor() {
        if (kept_) sched_setaffinity(0, sizeof allowed_, &allowed_);
    }
    OneProcessor(const OneProcessor &) = delete;
    OneProcessor &operator=(const OneProcessor &) = delete;

    bool Kept() const {
        return kept_;
    }

private:
    cpu_set_t allowed_{};
    bool kept_ = false;
};

}  // namespace bench
