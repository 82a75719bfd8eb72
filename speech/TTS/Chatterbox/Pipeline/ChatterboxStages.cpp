/*
 * Runs the stages around the token loop: checking the prefill's size, seeding the decoder's cache,
 * then tokens to mel frames to samples. runFlow's mel goes straight into runVocoder, which needs
 * the same geometry and the same number of prompt tokens to find where the new frames start. Both
 * draw from the caller's generator, so the order and number of draws are part of the result for a
 * given seed. Sizes are checked before the raw copies into model arrays that depend on them.
 */
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/exec/TaskGroup.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/text/CFormat.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"

namespace vd::speech::ChatterboxStages {
namespace {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

// The 32-bit float one unit below the one nearest to π, as the vocoder's
// phases and the fade-in use it.
constexpr float kPi = 3.1415925f;
// The logarithm's argument of a Gaussian draw is kept at this or above.
constexpr double kGaussianFloor = 1e-12;
// Draws a piece of a long run of noise holds: a few tens of milliseconds.
constexpr std::size_t kGaussianPiece = std::size_t{1} << 19;

[[noreturn]] void failed(const std::string& message) { throw ChatterboxError::processingFailed(message); }

}  // namespace

// Durations in whole milliseconds are cut, not rounded, and a decodeSteps of 0 divides by 1. At
// 24000 samples a second, 57600 samples print as 2.40s.
std::string timingLine(const ChatterboxSynthesis& s) {
    const double steps = static_cast<double>(std::max<std::int64_t>(s.decodeSteps, 1));
    const auto ms = [](double seconds) { return std::to_string(static_cast<long long>(seconds * 1000)); };
    return "Synthesized " + formatFixed(static_cast<double>(s.samples.size()) / 24000.0, 2) + "s (" +
           std::to_string(s.speechTokenCount) + " tokens): prefill " + ms(s.prefillSeconds) + "ms, decode " +
           formatFixed(s.decodeSeconds * 1000 / steps, 1) + "ms/token, flow " + ms(s.flowSeconds) + "ms, vocoder " +
           ms(s.vocoderSeconds) + "ms";
}

void requireFinite(float value, const char* name) {
    if (std::isfinite(value)) return;
    failed(std::string(name) + " must be finite (got " + vd::text::formatC("%g", static_cast<double>(value)) + ")");
}

// A prompt that exactly fills the window passes: 34 conditioning rows, 50 ids and 2 framing rows
// need 86. The length is tested before the ids, so an overlong text reports textTooLong even if it
// also holds a bad id. The id check keeps later row lookups in the text table within its rows.
std::int64_t prefillLength(std::span<const std::int64_t> ids, std::int64_t condRows, std::int64_t framing,
                           std::int64_t textRows, const ChatterboxGeometry& g) {
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t length = condRows + n + framing;
    if (length > g.prefillLength) throw ChatterboxError::textTooLong(n, g.prefillLength - framing - condRows);
    for (const auto id : ids) {
        if (id < 0 || id >= textRows) failed("text id " + std::to_string(id) + " outside the text table");
    }
    return length;
}

// More values than the minimum are accepted and returned whole; callers index by their own layout,
// and the minimum is what keeps those reads inside the buffer.
std::vector<float> outputValues(const MultiArray& output, std::int64_t minimum, const std::string& what) {
    auto v = ChatterboxMLSupport::floatBuffer(output);
    if (static_cast<std::int64_t>(v.size()) < minimum) {
        failed(what + " holds " + std::to_string(v.size()) + " values, expected at least " + std::to_string(minimum));
    }
    return v;
}

std::shared_ptr<vd::ml::ModelState> seededState(vd::ml::Model& decode, const MultiArray& kvK, const MultiArray& kvV,
                                                const ChatterboxGeometry& g) {
    auto state = decode.makeState();
    if (!state) failed("decode model made no state");
    ChatterboxMLSupport::seedState(*state, kvK, kvV, g.layerCount, g.layerElements());
    return state;
}

// The result must not depend on whether the run is split, so each piece works on its own copy of
// the generator, moved to where sequential drawing would have reached. For 1,200,000 draws the
// pieces start at 0, 524,288 and 1,048,576, and the last one holds 151,424.
void fillGaussians(SplitMix64& rng, std::span<float> out) {
    if (out.size() <= kGaussianPiece) {
        for (auto& v : out) v = rng.nextGaussian(kGaussianFloor);
        return;
    }
    // Each draw takes two steps of the generator, so a piece starting at
    // draw FIRST starts 2 × FIRST steps on.
    const SplitMix64 start = rng;
    vd::exec::TaskGroup<bool> pieces;
    for (std::size_t first = 0; first < out.size(); first += kGaussianPiece) {
        // The tasks write disjoint ranges of out, so they need no lock. They hold start by
        // reference, so it has to outlive them.
        pieces.spawn([&start, out, first] {
            SplitMix64 local = start.after(2 * static_cast<std::uint64_t>(first));
            const std::size_t end = std::min(out.size(), first + kGaussianPiece);
            for (std::size_t i = first; i < end; ++i) out[i] = local.nextGaussian(kGaussianFloor);
            return true;
        });
    }
    pieces.collect();
    // The pieces advanced only their copies; the caller's generator is moved past the whole run
    // here, or its next draws would repeat this noise.
    rng = start.after(2 * static_cast<std::uint64_t>(out.size()));
}

// Each token stands for two mel frames, so the frames in use are 2 × (prompt + new tokens): 250
// prompt and 60 new tokens fill 620. The new tokens follow the prompt's directly, and prompt_len
// tells the model where they begin.
MultiArray runFlow(vd::ml::Model& flow, const ChatterboxTables::Dadez& dadez,
                   std::span<const std::int32_t> speechTokens, const ChatterboxGeometry& g, SplitMix64& rng) {
    const auto p = static_cast<std::int64_t>(dadez.promptTokens.size());
    const std::int64_t total = p + static_cast<std::int64_t>(speechTokens.size());
    const std::int64_t melBucket = g.melFrameBucket;
    const std::int64_t channels = g.melChannels;
    // The callers keep to the windows; a voice or geometry that breaks them
    // must not write past the arrays.
    if (total > g.flowTokenBucket || 2 * total > melBucket) {
        failed("the flow's window of " + std::to_string(g.flowTokenBucket) + " tokens cannot hold " +
               std::to_string(total));
    }
    // The prompt's frames may be fewer than the bucket holds, but the speaker embedding has to
    // match its size exactly.
    if (static_cast<std::int64_t>(dadez.promptFeat.values.size()) > melBucket * channels ||
        static_cast<std::int64_t>(dadez.embedding.size()) != g.speakerEmbeddingSize) {
        failed("the voice's prompt frames or speaker embedding do not fit the flow's inputs");
    }
    MultiArray tokens({1, g.flowTokenBucket}, DataType::int32);
    std::copy(dadez.promptTokens.begin(), dadez.promptTokens.end(), tokens.dataAs<std::int32_t>());
    std::copy(speechTokens.begin(), speechTokens.end(), tokens.dataAs<std::int32_t>() + p);
    MultiArray promptFeat({1, melBucket, channels}, DataType::float32);
    std::copy(dadez.promptFeat.values.begin(), dadez.promptFeat.values.end(), promptFeat.dataAs<float>());
    MultiArray embedding({1, g.speakerEmbeddingSize}, DataType::float32);
    std::copy(dadez.embedding.begin(), dadez.embedding.end(), embedding.dataAs<float>());
    MultiArray z({1, channels, melBucket}, DataType::float32);
    {
        float* out = z.dataAs<float>();
        // Draws run channel by channel over the frames in use only, while the index steps by the
        // full bucket. Swapping the loops or drawing for the unused frames would change the noise
        // a seed gives, and everything drawn after it.
        for (std::int64_t ch = 0; ch < channels; ++ch)
            for (std::int64_t f = 0; f < 2 * total; ++f) out[ch * melBucket + f] = rng.nextGaussian(kGaussianFloor);
    }
    const auto flowed = flow.predict(DictionaryFeatureProvider{{"tokens", tokens},
                                                               {"token_len", int32Scalar(total)},
                                                               {"prompt_len", int32Scalar(p)},
                                                               {"prompt_feat", promptFeat},
                                                               {"embedding", embedding},
                                                               {"z", z}});
    const auto mel = flowed.multiArray("mel");
    if (!mel) failed("flow output missing");
    return *mel;
}

std::vector<float> runVocoder(vd::ml::Model& vocoder, const MultiArray& mel, std::int64_t melFrames,
                              std::int64_t promptTokens, const ChatterboxGeometry& g, SplitMix64& rng) {
    const std::int64_t melBucket = g.melFrameBucket;
    const std::int64_t channels = g.melChannels;
    const std::int64_t offset = 2 * promptTokens;
    if (melFrames < 0 || offset + melFrames > melBucket) {
        failed("the vocoder's window of " + std::to_string(melBucket) + " frames cannot hold " +
               std::to_string(offset + melFrames));
    }
    // The minimum is the full bucket of every channel, since the copy below reads at ch ×
    // melBucket + offset.
    const auto flowMel = outputValues(mel, channels * melBucket, "flow mel");
    MultiArray vocoderMel({1, channels, melBucket}, DataType::float32);
    {
        float* out = vocoderMel.dataAs<float>();
        // Drops the prompt's frames by moving the new ones to the front of each channel: with 250
        // prompt tokens, frame 500 becomes frame 0.
        for (std::int64_t ch = 0; ch < channels; ++ch)
            std::copy_n(flowMel.data() + ch * melBucket + offset, melFrames, out + ch * melBucket);
    }
    const std::int64_t harmonics = g.hiftHarmonics;
    MultiArray phases({1, harmonics, 1}, DataType::float32);
    // Harmonic 0 is skipped and takes no draw. The others map a uniform u to a phase from −π
    // upwards: 0 gives −π, 0.5 gives 0.
    for (std::int64_t h = 1; h < harmonics; ++h) {
        const auto u = static_cast<float>(rng.nextUniform());
        phases.dataAs<float>()[h] = (u + u) * kPi - kPi;
    }
    // The noise covers the whole window however few frames are spoken, so each harmonic's stretch
    // starts at a fixed draw and does not shift with melFrames.
    const std::int64_t window = melBucket * g.samplesPerMelFrame;
    MultiArray noise({1, harmonics, window}, DataType::float32);
    fillGaussians(rng, std::span<float>(noise.dataAs<float>(), static_cast<std::size_t>(harmonics * window)));
    const auto spoken =
        vocoder.predict(DictionaryFeatureProvider{{"mel", vocoderMel}, {"phase_vec", phases}, {"noise", noise}});
    const auto audio = spoken.multiArray("audio");
    if (!audio) failed("vocoder output missing");
    auto samples = ChatterboxMLSupport::floatBuffer(*audio);
    const auto keep = static_cast<std::size_t>(melFrames * g.samplesPerMelFrame);
    // Only trims: an output shorter than the spoken frames comes back at its own length, which the
    // bounds of the lead-in and fade below allow for.
    if (samples.size() > keep) samples.resize(keep);
    const auto lead = static_cast<std::size_t>(g.samplesPerMelFrame);
    std::fill_n(samples.begin(), std::min(samples.size(), lead), 0.0f);
    for (std::size_t i = 0; i < lead && lead + i < samples.size(); ++i) {
        // The gain rises from 0 at i = 0 through about a half at 240 to 1 at 479.
        const float ramp = (std::cos(static_cast<float>(i) * kPi / -479.0f + kPi) + 1.0f) * 0.5f;
        samples[lead + i] *= ramp;
    }
    return samples;
}

}  // namespace vd::speech::ChatterboxStages
