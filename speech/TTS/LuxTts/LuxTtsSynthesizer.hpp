#pragma once

// One LuxTTS pass: the prompt's transcript ids, the ids of the text, the
// prompt as 24 kHz mono samples, a speed and a seed become 48 kHz samples of
// the text in the prompt's voice. Three models run in order: the text
// encoder (token embeddings), the flow-matching decoder (four solver steps
// from seeded noise to log-mel features, conditioned on the prompt's log-mel
// and on per-frame token embeddings) and the vocoder of the smallest bucket
// that holds the generated frames. No model predicts durations: the
// generated length follows the prompt's frames per token.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/LuxTts/LuxTtsTypes.hpp"

namespace vd::speech {

class LuxTtsModelStore;

// The prompt's log-mel: reflection-padded 1,024-point frames every 256
// samples at 24 kHz, periodic Hann window, DFT magnitude, a 100-band HTK
// filter bank without area normalisation, floored at 1e-7, natural log.
class LuxTtsMelExtractor {
public:
    LuxTtsMelExtractor();
    ~LuxTtsMelExtractor();
    LuxTtsMelExtractor(LuxTtsMelExtractor&&) noexcept;

    // (sampleCount + 128) / 256.
    static int frameCount(int sampleCount);
    // Frame-major values, 100 per frame; empty when AUDIO gives no frame.
    std::vector<float> extract(std::span<const float> audio);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace LuxTtsSolver {
// promptFrames + ceil(promptFrames / promptTokenCount * textTokenCount / speed).
int featuresLength(int promptFrames, int promptTokenCount, int textTokenCount, double speed);
// NUM_STEPS + 1 times s*u / ((s - 1)*u + 1), u = j / NUM_STEPS.
std::vector<double> timeSteps(int numSteps, double tShift);
// Frame -> token index: FEATURES_LENGTH / TOKENS_COUNT frames per token, the
// rest on the pad slot (index TOKENS_COUNT). LuxTtsError degenerateDuration
// when a token would get no frame.
std::vector<int> tokensIndex(int tokensCount, int featuresLength);
std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast);
// The seeded Gaussian noise of a pass (SplitMix64, Box-Muller).
std::vector<float> noise(std::uint64_t seed, std::size_t count);
}  // namespace LuxTtsSolver

// Rows of a model output read through its strides: ROW_COUNT rows of
// ROW_LENGTH floats into DESTINATION. Any other layout or element type fails
// with LuxTtsError inferenceFailed (STAGE, "unexpected output layout: …").
void luxTtsCopyRows(const vd::ml::MultiArray& output, std::vector<float>& destination, int rowCount, int rowLength,
                    const std::string& stage);

class LuxTtsSynthesizer {
public:
    explicit LuxTtsSynthesizer(LuxTtsModelStore& store);

    LuxTtsSynthesisResult synthesize(const std::vector<int>& promptTokenIds, const std::vector<int>& textTokenIds,
                                     std::span<const float> promptAudio24k, float speed, std::uint64_t seed) const;

private:
    AppLogger logger_{"LuxTtsSynthesizer"};
    LuxTtsModelStore& store_;
};

// A float as the messages print it ("1.0", "0.9", "nan").
std::string luxTtsDescribe(float value);

}  // namespace vd::speech
