#pragma once

// A recogniser's load over its own vocabulary file with one more entry whose
// id lies past 32 bits, on either side: the decoders feed ids back and
// compare them as 32-bit integers, where such an id would wrap onto a real
// token's. Each load must refuse the file, naming it and the id; the same
// folder with its vocabulary as it was loads.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/FakeModelHub.hpp"

namespace vd::test {

inline void expectLoadRefusesIdsBeyond32Bits(const std::filesystem::path& vocabulary,
                                             const std::function<void()>& load) {
    const std::string original = readFile(vocabulary);
    ASSERT_FALSE(original.empty()) << vocabulary;
    for (const char* id : {"4294967297", "2147483648", "-2147483649"}) {
        SCOPED_TRACE(id);
        auto json = nlohmann::json::parse(original);
        json[id] = "\xE2\x96\x81wrapped";
        writeFile(vocabulary, json.dump());
        try {
            load();
            ADD_FAILURE() << "the vocabulary loaded";
        } catch (const std::exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(vocabulary.string()), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("(") + id + ")"), std::string::npos) << message;
        }
    }
    writeFile(vocabulary, original);
    EXPECT_NO_THROW(load());
}

}  // namespace vd::test
