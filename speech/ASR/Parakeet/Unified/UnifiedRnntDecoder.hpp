#pragma once

// Greedy RNN-transducer decoding of the unified encoder's output over the
// prediction network ("decoder") and the single-step joint network, which
// returns the arg-max token and its probability. The prediction network's
// state and the last token carry over from one call to the next, so a
// stream can be decoded window by window. Not synchronised: used inside its
// owning recogniser only.

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

namespace vd::speech::unified {

class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0;  // local frame + global offset
        float prob = 0;
        friend bool operator==(const Emission&, const Emission&) = default;
    };

    UnifiedRnntDecoder(std::shared_ptr<vd::ml::Model> decoderModel, std::shared_ptr<vd::ml::Model> jointDecisionModel,
                       UnifiedConfig config);

    void reset();

    // Decodes local frames [frameBegin, frameEnd) of ENCODED ([1, hidden, T]
    // float32). A failure leaves the state as it was when the call began.
    std::vector<Emission> decode(const vd::ml::MultiArray& encoded, std::int64_t frameBegin, std::int64_t frameEnd,
                                 std::int64_t globalFrameOffset);

    std::int32_t lastToken() const noexcept { return lastToken_; }
    const vd::ml::MultiArray& hState() const noexcept { return hState_; }
    const vd::ml::MultiArray& cState() const noexcept { return cState_; }
    const UnifiedConfig& config() const noexcept { return config_; }

private:
    vd::ml::MultiArray zeroState() const;
    std::tuple<vd::ml::MultiArray, vd::ml::MultiArray, vd::ml::MultiArray> runDecoder(std::int32_t token,
                                                                                      const vd::ml::MultiArray& h,
                                                                                      const vd::ml::MultiArray& c);
    static vd::ml::MultiArray extractEncoderStep(const vd::ml::MultiArray& encoded, std::int64_t timeIndex);

    std::shared_ptr<vd::ml::Model> decoderModel_;
    std::shared_ptr<vd::ml::Model> jointDecisionModel_;
    UnifiedConfig config_;
    vd::ml::MultiArray hState_;
    vd::ml::MultiArray cState_;
    std::int32_t lastToken_;
};

}  // namespace vd::speech::unified
