// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantu {

bool Tracing() {
    const char *value = std::getenv(kTraceVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void Trace(const char *format, ...) {
    if (!Tracing()) return;
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // A longer line ends at its last whole UTF-8 character and says it was
    // cut, so a terminal never shows half a character of a serial or a path.
    if (length >= static_cast<int>(sizeof line)) {
        static constexpr char kCut[] = "...";
        std::size_t end = sizeof line - sizeof kCut;
        while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
        std::memcpy(line + end, kCut, sizeof kCut);
    }
    std::fprintf(stderr, "vantu: %s\n", line);
}

}  // namespace vantu
