// The stateful engine over a scripted stateful model whose state buffers
// the test lays out (contiguous, strided, of the wrong type or size): block
// prefill, frames, capacity, snapshots and the voice-cache conversion.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ml/ModelStateBuffers.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace {

using vd::test::pocket::processingMessage;

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::speech::PocketTtsDadezCacheSnapshot;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsStateEngine;
using vd::speech::PocketTtsStateModels;
using StateError = PocketTtsStateEngine::StateError;

// One cache buffer holds 1 × 512 × 16 × 64 = 524288 elements: 512 positions of 16 × 64 = 1024
// values each. The same number is the outermost stride of a contiguous buffer.
constexpr std::int64_t kBuffer = 512 * 1024;

using FakeState = vd::test::pocket::BufferedTestState;

// Answers each call with the script; records the inputs it was given.
class ScriptedStateModel : public vd::ml::Model {
public:
    // makeState() hands out this one object on every call and never a fresh one, so a buffer that
    // a test replaces or erases here is the buffer the engine works on.
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    // When left empty, each call returns no outputs at all. The first prefill test uses this to
    // see how the engine counts positions by itself.
    std::function<DictionaryFeatureProvider(const vd::ml::FeatureProvider&, FakeState&)> answer;
    std::vector<std::map<std::string, MultiArray>> calls;
    vd::ml::ModelDescription desc;
    vd::ml::ModelConfiguration config;

    const vd::ml::ModelDescription& description() const override { return desc; }
    const vd::ml::ModelConfiguration& configuration() const override { return config; }
    // The engine must pass its state along on every call. Throwing here turns a stateless call
    // into a test failure instead of an empty answer.
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&, const vd::ml::PredictionOptions&) override {
        throw std::logic_error("called without its state");
    }
    std::shared_ptr<vd::ml::ModelState> makeState() override { return state; }
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs, vd::ml::ModelState& given,
                                      const vd::ml::PredictionOptions&) override {
        std::map<std::string, MultiArray> seen;
        // Only inputs that are present get recorded, so one list serves both models: a prefill
        // call leaves conditioning, valid_len and position, a frame call leaves sequence and
        // latent_init.
        for (const auto& name : {"conditioning", "valid_len", "position", "sequence", "latent_init"})
            if (const auto value = inputs.featureValue(name); value && value->multiArrayValue())
                seen.emplace(name, *value->multiArrayValue());
        // Recorded before the script runs, so a call whose answer the engine later rejects still
        // counts. An unchanged calls.size() therefore proves that the model was not reached.
        calls.push_back(seen);
        // The cast holds because makeState() gives out nothing but a FakeState, and the engine
        // hands that same state back.
        return answer ? answer(inputs, static_cast<FakeState&>(given)) : DictionaryFeatureProvider{};
    }
};

// Fills the array by flat index through set(), so the same float values can be stored in any of
// the element types. The shape must have room for all the values, as no check is made here.
MultiArray floats(std::vector<std::int64_t> shape, const std::vector<float>& values,
                  DataType type = DataType::float32) {
    MultiArray array(std::move(shape), type);
    for (std::size_t i = 0; i < values.size(); ++i) array.set(static_cast<std::int64_t>(i), values[i]);
    return array;
}

// The cache buffers are put in the generate model's state only, and the prefill model's state
// stays empty. The engine's resets and snapshots work on the generate state, which is why buffer()
// reaches into that one.
struct EngineRig {
    std::shared_ptr<ScriptedStateModel> prefill = std::make_shared<ScriptedStateModel>();
    std::shared_ptr<ScriptedStateModel> generate = std::make_shared<ScriptedStateModel>();
    // Each layer gets one key and one value buffer, named by a suffix counted from 0. With two
    // layers these are k_cache0, v_cache0, k_cache1 and v_cache1.
    explicit EngineRig(std::int64_t layers = 2, DataType type = DataType::float16) {
        for (std::int64_t i = 0; i < layers; ++i) {
            generate->state->buffers.emplace("k_cache" + std::to_string(i), MultiArray({1, 512, 16, 64}, type));
            generate->state->buffers.emplace("v_cache" + std::to_string(i), MultiArray({1, 512, 16, 64}, type));
        }
    }
    MultiArray& buffer(const std::string& name) { return generate->state->buffers.at(name); }
    // The braces fill the models in the order prefill, generate. Both are shared pointers, so the
    // test can still change the scripts and read the recorded calls after the engine is built.
    PocketTtsStateEngine engine(std::int64_t layers = 2) { return PocketTtsStateEngine({prefill, generate}, layers); }
};

TEST(PocketTtsStateEngine, PrefillsInBlocksOf256FromThePosition) {
    EngineRig rig;
    auto engine = rig.engine();
    // 300 vectors whose values are their index; the flat array is one row short.
    std::vector<float> flat(299 * 1024);
    // Integer division gives all 1024 values of a row the row's own index, so any element read
    // back tells which row it came from. The last row present is 298.
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<float>(i / 1024);
    // A count of zero is a no-op even though the flat array holds data.
    engine.prefill(flat, 0);
    EXPECT_TRUE(rig.prefill->calls.empty());

    // The count decides how much is prefilled, not the array: 300 rows are asked for while the
    // array holds 299. They split into one block of 256 and one of 44.
    engine.prefill(flat, 300);
    ASSERT_EQ(rig.prefill->calls.size(), 2u);
    const auto& first = rig.prefill->calls[0];
    const auto& second = rig.prefill->calls[1];
    EXPECT_EQ(first.at("conditioning").shape(), (std::vector<std::int64_t>{1, 256, 1024}));
    EXPECT_EQ(first.at("valid_len").get(0), 256);
    EXPECT_EQ(first.at("position").get(0), 0);
    // 300 - 256 = 44 rows count in the second block. Its conditioning array is still larger than
    // that, so valid_len is what tells the model where the real rows end.
    EXPECT_EQ(second.at("valid_len").get(0), 44);
    EXPECT_EQ(second.at("position").get(0), 256);
    EXPECT_EQ(second.at("conditioning").get(0), 256);
    // Row 42 of the second block is row 256 + 42 = 298 overall, the last one the flat array has.
    EXPECT_EQ(second.at("conditioning").get(42 * 1024 + 5), 298);
    EXPECT_EQ(second.at("conditioning").get(43 * 1024), 0);  // past the short array: zero
    // The model reported no position, so the engine advanced by the requested count, and the row
    // without data is counted too.
    EXPECT_EQ(engine.position(), 300);

    // A model that reports its position is believed.
    rig.prefill->answer = [](const vd::ml::FeatureProvider& in, FakeState&) {
        return DictionaryFeatureProvider{
            {"new_position",
             floats({1}, {static_cast<float>(in.featureValue("position")->multiArrayValue()->get(0) + 7)})}};
    };
    // Three rows from position 300 would give 303 by the engine's own count. The script answers
    // 300 + 7, and 307 is what the engine keeps.
    engine.prefill(flat, 3);
    EXPECT_EQ(engine.position(), 307);
    // More than the cache holds fails before any call.
    const auto before = rig.prefill->calls.size();
    // 307 + 206 = 513 is one more than the 512 positions of the cache, so 206 is the smallest
    // request that must fail here.
    EXPECT_NE(
        processingMessage([&] { engine.prefill(flat, 206); }).find("capacity exceeded: position 307, requested 206"),
        std::string::npos);
    EXPECT_EQ(rig.prefill->calls.size(), before);
    rig.prefill->answer = [](const vd::ml::FeatureProvider&, FakeState&) {
        return DictionaryFeatureProvider{{"new_position", floats({1}, {std::nanf("")})}};
    };
    // One more row fits, 307 + 1 = 308, so the capacity check passes and the failure comes from
    // the NaN that the model reports.
    EXPECT_NE(processingMessage([&] { engine.prefill(flat, 1); }).find("not a finite"), std::string::npos);
}

TEST(PocketTtsStateEngine, GeneratesFramesAndStopsAtTheCacheEnd) {
    EngineRig rig;
    auto engine = rig.engine();
    rig.generate->answer = [](const vd::ml::FeatureProvider& in, FakeState&) {
        // The latent echoes the sequence plus the noise, in float16.
        std::vector<float> latent(32);
        for (int i = 0; i < 32; ++i)
            latent[i] = static_cast<float>(in.featureValue("sequence")->multiArrayValue()->get(i) +
                                           in.featureValue("latent_init")->multiArrayValue()->get(i));
        return DictionaryFeatureProvider{{"latent_final", floats({1, 32}, latent, DataType::float16)},
                                         {"is_eos", floats({1, 1, 1}, {-2.5f})}};
    };
    // Sequence and noise are longer than the 32 values a frame takes. The shapes checked below
    // show that the surplus does not reach the model.
    std::vector<float> sequence(40, 1.0f);
    std::vector<float> noise(40, 0.5f);
    const auto frame = engine.generateFrame(sequence, noise);
    // 1.0 + 0.5 = 1.5 is exact in float16, so the latent can be compared for equality after its
    // conversion back to float.
    EXPECT_EQ(frame.latent, std::vector<float>(32, 1.5f));
    EXPECT_EQ(frame.eosLogit, -2.5f);
    EXPECT_EQ(rig.generate->calls.back().at("sequence").shape(), (std::vector<std::int64_t>{1, 1, 32}));
    EXPECT_EQ(rig.generate->calls.back().at("latent_init").shape(), (std::vector<std::int64_t>{1, 32}));
    EXPECT_EQ(engine.position(), 1);

    // Outputs missing, short or of another type leave the position.
    const std::vector<std::pair<std::string, DictionaryFeatureProvider>> bad = {
        {"latent_final", {{"is_eos", floats({1}, {0})}}},
        {"is_eos", {{"latent_final", floats({1, 32}, std::vector<float>(32))}}},
    };
    for (const auto& [missing, outputs] : bad) {
        rig.generate->answer = [&](const vd::ml::FeatureProvider&, FakeState&) { return outputs; };
        try {
            engine.generateFrame(sequence, noise);
            ADD_FAILURE() << missing;
        } catch (const StateError& e) {
            EXPECT_EQ(e.code(), StateError::Code::missingOutput);
            EXPECT_EQ(e.name(), missing);
        }
    }
    // 31 values are one short of a frame. The output exists, so this is a processing error that
    // names it and not a missingOutput.
    rig.generate->answer = [](const vd::ml::FeatureProvider&, FakeState&) {
        return DictionaryFeatureProvider{{"latent_final", floats({1, 31}, std::vector<float>(31))},
                                         {"is_eos", floats({1}, {0})}};
    };
    EXPECT_NE(processingMessage([&] { engine.generateFrame(sequence, noise); }).find("latent_final"),
              std::string::npos);
    // The size is right this time and only the element type is wrong, which shows that the type is
    // checked apart from the count.
    rig.generate->answer = [](const vd::ml::FeatureProvider&, FakeState&) {
        return DictionaryFeatureProvider{{"latent_final", floats({1, 32}, std::vector<float>(32), DataType::int32)},
                                         {"is_eos", floats({1}, {0})}};
    };
    EXPECT_NE(processingMessage([&] { engine.generateFrame(sequence, noise); }).find("latent_final"),
              std::string::npos);
    // Still 1 after four failed frames: the position moves only once both outputs have been
    // accepted, so a failed call does not use up a cache slot.
    EXPECT_EQ(engine.position(), 1);

    // At position 512 the capacity check fails before the model runs.
    auto full = engine.captureSnapshot();
    // Editing the position of a captured snapshot reaches the end of the cache without generating
    // 511 more frames.
    full.position = 512;
    engine.reset(full);
    const auto calls = rig.generate->calls.size();
    EXPECT_NE(processingMessage([&] {
                  engine.generateFrame(sequence, noise);
              }).find("position 512, requested 1 additional position(s), capacity 512"),
              std::string::npos);
    EXPECT_EQ(rig.generate->calls.size(), calls);
}

TEST(PocketTtsStateEngine, SnapshotsRoundTripThroughContiguousAndStridedBuffers) {
    EngineRig rig;
    // Layer 1's value buffer is a strided view (positions and heads swapped in memory).
    rig.buffer("v_cache1") = MultiArray({1, 512, 16, 64}, DataType::float16, {kBuffer, 64, 512 * 64, 1});
    auto engine = rig.engine();
    PocketTtsStateEngine::Fp16Snapshot snapshot;
    for (int layer = 0; layer < 2; ++layer) {
        std::vector<std::uint16_t> k(kBuffer), v(kBuffer);
        for (std::int64_t i = 0; i < kBuffer; ++i) {
            // The mask clears the sign bit and the lowest exponent bit. The exponent can then
            // never be all ones, so no pattern is an infinity or a NaN. The different factors and
            // the layer offset keep the buffers apart: element 1 is 7 and 13 in layer 0, 8 and 14
            // in layer 1.
            k[i] = static_cast<std::uint16_t>((i * 7 + layer) & 0x7BFF);
            v[i] = static_cast<std::uint16_t>((i * 13 + layer) & 0x7BFF);
        }
        snapshot.kBuffers.push_back(k);
        snapshot.vBuffers.push_back(v);
    }
    snapshot.position = 42;
    engine.reset(snapshot);
    EXPECT_EQ(engine.position(), 42);
    // Element (0, p, h, d) of the strided buffer sits at p·64 + h·32768 + d.
    const auto& strided = rig.buffer("v_cache1");
    const std::int64_t p = 3, h = 2, d = 5;
    // A snapshot is always in logical order, whatever the buffer's layout. Element (3, 2, 5) is at
    // (3 × 16 + 2) × 64 + 5 = 3205 in the snapshot and at 3 × 64 + 2 × 32768 + 5 = 65733 in the
    // buffer.
    EXPECT_EQ(strided.dataAs<std::uint16_t>()[p * 64 + h * 512 * 64 + d], snapshot.vBuffers[1][(p * 16 + h) * 64 + d]);
    // Reading back must undo the reordering done by the write, so the whole snapshot compares
    // equal, bits and position alike.
    EXPECT_EQ(engine.captureSnapshot(), snapshot);

    engine.resetToZero();
    const auto zero = engine.captureSnapshot();
    EXPECT_EQ(zero.position, 0);
    EXPECT_EQ(zero.kBuffers.at(1), std::vector<std::uint16_t>(kBuffer, 0));
    EXPECT_EQ(zero.vBuffers.at(1), std::vector<std::uint16_t>(kBuffer, 0));

    // Fewer buffers than layers is refused before anything is written.
    snapshot.vBuffers.pop_back();
    EXPECT_NE(processingMessage([&] { engine.reset(snapshot); }).find("1 value buffers for a model of 2 layers"),
              std::string::npos);
    // Comparing with the zeroed snapshot shows that neither the buffers nor the position took
    // anything from the refused one, which still carried position 42.
    EXPECT_EQ(engine.captureSnapshot(), zero);
}

TEST(PocketTtsStateEngine, RefusesBuffersOfAnotherTypeSizeOrLayout) {
    struct Case {
        const char* what;
        MultiArray buffer;
        StateError::Code code;
        bool readFails = true;  // a read takes a buffer at its own size
    };
    // The float32 buffer has the right count but the wrong type. The small one has 511 × 1024 =
    // 523264 elements instead of 524288. The last one has the swapped layout of the round-trip
    // test without the leading axis of 1, and strides are only followed for the four-axis form.
    const Case cases[] = {
        {"float32", MultiArray({1, 512, 16, 64}, DataType::float32), StateError::Code::unsupportedStateLayout},
        {"too small", MultiArray({1, 511, 16, 64}, DataType::float16), StateError::Code::stateBufferMismatch, false},
        {"strided three-dimensional", MultiArray({512, 16, 64}, DataType::float16, {64, 512 * 64, 1}),
         StateError::Code::unsupportedStateLayout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        // Only layer 1's key buffer is replaced, so the engine meets a good layer first and must
        // still report the bad buffer by its name.
        rig.buffer("k_cache1") = c.buffer;
        auto engine = rig.engine();
        std::vector<std::function<void()>> calls{[&] { engine.resetToZero(); }};
        // The small buffer is refused only when written, because a full-size source does not fit
        // it. Capturing it is left out of the calls that have to throw.
        if (c.readFails) calls.push_back([&] { engine.captureSnapshot(); });
        for (const auto& call : calls) {
            try {
                call();
                ADD_FAILURE() << "accepted";
            } catch (const StateError& e) {
                EXPECT_EQ(e.code(), c.code);
                EXPECT_EQ(e.name(), "k_cache1");
            }
        }
    }
    // A missing buffer is the model layer's error.
    EngineRig rig;
    rig.generate->state->buffers.erase("v_cache0");
    auto engine = rig.engine();
    EXPECT_THROW(engine.resetToZero(), vd::ml::ModelError);
}

TEST(PocketTtsStateEngine, TellsContiguousStrides) {
    using Shape = std::vector<std::int64_t>;
    // Built from the right, each stride is the product of the sizes after it: 1, 64, 16 × 64 =
    // 1024, 512 × 1024 = 524288.
    EXPECT_TRUE(PocketTtsStateEngine::isContiguous({1, 512, 16, 64}, {524288, 1024, 64, 1}));
    EXPECT_FALSE(PocketTtsStateEngine::isContiguous({1, 512, 16, 64}, {524288, 64, 32768, 1}));
    // Shape and strides of different lengths give false; the shorter list must not be read past
    // its end.
    EXPECT_FALSE(PocketTtsStateEngine::isContiguous({2, 3}, {3}));
    EXPECT_TRUE(PocketTtsStateEngine::isContiguous(Shape{}, Shape{}));
}

TEST(PocketTtsStateEngine, ConvertsAVoiceCacheToFloat16Buffers) {
    PocketTtsDadezCacheSnapshot voice;
    voice.cacheSeqLen = 2;
    for (int layer = 0; layer < 2; ++layer) {
        PocketTtsDadezCacheSnapshot::LayerCache cache;
        // Two positions of 1024 values make 2048 floats for the keys, and the values follow in a
        // second run of 2048.
        cache.cache.assign(2 * 2048, 0.0f);
        // The values cycle through 0, 0.25, 0.5, 0.75 and 1, which float16 holds exactly, so
        // converting there and back loses nothing.
        for (std::size_t i = 0; i < cache.cache.size(); ++i) cache.cache[i] = static_cast<float>(i % 5) * 0.25f;
        // The layers get offsets 9 and 10 on purpose. The snapshot's position of 9 shows that the
        // first layer's offset is the one taken.
        cache.offset = 9 + layer;
        voice.layers.push_back(cache);
    }
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(voice, 2);
    EXPECT_EQ(snapshot.position, 9);
    ASSERT_EQ(snapshot.kBuffers.size(), 2u);
    // The buffers are sized for all 512 positions even though the voice fills only two, since a
    // reset writes whole buffers.
    ASSERT_EQ(snapshot.kBuffers[0].size(), static_cast<std::size_t>(kBuffer));
    EXPECT_EQ(vd::ml::halfToFloat(snapshot.kBuffers[1][3]), 0.75f);
    // The value half starts at float 2048, right after the two key positions, and lands at the
    // start of its own buffer.
    EXPECT_EQ(vd::ml::halfToFloat(snapshot.vBuffers[0][0]), voice.layers[0].cache[2048]);
    EXPECT_EQ(snapshot.kBuffers[0][2048], 0);  // beyond the stored positions
    EXPECT_EQ(snapshot.vBuffers[0][2047], vd::ml::floatToHalf(voice.layers[0].cache[4095]));

    struct Case {
        std::function<void(PocketTtsDadezCacheSnapshot&)> change;
        std::string message;
    };
    // Only the declared length is raised to 513, so the stored floats no longer match it either.
    // The message shows that capacity is checked before the layer sizes. In the last case 2 × 2048
    // = 4096 floats are expected and one is gone.
    const std::vector<Case> cases = {
        {[](auto& s) { s.layers.pop_back(); }, "dadez snapshot layer count 1 != model layer count 2"},
        {[](auto& s) { s.cacheSeqLen = 513; }, "dadez snapshot seqLen 513 exceeds capacity 512"},
        {[](auto& s) { s.layers[1].cache.pop_back(); }, "dadez snapshot layer 1 has 4095 floats, expected 4096"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        auto changed = voice;
        c.change(changed);
        EXPECT_EQ(processingMessage([&] { PocketTtsStateEngine::fp16Snapshot(changed, 2); }), c.message);
    }
    PocketTtsDadezCacheSnapshot empty;
    empty.layers.resize(2);
    empty.layers[0].offset = 4;
    // Layers without any floats are valid as long as the length is left at its default: the
    // buffers come out all zero, and the position still follows the first layer's offset.
    const auto zero = PocketTtsStateEngine::fp16Snapshot(empty, 2);
    EXPECT_EQ(zero.position, 4);
    EXPECT_EQ(zero.vBuffers[1], std::vector<std::uint16_t>(kBuffer, 0));
}

}  // namespace
