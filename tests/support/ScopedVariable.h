// SPDX-License-Identifier: GPL-3.0-or-later
// An environment variable set for the life of the object and put back after.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <stdlib.h>

class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::string &value) : name_(std::move(name)) {
        if (const char *before = std::getenv(name_.c_str())) before_ = before;
        setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (before_) {
            setenv(name_.c_str(), before_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;
};
