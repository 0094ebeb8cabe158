// SPDX-License-Identifier: GPL-3.0-or-later
// Where the device registry lives, as the library and the servers both find it.
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "DeviceRegistry.h"
#include "ScopedVariable.h"

namespace {

namespace registry = vantu::registry;

TEST(DeviceRegistry, TheRootIsBelowAnAbsoluteRuntimeFolderElseInTmp) {
    const std::string fallback = "/tmp/vantu-" + std::to_string(getuid());
    const struct {
        const char *runtime;
        std::string root;
    } cases[] = {
        {"/run/user/1000", "/run/user/1000/vantu"},
        {"", fallback},
        {"run/user/1000", fallback},
        {"./here", fallback},
        {"~/runtime", fallback},
    };
    for (const auto &c : cases) {
        const ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(registry::RootFolder(), c.root) << '"' << c.runtime << '"';
    }
}

}  // namespace
