// Where the device registry lives, as the library and the servers both find it.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "DeviceRegistry.h"

namespace {

namespace registry = vantu::registry;

// Sets XDG_RUNTIME_DIR (unsets it for nullptr) while it lives.
class RuntimeDir {
public:
    explicit RuntimeDir(const char *value) {
        if (const char *before = std::getenv(kVariable)) before_ = before;
        if (value != nullptr) {
            setenv(kVariable, value, 1);
        } else {
            unsetenv(kVariable);
        }
    }
    ~RuntimeDir() {
        if (before_) {
            setenv(kVariable, before_->c_str(), 1);
        } else {
            unsetenv(kVariable);
        }
    }
    RuntimeDir(const RuntimeDir &) = delete;
    RuntimeDir &operator=(const RuntimeDir &) = delete;

private:
    static constexpr const char *kVariable = "XDG_RUNTIME_DIR";
    std::optional<std::string> before_;
};

TEST(DeviceRegistry, TheRootIsBelowAnAbsoluteRuntimeFolderElseInTmp) {
    const std::string fallback = "/tmp/vantu-" + std::to_string(getuid());
    const struct {
        const char *runtime;
        std::string root;
    } cases[] = {
        {"/run/user/1000", "/run/user/1000/vantu"},
        {nullptr, fallback},
        {"", fallback},
        {"run/user/1000", fallback},
        {"./here", fallback},
        {"~/runtime", fallback},
    };
    for (const auto &c : cases) {
        const RuntimeDir runtime(c.runtime);
        EXPECT_EQ(registry::RootFolder(), c.root) << (c.runtime != nullptr ? c.runtime : "(unset)");
    }
}

}  // namespace
