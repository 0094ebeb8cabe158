// SPDX-License-Identifier: LGPL-2.1-or-later
// The programmer's device interface class: the one identifier that the
// library asks the system for and that names the device registry's class
// folder. Portable: the Win32 backend uses it too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantu::registry {

// A device interface class identifier in the standard 16-byte layout.
struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// The class served by the programmer's driver.
inline constexpr Guid kProgrammerInterfaceClass = {
    0x37538c66, 0x9584, 0x42d3, {0x96, 0x32, 0xeb, 0xad, 0x0a, 0x23, 0x0d, 0x13}};

// Length of a GUID's registry form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
inline constexpr std::size_t kGuidTextLength = 38;

// The registry form of `guid`, lower-case hex, zero-ended.
constexpr std::array<char, kGuidTextLength + 1> GuidText(const Guid &guid) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<char, kGuidTextLength + 1> text{};
    std::size_t at = 0;
    auto put = [&](std::uint32_t value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text[at++] = kDigits[(value >> shift) & 0xF];
    };
    text[at++] = '{';
    put(guid.data1, 8);
    text[at++] = '-';
    put(guid.data2, 4);
    text[at++] = '-';
    put(guid.data3, 4);
    text[at++] = '-';
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == 2) text[at++] = '-';
        put(guid.data4[i], 2);
    }
    text[at++] = '}';
    return text;
}

inline constexpr std::array<char, kGuidTextLength + 1> kProgrammerInterfaceClassText =
    GuidText(kProgrammerInterfaceClass);

// Name of the class folder: the programmer's interface class.
inline constexpr const char *kClassFolderName = kProgrammerInterfaceClassText.data();

}  // namespace vantu::registry
