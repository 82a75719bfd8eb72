// The CAM++ embedder: mean removal, the scaled input, normalisation, the
// error messages, loading compiled models or packages, and the download
// through a loopback model hub.

#include "platform/media/WavFile.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Speaker/CampPlusEmbedder.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "tests/support/TinyModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/speech/ASR/Streaming/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace vd::speech::test {
namespace {

namespace fs = std::filesystem;
using vd::ml::DataType;
using vd::ml::MultiArray;

// features[t, d] = waveform[100 t] + d: each bin is the input shifted by its
// index, which mean removal takes away again.
void writeTinyPreprocessor(const fs::path& folder) {
    // Taking every hundredth sample turns 1,000 samples into ten frames. Adding 0 to 79 across the
    // bins gives each bin a different mean, so a mean taken over the wrong axis would show in the
    // result.
    vd::ml::test::saveModule(folder / "model.pt", R"(
def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
    frames = waveform[0, 0::100]
    features = frames.unsqueeze(1) + torch.arange(80).float().unsqueeze(0)
    return {"features": features.unsqueeze(0)}
)");
    vd::ml::test::writeMetadata(folder,
                                R"({"inputs": [{"name": "waveform", "dataType": "float32", "shape": [1, -1]}]})");
}

// embedding = [1, energy of bin 0 / 1e8, energy of bin 79 / 1e8, 0 …], 192
// values.
void writeTinyNetwork(const fs::path& folder) {
    // The sum runs over time, leaving one energy per bin. Bins 0 and 79 stand for both ends of the
    // range, and 1 + 1 + 1 + 189 values make 192. The constant 1 keeps the vector from being zero,
    // and the division keeps the energies near it in size.
    vd::ml::test::saveModule(folder / "model.pt", R"(
def forward(self, feats: Tensor) -> Dict[str, Tensor]:
    energy = (feats * feats).sum(1) / 100000000.0
    return {"embedding": torch.cat([torch.ones(1, 1), energy[:, 0:1], energy[:, 79:80], torch.zeros(1, 189)], 1)}
)");
    vd::ml::test::writeMetadata(folder,
                                R"({"inputs": [{"name": "feats", "dataType": "float32", "shape": [1, -1, 80]}]})");
}

// The suffix alone decides whether the same contents pose as compiled models or as packages.
void writeTinySet(const fs::path& folder, const std::string& suffix = ".mlmodelc") {
    writeTinyPreprocessor(folder / ("CamPlusPreprocessor_v2" + suffix));
    writeTinyNetwork(folder / ("CamPlusPlus_v2" + suffix));
}

// 1,000 samples whose every hundredth alternates between +0.5 and −0.5.
std::vector<float> alternatingClip() {
    std::vector<float> audio(1000, 0.0f);
    // Indexes 0, 200, 400 and so on get +0.5 and the odd hundreds get -0.5. Five of each make the
    // mean zero, so mean removal leaves just the per-bin shift to take away.
    for (std::size_t i = 0; i < audio.size(); i += 100) audio[i] = (i / 100) % 2 == 0 ? 0.5f : -0.5f;
    return audio;
}

// What the tiny set answers for that clip: ten frames of ±16384 around a
// zero mean, in every bin.
std::vector<float> expectedForAlternatingClip() {
    // A sample of 0.5 scaled by 32768 is 16384, and ten squared frames divided by 1e8 give about
    // 26.84. A change to the embedder's input scale would move this number.
    const float energy = 10.0f * 16384.0f * 16384.0f / 1e8f;
    std::vector<float> e(192, 0.0f);
    e[0] = 1;
    e[1] = energy;
    e[2] = energy;
    // The norm covers the constant 1 and the two equal energies: sqrt(1 + 2 * 26.84 * 26.84) is
    // about 37.98. The first three values then become roughly 0.026, 0.707 and 0.707.
    const float norm = std::sqrt(1 + 2 * energy * energy);
    for (auto& v : e) v /= norm;
    return e;
}

// Runs the call and expects an ASRError with the processingFailed code and exactly this text.
// Another exception type is not caught here and fails the test by leaving it.
void expectMessage(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.code(), ASRError::Code::processingFailed);
        EXPECT_EQ(e.message(), message);
    }
}

TEST(CampPlusTest, MeanRemovalWorksPerBinOverTime) {
    // Three frames of two bins, stored frame by frame. Bin 0 holds 1, 2, 6 with mean 3, and bin 1
    // holds 10, 20, 60 with mean 30. Averaging along a frame instead would give 5.5 for the first
    // one.
    MultiArray features({1, 3, 2}, DataType::float32);
    const float values[] = {1, 10, 2, 20, 6, 60};
    std::copy(std::begin(values), std::end(values), features.dataAs<float>());
    CampPlusEmbedder::subtractUtteranceMean(features);
    EXPECT_EQ(std::vector<float>(features.dataAs<float>(), features.dataAs<float>() + 6),
              (std::vector<float>{-2, -20, -1, -10, 3, 30}));

    // Strided storage: time-major with padding.
    MultiArray strided({1, 2, 2}, DataType::float32, {8, 4, 1});
    // With strides 8, 4 and 1, frame t and bin d sit at offset 4t + d, so two unused floats follow
    // each frame. Walking the buffer as if it were packed would read the padding. Bin 0 holds 1
    // and 3 with mean 2, and bin 1 holds 5 twice.
    strided.set({0, 0, 0}, 1);
    strided.set({0, 1, 0}, 3);
    strided.set({0, 0, 1}, 5);
    strided.set({0, 1, 1}, 5);
    CampPlusEmbedder::subtractUtteranceMean(strided);
    EXPECT_EQ(strided.get({0, 0, 0}), -1);
    EXPECT_EQ(strided.get({0, 1, 0}), 1);
    EXPECT_EQ(strided.get({0, 1, 1}), 0);

    // With no frames there is nothing to average, and the call must return without an error.
    MultiArray empty({1, 0, 80}, DataType::float32);
    CampPlusEmbedder::subtractUtteranceMean(empty);

    // The shape and the element type are refused separately: first the batch axis is missing, then
    // the shape fits but the type is float16. The message reports what was received in both cases.
    MultiArray flat({4, 80}, DataType::float32);
    expectMessage([&] { CampPlusEmbedder::subtractUtteranceMean(flat); },
                  "CAM++ preprocessor features: expected float32 [1, T, 80], got float32 [4, 80]");
    MultiArray half({1, 4, 80}, DataType::float16);
    expectMessage([&] { CampPlusEmbedder::subtractUtteranceMean(half); },
                  "CAM++ preprocessor features: expected float32 [1, T, 80], got float16 [1, 4, 80]");
}

TEST(CampPlusTest, Cosine) {
    // The vector already has length 1, since 0.36 + 0.64 = 1.
    const std::vector<float> a{0.6f, 0.8f};
    EXPECT_NEAR(CampPlusEmbedder::cosine(a, a), 1.0f, 1e-6f);
    // The result is a plain dot product over the shared length: 0.6 + 0.8 = 1.4. No division by
    // the norms takes place, so callers get a true cosine just for unit vectors. An empty input
    // gives 0.
    EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine(a, std::vector<float>{1, 1, 1}), 1.4f);
    EXPECT_EQ(CampPlusEmbedder::cosine({}, a), 0.0f);
}

TEST(CampPlusTest, EmbedsAClipAndAFile) {
    vd::test::TempDir dir;
    writeTinySet(dir.path());
    CampPlusEmbedder embedder(CampPlusModels::load(dir.path()));
    const auto clip = alternatingClip();
    const auto embedding = embedder.embed(clip);
    ASSERT_EQ(embedding.size(), CampPlusEmbedder::embeddingDim);
    const auto expected = expectedForAlternatingClip();
    // The tiny network fills the first three places and pads the rest with zeros, so these three
    // carry the information.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(embedding[i], expected[i], 1e-5f) << i;

    // Mono float32 at 16 kHz stores the samples without rounding them to integers, so the file and
    // the in-memory clip should give nearly the same embedding.
    vd::media::writeWavFile(dir / "clip.wav", clip.data(), clip.size(), 1, 16000, vd::media::WavEncoding::float32);
    const auto fromFile = embedder.embed(dir / "clip.wav");
    ASSERT_EQ(fromFile.size(), embedding.size());
    // Both embeddings have unit length, so a dot product near 1 means they point the same way.
    EXPECT_NEAR(CampPlusEmbedder::cosine(fromFile, embedding), 1.0f, 1e-4f);
    EXPECT_ANY_THROW(embedder.embed(dir / "missing.wav"));
}

TEST(CampPlusTest, MissingOutputsAndSilentEmbeddings) {
    vd::test::TempDir dir;
    writeTinySet(dir.path());
    // The real pair supplies the half that is not under test, so each failure below comes from the
    // scripted model put in its place.
    const auto real = CampPlusModels::load(dir.path());
    const auto none = std::make_shared<ScriptedModel>(
        [](const vd::ml::FeatureProvider&) { return vd::ml::DictionaryFeatureProvider{}; });
    const auto zeros = std::make_shared<ScriptedModel>([](const vd::ml::FeatureProvider&) {
        return vd::ml::DictionaryFeatureProvider{{"embedding", MultiArray({1, 192}, DataType::float32)}};
    });

    // The pair is given as preprocessor, then network. A preprocessor without output must be
    // reported before the network is asked for anything.
    CampPlusEmbedder noFeatures({none, real.model});
    expectMessage([&] { noFeatures.embed(alternatingClip()); }, "CAM++ preprocessor produced no `features`");
    CampPlusEmbedder noEmbedding({real.preprocessor, none});
    expectMessage([&] { noEmbedding.embed(alternatingClip()); }, "CAM++ produced no `embedding`");
    CampPlusEmbedder silent({real.preprocessor, zeros});
    // A zero embedding has no length to divide by. It must come back as zeros, because dividing
    // would give NaN and NaN compares unequal to 0.
    EXPECT_EQ(silent.embed(alternatingClip()), std::vector<float>(192, 0.0f));
}

TEST(CampPlusTest, PackagesLoadButDoNotCountAsPresent) {
    vd::test::TempDir dir;
    writeTinySet(dir.path(), ".mlpackage");
    // The presence check looks for compiled models, while loading also accepts packages. A folder
    // of packages is therefore usable although it is reported as absent.
    EXPECT_FALSE(CampPlusModels::modelsExist(dir.path()));
    const auto models = CampPlusModels::load(dir.path());
    // The two halves are given different compute units, so one shared configuration for both would
    // fail here.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, vd::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(models.model->configuration().computeUnits, vd::ml::ComputeUnits::cpuAndGPU);

    vd::test::TempDir empty;
    // Both models are absent, and the error names the preprocessor, the first one looked for.
    expectMessage([&] { CampPlusModels::load(empty.path()); }, "CAM++ model not found: CamPlusPreprocessor_v2");
}

TEST(CampPlusTest, DownloadsOnceAndAgainWhenForced) {
    // The environment is built on the hub, so the hub is declared first and destroyed after it.
    // The log capture must exist before the load whose messages are checked.
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    vd::test::LogCapture log;
    vd::test::TempDir source;
    writeTinySet(source.path());
    const std::string repo = Repo(Repo::campPlus).remotePath();
    for (const auto& entry : fs::recursive_directory_iterator(source.path())) {
        if (!entry.is_regular_file()) continue;
        // The hub must offer the same folder layout as the disk. Paths are made relative to the
        // source and written with forward slashes on any platform.
        hub.put(repo, fs::relative(entry.path(), source.path()).generic_string(), vd::test::readFile(entry.path()));
    }
    EXPECT_EQ(CampPlusModels::family().required(),
              (std::set<std::string>{"CamPlusPreprocessor_v2.mlmodelc", "CamPlusPlus_v2.mlmodelc"}));

    const auto embedder = CampPlusEmbedder::load();
    const fs::path folder = CampPlusModels::defaultFolder();
    EXPECT_EQ(folder.filename(), "campplus");
    EXPECT_TRUE(CampPlusModels::modelsExist(folder));
    EXPECT_TRUE(log.hasMessage("Downloading CAM++ models from HuggingFace..."));
    EXPECT_TRUE(log.hasMessage("Loaded CAM++ speaker-embedding models"));
    EXPECT_EQ(embedder->embed(alternatingClip()).size(), 192u);

    // Counting starts after the first download, so an unchanged number proves that the second call
    // answered from disk without even asking for a file list.
    const auto requests = hub.requestCount();
    EXPECT_EQ(CampPlusModels::download(), folder);
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_TRUE(log.hasMessage("CAM++ models already present at: " + folder.string()));

    { std::ofstream stale(folder / "stale.txt"); }
    // The extra file is a marker: it survives as long as the folder is reused and disappears when
    // the folder is cleared. A load that finds the models must leave it alone.
    CampPlusModels::downloadAndLoad();
    EXPECT_TRUE(fs::exists(folder / "stale.txt"));
    // Forcing clears the folder first, so the marker goes, and then fetches again, which the
    // higher request count confirms.
    EXPECT_EQ(CampPlusModels::download(true), folder);
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_GT(hub.requestCount(), requests);
    EXPECT_TRUE(CampPlusModels::modelsExist(folder));
}

}  // namespace
}  // namespace vd::speech::test
