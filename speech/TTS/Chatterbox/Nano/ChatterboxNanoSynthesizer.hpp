#pragma once

// One Chatterbox Nano synthesis: the voice's conditioning, the text's BPE
// ids and the start token through one prefill pass, speech tokens sampled
// one by one against the decode model's float16 cache (temperature, top-k,
// top-p, repetition penalty) until the stop token, three silence tokens
// after them, then the flow model's mel spectrogram and the vocoder's
// samples with a silent lead-in and a raised-cosine fade-in. All
// randomness comes from one SplitMix64 started at the request's seed: one
// draw per sampled token, then the flow noise, the vocoder's phases and its
// noise. Sizes come from the geometry the model set was exported with (the
// output capacity's windows). Runs on the caller's thread; the token is
// checked between decode steps.

#include <cstdint>
#include <span>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/SplitMix64.hpp"
#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"

namespace vd::speech {

class ChatterboxNanoSynthesizer {
public:
    // speechTokenCount and speechTokens include the trailing silence.
    using Result = ChatterboxSynthesis;

    ChatterboxNanoSynthesizer(const ChatterboxNanoModels& models, const ChatterboxGeometry& geometry);

    Result synthesize(const std::string& text, const ChatterboxNanoRequest& request,
                      const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

private:
    const ChatterboxNanoModels& models_;
    ChatterboxGeometry geometry_;
};

// One token drawn from LOGITS (changed in place), in this order:
// temperature (when above 0 and not 1), top-k (the TOP_K-th highest logit
// found by partial selection; lower ones become −∞, ties stay), top-p (the
// most probable tokens whose share first reaches TOP_P stay), the
// repetition penalty over the distinct tokens of GENERATED that are still
// candidates, then one uniform of RNG scaled by the remaining mass and
// walked over it. A logit that is not a number is no candidate.
// processingFailed when no candidate is left.
std::int64_t chatterboxNanoSample(std::span<float> logits, std::span<const std::int64_t> generated, float temperature,
                                  int topK, float topP, float repetitionPenalty, SplitMix64& rng);

}  // namespace vd::speech
