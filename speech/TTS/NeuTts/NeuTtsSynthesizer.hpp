#pragma once

// One NeuTTS synthesis: the speaker's reference read, the prompt built,
// one prefill pass over the whole prompt, its key/value cache copied into
// the decode model's float16 state, speech tokens drawn one at a time by
// seeded top-k sampling (the end of speech barred for the first tokens),
// their codec codes decoded to samples. All randomness comes from one
// SplitMix64 started at the request's seed, advanced once per drawn token.
// Sizes come from the geometry the model set was exported with. Runs on
// the caller's thread; the token is checked between decode steps.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/SplitMix64.hpp"
#include "speech/TTS/NeuTts/NeuTtsModels.hpp"
#include "speech/TTS/NeuTts/NeuTtsTypes.hpp"

namespace vd::speech {

class NeuTtsSynthesizer {
public:
    using SynthesisError = NeuTtsSynthesisError;

    struct Result {
        std::vector<float> samples;
        // Codes extracted from the drawn tokens, before the codec's cut.
        std::int64_t codeCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        double codecSeconds = 0;
        // Tokens drawn, a final end of speech included.
        std::int64_t decodeSteps = 0;
        std::vector<std::int64_t> tokens;
    };

    NeuTtsSynthesizer(const NeuTtsModels& models, const NeuTtsGeometry& geometry);

    // PromptError unknownSpeaker before any file is read; the reference's
    // file and JSON errors; the prompt's errors; SynthesisError for a
    // sampling value out of range (before any model runs), for outputs that
    // are missing or unusable and when no speech token was drawn; the model
    // layer's errors.
    Result synthesize(const std::string& text, const NeuTtsRequest& request,
                      const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

    // The first min(CODES, maxCodecCodes) codes through the codec.
    std::vector<float> decodeCodes(const std::vector<std::int64_t>& codes) const;

    // An output's values (float16 or float32; missingOutput "unexpected
    // dataType N" for any other type).
    static std::vector<float> floatBuffer(const vd::ml::MultiArray& array);
    // The prefill's caches, layer by layer, into the state's "kv_k_<i>" and
    // "kv_v_<i>" as float16; unusableArray naming a cache too short or a
    // buffer that is missing or of another type or size, before anything
    // is written.
    static void seedState(vd::ml::ModelState& state, const vd::ml::MultiArray& kvK, const vd::ml::MultiArray& kvV,
                          const NeuTtsGeometry& geometry);

    // One index of LOGITS drawn among its K highest scores (never
    // EXCLUDING), weighted by their softmax at TEMPERATURE, with one draw of
    // RNG. Ties and scores that are not numbers do not enter; slots beyond
    // the candidates stay empty and are never drawn. invalidParameter for K
    // below 1 or a temperature that is not finite, noCandidate when no
    // score can enter.
    static std::int64_t sampleTopK(std::span<const float> logits, int k, float temperature,
                                   std::optional<std::int64_t> excluding, SplitMix64& rng);

private:
    const NeuTtsModels& models_;
    NeuTtsGeometry geometry_;
};

}  // namespace vd::speech
