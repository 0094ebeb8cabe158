// SPDX-License-Identifier: GPL-3.0-or-later
// Test main for the command-line tests: a QCoreApplication for QProcess, and
// a device registry of this process's own, which the kestro processes it
// starts inherit.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "ScopedRegistryRoot.h"

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const vantu::registry::ScopedRegistryRoot registry("kestro-cli-test");
    if (!registry.Made()) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
