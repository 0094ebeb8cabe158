// SPDX-License-Identifier: GPL-3.0-or-later
// What programming only what changed saves on a chip that takes its time, run
// as a script runs kestro: a process of its own against an in-process
// simulator at USB pace (1 ms frames) with the chip's typical erase and page
// program times, on a 4 MiB MX25L3205D. Side by side in one run, one run of
// each, as a full auto takes minutes:
// - `program` of an image in which one 64 KiB block changed, against `auto`;
// - `program` when nothing changed, against `read` of the image's range;
// - `program` of a half-FF image onto an erased chip, against `write`.
// Every run is also put beside the ideal: the link and timing model's time
// for the exchanges it made, with a host that loses no time. The 16 MiB
// estimate is that ideal for an MX25L12845 (16 MiB, its own timing), times
// the 4 MiB run's measured/ideal.
// Prints two tables and writes them as program.csv and program-ideal.csv
// into the folder named by the first argument.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "BenchTable.h"
#include "FloorSave.h"
#include "IdealExchanges.h"
#include "KestroProcess.h"
#include "ProgramChip.h"
#include "ScopedRegistryRoot.h"
#include "Simulator.h"

namespace {

using bench::Fail;
using bench::Fixed;
using bench::YesNo;
using Bytes = std::vector<std::uint8_t>;

constexpr std::chrono::microseconds kFullSpeedFrame{1000};
constexpr sim::TimingMode kTiming = sim::TimingMode::Typical;
constexpr std::size_t kUnitBytes = 512;  // the window's unit
constexpr double kIdealTarget = 1.05;
constexpr const char *kChip = "MX25L3205D";
constexpr const char *kLargeChip = "MX25L12845";

// The chip before and the image, for a chip of `capacity` bytes.
struct Images {
    Bytes chip;
    Bytes image;
};

// The base each `program` is put beside, as kestro runs it.
enum class Base { Auto, Read, Write };

struct Case {
    const char *name;
    const char *base;
    Base baseKind;
    double target;
    std::function<Images(std::size_t capacity, std::size_t block)> images;
};

Images OneBlockChanged(std::size_t capacity, std::size_t block) {
    Images images{bench::Pattern(capacity), bench::Pattern(capacity)};
    // Every byte of one block in the middle flipped, so it needs an erase.
    const std::size_t start = capacity / 2;
    for (std::size_t i = start; i < start + block; ++i) images.image[i] ^= 0x5A;
    return images;
}

Images NothingChanged(std::size_t capacity, std::size_t) {
    return {bench::Pattern(capacity), bench::Pattern(capacity)};
}

// A firmware padded to the chip: its first half, FF after it.
Images HalfFfOntoErased(std::size_t capacity, std::size_t) {
    Images images{Bytes(capacity, 0xFF), bench::Pattern(capacity)};
    std::fill(images.image.begin() + static_cast<std::ptrdiff_t>(capacity / 2), images.image.end(), 0xFF);
    return images;
}

// The ideal of `program` for these images on `chip`, from the plan it makes.
double IdealProgram(const sim::ChipModel &chip, const Images &images) {
    const ProgramPlan plan =
        PlanProgram(images.chip, images.image, static_cast<int>(chip.eraseBlock), static_cast<int>(kUnitBytes));
    const std::int64_t unitsPerBlock = chip.eraseBlock / kUnitBytes;
    bench::IdealExchanges ideal(chip, kTiming, kFullSpeedFrame);
    ideal.ReadUnits(static_cast<std::int64_t>(images.image.size() / kUnitBytes), kUnitBytes);
    if (!plan.erasedBlocks.empty()) {
        ideal.Prepare();
        ideal.EraseBlocks(static_cast<std::int64_t>(plan.erasedBlocks.size()));
    }
    if (!plan.writtenUnits.empty()) {
        ideal.Prepare();  // kestro's write mode is MX25L
        ideal.WriteUnits(static_cast<std::int64_t>(plan.writtenUnits.size()), kUnitBytes);
    }
    ideal.ReadUnits(static_cast<std::int64_t>(plan.changedBlocks.size()) * unitsPerBlock, kUnitBytes);
    return ideal.Seconds();
}

double IdealBase(const sim::ChipModel &chip, Base base, std::size_t imageBytes) {
    const auto units = static_cast<std::int64_t>(imageBytes / kUnitBytes);
    bench::IdealExchanges ideal(chip, kTiming, kFullSpeedFrame);
    if (base == Base::Read) {
        ideal.ReadUnits(units, kUnitBytes);
        return ideal.Seconds();
    }
    if (base == Base::Auto) {
        ideal.Prepare();
        ideal.EraseBlocks(static_cast<std::int64_t>(chip.capacity / chip.eraseBlock));
    }
    ideal.Prepare();
    ideal.WriteUnits(units, kUnitBytes);
    return ideal.Seconds();
}

std::vector<std::string> BaseArguments(Base base, const std::string &file) {
    switch (base) {
    case Base::Auto:
        return {"auto", file};
    case Base::Read:
        return {"read", file};
    case Base::Write:
        return {"write", file};
    }
    return {};
}

}  // namespace

int main(int argc, char **argv) {
    const std::string results = argc > 1 ? argv[1] : ".";
    const vantu::registry::ScopedRegistryRoot registry("kestro-program-bench");
    if (!registry.Made()) {
        std::perror("program_bench: no private device registry");
        return 2;
    }
    const std::string folder = registry.Folder() + "/";
    const sim::ChipModel &chip = *sim::FindChipModel(kChip);
    const sim::ChipModel &largeChip = *sim::FindChipModel(kLargeChip);

    sim::ServerOptions options;
    options.instance = "program";
    options.latency = kFullSpeedFrame;
    options.timing = kTiming;
    sim::Simulator simulator(chip, options);
    std::string error;
    if (!simulator.Start(&error)) Fail("the simulator did not start: " + error);

    const std::vector<std::string> common{"-q", "-d", "program", "-c", std::to_string(chip.capacity / 1024)};
    const auto kestro = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), common.begin(), common.end());
        return bench::RunKestro(KESTRO_PROGRAM, arguments);
    };
    const auto save = [&](const Bytes &bytes) {
        const std::string file = folder + "image.bin";
        if (!bench::FloorSave(file, bytes)) Fail("cannot write " + file);
        return file;
    };
    const auto expectChip = [&](const Bytes &expected, const std::string &what) {
        if (simulator.firmware().Image() != expected) Fail(what + " left the chip holding other bytes");
    };

    const Case cases[] = {
        {"program, one 64 KiB block changed", "auto", Base::Auto, 0.15, OneBlockChanged},
        {"program, nothing changed", "read of the image's range", Base::Read, 1.05, NothingChanged},
        {"program, half-FF image onto an erased chip", "write", Base::Write, 0.55, HalfFfOntoErased},
    };

    const std::string chipName = std::string(kChip) + ", " + std::to_string(chip.capacity >> 20) + " MiB";
    bench::BenchTable table({chipName + ", USB pace, typical timing", "against", "program s", "base s", "program/base",
                             "target", "16 MiB program s", "16 MiB base s", "met"});
    bench::BenchTable ideals(
        {"against the ideal of the exchanges made", "ideal s", "measured s", "measured/ideal", "target", "met"});
    for (const Case &c : cases) {
        const Images images = c.images(chip.capacity, chip.eraseBlock);
        const std::string file = save(images.image);

        simulator.firmware().SetImage(images.chip);
        const bench::Sample program = kestro({"program", file});
        expectChip(images.image, "program");

        simulator.firmware().SetImage(images.chip);
        const std::string readFile = folder + "read.bin";
        const bench::Sample base = kestro(BaseArguments(c.baseKind, c.baseKind == Base::Read ? readFile : file));
        if (c.baseKind == Base::Read) {
            if (bench::FileBytes(readFile) != images.image) Fail("read delivered wrong bytes");
        } else {
            expectChip(images.image, c.base);
        }

        const double programIdeal = IdealProgram(chip, images);
        const double baseIdeal = IdealBase(chip, c.baseKind, images.image.size());
        const Images large = c.images(largeChip.capacity, largeChip.eraseBlock);
        const double largeProgram = IdealProgram(largeChip, large) * program.wallSeconds / programIdeal;
        const double largeBase = IdealBase(largeChip, c.baseKind, large.image.size()) * base.wallSeconds / baseIdeal;
        const double ratio = program.wallSeconds / base.wallSeconds;
        const bool met = ratio <= c.target;
        table.AddRow({c.name, c.base, Fixed(program.wallSeconds, 1), Fixed(base.wallSeconds, 1), Fixed(ratio, 3),
                      "<= " + Fixed(c.target, 2), Fixed(largeProgram, 0), Fixed(largeBase, 0), YesNo(met)},
                     met);
        for (const auto &[what, ideal, measured] : {std::tuple{std::string(c.name), programIdeal, program.wallSeconds},
                                                    std::tuple{std::string(c.base), baseIdeal, base.wallSeconds}}) {
            const bool near = measured / ideal <= kIdealTarget;
            ideals.AddRow({what, Fixed(ideal, 2), Fixed(measured, 2), Fixed(measured / ideal, 4),
                           "<= " + Fixed(kIdealTarget, 2), YesNo(near)},
                          near);
        }
    }
    if (!table.Report(results + "/program.csv")) return 1;
    std::printf("\n");
    if (!ideals.Report(results + "/program-ideal.csv")) return 1;
    return table.AllMet() && ideals.AllMet() ? 0 : 1;
}
