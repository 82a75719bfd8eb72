// The small-pack engine over scripted functions whose state buffers the
// test lays out (prefill windows, capacity, the phase cycle, the codec's
// state, snapshots, every error), and over the TorchScript pack of the real
// architecture: restoring a voice's snapshot and prefilling a chunk gives
// the state and frames of prefilling voice and chunk from zero.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "platform/ml/DataType.hpp"
#include "platform/ml/ModelStateBuffers.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallEngine.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/speech/TTS/PocketTTS/Small/ScriptedModels.hpp"
#include "tests/speech/TTS/PocketTTS/Small/SmallPack.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
namespace small = vd::test::small;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsSmallDadez;
using vd::speech::PocketTtsSmallEngine;
using vd::speech::PocketTtsSmallMimiPrecision;
using vd::speech::PocketTtsSmallModels;
using EngineError = PocketTtsSmallEngine::EngineError;
using small::floatArray;
using small::valuesOf;

using vd::test::pocket::processingMessage;

// The first tests run the engine over scripted functions that record their inputs and give chosen
// answers, so windows, positions and codec state can be read off the calls. The later ones load a
// written TorchScript pack and compare caches and frames within tolerances. Speech follows one
// path: prefill or restore a state, begin an utterance, then generate frame by frame, each frame
// taking one cache slot. engineError runs a call and returns the code and text of its EngineError;
// another exception type passes through, and no exception at all fails the test and returns a
// default pair.
std::pair<EngineError::Code, std::string> engineError(const std::function<void()>& call) {
    try {
        call();
    } catch (const EngineError& e) {
        return {e.code(), e.what()};
    }
    ADD_FAILURE() << "no error";
    return {};
}

// Shrinks the cache to 128 slots so that a test can fill it with few rows. The other extents stay
// at their defaults, and the tests write those as literals: 64 values per row, 8 per latent, 240
// samples per frame, 2 layers. Changing a default therefore means changing these numbers too.
small::Geometry scriptedGeometry() {
    small::Geometry g;
    g.kvCacheLen = 128;
    return g;
}

TEST(PocketTtsSmallEngine, PrefillsInWindowsFromThePosition) {
    small::ScriptedPack pack(scriptedGeometry());
    auto engine = pack.engine();
    const std::int64_t width = 64;
    std::vector<float> rows(40 * width);
    // Each value is the number of its row, by integer division: values 0 to 63 hold 0, the next 64
    // hold 1. One value read from a call then tells which row landed there.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i / width);

    // The row count rules, not the length of the span: 40 rows are handed over, none is asked for,
    // and no model call is made.
    engine->prefill(rows, 0);
    EXPECT_TRUE(pack.prefill->calls().empty());
    engine->prefill(rows, 40);
    const auto calls = pack.prefill->calls();
    ASSERT_EQ(calls.size(), 3u);
    std::vector<float> valid, positions;
    for (const auto& call : calls) {
        EXPECT_EQ(call.at("conditioning").shape(), (std::vector<std::int64_t>{1, 16, width}));
        valid.push_back(static_cast<float>(call.at("valid_len").get(0)));
        positions.push_back(static_cast<float>(call.at("position").get(0)));
    }
    EXPECT_EQ(valid, (std::vector<float>{16, 16, 8}));
    // 40 rows go in as windows of 16, 16 and 8, so they start at 0, 16 and 32. The conditioning
    // input keeps its 16 rows throughout, and valid_len says how many of them count.
    EXPECT_EQ(positions, (std::vector<float>{0, 16, 32}));
    // The third window starts at row 32, so its row 7 is row 39, the last one given.
    EXPECT_EQ(calls[2].at("conditioning").get(7 * width), 39);
    EXPECT_EQ(calls[2].at("conditioning").get(8 * width), 0);  // the padding
    EXPECT_EQ(engine->position(), 40);

    // A model that reports its position is believed.
    pack.prefill->answer = [](const small::Inputs& in) {
        // Answers the position it was given plus 60. One row fed at 40 would count up to 41, but
        // the engine must end at 100, which tells a reported position from a counted one.
        return DictionaryFeatureProvider{
            {"new_position", floatArray({1}, {static_cast<float>(in.at("position").get(0) + 60)})}};
    };
    engine->prefill(rows, 1);
    EXPECT_EQ(engine->position(), 100);
    // Both refusals below must come before any model call, or the state would hold part of a
    // rejected prompt.
    const auto before = pack.prefill->calls().size();
    EXPECT_EQ(processingMessage([&] { engine->prefill(rows, 30); }),
              "PocketTTS small: conditioning (100 + 30) exceeds the 128-slot KV cache");
    // A span may be longer than the rows asked for, as in the calls above, but not shorter: 3 rows
    // of 64 are 192 values where 4 rows need 256.
    EXPECT_EQ(processingMessage([&] { engine->prefill(std::span(rows).first(64 * 3), 4); }),
              "PocketTTS small: conditioning holds 192 values, expected 4 rows of 64");
    EXPECT_EQ(pack.prefill->calls().size(), before);
    // A full cache and no rows: nothing happens.
    pack.prefill->answer = {};
    // 100 + 28 = 128 takes the last slot, so the limit is inclusive. With no reported position the
    // engine goes back to counting rows.
    engine->prefill(rows, 28);
    EXPECT_EQ(engine->position(), 128);
    engine->prefill(rows, 0);
    EXPECT_EQ(engine->position(), 128);
}

TEST(PocketTtsSmallEngine, StepsThroughThePhaseCycleAndCarriesTheCodecState) {
    for (const auto precision : PocketTtsSmallMimiPrecision::allCases()) {
        small::ScriptedPack pack(scriptedGeometry(), precision);
        auto engine = pack.engine();
        // With fp32 the separate codec receives and returns its ring as an ordinary input and
        // output. In the fused form the ring lives in the model state as "mimi_ring", which leaves
        // only "conv" for the engine to carry.
        EXPECT_EQ(engine->convNames(), precision == PocketTtsSmallMimiPrecision::fp32
                                           ? (std::vector<std::string>{"conv", "ring"})
                                           : (std::vector<std::string>{"conv"}));
        engine->beginUtterance();
        std::vector<float> phases;
        const std::vector<float> sequence = {1, 2, 3};  // shorter than ldim: zeros after
        const std::vector<float> noise(20, 0.5f);       // longer: cut
        PocketTtsSmallEngine::Frame frame;
        // Thirteen frames pass the end of the phase cycle twice, at frame 8 and again at frame 12.
        for (int i = 0; i < 13; ++i) {
            frame = engine->generateDecodeFrame(sequence, noise);
            phases.push_back(frame.audio[1]);
        }
        // The first eight frames count 0 to 7; after that only 4 to 7 repeat, so the phase is 4 +
        // frame % 4. Frame 8 gives 4, frame 11 gives 7 and frame 12 gives 4 again.
        EXPECT_EQ(phases, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4})) << precision.rawValue();
        // The scripted latent is sequence plus noise: 1 + 0.5, 2 + 0.5, 3 + 0.5, then 0 + 0.5 for
        // the five places the short sequence leaves at zero.
        EXPECT_EQ(frame.latent, (std::vector<float>{1.5f, 2.5f, 3.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
        EXPECT_EQ(frame.audio.size(), 240u);
        const bool fused = precision == PocketTtsSmallMimiPrecision::fp16Fused;
        EXPECT_EQ(frame.audio[0], fused ? 12.0f : -1.0f);  // the position the fused call ran at
        EXPECT_EQ(frame.eosLogit, -10.0f);
        // Position and codec frame agree here only because nothing was prefilled. They part at the
        // next beginUtterance, which resets the second alone.
        EXPECT_EQ(engine->position(), 13);
        EXPECT_EQ(engine->mimiFrame(), 13);
        // The codec's state is the previous frame's "conv_out".
        const auto& codec = precision == PocketTtsSmallMimiPrecision::fp32 ? *pack.mimi : *pack.generate;
        const auto calls = codec.calls();
        // The thirteenth call sees 12. A state that was never carried over would still show 0.
        EXPECT_EQ(valuesOf(calls.back().at("conv"), 1), std::vector<float>{12});

        // A new utterance: the codec's state and the phase start again, the
        // position stays; fused, the codec's buffers in the state are zeroed.
        pack.state->buffers.at("mimi_ring").set(3, 2.0);
        // The marker set just above must exist before this call, so that clearing the codec's
        // buffer can be told from never having filled it.
        engine->beginUtterance();
        EXPECT_EQ(engine->mimiFrame(), 0);
        frame = engine->generateDecodeFrame(sequence, noise);
        EXPECT_EQ(frame.audio[1], 0.0f);
        // Position 13, not 0: the conditioning in the key/value cache outlives the utterance,
        // while the codec starts again.
        EXPECT_EQ(frame.audio[0], fused ? 13.0f : -1.0f);
        EXPECT_EQ(valuesOf(codec.calls().back().at("conv"), 1), std::vector<float>{0});
        // With fp32 the ring travels through the inputs, so the engine leaves the state's buffer
        // alone and the marker 2 survives.
        EXPECT_EQ(pack.state->buffers.at("mimi_ring").get(3), fused ? 0.0 : 2.0);
    }
}

TEST(PocketTtsSmallEngine, RunsToTheLastCacheSlotAndNoFurther) {
    small::ScriptedPack pack(scriptedGeometry());
    auto engine = pack.engine();
    // One slot short of the full 128, so exactly one more frame fits.
    std::vector<float> rows(127 * 64, 0.0f);
    engine->prefill(rows, 127);
    // Empty sequence and noise are accepted; missing values count as zero.
    engine->generateDecodeFrame({}, {});
    EXPECT_EQ(engine->position(), 128);
    // An unchanged call count shows that the full cache is noticed before the model runs.
    const auto calls = pack.generate->calls().size();
    EXPECT_EQ(processingMessage([&] { engine->generateDecodeFrame({}, {}); }),
              "PocketTTS small: KV cache exhausted at position 128");
    EXPECT_EQ(pack.generate->calls().size(), calls);
    // A position that is no slot (a model's NaN) is refused, not converted.
    pack.prefill->answer = [](const small::Inputs&) {
        // Converting a NaN to an integer is undefined in C++, so the position has to be tested
        // before it serves as a slot number.
        return DictionaryFeatureProvider{{"new_position", floatArray({1}, {std::nanf("")})}};
    };
    // Back from 128 to 0, otherwise the next prefill would be refused for lack of room. That
    // prefill takes in the NaN without an error; the following frame is what refuses it.
    engine->resetToZero();
    engine->prefill(rows, 1);
    EXPECT_TRUE(
        processingMessage([&] { engine->generateDecodeFrame({}, {}); }).starts_with("PocketTTS small: position "));
}

TEST(PocketTtsSmallEngine, NamesEveryMissingOrShortOutput) {
    struct Case {
        // Either the output to erase, or one of the two markers "latent_short" and "audio_short",
        // which replace an output by one of another shape.
        std::string drop;
        std::vector<std::int64_t> shorten;  // for "shorter": latent_final's new shape
        EngineError::Code code;
        std::string message;
    };
    const Case cases[] = {
        {"latent_final", {}, EngineError::Code::missingOutput, "PocketTTS small: model output 'latent_final' missing"},
        {"is_eos", {}, EngineError::Code::missingOutput, "PocketTTS small: model output 'is_eos' missing"},
        {"audio", {}, EngineError::Code::missingOutput, "PocketTTS small: model output 'audio' missing"},
        {"conv_out", {}, EngineError::Code::missingOutput, "PocketTTS small: model output 'conv_out' missing"},
        {"latent_short",
         {1, 3},
         EngineError::Code::outputShapeMismatch,
         "PocketTTS small: output 'latent_final' has 3 elements, expected 8"},
        {"audio_short",
         {1, 100},
         EngineError::Code::outputShapeMismatch,
         "PocketTTS small: output 'audio' has 100 elements, expected 240"},
    };
    for (const auto& c : cases) {
        small::ScriptedPack pack(scriptedGeometry());
        auto engine = pack.engine();
        // A copy, because the new answer calls the old one. Through a reference to the member it
        // would call itself without end.
        const auto original = pack.generate->answer;
        // The engine already exists when the answer changes, so the error comes from the frame and
        // not from construction.
        pack.generate->answer = [&](const small::Inputs& in) {
            auto out = original(in);
            if (c.drop == "latent_short") out.set("latent_final", MultiArray(c.shorten, DataType::float32));
            else if (c.drop == "audio_short") out.set("audio", MultiArray(c.shorten, DataType::float16));
            else out.erase(c.drop);
            return out;
        };
        const auto [code, message] = engineError([&] { engine->generateDecodeFrame({}, {}); });
        EXPECT_EQ(code, c.code) << c.drop;
        EXPECT_EQ(message, c.message);
    }
}

TEST(PocketTtsSmallEngine, ChecksTheSeparateCodecAgainstThePack) {
    using vd::ml::FeatureDescription;
    // Describes a float32 array of the given shape. The cases use it to swap one entry of the
    // codec's description for another.
    const auto feature = [](std::string name, std::vector<std::int64_t> shape) {
        FeatureDescription f;
        f.name = std::move(name);
        f.dataType = DataType::float32;
        f.shape = std::move(shape);
        return f;
    };
    struct Case {
        // Changes the scripted codec's description before the engine is built. The indexes in the
        // cases rely on its order: inputs latent, phase, then ring at 3; outputs audio at 0 and
        // ring_out at 2.
        std::function<void(vd::ml::ModelDescription&)> edit;
        EngineError::Code code;
        std::string message;
    };
    // Shapes are judged by element count: the ring is 8 x 16 = 128, so a ring_out of {8} has 8.
    // The two texts serve inputs and outputs alike, so the word before the quoted name does not
    // tell which side was at fault.
    const Case cases[] = {
        {[](auto& d) { d.inputs.erase(d.inputs.begin()); }, EngineError::Code::unexpectedInput,
         "PocketTTS small: mimi_decoder input 'latent' is not a multi-array"},
        {[&](auto& d) {
             d.inputs[0] = feature("latent", {1, 32});
         },
         EngineError::Code::outputShapeMismatch, "PocketTTS small: output 'latent' has 32 elements, expected 8"},
        {[&](auto& d) {
             d.inputs[1] = feature("phase", {1, 6});
         },
         EngineError::Code::outputShapeMismatch, "PocketTTS small: output 'phase' has 6 elements, expected 8"},
        {[&](auto& d) {
             d.outputs[0] = feature("audio", {1, 1920});
         },
         EngineError::Code::outputShapeMismatch, "PocketTTS small: output 'audio' has 1920 elements, expected 240"},
        {[&](auto& d) { d.outputs.erase(d.outputs.begin()); }, EngineError::Code::unexpectedInput,
         "PocketTTS small: mimi_decoder input 'audio' is not a multi-array"},
        {[&](auto& d) { d.outputs[2] = feature("ring_out", {8}); }, EngineError::Code::outputShapeMismatch,
         "PocketTTS small: output 'ring_out' has 8 elements, expected 128"},
        {[&](auto& d) { d.inputs[3].shape.reset(); }, EngineError::Code::unexpectedInput,
         "PocketTTS small: mimi_decoder input 'ring' is not a multi-array"},
        {[&](auto& d) {
             // An extent of -1 without a default leaves the ring no definite size, so it is
             // refused like an input with no shape at all.
             d.inputs[3] = feature("ring", {-1, 16});
         },
         EngineError::Code::unexpectedInput, "PocketTTS small: mimi_decoder input 'ring' is not a multi-array"},
    };
    for (const auto& c : cases) {
        small::ScriptedPack pack(scriptedGeometry(), PocketTtsSmallMimiPrecision::fp32);
        c.edit(pack.mimi->desc);
        // Building the engine is the whole call: a codec that does not match the pack is refused
        // before any frame is asked for.
        const auto [code, message] = engineError([&] { pack.engine(); });
        EXPECT_EQ(code, c.code) << c.message;
        EXPECT_EQ(message, c.message);
    }
    // A flexible extent with a default takes the default.
    small::ScriptedPack flexible(scriptedGeometry(), PocketTtsSmallMimiPrecision::fp32);
    flexible.mimi->desc.inputs[3] = feature("ring", {-1, 16});
    // With this default the same flexible ring is accepted, and the engine takes 8 x 16 as its
    // size.
    flexible.mimi->desc.inputs[3].defaultShape = std::vector<std::int64_t>{8, 16};
    EXPECT_EQ(flexible.engine()->convSpec().at("ring"), (std::vector<std::int64_t>{8, 16}));

    for (const auto precision : PocketTtsSmallMimiPrecision::allCases()) {
        small::ScriptedPack pack(scriptedGeometry(), precision);
        // Both per-frame models are taken away, so each precision lacks whichever one it needs.
        // The message names the precision by its case name.
        pack.models.generateDecode.reset();
        pack.models.mimiDecoder.reset();
        const auto [code, message] = engineError([&] { pack.engine(); });
        EXPECT_EQ(code, EngineError::Code::perFrameModelMissing);
        EXPECT_EQ(message, "PocketTTS small: the per-frame models for mimiPrecision ." +
                               std::string(precision.caseName()) + " are not loaded");
    }
}

TEST(PocketTtsSmallEngine, RestoresAndCapturesSnapshotsAsRawHalfWords) {
    small::ScriptedPack pack(scriptedGeometry());
    auto engine = pack.engine();
    const auto count = static_cast<std::size_t>(engine->kvBufferElementCount());
    // 128 slots of 2 x 16 values, so one slot spans 32 values. The indexes below rest on that.
    EXPECT_EQ(count, 128u * 2u * 16u);

    // A stored voice: each layer's values become half words, zeros after.
    PocketTtsSmallDadez dadez{"alba", {}, {}, 3};
    // Three slots of 32 make 96 values per layer. The keys are 0.1 in layer 0 and 0.2 in layer 1,
    // so swapped layers would show.
    for (int layer = 0; layer < 2; ++layer) {
        dadez.kLayers.push_back(std::vector<float>(3 * 32, 0.1f * static_cast<float>(layer + 1)));
        dadez.vLayers.push_back(std::vector<float>(3 * 32, -0.5f));
    }
    const auto snapshot = engine->fp16Snapshot(dadez);
    EXPECT_EQ(snapshot.position, 3.0f);
    ASSERT_EQ(snapshot.kBuffers.size(), 2u);
    EXPECT_EQ(snapshot.kBuffers[1].size(), count);
    // Index 95 is the last value of the third slot. Index 96 opens the fourth, which the voice
    // does not reach and which must be zero.
    EXPECT_EQ(snapshot.kBuffers[1][95], vd::ml::floatToHalf(0.2f));
    EXPECT_EQ(snapshot.kBuffers[1][96], 0u);
    EXPECT_EQ(snapshot.vBuffers[0][0], vd::ml::floatToHalf(-0.5f));

    engine->reset(snapshot);
    EXPECT_EQ(engine->position(), 3.0f);
    // 0.2 has no exact float16 form, so the expected value makes the same trip through a half word
    // as the stored one.
    EXPECT_EQ(pack.state->buffers.at("k_cache1").get(95), vd::ml::halfToFloat(vd::ml::floatToHalf(0.2f)));
    EXPECT_EQ(engine->captureSnapshot(), snapshot);
    // Clears the buffers as well as the position; the value just read as 0.2 must now be zero.
    engine->resetToZero();
    EXPECT_EQ(engine->position(), 0.0f);
    EXPECT_EQ(pack.state->buffers.at("k_cache1").get(95), 0.0);

    // A strided buffer is copied element by element.
    MultiArray strided({1, 128, 2, 16}, DataType::float16, {128 * 2 * 32, 2 * 32, 32, 1});
    // The rows of 16 lie 32 apart here, so logical element 16 sits at memory offset 32 and a flat
    // copy would misplace it. The local array and the one in the map share storage, which is how
    // the test can read the result from its own.
    pack.state->buffers.insert_or_assign("v_cache0", strided);
    engine->reset(snapshot);
    EXPECT_EQ(strided.get(0), -0.5);
    // Capture undoes the strides: the words come back in logical order, equal to a snapshot made
    // without any gaps.
    EXPECT_EQ(engine->captureSnapshot(), snapshot);

    // Voices that do not fit the cache; one that fills it exactly is taken.
    PocketTtsSmallDadez fewer{"short", {dadez.kLayers[0]}, {dadez.vLayers[0]}, 3};
    EXPECT_EQ(processingMessage([&] { engine->fp16Snapshot(fewer); }), "dadez short has 1 layers, model has 2");
    PocketTtsSmallDadez full = dadez;
    // Only the length is raised; the layers still hold 96 values. 128 equals the capacity and is
    // accepted, 129 is one too many.
    full.promptLength = 128;
    EXPECT_EQ(engine->fp16Snapshot(full).position, 128.0f);
    full.promptLength = 129;
    EXPECT_EQ(processingMessage([&] { engine->fp16Snapshot(full); }),
              "dadez alba prompt length 129 exceeds the KV cache");
}

TEST(PocketTtsSmallEngine, RefusesBuffersOfAnotherSizeOrTypeKeepingThePosition) {
    small::ScriptedPack pack(scriptedGeometry());
    auto engine = pack.engine();
    // One value per layer is enough, since the snapshot is filled with zeros to full size. The
    // prompt length of 5 is what a wrongly applied reset would leave as the position.
    PocketTtsSmallDadez dadez{"alba", {{1.0f}, {1.0f}}, {{1.0f}, {1.0f}}, 5};
    auto snapshot = engine->fp16Snapshot(dadez);
    // One word too many in the second key buffer: 4097 against the 128 x 32 = 4096 of the state.
    snapshot.kBuffers[1].push_back(0);
    const auto [code, message] = engineError([&] { engine->reset(snapshot); });
    EXPECT_EQ(code, EngineError::Code::stateBufferMismatch);
    EXPECT_EQ(message, "PocketTTS small: state buffer 'k_cache1' has 4096 elements, expected 4097");
    // A refused snapshot must not move the position to 5, or later frames would build on slots
    // that were not restored.
    EXPECT_EQ(engine->position(), 0.0f);

    // The shape is right and only the type differs. Snapshots are raw 16-bit words, so a float32
    // buffer can be neither read nor cleared as one.
    pack.state->buffers.insert_or_assign("v_cache0", MultiArray({1, 128, 2, 16}, DataType::float32));
    const auto layout = engineError([&] { engine->captureSnapshot(); });
    EXPECT_EQ(layout.first, EngineError::Code::unsupportedStateLayout);
    EXPECT_EQ(layout.second, "PocketTTS small: state buffer 'v_cache0' is not fp16");
    EXPECT_EQ(engineError([&] { engine->resetToZero(); }).first, EngineError::Code::unsupportedStateLayout);
    snapshot.kBuffers.pop_back();
    // The count of buffers is checked before the state is touched: "v_cache0" is still float32
    // here, yet the message is about the missing key buffer.
    EXPECT_EQ(processingMessage([&] { engine->reset(snapshot); }),
              "PocketTTS small: snapshot holds 1 key and 2 value buffers for a model of 2 layers");
    EXPECT_EQ(engine->position(), 0.0f);
    // A state without a buffer the pack names is the model layer's error.
    pack.state->buffers.erase("mimi_ring");
    EXPECT_THROW(engine->beginUtterance(), vd::ml::ModelError);
}

// The TorchScript pack of the real architecture.
class RealEngine : public ::testing::Test {
protected:
    // The pack is written once and shared by the whole suite. A test that adds a file to it, as
    // the first one does with a voice, changes what later tests find there.
    static void SetUpTestSuite() {
        home_ = new vd::test::TempHome();
        small::writePack(home_->path() / "pack", small::Geometry());
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    static fs::path pack() { return home_->path() / "pack"; }
    static inline vd::test::TempHome* home_ = nullptr;

    // One entry per frame in all three lists, so the same index means the same frame.
    struct Frames {
        std::vector<std::vector<float>> latents, audio;
        std::vector<float> eos;
    };
    // Generates count frames from whatever the engine was prefilled with; it does not reset the
    // cache. The noise depends only on frame and index, sin(8i + j), so two engines get the same
    // input and any difference comes from their state.
    static Frames run(PocketTtsSmallEngine& engine, int count) {
        Frames out;
        engine.beginUtterance();
        std::vector<float> sequence(8, 0.25f);
        for (int i = 0; i < count; ++i) {
            std::vector<float> noise(8);
            for (int j = 0; j < 8; ++j) noise[static_cast<std::size_t>(j)] = std::sin(static_cast<float>(i * 8 + j));
            auto frame = engine.generateDecodeFrame(sequence, noise);
            out.latents.push_back(frame.latent);
            out.audio.push_back(frame.audio);
            out.eos.push_back(frame.eosLogit);
            // The latent just made is the next frame's input, so a small difference in one frame
            // carries on into all that follow.
            sequence = frame.latent;
        }
        return out;
    }
    // The largest absolute difference. Sizes are taken from a alone, so b must hold at least as
    // many frames and values.
    static double largest(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
        double worst = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t j = 0; j < a[i].size(); ++j)
                worst = std::max(worst, std::fabs(static_cast<double>(a[i][j]) - b[i][j]));
        return worst;
    }
    // Converts to float first, since the distance between two half words as integers is not the
    // distance between their values. Here too b must be at least as long as a.
    static double largestHalf(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
        double worst = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            worst =
                std::max(worst, std::fabs(static_cast<double>(vd::ml::halfToFloat(a[i])) - vd::ml::halfToFloat(b[i])));
        return worst;
    }
};

TEST_F(RealEngine, ARestoredVoiceSpeaksAsTheVoicePrefilledFromZero) {
    const auto constants =
        std::make_shared<const vd::speech::PocketTtsSmallConstants>(vd::speech::PocketTtsSmallConstants::load(pack()));
    const auto models =
        PocketTtsSmallModels::load(pack(), vd::ml::ComputeUnits::all, PocketTtsSmallMimiPrecision::fp16Fused);
    // Neither length is a multiple of the 16-row window. Apart they run as 16 + 4 and 16 + 16 + 5,
    // together as 16 + 16 + 16 + 9, so the window borders inside the chunk differ between the two
    // ways.
    std::vector<float> voice(20 * 64), chunk(37 * 64);
    for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = 0.5f * std::cos(static_cast<float>(i) * 0.37f);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.5f * std::sin(static_cast<float>(i) * 0.11f);

    // The manager's way: the voice once, its snapshot restored for a chunk.
    PocketTtsSmallEngine restored(models, constants);
    restored.resetToZero();
    restored.prefill(voice, 20);
    const auto snapshot = restored.captureSnapshot();
    EXPECT_EQ(snapshot.position, 20.0f);
    restored.prefill(chunk, 37);  // another chunk first, then back to the voice
    // Slots 20 to 56 have been written by the chunk before. The restore brings the position back
    // to 20 and the whole cache back to the voice.
    restored.reset(snapshot);
    restored.prefill(chunk, 37);
    // Captured before any frame is generated, because each frame adds a slot and the comparison is
    // of the prefilled state alone.
    const auto afterRestore = restored.captureSnapshot();
    const auto spoken = run(restored, 6);

    // From zero: voice and chunk in one run of windows.
    PocketTtsSmallEngine fresh(models, constants);
    std::vector<float> both = voice;
    both.insert(both.end(), chunk.begin(), chunk.end());
    fresh.resetToZero();
    fresh.prefill(both, 57);
    const auto fromZero = fresh.captureSnapshot();
    const auto reference = run(fresh, 6);

    EXPECT_EQ(afterRestore.position, 57.0f);
    EXPECT_EQ(fromZero.position, 57.0f);
    double state = 0;
    for (std::size_t layer = 0; layer < 2; ++layer) {
        state = std::max(state, largestHalf(afterRestore.kBuffers[layer], fromZero.kBuffers[layer]));
        state = std::max(state, largestHalf(afterRestore.vBuffers[layer], fromZero.vBuffers[layer]));
    }
    // The windows differ (the voice's keys reach the chunk rounded to float16
    // or not), so the caches agree to float16 rounding, not bit for bit.
    EXPECT_LT(state, 1e-2);
    // Slot 30 lies inside the chunk. Without this check two caches full of zeros would agree
    // perfectly.
    EXPECT_GT(std::abs(vd::ml::halfToFloat(afterRestore.kBuffers[1][30 * 32])), 0.0f);  // a written slot
    EXPECT_LT(largest(spoken.latents, reference.latents), 1e-2);
    EXPECT_LT(largest(spoken.audio, reference.audio), 1e-2);
    for (std::size_t i = 0; i < spoken.eos.size(); ++i) EXPECT_NEAR(spoken.eos[i], reference.eos[i], 1e-2);

    // The same voice stored as a key/value file restores the same words.
    std::vector<std::vector<float>> keys, values;
    for (std::size_t layer = 0; layer < 2; ++layer) {
        // Every finite half value has an exact float form, so going to float for the file and back
        // to half loses nothing. That is why the last comparison can ask for equality.
        std::vector<float> k(snapshot.kBuffers[layer].size()), v(k.size());
        vd::ml::halfToFloat(snapshot.kBuffers[layer].data(), k.data(), k.size());
        vd::ml::halfToFloat(snapshot.vBuffers[layer].data(), v.data(), v.size());
        keys.push_back(std::move(k));
        values.push_back(std::move(v));
    }
    // Written into the suite's shared pack, with the prompt length of 20 that the restored
    // position must match.
    small::writeSnapshotVoice(pack(), "stored", small::Geometry(), keys, values, 20);
    EXPECT_EQ(restored.fp16Snapshot(constants->loadDadez("stored")), snapshot);
}

TEST_F(RealEngine, BothCodecPrecisionsDecodeTheSameFrames) {
    const auto constants =
        std::make_shared<const vd::speech::PocketTtsSmallConstants>(vd::speech::PocketTtsSmallConstants::load(pack()));
    // One run for each precision, compared below. Both use the same constants, rows and noise, so
    // only the codec differs.
    std::vector<Frames> frames;
    for (const auto precision : PocketTtsSmallMimiPrecision::allCases()) {
        PocketTtsSmallEngine engine(PocketTtsSmallModels::load(pack(), vd::ml::ComputeUnits::cpuOnly, precision),
                                    constants);
        std::vector<float> rows(10 * 64, 0.2f);
        engine.resetToZero();
        engine.prefill(rows, 10);
        // Past one filling of the codec's ring, so the cycle's second half runs.
        frames.push_back(run(engine, 11));
    }
    // The codec works on a latent already made, so its precision has no say in the latents. That
    // allows a far tighter bound than the one for audio.
    EXPECT_LT(largest(frames[0].latents, frames[1].latents), 1e-5);
    // The fused codec keeps its ring in float16.
    EXPECT_LT(largest(frames[0].audio, frames[1].audio), 2e-2);
    // Measures the distance from silence, 11 frames of 240 zeros. Two silent codecs would
    // otherwise pass as equal.
    EXPECT_GT(largest(frames[0].audio, std::vector<std::vector<float>>(11, std::vector<float>(240, 0.0f))), 0.1);
}

TEST_F(RealEngine, RefusesAPackWithoutItsModels) {
    vd::test::TempHome home;
    const auto empty = home.path() / "empty";
    fs::create_directories(empty);
    try {
        PocketTtsSmallModels::load(empty, vd::ml::ComputeUnits::all, PocketTtsSmallMimiPrecision::fp16Fused);
        ADD_FAILURE();
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.code(), PocketTTSError::Code::modelNotFound);
        EXPECT_EQ(e.payload(), "pocket_state.mlmodelc missing in " + empty.string());
    }
    // An empty folder is enough to pass the check for presence, which moves the search on to the
    // codec. The missing codec is reported before the state folder's contents are read, or the
    // error would be the model layer's.
    fs::create_directories(empty / "pocket_state.mlmodelc");
    try {
        PocketTtsSmallModels::load(empty, vd::ml::ComputeUnits::all, PocketTtsSmallMimiPrecision::fp32);
        ADD_FAILURE();
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.payload(), "mimi_decoder.mlmodelc missing in " + empty.string() +
                                   " (needed for mimiPrecision .fp32; re-download the pack or use .fp16Fused)");
    }
    // The fused precision needs no separate codec; a folder holding no
    // model is the model layer's error.
    EXPECT_THROW(PocketTtsSmallModels::load(empty, vd::ml::ComputeUnits::all, PocketTtsSmallMimiPrecision::fp16Fused),
                 vd::ml::ModelError);
}

}  // namespace
