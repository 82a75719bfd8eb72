// Parity of the PocketTTS paths on a random-weight flow LM of the real
// architecture (16 heads of 64, two layers; six for a pack's sessions): for
// one voice, text and
// seed, every step's latent and end-of-speech logit agree between the
// per-token and chunked key/value paths (float32 caches), the stateful
// model (float16 state, also after a snapshot restore) and a python3-torch
// reference that recomputes everything without a cache; and sessions built
// from a loaded store speak the same latents on both paths.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSessionBuilders.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/speech/TTS/PocketTTS/Assets/PackFiles.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/TinyFlowLm.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace {

using vd::test::pocket::gaussian;
using vd::test::pocket::rawFloats;

namespace fs = std::filesystem;
namespace S = vd::speech::PocketTtsSynthesizer;
using vd::ml::MultiArray;
using vd::speech::PocketTtsLanguage;
using vd::speech::PocketTtsLayerKeys;
using vd::speech::PocketTtsStateEngine;
using vd::speech::SeededRNG;

// The layer count of the models written to root_. Key discovery, the state engine and the empty
// cache state are all given the same number, so they must change together.
constexpr int kLayers = 2;
constexpr int kPackLayers = 6;  // an english pack's
constexpr int kSteps = 6;
// Every trace starts a generator of its own from this seed, so the paths draw the same noise and
// differ only in how they compute.
constexpr std::uint64_t kSeed = 42;
constexpr float kTemperature = 0.3f;

// One run's results by step: latents[i] and logits[i] come from the same step. The latents are
// decoded ones of 32 floats, except in the cache-array test, which keeps the whole transformer
// output there.
struct Trace {
    std::vector<std::vector<float>> latents;
    std::vector<float> logits;
};

// Runs of different length count as infinitely far apart, so a path that stops early fails any
// tolerance. Two empty runs give 0, which is why the session test asserts a frame count first.
double largestDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    if (a.size() != b.size()) return INFINITY;
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, vd::test::maxAbsDifference(a[i], b[i]));
    return worst;
}

// One pack folder with every export, its constants and a cloned voice.
class PocketParity : public ::testing::Test {
protected:
    // Runs once for the suite, because writing the models is the costly part. The tests share the
    // folders and must leave root_ and pack_ as they find them.
    static void SetUpTestSuite() {
        home_ = new vd::test::TempHome();
        root_ = home_->path() / "steps";
        vd::test::pocket::writeFlowLmFolders(root_, {.layers = kLayers});
        // A pack as a store finds it: six layers (the same weights in turn),
        // only what the store loads.
        pack_ = home_->path() / "Models" / "pocket-tts" / "v2.1" / "english";
        vd::test::pocket::writeTinyPack(pack_);
        // Only root_ gets its constants here. The session test compares sessions reading the
        // pack's own constants with a trace that uses these, so both folders must hold the same
        // values.
        for (const auto& folder : {root_}) {
            const auto constants = folder / "constants_bin";
            vd::test::writeFile(constants / "bos_emb.bin", rawFloats(gaussian(32, 1)));
            // Five rows of 1024 floats, the width of every conditioning row.
            vd::test::writeFile(constants / "text_embed_table.bin", rawFloats(gaussian(5 * 1024, 2)));
            vd::test::writeFile(constants / "tokenizer.model", vd::test::tinyTokenizerModel());
            vd::test::writeFile(constants / "bos_before_dadez.bin", rawFloats(gaussian(1024, 3)));
        }
    }
    static void TearDownTestSuite() {
        // The suite owns the home through a plain pointer, since static setup has no fixture
        // object to hold it. Clearing it leaves nothing dangling if the suite is set up again.
        delete home_;
        home_ = nullptr;
    }

    // Runs before each test on a new fixture object, so a test may change the constants, voice or
    // text without touching the next one.
    void SetUp() override {
        constants_ = vd::speech::PocketTtsConstantsLoader::load(root_);
        // Has to match the prompt's length: conditioningRows() cuts promptLength rows of 1024
        // floats out of audioPrompt, here 3 × 1024.
        voice_.promptLength = 3;
        voice_.audioPrompt = gaussian(3 * 1024, 4);
        // The text the session test enqueues first, normalized before encoding. The step-level
        // trace can stand for that session's first text only while the two agree.
        const auto prepared = S::normalizeText("Ab ab.", false, PocketTtsLanguage::english);
        text_ = S::embedTokens(constants_.tokenizer.encode(prepared.text), constants_);
    }

    // Loads a new instance on every call. The function name picks one function of a model that has
    // several, as pocket_state does with "prefill" and "generate"; without it the configuration
    // names none.
    std::shared_ptr<vd::ml::Model> model(const std::string& name, std::optional<std::string> function = {},
                                         const fs::path& folder = root_) {
        vd::ml::ModelConfiguration configuration;
        configuration.functionName = std::move(function);
        return vd::ml::loadModel(folder / (name + ".mlmodelc"), configuration);
    }

    // The conditioning rows in order: the start token, the voice, the text.
    std::vector<std::vector<float>> conditioningRows() const {
        // The start token is optional in the bundle; it can be read unchecked here because the
        // suite wrote its file. With three voice rows the text begins at row 4.
        std::vector<std::vector<float>> rows{*constants_.bosBeforeDadez};
        for (int i = 0; i < voice_.promptLength; ++i)
            rows.emplace_back(voice_.audioPrompt.begin() + i * 1024, voice_.audioPrompt.begin() + (i + 1) * 1024);
        rows.insert(rows.end(), text_.begin(), text_.end());
        return rows;
    }

    // Prefills the voice and text, then generates step by step with the float32 caches. Both
    // settings of chunked share the generation loop, so a difference between their traces comes
    // from the prefill alone.
    Trace keyValueTrace(bool chunked, const fs::path& folder = root_, int layers = kLayers, int steps = kSteps) {
        using Kind = PocketTtsLayerKeys::ModelKind;
        auto cond = model(chunked ? "cond_prefill" : "cond_step", {}, folder);
        auto flow = model("flowlm_step", {}, folder);
        auto decoder = model("flow_decoder_fused", {}, folder);
        // The conditioning and the flow model each get their own keys, since both read and write
        // the one cache state but may name its arrays differently.
        const auto condKeys = PocketTtsLayerKeys::discover(*cond, Kind::cond, layers, "cond");
        const auto flowKeys = PocketTtsLayerKeys::discover(*flow, Kind::flowLM, layers, "flowlm_step");
        // When chunked, the one loaded model and its keys fill both the per-token and the chunk
        // arguments; otherwise the chunk arguments stay empty.
        auto state =
            S::prefillKVCache(voice_, text_, constants_.bosBeforeDadez, *cond, condKeys, chunked ? cond.get() : nullptr,
                              chunked ? std::optional(condKeys) : std::nullopt, chunked);
        // One start row and three voice rows make 4, then one position per token. A chunked
        // prefill must not count more rows than it was given, or generation would go on from the
        // wrong position.
        EXPECT_EQ(S::kvCachePosition(state), 4 + static_cast<std::int64_t>(text_.size()));
        const auto bos = S::createBosEmbedding(constants_.bosEmbedding);
        // The first step has no latent before it, so it gets a NaN sequence beside the start
        // embedding. The stateful trace feeds the start embedding itself, and the two must come to
        // the same.
        auto sequence = S::createNaNSequence();
        SeededRNG rng(kSeed);
        Trace trace;
        for (int step = 0; step < steps; ++step) {
            const auto result = S::runFlowLMStep(sequence, bos, state, *flow, flowKeys);
            trace.logits.push_back(result.eosLogit);
            // The noise is drawn inside this call, once per step, so the order of the steps fixes
            // which draws each latent gets.
            trace.latents.push_back(S::flowDecode(result.transformerOut, kTemperature, *decoder, rng));
            // Each latent is the next step's input, so an error in one step carries into all later
            // ones and the last steps are the strictest check.
            sequence = S::createSequenceFromLatent(trace.latents.back());
        }
        return trace;
    }

    // Static because the suite's setup runs before any fixture object exists. Both paths lie below
    // home_ and are gone from disk once it is deleted.
    static inline vd::test::TempHome* home_ = nullptr;
    static inline fs::path root_;
    static inline fs::path pack_;
    // A placeholder that gives the member a value at construction; SetUp replaces the whole bundle
    // with the one loaded from root_.
    vd::speech::PocketTtsConstantsBundle constants_{
        {}, {}, vd::speech::SentencePieceTokenizer(vd::test::tinyTokenizerModel()), {}};
    vd::speech::PocketTtsDadezData voice_;
    // The embedded text, one row per token.
    std::vector<std::vector<float>> text_;
};

TEST_F(PocketParity, EveryPathGivesTheSameStepsAsRecomputingWithoutACache) {
    const auto stepwise = keyValueTrace(false);
    const auto chunked = keyValueTrace(true);
    // Both prefills fill float32 caches, so only rounding from a different grouping of the work
    // may separate them.
    EXPECT_LE(largestDifference(stepwise.latents, chunked.latents), 1e-3);
    EXPECT_LE(vd::test::maxAbsDifference(stepwise.logits, chunked.logits), 1e-3);

    // The stateful model: the voice prefilled and captured once, restored
    // before the text, twice over.
    PocketTtsStateEngine engine({model("pocket_state", "prefill"), model("pocket_state", "generate")}, kLayers);
    // Puts the engine at position 0 first; the snapshot's position of 4 below counts from there.
    engine.resetToZero();
    // The engine takes its rows as one flat array with the row count beside it: 1024 floats of
    // start token and 3 × 1024 of voice make 4 rows.
    std::vector<float> voiceRows(*constants_.bosBeforeDadez);
    voiceRows.insert(voiceRows.end(), voice_.audioPrompt.begin(), voice_.audioPrompt.end());
    engine.prefill(voiceRows, voice_.promptLength + 1);
    const auto snapshot = engine.captureSnapshot();
    EXPECT_EQ(snapshot.position, 4);
    std::vector<Trace> stateful;
    // The second round starts from a state that already holds the text and six generated frames,
    // so it matches the first only if the reset undoes all of that.
    for (int round = 0; round < 2; ++round) {
        engine.reset(snapshot);
        std::vector<float> flat;
        for (const auto& row : text_) flat.insert(flat.end(), row.begin(), row.end());
        engine.prefill(flat, static_cast<std::int64_t>(text_.size()));
        // Started anew in each round. One generator for both would give the second round later
        // draws, and the exact comparison below would fail.
        SeededRNG rng(kSeed);
        std::vector<float> sequence = constants_.bosEmbedding;
        Trace trace;
        for (int step = 0; step < kSteps; ++step) {
            // This path takes its noise from outside. It must be drawn once per step, as
            // flowDecode does, to keep the seeds in line.
            const auto noise = S::flowNoise(kTemperature, rng);
            auto frame = engine.generateFrame(sequence, noise);
            trace.logits.push_back(frame.eosLogit);
            trace.latents.push_back(frame.latent);
            sequence = frame.latent;
        }
        stateful.push_back(trace);
    }
    // Twenty times the tolerance of the float32 paths, because this model keeps its caches in
    // float16 and the rounding feeds back through every step.
    EXPECT_LE(largestDifference(stateful[0].latents, stepwise.latents), 2e-2);
    EXPECT_LE(vd::test::maxAbsDifference(stateful[0].logits, stepwise.logits), 2e-2);
    EXPECT_EQ(stateful[1].latents, stateful[0].latents);  // the restore is exact

    // The skip leaves the test here, so the comparisons above run on machines without torch too.
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch and python3-numpy are needed";
    // The script is sent the seed and temperature, not the noise, so it has to reproduce
    // SeededRNG's draws as well as the model's arithmetic.
    nlohmann::json request{{"full", (root_ / "full.mlmodelc").string()},
                           {"decoder", (root_ / "flow_decoder_fused.mlmodelc").string()},
                           {"conditioning", vd::test::jsonRows(conditioningRows())},
                           {"bos", constants_.bosEmbedding},
                           {"seed", kSeed},
                           {"temperature", kTemperature},
                           {"steps", kSteps}};
    const auto reference = vd::test::runPythonReference(
        vd::test::sourceRoot() / "tests/speech/TTS/PocketTTS/Pipeline/flow_lm_reference.py", request);
    // Held against the per-token trace only; the other paths are tied to that trace above.
    EXPECT_LE(largestDifference(vd::test::floatRows(reference["latents"]), stepwise.latents), 1e-3);
    EXPECT_LE(vd::test::maxAbsDifference(reference["eos"].get<std::vector<float>>(), stepwise.logits), 1e-3);
}

// Hands back arrays of its own: a model that writes no output backing.
class OwnOutputs : public vd::ml::Model {
public:
    explicit OwnOutputs(std::shared_ptr<vd::ml::Model> real) : real_(std::move(real)) {}
    // The description and configuration are the real model's, so callers see the same inputs and
    // outputs through the wrapper.
    const vd::ml::ModelDescription& description() const override { return real_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return real_->configuration(); }
    // Drops the caller's options, and with them any output backings, so the real model returns
    // arrays it allocated itself.
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions&) override {
        return real_->predict(inputs);
    }

private:
    std::shared_ptr<vd::ml::Model> real_;
};

// The key/value calls have the model write its new caches and counters over
// the state's own arrays, in both model forms, and step as a model that
// hands back arrays of its own does.
TEST_F(PocketParity, KeyValueStepsWriteTheNewCachesIntoTheStatesOwnArrays) {
    using Kind = PocketTtsLayerKeys::ModelKind;
    const fs::path program = home_->path() / "program";
    // Only these two models are written as programs, since the test decodes no latents and loads
    // nothing else from the folder.
    for (const std::string name : {"cond_step", "flowlm_step"}) {
        vd::ml::test::writeProgramTwin(root_ / (name + ".mlmodelc"), program / (name + ".mlmodelc"));
    }
    for (const auto& folder : {root_, program}) {
        SCOPED_TRACE(folder.filename().string());
        const auto cond = model("cond_step", {}, folder);
        const auto flow = model("flowlm_step", {}, folder);
        const auto condKeys = PocketTtsLayerKeys::discover(*cond, Kind::cond, kLayers, "cond");
        const auto flowKeys = PocketTtsLayerKeys::discover(*flow, Kind::flowLM, kLayers, "flowlm_step");
        const auto bos = S::createBosEmbedding(constants_.bosEmbedding);
        // Runs the conditioning and kSteps steps from an empty state. sameArrays says whether
        // layer 1, the last of the two, should still use the arrays it began with.
        const auto run = [&](vd::ml::Model& condModel, vd::ml::Model& flowModel, bool sameArrays) {
            auto state = S::emptyKVCacheState(kLayers, false);
            // Held, so that no later array can take their memory.
            const MultiArray caches = state.caches[1];
            const MultiArray counters = state.positions[1];
            for (const auto& row : conditioningRows()) S::runCondStep(row, 0, state, condModel, condKeys);
            auto sequence = S::createNaNSequence();
            Trace trace;
            for (int step = 0; step < kSteps; ++step) {
                const auto result = S::runFlowLMStep(sequence, bos, state, flowModel, flowKeys);
                trace.logits.push_back(result.eosLogit);
                // Keeps the whole transformer output and feeds its first 32 values back as the
                // next latent. With no decoder and no noise, any difference comes from the cache
                // handling.
                trace.latents.push_back(vd::ml::toFloats(result.transformerOut));
                sequence = S::createSequenceFromLatent(
                    std::vector<float>(trace.latents.back().begin(), trace.latents.back().begin() + 32));
            }
            // Generation steps advance the counter as conditioning rows do, one position each.
            EXPECT_EQ(S::kvCachePosition(state), static_cast<std::int64_t>(conditioningRows().size()) + kSteps);
            // Compares addresses, not contents: equal means the model wrote into the state's
            // array, different means the state took over the one the model returned.
            EXPECT_EQ(state.caches[1].data() == caches.data(), sameArrays);
            EXPECT_EQ(state.positions[1].data() == counters.data(), sameArrays);
            return trace;
        };
        const auto inPlace = run(*cond, *flow, true);
        // The same loaded models behind the wrapper, so the second run differs from the first only
        // in who owns the output arrays.
        OwnOutputs ownCond(cond), ownFlow(flow);
        const auto adopted = run(ownCond, ownFlow, false);
        EXPECT_LE(largestDifference(inPlace.latents, adopted.latents), 1e-6);
        EXPECT_LE(vd::test::maxAbsDifference(inPlace.logits, adopted.logits), 1e-6);
    }
}

TEST_F(PocketParity, SessionsFromALoadedStoreSpeakTheSameLatentsOnBothPaths) {
    const auto speak = [&](vd::speech::PocketTtsModelPlacement placement) {
        vd::speech::PocketTtsModelStore::Sources sources;
        // Takes the place of finding or fetching a pack: whatever is asked for, the answer is the
        // folder the suite wrote.
        sources.ensureModels = [](auto, const auto&, auto, auto, const auto&) { return pack_; };
        vd::speech::PocketTtsModelStore store(PocketTtsLanguage::english, home_->path(),
                                              vd::speech::PocketTtsPrecision::fp16, placement, {}, sources);
        store.loadIfNeeded();
        // The context only points at the store. The store is declared before the session and so is
        // destroyed after it.
        const S::Context context{&store};
        auto session = placement == vd::speech::PocketTtsModelPlacement::aneState
                           ? S::makeStateSession(context, voice_, std::nullopt, kSeed, PocketTtsLanguage::english, 50)
                           : S::makeSession(context, voice_, std::nullopt, kSeed, PocketTtsLanguage::english, 50);
        session->enqueue("Ab ab.");
        session->enqueue("Ab.");
        // Without this the loop below would wait for more texts once both are spoken.
        session->finish();
        std::vector<std::vector<float>> latents;
        std::vector<float> carried;
        while (auto frame = session->next()) {
            // The paths part after the first text by design: the stateful one
            // draws the noise of the step that ends a chunk, the other not.
            if (frame->utteranceIndex == 0) latents.emplace_back(frame->samples.begin(), frame->samples.begin() + 32);
            // The pack's decoder puts the latent in samples 0 to 31 and a running count in sample
            // 32, so frame i over both texts must carry the value i.
            carried.push_back(frame->samples[32]);
        }
        // The decoder's state carries from frame to frame and text to text.
        for (std::size_t i = 0; i < carried.size(); ++i) EXPECT_EQ(carried[i], static_cast<float>(i));
        return latents;
    };
    const auto keyValue = speak(vd::speech::PocketTtsModelPlacement::gpu);
    const auto stateful = speak(vd::speech::PocketTtsModelPlacement::aneState);
    ASSERT_GE(keyValue.size(), 5u);  // at least five frames a text
    ASSERT_EQ(stateful.size(), keyValue.size());
    EXPECT_LE(largestDifference(stateful, keyValue), 2e-2);

    // The first text's frames are the step-level trace's (default temperature 0.3).
    const auto n = std::min<std::size_t>(keyValue.size(), 5);
    // The assertion above makes n 5. The trace loads the pack's six-layer models but uses the
    // fixture's constants, voice and text.
    const auto trace = keyValueTrace(true, pack_, kPackLayers, static_cast<int>(n));
    EXPECT_LE(
        largestDifference({keyValue.begin(), keyValue.begin() + n}, {trace.latents.begin(), trace.latents.begin() + n}),
        1e-3);

    // Without a store bound the builders refuse.
    try {
        S::makeSession(S::Context{}, voice_, std::nullopt, kSeed, PocketTtsLanguage::english, 50);
        // Records a failure without throwing, so the catch below cannot swallow it.
        ADD_FAILURE() << "built without a store";
    } catch (const vd::speech::PocketTTSError& e) {
        EXPECT_EQ(e.payload(), "PocketTtsSynthesizer requires a model store context.");
    }
}

}  // namespace
