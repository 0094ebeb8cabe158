// SPDX-License-Identifier: GPL-3.0-or-later
// Serves one programmer under the POSIX device-registry contract
// (docs/device-registry.md): registers a member folder holding LOCK and the
// two pipe sockets, carries messages between the pipes and a Firmware, and
// removes the member when it stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Firmware.h"
#include "UniqueDescriptor.h"

namespace sim {

struct ServerOptions {
    std::string instance = "kestro-sim-0";
    std::uint16_t vendorId = 0x1209;
    std::uint16_t productId = 0x4b51;
    std::string friendlyName = "Kestro USB Programmer (simulated)";
    std::string deviceDesc = "Kestro USB Programmer";
    // Models the USB link: the length of its frames, each of which carries
    // at most 19 packets of 64 bytes (LinkPace.h); the replies to a message
    // leave at the end of the frame that carries their last packet. 0: no
    // link, they leave at once.
    std::chrono::microseconds latency{0};
    // Models the chip: an erase reply waits for the block erase time, a
    // write acknowledgement for the unit's pages' program time (ChipModel.h).
    TimingMode timing = TimingMode::None;
    // For fuzzing the host's reply handling: when set, the firmware still
    // takes every message but its replies are not sent. The first message
    // taken after each new read connection is answered with these messages
    // instead, and that connection is then closed, so the host reads them in
    // order and its next read fails at once instead of waiting for a reply
    // that never comes.
    std::optional<std::vector<Message>> replyScript;
};

class DeviceServer {
public:
    DeviceServer(Firmware &firmware, ServerOptions options);
    ~DeviceServer();  // unregisters if still registered
    DeviceServer(const DeviceServer &) = delete;
    DeviceServer &operator=(const DeviceServer &) = delete;

    // Creates the member folder, takes its LOCK and starts listening on both
    // pipes. False with a reason when the member can't be registered (another
    // live server holds that instance name, the folder can't be made, ...).
    bool Register(std::string *error);

    // Carries messages until Stop() is called or the firmware drops the
    // device; then closes the pipes and removes the member.
    void Serve();

    // Ends Serve() from any thread, at once even while a reply waits for the
    // link's next tick; async-signal-safe.
    void Stop();

    // Full path of the member folder (the device interface path).
    const std::string &MemberPath() const {
        return memberPath_;
    }

private:
    class Member;
    class Session;

    // Takes the member down under the class folder lock; `session`, when
    // given, ends after LOCK is gone and before the pipes are.
    void Unregister(std::unique_ptr<Session> session);

    Firmware &firmware_;
    ServerOptions options_;
    std::string memberPath_;
    vantu::posix::UniqueDescriptor stopEvent_;    // an eventfd
    vantu::posix::UniqueDescriptor classFolder_;  // open while registered
    std::unique_ptr<Member> member_;
};

}  // namespace sim
