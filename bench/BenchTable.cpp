// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bench {
namespace {

// A cell as a CSV field: quoted when it holds a comma or a quote, as the
// names of some tables do.
std::string CsvField(const std::string &cell) {
    // A cell without a comma or quote goes out as it stands; otherwise each quote is doubled and
    // the whole is quoted, so a,"b" becomes "a,""b""".
    if (cell.find_first_of(",\"") == std::string::npos) return cell;
    std::string field = "\"";
    for (const char c : cell) {
        if (c == '"') field += '"';
        field += c;
    }
    return field + '"';
}

}  // namespace

BenchTable::BenchTable(std::vector<std::string> columns) : columns_(std::move(columns)) {}

void BenchTable::AddRow(std::vector<std::string> cells, bool met) {
    // Short rows are padded with empty cells and long ones cut, so every row has one cell per
    // column, as Report's indexing needs.
    cells.resize(columns_.size());
    rows_.push_back(std::move(cells));
    // Once any row misses its target, AllMet stays false.
    allMet_ = allMet_ && met;
}

bool BenchTable::Report(const std::string &csvPath) const {
    std::vector<std::size_t> widths(columns_.size());
    for (std::size_t column = 0; column < columns_.size(); ++column) {
        widths[column] = columns_[column].size();
        // Each column is as wide as its longest cell or its header, counted in bytes.
        for (const auto &row : rows_) widths[column] = std::max(widths[column], row[column].size());
    }
    // The first column names the row and reads best left-aligned; the figures right-aligned.
    const auto printRow = [&widths](const std::vector<std::string> &cells) {
        for (std::size_t column = 0; column < cells.size(); ++column) {
            const int width = static_cast<int>(widths[column]);
            // The first column is padded on the right; every other column gets two spaces and is
            // padded on the left.
            std::printf(column == 0 ? "%-*s" : "  %*s", width, cells[column].c_str());
        }
        std::printf("\n");
    };
    printRow(columns_);
    for (const auto &row : rows_) printRow(row);
    // Flushed so the printed table appears before any error about the CSV file on stderr.
    std::fflush(stdout);

    FILE *csv = std::fopen(csvPath.c_str(), "w");
    if (csv == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", csvPath.c_str());
        return false;
    }
    const auto writeRow = [csv](const std::vector<std::string> &cells) {
        for (std::size_t column = 0; column < cells.size(); ++column) {
            std::fprintf(csv, column == 0 ? "%s" : ",%s", CsvField(cells[column]).c_str());
        }
        std::fprintf(csv, "\n");
    };
    writeRow(columns_);
    for (const auto &row : rows_) writeRow(row);
    // fclose's result is the answer, so a buffered write that fails when the file is closed still
    // reports false.
    return std::fclose(csv) == 0;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    // For example, Fixed(1.2345, 2) gives "1.23".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string YesNo(bool met) {
    return met ? "yes" : "NO";
}

// Sorts its own copy; for an even count it takes the upper of the two middle values, so {1,2,3,4}
// gives 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ThreadCpuSeconds() {
    timespec now{};
    // CPU time of the calling thread only, so work done by other threads or processes is not
    // counted.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double WallSeconds() {
    timespec now{};
    // The monotonic clock never jumps back, so differences stay valid across clock changes.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Sample Time(const std::function<void()> &work) {
    const double wallStart = WallSeconds();
    // Both clocks start just before the work and stop just after it, so the sample covers only
    // work().
    const double cpuStart = ThreadCpuSeconds();
    work();
    return {WallSeconds() - wallStart, ThreadCpuSeconds() - cpuStart};
}

Comparison Compare(int runs, const std::function<Sample()> &floor, const std::function<Sample()> &step) {
    std::vector<double> floorWall, floorCpu, stepWall, stepCpu, wallRatios, cpuRatios;
    for (int run = 0; run < runs; ++run) {
        Sample f{};
        Sample s{};
        // Even runs take the floor first and odd runs the step first, so any cost of going first
        // falls equally on both.
        if (run % 2 == 0) {
            f = floor();
            s = step();
        } else {
            s = step();
            f = floor();
        }
        floorWall.push_back(f.wallSeconds);
        floorCpu.push_back(f.cpuSeconds);
        stepWall.push_back(s.wallSeconds);
        stepCpu.push_back(s.cpuSeconds);
        // A ratio is kept for each pair and the median taken of those ratios, not of the two
        // medians; pair ratios of 1.1, 0.9 and 1.3 give 1.1.
        wallRatios.push_back(s.wallSeconds / f.wallSeconds);
        cpuRatios.push_back(s.cpuSeconds / f.cpuSeconds);
    }
    return {{Median(floorWall), Median(floorCpu)},
            {Median(stepWall), Median(stepCpu)},
            Median(wallRatios),
            Median(cpuRatios)};
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t index = 0; index < size; ++index) {
        // Truncated to 8 bits, consecutive bytes step by 7 and each 512-byte block is shifted by
        // one: byte 0 is 0, byte 1 is 7, byte 512 is 1 and byte 513 is 8.
        bytes[index] = static_cast<std::uint8_t>(index * 7 + (index >> 9));
    }
    return bytes;
}

}  // namespace bench
