/*
 * Checks the building blocks of the unified recogniser one at a time, without real models. The
 * configuration tests pin the sample geometry, file names and prompt ids that loading depends on.
 * The feature tests follow audio samples into a normalised mel array with its count of valid
 * frames, and then into the named model inputs. The decoder tests drive the greedy loop with
 * scripted networks, where the token the joint chooses is fed back to the prediction network and
 * the state lasts from one call to the next.
 */
#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedFeatures.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "tests/speech/ASR/Unified/UnifiedTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vd::speech::unified {
namespace {

using test::FakeUnifiedModels;

// One encoder frame is 8 mel frames of 160 samples, or 1280 samples and 80 ms. The defaults 70, 13
// and 13 therefore give 13 * 1280 = 16640 samples for the chunk and for the right context, 96 *
// 1280 = 122880 for the window, and (13 + 13) * 80 = 2080 ms of latency.
TEST(UnifiedConfigTest, DerivesGeometryAndFileNames) {
    const auto config = UnifiedConfig::defaults();
    EXPECT_EQ(config.blank(), 1024);
    EXPECT_EQ(config.chunkSamples(), 16640);
    EXPECT_EQ(config.rightSamples(), 16640);
    EXPECT_EQ(config.windowSamples(), 122880);
    EXPECT_EQ(config.latencyMs(), 2080);
    EXPECT_EQ(config.contextSuffix(), "70_13_13");
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma between the initialisers would otherwise split the macro's arguments. The latency is
    // (7 + 1) * 80 = 640 ms.
    EXPECT_EQ((UnifiedConfig{.chunkFrames = 7, .rightFrames = 1}.latencyMs()), 640);
    EXPECT_EQ((UnifiedConfig{.chunkFrames = 2, .rightFrames = 2}.latencyMs()), 320);

    const auto english = UnifiedModelFamily::parakeetEnglish();
    EXPECT_EQ(english.offlineEncoderFile(UnifiedEncoderPrecision::int8), "parakeet_unified_encoder_int8.mlmodelc");
    EXPECT_EQ(english.offlineEncoderFile(UnifiedEncoderPrecision::fp16), "parakeet_unified_encoder.mlmodelc");
    EXPECT_EQ(english.streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc");
    EXPECT_EQ(english.streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              "parakeet_unified_encoder_streaming_70_13_13.mlmodelc");
    EXPECT_EQ(english.decoderFile(), "parakeet_unified_decoder.mlmodelc");
    EXPECT_EQ(english.jointDecisionFile(), "parakeet_unified_joint_decision_single_step.mlmodelc");
    EXPECT_EQ(english.promptId(), std::nullopt);
    EXPECT_EQ(english.repo(), Repo::parakeetUnified);
    EXPECT_EQ(english.displayName(), "Parakeet Unified 0.6B");

    const auto automatic = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::auto_);
    EXPECT_EQ(automatic.displayName(), "Nemotron Unified ASR 0.6B (auto)");
    EXPECT_EQ(automatic.decoderFile(), "nemotron_unified_decoder.mlmodelc");
    EXPECT_EQ(automatic.repo(), Repo::nemotronUnified);
    // The blank follows the family unless blankIdx is set, in which case the explicit value wins,
    // as the last check of this test shows.
    EXPECT_EQ(UnifiedConfig{.family = automatic}.blank(), 4095);
    EXPECT_EQ(UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::mt).promptId(), 102);
    // Prompt id 0 is a real id and differs from the nullopt of the English family, so callers must
    // test for presence and not for a nonzero value.
    EXPECT_EQ(UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::en).promptId(), 0);
    EXPECT_EQ(UnifiedConfig{.blankIdx = 7}.blank(), 7);
}

TEST(UnifiedConfigTest, EachFamilyDescribesItsRepositoryFiles) {
    using Set = ModelFamily::NameSet;
    const Set parakeetShared{"parakeet_unified_decoder.mlmodelc",
                             "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json"};
    struct Case {
        UnifiedModelFamily family;
        std::optional<std::string> variant;
        // Empty for a streaming variant and for no variant at all: the shared files are then the
        // whole required set.
        std::optional<std::string> encoder;  // the one encoder added to the shared files
    };
    const auto english = UnifiedModelFamily::parakeetEnglish();
    const auto multilingual = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de);
    const std::vector<Case> cases = {
        {english, "offline-fp16", "parakeet_unified_encoder.mlmodelc"},
        {english, "offline", "parakeet_unified_encoder_int8.mlmodelc"},
        {english, "streaming-fp16", std::nullopt},
        {english, std::nullopt, std::nullopt},
        {multilingual, "offline-fp16", "nemotron_unified_encoder.mlmodelc"},
        {multilingual, "offline", "nemotron_unified_encoder_int8.mlmodelc"},
    };
    // Sets are compared whole, so a surplus file fails a case just as an absent one does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family.displayName() + " / " + c.variant.value_or("(none)"));
        const ModelFamily& files = c.family.modelFiles();
        EXPECT_EQ(files.repo, c.family.repo());
        const auto variant = c.variant ? ModelFamily::VariantText(*c.variant) : std::nullopt;
        Set expected;
        if (c.family.kind() == UnifiedModelFamily::Kind::parakeetEnglish) {
            expected = parakeetShared;
        } else {
            // The multilingual names come from the family's own accessors, so this branch checks
            // that the description agrees with them. The English names are spelled out above as
            // literals.
            expected = {c.family.decoderFile(), c.family.jointDecisionFile(), "vocab.json", "metadata.json"};
        }
        if (c.encoder) expected.insert(*c.encoder);
        EXPECT_EQ(files.required(variant), expected);
    }
    // One description whatever the language.
    EXPECT_EQ(&multilingual.modelFiles(),
              &UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::auto_).modelFiles());
}

// Matching is case-sensitive and an unknown value gives nullopt, with no fallback to a default.
TEST(UnifiedConfigTest, ParsesRawValuesExactly) {
    EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("fp16"), UnifiedEncoderPrecision::fp16);
    EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("int4"), std::nullopt);
    EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("INT8"), std::nullopt);
    EXPECT_EQ(nemotronUnifiedLanguageFromRawValue("uk"), NemotronUnifiedLanguage::uk);
    EXPECT_EQ(nemotronUnifiedLanguageFromRawValue("DE"), std::nullopt);
    EXPECT_EQ(allNemotronUnifiedLanguages().size(), 26u);
    EXPECT_EQ(allNemotronUnifiedLanguages().front(), NemotronUnifiedLanguage::auto_);
    EXPECT_EQ(promptId(NemotronUnifiedLanguage::lv), 61);
    EXPECT_EQ(promptId(NemotronUnifiedLanguage::auto_), 127);
}

// A centred transform with a hop of 160 samples gives 122880 / 160 + 1 = 769 frames whatever the
// valid count. Only validCount / 160 of them, rounded down, count as real: 159 samples give 0
// frames, 160 give 1 and 40000 give 250. Frames past that must read exactly zero.
TEST(UnifiedMelExtractorTest, ValidFramesAndPaddingFollowTheRealSamples) {
    const auto extractor = UnifiedMelExtractor::make(128, 122880);
    EXPECT_EQ(extractor.totalFrames, 769);
    struct Case {
        std::int64_t validCount;
        std::int64_t frames;
    };
    std::vector<float> window(122880, 0.0f);
    // The factor steps through 1 to 7 from sample to sample, which spreads energy over many bins.
    // Samples from 40000 on stay silent.
    for (std::size_t i = 0; i < 40000; ++i) window[i] = std::sin(0.05f * static_cast<float>(i)) * (1 + i % 7);
    for (const auto& [validCount, frames] : std::vector<Case>{{40000, 250}, {159, 0}, {160, 1}, {122880, 768}}) {
        const auto features = extractor.features(window, validCount);
        EXPECT_EQ(features.mel.shape(), (std::vector<std::int64_t>{1, 128, 769}));
        EXPECT_EQ(features.length.dataType(), vd::ml::DataType::int32);
        EXPECT_EQ(features.length.get(0), frames);
        for (std::int64_t m = 0; m < 128; m += 17) {
            for (std::int64_t t = frames; t < 769; t += 50) EXPECT_EQ(features.mel.get({0, m, t}), 0.0);
            // With a single valid frame the mean of each bin is the value itself, so normalising
            // leaves zero.
            if (frames == 1) {
                EXPECT_EQ(features.mel.get({0, m, 0}), 0.0);
            }
        }
    }
    // Element [0, m, t] is bin m of frame t, normalised over the valid frames.
    AudioMelSpectrogram engine(AudioMelSpectrogram::Config::defaults());
    auto flat = engine.computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center, 769).mel;
    // The reference is normalised in place over the same 250 frames (40000 / 160) that the
    // extractor derives from its valid count; another count would shift the mean and scale.
    UnifiedMelExtractor::normalizePerFeature(flat, 128, 769, 250);
    const auto features = extractor.features(window, 40000);
    // The flat array is stored frame by frame, so bin 3 of frame 10 sits at 10 * 128 + 3. This
    // line makes sure the swapped position holds another value; otherwise a transposed copy would
    // pass the next check.
    EXPECT_NE(flat[10 * 128 + 3], flat[3 * 128 + 10]);
    EXPECT_FLOAT_EQ(static_cast<float>(features.mel.get({0, 3, 10})), flat[10 * 128 + 3]);
}

// Silence has no variance in any bin, so this covers the division by a zero deviation: the result
// has to be 0 and not NaN. The valid length is 239360 / 160 = 1496.
TEST(UnifiedMelExtractorTest, SilenceNormalisesToZero) {
    const auto extractor = UnifiedMelExtractor::make(128, 240000);
    const auto features = extractor.features(std::vector<float>(240000, 0.0f), 239360);
    EXPECT_EQ(features.length.get(0), 1496);
    // A stride of 997 samples positions across bins and frames without reading all 128 * 1501
    // values.
    for (std::int64_t i = 0; i < features.mel.count(); i += 997) EXPECT_EQ(features.mel.get(i), 0.0);
}

// The prompt input exists only when an array was passed for it. An unknown name yields an empty
// result and does not throw.
TEST(UnifiedFeatureProvidersTest, NameExactlyTheirInputs) {
    const UnifiedEncoderFeatureProvider english(test::floatArray({1}, 0), test::int32Array({1}, 0), std::nullopt);
    EXPECT_EQ(english.featureNames(), (std::set<std::string>{"mel", "mel_length"}));
    EXPECT_FALSE(english.featureValue("prompt_id"));
    const UnifiedEncoderFeatureProvider multilingual(test::floatArray({1}, 0), test::int32Array({1}, 0),
                                                     makePromptIdArray(102));
    EXPECT_EQ(multilingual.featureValue("prompt_id")->multiArrayValue()->get(0), 102.0);
    const UnifiedJointDecisionFeatureProvider joint(test::floatArray({1}, 1), test::floatArray({1}, 2));
    EXPECT_EQ(joint.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    EXPECT_FALSE(joint.featureValue("mel"));
}

class UnifiedRnntDecoderTest : public ::testing::Test {
protected:
    // Has to be declared before the decoder, whose initialiser reads the networks out of it.
    FakeUnifiedModels models;
    UnifiedRnntDecoder decoder{models.decoder, models.joint, UnifiedConfig::defaults()};

    // [1, 3, frames] with row 0 = local frame, row 1 = window 0.
    vd::ml::MultiArray encoded(int frames) {
        vd::ml::MultiArray out({1, 3, frames}, vd::ml::DataType::float32);
        for (int t = 0; t < frames; ++t) out.set({0, 0, t}, t);
        return out;
    }
};

// Frames are reported as the local index plus the offset of 1000, so the token at local frame 8
// comes out at 1008. The second call gets the same array and starts at index 5, so its offset
// stays 1000 too.
TEST_F(UnifiedRnntDecoderTest, SplitCallsCarryTheStateAcrossWindows) {
    models.script = {{{0, 1}, 4}, {{0, 4}, 5}, {{0, 5}, 4}, {{0, 8}, 1}};
    const auto whole = decoder.decode(encoded(10), 0, 10, 1000);
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[0], (UnifiedRnntDecoder::Emission{4, 1001, 0.5f}));
    EXPECT_EQ(whole[3].frame, 1008);

    // Puts the split run on the same starting state as the whole one, so that the two lists can be
    // compared.
    decoder.reset();
    auto split = decoder.decode(encoded(10), 0, 5, 1000);
    const auto rest = decoder.decode(encoded(10), 5, 10, 1000);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(split, whole);
}

// The prediction network runs once before the first frame is looked at, which explains one call
// even for an empty range. Its new state is adopted only after an emitted token, so the array must
// be the very same object and the last token still the blank.
TEST_F(UnifiedRnntDecoderTest, EmptyRangeRunsThePredictionNetworkOnceAndKeepsState) {
    const auto before = decoder.hState();
    EXPECT_TRUE(decoder.decode(encoded(3), 2, 2, 0).empty());
    EXPECT_EQ(models.decoder->calls, 1);
    EXPECT_EQ(models.joint->calls, 0);
    EXPECT_TRUE(decoder.hState().isSame(before));
    EXPECT_EQ(decoder.lastToken(), 1024);
}

TEST_F(UnifiedRnntDecoderTest, CapsSymbolsPerFrameAndReadsMissingProbAsZero) {
    // This joint never answers the blank, so without a cap the loop would not leave frame 0. Ten
    // symbols are allowed per frame: emissions 0 to 9 belong to frame 0 and 10 to 19 to frame 1.
    auto never = std::make_shared<test::ScriptedModel>([](const vd::ml::FeatureProvider&) {
        return vd::ml::DictionaryFeatureProvider{{"token_id", test::int32Array({1}, 3)}};
    });
    UnifiedRnntDecoder greedy(models.decoder, never, UnifiedConfig::defaults());
    const auto emissions = greedy.decode(encoded(2), 0, 2, 0);
    ASSERT_EQ(emissions.size(), 20u);
    EXPECT_EQ(emissions[9].frame, 0);
    EXPECT_EQ(emissions[10].frame, 1);
    EXPECT_EQ(emissions[0].prob, 0.0f);
}

TEST_F(UnifiedRnntDecoderTest, MissingOutputsFailWithTheirMessages) {
    auto noToken = std::make_shared<test::ScriptedModel>(
        [](const vd::ml::FeatureProvider&) { return vd::ml::DictionaryFeatureProvider{}; });
    UnifiedRnntDecoder badJoint(models.decoder, noToken, UnifiedConfig::defaults());
    // The inner handler checks the message and rethrows, so that the outer macro still sees the
    // exception type.
    EXPECT_THROW(
        {
            try {
                badJoint.decode(encoded(1), 0, 1, 0);
            } catch (const ASRError& e) {
                EXPECT_STREQ(e.what(), "ASR processing failed: Unified joint decision missing token_id");
                throw;
            }
        },
        ASRError);
    // The same empty answer now stands in for the prediction network, which fails with a message
    // of its own.
    UnifiedRnntDecoder badDecoder(noToken, models.joint, UnifiedConfig::defaults());
    try {
        badDecoder.decode(encoded(1), 0, 1, 0);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Unified decoder failed");
    }
}

// A joint's token_id is fed back to the prediction network: a value that is
// no 32-bit whole number fails the window by name instead of becoming some
// other token.
TEST_F(UnifiedRnntDecoderTest, ATokenIdThatIsNoThirtyTwoBitWholeNumberFailsNamingIt) {
    // NaN compares with nothing, 1e12 and -3e9 lie outside the 32-bit range of about plus or minus
    // 2.147e9, and 2.5 is in range but has a fraction.
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), 1e12f, -3e9f, 2.5f}) {
        auto odd = std::make_shared<test::ScriptedModel>([value](const vd::ml::FeatureProvider&) {
            return vd::ml::DictionaryFeatureProvider{{"token_id", test::floatArray({1}, value)}};
        });
        // Shadows the fixture's decoder, so each value starts from a new decoder with untouched
        // state.
        UnifiedRnntDecoder decoder(models.decoder, odd, UnifiedConfig::defaults());
        try {
            decoder.decode(encoded(1), 0, 1, 0);
            // Reached only when decode returns normally. It records the failure without ending the
            // test, so the remaining values are still tried.
            ADD_FAILURE() << "token_id " << value << " was taken";
        } catch (const ASRError& e) {
            EXPECT_NE(std::string(e.what()).find("token_id"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace vd::speech::unified
