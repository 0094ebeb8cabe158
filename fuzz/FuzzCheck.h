// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzz targets' invariant check: a violated invariant is a finding, so it
// stops the fuzzer the way a sanitizer report does and the input is kept.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
