// SPDX-License-Identifier: GPL-3.0-or-later
// The least a safe save can do: one write into a new file beside the old
// one, on the disk when the call returns, and a rename over the old one, as
// the program's saves (QSaveFile's commit) do.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace bench {

// False, with errno set, when a step fails.
bool FloorSave(const std::string &path, std::span<const std::uint8_t> bytes);

}  // namespace bench
