// Supertonic 3 with random weights of real layers in the text encoder (a
// character embedding, a style projection, a convolution), the three
// bucketed vector estimators (a latent convolution conditioned on the pooled
// text and the step) and the vocoder (a per-frame linear synthesis), beside
// the fixture's duration predictor, written again as Core ML programs: the
// flow steps through the family's synthesizer give the same samples from
// both forms. (The synthesizer's noise is unseeded: the first step sets it
// aside.)

#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "speech/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "tests/speech/TTS/Supertonic3/Supertonic3Fixtures.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/SampleCompare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace st3 = vd::test::supertonic3;
using vd::ml::test::TensorSpec;

// The fixed latent lengths of the bucketed estimators. Their models and example inputs are both
// written from this list, and the six programs counted in the test include these three.
const std::vector<int> kBuckets{128, 256, 512};

// Path of the build for one length, relative to the model folder. It is a folder to write to and,
// behind "supertonic-3/", the key of that model's examples, so both uses must spell it alike.
std::string bucket(int frames) {
    return "VectorEstimatorVariants/VectorEstimator_v2_L" + std::to_string(frames) + "_int4.mlmodelc";
}

// Writes the fixture's set first and then saves the random modules over it. What is not saved
// again here, such as the duration predictor, stays the fixture's.
void writeRandomSet(const fs::path& folder) {
    st3::writeModelSet(folder);
    // The embedding has 128 rows, so ids are clamped to 0 to 127. A kernel of 3 with padding 1
    // keeps the text length, and the mask is applied again at the end because the convolution
    // carries values into masked positions beside the text.
    vd::ml::test::saveModuleWithTensors(folder / "TextEncoder_v2.mlmodelc/model.pt", R"(
def forward(self, text_ids: Tensor, text_mask: Tensor, style_ttl: Tensor) -> Dict[str, Tensor]:
    h = torch.embedding(self.emb, text_ids.long().clamp(0, 127)).transpose(1, 2) * text_mask
    h = h + torch.matmul(style_ttl.mean(1), self.style).unsqueeze(2)
    return {"text_emb": torch.tanh(torch.conv1d(h, self.conv, self.bias, 1, 1)) * text_mask}
)",
                                        {{"emb", TensorSpec{.shape = {128, 16}, .seed = 1, .scale = 1.0}},
                                         {"style", TensorSpec{.shape = {256, 16}, .seed = 2, .scale = 0.3}},
                                         {"conv", TensorSpec{.shape = {16, 16, 3}, .seed = 3, .scale = 0.3}},
                                         {"bias", TensorSpec{.shape = {16}, .seed = 4, .scale = 0.1}}});
    // The three lengths share seeds and therefore weights. At step 0 the factor on the noise is 1
    // - 1 = 0, so the unseeded start cannot make two runs differ. The kernel of 1 keeps padded
    // frames from reaching their neighbours, and the clamp keeps an empty text mask from dividing
    // by zero.
    for (const int frames : kBuckets)
        vd::ml::test::saveModuleWithTensors(folder / bucket(frames) / "model.pt", R"(
def forward(self, noisy_latent: Tensor, text_emb: Tensor, style_ttl: Tensor, latent_mask: Tensor,
            text_mask: Tensor, current_step: Tensor, total_step: Tensor) -> Dict[str, Tensor]:
    pooled = (text_emb * text_mask).sum(2) / text_mask.sum().clamp(min=1.0)
    condition = torch.linear(pooled, self.text).unsqueeze(2) + (current_step / total_step).reshape([1, 1, 1])
    x = noisy_latent * (1.0 - (current_step[0] == 0.0).float())
    flow = torch.tanh(torch.conv1d(x, self.latent) + condition)
    return {"denoised_latent": x + latent_mask * flow * 0.5}
)",
                                            {{"text", TensorSpec{.shape = {144, 16}, .seed = 5, .scale = 0.5}},
                                             {"latent", TensorSpec{.shape = {144, 144, 1}, .seed = 6, .scale = 0.1}}});
    // The 144 channels of a frame become 64 values, each repeated 48 times: 64 x 48 = 3,072
    // samples a frame.
    vd::ml::test::saveModuleWithTensors(folder / "Vocoder.mlmodelc/model.pt", R"(
def forward(self, latent: Tensor) -> Dict[str, Tensor]:
    frames = torch.tanh(torch.matmul(latent[0].t(), self.synth))
    return {"wav": frames.repeat_interleave(48, 1).reshape([-1])}
)",
                                        {{"synth", TensorSpec{.shape = {144, 64}, .seed = 7, .scale = 0.1}}});
}

TEST(Supertonic3ProgramForm, BothFormsOfTheRandomWeightSetSpeakAlike) {
    vd::test::TempDir dir;
    writeRandomSet(dir / "torch" / "supertonic-3");
    using vd::ml::DataType;
    using vd::ml::MultiArray;
    vd::ml::test::ProgramTwinOptions options;
    for (const auto& [stage, style] : std::map<std::string, std::pair<std::string, std::vector<std::int64_t>>>{
             {"supertonic-3/TextEncoder_v2.mlmodelc", {"style_ttl", {1, 50, 256}}},
             {"supertonic-3/DurationPredictor_v2.mlmodelc", {"style_dp", {1, 8, 16}}}}) {
        auto& inputs = options.examples[stage][""];
        inputs.emplace("text_ids", MultiArray({1, 12}, DataType::int32));
        inputs.emplace("text_mask", MultiArray({1, 1, 12}, DataType::float32));
        inputs.emplace(style.first, MultiArray(style.second, DataType::float32));
    }
    for (const int frames : kBuckets) {
        auto& inputs = options.examples["supertonic-3/" + bucket(frames)][""];
        inputs.emplace("text_emb", MultiArray({1, 16, 128}, DataType::float32));
        MultiArray total({1}, DataType::float32);
        // The estimator divides by total_step, so the example holds a real count, the same 4 that
        // speak asks for.
        total.set(0, 4.0);
        inputs.emplace("total_step", total);
    }
    options.examples["supertonic-3/Vocoder.mlmodelc"][""].emplace("latent", MultiArray({1, 144, 6}, DataType::float32));
    // Text encoder, duration predictor, three estimators and vocoder make six. With fewer, the
    // comparison below would not cover both forms, so the test stops here.
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options), 6);

    // Runs the whole pipeline from one root, so the form of the models is what differs between the
    // two calls.
    const auto speak = [&](const fs::path& root) {
        auto store = std::make_shared<Supertonic3ModelStore>(root, vd::ml::ComputeUnits::all,
                                                             Supertonic3VectorEstimator::defaults());
        store->loadIfNeeded();
        const Supertonic3Synthesizer synthesizer(
            store, Supertonic3UnicodeProcessor(parseSupertonic3UnicodeIndexer(st3::indexerJson())));
        auto style = st3::style();
        for (std::size_t i = 0; i < style.ttlValues.size(); ++i)
            style.ttlValues[i] = static_cast<float>(std::sin(0.011 * i));
        return synthesizer.infer("ABCDEFGHIJ", "en", style, 4, 1.0f).samples;
    };
    const auto reference = speak(dir / "torch");
    const auto program = speak(dir / "program");
    // Ten capitals last one second: 15 frames give 46,080 samples, cut to 44,100.
    ASSERT_EQ(reference.size(), 44100u);
    EXPECT_TRUE(vd::test::sameSamples(program, reference));
}

}  // namespace
}  // namespace vd::speech
