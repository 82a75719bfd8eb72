// The Mimi decoder's state pairing, its initial state from the pack, and one
// frame through a scripted decoder.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/TTS/PocketTTS/Pipeline/PocketTtsMimi.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace {

namespace fs = std::filesystem;
namespace S = vd::speech::PocketTtsSynthesizer;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::FeatureDescription;
using vd::ml::MultiArray;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsMimiKeys;
using Pair = PocketTtsMimiKeys::StatePair;

FeatureDescription feature(std::string name, std::vector<std::int64_t> shape) {
    FeatureDescription f;
    f.name = std::move(name);
    f.dataType = DataType::float32;
    f.shape = std::move(shape);
    return f;
}

// The names and shapes carry the cases. Only attn0_offset keeps its name from input to output, the
// two [1, 4] states can be told apart only by the numbers in their outputs' names, and
// extra_state's shape [2] appears in no output. The discovery test erases outputs by position, so
// var_120 must stay first and audio second.
vd::ml::ModelDescription decoderDescription() {
    vd::ml::ModelDescription d;
    // latent is the frame itself and not state: discovery leaves it out, so these five inputs give
    // four state shapes.
    d.inputs = {feature("latent", {1, 32}), feature("conv0_prev", {1, 4}), feature("conv0_first", {1, 4}),
                feature("attn0_offset", {1}), feature("extra_state", {2})};
    d.outputs = {feature("var_120", {1, 4}), feature("audio", {1, 1, 1920}), feature("var_95", {1, 4}),
                 feature("attn0_offset", {1}), feature("spare", {1})};
    return d;
}

// Tests read desc to discover the keys and set answer to script a frame. answer must be set before
// predict is called, as calling an empty std::function throws std::bad_function_call.
class ScriptedDecoder : public vd::ml::Model {
public:
    vd::ml::ModelDescription desc = decoderDescription();
    vd::ml::ModelConfiguration config;
    std::function<DictionaryFeatureProvider(const vd::ml::FeatureProvider&)> answer;
    const vd::ml::ModelDescription& description() const override { return desc; }
    const vd::ml::ModelConfiguration& configuration() const override { return config; }
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& in, const vd::ml::PredictionOptions&) override {
        return answer(in);
    }
};

TEST(PocketTtsMimiKeys, PairsStateInputsWithTheirOutputs) {
    const auto keys = PocketTtsMimiKeys::discover(decoderDescription());
    EXPECT_EQ(keys.audioOutput, "audio");
    // Canonical order: attn0_offset (direct match), conv0_prev, conv0_first;
    // same-shape outputs pair by their trailing numbers (95 before 120).
    EXPECT_EQ(
        keys.stateMapping,
        (std::vector<Pair>{{"attn0_offset", "attn0_offset"}, {"conv0_prev", "var_95"}, {"conv0_first", "var_120"}}));
    // extra_state keeps its shape although no output pairs with it. It therefore gets an initial
    // tensor, but it is neither fed to the decoder nor replaced after a frame.
    EXPECT_EQ(keys.stateShapes.size(), 4u);
    EXPECT_TRUE(keys.stateShapes.contains("extra_state"));

    auto noAudio = decoderDescription();
    // Index 1 is the audio output.
    noAudio.outputs.erase(noAudio.outputs.begin() + 1);
    auto unmatched = decoderDescription();
    // Drops var_120, which leaves var_95 as the one [1, 4] output. conv0_prev comes first in the
    // canonical order and takes it, so the error names conv0_first.
    unmatched.outputs.erase(unmatched.outputs.begin());
    const std::vector<std::pair<vd::ml::ModelDescription, std::string>> cases = {
        {noAudio, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"},
        {unmatched, "PocketTTS Mimi decoder: no output of shape [1, 4] for state input 'conv0_first'"},
    };
    for (const auto& [d, message] : cases) {
        try {
            PocketTtsMimiKeys::discover(d);
            ADD_FAILURE() << message;
        } catch (const PocketTtsMimiKeys::DiscoveryError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(PocketTtsMimi, LoadsTheInitialStateAndWarnsOfDamagedFiles) {
    const auto keys = PocketTtsMimiKeys::discover(decoderDescription());
    const fs::path pack = fs::temp_directory_path() / "mimi-pack";
    const fs::path folder = pack / "constants_bin" / "mimi_init_state";
    // Sixteen bytes are four float32 values, the full size of a [1, 4] state.
    std::string four(16, '\0');
    const float values[4] = {1, 2, 3, 4};
    std::memcpy(four.data(), values, 16);
    vd::test::writeFile(folder / "conv0_prev.bin", four);
    // Twelve bytes hold three of the four floats. The file is refused as a whole and not read in
    // part: element 0 is expected to be 0, not the 1 stored there.
    vd::test::writeFile(folder / "conv0_first.bin", four.substr(0, 12));
    vd::test::SpeechLogCapture log;
    const auto state = S::loadMimiInitialState(pack, keys);
    // attn0_offset and extra_state have no file here, yet each gets a tensor. The single warning
    // counted below is for the file of the wrong size.
    EXPECT_EQ(state.tensors.size(), 4u);
    EXPECT_EQ(state.tensors.at("conv0_prev").dataAs<float>()[3], 4.0f);
    EXPECT_EQ(state.tensors.at("conv0_first").dataAs<float>()[0], 0.0f);
    EXPECT_EQ(state.tensors.at("extra_state").dataAs<float>()[1], 0.0f);
    EXPECT_EQ(log.count("Mimi initial state " + (folder / "conv0_first.bin").string() +
                        " holds 12 bytes, expected 16; starting it at zero"),
              1u);
    // A pack folder that does not exist is no error either: the load still returns a tensor for
    // each state shape.
    EXPECT_EQ(S::loadMimiInitialState(fs::temp_directory_path() / "nowhere", keys).tensors.size(), 4u);
    fs::remove_all(pack);
}

TEST(PocketTtsMimi, RunsAFrameAndCarriesTheState) {
    ScriptedDecoder decoder;
    const auto keys = PocketTtsMimiKeys::discover(decoder.desc);
    auto state = S::loadMimiInitialState(fs::temp_directory_path() / "nowhere", keys);
    MultiArray audio({1, 1, 1920}, DataType::float32);
    // The mark sits on the last of the 1920 samples, so finding it in samples.back() shows that
    // the frame was copied to its end.
    audio.dataAs<float>()[1919] = 0.25f;
    MultiArray next95({1, 4}, DataType::float32), next120({1, 4}, DataType::float32), offset({1}, DataType::float32);
    next95.dataAs<float>()[0] = 95;
    next120.dataAs<float>()[0] = 120;
    decoder.answer = [&](const vd::ml::FeatureProvider& in) {
        EXPECT_EQ(in.featureValue("latent")->multiArrayValue()->dataAs<float>()[31], 31.0f);
        // conv0_prev has a paired output and is fed. extra_state has none and is held back, even
        // though the state holds a tensor for it.
        EXPECT_TRUE(in.featureValue("conv0_prev"));
        EXPECT_FALSE(in.featureValue("extra_state"));
        return DictionaryFeatureProvider{
            {"audio", audio}, {"var_95", next95}, {"var_120", next120}, {"attn0_offset", offset}};
    };
    std::vector<float> latent(32);
    for (int i = 0; i < 32; ++i) latent[static_cast<std::size_t>(i)] = static_cast<float>(i);
    const auto samples = S::runMimiDecoder(latent, state, decoder, keys);
    ASSERT_EQ(samples.size(), 1920u);
    EXPECT_EQ(samples.back(), 0.25f);
    // Outputs are adopted: the state now holds the very arrays returned.
    EXPECT_EQ(state.tensors.at("conv0_prev").data(), next95.data());
    EXPECT_EQ(state.tensors.at("conv0_first").data(), next120.data());

    // The state comes in by value, so each case works on its own set of tensors and whatever a
    // failing call replaces there does not reach the state that later cases start from.
    const auto fail = [&](DictionaryFeatureProvider answer, const std::string& message, S::MimiState s) {
        decoder.answer = [&](const vd::ml::FeatureProvider&) { return answer; };
        try {
            S::runMimiDecoder(latent, s, decoder, keys);
            ADD_FAILURE() << message;
        } catch (const PocketTTSError& e) {
            EXPECT_EQ(e.what(), message);
        }
    };
    // With nothing in the answer the audio is the first output missed, ahead of the state outputs.
    fail({}, "Processing failed: Missing Mimi audio output", state);
    fail({{"audio", MultiArray({1, 1, 1000}, DataType::float32)}},
         "Processing failed: PocketTTS Mimi decoder output audio must hold at least 1920 float values, not 1000 "
         "float32 values",
         state);
    // The count is right this time and the type alone is refused. The check is not for float32
    // only, since float16 passes at the end of the test.
    fail({{"audio", MultiArray({1, 1, 1920}, DataType::int32)}},
         "Processing failed: PocketTTS Mimi decoder output audio must hold at least 1920 float values, not 1920 int32 "
         "values",
         state);
    // var_120 is missing too, but pairs are read in mapping order: attn0_offset is found, then
    // conv0_prev asks for var_95 and stops the call.
    fail({{"audio", audio}, {"attn0_offset", offset}},
         "Processing failed: Missing Mimi state output: var_95 (for conv0_prev)", state);
    auto partial = state;
    partial.tensors.erase("conv0_first");
    // The answer lacks the state outputs as well, yet the error is about the input tensor: the
    // inputs are gathered from the state before the outputs are looked at.
    fail({{"audio", audio}}, "Processing failed: Mimi state missing tensor 'conv0_first'", partial);
    // Half-precision audio is widened.
    MultiArray half({1, 1, 1920}, DataType::float16);
    decoder.answer = [&](const vd::ml::FeatureProvider&) {
        return DictionaryFeatureProvider{
            {"audio", half}, {"var_95", next95}, {"var_120", next120}, {"attn0_offset", offset}};
    };
    EXPECT_EQ(S::runMimiDecoder(latent, state, decoder, keys).size(), 1920u);
}

}  // namespace
