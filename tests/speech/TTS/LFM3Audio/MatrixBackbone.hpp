#pragma once

// The stand-in language model of the speech output's parity script, shared
// by the tests that speak with it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <variant>
#include <vector>

#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLanguageModel.hpp"
#include "tests/support/PythonReference.hpp"

namespace vd::test::lfm3 {

// The stand-in backbone of lfm3_speech_parity.py: the prompt gives h0, each
// fed embedding row x the next hidden state tanh(W x) (64-bit sums, rounded
// to 32-bit and then half floats); a token asked for is the end token.
class MatrixBackbone : public vd::speech::LFM3AudioLanguageModel {
public:
    explicit MatrixBackbone(const std::filesystem::path& folder)
        : weight_(vd::test::readNpy(folder / "backbone.npy").values),
          h0_(vd::test::readNpy(folder / "h0.npy").values) {}
    void reset() override {}
    void prepare(std::int64_t) override {}
    vd::speech::LFM3AudioFeedResult feed(const vd::speech::LFM3AudioRows& rows,
                                         const vd::speech::LFM3AudioWant& want) override {
        vd::speech::LFM3AudioFeedResult result;
        if (std::holds_alternative<vd::speech::LFM3AudioWant::Token>(want.value)) {
            result.token = 125014;
            return result;
        }
        result.hidden.resize(2048);
        if (const auto* e = std::get_if<vd::speech::LFM3AudioRows::Embeddings>(&rows.value)) {
            std::vector<double> x(2048);
            for (std::size_t j = 0; j < 2048; ++j) x[j] = vd::ml::halfToFloat(e->values[j]);
            for (std::size_t i = 0; i < 2048; ++i) {
                double sum = 0;
                for (std::size_t j = 0; j < 2048; ++j) sum += weight_[i * 2048 + j] * x[j];
                result.hidden[i] = vd::ml::floatToHalf(static_cast<float>(std::tanh(sum)));
            }
        } else {
            for (std::size_t i = 0; i < 2048; ++i) result.hidden[i] = vd::ml::floatToHalf(static_cast<float>(h0_[i]));
        }
        return result;
    }

private:
    std::vector<double> weight_;
    std::vector<double> h0_;
};

}  // namespace vd::test::lfm3
