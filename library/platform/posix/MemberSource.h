// SPDX-License-Identifier: LGPL-2.1-or-later
// One source of present members for the POSIX backend. The backend offers
// the members of all its sources as one set, source after source. Paths in
// the file system it opens itself (folders and pipes); a source whose
// members are reached otherwise also serves as their MemberDevices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform.h"

namespace vantu {

class MemberSource {
public:
    virtual ~MemberSource() = default;

    // Device paths of the members of `interfaceClass` present now, in this
    // source's order.
    virtual std::vector<std::string> PresentMembers(const Guid &interfaceClass) = 0;

    // A text property of the member at `devicePath` (one this source listed),
    // as a zero-ended text of at most 255 characters; false when it has none.
    virtual bool Property(const std::string &devicePath, DeviceProperty property, TextBuffer &text) = 0;
};

// Opening and transfers for the members of a source that are not reached
// through the file system. Handles it gives out are descriptors no one else
// uses, so they never collide with the platform's own.
class MemberDevices {
public:
    virtual ~MemberDevices() = default;

    // Whether `path` (a device path or a pipe path below one) is this source's.
    virtual bool Owns(const std::string &path) const = 0;

    virtual Handle Open(const std::string &path) = 0;
    virtual bool Write(Handle handle, const void *buffer, std::uint32_t length, std::uint32_t *moved) = 0;
    virtual bool Read(Handle handle, void *buffer, std::uint32_t length, std::uint32_t *moved) = 0;
    virtual void Close(Handle handle) = 0;
};

}  // namespace vantu
