// Names the instances of a table-driven test after the `name` field of its case.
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

namespace case_name {

// Failures and CTest's list of tests show a case by its name rather than by
// its bytes. A test file brings it in with `using case_name::PrintTo;` in the
// namespace of its case types.
template <typename Case>
    requires requires(const Case &c) { c.name; }
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

}  // namespace case_name
