// SPDX-License-Identifier: GPL-3.0-or-later
// How much the host adds to a chip transfer. Kestro_QX's chip routines, with
// the real Vantu library, read, write and verify a 16 MiB chip on the
// in-process simulator; a floor client makes exactly the same exchanges on
// the same simulator with plain socket calls. Then the same chip read by
// both, in slices, with the simulator answering at full-speed USB pace.
// Prints two tables and writes them as transfer.csv and link.csv into the
// folder named by the first argument.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include "BenchTable.h"
#include "ChipOperations.h"
#include "FloorClient.h"
#include "IdealRead.h"
#include "OneProcessor.h"
#include "ProgrammerLink.h"
#include "ScopedRegistryRoot.h"
#include "Simulator.h"

namespace {

using bench::Fixed;
using bench::YesNo;

constexpr int kRuns = 7;
constexpr double kRatioTarget = 1.10;
constexpr double kCpuRatioTarget = 1.5;
// The frames of full-speed USB.
constexpr std::chrono::microseconds kFullSpeedLatency{1000};
constexpr double kPacedTarget = 1.02;
// The paced chip is read in pairs of slices, so that a slow spell of a
// shared machine falls on both sides of a pair, as in the unpaced table.
constexpr int kPacedSlices = 16;

// A host that shows nothing, so that only the routine and the library are measured.
class QuietHost final : public ChipHost {
public:
    void AppendLog(const QString &) override {}
    void SetGaugeMaximum(int) override {}
    void SetGaugePosition(int) override {}
    void ProcessPendingMessages() override {}
    std::uint32_t TickCount() override {
        using namespace std::chrono;
        return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    bool WriteModeMX25LChecked() override {
        return false;
    }
};

// Runs the work once; a transfer that fails or delivers wrong bytes makes
// every figure meaningless, so it ends the benchmark.
bench::Sample Measure(const char *what, const std::function<bool()> &work) {
    bool done = false;
    const bench::Sample sample = bench::Time([&] { done = work(); });
    if (!done) {
        std::fprintf(stderr, "transfer_bench: %s failed or delivered wrong bytes\n", what);
        std::exit(1);
    }
    return sample;
}

// The floor client and the routine doing the same transfer, `runs` times each.
bench::Comparison Compare(int runs, const char *what, const std::function<bool()> &floor,
                          const std::function<bool()> &routine) {
    return bench::Compare(
        runs, [&] { return Measure(what, floor); }, [&] { return Measure(what, routine); });
}

QByteArray Bytes(const std::vector<std::uint8_t> &bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

bool SameDigest(const QByteArray &left, const QByteArray &right) {
    return QCryptographicHash::hash(left, QCryptographicHash::Md5) ==
           QCryptographicHash::hash(right, QCryptographicHash::Md5);
}

bool Start(sim::Simulator &simulator) {
    std::string error;
    if (simulator.Start(&error)) return true;
    std::fprintf(stderr, "transfer_bench: the simulator did not start: %s\n", error.c_str());
    return false;
}

// The chip routines and the floor client against one simulator.
class Transfers {
public:
    Transfers(sim::Simulator &simulator, const std::vector<std::uint8_t> &image)
        : simulator_(simulator), image_(Bytes(image)), chipBytes_(image_.size(), '\0') {
        state_.CapacityKB = static_cast<std::int32_t>(image_.size() / 1024);
        state_.ChipSelected = 1;
        state_.DeviceCount = 1;
        state_.LargeTransfer = 0;  // the unit every start-up chooses
        state_.FirstBlock = 1;
    }

    std::size_t UnitBytes() const {
        return static_cast<std::size_t>(TransferUnit(state_));
    }

    int Units() const {
        return static_cast<int>(static_cast<std::size_t>(image_.size()) / UnitBytes());
    }

    bool FloorRead() {
        return FloorReadChip() && chipBytes_ == image_;
    }

    // As the read menu item does, into a stream of its own.
    bool RoutineRead() {
        QBuffer chip;
        chip.open(QIODevice::ReadWrite);
        return ReadChip(host_, Link(), state_, chip) && chip.buffer() == image_;
    }

    bool FloorWrite() {
        bench::FloorClient client;
        const std::span image(reinterpret_cast<const std::uint8_t *>(image_.constData()),
                              static_cast<std::size_t>(image_.size()));
        return client.Connect(simulator_.MemberPath()) && client.Write(image, UnitBytes());
    }

    bool RoutineWrite() {
        QBuffer stream(&image_);
        stream.open(QIODevice::ReadOnly);
        return WriteChip(host_, Link(), state_, stream);
    }

    bool FloorVerify() {
        return FloorReadChip() && SameDigest(chipBytes_, image_);
    }

    // As the verify menu item does: read into a stream, digest it and the buffer's stream.
    bool RoutineVerify() {
        QBuffer chip;
        chip.open(QIODevice::ReadWrite);
        QBuffer buffer(&image_);
        buffer.open(QIODevice::ReadOnly);
        return ReadChip(host_, Link(), state_, chip) && StreamDigestHex(chip) == StreamDigestHex(buffer);
    }

private:
    // The window's programmer: the one the simulator offers.
    ProgrammerLink Link() const {
        return ProgrammerLink::LastFound(state_);
    }

    bool FloorReadChip() {
        bench::FloorClient client;
        const std::span destination(reinterpret_cast<std::uint8_t *>(chipBytes_.data()),
                                    static_cast<std::size_t>(chipBytes_.size()));
        return client.Connect(simulator_.MemberPath()) && client.Read(destination, UnitBytes());
    }

    sim::Simulator &simulator_;
    QByteArray image_;
    QByteArray chipBytes_;
    QuietHost host_;
    RunState state_;
};

}  // namespace

int main(int argc, char **argv) {
    const std::string results = argc > 1 ? argv[1] : ".";
    const vantu::registry::ScopedRegistryRoot registry("kestro-bench");
    if (!registry.Made()) {
        std::perror("kestro bench: no private device registry");
        return 2;
    }
    const sim::ChipModel &chip = *sim::FindChipModel("MX25L12845");
    const std::vector<std::uint8_t> image = bench::Pattern(chip.capacity);

    bench::BenchTable transfers({"16 MiB chip, zero latency", "units", "floor ms", "routine ms", "routine/floor",
                                 "target", "floor CPU us/unit", "routine CPU us/unit", "CPU routine/floor", "target",
                                 "met"});
    {
        const bench::OneProcessor oneProcessor;
        if (!oneProcessor.Kept()) {
            std::fprintf(stderr, "transfer_bench: cannot keep to one processor\n");
            return 1;
        }
        sim::Simulator simulator(chip);
        if (!Start(simulator)) return 1;
        simulator.firmware().SetImage(image);
        Transfers run(simulator, image);
        const auto row = [&](const char *operation, const bench::Comparison &c) {
            const bool met = c.wallRatio <= kRatioTarget && c.cpuRatio <= kCpuRatioTarget;
            transfers.AddRow(
                {operation, std::to_string(run.Units()), Fixed(c.floor.wallSeconds * 1e3, 1),
                 Fixed(c.step.wallSeconds * 1e3, 1), Fixed(c.wallRatio, 3), "<= " + Fixed(kRatioTarget, 2),
                 Fixed(c.floor.cpuSeconds * 1e6 / run.Units(), 2), Fixed(c.step.cpuSeconds * 1e6 / run.Units(), 2),
                 Fixed(c.cpuRatio, 3), "<= " + Fixed(kCpuRatioTarget, 2), YesNo(met)},
                met);
        };
        row("read (ReadChip)", Compare(
                                   kRuns, "read", [&] { return run.FloorRead(); }, [&] { return run.RoutineRead(); }));
        row("write (WriteChip)",
            Compare(
                kRuns, "write", [&] { return run.FloorWrite(); }, [&] { return run.RoutineWrite(); }));
        row("verify (ReadChip + digests)",
            Compare(
                kRuns, "verify", [&] { return run.FloorVerify(); }, [&] { return run.RoutineVerify(); }));
    }
    if (!transfers.Report(results + "/transfer.csv")) return 1;
    std::printf("\n");

    // At the link's pace most of a read is waiting for the link, and how long
    // a wake-up takes is the machine's: the floor client reads at the same pace.
    const std::size_t sliceMiB = chip.capacity / kPacedSlices >> 20;
    bench::BenchTable link(
        {"16 MiB in " + std::to_string(kPacedSlices) + " reads of " + std::to_string(sliceMiB) + " MiB at USB pace",
         "units", "ideal ms", "floor ms", "floor/ideal", "routine ms", "routine/ideal", "routine/floor", "target",
         "met"});
    {
        sim::ServerOptions paced;
        paced.latency = kFullSpeedLatency;
        sim::Simulator simulator(chip, paced);
        if (!Start(simulator)) return 1;
        simulator.firmware().SetImage(image);
        const std::vector<std::uint8_t> slice(image.begin(), image.begin() + image.size() / kPacedSlices);
        Transfers run(simulator, slice);
        const double idealSeconds = bench::IdealReadSeconds(slice.size(), run.UnitBytes(), kFullSpeedLatency);
        const bench::Comparison c = Compare(
            kPacedSlices, "paced read", [&] { return run.FloorRead(); }, [&] { return run.RoutineRead(); });
        const bool met = c.wallRatio <= kPacedTarget;
        link.AddRow({"read (ReadChip)", std::to_string(run.Units()), Fixed(idealSeconds * 1e3, 0),
                     Fixed(c.floor.wallSeconds * 1e3, 0), Fixed(c.floor.wallSeconds / idealSeconds, 4),
                     Fixed(c.step.wallSeconds * 1e3, 0), Fixed(c.step.wallSeconds / idealSeconds, 4),
                     Fixed(c.wallRatio, 4), "<= " + Fixed(kPacedTarget, 2), YesNo(met)},
                    met);
    }
    if (!link.Report(results + "/link.csv")) return 1;
    return transfers.AllMet() && link.AllMet() ? 0 : 1;
}
