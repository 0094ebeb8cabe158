// SPDX-License-Identifier: GPL-3.0-or-later
// Test main for suites that register simulated programmers: each test process
// gets a device registry of its own.
#include <gtest/gtest.h>

#include "ScopedRegistryRoot.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const vantu::registry::ScopedRegistryRoot registry("kestro-test");
    if (!registry.Made()) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
