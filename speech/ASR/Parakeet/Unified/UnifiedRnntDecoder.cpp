/*
 * Turns encoder frames into tokens with two models: the prediction network, run by runDecoder,
 * summarises the tokens so far, and the joint model picks a token for one frame from that summary.
 * decode loops over frames and symbols, reusing the summary until a non-blank token appears.
 * Between calls the object keeps only the last token and the state that was fed with it, so
 * consecutive windows must be decoded in stream order, with reset before a new stream.
 */
#include "speech/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"

#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/ModelOutputIds.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedFeatures.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"

namespace vd::speech::unified {

using vd::ml::DataType;
using vd::ml::MultiArray;

// The zero states are built from config_, so config_ must stay declared before hState_ and cState_
// in the class; members are initialised in declaration order. The blank id stands in for the
// previous token while nothing has been emitted.
UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<vd::ml::Model> decoderModel,
                                       std::shared_ptr<vd::ml::Model> jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(std::move(config)),
      hState_(zeroState()),
      cState_(zeroState()),
      lastToken_(static_cast<std::int32_t>(config_.blank())) {}

MultiArray UnifiedRnntDecoder::zeroState() const {
    MultiArray state({config_.decoderLayers, 1, config_.decoderHidden}, DataType::float32);
    vd::ml::fill(state, 0);
    return state;
}

void UnifiedRnntDecoder::reset() {
    hState_ = zeroState();
    cState_ = zeroState();
    lastToken_ = static_cast<std::int32_t>(config_.blank());
}

std::tuple<MultiArray, MultiArray, MultiArray> UnifiedRnntDecoder::runDecoder(std::int32_t token, const MultiArray& h,
                                                                              const MultiArray& c) {
    MultiArray targets({1, 1}, DataType::int32);
    targets.dataAs<std::int32_t>()[0] = token;
    MultiArray targetLength({1}, DataType::int32);
    targetLength.dataAs<std::int32_t>()[0] = 1;
    const UnifiedDecoderFeatureProvider input(h, c, targets, targetLength);
    const auto output = decoderModel_->predict(input);
    auto decoder = output.multiArray("decoder");
    auto hOut = output.multiArray("h_out");
    auto cOut = output.multiArray("c_out");
    // All three outputs are needed: the first feeds the joint model, the other two are the state
    // for the token after this one.
    if (!decoder || !hOut || !cOut) throw ASRError::processingFailed("Unified decoder failed");
    return {*decoder, *hOut, *cOut};
}

MultiArray UnifiedRnntDecoder::extractEncoderStep(const MultiArray& encoded, std::int64_t timeIndex) {
    return frameStep(encoded, timeIndex);
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MultiArray& encoded, std::int64_t frameBegin,
                                                                     std::int64_t frameEnd,
                                                                     std::int64_t globalFrameOffset) {
    std::int32_t token = lastToken_;
    MultiArray h = hState_;
    MultiArray c = cState_;
    // Invariant of the loop: h and c are the state that went in with token, while hNext and cNext
    // are what came out. This runs even for an empty frame range, which then stores the same token
    // and state again.
    auto [g, hNext, cNext] = runDecoder(token, h, c);

    std::vector<Emission> emissions;
    for (std::int64_t t = frameBegin; t < frameEnd; ++t) {
        const MultiArray step = extractEncoderStep(encoded, t);
        std::int64_t symbols = 0;
        // One frame may yield several tokens; the cap ends the frame even if the joint model never
        // answers blank.
        while (symbols < config_.maxSymbolsPerFrame) {
            const UnifiedJointDecisionFeatureProvider input(step, g);
            const auto output = jointDecisionModel_->predict(input);
            const auto tokenId = output.multiArray("token_id");
            if (!tokenId) throw ASRError::processingFailed("Unified joint decision missing token_id");
            const auto k = wholeInt32Output(*tokenId, "token_id");
            // Blank moves on to the next frame and leaves g untouched, as the prediction network
            // advances on emitted tokens only.
            if (k == config_.blank()) break;
            const auto prob = output.multiArray("token_prob");
            const float p = prob ? static_cast<float>(prob->get(0)) : 0.0f;
            // Local frame 3 with a global offset of 100 is reported as frame 103. A missing
            // probability becomes 0 and does not fail the call.
            emissions.push_back(Emission{k, t + globalFrameOffset, p});
            h = hNext;
            c = cNext;
            token = k;
            std::tie(g, hNext, cNext) = runDecoder(k, h, c);
            ++symbols;
        }
    }
    // The state stored is the one that was fed together with the last token,
    // so the next call recomputes the prediction network's output for it.
    lastToken_ = token;
    // The members change only here, after every model call has succeeded, which is why an
    // exception cannot leave a half-advanced state.
    hState_ = h;
    cState_ = c;
    return emissions;
}

}  // namespace vd::speech::unified
