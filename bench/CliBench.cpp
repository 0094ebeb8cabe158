// SPDX-License-Identifier: GPL-3.0-or-later
// What the kestro command line adds, run as a script runs it: a process of
// its own, its whole run timed, start-up included, against in-process
// simulators in a private device registry. Side by side in one run:
// - a 16 MiB read at zero latency beside the floor client's read and save,
//   in a process of its own too;
// - `--all` over four programmers at USB pace beside one programmer alone;
// - a 16 MiB read at USB pace in 512-byte and in 4096-byte units, by kestro
//   and by the floor client, beside the link model's ideal time.
// Prints four tables and writes them as cli.csv, gang.csv, units.csv and
// speedup.csv into the folder named by the first argument.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchTable.h"
#include "FloorClient.h"
#include "FloorSave.h"
#include "IdealRead.h"
#include "KestroProcess.h"
#include "OneProcessor.h"
#include "ScopedRegistryRoot.h"
#include "Simulator.h"

namespace {

using bench::Fail;
using bench::FileBytes;
using bench::Fixed;
using bench::YesNo;
using Bytes = std::vector<std::uint8_t>;

constexpr std::chrono::microseconds kFullSpeedFrame{1000};
constexpr std::size_t kSmallUnit = 512;  // the window's unit
constexpr std::size_t kLargeUnit = 4096;

constexpr int kUnpacedRuns = 11;
constexpr double kUnpacedTarget = 1.05;

// Four programmers at once, each chip read up to 1 MiB: long enough for the
// link to dominate (2 s a read), short enough for several pairs.
constexpr int kGangSize = 4;
constexpr std::size_t kGangBytes = 1 << 20;
constexpr int kGangRuns = 5;
constexpr double kGangTarget = 1.15;

// A 16 MiB read at USB pace takes 16 s in large units and 33 s in small
// ones, so each side reads it once per unit size.
constexpr double kUnitsTarget = 1.03;

bench::Sample RunKestro(const std::vector<std::string> &arguments) {
    return bench::RunKestro(KESTRO_PROGRAM, arguments);
}

std::vector<std::string> KestroRead(std::size_t bytes, const std::string &file, std::vector<std::string> options = {}) {
    std::vector<std::string> arguments{"-q", "-c", std::to_string(bytes / 1024)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"read", file});
    return arguments;
}

// `kestro read` of the first `expected.size()` bytes into `file`, checked.
bench::Sample KestroReads(std::span<const std::uint8_t> expected, const std::string &file,
                          std::vector<std::string> options = {}) {
    const bench::Sample sample = RunKestro(KestroRead(expected.size(), file, std::move(options)));
    if (FileBytes(file) != Bytes(expected.begin(), expected.end())) Fail("kestro read delivered wrong bytes");
    return sample;
}

// What `kestro read FILE` does, with nothing else: in a process of its own
// (a hand-over between two processes costs more than one between two
// threads of the simulator's process), the floor client's read of the first
// `expected.size()` bytes, then the image saved as a safe save does.
// Checked, as kestro's file is, after the timing.
class FloorRead {
public:
    FloorRead(std::string memberPath, std::string file) : memberPath_(std::move(memberPath)), file_(std::move(file)) {}

    bench::Sample operator()(std::span<const std::uint8_t> expected, std::size_t unitBytes) {
        const double start = bench::WallSeconds();
        const pid_t child = fork();
        if (child == 0) {
            Bytes chip(expected.size());
            bench::FloorClient client;
            const bool done =
                client.Connect(memberPath_) && client.Read(chip, unitBytes) && bench::FloorSave(file_, chip);
            _exit(done ? 0 : 1);
        }
        if (child < 0) Fail("the floor client's process could not be started");
        const bench::Sample sample = bench::WaitFor(child, start, "the floor client's read");
        if (FileBytes(file_) != Bytes(expected.begin(), expected.end())) Fail("the floor client read wrong bytes");
        return sample;
    }

private:
    std::string memberPath_;
    std::string file_;
};

std::unique_ptr<sim::Simulator> StartSimulator(const std::string &instance, std::chrono::microseconds frame,
                                               const Bytes &image) {
    sim::ServerOptions options;
    options.instance = instance;
    options.latency = frame;
    auto simulator = std::make_unique<sim::Simulator>(*sim::FindChipModel("MX25L12845"), options);
    std::string error;
    if (!simulator->Start(&error)) Fail("the simulator did not start: " + error);
    simulator->firmware().SetImage(image);
    return simulator;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string results = argc > 1 ? argv[1] : ".";
    const vantu::registry::ScopedRegistryRoot registry("kestro-cli-bench");
    if (!registry.Made()) {
        std::perror("cli_bench: no private device registry");
        return 2;
    }
    const std::string folder = registry.Folder() + "/";
    const Bytes image = bench::Pattern(sim::FindChipModel("MX25L12845")->capacity);
    const std::string chipMiB = std::to_string(image.size() >> 20) + " MiB";

    bench::BenchTable unpaced({"kestro, " + chipMiB + " chip, zero latency", "units", "floor ms", "kestro ms",
                               "kestro/floor", "target", "floor CPU ms", "kestro CPU ms", "met"});
    {
        // On one processor, as in the transfer table: both processes start from this thread and keep to it.
        const bench::OneProcessor oneProcessor;
        if (!oneProcessor.Kept()) Fail("cannot keep to one processor");
        const auto simulator = StartSimulator("bench", std::chrono::microseconds(0), image);
        FloorRead floor(simulator->MemberPath(), folder + "floor.bin");
        const bench::Comparison c = bench::Compare(
            kUnpacedRuns, [&] { return floor(image, kSmallUnit); },
            [&] { return KestroReads(image, folder + "kestro.bin"); });
        const bool met = c.wallRatio <= kUnpacedTarget;
        unpaced.AddRow({"kestro read FILE (floor: read, save)", std::to_string(image.size() / kSmallUnit),
                        Fixed(c.floor.wallSeconds * 1e3, 1), Fixed(c.step.wallSeconds * 1e3, 1), Fixed(c.wallRatio, 3),
                        "<= " + Fixed(kUnpacedTarget, 2), Fixed(c.floor.cpuSeconds * 1e3, 1),
                        Fixed(c.step.cpuSeconds * 1e3, 1), YesNo(met)},
                       met);
    }
    if (!unpaced.Report(results + "/cli.csv")) return 1;
    std::printf("\n");

    const std::span gangChip(image.data(), kGangBytes);
    bench::BenchTable gang({"kestro, " + std::to_string(kGangBytes >> 20) + " MiB of each chip at USB pace",
                            "programmers", "ideal ms", "one alone ms", "all ms", "all/one", "target", "met"});
    {
        std::vector<std::unique_ptr<sim::Simulator>> simulators;
        for (int i = 0; i < kGangSize; ++i) {
            simulators.push_back(StartSimulator("sim" + std::to_string(i), kFullSpeedFrame, image));
        }
        const auto all = [&] {
            const bench::Sample sample = RunKestro(KestroRead(kGangBytes, folder + "gang.bin", {"--all"}));
            for (int i = 0; i < kGangSize; ++i) {
                const Bytes read = FileBytes(folder + "gang-sim" + std::to_string(i) + ".bin");
                if (read != Bytes(gangChip.begin(), gangChip.end())) Fail("kestro --all read delivered wrong bytes");
            }
            return sample;
        };
        const bench::Comparison c = bench::Compare(
            kGangRuns,
            [&] {
                return KestroReads(gangChip, folder + "one.bin", {"-d", "sim0"});
            },
            all);
        const bool met = c.wallRatio <= kGangTarget;
        gang.AddRow({"kestro --all read FILE (one: -d)", std::to_string(kGangSize),
                     Fixed(bench::IdealReadSeconds(kGangBytes, kSmallUnit, kFullSpeedFrame) * 1e3, 0),
                     Fixed(c.floor.wallSeconds * 1e3, 0), Fixed(c.step.wallSeconds * 1e3, 0), Fixed(c.wallRatio, 3),
                     "<= " + Fixed(kGangTarget, 2), YesNo(met)},
                    met);
    }
    if (!gang.Report(results + "/gang.csv")) return 1;
    std::printf("\n");

    bench::BenchTable units({chipMiB + " at USB pace", "units", "ideal ms", "floor ms", "floor/ideal", "kestro ms",
                             "kestro/ideal", "kestro/floor", "target", "met"});
    bench::BenchTable speedup({"4096-byte units over 512-byte", "ideal", "floor client", "kestro"});
    {
        const auto simulator = StartSimulator("units", kFullSpeedFrame, image);
        FloorRead floor(simulator->MemberPath(), folder + "floor.bin");
        struct Row {
            const char *name;
            std::size_t unitBytes;
            std::vector<std::string> options;
            double idealSeconds = 0;
            bench::Comparison c{};
        };
        Row rows[] = {{"512-byte units (the window's)", kSmallUnit, {}},
                      {"4096-byte units (--large-units)", kLargeUnit, {"--large-units"}}};
        // One pair per unit size: the floor first for small units, kestro first for large ones.
        for (Row &row : rows) {
            row.idealSeconds = bench::IdealReadSeconds(image.size(), row.unitBytes, kFullSpeedFrame);
            const auto kestro = [&] { return KestroReads(image, folder + "kestro.bin", row.options); };
            const bool kestroFirst = row.unitBytes == kLargeUnit;
            const bench::Sample first = kestroFirst ? kestro() : floor(image, row.unitBytes);
            const bench::Sample second = kestroFirst ? floor(image, row.unitBytes) : kestro();
            row.c.floor = kestroFirst ? second : first;
            row.c.step = kestroFirst ? first : second;
            row.c.wallRatio = row.c.step.wallSeconds / row.c.floor.wallSeconds;
            const bool met = row.c.wallRatio <= kUnitsTarget;
            units.AddRow({row.name, std::to_string(image.size() / row.unitBytes), Fixed(row.idealSeconds * 1e3, 0),
                          Fixed(row.c.floor.wallSeconds * 1e3, 0), Fixed(row.c.floor.wallSeconds / row.idealSeconds, 4),
                          Fixed(row.c.step.wallSeconds * 1e3, 0), Fixed(row.c.step.wallSeconds / row.idealSeconds, 4),
                          Fixed(row.c.wallRatio, 4), "<= " + Fixed(kUnitsTarget, 2), YesNo(met)},
                         met);
        }
        const auto ratio = [](double small, double large) { return Fixed(small / large, 2); };
        speedup.AddRow({"speed-up", ratio(rows[0].idealSeconds, rows[1].idealSeconds),
                        ratio(rows[0].c.floor.wallSeconds, rows[1].c.floor.wallSeconds),
                        ratio(rows[0].c.step.wallSeconds, rows[1].c.step.wallSeconds)},
                       true);
    }
    if (!units.Report(results + "/units.csv")) return 1;
    std::printf("\n");
    if (!speedup.Report(results + "/speedup.csv")) return 1;
    return unpaced.AllMet() && gang.AllMet() && units.AllMet() ? 0 : 1;
}
