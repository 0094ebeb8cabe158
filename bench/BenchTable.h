// SPDX-License-Identifier: GPL-3.0-or-later
// What every benchmark shares: its table, printed aligned on stdout and
// written as CSV, and the helpers that take and summarise its measurements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

class BenchTable {
public:
    explicit BenchTable(std::vector<std::string> columns);

    // One row; `met` is false when the row misses its target. Rows without a
    // target pass true.
    void AddRow(std::vector<std::string> cells, bool met);

    // Prints the table and writes it to `csvPath`; false when the file can't
    // be written.
    bool Report(const std::string &csvPath) const;

    bool AllMet() const {
        return allMet_;
    }

private:
    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> rows_;
    bool allMet_ = true;
};

// `value` with `decimals` digits after the point.
std::string Fixed(double value, int decimals);
// "yes" or "NO", so that a miss stands out in the printed table.
std::string YesNo(bool met);

double Median(std::vector<double> values);

// CPU time the calling thread has used, in seconds.
double ThreadCpuSeconds();
// Seconds since some fixed point.
double WallSeconds();

// What one run took: wall time, and the CPU time of the calling thread.
struct Sample {
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

Sample Time(const std::function<void()> &work);

// A step beside its floor, the least that does the same work, measured in
// the same run: the machine's own costs fall on both, so the ratios show
// what the step adds.
struct Comparison {
    Sample floor;  // medians of their own
    Sample step;
    double wallRatio;  // step / floor: the median of the pairs' ratios
    double cpuRatio;
};

// `runs` runs of each, in pairs, each first in every other pair. A pair is
// taken close together, so a slow spell of a shared machine falls on both
// of its runs.
Comparison Compare(int runs, const std::function<Sample()> &floor, const std::function<Sample()> &step);

// The image the benchmarks move: bytes that differ between neighbouring
// units and are seldom 00 or FF, so a lost or misplaced unit shows.
std::vector<std::uint8_t> Pattern(std::size_t size);

}  // namespace bench
