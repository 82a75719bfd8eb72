// The model store over a real pack folder (constants, projection files)
// whose model folders are opened by a recording loader handing out
// described fakes: which files load for each precision and placement, the
// keys, load-once, the failed load starting over, voices, encoders and the
// speaker projection.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsDadezCloner.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSessionBuilders.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "tests/speech/TTS/PocketTTS/Assets/PackFiles.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SoxFiles.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::ml::ComputeUnits;
using vd::ml::DataType;
using vd::ml::FeatureDescription;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsLanguage;
using vd::speech::PocketTtsModelPlacement;
using vd::speech::PocketTtsModelStore;
using vd::speech::PocketTtsPrecision;

// Stands in for each model the store opens. The store finds its keys in desc, and config keeps the
// configuration the loader was given. Most models here are never run, so predict returns no
// outputs when answer is empty instead of calling an empty function.
class DescribedModel : public vd::ml::Model {
public:
    vd::ml::ModelDescription desc;
    vd::ml::ModelConfiguration config;
    const vd::ml::ModelDescription& description() const override { return desc; }
    const vd::ml::ModelConfiguration& configuration() const override { return config; }
    std::function<vd::ml::DictionaryFeatureProvider(const vd::ml::FeatureProvider&)> answer;
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& in,
                                              const vd::ml::PredictionOptions&) override {
        return answer ? answer(in) : vd::ml::DictionaryFeatureProvider{};
    }
};

FeatureDescription describedFeature(std::string name, std::vector<std::int64_t> shape) {
    return FeatureDescription{.name = std::move(name), .dataType = DataType::float32, .shape = std::move(shape)};
}

// A step model's outputs for LAYERS layers, with the flow-LM outputs when asked.
vd::ml::ModelDescription stepOutputs(int layers, bool flow) {
    vd::ml::ModelDescription d;
    for (int i = 0; i < layers; ++i) {
        // Cache names count in odd numbers and positions in plain ones: six layers give
        // new_cache_1_x, new_cache_3_x, up to new_cache_11_x, beside pos_0 to pos_5. That is 12
        // outputs, or 14 with the flow pair.
        d.outputs.push_back(describedFeature("new_cache_" + std::to_string(2 * i + 1) + "_x", {2, 1, 512, 16, 64}));
        d.outputs.push_back(describedFeature("pos_" + std::to_string(i), {1}));
    }
    if (flow) {
        d.outputs.push_back(describedFeature("hidden", {1, 1, 1024}));
        d.outputs.push_back(describedFeature("eos", {1, 1, 1}));
    }
    return d;
}

// One call of the loader, in the order the store made it. function and threads stay empty when the
// store left them unset, which is how the tests tell a default from a choice.
struct StoreLoad {
    std::string file;
    ComputeUnits units;
    std::optional<std::string> function;
    std::optional<int> threads;
};

// Holds a temporary pack and hands out stores whose sources read and record here. The source
// callbacks capture this, so a rig must outlive its stores and must not be moved while one is in
// use. Stores made from the same rig share its folder, its load list and its counters.
struct StoreRig {
    vd::test::TempHome home;
    // Members are initialised in declaration order: home must stay above repo, and repo above
    // root, as each path is built from the one before.
    fs::path repo = home.path() / "Models" / "pocket-tts";
    fs::path root = repo / "v2.1" / "english";
    std::vector<StoreLoad> loads;
    int ensureCalls = 0;
    int dadezCalls = 0;
    // Read when a model is opened, not when the store is made, so a test can change it between two
    // loads of the same store.
    int layers = 6;
    std::function<void(const std::string&, vd::ml::ModelDescription&)> shape;  // adjusts a description

    StoreRig() { vd::test::writeConstants(root); }

    PocketTtsModelStore store(PocketTtsLanguage language, PocketTtsPrecision precision,
                              PocketTtsModelPlacement placement, vd::speech::PocketTtsComputeUnits units = {}) {
        PocketTtsModelStore::Sources sources;
        // The answer is the same root for any language or precision, so a German store in these
        // tests reads the folder named english. Counting the calls shows whether a load really
        // started again.
        sources.ensureModels = [this](auto, const auto&, auto, auto, const auto&) {
            ++ensureCalls;
            return root;
        };
        sources.ensureMimiEncoder = [this](const auto&, const auto&) { return repo / "mimi_encoderv2.mlmodelc"; };
        // The disk is looked at on each call, so a test gives a pack its own encoder just by
        // creating the folder. nullopt makes the store fall back to the shared encoder.
        sources.ensurePackMimiEncoder = [this](auto, const auto&, const auto&) -> std::optional<fs::path> {
            if (fs::exists(root / "mimi_encoderv3.mlmodelc")) return root / "mimi_encoderv3.mlmodelc";
            return std::nullopt;
        };
        // The count goes up before the throw, so failed requests are counted too. The prompt
        // length is the length of the name, which ties a result to the voice asked for: "alba"
        // gives 4.
        sources.ensureDadez = [this](std::string_view name, auto, const fs::path&, const auto&) {
            ++dadezCalls;
            if (name == "missing") throw std::runtime_error("no such voice");
            vd::speech::PocketTtsDadezData data;
            data.promptLength = static_cast<std::int64_t>(name.size());
            return data;
        };
        sources.loadModel = [this](const fs::path& folder, const vd::ml::ModelConfiguration& configuration) {
            const auto file = folder.filename().string();
            loads.push_back({file, configuration.computeUnits, configuration.functionName, configuration.threadCount});
            auto model = std::make_shared<DescribedModel>();
            model->config = configuration;
            // Prefixes take in the variants: flowlm_step also matches flowlm_stepv2.mlmodelc and
            // flowlm_step_ane.mlmodelc. Files that match nothing here, such as
            // flow_decoder_fused.mlmodelc and pocket_state.mlmodelc, keep an empty description.
            if (file.starts_with("cond_prefill")) model->desc = stepOutputs(layers, false);
            if (file.starts_with("flowlm_step")) model->desc = stepOutputs(layers, true);
            if (file == "mimi_decoder.mlmodelc") model->desc.outputs = {describedFeature("audio", {1, 1, 1920})};
            // Runs after the defaults are filled in, so a test can clear or replace them.
            if (shape) shape(file, model->desc);
            // The encoder gives 125 rows, row f holding f + 1 in every column.
            if (file.starts_with("mimi_encoder"))
                model->answer = [](const vd::ml::FeatureProvider&) {
                    vd::ml::MultiArray rows({1, 125, 1024}, DataType::float32);
                    // The integer division turns a flat index into its row: i = 1023 is still row
                    // 0 and holds 1, i = 1024 starts row 1 and holds 2, and i = 12 * 1024 holds
                    // 13.
                    for (std::int64_t i = 0; i < rows.count(); ++i) rows.dataAs<float>()[i] = float(i / 1024 + 1);
                    return vd::ml::DictionaryFeatureProvider{{"conditioning", rows}};
                };
            return model;
        };
        return PocketTtsModelStore(language, home.path(), precision, placement, units, std::move(sources));
    }
};

// The function name is added after a colon, since the state placement opens one folder twice and
// the file name alone would not tell the two loads apart.
std::vector<std::string> loadedFiles(const std::vector<StoreLoad>& loads) {
    std::vector<std::string> names;
    for (const auto& l : loads) names.push_back(l.file + (l.function ? ":" + *l.function : ""));
    return names;
}

// Returns the payload of the modelNotFound error that the call must raise. A call that raises
// nothing records a failure and gives an empty string, while an exception of another type passes
// through and fails the test.
std::string storeNotFound(const std::function<void()>& call) {
    try {
        call();
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.code(), PocketTTSError::Code::modelNotFound);
        return e.payload();
    }
    ADD_FAILURE() << "no error";
    return {};
}

TEST(PocketTtsModelStore, LoadsTheFilesOfEachPrecisionAndPlacementOnce) {
    struct Case {
        PocketTtsPrecision precision;
        PocketTtsModelPlacement placement;
        std::vector<std::string> files;
        ComputeUnits flowUnits;
    };
    using P = PocketTtsModelPlacement;
    // On the gpu placement int8 changes the step file alone. The ane placement has its own prefill
    // and step files, and the flow decoder and Mimi decoder are the same in all three cases.
    const Case cases[] = {
        {PocketTtsPrecision::fp16,
         P::gpu,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"},
         ComputeUnits::all},
        {PocketTtsPrecision::int8,
         P::gpu,
         {"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"},
         ComputeUnits::all},
        {PocketTtsPrecision::int8,
         P::ane,
         {"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
          "mimi_decoder.mlmodelc"},
         ComputeUnits::cpuAndNeuralEngine},
    };
    for (const auto& c : cases) {
        StoreRig rig;
        // The accelerator variants are never inspected: their descriptions say nothing.
        if (c.placement == P::ane)
            rig.shape = [](const std::string& file, auto& d) {
                // The Mimi decoder keeps its description in each case because its keys are
                // discovered from it: without an audio output the load would fail.
                if (file != "mimi_decoder.mlmodelc") d = {};
            };
        auto store = rig.store(PocketTtsLanguage::english, c.precision, c.placement);
        // Availability can be asked before anything is loaded. It is false here because the rig
        // has neither encoder folder.
        EXPECT_FALSE(store.isMimiEncoderAvailable());
        store.loadIfNeeded();
        // The repeated call must add nothing: ensureCalls stays at 1 and the file list below holds
        // each name once.
        store.loadIfNeeded();
        EXPECT_EQ(rig.ensureCalls, 1);
        EXPECT_EQ(loadedFiles(rig.loads), c.files);
        // The indexes follow the file lists above: 0 is the prefill, 1 the step, 2 the flow
        // decoder and 3 the Mimi decoder. A change in the store's load order moves all of these
        // checks.
        EXPECT_EQ(rig.loads[1].units, c.flowUnits);
        EXPECT_EQ(rig.loads[3].units, ComputeUnits::cpuOnly);
        // The generation step runs on two threads (its time is the memory's);
        // the others take the model layer's choice.
        EXPECT_EQ(rig.loads[1].threads, std::min(2u, std::max(1u, std::thread::hardware_concurrency())));
        // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of
        // one: 0 or 1 gives one thread, and 2 or 8 gives two. The static function has to report
        // the same number that the loader received.
        EXPECT_EQ(PocketTtsModelStore::generationStepThreads(), rig.loads[1].threads);
        for (const int other : {0, 2, 3}) EXPECT_EQ(rig.loads[other].threads, std::nullopt) << rig.loads[other].file;
        // The prefill model is opened once and handed out under both names, which is why the lists
        // hold four files and not five.
        EXPECT_EQ(store.condStep(), store.condPrefill());
        const auto loaded = store.loaded();
        // An assertion, since the lines below dereference these optionals.
        ASSERT_TRUE(loaded.flowlmLayerKeys && loaded.condLayerKeys && loaded.mimiKeys);
        EXPECT_EQ(loaded.flowlmLayerKeys->cacheKeys.size(), 6u);
        EXPECT_EQ(loaded.condPrefillLayerKeys, loaded.condLayerKeys);
        // Separate vCacheKeys exist for the ane case only. Its six cacheKeys are present although
        // its descriptions were emptied, so they cannot have been read from the model.
        EXPECT_EQ(loaded.flowlmLayerKeys->vCacheKeys.has_value(), c.placement == P::ane);
        EXPECT_EQ(loaded.mimiKeys->audioOutput, "audio");
        EXPECT_EQ(store.constants()->bosEmbedding.size(), 32u);
        EXPECT_EQ(store.repoDir(), rig.root);
    }
}

TEST(PocketTtsModelStore, TheStatePlacementLoadsBothFunctionsAndTheDecoderOnly) {
    StoreRig rig;
    vd::speech::PocketTtsComputeUnits units;
    // Overrides one unit to show that the flow-LM choice also governs the state model, as checked
    // on the first load.
    units.flowLM = ComputeUnits::cpuOnly;
    auto store =
        rig.store(PocketTtsLanguage::german24L, PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState, units);
    store.loadIfNeeded();
    EXPECT_EQ(loadedFiles(rig.loads),
              (std::vector<std::string>{"pocket_state.mlmodelc:prefill", "pocket_state.mlmodelc:generate",
                                        "mimi_decoder.mlmodelc"}));
    EXPECT_EQ(rig.loads[0].units, ComputeUnits::cpuOnly);
    // Only the generate function gets the thread limit. The prefill is opened from the same folder
    // but leaves the count to the model layer.
    EXPECT_EQ(rig.loads[0].threads, std::nullopt);
    EXPECT_EQ(rig.loads[1].threads, std::min(2u, std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_TRUE(store.loaded().stateModels.has_value());
    EXPECT_NO_THROW(store.mimiDecoder());
    // These four models have no part in the state path, so their accessors throw even after a load
    // that succeeded. Each message names the piece that was asked for.
    EXPECT_EQ(storeNotFound([&] { store.condStep(); }), "PocketTTS cond_step model not loaded");
    EXPECT_EQ(storeNotFound([&] { store.condPrefill(); }), "PocketTTS cond_prefill model not loaded");
    EXPECT_EQ(storeNotFound([&] { store.flowlmStep(); }), "PocketTTS flowlm_step model not loaded");
    EXPECT_EQ(storeNotFound([&] { store.flowDecoder(); }), "PocketTTS flow_decoder model not loaded");
    // The store must count as loaded with those four models absent. A check based on condStep
    // alone would open the three files again.
    store.loadIfNeeded();
    EXPECT_EQ(rig.loads.size(), 3u);
}

// A load that fails after some models were loaded keeps none of them: the
// next call starts over rather than reporting success with pieces missing.
TEST(PocketTtsModelStore, AFailedLoadKeepsNothingAndTheNextCallStartsOver) {
    // Both functions act on the rig after its store was made. breakIt must make the load throw,
    // and mendIt must undo exactly that, because the same store then has to load.
    struct Case {
        const char* what;
        PocketTtsModelPlacement placement;
        std::function<void(StoreRig&)> breakIt;
        std::function<void(StoreRig&)> mendIt;
    };
    const Case cases[] = {
        {"conditioner keys", PocketTtsModelPlacement::gpu,
         [](StoreRig& r) { r.layers = 5; },  // five cache outputs for a six-layer pack
         [](StoreRig& r) { r.layers = 6; }},
        {"constants", PocketTtsModelPlacement::gpu,
         [](StoreRig& r) { fs::remove(r.root / "constants_bin" / "bos_emb.bin"); },
         [](StoreRig& r) { vd::test::writeConstants(r.root); }},
        {"state-path decoder keys", PocketTtsModelPlacement::aneState,
         [](StoreRig& r) {
             // Removes the audio output that the loader has just described, so key discovery for
             // the decoder fails after the state models were asked for.
             r.shape = [](const std::string& file, auto& d) {
                 if (file == "mimi_decoder.mlmodelc") d.outputs.clear();
             };
         },
         [](StoreRig& r) { r.shape = nullptr; }},
        {"state-path constants", PocketTtsModelPlacement::aneState,
         [](StoreRig& r) { fs::remove(r.root / "constants_bin" / "tokenizer.model"); },
         [](StoreRig& r) { vd::test::writeConstants(r.root); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreRig rig;
        auto store = rig.store(PocketTtsLanguage::english, PocketTtsPrecision::fp16, c.placement);
        // Breaking the rig this late still works, because the callbacks read its fields and the
        // pack files only when a load runs.
        c.breakIt(rig);
        EXPECT_ANY_THROW(store.loadIfNeeded());
        const auto loaded = store.loaded();
        // One condition serves both paths: condStep can only be filled on the gpu path and
        // stateModels only on the state path, while the decoder and constants belong to both.
        EXPECT_FALSE(loaded.condStep || loaded.stateModels || loaded.mimiDecoder || loaded.constants);
        EXPECT_EQ(storeNotFound([&] { store.mimiDecoder(); }), "PocketTTS mimi_decoder model not loaded");
        EXPECT_EQ(storeNotFound([&] { store.constants(); }), "PocketTTS constants not loaded");
        EXPECT_ANY_THROW(store.loadIfNeeded());  // tried again, still failing
        // Each attempt resolves the pack folder again. A store that held on to the folder or to
        // the error of the first attempt would leave this at 1.
        EXPECT_EQ(rig.ensureCalls, 2);
        c.mendIt(rig);
        // The same store object recovers, with no reset call in between.
        store.loadIfNeeded();
        EXPECT_NO_THROW(store.mimiDecoder());
        EXPECT_NO_THROW(store.constants());
    }
}

TEST(PocketTtsModelStore, VoicesLoadOnceAndFailuresAreNotKept) {
    StoreRig rig;
    auto store = rig.store(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    // Voices are looked up through the pack folder, which the store knows only after loadIfNeeded.
    EXPECT_EQ(storeNotFound([&] { store.dadezData("alba"); }), "PocketTTS repository not loaded");
    store.loadIfNeeded();
    EXPECT_EQ(store.dadezData("alba").promptLength, 4);
    EXPECT_EQ(store.dadezData("alba").promptLength, 4);
    EXPECT_EQ(rig.dadezCalls, 1);
    EXPECT_THROW(store.dadezData("missing"), std::runtime_error);
    EXPECT_THROW(store.dadezData("missing"), std::runtime_error);
    // One call for "alba", whose second request came from the kept copy, and two for "missing",
    // since a failure is not remembered and each request tries again.
    EXPECT_EQ(rig.dadezCalls, 3);
}

TEST(PocketTtsModelStore, ChoosesTheMimiEncoderAndReadsTheProjection) {
    StoreRig rig;
    auto german = rig.store(PocketTtsLanguage::german, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    // The encoder is not part of loadIfNeeded: it has a load call of its own, and the message says
    // so.
    EXPECT_EQ(storeNotFound([&] { german.mimiEncoder(); }),
              "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    german.loadIfNeeded();
    EXPECT_FALSE(german.isMimiEncoderAvailable());
    fs::create_directories(rig.repo / "mimi_encoderv2.mlmodelc");
    // The same store said false just before. The answer follows the disk, so an encoder that
    // arrives after the load is noticed.
    EXPECT_TRUE(german.isMimiEncoderAvailable());

    // Without its own encoder a non-English pack takes the shared one and
    // then needs the projection, which it lacks: the six-layer warning.
    vd::test::LogCapture log;
    german.loadMimiEncoderIfNeeded();
    EXPECT_EQ(rig.loads.back().file, "mimi_encoderv2.mlmodelc");
    // The encoder gets units of its own, unlike the Mimi decoder, which runs on the CPU only.
    EXPECT_EQ(rig.loads.back().units, ComputeUnits::cpuAndGPU);
    EXPECT_FALSE(german.mimiEncoderIsPackLocal());
    EXPECT_FALSE(german.speakerProjectionForCloning());
    EXPECT_TRUE(
        log.contains("PocketTTS live dadez cloning for the german (6-layer) pack requires the pack-local "
                     "mimi_encoderv3.mlmodelc"));
    EXPECT_TRUE(log.contains("use the 24-layer variant (german_24l)."));

    // With the pack's own encoder the projection is never read.
    StoreRig own;
    // Only the pack's own folder is created in this rig, so the availability below cannot come
    // from the shared encoder.
    fs::create_directories(own.root / "mimi_encoderv3.mlmodelc");
    auto italian = own.store(PocketTtsLanguage::italian, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    italian.loadIfNeeded();
    EXPECT_TRUE(italian.isMimiEncoderAvailable());
    italian.loadMimiEncoderIfNeeded();
    EXPECT_EQ(own.loads.back().file, "mimi_encoderv3.mlmodelc");
    EXPECT_TRUE(italian.mimiEncoderIsPackLocal());
    vd::test::LogCapture quiet;
    // An empty result has two meanings. For the German pack it was a missing projection and came
    // with a warning; here it means that none is needed, so nothing may be logged.
    EXPECT_FALSE(italian.speakerProjectionForCloning());
    EXPECT_FALSE(quiet.contains("PocketTTS"));
}

TEST(PocketTtsModelStore, ClonesWithItsEncoderAndTheProjectionTheEncoderNeeds) {
    namespace Cloner = vd::speech::PocketTtsDadezCloner;
    StoreRig rig;
    auto english = rig.store(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    // One second of audio at 24 kHz.
    const std::vector<float> second(24000, 0.1f);
    EXPECT_EQ(storeNotFound([&] { english.cloneDadez(second); }),
              "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    english.loadIfNeeded();
    english.loadMimiEncoderIfNeeded();

    // The shared encoder without projection files: the encoder's rows.
    const auto raw = english.cloneDadez(second);
    // At 1920 samples a row, 24000 samples make 12.5 rows, which are taken up to 13. The encoder's
    // 125 rows are cut to that length, so the prompt does not depend on how many rows the model
    // gives.
    ASSERT_EQ(raw.promptLength, 13);
    // The first value of the thirteenth and last row, which the fake encoder fills with 13.
    EXPECT_EQ(raw.audioPrompt[12 * 1024], 13.0f);

    // With both files the rows are moved into the pack's space.
    const auto pinv = vd::test::pocket::gaussian(32768, 1, 0.03f);
    const auto target = vd::test::pocket::gaussian(32768, 2, 0.2f);
    // The same store cloned without these files a moment ago. It can pick them up now because a
    // missing projection is not remembered, while one that was found is.
    vd::test::writeFile(rig.repo / "encoder_recover_pinv.bin", vd::test::pocket::rawFloats(pinv));
    vd::test::writeFile(rig.root / "constants_bin" / "speaker_proj_weight.bin", vd::test::pocket::rawFloats(target));
    // The overload that takes a file is used this time. Two seconds are 48000 samples, and 48000 /
    // 1920 is exactly 25 rows, with nothing to round.
    const auto wav = vd::test::soxWrite(std::vector<float>(48000, 0.1f), rig.home.path() / "two.wav", "", 24000);
    const auto projected = english.cloneDadez(wav);
    ASSERT_EQ(projected.promptLength, 25);
    // Rebuilds the first 25 rows of the fake encoder with the same formula as the rig. The two
    // must be changed together.
    std::vector<float> rows(25 * 1024);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = float(i / 1024 + 1);
    // The expected prompt comes from reproject itself, so this does not check its arithmetic. It
    // checks that the store passes the right rows and gives the two matrices in the right order;
    // exact float equality holds because both sides do the same work.
    EXPECT_EQ(projected.audioPrompt, Cloner::reproject(rows, 25, {pinv, target}));
}

TEST(PocketTtsModelStore, TheProjectionNeedsTwoFilesOfExactlyTheirSize) {
    StoreRig rig;
    auto store = rig.store(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    store.loadIfNeeded();
    const auto pinv = rig.repo / "encoder_recover_pinv.bin";
    const auto target = rig.root / "constants_bin" / "speaker_proj_weight.bin";
    // The right size is 32768 floats of 4 bytes, or 131072. One size is a byte short and the other
    // a whole float too long: the longer file is refused too, not cut to fit.
    for (const std::size_t bytes : {131071u, 131076u}) {
        vd::test::writeFile(pinv, std::string(bytes, '\0'));
        vd::test::LogCapture log;
        EXPECT_FALSE(store.loadFloatBin(pinv, 32768));
        EXPECT_TRUE(log.contains("PocketTTS projection file encoder_recover_pinv.bin has " + std::to_string(bytes) +
                                 " bytes, expected 131072; ignoring."));
    }
    vd::test::writeFile(pinv, vd::test::floatBytes(32768));
    {
        // One file missing: no projection, the pack-level warning only.
        vd::test::LogCapture log;
        EXPECT_FALSE(store.loadSpeakerProjection());
        EXPECT_TRUE(
            log.contains("PocketTTS speaker projection assets missing for english (need "
                         "encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin)"));
        EXPECT_FALSE(log.contains("projection file"));
    }
    // The values count up from 0 in the first file and from 1 in this one. Element 32767 of the
    // first is therefore 32767 and element 0 of the second is 1, so swapped files would show.
    vd::test::writeFile(target, vd::test::floatBytes(32768, 1));
    // The same call failed above while the second file was missing, and it looks again now. Only a
    // complete projection is kept.
    const auto projection = store.loadSpeakerProjection();
    ASSERT_TRUE(projection);
    EXPECT_EQ(projection->encoderRecoverPinv[32767], 32767.0f);
    EXPECT_EQ(projection->targetProj[0], 1.0f);
    // Kept: the files may go now.
    fs::remove(target);
    EXPECT_TRUE(store.loadSpeakerProjection());

    StoreRig april;
    auto quiet = april.store(PocketTtsLanguage::english2026Apr, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    quiet.loadIfNeeded();
    vd::test::LogCapture log;
    // This rig has no projection files either, but for this language their absence is expected and
    // passes without a warning.
    EXPECT_FALSE(quiet.loadSpeakerProjection());
    EXPECT_TRUE(log.records().empty());
}

// The builders read the store in a fixed order and name the first piece
// missing; a store loaded for one path cannot build the other's sessions.
TEST(PocketTtsModelStore, SessionBuildersNameTheFirstMissingPiece) {
    namespace S = vd::speech::PocketTtsSynthesizer;
    const vd::speech::PocketTtsDadezData voice;
    // Takes the expected code as an argument because the builders do not keep the store's own:
    // missing constants are modelNotFound from the store but processingFailed from
    // makeStateSession, with the same text.
    const auto message = [](const std::function<void()>& call, PocketTTSError::Code code) {
        try {
            call();
        } catch (const PocketTTSError& e) {
            EXPECT_EQ(e.code(), code);
            return e.payload();
        }
        ADD_FAILURE() << "built";
        return std::string();
    };
    using Code = PocketTTSError::Code;
    StoreRig rig;
    // loadIfNeeded is not called on this store, so the builder stops at the constants. The gpu
    // store below has them, and the error moves on to the state models.
    auto unloaded = rig.store(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
    EXPECT_EQ(message([&] { S::makeStateSession({&unloaded}, voice, {}, 1, PocketTtsLanguage::english, 50); },
                      Code::processingFailed),
              "PocketTTS constants not loaded");
    auto keyValue = rig.store(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    keyValue.loadIfNeeded();
    EXPECT_EQ(message([&] { S::makeStateSession({&keyValue}, voice, {}, 1, PocketTtsLanguage::english, 50); },
                      Code::processingFailed),
              "PocketTTS state models not loaded");
    auto stateful = rig.store(PocketTtsLanguage::english, PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
    stateful.loadIfNeeded();
    // The reverse case: the state placement does hold constants and a Mimi decoder, but none of
    // the separate models, and cond_step is the first of those to be read.
    EXPECT_EQ(
        message([&] { S::gatherModelResources({&stateful}, {}, {}, PocketTtsLanguage::english); }, Code::modelNotFound),
        "PocketTTS cond_step model not loaded");
    // An empty context holds no store at all, and this is found before any piece is asked for.
    EXPECT_EQ(
        message([&] { S::makeSession({}, voice, {}, 1, PocketTtsLanguage::english, 50); }, Code::processingFailed),
        "PocketTtsSynthesizer requires a model store context.");

    // Seeds and default temperatures as gathered.
    const auto a = S::gatherModelResources({&keyValue}, {}, 9, PocketTtsLanguage::english);
    // Equal to a fresh generator with the same seed, so gathering must not draw from it; a single
    // draw would change the audio that a seed gives.
    EXPECT_EQ(a.rng, vd::speech::SeededRNG(9));
    EXPECT_EQ(a.temperature, 0.3f);
    // The language argument sets the default, not the language the store was made for: this is an
    // English store, and it gives 0.7 when asked for German.
    EXPECT_EQ(S::gatherModelResources({&keyValue}, {}, {}, PocketTtsLanguage::german).temperature, 0.7f);
    // Without a seed, two calls must start from different generator states, or unseeded runs would
    // repeat each other.
    EXPECT_NE(S::gatherModelResources({&keyValue}, {}, {}, PocketTtsLanguage::english).rng,
              S::gatherModelResources({&keyValue}, {}, {}, PocketTtsLanguage::english).rng);
    EXPECT_TRUE(a.useCondPrefill);
}

}  // namespace
