// The online diarizer over random-weight models of the real interface (a
// strided-convolution segmentation model scoring the seven powerset
// classes, a convolutional embedding model with mask-weighted pooling),
// written once as TorchScript and once as Core ML programs from the same
// weights: both forms give the same speakers, times and embeddings.

#include "speech/Diarizer/Core/DiarizerManager.hpp"
#include "tests/support/ProgramTwinParity.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace vd::speech::test {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::TensorSpec;

void writeRandomModels(const fs::path& folder) {
    std::uint64_t seed = 700;
    const auto w = [&](std::vector<std::int64_t> shape, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed++, .scale = scale};
    };
    // Band energies, smoothed over frames by a depthwise convolution, so a
    // voice keeps its class for the length of a turn.
    vd::ml::test::saveModuleWithTensors(
        folder / "seg.mlmodelc" / "model.pt", R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    x = torch.conv1d(audio, self.c_w, self.c_b, [270], [0], [1], 1)
    e = torch.conv1d(torch.log(x * x + 0.001), self.s_w, None, [1], [4], [1], 8)
    h = torch.layer_norm(e.transpose(1, 2), [8], self.n_w, self.n_b, 1e-5)
    return {"segments": torch.log_softmax(torch.matmul(h, self.o_w.t()) + self.o_b, dim=-1)}
)",
        {{"c_w", w({8, 1, 1240}, 0.05)},
         {"c_b", w({8}, 0.1)},
         {"s_w", TensorSpec{.shape = {8, 1, 9}, .values = std::vector<double>(72, 1.0 / 9)}},
         {"n_w", w({8}, 0.3)},
         {"n_b", w({8}, 0.2)},
         {"o_w", w({7, 8}, 3.0)},
         // Single voices likelier than silence or overlap, so
         // speech is found and embedded.
         {"o_b", TensorSpec{.shape = {7}, .values = {-4, 1, 1, 1, -3, -3, -3}}}});
    vd::ml::test::writeMetadata(folder / "seg.mlmodelc", R"({
  "inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 1, 160000]}],
  "outputs": [{"name": "segments", "dataType": "float32", "shape": [1, 589, 7]}]
})");
    vd::ml::test::saveModuleWithTensors(
        folder / "emb.mlmodelc" / "model.pt", R"(
def forward(self, waveform: Tensor, mask: Tensor) -> Dict[str, Tensor]:
    x = torch.conv1d(waveform.unsqueeze(1), self.c_w, self.c_b, [270], [0], [1], 1)
    w = mask.unsqueeze(1)
    pooled = (torch.log(x * x + 0.001) * w).sum(2) / torch.clamp(w.sum(2), min=1e-6)
    normal = torch.layer_norm(pooled, [16], None, None, 1e-5)
    return {"embedding": torch.matmul(normal, self.o_w.t()) + self.o_b}
)",
        {{"c_w", w({16, 1, 1240}, 0.05)}, {"c_b", w({16}, 0.1)}, {"o_w", w({256, 16}, 0.5)}, {"o_b", w({256}, 0.05)}});
    vd::ml::test::writeMetadata(folder / "emb.mlmodelc", R"({
  "inputs": [{"name": "waveform", "dataType": "float32", "shape": [3, 160000]},
             {"name": "mask", "dataType": "float32", "shape": [3, 589]}],
  "outputs": [{"name": "embedding", "dataType": "float32", "shape": [3, 256]}]
})");
}

// 30 s, one voice per 10 s chunk (a low tone, a high chord, the low tone
// again), each with a pause.
std::vector<float> turns() {
    std::vector<float> samples(480000, 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const int chunk = static_cast<int>(t / 10);
        if (std::fmod(t, 10.0) > 6.0 && std::fmod(t, 10.0) < 7.0) continue;
        samples[i] = chunk == 1
                         ? static_cast<float>(0.3 * std::sin(2 * M_PI * 2400 * t) + 0.2 * std::sin(2 * M_PI * 3100 * t))
                         : static_cast<float>(0.4 * std::sin(2 * M_PI * 180 * t));
    }
    return samples;
}

TEST(DiarizerProgramForm, BothFormsOfARandomWeightPairGiveTheSameSegments) {
    vd::test::TempDir dir;
    writeRandomModels(dir / "torch");
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 2);
    const auto samples = turns();
    const auto diarize = [&](const fs::path& folder) {
        DiarizerManager manager(DiarizerConfig::defaults());
        manager.initialize(DiarizerModels::load(ModelPaths{folder / "seg.mlmodelc", folder / "emb.mlmodelc"}));
        return manager.performCompleteDiarization(samples);
    };
    const auto reference = diarize(dir / "torch");
    const auto program = diarize(dir / "program");
    ASSERT_GE(reference.segments.size(), 2u) << "the models must find speech to compare";
    std::set<std::string> speakers;
    for (const auto& segment : reference.segments) speakers.insert(segment.speakerId);
    ASSERT_EQ(speakers.size(), 2u) << "the second voice must be told apart";
    ASSERT_EQ(program.segments.size(), reference.segments.size());
    for (std::size_t i = 0; i < reference.segments.size(); ++i) {
        const auto& a = program.segments[i];
        const auto& b = reference.segments[i];
        EXPECT_EQ(a.speakerId, b.speakerId) << i;
        EXPECT_EQ(a.startTimeSeconds, b.startTimeSeconds) << i;
        EXPECT_EQ(a.endTimeSeconds, b.endTimeSeconds) << i;
        EXPECT_NEAR(a.qualityScore, b.qualityScore, 1e-5) << i;
        ASSERT_EQ(a.embedding.size(), b.embedding.size()) << i;
        for (std::size_t k = 0; k < a.embedding.size(); ++k)
            ASSERT_NEAR(a.embedding[k], b.embedding[k], 1e-5 * (1 + std::fabs(b.embedding[k]))) << i << ", " << k;
    }

    // Speakers and times are choices among the classes of a frame, and the
    // embedding pools by one masked sum over another: a small error of a
    // kernel seldom moves them. The models' own numbers agree too, on the
    // meeting's three chunks (the embedding's mask keeping a part of each).
    vd::ml::test::ProgramTwinOptions options;
    vd::ml::MultiArray chunk({1, 1, 160000}, vd::ml::DataType::float32);
    vd::ml::MultiArray waveforms({3, 160000}, vd::ml::DataType::float32);
    vd::ml::MultiArray mask({3, 589}, vd::ml::DataType::float32);
    for (std::int64_t i = 0; i < waveforms.count(); ++i) waveforms.set(i, samples[static_cast<std::size_t>(i)]);
    for (std::int64_t i = 0; i < chunk.count(); ++i) chunk.set(i, samples[static_cast<std::size_t>(i)]);
    for (std::int64_t i = 0; i < mask.count(); ++i) mask.set(i, (i % 589) < 150 * (1 + i / 589) ? 1.0 : 0.0);
    options.examples["seg.mlmodelc"][""].emplace("audio", chunk);
    options.examples["emb.mlmodelc"][""].emplace("waveform", waveforms);
    options.examples["emb.mlmodelc"][""].emplace("mask", mask);
    EXPECT_TRUE(vd::ml::test::programSetAgrees(dir / "torch", dir / "program", 1e-5, options));
}

}  // namespace
}  // namespace vd::speech::test
