// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceWriteSeam.h"

#include <utility>

#include "Vantu.h"

namespace {

// Counts the device writes still to go before pendingAction runs.
int writesToGo = 0;
std::function<void()> pendingAction;

}  // namespace

void BeforeDeviceWrite(int count, std::function<void()> action) {
    writesToGo = count;
    pendingAction = std::move(action);
}

void ForgetDeviceWriteAction() {
    writesToGo = 0;
    pendingAction = nullptr;
}

extern "C" {

int32_t __real_Vantu_DeviceWrite(const void *buffer, uint32_t length, uint32_t *written, int32_t unused);

int32_t __wrap_Vantu_DeviceWrite(const void *buffer, uint32_t length, uint32_t *written, int32_t unused) {
    // A count of 1 fires on the next write. The action is taken out before it is called, so it
    // runs once even if it writes again.
    if (pendingAction && --writesToGo == 0) std::exchange(pendingAction, nullptr)();
    return __real_Vantu_DeviceWrite(buffer, length, written, unused);
}

}  // extern "C"
