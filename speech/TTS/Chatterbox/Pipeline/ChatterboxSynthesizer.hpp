#pragma once

// One multilingual Chatterbox synthesis: the text's ids after the voice's
// conditioning through one prefill pass (a conditional and an
// unconditional row for guidance), speech tokens sampled one by one
// against the decode model's float16 cache, then the flow model's mel
// spectrogram and the vocoder's samples, with a silent lead-in and a
// raised-cosine fade-in. All randomness comes from one SplitMix64 started
// at the request's seed: one draw per sampled token, then the flow noise,
// the vocoder's phases and its noise. Sizes come from the geometry the
// model set was exported with. Runs on the caller's thread; the token is
// checked between decode steps.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/SplitMix64.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxModels.hpp"
#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"

namespace vd::speech {

class ChatterboxSynthesizer {
public:
    using Result = ChatterboxSynthesis;

    ChatterboxSynthesizer(const ChatterboxModels& models, const ChatterboxGeometry& geometry);

    Result synthesize(const std::string& text, const ChatterboxRequest& request,
                      const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

private:
    const ChatterboxModels& models_;
    ChatterboxGeometry geometry_;
};

// One token drawn from LOGITS (changed in place): repetition penalty over
// the distinct tokens of GENERATED, temperature, softmax, min-p, top-p, then
// one uniform of RNG walked over the probabilities. processingFailed when
// no probability stays above 0 (logits that are all NaN).
std::int64_t chatterboxSample(std::span<float> logits, std::span<const std::int64_t> generated, float temperature,
                              float repetitionPenalty, float minP, float topP, SplitMix64& rng);

}  // namespace vd::speech
