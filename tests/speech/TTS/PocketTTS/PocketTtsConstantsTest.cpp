// The PocketTTS languages, placements, compute units, error texts and pack
// file sets.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/PocketTtsModelFiles.hpp"

namespace {

using namespace vd::speech;
using vd::ml::ComputeUnits;
namespace L = PocketTtsLanguages;

// Six of the eleven languages have a row with all their traits; the others are covered only by the
// count and the folder check after the loop. A row's raw value and folder need not match:
// "english" lives in v2.1/english_2026-10, while "english_2026-04" lives in v2.1/english.
TEST(PocketTtsLanguage, PacksTheirFoldersAndTraits) {
    struct Row {
        PocketTtsLanguage language;
        const char* raw;
        const char* folder;
        int layers;
        bool english;
        float temperature;
        bool projections;
    };
    const std::vector<Row> rows = {
        {PocketTtsLanguage::english, "english", "v2.1/english_2026-10", 6, true, 0.3f, true},
        {PocketTtsLanguage::english2026Apr, "english_2026-04", "v2.1/english", 6, true, 0.7f, false},
        {PocketTtsLanguage::french24L, "french_24l", "v2.1/french_24l", 24, false, 0.7f, true},
        {PocketTtsLanguage::german, "german", "v2.1/german", 6, false, 0.7f, false},
        {PocketTtsLanguage::spanish24L, "spanish_24l", "v2.1/spanish_24l", 24, false, 0.7f, true},
        {PocketTtsLanguage::spanish, "spanish", "v2.1/spanish", 6, false, 0.7f, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.raw);
        // The two conversions are checked as inverses, so a raw value that is renamed on one side
        // only fails here.
        EXPECT_EQ(L::rawValue(r.language), r.raw);
        EXPECT_EQ(L::fromRawValue(r.raw), r.language);
        EXPECT_EQ(L::repoSubdirectory(r.language), r.folder);
        EXPECT_EQ(L::transformerLayers(r.language), r.layers);
        EXPECT_EQ(L::isEnglish(r.language), r.english);
        // This is an exact float comparison, so the table's values need their f suffix: 0.3 as a
        // double is not equal to 0.3f.
        EXPECT_EQ(L::defaultTemperature(r.language), r.temperature);
        EXPECT_EQ(L::fetchesProjectionFiles(r.language), r.projections);
    }
    EXPECT_EQ(L::allCases.size(), 11u);
    // The set collapses equal folders, so a size of 11 proves that no two languages share one.
    std::set<std::string> folders;
    for (auto language : L::allCases) folders.insert(L::repoSubdirectory(language));
    EXPECT_EQ(folders.size(), 11u);
    // Matching is exact. A folder's name, another letter case, an empty text and a trailing space
    // are each refused instead of falling back to a default language.
    for (const char* bad : {"english_2026-10", "English", "", "german "}) EXPECT_FALSE(L::fromRawValue(bad)) << bad;
    EXPECT_EQ(pocketTtsModelPlacementFromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
    EXPECT_FALSE(pocketTtsModelPlacementFromRawValue("aneState"));
}

// Between the ane and gpu placements only the second default changes, from cpuAndNeuralEngine to
// all; the fourth is cpuOnly in both.
TEST(PocketTtsComputeUnits, ResolvesPerPlacementAndExplicitChoicesWin) {
    using R = PocketTtsComputeUnits::Resolved;
    const auto defaults = PocketTtsComputeUnits::defaults();
    EXPECT_EQ(defaults.resolved(PocketTtsModelPlacement::ane),
              (R{ComputeUnits::all, ComputeUnits::cpuAndNeuralEngine, ComputeUnits::all, ComputeUnits::cpuOnly}));
    EXPECT_EQ(defaults.resolved(PocketTtsModelPlacement::gpu),
              (R{ComputeUnits::all, ComputeUnits::all, ComputeUnits::all, ComputeUnits::cpuOnly}));
    EXPECT_EQ(defaults.resolved(PocketTtsModelPlacement::aneState).flowLM, ComputeUnits::all);
    // An explicit choice beats the placement: the second value, cpuAndNeuralEngine by default
    // under ane, becomes cpuOnly here.
    EXPECT_EQ(PocketTtsComputeUnits::uniform(ComputeUnits::cpuOnly).resolved(PocketTtsModelPlacement::ane),
              (R{ComputeUnits::cpuOnly, ComputeUnits::cpuOnly, ComputeUnits::cpuOnly, ComputeUnits::cpuOnly}));
    const auto avoid = PocketTtsComputeUnits::avoidNeuralEngine();
    EXPECT_EQ(avoid.mimiEncoder, ComputeUnits::cpuAndGPU);
    EXPECT_EQ(avoid.mimiDecoder, ComputeUnits::cpuOnly);
    // Equality looks at the choices as stored, not as resolved. Asking for all on flowLM differs
    // from leaving it open, even though aneState resolves the open one to all as well.
    EXPECT_NE(PocketTtsComputeUnits{.flowLM = ComputeUnits::all}, defaults);
    EXPECT_EQ(pocketTtsLabel(ComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // A value without a name keeps its number in the label, so a log line still tells which one it
    // was.
    EXPECT_EQ(pocketTtsLabel(static_cast<ComputeUnits>(7)), "unknown(7)");
}

TEST(PocketTtsError, DescribesEachCase) {
    EXPECT_STREQ(PocketTTSError::modelNotFound("X").what(), "Model X not found");
    EXPECT_STREQ(PocketTTSError::corruptedModel("X").what(), "Model X is corrupted");
    EXPECT_STREQ(PocketTTSError::downloadFailed("no net").what(), "Download failed: no net");
    // An empty detail still leaves the colon and the space after it, as the prefix is joined on
    // without a check. payload() gives the detail without that prefix.
    EXPECT_STREQ(PocketTTSError::processingFailed("").what(), "Processing failed: ");
    EXPECT_EQ(PocketTTSError::processingFailed("p").payload(), "p");
}

TEST(PocketTtsModelFiles, PackEntriesByPrecisionAndPlacement) {
    using Set = std::set<std::string>;
    namespace PT = ModelNames::PocketTTS;
    // Whole sets are compared, so an extra file fails as surely as a missing one. With the
    // placement left out, precision decides the step model: flowlm_stepv2 for int8, flowlm_step
    // for fp16.
    EXPECT_EQ(PT::requiredModels(PocketTtsPrecision::int8),
              (Set{"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
                   "mimi_decoder.mlmodelc", "constants_bin"}));
    EXPECT_EQ(PT::requiredModels(PocketTtsPrecision::fp16).count("flowlm_step.mlmodelc"), 1u);
    // With these two placements precision must make no difference, hence the same set on every
    // pass. For aneState, pocket_state stands in place of the separate prefill, step and flow
    // decoder models, which leaves three entries instead of five.
    for (auto precision : kAllPocketTtsPrecisions) {
        EXPECT_EQ(PT::requiredModels(precision, PocketTtsModelPlacement::ane),
                  (Set{"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                       "mimi_decoder.mlmodelc", "constants_bin"}));
        EXPECT_EQ(PT::requiredModels(precision, PocketTtsModelPlacement::aneState),
                  (Set{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
    }
    EXPECT_EQ(pocketTtsModelFamily().folderName(), "pocket-tts");
    EXPECT_EQ(pocketTtsModelFamily().required(), PT::requiredModels());
}

}  // namespace
