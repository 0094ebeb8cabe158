// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Library.h"

#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "DeviceText.h"

namespace vantu {
namespace {

// OpenDevice opens the write pipe before the read pipe, so a device that has neither fails with
// VANTU_NO_WRITE_PIPE and the read pipe is never asked for.
constexpr const char *kWritePipeName = "PIPE01";
constexpr const char *kReadPipeName = "PIPE00";

// Zero is refused as well as anything above VANTU_MAX_TRANSFER. Transfer runs this check last, so
// a null buffer with length 0 reports VANTU_BAD_POINTER, not VANTU_BAD_LENGTH.
bool IsValidLength(std::uint32_t length) {
    return length >= 1 && length <= VANTU_MAX_TRANSFER;
}

// Read at every enumeration, as nothing else is kept between calls.
std::string InstanceFilter() {
    // An unset variable and an empty one both give an empty filter, which CUsbIF takes as every
    // member.
    const char *value = std::getenv(VANTU_INSTANCE_VARIABLE);
    return value != nullptr ? value : "";
}

// DeviceWrite and DeviceRead answer 1 or 0, so every failing status becomes 0, a bad pointer as
// much as a failed transfer.
std::int32_t AsTruth(std::int32_t status) {
    return status == VANTU_OK ? 1 : 0;
}

// The checks shared by both directions, in their order, then one platform
// transfer whose reported count reaches the caller on failure too.
template <typename Move>
std::int32_t Transfer(Handle pipe, const void *buffer, std::uint32_t length, std::uint32_t *count, std::int32_t failure,
                      Move move) {
    // Only the first byte of the buffer and the four bytes of the count are vouched for; the
    // length is checked on its own below.
    if (!IsReadable(buffer, ReadWidth::Byte) || !IsReadable(count, ReadWidth::Word32)) {
        return VANTU_BAD_POINTER;
    }
    if (pipe == kInvalidHandle) {
        return VANTU_HANDLE_NOT_OPEN;
    }
    if (!IsValidLength(length)) {
        return VANTU_BAD_LENGTH;
    }
    // Starting at 0 means the caller sees 0 if the platform leaves the count untouched.
    std::uint32_t moved = 0;
    const bool done = move(&moved);
    *count = moved;
    return done ? VANTU_OK : failure;
}

}  // namespace

bool IsReadable(const void *address, ReadWidth width) {
    if (address == nullptr) {
        return false;
    }
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    // Worked: for Word32 the last offset is 3, so an address of max - 2 fails; for Byte it is 0,
    // so any non-null address passes.
    const auto lastOffset = static_cast<std::uintptr_t>(width) - 1;
    return first <= std::numeric_limits<std::uintptr_t>::max() - lastOffset;
}

// platform_ is declared before theUsbIF and is therefore set first; theUsbIF keeps a reference to
// *platform_.
Library::Library(std::unique_ptr<Platform> platform) : platform_(std::move(platform)), theUsbIF(*platform_) {}

Library::~Library() {
    // The pipes are closed before the device path they are opened below.
    Release(hReadPipe);
    Release(hWritePipe);
    Release(hDevice);
}

std::int32_t Library::GetNumDevices(std::int32_t *count) {
    if (!IsReadable(count, ReadWidth::Word32)) {
        return VANTU_BAD_POINTER;
    }
    // Both are set again on each call because the filter is read afresh from the environment each
    // time.
    theUsbIF.SetInterfaceGuid(kProgrammerInterfaceClass);
    theUsbIF.SetInstanceFilter(InstanceFilter());
    *count = theUsbIF.CountDevices();
    // The count is written even when it is 0 and the status is VANTU_NOT_FOUND.
    return *count >= 1 ? VANTU_OK : VANTU_NOT_FOUND;
}

std::int32_t Library::GetProductString(std::int32_t index, char *buffer, std::int32_t option) {
    if (!IsReadable(buffer, ReadWidth::Byte)) {
        return VANTU_BAD_POINTER;
    }
    if (option != VANTU_TEXT_INSTANCE_ID && option != VANTU_TEXT_DISPLAY_NAME) {
        return VANTU_NOT_FOUND;
    }
    theUsbIF.SetInterfaceGuid(kProgrammerInterfaceClass);
    theUsbIF.SetInstanceFilter(InstanceFilter());
    UsbDeviceInfo info;
    // GetDeviceInfo clears all three strings first, so a missing or negative index leaves `chosen`
    // empty and the buffer untouched.
    theUsbIF.GetDeviceInfo(index, &info);
    const std::string &chosen = option == VANTU_TEXT_INSTANCE_ID ? info.InstanceId : info.DisplayName;
    if (chosen.empty()) {
        return VANTU_NOT_FOUND;
    }
    // The caller's buffer must hold kTextBufferSize bytes; the text is cut to 255 characters and a
    // zero.
    CopyText(buffer, kTextBufferSize, chosen);
    return VANTU_OK;
}

std::int32_t Library::OpenDevice(std::int32_t index) {
    theUsbIF.SetInterfaceGuid(kProgrammerInterfaceClass);
    theUsbIF.SetInstanceFilter(InstanceFilter());

    // If OpenByIndex fails, hDevice is left not open while the pipe variables keep their earlier
    // handles.
    Release(hDevice);
    hDevice = theUsbIF.OpenByIndex(index);
    if (hDevice == kInvalidHandle) {
        return VANTU_NO_DEVICE;
    }

    Release(hWritePipe);
    hWritePipe = theUsbIF.OpenPath(kWritePipeName);
    if (hWritePipe == kInvalidHandle) {
        return VANTU_NO_WRITE_PIPE;
    }

    Release(hReadPipe);
    hReadPipe = theUsbIF.OpenPath(kReadPipeName);
    if (hReadPipe == kInvalidHandle) {
        return VANTU_NO_READ_PIPE;
    }
    return VANTU_OK;
}

std::int32_t Library::CloseDevice() {
    if (hDevice == kInvalidHandle) {
        return VANTU_CLOSE_NOT_OPEN;
    }
    Release(hDevice);
    return VANTU_OK;
}

std::int32_t Library::DeviceWrite(const void *buffer, std::uint32_t length, std::uint32_t *written,
                                  std::int32_t /*unused*/) {
    return AsTruth(Write(hWritePipe, buffer, length, written));
}

std::int32_t Library::DeviceRead(void *buffer, std::uint32_t length, std::uint32_t *read, std::int32_t /*unused*/) {
    return AsTruth(Read(hReadPipe, buffer, length, read));
}

std::int32_t Library::Write(Handle pipe, const void *buffer, std::uint32_t length, std::uint32_t *written) {
    return Transfer(pipe, buffer, length, written, VANTU_WRITE_FAILED,
                    [&](std::uint32_t *moved) { return platform_->Write(pipe, buffer, length, moved); });
}

std::int32_t Library::Read(Handle pipe, void *buffer, std::uint32_t length, std::uint32_t *read) {
    return Transfer(pipe, buffer, length, read, VANTU_READ_FAILED,
                    [&](std::uint32_t *moved) { return platform_->Read(pipe, buffer, length, moved); });
}

// Resetting to kInvalidHandle makes a second Release of the same variable do nothing, which the
// destructor and OpenDevice rely on.
void Library::Release(Handle &handle) {
    if (handle != kInvalidHandle) {
        platform_->Close(handle);
        handle = kInvalidHandle;
    }
}

}  // namespace vantu
