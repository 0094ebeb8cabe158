// SPDX-License-Identifier: GPL-3.0-or-later
// Names the instances of a table-driven test after the `name` field of its
// case, and prints a case as that name wherever gtest shows a parameter
// (test lists, failures), so a case is known by its name alone.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
        return info.param.name;
    }
};

namespace named_cases {

// gtest looks for a printer beside the printed type: a test file brings this
// one in with `using named_cases::PrintTo;` in the namespace of its cases.
template <typename Case>
requires requires(const Case &c) {
    std::string(c.name);
}
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

}  // namespace named_cases
