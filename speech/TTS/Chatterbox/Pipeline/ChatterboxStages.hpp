#pragma once

// What both Chatterbox synthesizers share once their speech tokens are
// sampled: the flow model (the voice's prompt tokens and the new ones, with
// seeded noise over the frames they fill) and the vocoder (the new mel
// frames moved to the front, seeded phases and noise over the whole window,
// the samples trimmed to the frames with a silent lead-in and a
// raised-cosine fade-in), the result record with its timing line, and the
// checks on what a model returns. Windows come from the geometry; failures
// are ChatterboxError processingFailed.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "speech/Shared/SplitMix64.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"

namespace vd::speech {

// One synthesis.
struct ChatterboxSynthesis {
    std::vector<float> samples;
    // Speech tokens handed to the flow model.
    std::int64_t speechTokenCount = 0;
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    // Tokens sampled, the stop token included (or the step limit).
    std::int64_t decodeSteps = 0;
    double flowSeconds = 0;
    double vocoderSeconds = 0;
    // The tokens handed to the flow model after the voice's prompt.
    std::vector<std::int32_t> speechTokens;
};

namespace ChatterboxStages {

// "Synthesized 2.40s (60 tokens): prefill 35ms, decode 9.8ms/token, flow
// 120ms, vocoder 80ms".
std::string timingLine(const ChatterboxSynthesis& synthesis);

// NAME's value, which must be finite, else processingFailed "NAME must be
// finite (got VALUE)".
void requireFinite(float value, const char* name);

// A one-element int32 array, as every stage takes its lengths.
using vd::speech::int32Scalar;

// The prefill positions COND_ROWS of conditioning, the text's IDS and FRAMING
// rows after them fill: textTooLong (the ids' count, the window less the
// conditioning and the framing) beyond the window, processingFailed for an
// id outside the TEXT_ROWS of the text table.
std::int64_t prefillLength(std::span<const std::int64_t> ids, std::int64_t condRows, std::int64_t framing,
                           std::int64_t textRows, const ChatterboxGeometry& geometry);

// OUTPUT's values, at least MINIMUM of them, else processingFailed "WHAT
// holds N values, expected at least MINIMUM".
std::vector<float> outputValues(const vd::ml::MultiArray& output, std::int64_t minimum, const std::string& what);

// A fresh state of DECODE holding the prefill's cache KV_K and KV_V, layer
// by layer in float16 (ChatterboxMLSupport::seedState over the geometry's
// layers).
std::shared_ptr<vd::ml::ModelState> seededState(vd::ml::Model& decode, const vd::ml::MultiArray& kvK,
                                                const vd::ml::MultiArray& kvV, const ChatterboxGeometry& geometry);

// OUT filled with Gaussian draws of RNG in order (two uniforms each, the
// first kept at 1e-12 or above), as one draw after another would give
// them; a long run is made in pieces on the executor. RNG ends where the
// last draw leaves it.
void fillGaussians(SplitMix64& rng, std::span<float> out);

// The flow's mel frames for the voice's prompt tokens followed by
// SPEECH_TOKENS; one Gaussian draw of RNG for each of the 2 × tokens
// frames of every channel. "flow output missing" without "mel".
vd::ml::MultiArray runFlow(vd::ml::Model& flow, const ChatterboxTables::Dadez& dadez,
                           std::span<const std::int32_t> speechTokens, const ChatterboxGeometry& geometry,
                           SplitMix64& rng);

// The samples of MEL_FRAMES frames after the prompt's own (2 × PROMPT_TOKENS)
// in the flow's MEL: eight phases, then noise over every harmonic of the
// whole window; at most MEL_FRAMES × samples per frame come back, the first
// frame's worth silent and the second's faded in. "vocoder output missing"
// without "audio".
std::vector<float> runVocoder(vd::ml::Model& vocoder, const vd::ml::MultiArray& mel, std::int64_t melFrames,
                              std::int64_t promptTokens, const ChatterboxGeometry& geometry, SplitMix64& rng);

}  // namespace ChatterboxStages
}  // namespace vd::speech
