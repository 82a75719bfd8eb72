#pragma once

// Helpers the PocketTTS tests share: the payload of a processing failure,
// seeded Gaussian values and their raw little-endian bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace vd::test::pocket {

// The payload of the PocketTTSError (processingFailed) CALL throws; a test
// failure and "" when it throws nothing.
inline std::string processingMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const vd::speech::PocketTTSError& e) {
        EXPECT_EQ(e.code(), vd::speech::PocketTTSError::Code::processingFailed) << e.what();
        return e.payload();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// COUNT seeded Gaussian values of standard deviation SCALE.
inline std::vector<float> gaussian(std::size_t count, std::uint32_t seed, float scale = 1.0f) {
    std::mt19937 engine(seed);
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> values(count);
    for (auto& v : values) v = normal(engine);
    return values;
}

inline std::string rawFloats(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

}  // namespace vd::test::pocket
