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
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "vantu: %s\n", line);
}

}  // namespace vantu
