#pragma once

// Helpers the PocketTTS tests share: the payload of a processing failure,
// seeded Gaussian values and their raw little-endian bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/ModelStateBuffers.hpp"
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

// The what() of the PocketTTSError of CODE that CALL throws; a test failure
// and "" when it throws nothing.
inline std::string pocketErrorText(const std::function<void()>& call, vd::speech::PocketTTSError::Code code) {
    try {
        call();
    } catch (const vd::speech::PocketTTSError& e) {
        EXPECT_EQ(e.code(), code) << e.what();
        return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// A model state whose buffers the test lays out (contiguous, strided, of
// any type or size).
class BufferedTestState : public vd::ml::BufferedModelState {
public:
    std::map<std::string, vd::ml::MultiArray> buffers;
    std::vector<std::string> bufferNames() const override {
        std::vector<std::string> names;
        for (const auto& entry : buffers) names.push_back(entry.first);
        return names;
    }
    vd::ml::MultiArray buffer(const std::string& name) override {
        const auto found = buffers.find(name);
        if (found == buffers.end()) throw vd::ml::ModelError(vd::ml::ModelErrorCode::missingInput, name);
        return found->second;
    }
};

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
