/*
 * Pins down the plain values the Kokoro pipeline is set up with: the variants with their
 * repositories and voices, the compute units given to each stage, and the exact wording of the
 * errors. The expected values are written out by hand, so a change to a table or a message has to
 * be repeated here.
 */
#include <gtest/gtest.h>

#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"

using namespace vd::speech;
using Units = vd::ml::ComputeUnits;

TEST(KokoroAneTypes, VariantsCarryTheirRepositoryVoicesAndFolders) {
    struct Row {
        KokoroAneVariant variant;
        const char* raw;
        Repo repo;
        const char* dadez;
        std::size_t voices;
        bool subdir;
    };
    // The rows stand in the order of allCases(), since the loop compares the two by index.
    // English, Spanish and French share one repository and differ in their voices; the two
    // variants with a repository of their own are also the ones that keep voices in a subfolder.
    const Row rows[] = {
        {KokoroAneVariant::english, "english", Repo::kokoroAne, "af_heart", 54, false},
        {KokoroAneVariant::mandarin, "mandarin", Repo::kokoroAneZh, "zf_001", 103, true},
        {KokoroAneVariant::japanese, "japanese", Repo::kokoroAneJa, "jf_alpha", 5, true},
        {KokoroAneVariant::spanish, "spanish", Repo::kokoroAne, "ef_dora", 3, false},
        {KokoroAneVariant::french, "french", Repo::kokoroAne, "ff_siwis", 1, false},
    };
    // An assertion that stops the test, because the loop indexes allCases() by row and would run
    // past its end if it were shorter.
    ASSERT_EQ(KokoroAneVariant::allCases().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(KokoroAneVariant::allCases()[i], r.variant);
        EXPECT_EQ(r.variant.rawValue(), r.raw);
        // Together with the line above this makes a round trip: the name made from a variant must
        // lead back to the same variant.
        EXPECT_EQ(KokoroAneVariant::fromRawValue(r.raw), r.variant);
        EXPECT_EQ(r.variant.repo(), r.repo);
        EXPECT_EQ(r.variant.defaultDadez(), r.dadez);
        EXPECT_EQ(r.variant.knownVoices().size(), r.voices);
        EXPECT_EQ(r.variant.useVoicesSubdir(), r.subdir);
    }
    EXPECT_EQ(KokoroAneVariant(KokoroAneVariant::english).repo().rawValue(), "CorvelInference/kokoro-82m-coreml/ANE");
    // Fixed points in the list of 103 voices, which catch a voice added, dropped or moved. The
    // default zf_001 is at index 3, so the default is not simply the first entry.
    EXPECT_EQ(KokoroAneConstants::mandarinVoices()[3], "zf_001");
    EXPECT_EQ(KokoroAneConstants::mandarinVoices()[58], "zm_009");
    EXPECT_EQ(KokoroAneConstants::mandarinVoices().back(), "zm_100");
    // Names are matched with their case, and an unknown one gives an empty result, not a fallback
    // variant.
    EXPECT_FALSE(KokoroAneVariant::fromRawValue("English"));
    EXPECT_EQ(KokoroAneVersion::fromRawValue("v3"), KokoroAneVersion::v3);
    EXPECT_EQ(KokoroAneVersion::fromRawValue("legacy"), KokoroAneVersion::legacy);
    EXPECT_FALSE(KokoroAneVersion::fromRawValue("V3"));
}

TEST(KokoroAneTypes, PresetsRouteEachStage) {
    // In this preset noise and tail go to the GPU while the vocoder stays on the Neural Engine. It
    // is also what defaultUnits() and the default_ preset must give, so changing it changes the
    // behaviour of callers who choose nothing.
    const KokoroAneComputeUnits gpuTail = KokoroAneComputeUnits::aneTailGpu();
    EXPECT_EQ(gpuTail.noise, Units::cpuAndGPU);
    EXPECT_EQ(gpuTail.tail, Units::cpuAndGPU);
    EXPECT_EQ(gpuTail.vocoder, Units::cpuAndNeuralEngine);
    EXPECT_EQ(KokoroAneComputeUnits::aneTailCpu().tail, Units::cpuOnly);
    EXPECT_EQ(KokoroAneComputeUnits::aneTailCpu().albert, Units::cpuAndNeuralEngine);
    EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(), gpuTail);
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::default_), gpuTail);
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly), KokoroAneComputeUnits::cpuOnly());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::allAne), KokoroAneComputeUnits::allAne());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::cpuAndGpu), KokoroAneComputeUnits::cpuAndGpu());
    // Shows that equality does tell presets apart; otherwise the comparisons above could pass
    // whatever fromPreset returned.
    EXPECT_NE(KokoroAneComputeUnits::allAne(), KokoroAneComputeUnits::cpuAndGpu());
}

TEST(KokoroAneTypes, ErrorMessages) {
    // Each error stands beside its full message. The voice list is joined with commas, and an
    // empty list still leaves the "Available: " ending with its trailing space.
    const std::pair<KokoroAneError, std::string> cases[] = {
        {KokoroAneError::dadezNotFound("zf_001", KokoroAneVariant::spanish, KokoroAneConstants::spanishVoices()),
         "KokoroAne dadez 'zf_001' is not available for the spanish variant. Available: ef_dora, em_alex, em_santa"},
        {KokoroAneError::dadezNotFound("x", KokoroAneVariant::french, {}),
         "KokoroAne dadez 'x' is not available for the french variant. Available: "},
        {KokoroAneError::phonemeSequenceTooLong(600), "KokoroAne phoneme sequence has 600 characters (max 510)."},
        {KokoroAneError::acousticFramesExceedCap(2417, 2000),
         "KokoroAne PostAlbert produced T_a=2417 frames > MAX_FRAMES=2000. Chunk the input."},
        {KokoroAneError::vocabMissing("/m/vocab.json"), "KokoroAne vocab.json not found at /m/vocab.json."},
        {KokoroAneError::modelNotLoaded("albert"), "KokoroAne model 'albert' not loaded. Call initialize() first."},
        {KokoroAneError::unexpectedOutputShape("prosody", "a", "b"),
         "KokoroAne stage 'prosody' returned unexpected shape (expected a, got b)."},
        {KokoroAneError::predictionFailed("tail", "boom"), "KokoroAne stage 'tail' failed: boom"},
    };
    // The expected side is a std::string, so the texts are compared and not the pointers.
    for (const auto& [error, message] : cases) EXPECT_EQ(error.what(), message);
    EXPECT_EQ(KokoroAneError::phonemeSequenceTooLong(600).code(), KokoroAneError::Code::phonemeSequenceTooLong);
    // Only the opening is fixed here, as far as the stage and the output name; the advice that
    // follows may be reworded freely.
    EXPECT_TRUE(std::string(KokoroAneError::nonFiniteModelOutput("tail", "audio").what())
                    .starts_with("KokoroAne stage 'tail' returned non-finite values in 'audio'. "));
}
