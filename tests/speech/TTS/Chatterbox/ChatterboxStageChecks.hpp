#pragma once

// The flow and vocoder stages both Chatterbox engines share, as the tests
// see them: fakes that record their inputs (the flow answers mel value i at
// index i, the vocoder ones), and the check of what they were given and of
// the samples, against the generator as the engines define it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxFixtures.hpp"

namespace vd::test::chatterbox {

inline vd::ml::DictionaryFeatureProvider copied(const vd::ml::FeatureProvider& inputs) {
    vd::ml::DictionaryFeatureProvider out;
    for (const auto& name : inputs.featureNames()) out.set(name, *inputs.featureValue(name));
    return out;
}

// A flow of G that keeps its inputs in INTO.
inline std::shared_ptr<FunctionModel> recordingFlow(const ChatterboxGeometry& g,
                                                    vd::ml::DictionaryFeatureProvider& into) {
    return std::make_shared<FunctionModel>([g, &into](const vd::ml::FeatureProvider& inputs) {
        into = copied(inputs);
        std::vector<float> mel(static_cast<std::size_t>(g.melChannels * g.melFrameBucket));
        for (std::size_t i = 0; i < mel.size(); ++i) mel[i] = static_cast<float>(i);
        return vd::ml::DictionaryFeatureProvider{{"mel", floats({1, g.melChannels, g.melFrameBucket}, mel)}};
    });
}

// A vocoder of G that keeps its inputs in INTO and answers ones.
inline std::shared_ptr<FunctionModel> recordingVocoder(const ChatterboxGeometry& g,
                                                       vd::ml::DictionaryFeatureProvider& into) {
    return std::make_shared<FunctionModel>([g, &into](const vd::ml::FeatureProvider& inputs) {
        into = copied(inputs);
        const std::int64_t count = g.melFrameBucket * g.samplesPerMelFrame;
        return vd::ml::DictionaryFeatureProvider{
            {"audio", floats({1, count}, std::vector<float>(static_cast<std::size_t>(count), 1.0f))}};
    });
}

// The recorded FLOW and VOCODER inputs and the SAMPLES of a call that
// sampled DRAWS tokens from SEED and handed SPEECH_TOKENS to the flow after
// the voice's prompt: the tokens and the voice in their windows, the flow
// noise over 2 × (prompt + tokens) frames of each channel, the phases, the
// vocoder noise over its whole window, the new mel frames moved to the
// front, and 2 × tokens frames of samples: 480 silent, a raised-cosine
// ramp, then the vocoder's own.
inline void expectVoiced(const ChatterboxGeometry& g, const vd::speech::ChatterboxTables::Dadez& voice,
                         const std::vector<std::int32_t>& speechTokens, std::uint64_t seed, int draws,
                         const vd::ml::DictionaryFeatureProvider& flow,
                         const vd::ml::DictionaryFeatureProvider& vocoder, const std::vector<float>& samples) {
    const auto p = static_cast<std::int64_t>(voice.promptTokens.size());
    const auto n = static_cast<std::int64_t>(speechTokens.size());
    const std::int64_t mb = g.melFrameBucket;
    vd::speech::SplitMix64 reference(seed);
    for (int i = 0; i < draws; ++i) reference.next();
    const auto gaussian = [&] {
        const double u1 = std::max(reference.nextUniform(), 1e-12);
        const double u2 = reference.nextUniform();
        return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.141592653589793 * u2));
    };
    const auto z = vd::ml::toFloats(*flow.multiArray("z"));
    ASSERT_EQ(z.size(), static_cast<std::size_t>(g.melChannels * mb));
    for (std::int64_t c = 0; c < g.melChannels; ++c)
        for (std::int64_t f = 0; f < mb; ++f)
            ASSERT_EQ(z[static_cast<std::size_t>(c * mb + f)], f < 2 * (p + n) ? gaussian() : 0.0f) << c << " " << f;
    const auto tokens = vd::ml::toIntegers(*flow.multiArray("tokens"));
    ASSERT_EQ(tokens.size(), static_cast<std::size_t>(g.flowTokenBucket));
    for (std::int64_t i = 0; i < g.flowTokenBucket; ++i) {
        const std::int64_t expected = i < p       ? voice.promptTokens[static_cast<std::size_t>(i)]
                                      : i < p + n ? speechTokens[static_cast<std::size_t>(i - p)]
                                                  : 0;
        EXPECT_EQ(tokens[static_cast<std::size_t>(i)], expected) << i;
    }
    EXPECT_EQ(vd::ml::toIntegers(*flow.multiArray("token_len")), (std::vector<std::int64_t>{p + n}));
    EXPECT_EQ(vd::ml::toIntegers(*flow.multiArray("prompt_len")), (std::vector<std::int64_t>{p}));
    const auto feat = vd::ml::toFloats(*flow.multiArray("prompt_feat"));
    ASSERT_EQ(feat.size(), static_cast<std::size_t>(mb * g.melChannels));
    const auto& promptFeat = voice.promptFeat.values;
    for (std::size_t i = 0; i < feat.size(); ++i) ASSERT_EQ(feat[i], i < promptFeat.size() ? promptFeat[i] : 0.0f);
    EXPECT_EQ(vd::ml::toFloats(*flow.multiArray("embedding")), voice.embedding);

    const auto phases = vd::ml::toFloats(*vocoder.multiArray("phase_vec"));
    ASSERT_EQ(phases.size(), static_cast<std::size_t>(g.hiftHarmonics));
    EXPECT_EQ(phases[0], 0.0f);
    for (std::size_t h = 1; h < phases.size(); ++h) {
        const auto u = static_cast<float>(reference.nextUniform());
        EXPECT_EQ(phases[h], (u + u) * 3.1415925f - 3.1415925f);
    }
    const auto noise = vd::ml::toFloats(*vocoder.multiArray("noise"));
    ASSERT_EQ(noise.size(), static_cast<std::size_t>(g.hiftHarmonics * mb * 480));
    for (std::size_t i = 0; i < noise.size(); ++i) ASSERT_EQ(noise[i], gaussian()) << i;
    const auto mel = vd::ml::toFloats(*vocoder.multiArray("mel"));
    for (std::int64_t c = 0; c < g.melChannels; ++c)
        for (std::int64_t f = 0; f < mb; ++f)
            ASSERT_EQ(mel[static_cast<std::size_t>(c * mb + f)],
                      f < 2 * n ? static_cast<float>(c * mb + 2 * p + f) : 0.0f);

    ASSERT_EQ(samples.size(), static_cast<std::size_t>(2 * n * 480));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float expected =
            i < 480   ? 0.0f
            : i < 960 ? (1.0f + std::cos(static_cast<float>(i - 480) * 3.1415925f / -479.0f + 3.1415925f)) * 0.5f
                      : 1.0f;
        ASSERT_EQ(samples[i], expected) << i;
    }
    EXPECT_EQ(samples[480], 0.0f);
    EXPECT_GT(samples[700], 0.0f);
    EXPECT_LT(samples[700], 1.0f);
}

}  // namespace vd::test::chatterbox
