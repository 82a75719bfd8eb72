// The repository catalogue and the model file tables.

#include <gtest/gtest.h>

#include <set>

#include "speech/Shared/Download/ModelNames.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "speech/Shared/Download/SortformerConfig.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using Set = ModelNames::NameSet;

// The two sets drop duplicates, so their sizes at the end show whether two repositories share a
// raw value or a local folder.
TEST(RepoTest, CatalogueIsClosedAndConsistent) {
    const auto& all = Repo::allCases();
    // A wrong count ends the test here, so front() and back() are not asked of an empty list. A
    // repository added to the catalogue needs this number and both set sizes below raised
    // together.
    ASSERT_EQ(all.size(), 58u);
    EXPECT_EQ(all.front(), Repo::optarix);
    EXPECT_EQ(all.back(), Repo::chatterboxNano);
    std::set<std::string> raws;
    std::set<std::string> folders;
    for (Repo repo : all) {
        raws.insert(repo.rawValue());
        folders.insert(repo.folderName());
        // Every raw value makes its own case back.
        EXPECT_EQ(Repo::fromRawValue(repo.rawValue()), repo) << repo.rawValue();
        // The first and the last slash are the same one when the path is just owner and
        // repository. "CorvelInference/kokoro-82m-coreml" gives 15 both times; with "/ANE" still
        // attached it would give 15 and 33. A sub-folder belongs in subPath(), not here.
        EXPECT_EQ(repo.remotePath().find('/'), repo.remotePath().rfind('/')) << "no sub-path in " << repo.remotePath();
        // These two are held at a fixed commit, checked after the loop; the rest follow the branch
        // "main".
        if (repo != Repo::sembrik25 && repo != Repo::diarizer) {
            EXPECT_EQ(repo.revision(), "main");
        }
    }
    // Had two cases shared a folder, the set would hold 57 names and the files of both would land
    // in one place.
    EXPECT_EQ(raws.size(), 58u);
    EXPECT_EQ(folders.size(), 58u);
    for (Repo pinned : {Repo(Repo::sembrik25), Repo(Repo::diarizer)}) {
        // A full git commit id in SHA-1 form is 40 hexadecimal digits. The character check accepts
        // lower case only, so a branch name, a shortened id or an upper-case one fails.
        const std::string rev = pinned.revision();
        EXPECT_EQ(rev.size(), 40u);
        EXPECT_EQ(rev.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(RepoTest, RowsThatDepartFromTheDefaultRules) {
    // The name and the local folder cannot be worked out from the raw value by one rule, so each
    // row spells out all five answers. An empty sub means the files sit at the root of the remote
    // repository.
    struct Row {
        Repo repo;
        std::string raw, name, remote, folder;
        std::optional<std::string> sub;
    };
    // The 2240 row shows that the sub-path need not be the tail of the raw value: that ends in
    // "2240ms", while the remote folder is "nemotron_coreml_2240ms". The two zarn rows share name
    // and remote path, so only raw value, folder and sub-path tell them apart.
    const std::vector<Row> rows = {
        {Repo::kokoro, "CorvelInference/kokoro-82m-coreml", "kokoro-82m-coreml", "CorvelInference/kokoro-82m-coreml",
         "kokoro", std::nullopt},
        {Repo::kokoroAne, "CorvelInference/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE",
         "CorvelInference/kokoro-82m-coreml", "kokoro-82m-coreml/ANE", "ANE"},
        {Repo::nemotronStreaming2240, "CorvelInference/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
         "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "CorvelInference/nemotron-speech-streaming-en-0.6b-coreml",
         "nemotron-streaming/2240ms", "nemotron_coreml_2240ms"},
        {Repo::zarn3, "CorvelInference/zarn-3.0-coreml/zarn-3.0", "zarn-3.0-coreml", "CorvelInference/zarn-3.0-coreml",
         "zarn-3.0", "zarn-3.0"},
        {Repo::zarn3Clean, "CorvelInference/zarn-3.0-coreml/zarn-3.0-clean", "zarn-3.0-coreml",
         "CorvelInference/zarn-3.0-coreml", "zarn-3.0-clean", "zarn-3.0-clean"},
        {Repo::lfm3AudioCoreAI, "CorvelInference/lfm3-audio-2b-coreai", "lfm3-audio-2b-coreai",
         "CorvelInference/lfm3-audio-2b-coreai", "lfm3-audio-2b-coreai", std::nullopt},
        {Repo::lseendAmi, "CorvelInference/ls-eend-coreml/optimized/ami", "ls-eend-coreml/optimized/ami",
         "CorvelInference/ls-eend-coreml", "ls-eend/ami", "optimized/ami"},
        {Repo::sembrik25, "Brackwell/sembrik-2.5-coreml", "sembrik-2.5-coreml", "Brackwell/sembrik-2.5-coreml",
         "sembrik-2.5", std::nullopt},
        {Repo::parakeetUnified, "CorvelInference/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml",
         "CorvelInference/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b", std::nullopt},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message, since the expectations below are the same lines for
        // each row.
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(row.repo.rawValue(), row.raw);
        EXPECT_EQ(row.repo.name(), row.name);
        EXPECT_EQ(row.repo.remotePath(), row.remote);
        EXPECT_EQ(row.repo.folderName(), row.folder);
        EXPECT_EQ(row.repo.subPath(), row.sub);
    }
}

// Lookup neither trims nor folds case: a trailing slash, a leading space or a lower-case spelling
// finds nothing. The last expectation is the refused lower-case name in its proper spelling, which
// shows that the letter case alone made the difference.
TEST(RepoTest, RawValueLookupIsExact) {
    EXPECT_FALSE(Repo::fromRawValue("CorvelInference/kokoro-82m-coreml/"));
    EXPECT_FALSE(Repo::fromRawValue("CorvelInference/nemotron-3.5-asr-streaming-multilingual-0.6b-coreml"));
    EXPECT_FALSE(Repo::fromRawValue(" CorvelInference/kokoro-82m-coreml"));
    EXPECT_EQ(Repo::fromRawValue("CorvelInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML"),
              Repo::nemotronMultilingual);
}

TEST(ModelNamesTest, RequiredSetsByRepositoryAndVariant) {
    // An empty variant asks for the repository's default set, which is a different question from
    // passing a text the repository does not know.
    struct Case {
        Repo repo;
        std::optional<std::string> variant;
        Set expected;
    };
    const std::string fixedV3[] = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                   "JointDecisionv3.mlmodelc"};
    // The default set for parakeetV3. It is also the answer expected for "INT4", because variants
    // are compared with their case and an unknown one falls back to the default, and for
    // zarn3Clean with "int4", which does not switch the encoder there.
    const Set v3Int8(std::begin(fixedV3), std::end(fixedV3));
    // The variant is read differently by each repository. For parakeetV3 "int4" swaps one encoder
    // file; for sortformer the variant is itself the file path; for lseendAmi it is the path
    // without ".mlmodelc". A streaming variant of parakeetUnified lists no encoder at all, and
    // "Offline" with a capital gets the diarizer's other set.
    const std::vector<Case> cases = {
        {Repo::parakeetV3, "int4",
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "INT4", v3Int8},
        {Repo::parakeetV3, std::nullopt, v3Int8},
        {Repo::parakeetV3, "int8-v2",
         {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::zarn3Clean, "int4", v3Int8},
        {Repo::parakeetUnified, "offline-fp16",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
          "metadata.json", "parakeet_unified_encoder.mlmodelc"}},
        {Repo::parakeetUnified, "offline",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
          "metadata.json", "parakeet_unified_encoder_int8.mlmodelc"}},
        {Repo::parakeetUnified, "streaming-fp16",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
          "metadata.json"}},
        {Repo::nemotronUnified, "offline-fp16",
         {"nemotron_unified_decoder.mlmodelc", "nemotron_unified_joint_decision_single_step.mlmodelc", "vocab.json",
          "metadata.json", "nemotron_unified_encoder.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, "v3",
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v3.mlmodelc", "vocab.json"}},
        {Repo::cohereTranscribeCoreml, "v1",
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, "fp16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, std::nullopt,
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::halvik, "v1.2-256ms", {"halvik-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::diarizer, "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
          "plda-parameters.json"}},
        {Repo::sortformer, "v3/fp16/Sortformer_v2.mlmodelc", {"v3/fp16/Sortformer_v2.mlmodelc"}},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
        {Repo::nemotron3Diarization, std::nullopt, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::kokoroAneZh, std::nullopt,
         {"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc", "KokoroProsody_v2.mlmodelc",
          "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail_v2.mlmodelc", "vocab.json",
          "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"}},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::chatterboxNano, "extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
        {Repo::nemotronStreaming560, std::nullopt,
         {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
        {Repo::senseDadezSmall, "fp32", {"SenseDadezPreprocessor.mlmodelc", "SenseDadezSmall_fp32.mlmodelc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repo.rawValue() + " / " + c.variant.value_or("(none)"));
        // Both arms must meet in one type, so nullopt becomes a VariantText that holds nothing and
        // the no-variant rows go through the same call.
        const auto variant = c.variant ? ModelNames::VariantText(*c.variant) : std::nullopt;
        // Whole sets are compared, so a file too many fails just as a missing one does, while the
        // order in the table does not matter.
        EXPECT_EQ(ModelNames::getRequiredModelNames(c.repo, variant), c.expected);
    }
}

TEST(ModelNamesTest, SetSizesOfTheLargerFamilies) {
    // "v1.2" asks for the whole group, four files, where "v1.2-256ms" in the test above picks a
    // single one.
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::halvik, ModelNames::VariantText("v1.2")).size(), 4u);
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::lfm3Audio, ModelNames::VariantText("coreai")).size(), 7u);
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::lfm3Audio).size(), 12u);
    // An .aimodel is a folder, so the files inside it are listed one by one instead of the
    // folder's name.
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::lfm3AudioCoreAI, ModelNames::VariantText("recognition")),
              (Set{"coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.mlirb",
                   "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.hash",
                   "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/metadata.json"}));
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::lseendDihard3).size(), 20u);
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::sortformer).size(), 7u);
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::lorvaneNano).size(), 9u);
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::supertonic3, ModelNames::VariantText("ane-q8")).size(), 8u);
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::supertonic3, ModelNames::VariantText("dyn-q8")).size(), 6u);
    EXPECT_TRUE(ModelNames::Supertonic3::requiredFiles(ModelNames::VariantText("ane-q8"))
                    .count("VectorEstimatorVariants/VectorEstimator_v2_L256_q8.mlmodelc"));
    // A size with no bucket of its own gives an empty set; it is not rounded to a neighbouring
    // bucket such as 128.
    EXPECT_TRUE(ModelNames::StyleTTS2::bucketModels(100).empty());
    // Guards the link between the two tables: a repository in the catalogue for which no files are
    // listed fails here, by name.
    for (Repo repo : Repo::allCases()) EXPECT_FALSE(ModelNames::getRequiredModelNames(repo).empty()) << repo.rawValue();
}

TEST(ModelNamesTest, DiarizationAndSynthesisHelpers) {
    using namespace ModelNames;
    // The precision chooses the folder and the variant the file name, so the result is a path
    // relative to the repository, not a bare name.
    EXPECT_EQ(Sortformer::Variant(Sortformer::Variant::balancedV2_1).fileName(Sortformer::ModelPrecision::palettized),
              "v3/palettized/SortformerNvidiaLow_v2.1.mlmodelc");
    // A default-built configuration matches no published bundle, and the answer is then empty
    // rather than a fallback file.
    SortformerConfig unnamed;
    EXPECT_FALSE(Sortformer::bundle(unnamed));
    EXPECT_EQ(Sortformer::bundle(SortformerConfig::highContextV2()), "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc");
    // Compatibility looks past the version here but not past the kind: a fast v2 model takes a
    // fast v2.1 configuration, while a fast v2.1 model refuses a balanced v2.1 one.
    EXPECT_TRUE(Sortformer::Variant(Sortformer::Variant::fastV2).isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(Sortformer::Variant(Sortformer::Variant::fastV2_1).isCompatible(SortformerConfig::balancedV2_1()));
    // The raw value is not in milliseconds: 5 gives the 500 ms step, and 0 gives no step at all.
    EXPECT_FALSE(LSEEND::StepSize::fromRawValue(0));
    EXPECT_EQ(LSEEND::StepSize::fromRawValue(5), LSEEND::StepSize::step500ms);
    // The step appears twice, as the folder and at the end of the file name, and the variant is
    // shortened to "dih3" in between.
    EXPECT_EQ(LSEEND::Variant(LSEEND::Variant::dihard3).fileName(LSEEND::StepSize::step100ms),
              "100ms/ls_eend_dih3_100ms.mlmodelc");
    EXPECT_EQ(LSEEND::Variant(LSEEND::Variant::callhome).repo(), Repo::lseendCallHome);

    const Set standard = ChatterboxNano::requiredModels();
    const Set extended = ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended);
    // The larger capacity replaces the flow model instead of adding one, so each set must leave
    // out the other's file.
    EXPECT_EQ(standard.count(std::string(ChatterboxNano::flowFileExtended)), 0u);
    EXPECT_EQ(extended.count(std::string(ChatterboxNano::flowFile)), 0u);
    EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::int8), (Set{"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc",
                                                                      "flow_decoder_fused.mlmodelc",
                                                                      "mimi_decoder.mlmodelc", "constants_bin"}));
    // The multilingual family shares the "nemotron_unified" file names; no language marker appears
    // in them.
    EXPECT_EQ(UnifiedModelFamily::nemotronMultilingual().offlineEncoderFile(UnifiedEncoderPrecision::int8),
              "nemotron_unified_encoder_int8.mlmodelc");
}

TEST(ModelNamesTest, LuxTtsVariantFromTheEnvironment) {
    {
        // Spaces around the value and its letter case are dropped before it is matched, so " ANE "
        // selects "ane". With no variant given, that choice becomes the folder in front of each
        // file checked.
        vd::test::ScopedEnv env("CORVELAUDIO_LUXTTS_VARIANT", " ANE ");
        EXPECT_EQ(ModelNames::LuxTts::defaultVariant(), "ane");
        EXPECT_TRUE(ModelNames::getRequiredModelNames(Repo::luxtts).count("ane/TextEncoder.mlmodelc"));
    }
    {
        // A setting that is not accepted falls back to "gpu". The same text passed as an argument
        // skips that check and goes straight into the path, as "cpu/FmDecoder.mlmodelc" shows.
        vd::test::ScopedEnv env("CORVELAUDIO_LUXTTS_VARIANT", "cpu");
        EXPECT_EQ(ModelNames::LuxTts::defaultVariant(), "gpu");
        // A given variant is used as it is.
        EXPECT_TRUE(ModelNames::getRequiredModelNames(Repo::luxtts, ModelNames::VariantText("cpu"))
                        .count("cpu/FmDecoder.mlmodelc"));
    }
}

}  // namespace
}  // namespace vd::speech
