#pragma once

// One Supertonic-3 chunk: text to samples at the configured rate. The
// duration predictor sets the utterance's length, the text encoder embeds
// the characters, a Gaussian latent of that length (drawn from the system's
// random source, so two runs differ) is refined by the vector estimator
// once per flow-matching step (its output replaces the latent; the step
// reaches the model only as two numbers), and the vocoder renders it.
// Model runs happen in order on the caller's thread; nothing is kept
// between calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/SplitMix64.hpp"
#include "speech/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3Text.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Types.hpp"

namespace vd::speech {

class Supertonic3ModelStore;

namespace Supertonic3MultiArray {

// An array of SHAPE holding VALUES in row-major order. The product of the
// shape (1 for none) must equal the number of values: invalidTensorShape
// (stage "makeFloat32" / "makeInt32") otherwise.
vd::ml::MultiArray makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape);
vd::ml::MultiArray makeInt32(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape);
// Every element as a float, in row-major order, whatever the data type.
std::vector<float> extractFloats(const vd::ml::MultiArray& array);

}  // namespace Supertonic3MultiArray

// The unseeded noise source: a SplitMix64 generator seeded with 64 bits of
// the system's random source, giving uniform floats of 24 random bits.
class Supertonic3SystemRandom {
public:
    Supertonic3SystemRandom();
    // In [A, B): A + (B - A) x bits / 2^24, drawn again when that rounds to B.
    float uniform(float a = 0.0f, float b = 1.0f);

private:
    SplitMix64 generator_;
};

namespace Supertonic3LatentSampler {

struct NoisyLatent {
    // batch x channels x length values, batch outermost.
    std::vector<float> noise;
    // batch rows of length values: 1 inside each item's own length.
    std::vector<float> mask;
    std::int64_t batch = 0;
    std::int64_t channels = 0;
    std::int64_t length = 0;
};

// One item per duration (seconds): length ceil(trunc(duration x rate) /
// (baseChunkSize x chunkCompress)) frames, the longest setting the length;
// channels latentDim x chunkCompress; standard normal noise by Box-Muller
// from pairs of RNG's uniforms in [0, 1), zero beyond each item's length.
// A duration that gives no sample count (not finite, negative, beyond a
// 64-bit count) or a latent of more than 2^28 values: inferenceFailed,
// stage "duration_predictor", naming it.
NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, int sampleRate, int baseChunkSize, int chunkCompress,
                              int latentDim, const std::function<float()>& rng);
// One row of MAX_LEN values per length: 1 for the first min(length,
// MAX_LEN), 0 after.
std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

}  // namespace Supertonic3LatentSampler

class Supertonic3Synthesizer {
public:
    struct Result {
        std::vector<float> samples;
        // Seconds: the predicted duration after speed scaling.
        float duration = 0;
    };

    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor);

    // TEXT (one chunk) in LANGUAGE with STYLE, TOTAL_STEPS (0 or more)
    // flow-matching steps, durations divided by SPEED (at least 0.05). The
    // token is checked between steps.
    Result infer(const std::string& text, const std::string& language, const Supertonic3DadezStyle& style,
                 int totalSteps, float speed, const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

    // MODEL run on INPUTS; a failure is inferenceFailed for STAGE.
    static vd::ml::DictionaryFeatureProvider predict(const std::string& stage, vd::ml::Model& model,
                                                     const vd::ml::DictionaryFeatureProvider& inputs);
    // ARRAY as float32 of SHAPE: ARRAY itself when it already is;
    // invalidTensorShape (stage "vector_estimator") when the counts differ.
    static vd::ml::MultiArray reshape(const vd::ml::MultiArray& array, const std::vector<std::int64_t>& shape);
    // The builders, their failure as invalidTensorShape for stage "tensor".
    static vd::ml::MultiArray makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape);
    static vd::ml::MultiArray makeInt32(const std::vector<std::int32_t>& values,
                                        const std::vector<std::int64_t>& shape);

private:
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
};

}  // namespace vd::speech
