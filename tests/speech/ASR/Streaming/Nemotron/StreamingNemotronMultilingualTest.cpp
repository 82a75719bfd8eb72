// The multilingual Nemotron recogniser's loading, sharing, warm-up and
// lifecycle over tiny real model folders in every arrangement.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <cstdlib>
#include <functional>
#include <unistd.h>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/MultilingualStreaming.hpp"
#include "tests/speech/ASR/Streaming/Nemotron/MultilingualFolders.hpp"
#include "tests/speech/ASR/Streaming/VocabularyIdLoads.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/SmallDisk.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using multilingual_test::messageOf;
using multilingual_test::metadataText;
using multilingual_test::runsOf;
using multilingual_test::writeSet;
using vd::test::ScopedEnv;
using vd::test::SpeechLogCapture;
using vd::test::TempDir;

// Names come out in the fixed order of the checks below, not in load order or in the order a
// folder was written. Expected lists have to follow it: decoder_joint, for example, stands before
// joint_noencproj_batched.
std::vector<std::string> loaded(const NemotronMultilingualModelSlots& m) {
    std::vector<std::string> names;
    if (m.encoder) names.emplace_back("encoder");
    if (m.decoder) names.emplace_back("decoder");
    if (m.joint) names.emplace_back("joint");
    if (m.decoderJointArgmax) names.emplace_back("decoder_joint_argmax");
    if (m.decoderJointNoEncProj) names.emplace_back("decoder_joint_noencproj");
    if (m.decoderJoint) names.emplace_back("decoder_joint");
    if (m.jointNoEncProjBatched) names.emplace_back("joint_noencproj_batched");
    return names;
}

// ---- the shared preload --------------------------------------------------------

TEST(NemotronMultilingualPreload, ChoosesTheArrangementOrRefusesAFolderWithoutADecodePath) {
    // One folder and what preloading it should give. A non-empty ERROR decides which half of the
    // loop runs, so EXPECTED, LINES and ABSENT count just for cases without one.
    struct Case {
        const char* what;
        std::vector<std::string> models;
        std::set<std::string> packages;
        std::vector<std::string> expected;  // loaded models, or empty with an error
        std::string error;                  // "<dir>" stands for the folder
        std::vector<std::string> lines;     // log lines that must be there
        std::vector<std::string> absent;    // and those that must not
    };
    // The folder's path is known once the loop has made it, so the text carries a marker that is
    // replaced there.
    const std::string noPath =
        "ASR processing failed: No decode path in <dir>: provide a fused decoder_joint (B1/B3) or both bare "
        "decoder.mlmodelc + joint.mlmodelc.";
    const std::string lean = "Lean B1 ship: bare decoder/joint omitted; using fused decode path only.";
    // The cases pair each accepted arrangement with a near miss: a decoder needs its joint, and a
    // batched joint needs the bare pair even when a fused model could decode alone. The lean
    // message must appear without the bare pair and stay away with it. Where several fused models
    // lie in the folder, the expected list proves that a single one was loaded.
    const Case cases[] = {
        {"lean fused set",
         {"encoder", "decoder_joint"},
         {},
         {"encoder", "decoder_joint"},
         "",
         {lean, "Loaded shared decoder_joint.mlmodelc"},
         {}},
        {"decoder without joint", {"encoder", "decoder"}, {}, {}, noPath, {}, {}},
        {"batched joint beside a fused model only",
         {"encoder", "decoder_joint", "joint_noencproj_batched"},
         {},
         {},
         "ASR processing failed: Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing "
         "\xE2\x80\x94 K=4 needs both. Either add them or remove the smart-spec asset.",
         {},
         {}},
        {"batched joint with the bare pair",
         {"encoder", "decoder", "joint", "joint_noencproj_batched", "decoder_joint"},
         {},
         {"encoder", "decoder", "joint", "decoder_joint", "joint_noencproj_batched"},
         "",
         {},
         {lean}},
        {"arg-max preferred",
         {"encoder", "decoder_joint_argmax", "decoder_joint"},
         {},
         {"encoder", "decoder_joint_argmax"},
         "",
         {"Loaded shared decoder_joint_argmax.mlmodelc"},
         {"Loaded shared decoder_joint.mlmodelc"}},
        {"no-projection package before the plain fused model",
         {"encoder", "decoder_joint_noencproj", "decoder_joint"},
         {"decoder_joint_noencproj"},
         {"encoder", "decoder_joint_noencproj"},
         "",
         {"Compiled + loaded shared decoder_joint_noencproj.mlpackage"},
         {}},
        {"encoder as a package",
         {"encoder", "decoder", "joint"},
         {"encoder"},
         {"encoder", "decoder", "joint"},
         "",
         {},
         {"Loaded shared encoder.mlmodelc", "Compiled + loaded shared encoder.mlpackage"}},
        {"no encoder",
         {"decoder_joint"},
         {},
         {},
         "ASR processing failed: Neither encoder.mlmodelc nor encoder.mlpackage found in <dir>",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case keeps the models of one case from completing the set of
        // the next.
        TempDir dir;
        const fs::path folder = writeSet(dir.path() / "set", c.models, c.packages);
        SpeechLogCapture log;
        if (!c.error.empty()) {
            // The case is const, so the marker is replaced in a copy. For an error without the
            // marker the text is compared as it stands.
            std::string expected = c.error;
            if (const auto at = expected.find("<dir>"); at != std::string::npos) {
                expected.replace(at, 5, folder.string());
            }
            // The whole message is compared, folder path included. The continue is needed because
            // a refused folder gives no record to look at.
            EXPECT_EQ(messageOf([&] { Manager::preloadShared(folder); }), expected);
            continue;
        }
        const auto shared = Manager::preloadShared(folder);
        // The list is compared whole, so a model that was loaded without being wanted fails the
        // case just as a missing one does.
        EXPECT_EQ(loaded(shared.models()), c.expected);
        for (const auto& line : c.lines) EXPECT_TRUE(log.hasMessage(line)) << line;
        for (const auto& line : c.absent) EXPECT_FALSE(log.hasMessage(line)) << line;
        EXPECT_TRUE(log.hasMessage("Shared models preload complete \xE2\x80\x94 ready for N consumers"));
    }
}

TEST(NemotronMultilingualPreload, NamesWhatIsMissingOrStandsWhereAFolderShould) {
    TempDir dir;
    const fs::path folder = dir.path() / "set";
    // The folder exists but is empty, so the complaint has to be about metadata.json and not about
    // the folder or a model.
    fs::create_directories(folder);
    EXPECT_EQ(messageOf([&] { Manager::preloadShared(folder); }),
              "ASR processing failed: metadata.json not found at " + (folder / "metadata.json").string() + ".");

    writeSet(folder, {"encoder"});
    // writeSet has put metadata, tokenizer and encoder in place, so the plain file under the fused
    // model's name is the one obstacle left.
    multilingual_test::writeText(folder / "decoder_joint.mlmodelc", "not a folder");
    try {
        Manager::preloadShared(folder);
        // Without this line a load that succeeded would leave the try block quietly and the test
        // would pass.
        ADD_FAILURE() << "a file in a model's place loaded";
    } catch (const vd::ml::ModelError& error) {
        // Just the model's name is required in the text; the rest of the message is free to
        // change.
        EXPECT_NE(std::string(error.what()).find("decoder_joint.mlmodelc"), std::string::npos) << error.what();
    }
}

TEST(NemotronMultilingualPreload, DefaultsToTheNeuralEngineChoiceAndOverridesOnlyTheBatchedJoint) {
    TempDir dir;
    const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder", "joint", "joint_noencproj_batched"});
    // The value is given in lower case, while the log line expected below shows CPU: the text is
    // upper-cased before it is matched and reported.
    ScopedEnv batched("CORVELAUDIO_JOINT_BATCHED_CU", "cpu");
    // This switch has to be ignored here. Preloading keeps the encoder on the shared configuration
    // and logs nothing about the variable, as the checks on encoder() and on the prefix show.
    ScopedEnv encoderUnits("CORVELAUDIO_ENCODER_CU", "ALL");
    SpeechLogCapture log;
    const auto shared = Manager::preloadShared(folder);
    EXPECT_EQ(shared.mlConfiguration().computeUnits, vd::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(shared.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(shared.encoder()->configuration().computeUnits, vd::ml::ComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(shared.jointNoEncProjBatched()->configuration().computeUnits, vd::ml::ComputeUnits::cpuOnly);
    // The override starts from a plain configuration: the low-precision flag that is true in the
    // shared one is false here.
    EXPECT_FALSE(shared.jointNoEncProjBatched()->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(log.hasMessage("CORVELAUDIO_JOINT_BATCHED_CU=CPU \xE2\x86\x92 MLComputeUnits.0"));
    EXPECT_FALSE(log.containsPrefix("CORVELAUDIO_ENCODER_CU"));
}

// The recogniser refuses what would later loop forever, write past an
// array or not fit its 32-bit ids, whichever way it loads.
TEST(NemotronMultilingualPreload, RefusesMetadataTheRecogniserCannotRunWith) {
    // The large values sit just past the edge of a signed 32-bit integer, whose range is
    // -2147483648 to 2147483647. 4294967296 is 2 to the 32nd, which would turn into 0 if it were
    // cut to 32 bits, so it has to be checked while still wide.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"chunk_mel_frames", 0}}, "\"chunk_mel_frames\" value 0"},
        {{{"chunk_mel_frames", -112}}, "\"chunk_mel_frames\" value -112"},
        {{{"pre_encode_cache", 7}}, "\"pre_encode_cache\" value 7"},
        {{{"blank_idx", 2147483648LL}}, "\"blank_idx\" value 2147483648"},
        // A model's token ids run up to the vocabulary size as well.
        {{{"vocab_size", 4294967296LL}}, "\"vocab_size\" value 4294967296"},
        {{{"default_prompt_id", -2147483649LL}}, "\"default_prompt_id\" value -2147483649"},
    };
    for (const auto& [overrides, fragment] : cases) {
        SCOPED_TRACE(fragment);
        TempDir dir;
        // All models are present and each case overrides one metadata entry, so the refusal can
        // come from that entry alone.
        const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder_joint"}, {}, metadataText(overrides));
        const std::string expected = "ASR processing failed: metadata.json: unusable " + fragment;
        EXPECT_EQ(messageOf([&] { Manager::preloadShared(folder); }), expected);
        Manager manager;
        // The same text is expected from both ways in, so a check made in just one of them would
        // show up here. The manager had no set before, and the failed load must not make it ready.
        EXPECT_EQ(messageOf([&] { manager.loadModels(folder); }), expected);
        EXPECT_FALSE(manager.isReady());
    }
}

// ---- adoption -----------------------------------------------------------------

TEST(NemotronMultilingualShared, RecognisersShareModelsButNothingTheyWrite) {
    // Two recognisers adopt one record. Model pointers must be equal between them, while the
    // arrays that a decode writes must be different ones; otherwise two streams would overwrite
    // each other's tokens and state.
    TempDir dir;
    const fs::path folder =
        writeSet(dir.path() / "set", {"encoder", "decoder", "joint", "decoder_joint", "joint_noencproj_batched"});
    const auto shared = Manager::preloadShared(folder);
    Manager first;
    Manager second;
    // The capture starts after the preload, so the lines checked next come from the two adoptions.
    SpeechLogCapture log;
    first.loadFromShared(shared);
    second.loadFromShared(shared);
    EXPECT_TRUE(log.hasMessage("Nemotron multilingual manager initialized from shared models (40ms chunks)."));
    EXPECT_FALSE(log.hasMessage("Model warm-up complete"));
    // The run counter belongs to the shared model, so one run by either adoption would be seen
    // here.
    EXPECT_EQ(runsOf(shared.encoder()), 0) << "adoption warms nothing up";

    EXPECT_EQ(first.models().encoder.get(), shared.encoder().get());
    EXPECT_EQ(second.models().decoderJoint.get(), shared.decoderJoint().get());
    EXPECT_TRUE(first.isReady());
    // The batched joint was written with the default frame count of 4, and the prompt 3 below is
    // the default named by the set's metadata.
    EXPECT_EQ(first.jointNoEncProjBatchedK(), 4);
    EXPECT_EQ(first.promptId(), 3);
    EXPECT_EQ(first.config(), shared.config());
    EXPECT_EQ(first.mlConfiguration().computeUnits, vd::ml::ComputeUnits::cpuAndNeuralEngine);

    const auto a = first.predictionOptions();
    const auto b = second.predictionOptions();
    // Both must hold options before they are dereferenced; an ASSERT stops the test where an
    // EXPECT would go on.
    ASSERT_TRUE(a.decoderJoint && b.decoderJoint);
    // isSame tells whether two handles stand for the same array, not whether the contents are
    // equal. Two fresh zero arrays are equal in value and still have to pass as different.
    EXPECT_FALSE(a.decoderJoint->outputBackings.at("logits").isSame(b.decoderJoint->outputBackings.at("logits")));
    EXPECT_FALSE(first.stepBuffers().tokenInputBuf->isSame(*second.stepBuffers().tokenInputBuf));
    EXPECT_FALSE(first.streamState().hState->isSame(*second.streamState().hState));
    EXPECT_FALSE(first.streamState().cacheChannel->isSame(*second.streamState().cacheChannel));
    // The encoder of this folder takes its caches as inputs, so there is no model state to
    // allocate.
    EXPECT_EQ(first.encoderState(), nullptr);
}

// Adoption only reads the record: another recogniser keeps running its
// models meanwhile, its outputs landing in its own arrays.
TEST(NemotronMultilingualShared, AdoptsWhileAnotherRecogniserRunsTheSameModels) {
    // One thread runs the shared joint without pause while the test thread adopts the record again
    // and again. The adopting managers are not asked to run anything: the point is that adoption
    // leaves the model and the running manager's arrays alone.
    TempDir dir;
    const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder", "joint"});
    const auto shared = Manager::preloadShared(folder);
    Manager running;
    running.loadFromShared(shared);
    // The worker gets its own copy of the options, whose backing array is the one that RUNNING
    // owns.
    const auto options = *running.predictionOptions().joint;
    const auto buffers = running.stepBuffers();
    // Both threads touch these two values, so they are atomic. They are declared before the worker
    // and so outlive the references its lambda captures.
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    auto worker = std::async(std::launch::async, [&] {
        const vd::ml::DictionaryFeatureProvider inputs(
            {{"encoder", *buffers.encoderStepBuf},
             {"decoder", vd::ml::MultiArray({1, 640, 1}, vd::ml::DataType::float32)}});
        while (!stop) {
            const auto out = shared.joint()->predict(inputs, options);
            // The output has to be the very array named as backing. A different array would mean
            // that the model had made its own or had used another recogniser's.
            EXPECT_TRUE(out.multiArray("logits")->isSame(options.outputBackings.at("logits")));
            ++runs;
        }
    });
    // Each round makes and destroys a manager, so giving up adopted models is also exercised while
    // the worker runs.
    for (int i = 0; i < 20; ++i) {
        Manager adopting;
        adopting.loadFromShared(shared);
        EXPECT_FALSE(adopting.predictionOptions().joint->outputBackings.at("logits").isSame(
            options.outputBackings.at("logits")));
    }
    while (runs.load() < 3) std::this_thread::yield();
    // The wait above lets the worker finish at least 3 runs first; the 20 adoptions alone might be
    // over before it has begun.
    stop = true;
    // get() waits for the thread to end and passes on an exception thrown in it, which would
    // otherwise go unnoticed.
    worker.get();
}

TEST(NemotronMultilingualShared, AStatefulEncoderGetsAStateOfItsOwnPerRecogniser) {
    TempDir dir;
    // The last argument asks for an encoder with a model state; the 4 before it is the batched
    // joint's frame count, which has no use in this folder.
    const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder_joint"}, {}, metadataText(), 4, true);
    SpeechLogCapture log;
    const auto shared = Manager::preloadShared(folder);
    EXPECT_TRUE(shared.encoderIsStateful());
    EXPECT_TRUE(log.hasMessage("Encoder has MLState \xE2\x80\x94 per-stream state will be allocated on consumer init"));
    Manager first;
    Manager second;
    first.loadFromShared(shared);
    second.loadFromShared(shared);
    // Both states are checked for null first, so the inequality below compares two real states.
    ASSERT_NE(first.encoderState(), nullptr);
    ASSERT_NE(second.encoderState(), nullptr);
    EXPECT_NE(first.encoderState(), second.encoderState());
    // The state is kept across the reset so that the new one can be compared with it.
    const auto before = first.encoderState();
    first.reset();
    EXPECT_NE(first.encoderState(), before) << "a reset starts a fresh model state";
}

TEST(NemotronMultilingualShared, BatchedJointShapeSetsKOnlyWhenItNamesOne) {
    // The first number is the frame count the model declares, the second the K expected. 4 and 2
    // are taken as they are; -1 marks a flexible dimension that names no count, so K stays at its
    // default of 8. The first pair spells out its type because the bare braces after it cannot
    // supply one.
    for (const auto& [declared, expected] : {std::pair<std::int64_t, std::int64_t>{4, 4}, {2, 2}, {-1, 8}}) {
        SCOPED_TRACE(declared);
        TempDir dir;
        const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder", "joint", "joint_noencproj_batched"},
                                         {}, metadataText(), declared);
        Manager manager;
        manager.loadFromShared(Manager::preloadShared(folder));
        EXPECT_EQ(manager.jointNoEncProjBatchedK(), expected);
    }
}

// Adoption installs the record's set whole: a model the earlier set had and
// this one lacks is gone, and so is the earlier folder.
TEST(NemotronMultilingualShared, AdoptionAfterALoadKeepsNothingOfTheEarlierSet) {
    // The two sets differ in everything compared below: the fused model, the bare pair, K, the
    // chunk length and the default prompt. A value left over from the first set therefore cannot
    // pass for one of the second.
    TempDir dir;
    const fs::path own =
        writeSet(dir.path() / "own", {"encoder", "decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"},
                 {}, metadataText(), 2);
    const fs::path lean = writeSet(dir.path() / "lean", {"encoder", "decoder_joint"}, {},
                                   metadataText({{"chunk_ms", 80}, {"default_prompt_id", 1}}));
    Manager manager;
    manager.loadModels(own);
    // Proves that the first set's K was really in force, so the 8 seen after the adoption is a
    // return to the default.
    ASSERT_EQ(manager.jointNoEncProjBatchedK(), 2);
    int partials = 0;
    manager.setPartialCallback([&](const std::string&) { ++partials; });
    manager.setAppendTerminalPunctuation(true);
    manager.loadFromShared(Manager::preloadShared(lean));
    EXPECT_EQ(loaded(manager.models()), (std::vector<std::string>{"encoder", "decoder_joint"}));
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
    // Output arrays made for the arg-max model must go together with the model.
    EXPECT_FALSE(manager.predictionOptions().decoderJointArgmax.has_value());
    // The set now comes from a record and not from a folder this manager loaded, so no directory
    // is reported.
    EXPECT_EQ(manager.modelDirectory(), std::nullopt);
    EXPECT_EQ(manager.config().chunkMs, 80);
    EXPECT_EQ(manager.promptId(), 1);
    // The punctuation choice was made by the caller and belongs to no set, so it outlives the
    // change, while the prompt above follows the new metadata.
    EXPECT_TRUE(manager.appendTerminalPunctuation());
}

// ---- loading a folder -----------------------------------------------------------

TEST(NemotronMultilingualLoad, AnEncoderAloneLoadsReportsTheMissingSmartAssetAndWarmsUp) {
    TempDir dir;
    const fs::path folder = writeSet(dir.path() / "set", {"encoder"});
    // A null value stands for an unset variable, so a setting in the environment the tests run in
    // cannot change the report.
    ScopedEnv unset("CORVELAUDIO_ENABLE_SMART_SPECULATIVE", nullptr);
    SpeechLogCapture log;
    Manager manager;
    manager.loadModels(folder);
    // The records are copied once, so the iterators found below point into one vector and can be
    // compared.
    const auto records = log.records();
    const auto at = [&](std::string_view text) {
        return std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.text == text; });
    };
    const auto smart =
        at("Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy "
           "inner loop");
    const auto warm = at("Model warm-up complete");
    // Both positions are checked before use, because dereferencing the end iterator is undefined.
    ASSERT_NE(smart, records.end());
    ASSERT_NE(warm, records.end());
    EXPECT_EQ(smart->type, vd::sys::LogType::info);
    // Iterators of a vector compare by position, so this states that the smart-spec report was
    // logged before the warm-up ended.
    EXPECT_LT(smart, warm);
    EXPECT_TRUE(log.hasMessage("Loaded multilingual config: 40ms chunks, vocab=4, 4 prompts, default=3"));
    EXPECT_TRUE(log.hasMessage("Nemotron multilingual models loaded successfully (40ms chunks)."));
    EXPECT_EQ(manager.modelDirectory(), folder);
    // Loading succeeds without a decoder side, yet the recogniser is not ready; the two are
    // separate answers. Preloading, in contrast, refuses a folder without a decode path.
    EXPECT_FALSE(manager.isReady()) << "no decode arrangement";
    EXPECT_TRUE(manager.hasTokenizer());
    EXPECT_EQ(runsOf(manager.models().encoder), 1) << "warm-up ran the encoder once";
}

TEST(NemotronMultilingualLoad, SmartSpeculativeReportFollowsTheSwitch) {
    const char* missing =
        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy "
        "inner loop";
    struct Case {
        const char* value;
        bool batched;
        std::string line;
        vd::sys::LogType type;
    };
    // With the assets missing, the level depends on whether the switch was set: unset gives info,
    // while 1 or an empty text gives error. NO and False disable it whatever their case, and the
    // line repeats the value as it was typed. A disabled switch is reported ahead of missing
    // assets, as the NO case shows.
    const Case cases[] = {
        {nullptr, false, missing, vd::sys::LogType::info},
        {"1", false, missing, vd::sys::LogType::error},
        {"", false, missing, vd::sys::LogType::error},
        {"NO", false, "Smart-spec: explicitly disabled via CORVELAUDIO_ENABLE_SMART_SPECULATIVE=NO",
         vd::sys::LogType::info},
        {"False", true, "Smart-spec: explicitly disabled via CORVELAUDIO_ENABLE_SMART_SPECULATIVE=False",
         vd::sys::LogType::info},
        {nullptr, true, "Smart-spec: enabled (default-on; assets present; K=4)", vd::sys::LogType::info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        TempDir dir;
        std::vector<std::string> models = {"encoder", "decoder", "joint"};
        if (c.batched) models.emplace_back("joint_noencproj_batched");
        const fs::path folder = writeSet(dir.path() / "set", models);
        ScopedEnv smart("CORVELAUDIO_ENABLE_SMART_SPECULATIVE", c.value);
        SpeechLogCapture log;
        Manager manager;
        manager.loadModels(folder);
        // The colon matters: the line about K starts with Smart-spec and a space, so it is not
        // counted here and one report is left.
        const auto lines = log.withPrefix("Smart-spec:");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
        for (const auto& record : log.records()) {
            if (record.text == c.line) {
                // The cast lets a failure print the levels as numbers.
                EXPECT_EQ(static_cast<int>(record.type), static_cast<int>(c.type));
            }
        }
        // K is logged whenever the batched joint is loaded, also in the False case, where the
        // switch then keeps it from being used.
        if (c.batched) {
            EXPECT_TRUE(log.hasMessage("Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"));
        }
    }
}

TEST(NemotronMultilingualLoad, LoadsOneFusedModelInOrderOfPreference) {
    struct Case {
        std::vector<std::string> models;
        std::vector<std::string> expected;
        std::string line;
    };
    // Each case drops the winner of the one before, so the three together give the order: arg-max,
    // then no projection, then plain. The models further down lie in the folder and must stay
    // unloaded.
    const Case cases[] = {
        {{"encoder", "decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"},
         {"encoder", "decoder_joint_argmax"},
         "Loaded decoder_joint_argmax \xE2\x80\x94 using triple-fusion inner-loop path"},
        {{"encoder", "decoder_joint_noencproj", "decoder_joint"},
         {"encoder", "decoder_joint_noencproj"},
         "Loaded decoder_joint_noencproj \xE2\x80\x94 using B3+B1 inner-loop path"},
        {{"encoder", "decoder_joint"},
         {"encoder", "decoder_joint"},
         "Loaded decoder_joint \xE2\x80\x94 using merged inner-loop path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        const fs::path folder = writeSet(dir.path() / "set", c.models);
        SpeechLogCapture log;
        Manager manager;
        manager.loadModels(folder);
        EXPECT_EQ(loaded(manager.models()), c.expected);
        // The messages with this prefix are compared as a list, so a second fused model that was
        // loaded and then dropped would be noticed.
        EXPECT_EQ(log.withPrefix("Loaded decoder_joint"), std::vector<std::string>{c.line});
        EXPECT_TRUE(manager.isReady());
    }
}

TEST(NemotronMultilingualLoad, ComputeUnitValuesFollowTheTableExactly) {
    // The fields are set away from a plain configuration's values, so the test can tell the base
    // handed back from a new configuration that carries just the units.
    const vd::ml::ModelConfiguration base = [] {
        vd::ml::ModelConfiguration c;
        c.computeUnits = vd::ml::ComputeUnits::cpuAndGPU;
        c.allowLowPrecisionAccumulationOnGPU = true;
        c.threadCount = 3;
        return c;
    }();
    struct Case {
        const char* value;
        std::optional<vd::ml::ComputeUnits> units;  // none: BASE comes back
        std::string line;
    };
    // Matching ignores case but nothing else: a leading space or the short form GPU is unknown,
    // and an empty value counts as set. For cpu_and_gpu the units equal the base's, so it is the
    // cleared thread count that proves an override. The German sharp s becomes SS, so upper-casing
    // works on Unicode text and not on single bytes. That literal is split because the letter e
    // would be read as part of the hex escape.
    const Case cases[] = {
        {nullptr, std::nullopt, ""},
        {"cpu_and_ne", vd::ml::ComputeUnits::cpuAndNeuralEngine,
         "CORVELAUDIO_ENCODER_CU=CPU_AND_NE \xE2\x86\x92 MLComputeUnits.3"},
        {"Cpu_Only", vd::ml::ComputeUnits::cpuOnly, "CORVELAUDIO_ENCODER_CU=CPU_ONLY \xE2\x86\x92 MLComputeUnits.0"},
        {"cpu_and_gpu", vd::ml::ComputeUnits::cpuAndGPU,
         "CORVELAUDIO_ENCODER_CU=CPU_AND_GPU \xE2\x86\x92 MLComputeUnits.1"},
        {"all", vd::ml::ComputeUnits::all, "CORVELAUDIO_ENCODER_CU=ALL \xE2\x86\x92 MLComputeUnits.2"},
        {"GPU", std::nullopt, "Unknown value for CORVELAUDIO_ENCODER_CU: GPU; ignoring"},
        {" CPU", std::nullopt, "Unknown value for CORVELAUDIO_ENCODER_CU:  CPU; ignoring"},
        {"", std::nullopt, "Unknown value for CORVELAUDIO_ENCODER_CU: ; ignoring"},
        {"stra\xC3\x9F"
         "e",
         std::nullopt, "Unknown value for CORVELAUDIO_ENCODER_CU: STRASSE; ignoring"},
    };
    const AppLogger logger("NemotronMultilingualStreaming");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ScopedEnv env("CORVELAUDIO_ENCODER_CU", c.value);
        SpeechLogCapture log;
        const auto got = Manager::computeUnitOverride("CORVELAUDIO_ENCODER_CU", base, logger);
        if (c.units) {
            EXPECT_EQ(got.computeUnits, *c.units);
            // Nothing else of the base reaches an override.
            EXPECT_FALSE(got.allowLowPrecisionAccumulationOnGPU);
            EXPECT_EQ(got.threadCount, std::nullopt);
        } else {
            EXPECT_EQ(got.computeUnits, base.computeUnits);
            EXPECT_EQ(got.threadCount, base.threadCount);
        }
        // An unset variable logs nothing, and each other case logs one line, known value or not.
        EXPECT_EQ(log.messages().size(), c.line.empty() ? 0u : 1u);
        if (!c.line.empty()) {
            EXPECT_TRUE(log.hasMessage(c.line));
        }
    }
}

TEST(NemotronMultilingualLoad, EachModelTakesItsOwnComputeUnitSwitch) {
    TempDir dir;
    // This set covers models with a switch of their own set, the arg-max and the joint, and models
    // without one, the encoder and the decoder.
    const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder", "joint", "decoder_joint_argmax"});
    const fs::path plain = writeSet(dir.path() / "plain", {"encoder", "decoder_joint_noencproj"});
    ScopedEnv fused("CORVELAUDIO_DECODERJOINT_CU", "CPU");
    ScopedEnv joint("CORVELAUDIO_JOINT_CU", "ALL");
    // The base is neither CPU nor ALL, so each of the three results can be told from the others.
    Manager manager(vd::ml::ModelConfiguration{.computeUnits = vd::ml::ComputeUnits::cpuAndGPU});
    manager.loadModels(folder);
    const auto m = manager.models();
    EXPECT_EQ(m.decoderJointArgmax->configuration().computeUnits, vd::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(m.joint->configuration().computeUnits, vd::ml::ComputeUnits::all);
    EXPECT_EQ(m.decoder->configuration().computeUnits, vd::ml::ComputeUnits::cpuAndGPU);
    EXPECT_EQ(m.encoder->configuration().computeUnits, vd::ml::ComputeUnits::cpuAndGPU);
    manager.loadModels(plain);
    // CORVELAUDIO_DECODERJOINT_CU is still CPU at this point, yet the no-projection model keeps
    // the base units: that switch does not reach it.
    EXPECT_EQ(manager.models().decoderJointNoEncProj->configuration().computeUnits, vd::ml::ComputeUnits::cpuAndGPU);
}

TEST(NemotronMultilingualLoad, CompilesAPackageOnceAndKeepsItBesideThePackage) {
    TempDir dir;
    // The encoder exists just as a package at first, while the fused model is already compiled.
    const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder_joint"}, {"encoder"});
    {
        SpeechLogCapture log;
        Manager manager;
        manager.loadModels(folder);
        EXPECT_TRUE(log.hasMessage("Compiling encoder.mlpackage to .mlmodelc (first run only)..."));
        EXPECT_TRUE(fs::exists(folder / "encoder.mlmodelc/model.pt"));
        // The compiled model was run by the warm-up and by nothing else; the compile step adds no
        // run.
        EXPECT_EQ(runsOf(manager.models().encoder), 1);
    }
    {
        // A new manager loads the same folder, so the compiled encoder can come from nowhere but
        // the disk.
        SpeechLogCapture log;
        Manager manager;
        manager.loadModels(folder);
        EXPECT_FALSE(log.containsPrefix("Compiling"));
    }
    // No staging copy is left beside the models.
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

// A folder the compiled model cannot be written into (read-only, or a full
// disk where permissions do not hold): the load uses a private copy, warns,
// leaves nothing half-written, and compiles again next time.
TEST(NemotronMultilingualLoad, UsesAPrivateCompiledCopyWhereTheFolderCannotTakeOne) {
    TempDir dir;
    std::optional<vd::test::SmallDisk> disk;
    fs::path folder;
    // Permission bits do not stop the root user from writing. As root, the test uses a small disk
    // that is filled up, which makes the write fail for another reason.
    if (::geteuid() != 0) {
        folder = writeSet(dir.path() / "ro", {"encoder", "decoder_joint"}, {"encoder"});
        // The permission is taken away after the set has been written, since writeSet needs it as
        // well.
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    } else {
        disk.emplace(8u << 20);
        // Without such a disk the failing write cannot be brought about as root, so the test is
        // skipped and not passed.
        if (!disk->available()) GTEST_SKIP() << disk->whyUnavailable();
        folder = writeSet(disk->path() / "set", {"encoder", "decoder_joint"}, {"encoder"});
        // Filling comes last, once the set's own files are on the disk.
        disk->fill();
    }
    // The second round proves that the first left no compiled encoder behind: the same compile
    // message and the same warning have to appear again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SpeechLogCapture log;
        Manager manager;
        manager.loadModels(folder);
        EXPECT_TRUE(manager.isReady());
        EXPECT_TRUE(log.hasMessage("Compiling encoder.mlpackage to .mlmodelc (first run only)..."));
        EXPECT_EQ(log.withPrefix("Could not cache compiled model next to .mlpackage (").size(), 1u);
        EXPECT_TRUE(
            log.withPrefix("Could not cache compiled model next to .mlpackage (")[0].ends_with("); using temp path."));
        // The private copy is a working model, and the warm-up has run it once.
        EXPECT_EQ(runsOf(manager.models().encoder), 1);
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
            // A half-written encoder.mlmodelc would be taken for a finished one by the next load,
            // so the name must not exist at all. The check for a leading dot looks for staging
            // copies.
            EXPECT_NE(entry.path().filename(), "encoder.mlmodelc");
        }
    }
    // Files in a folder can be removed only while the folder is writable, so the permission has to
    // return before the temporary directory is deleted.
    if (!disk) fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
}

// A load installs one folder's set whole, or nothing.
TEST(NemotronMultilingualLoad, ASecondLoadReplacesTheWholeSetAndAFailedOneChangesNothing) {
    TempDir dir;
    const fs::path full = writeSet(dir.path() / "full",
                                   {"encoder", "decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"},
                                   {}, metadataText(), 2);
    const fs::path lean =
        writeSet(dir.path() / "lean", {"encoder", "decoder_joint"}, {}, metadataText({{"chunk_ms", 80}}));
    Manager manager;
    manager.loadModels(full);
    // The lean set lacks four models of the full one, and its plain fused model ranks below the
    // arg-max model. Had the old arg-max model stayed, it would have been preferred over the new
    // one.
    manager.loadModels(lean);
    EXPECT_EQ(loaded(manager.models()), (std::vector<std::string>{"encoder", "decoder_joint"}))
        << "the arg-max model of the first folder must not hide the second folder's fused model";
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
    EXPECT_EQ(manager.modelDirectory(), lean);

    // The models and the cache handle are kept to compare identity afterwards. A failed load that
    // put equal but new objects in place would be caught too.
    const auto before = manager.models();
    const auto cacheBefore = *manager.streamState().cacheChannel;
    // This folder differs from the installed one in its fused model and its chunk length, so a
    // partial install would be seen as an arg-max model or as 160 ms.
    const fs::path broken =
        writeSet(dir.path() / "broken", {"encoder", "decoder_joint_argmax"}, {}, metadataText({{"chunk_ms", 160}}));
    fs::remove(broken / "tokenizer.json");
    // The tokenizer is missing while metadata and models are in place, so the load fails with part
    // of the new set at hand. Just the failure is required here, not its text.
    EXPECT_ANY_THROW(manager.loadModels(broken));
    const fs::path noEncoder = writeSet(dir.path() / "noencoder", {"decoder_joint"});
    // loadModels has its own wording for a missing encoder and for missing metadata, different
    // from preloadShared's, so the texts are not interchangeable.
    EXPECT_EQ(messageOf([&] { manager.loadModels(noEncoder); }),
              "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in " + noEncoder.string());
    const fs::path noMetadata = dir.path() / "nometa";
    fs::create_directories(noMetadata);
    EXPECT_EQ(messageOf([&] { manager.loadModels(noMetadata); }),
              "ASR processing failed: metadata.json not found at " + (noMetadata / "metadata.json").string() +
                  ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
    const auto after = manager.models();
    EXPECT_EQ(after.encoder, before.encoder);
    EXPECT_EQ(after.decoderJoint, before.decoderJoint);
    EXPECT_EQ(after.decoderJointArgmax, nullptr);
    EXPECT_EQ(manager.config().chunkMs, 80);
    EXPECT_EQ(manager.modelDirectory(), lean);
    // The running stream's cache is still the same array: a failed load does not even reset the
    // state.
    EXPECT_TRUE(manager.streamState().cacheChannel->isSame(cacheBefore));
}

TEST(NemotronMultilingualLoad, RefusesAVocabularyNamingAnIdBeyond32Bits) {
    TempDir dir;
    const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder_joint"});
    Manager manager;
    vd::test::expectLoadRefusesIdsBeyond32Bits(folder / "tokenizer.json", [&] { manager.loadModels(folder); });
}

TEST(NemotronMultilingualLoad, PredictionOptionsBackOnlyFixedOutputsThatAreNotFedBack) {
    TempDir dir;
    const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder", "joint", "decoder_joint_argmax"});
    // A batched joint with a flexible frame count: its logits stay unbacked.
    multilingual_test::writeNamedModel(folder, "joint_noencproj_batched", ".mlmodelc", -1);
    Manager manager;
    manager.loadModels(folder);
    const auto options = manager.predictionOptions();
    // Missing options and options without backings both come out as an empty list, which is why
    // has_value() is asked separately where the difference matters.
    const auto keys = [](const std::optional<vd::ml::PredictionOptions>& o) {
        std::vector<std::string> names;
        if (o) {
            for (const auto& [name, array] : o->outputBackings) names.push_back(name);
        }
        return names;
    };
    // The cache outputs are missing from the list because they become inputs of the next run. With
    // a fixed backing, the model would write into the array it is reading from.
    EXPECT_EQ(keys(options.encoder), (std::vector<std::string>{"calls", "encoded", "encoder_proj"}));
    // h_out and c_out are left out for the same reason: the decoder state goes back into the next
    // step.
    EXPECT_EQ(keys(options.decoder), (std::vector<std::string>{"calls", "decoder_out"}));
    EXPECT_EQ(keys(options.decoderJointArgmax), (std::vector<std::string>{"calls", "token_id"}));
    // The flexible frame count leaves the logits without a known size, so no array can be made
    // ahead for them; the counter has a fixed shape and keeps its backing.
    EXPECT_EQ(keys(options.jointNoEncProjBatched), (std::vector<std::string>{"calls"}));
    EXPECT_FALSE(options.decoderJoint.has_value());
    EXPECT_EQ(options.decoderJointArgmax->outputBackings.at("token_id").dataType(), vd::ml::DataType::int32);
    // Two frames come out of the encoder for each chunk, each with 640 projected values.
    EXPECT_EQ(options.encoder->outputBackings.at("encoder_proj").shape(), (std::vector<std::int64_t>{1, 2, 640}));

    // A model whose every output is fed back gets none.
    const fs::path loop = dir.path() / "loop.mlmodelc";
    multilingual_test::writeModel(loop, {{"h_in", "float32", {1, 1, 3}}}, {{"h_out", "float32", {1, 1, 3}}},
                                  "    return {\"h_out\": h_in, \"calls\": n}\n");
    auto metadata = nlohmann::json::parse(vd::test::readFile(loop / "metadata.json"));
    // Entry 1 is the run counter. Removing it leaves h_out, which is fed back, as the one declared
    // output, so there is nothing to back.
    metadata["outputs"].erase(1);
    vd::ml::test::writeMetadata(loop, metadata.dump());
    EXPECT_FALSE(Manager::makePredictionOptions(vd::ml::loadModel(loop)).has_value());
    // A model that was not loaded is passed as null and gives no options, so a caller need not
    // check first.
    EXPECT_FALSE(Manager::makePredictionOptions(nullptr).has_value());

    const auto buffers = manager.stepBuffers();
    // The step buffers hold one frame each, cut from the encoder's outputs: 2 channels by 1 frame,
    // or 1 frame by 640 projected values.
    EXPECT_EQ(buffers.encoderStepBuf->shape(), (std::vector<std::int64_t>{1, 2, 1}));
    EXPECT_EQ(buffers.encoderProjStepBuf->shape(), (std::vector<std::int64_t>{1, 1, 640}));
    EXPECT_EQ(buffers.tokenInputBuf->dataType(), vd::ml::DataType::int32);
    // The token length is filled in when the buffer is made, as each decoder step feeds a single
    // token.
    EXPECT_EQ(buffers.tokenLenBuf->get(std::int64_t{0}), 1.0);
}

// ---- warm-up --------------------------------------------------------------------

TEST(NemotronMultilingualWarmup, RunsTheEncoderOneDecoderSideArrangementAndTheBatchedJoint) {
    struct Case {
        std::vector<std::string> models;
        std::map<std::string, double> runs;
    };
    // One decoder-side arrangement is warmed: a fused arg-max or plain model if there is one,
    // otherwise the bare pair. The no-projection model is not run, even when it is the sole
    // decoder-side model. In the last case the decoder has no joint to go with it and stays at 0,
    // while the batched joint runs regardless.
    const Case cases[] = {
        {{"encoder", "decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"},
         {{"encoder", 1}, {"decoder_joint_argmax", 1}, {"decoder", 0}, {"joint", 0}, {"joint_noencproj_batched", 1}}},
        {{"encoder", "decoder", "joint", "decoder_joint"}, {{"decoder_joint", 1}, {"decoder", 0}, {"joint", 0}}},
        {{"encoder", "decoder", "joint", "decoder_joint_noencproj"},
         {{"decoder", 1}, {"joint", 1}, {"decoder_joint_noencproj", 0}}},
        {{"encoder", "decoder_joint_noencproj"}, {{"encoder", 1}, {"decoder_joint_noencproj", 0}}},
        {{"encoder", "decoder", "joint_noencproj_batched"}, {{"decoder", 0}, {"joint_noencproj_batched", 1}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path folder = writeSet(dir.path() / "set", c.models);
        SpeechLogCapture log;
        Manager manager;
        manager.loadModels(folder);
        EXPECT_TRUE(log.hasMessage("Model warm-up complete"));
        const auto m = manager.models();
        // Models that a case does not have are null in this map, so RUNS may name just those its
        // folder holds.
        const std::map<std::string, std::shared_ptr<vd::ml::Model>> byName = {
            {"encoder", m.encoder},
            {"decoder", m.decoder},
            {"joint", m.joint},
            {"decoder_joint", m.decoderJoint},
            {"decoder_joint_argmax", m.decoderJointArgmax},
            {"decoder_joint_noencproj", m.decoderJointNoEncProj},
            {"joint_noencproj_batched", m.jointNoEncProjBatched}};
        for (const auto& [name, runs] : c.runs) EXPECT_EQ(runsOf(byName.at(name)), runs) << name;
    }
}

TEST(NemotronMultilingualWarmup, ARejectingModelLosesOnlyItsOwnRunAndTheStateStaysFresh) {
    TempDir dir;
    // The decoder is written normally and then replaced by one that asserts its run count to be
    // below zero. The count goes up with each run, so the assertion cannot hold.
    const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder", "joint", "joint_noencproj_batched"});
    // A decoder that fails on every run.
    multilingual_test::writeModel(folder / "decoder.mlmodelc",
                                  {{"token", "int32", {1, 1}},
                                   {"token_length", "int32", {1}},
                                   {"h_in", "float32", {1, 1, 3}},
                                   {"c_in", "float32", {1, 1, 3}}},
                                  {{"decoder_out", "float32", {1, 640, 1}}},
                                  "    assert bool(n[0] < 0.0), \"refused\"\n"
                                  "    return {\"decoder_out\": torch.zeros([1, 640, 1]), \"calls\": n}\n");
    SpeechLogCapture log;
    Manager manager;
    manager.loadModels(folder);
    EXPECT_TRUE(log.hasMessage("Model warm-up complete"));
    EXPECT_TRUE(log.hasMessage("Nemotron multilingual models loaded successfully (40ms chunks)."));
    // The text refused is the assertion's own message, so it would appear if the error were
    // logged.
    EXPECT_FALSE(log.contains("refused")) << "warm-up drops errors silently";
    const auto m = manager.models();
    EXPECT_EQ(runsOf(m.joint), 1) << "the joint runs though the decoder failed";
    EXPECT_EQ(runsOf(m.jointNoEncProjBatched), 1);
    // The encoder's outputs were dropped: the caches are the zero arrays the
    // reset made, the length 1.
    const auto state = manager.streamState();
    // The cache shape {1, 1, 2, 2} has 4 values and the decoder state {1, 1, 3} has 3. Zeros in
    // both show that the warm-up's results were not carried into the first real chunk.
    EXPECT_EQ(vd::ml::toFloats(*state.cacheChannel), std::vector<float>(4, 0.0f));
    EXPECT_EQ(vd::ml::toFloats(*state.cacheTime), std::vector<float>(4, 0.0f));
    EXPECT_EQ(state.cacheLen->get(std::int64_t{0}), 1.0);
    EXPECT_EQ(vd::ml::toFloats(*state.hState), std::vector<float>(3, 0.0f));
    // The vocabulary has the ids 0 to 3, and the blank follows it as 4. A new stream starts with
    // the blank as its last token.
    EXPECT_EQ(state.lastToken, 4);
}

// ---- lifecycle -------------------------------------------------------------------

TEST(NemotronMultilingualLifecycle, CleanupReleasesEverySetModelAndKeepsTheCallersChoices) {
    TempDir dir;
    const fs::path folder = writeSet(
        dir.path() / "set", {"encoder", "decoder", "joint", "decoder_joint_noencproj", "joint_noencproj_batched"});
    Manager manager;
    // These calls come before any load, so they have to work on a manager that holds no set; 101
    // is the prompt id until a set names its own.
    EXPECT_EQ(manager.lastDecodeStats(), Manager::DecodeStats{});
    EXPECT_EQ(manager.getPartialTranscript(), "");
    EXPECT_EQ(manager.promptId(), 101);
    manager.loadModels(folder);
    EXPECT_EQ(manager.getPartialTranscript(), "");
    // The weak pointer does not keep the model alive, and the record it was read from is gone at
    // the end of the statement. After cleanup() it shows whether the manager still holds the model
    // somewhere.
    const std::weak_ptr<vd::ml::Model> batched = manager.models().jointNoEncProjBatched;
    manager.setAppendTerminalPunctuation(true);
    SpeechLogCapture log;
    manager.cleanup();
    EXPECT_TRUE(log.hasMessage("StreamingNemotronMultilingualAsrManager resources cleaned up"));
    EXPECT_TRUE(loaded(manager.models()).empty());
    EXPECT_TRUE(batched.expired()) << "nothing else holds the batched joint";
    EXPECT_FALSE(manager.isReady());
    EXPECT_FALSE(manager.hasMelExtractors());
    EXPECT_FALSE(manager.hasTokenizer());
    // The options own output arrays, so dropping the models alone would leave that memory in use.
    EXPECT_FALSE(manager.predictionOptions().decoderJointNoEncProj.has_value());
    EXPECT_FALSE(manager.streamState().hState.has_value());
    EXPECT_EQ(manager.getPartialTranscript(), "");
    // The caller's setting survives cleanup, and so does the chosen prompt below: it is 3, not the
    // 101 of a new manager.
    EXPECT_TRUE(manager.appendTerminalPunctuation());
    EXPECT_EQ(manager.promptId(), 3) << "the prompt of the last set stays chosen";
    manager.reset();  // harmless without models
    // A reset without models has to return early or succeed; trying to build state from nothing
    // would be logged with this prefix.
    EXPECT_FALSE(log.containsPrefix("Failed to reset states: "));
    // Cleanup is not final: the same manager can load a folder again.
    manager.loadModels(folder);
    EXPECT_TRUE(manager.isReady());
}

TEST(NemotronMultilingualLifecycle, ResetMakesFreshStateOnTheLoadedModels) {
    TempDir dir;
    const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder_joint"});
    Manager manager;
    manager.loadModels(folder);
    const auto before = manager.streamState();
    // The write goes into the manager's own array through the copied handle, which is why const
    // has to be cast away. After it, a reset that kept the array or merely skipped clearing it
    // would show 5 in place of 0.
    vd::ml::fill(const_cast<vd::ml::MultiArray&>(*before.hState), 5.0);
    manager.reset();
    const auto after = manager.streamState();
    // A new array is required and not just a cleared one, so a handle taken before the reset keeps
    // the values it had.
    EXPECT_FALSE(after.hState->isSame(*before.hState));
    EXPECT_EQ(vd::ml::toFloats(*after.hState), std::vector<float>(3, 0.0f));
    EXPECT_EQ(after.cacheLen->get(std::int64_t{0}), 1.0);
    // Statistics and timings belong to the stream and have to start empty together with the state.
    EXPECT_EQ(manager.lastDecodeStats(), Manager::DecodeStats{});
    EXPECT_TRUE(manager.getTokenTimings().empty());
}

// ---- the front -------------------------------------------------------------------

TEST(MultilingualStreamingFront, LoadsASetOnceForManyRecognisers) {
    TempDir dir;
    const fs::path folder = writeSet(dir.path() / "set", {"encoder", "decoder", "joint"});
    // The folder is read once here; both recognisers take their models from this record.
    const auto models = MultilingualStreamingModels::load(folder);
    EXPECT_EQ(models.chunkMs(), 40);
    MultilingualStreamingRecognizer first;
    MultilingualStreamingRecognizer second;
    // Constructing a recogniser loads nothing, so it is ready only after use().
    EXPECT_FALSE(first.isReady());
    first.use(models);
    second.use(models);
    EXPECT_TRUE(first.isReady());
    // A recogniser that has taken its models but heard no audio reports empty text and no token
    // times.
    EXPECT_EQ(first.partialText(), "");
    EXPECT_TRUE(first.tokenTimesMs().empty());
    first.cleanup();
    EXPECT_FALSE(first.isReady());
    // The record and the second recogniser still hold the models, so cleaning up the first must
    // not take them away.
    EXPECT_TRUE(second.isReady());
    // The language tag carries a region, so the group has to be found from pt-BR as a caller would
    // pass it.
    EXPECT_EQ(MultilingualStreamingModels::languageGroup("pt-BR"), "latin");
}

}  // namespace
}  // namespace vd::speech
