// SPDX-License-Identifier: LGPL-2.1-or-later
// The served members of the device registry (docs/device-registry.md) as a
// source of members.
#pragma once

#include "MemberSource.h"

namespace vantu {

class RegistryMembers final : public MemberSource {
public:
    // The served folders of the class folder, in byte order of their names.
    std::vector<std::string> PresentMembers(const Guid &interfaceClass) override;

    // The first line of the member's FriendlyName or DeviceDesc file.
    bool Property(const std::string &devicePath, DeviceProperty property, TextBuffer &text) override;
};

}  // namespace vantu
