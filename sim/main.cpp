// SPDX-License-Identifier: GPL-3.0-or-later
// kestro-sim: serves one simulated programmer until SIGINT, SIGTERM or
// SIGHUP, or until an injected fault drops the device.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceServer.h"
#include "Firmware.h"
#include "SimOptions.h"

namespace {

// Exit status 1 covers a failed registration or a failed save, 2 a bad command line or image file;
// 0 is a clean stop, the help text or the chip listing.
constexpr int kExitServeFailed = 1;
constexpr int kExitBadInput = 2;

// Null once Serve() has returned: a late signal then only counts.
std::atomic<sim::DeviceServer *> g_server{nullptr};
// The signal handler reads this pointer, and only a lock-free atomic may be touched there.
static_assert(std::atomic<sim::DeviceServer *>::is_always_lock_free);
volatile std::sig_atomic_t g_stopSignal = 0;

// Before Register and after Serve the pointer is null, so the signal is only recorded; while
// serving, it also asks the server to stop.
extern "C" void OnStopSignal(int signal) {
    g_stopSignal = signal;
    if (sim::DeviceServer *server = g_server.load()) server->Stop();
}

void InstallStopHandlers() {
    struct sigaction action {};
    // sa_flags stays zero, so there is no SA_RESTART: a blocking call interrupted by these signals
    // may return EINTR.
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A closed terminal ends it as cleanly as a stop request.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

    // A host that closes its end mid-reply must not kill the server.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    const auto options = sim::ParseSimOptions(args, &error);
    if (!options) {
        std::fprintf(stderr, "kestro-sim: %s\n", error.c_str());
        return kExitBadInput;
    }
    if (options->help) {
        std::fputs(sim::SimUsage().c_str(), stdout);
        return 0;
    }
    if (options->listChips) {
        std::fputs(sim::ChipListing().c_str(), stdout);
        return 0;
    }

    // From here a stop request is kept until the server can take it.
    InstallStopHandlers();

    std::string savePath;
    if (!options->savePath.empty()) {
        // The save target is checked before registering, so a bad path fails before the device
        // ever appears.
        const auto target = sim::SaveTarget(options->savePath, &error);
        if (!target) {
            std::fprintf(stderr, "kestro-sim: %s\n", error.c_str());
            return kExitServeFailed;
        }
        savePath = *target;
    }

    const sim::ChipModel &chip = *options->chip;
    sim::Firmware firmware(chip);
    if (!options->imagePath.empty()) {
        std::vector<std::uint8_t> image;
        if (!sim::LoadImageFile(options->imagePath, chip.capacity, &image, &error)) {
            std::fprintf(stderr, "kestro-sim: %s\n", error.c_str());
            return kExitBadInput;
        }
        firmware.SetImage(std::move(image));
    }
    firmware.SetFaults(options->faults);
    firmware.SetFrameLog(options->logFrames);

    sim::ServerOptions serverOptions;
    serverOptions.instance = options->instance;
    serverOptions.latency = options->latency;
    serverOptions.timing = options->timing;
    sim::DeviceServer server(firmware, serverOptions);
    if (!server.Register(&error)) {
        std::fprintf(stderr, "kestro-sim: cannot serve the device: %s\n", error.c_str());
        return kExitServeFailed;
    }

    // Publishing the server before testing the flag leaves no gap: a signal that came earlier only
    // set the flag and is turned into a stop here, and any later one reaches the server itself.
    g_server.store(&server);
    if (g_stopSignal != 0) server.Stop();
    // The chip name is printed with an explicit length because it need not end in a null; a
    // capacity of 1048576 shows as 1024 KiB.
    std::printf("kestro-sim: serving %.*s (%u KiB) at %s\n", static_cast<int>(chip.name.size()), chip.name.data(),
                chip.capacity / 1024, server.MemberPath().c_str());
    std::fflush(stdout);

    server.Serve();
    // Cleared before the save, so a signal during the save only sets the flag.
    g_server.store(nullptr);

    int status = 0;
    if (!savePath.empty()) {
        if (sim::SaveImageFile(savePath, firmware.Image(), &error)) {
            std::printf("kestro-sim: image saved to %s\n", savePath.c_str());
        } else {
            std::fprintf(stderr, "kestro-sim: %s\n", error.c_str());
            status = kExitServeFailed;
        }
    }
    // A recorded signal means a stop request ended serving; otherwise Serve returned by itself.
    std::printf("kestro-sim: %s\n", g_stopSignal != 0 ? "stopped" : "the device was dropped; stopped");
    return status;
}
