// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceCommands.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "CommandLink.h"

namespace {

// The message box text for every test that passes.
const QString kTestOk = QStringLiteral("测试OK");

QByteArray AsBytes(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

ServiceOutcome EnterBootLoader(Command code) {
    ServiceOutcome outcome;
    // Only the send is checked; the boot-loader entries read no reply.
    outcome.message =
        SendCommand(code, 0xFF, 0xFF, 0) ? QStringLiteral("EnterBoot OK!") : QStringLiteral("USBSendCMD Not OK!");
    return outcome;
}

// A command frame code FF FF FF, then up to replyBytes into a zero-filled
// buffer. The buffer is shown whatever happened.
ServiceOutcome ShowReply(Command code, std::size_t replyBytes, const std::vector<std::uint8_t> &goodReply = {}) {
    // Zero-filled before the exchange, so the buffer shown after a failed send is all zeros.
    std::vector<std::uint8_t> reply(replyBytes, 0);
    const bool received = SendCommand(code, 0xFF, 0xFF, 0) && ReadReply(reply);
    ServiceOutcome outcome;
    // An empty goodReply means no message is ever set. Only Echo passes an expected reply; the
    // other ShowReply commands only show the bytes.
    if (received && !goodReply.empty() && reply == goodReply) outcome.message = kTestOk;
    outcome.bufferBytes = AsBytes(reply);
    return outcome;
}

ServiceOutcome EnterApplication() {
    // Value-initialised, so bytes 2 to 63 go out as 0 after 04 52.
    std::array<std::uint8_t, 64> frame{};
    frame[0] = CodeByte(Command::EnterApplication);
    frame[1] = 0x52;
    ServiceOutcome outcome;
    // No reply is read; the message means only that the 64-byte frame was written.
    if (WriteFrame(frame)) outcome.message = QStringLiteral("EnterApplication OK!");
    return outcome;
}

// Writes the frame and reads the reply over it; "测试OK" when the read
// succeeded and the reply's first byte is the frame's own.
ServiceOutcome ExchangeOverFrame(std::array<std::uint8_t, 8> buffer, bool showBuffer) {
    const std::uint8_t code = buffer[0];
    ServiceOutcome outcome;
    // The reply is read over the frame's own buffer, so a reply whose first byte equals the
    // command code passes. The buffer is taken by value, so the caller's array is not changed.
    if (WriteFrame(buffer) && ReadOverFrame(buffer) && buffer[0] == code) outcome.message = kTestOk;
    if (showBuffer) outcome.bufferBytes = AsBytes(buffer);
    return outcome;
}

// The four frame bytes followed by four FF bytes as filler; the reply, at
// most four bytes, overwrites the start.
ServiceOutcome ProbeId(Command code, const QString &label, int valueBytes, int minimumDigits) {
    std::array<std::uint8_t, 8> buffer;
    buffer.fill(0xFF);
    buffer[0] = CodeByte(code);
    // Only the first four bytes are sent and read; bytes 4 to 7 stay FF. If the write fails, no
    // read is made and the value is built from the frame bytes.
    if (WriteFrame(std::span(buffer).first(4))) ReadOverFrame(std::span(buffer).first(4));
    std::uint32_t value = 0;
    // Bytes valueBytes down to 1, with the higher index more significant: bytes 1 = C2 and 2 = 20
    // give 0x20C2. With valueBytes 4, byte 4 is the FF filler, since only four bytes are read.
    for (int index = valueBytes; index >= 1; --index) value = value << 8 | buffer[static_cast<std::size_t>(index)];
    ServiceOutcome outcome;
    // Upper-case hex, zero-padded to minimumDigits; the padding only widens, so 0x20C2 with 2
    // digits prints as 20C2.
    outcome.logLine = label + QStringLiteral("%1").arg(value, minimumDigits, 16, QLatin1Char('0')).toUpper();
    return outcome;
}

}  // namespace

ServiceOutcome RunServiceCommand(ServiceCommand command) {
    switch (command) {
    case ServiceCommand::EnterBootLoader2:
        return EnterBootLoader(Command::EnterBootLoader2);
    case ServiceCommand::EnterBootLoader1:
        return EnterBootLoader(Command::EnterBootLoader1);
    case ServiceCommand::DebugTest1:
        return ShowReply(Command::DebugTest1, 8);
    case ServiceCommand::DebugTest2:
        return ShowReply(Command::DebugTest2, 8);
    case ServiceCommand::Echo:
        // The echo passes only when the programmer returns exactly 64 0B 16 21.
        return ShowReply(Command::Echo, 4, {CodeByte(Command::Echo), 0x0B, 0x16, 0x21});
    case ServiceCommand::EnterApplication:
        return EnterApplication();
    case ServiceCommand::PinTest:
        return ExchangeOverFrame({CodeByte(Command::SelfTest), 0x83, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55}, true);
    case ServiceCommand::ProbeIdOld:
        return ProbeId(Command::ProbeIdOld, QStringLiteral("芯片9FID_OLD是:"), 2, 2);
    case ServiceCommand::Latch:
        return ShowReply(Command::Latch, 4);
    case ServiceCommand::ProbeId90:
        return ProbeId(Command::Identify, QStringLiteral("芯片90ID是:"), 2, 2);
    case ServiceCommand::ProbeId9F:
        return ProbeId(Command::ProbeId9F, QStringLiteral("芯片9FID是:"), 4, 4);
    case ServiceCommand::SpiClockTest:
        return ExchangeOverFrame({CodeByte(Command::SpiClockTest), 0x18, 0x20, 0xC2, 0x00, 0xFF, 0xFF, 0xFF}, false);
    }
    // Reached only for a value outside the enum; the empty outcome shows nothing.
    return {};
}
