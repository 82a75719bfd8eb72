#pragma once

// Small file helpers shared by the library's tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vd::test {

// The file's bytes; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace vd::test
