// SPDX-License-Identifier: GPL-3.0-or-later
// kestro-usb-emulator: runs a command with one emulated USB programmer
// plugged in, so the program itself can be tried on the USB path without
// hardware. The command sees the testbed through umockdev's preload library.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "EmulatedProgrammer.h"
#include "SimOptions.h"

extern char **environ;

namespace {

constexpr int kExitBadInput = 2;
constexpr int kExitNotStarted = 127;
constexpr const char *kPreload = "libumockdev-preload.so.0";

int Usage(FILE *out) {
    std::fputs(
        "usage: kestro-usb-emulator [--chip NAME] [--image FILE] [--instance SERIAL] [fault options] -- "
        "COMMAND [ARG...]\n"
        "The chip, image and fault options are kestro-sim's; the instance is the serial number.\n",
        out);
    return out == stdout ? 0 : kExitBadInput;
}

}  // namespace

int main(int argc, char **argv) {
    int separator = 1;
    while (separator < argc && std::strcmp(argv[separator], "--") != 0) ++separator;
    const std::vector<std::string_view> args(argv + 1, argv + separator);
    std::string error;
    const auto options = sim::ParseSimOptions(args, &error);
    if (!options) {
        std::fprintf(stderr, "kestro-usb-emulator: %s\n", error.c_str());
        return kExitBadInput;
    }
    if (options->help) return Usage(stdout);
    if (separator + 1 >= argc) return Usage(stderr);
    if (options->latency.count() != 0 || !options->savePath.empty() || options->logFrames || options->listChips) {
        std::fputs("kestro-usb-emulator: only the chip, image, instance and fault options apply\n", stderr);
        return kExitBadInput;
    }

    usbtest::UsbTestbed testbed;
    // Without --instance the emulator's own serial, not the simulator's name.
    const bool ownSerial = options->instance != sim::SimOptions{}.instance;
    if (!usbtest::FitsStringDescriptor(options->instance)) {
        std::fputs("kestro-usb-emulator: --instance: a USB serial has at most 126 UTF-16 characters\n", stderr);
        return kExitBadInput;
    }
    usbtest::EmulatedProgrammer &programmer =
        testbed.Add({.serial = ownSerial ? options->instance : "", .chip = options->chip});
    if (!options->imagePath.empty()) {
        std::vector<std::uint8_t> image;
        if (!sim::LoadImageFile(options->imagePath, options->chip->capacity, &image, &error)) {
            std::fprintf(stderr, "kestro-usb-emulator: %s\n", error.c_str());
            return kExitBadInput;
        }
        programmer.Firmware().SetImage(std::move(image));
    }
    programmer.Firmware().SetFaults(options->faults);

    // UMOCKDEV_DIR, set by the testbed, tells the preload library where it
    // is. It goes after what is preloaded already: a sanitizer's runtime
    // must stay first.
    const char *preloaded = std::getenv("LD_PRELOAD");
    const std::string preload = preloaded && preloaded[0] ? std::string(preloaded) + ":" + kPreload : kPreload;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    std::fprintf(stderr, "kestro-usb-emulator: %.*s at %s (port %s)\n", static_cast<int>(options->chip->name.size()),
                 options->chip->name.data(), programmer.DeviceNode().c_str(), programmer.PortLocation().c_str());

    pid_t child = 0;
    if (posix_spawnp(&child, argv[separator + 1], nullptr, nullptr, argv + separator + 1, environ) != 0) {
        std::fprintf(stderr, "kestro-usb-emulator: cannot start %s\n", argv[separator + 1]);
        return kExitNotStarted;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
