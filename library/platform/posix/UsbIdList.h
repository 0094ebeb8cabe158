// SPDX-License-Identifier: LGPL-2.1-or-later
// Which USB devices are programmers, and how a USB member is named and
// ordered. Pure functions: UsbMembers gathers the inputs (environment, file,
// sysfs) and docs/usb.md states the rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantu::usb {

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;

    friend bool operator==(const UsbId &, const UsbId &) = default;
};

// The id the simulator announces, always in the list unless VANTU_USB_IDS replaces it.
inline constexpr UsbId kBuiltInId{0x1209, 0x4b51};

inline constexpr const char *kIdsVariable = "VANTU_USB_IDS";
inline constexpr const char *kIdsFileVariable = "VANTU_USB_IDS_FILE";
inline constexpr const char *kIdsFile = "/etc/vantu/usb-ids";

// `vvvv:pppp`, four hex digits each in either case, blanks around it allowed.
std::optional<UsbId> ParseUsbId(std::string_view text);

struct IdList {
    std::vector<UsbId> ids;
    std::vector<std::string> skipped;  // the malformed items, as written
};

// A comma-separated list, as VANTU_USB_IDS holds it.
IdList ParseIdItems(std::string_view text);

// The lines of an id file: one id a line, `#` starts a comment, blank lines
// allowed, a UTF-8 byte-order mark at the start ignored.
IdList ParseIdFile(std::string_view content);

// The lines of `content` up to its last line end: what is left of an id
// file read no further than a limit, without a line cut short.
std::string_view WholeLines(std::string_view content);

// The id list: `variable` (VANTU_USB_IDS) when set and not empty, else the
// built-in id followed by the lines of `fileContent` (absent: no file).
IdList ChooseIds(const char *variable, const std::optional<std::string> &fileContent);

bool Contains(const std::vector<UsbId> &ids, UsbId id);

// Where a device sits: its bus and the port numbers from the root hub down.
struct PortLocation {
    unsigned bus = 0;
    std::vector<unsigned> ports;
};

// Bus first, then the port path number by number; a path that is a prefix
// of another comes first.
bool PortOrderLess(const PortLocation &a, const PortLocation &b);

// The location as Linux names the device in sysfs: `1-2.3`, or `usb1` for
// the root hub of bus 1.
std::string LocationName(const PortLocation &location);

// The longest instance a member can have: its pipe paths (device path,
// `/PIPE01`) must fit in 255 characters, and the rest of them takes 68.
inline constexpr std::size_t kMaxInstanceLength = 255 - 7 - (23 + 38);

// The longest start of `text` of at most `limit` bytes that does not end
// inside a UTF-8 character.
std::string_view Utf8Prefix(std::string_view text, std::size_t limit);

// The serial number with `#`, `/` and `\` made `_`; the location name when
// the serial is empty. A serial longer than kMaxInstanceLength bytes is
// shortened to its start, `~` and the first 32 hex digits of the SHA-256 of
// the whole serial, kMaxInstanceLength bytes at most.
std::string InstanceName(std::string_view serial, const PortLocation &location);

}  // namespace vantu::usb
