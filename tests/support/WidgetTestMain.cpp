// SPDX-License-Identifier: GPL-3.0-or-later
// Test main for suites that need a QApplication and may register simulated
// programmers: windows go to the offscreen platform unless another is asked
// for, and each test process gets a device registry of its own.
#include <QApplication>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ScopedRegistryRoot.h"

int main(int argc, char **argv) {
    const vantu::registry::ScopedRegistryRoot registry("kestro-test");
    if (!registry.Made()) {
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
