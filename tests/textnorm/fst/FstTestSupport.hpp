#pragma once

// Shared by the grammar tests: grammars loaded from OpenFst-written bytes,
// temporary files, and the libfst-tools peer.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/FstGrammars.hpp"
#include "textnorm/fst/grammar.hpp"

namespace vd::textnorm::fst::test {

inline std::span<const std::uint8_t> asBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The grammar of OpenFst binary BYTES, gzipped and loaded as a member is;
// fails the test when it does not load.
inline std::shared_ptr<const Grammar> loaded(const std::string& bytes) {
    const std::string member = vd::test::gzipMember(bytes, "test.fst");
    auto result = load_gz(asBytes(member));
    if (auto* reason = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << "grammar refused: " << *reason;
        return nullptr;
    }
    return std::get<std::shared_ptr<const Grammar>>(result);
}

// The reason load_gz gives for MEMBER, or "" when it loads.
inline std::string refusal(const std::string& member) {
    auto result = load_gz(asBytes(member));
    if (auto* reason = std::get_if<std::string>(&result)) return *reason;
    return "";
}

// A fresh file below the test's temporary folder holding BYTES.
inline std::filesystem::path tempFile(const std::string& name, const std::string& bytes) {
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return path;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vd::textnorm::fst::test
