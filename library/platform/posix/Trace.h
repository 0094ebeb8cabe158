// SPDX-License-Identifier: LGPL-2.1-or-later
// Diagnostic lines on stderr while VANTU_TRACE=1, for a technician finding
// out why a programmer is not seen or not opened. Unset, a call costs one
// environment lookup and formats nothing.
#pragma once

namespace vantu {

inline constexpr const char *kTraceVariable = "VANTU_TRACE";

bool Tracing();

// One line "vantu: <text>" on stderr when tracing.
void Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vantu
