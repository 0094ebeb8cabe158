// SPDX-License-Identifier: LGPL-2.1-or-later
// A device registry of the calling process's own, for tests, benchmarks and
// fuzzers: while it lives, XDG_RUNTIME_DIR points at a fresh folder, so
// neither a simulator a person is running nor a parallel process is seen,
// and no real programmer either.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <stdlib.h>

namespace vantu::registry {

class ScopedRegistryRoot {
public:
    // Makes /tmp/<prefix>-XXXXXX and points XDG_RUNTIME_DIR at it. Made()
    // is false when the folder can't be made; nothing is changed then.
    explicit ScopedRegistryRoot(const std::string &prefix) {
        std::string folder = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr) return;
        if (const char *before = std::getenv(kVariable)) before_ = before;
        folder_ = std::move(folder);
        setenv(kVariable, folder_.c_str(), 1);
    }

    // Removes the folder with all that is left in it, and puts XDG_RUNTIME_DIR back.
    ~ScopedRegistryRoot() {
        if (folder_.empty()) return;
        if (before_) {
            setenv(kVariable, before_->c_str(), 1);
        } else {
            unsetenv(kVariable);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    ScopedRegistryRoot(const ScopedRegistryRoot &) = delete;
    ScopedRegistryRoot &operator=(const ScopedRegistryRoot &) = delete;

    bool Made() const {
        return !folder_.empty();
    }
    const std::string &Folder() const {
        return folder_;
    }

private:
    static constexpr const char *kVariable = "XDG_RUNTIME_DIR";

    std::string folder_;
    std::optional<std::string> before_;
};

}  // namespace vantu::registry
