// SPDX-License-Identifier: GPL-3.0-or-later
// The exit statuses of kestro, which scripts test (see docs/cli.md).
#pragma once

enum class ExitStatus : int {
    Success = 0,
    Failed = 1,        // the routine failed, the programmer vanished, a bad id, an image that cannot be written
    Usage = 2,         // bad usage, or a file that cannot be read or written
    NoProgrammer = 3,  // none present, the named one absent, or it cannot be opened
    Differs = 4,       // the chip differs from the file, or is not blank
    Interrupted = 130  // SIGINT or SIGTERM: stopped after the current unit
};

inline int Code(ExitStatus status) {
    return static_cast<int>(status);
}
