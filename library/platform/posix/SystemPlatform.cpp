// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the POSIX library finds its members: the device registry, then USB.
#include <memory>
#include <utility>
#include <vector>

#include "PosixPlatform.h"
#include "RegistryMembers.h"
#include "UsbMembers.h"

namespace vantu {

std::unique_ptr<Platform> CreateSystemPlatform() {
    std::vector<std::unique_ptr<MemberSource>> sources;
    sources.push_back(std::make_unique<RegistryMembers>());
    auto usb = std::make_unique<UsbMembers>();
    std::vector<MemberDevices *> devices{usb.get()};
    sources.push_back(std::move(usb));
    return std::make_unique<PosixPlatform>(std::move(sources), std::move(devices));
}

}  // namespace vantu
