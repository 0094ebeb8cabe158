// SPDX-License-Identifier: GPL-3.0-or-later
#include "FloorClient.h"

#include <array>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DeviceRegistry.h"
#include "PipeAddress.h"

namespace bench {
namespace {

// The frame's fourth byte carries the unit size in 512-byte sectors, so a 4096-byte unit is sent
// as 8.
constexpr std::size_t kSectorBytes = 512;
constexpr std::uint8_t kReadUnit = 0x13;
constexpr std::uint8_t kWriteUnit = 0x12;
constexpr std::uint8_t kAcknowledge = 0xFF;

// Connects a sequenced-packet socket to the pipe `name` inside the member's folder. Each recv then
// returns one whole message. Returns -1 on failure, after closing the socket.
int ConnectPipe(int memberFolder, const char *name) {
    const vantu::registry::PipeAddress address(memberFolder, name);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, address.get(), address.size()) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

FloorClient::~FloorClient() {
    if (writePipe_ >= 0) close(writePipe_);
    if (readPipe_ >= 0) close(readPipe_);
}

// The folder descriptor is only needed while the two addresses are built. Both connects are tried
// even when the first fails. A pipe that did connect stays open until the destructor closes it.
bool FloorClient::Connect(const std::string &memberPath) {
    const int folder = open(memberPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    writePipe_ = ConnectPipe(folder, vantu::registry::kWritePipe);
    readPipe_ = ConnectPipe(folder, vantu::registry::kReadPipe);
    close(folder);
    return writePipe_ >= 0 && readPipe_ >= 0;
}

bool FloorClient::SendFrame(std::uint8_t code, std::size_t unit, std::size_t unitBytes) {
    // Layout: code, unit low byte, unit high byte, sectors. For example, unit 300 gives 0x2C,
    // 0x01; unit numbers above 65535 keep only their low 16 bits.
    const std::array<std::uint8_t, 4> frame{code, static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8),
                                            static_cast<std::uint8_t>(unitBytes / kSectorBytes)};
    return send(writePipe_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

bool FloorClient::Read(std::span<std::uint8_t> destination, std::size_t unitBytes) {
    // Units count from 1, and `destination` is taken as a whole number of `unitBytes` units.
    for (std::size_t offset = 0, unit = 1; offset < destination.size(); offset += unitBytes, ++unit) {
        if (!ReadUnit(unit, destination.subspan(offset, unitBytes))) return false;
    }
    return true;
}

bool FloorClient::ReadUnit(std::size_t unit, std::span<std::uint8_t> destination) {
    if (!SendFrame(kReadUnit, unit, destination.size())) return false;
    std::array<std::uint8_t, 4> header{};
    // The header must arrive as one 4-byte message before any payload is read.
    if (recv(readPipe_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return false;
    // Bytes 1 and 2 of the header hold the payload length, low byte first. A length other than the
    // size asked for fails before the payload is received.
    const std::size_t length = header[1] | std::size_t{header[2]} << 8;
    return length == destination.size() &&
           recv(readPipe_, destination.data(), length, 0) == static_cast<ssize_t>(length);
}

bool FloorClient::Write(std::span<const std::uint8_t> image, std::size_t unitBytes) {
    for (std::size_t offset = 0, unit = 1; offset < image.size(); offset += unitBytes, ++unit) {
        if (!SendFrame(kWriteUnit, unit, unitBytes)) return false;
        if (send(writePipe_, image.data() + offset, unitBytes, MSG_NOSIGNAL) != static_cast<ssize_t>(unitBytes)) {
            return false;
        }
        std::uint8_t acknowledgement = 0;
        // Each unit waits for its acknowledgement before the next frame is sent, so only one unit
        // is ever outstanding.
        if (recv(readPipe_, &acknowledgement, 1, 0) != 1 || acknowledgement != kAcknowledge) return false;
    }
    return true;
}

}  // namespace bench
