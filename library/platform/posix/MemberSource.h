// One source of present members for the POSIX backend. The backend offers
// the members of all its sources as one set, source after source, and opens
// their paths alike.
#pragma once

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

}  // namespace vantu
