// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh folder for image files, removed with all it holds, and the files'
// bytes: what the tests of kestro-sim's image files and of the program share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

using Bytes = std::vector<std::uint8_t>;

class ImageFolder {
public:
    ImageFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestro-sim-test-XXXXXX").string();
        // Without links, so the path of a file in it is that file's own path.
        if (::mkdtemp(pattern.data()) != nullptr) folder_ = std::filesystem::canonical(pattern);
    }
    ~ImageFolder() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    ImageFolder(const ImageFolder &) = delete;
    ImageFolder &operator=(const ImageFolder &) = delete;

    const std::filesystem::path &Path() const {
        return folder_;
    }
    std::string PathOf(const std::string &name) const {
        return (folder_ / name).string();
    }

    void WriteFile(const std::string &name, const Bytes &bytes) const {
        std::ofstream(PathOf(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static Bytes ReadFile(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path folder_;
};
