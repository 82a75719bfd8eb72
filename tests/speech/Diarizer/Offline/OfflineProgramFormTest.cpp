// The offline diarizer over its tiny model set, written once as TorchScript
// and once as Core ML programs from the same weights. The set hears voices
// by loudness as the other tests' does; its segmentation adds a small
// random-weight convolutional path (layer norm, linear) to the scores, and
// its embedding weighs the loudness of the frame under each weight and
// turns the loudness bump through a random 256 x 256 matrix, so the
// embeddings, PLDA features and clustering all rest on real arithmetic.
// Both forms give the same speakers and times, and embeddings within 1e-5.

#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Core/DiarizerTypes.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::TensorSpec;

void writeSet(const fs::path& folder) {
    test::writeFiles(folder, test::tinyDiarizerFiles());
    std::uint64_t seed = 40;
    const auto w = [&](std::vector<std::int64_t> shape, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed++, .scale = scale};
    };
    fs::remove(folder / "Segmentation.mlmodelc" / "model.pt");
    vd::ml::test::saveModuleWithTensors(folder / "Segmentation.mlmodelc" / "model.pt", R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    n = audio.size(0)
    level = audio.abs().reshape([n, 500, audio.size(2) // 500]).mean(2)
    centres = torch.tensor([0.0, 0.1, 0.3, 0.5, 9.0, 9.0, 9.0, 9.0])
    d = level.unsqueeze(2) - centres.reshape([1, 1, 8])
    x = torch.conv1d(audio, self.c_w, self.c_b, [320], [0], [1], 1)
    h = torch.layer_norm(torch.tanh(x).transpose(1, 2), [4], self.n_w, self.n_b, 1e-5)
    return {"segments": d * d * -2000.0 + 0.05 * torch.matmul(h, self.o_w.t())}
)",
                                        {{"c_w", w({4, 1, 320}, 0.1)},
                                         {"c_b", w({4}, 0.1)},
                                         {"n_w", w({4}, 0.5)},
                                         {"n_b", w({4}, 0.2)},
                                         {"o_w", w({8, 4}, 1.0)}});
    fs::remove(folder / "Embedding.mlmodelc" / "model.pt");
    vd::ml::test::saveModuleWithTensors(folder / "Embedding.mlmodelc" / "model.pt", R"(
def forward(self, fbank_features: Tensor, weights: Tensor) -> Dict[str, Tensor]:
    features = fbank_features.reshape([-1])
    w = weights.reshape([-1])
    count = w.size(0)
    index = torch.floor(torch.arange(count) * (features.size(0) / count)).long()
    level = (features.index_select(0, index) * w).sum() / torch.clamp(w.sum(), min=0.000001)
    centres = torch.arange(256) * (0.6 / 256.0)
    bump = torch.exp((centres - level) * (centres - level) * -1250.0)
    return {"embedding": torch.matmul(bump.reshape([1, 256]), self.turn)}
)",
                                        {{"turn", w({256, 256}, 1.0 / 16)}});
}

void install(const fs::path& set) {
    const Repo repo = Repo::diarizer;
    const fs::path folder = OfflineDiarizerModels::defaultModelsDirectory() / repo.folderName();
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy(set, folder, fs::copy_options::recursive);
    std::ofstream(folder / std::string(ModelCache::revisionMarkerName))
        << ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
}

TEST(OfflineProgramForm, BothFormsOfTheSetGiveTheSameSpeakersAndEmbeddings) {
    vd::test::TempHome home;
    vd::test::TempDir dir;
    writeSet(dir / "torch");
    // The segmentation runs on batches of 10 s windows.
    vd::ml::test::ProgramTwinOptions options;
    vd::ml::MultiArray windows({2, 1, 160000}, vd::ml::DataType::float32);
    for (std::int64_t i = 0; i < windows.count(); ++i) windows.set(i, 0.1 * std::sin(0.01 * static_cast<double>(i)));
    options.examples["Segmentation.mlmodelc"][""].emplace("audio", windows);
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options), 4);
    ASSERT_TRUE(fs::exists(dir / "program" / "Embedding.mlmodelc" / "model.mil"));

    // The segmentation's scores themselves: its convolutional path adds
    // too little to move a speaker turn, so a fault there shows only here.
    // A square wave as loud as one of the voices, so that the scores of
    // that voice are the convolutional path alone (its loudness term is
    // zero), and loud enough for the tanh before the layer norm to bend.
    vd::ml::MultiArray voice({2, 1, 160000}, vd::ml::DataType::float32);
    for (std::int64_t i = 0; i < voice.count(); ++i)
        voice.set(i, std::sin(0.05 * static_cast<double>(i) + 0.5) < 0 ? -0.5 : 0.5);
    EXPECT_TRUE(vd::test::predictionsAgree(vd::ml::loadModel(dir / "torch" / "Segmentation.mlmodelc"),
                                           vd::ml::loadModel(dir / "program" / "Segmentation.mlmodelc"),
                                           vd::ml::DictionaryFeatureProvider{{"audio", voice}}, 1e-5, "segmentation"));

    const auto meeting =
        test::speakerAudio({{12.0, 0.1f}, {9.0, 0.3f}, {2.0, 0.0f}, {10.0, 0.1f}, {8.0, 0.5f}, {6.0, 0.3f}});
    const auto diarize = [&](const fs::path& set) {
        install(set);
        OfflineDiarizerManager manager;
        return manager.process(meeting);
    };
    const auto reference = diarize(dir / "torch");
    const auto program = diarize(dir / "program");
    std::set<std::string> speakers;
    for (const auto& segment : reference.segments) speakers.insert(segment.speakerId);
    ASSERT_EQ(speakers.size(), 3u) << "the set must tell the three voices apart";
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
}

}  // namespace
}  // namespace vd::speech
