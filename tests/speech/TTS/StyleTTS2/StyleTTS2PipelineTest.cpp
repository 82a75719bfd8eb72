/*
 * Checks the synthesizer stage by stage with tiny models whose output can be computed by hand.
 * expectedWave repeats that arithmetic, so a wrong order, mask, frame shift or noise draw shows up
 * as wrong samples. The fixture keeps one base set on disk and shares the loaded models between
 * tests, and a test may swap single stages through the store's loader. The remaining tests cover
 * padding to larger buckets, which come from the hub on first use, and the exact messages for bad
 * inputs and unusable stage outputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>

#include "speech/StyleTts2.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "tests/speech/TTS/StyleTTS2/StyleTTS2Fixtures.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/FakeModelHub.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::failureOf;
namespace fixture = vd::test::styletts2;
using Ids = std::vector<std::int32_t>;

// What the tiny stages make of IDS (see the fixture), a mel whose mean is
// MEL_MEAN and a run's alpha and seed.
std::vector<float> expectedWave(const Ids& ids, float melMean, float alpha, std::uint64_t seed) {
    // Each id lasts id % 3 + 1 frames and carries the value 2 * id. For ids 0, 43, 44, 45 that is
    // 0, 86, 86, 88, 88, 88, 90. At least one id is needed, as the trim at the end takes 50
    // samples off.
    std::vector<float> aligned;
    for (const int id : ids) aligned.insert(aligned.end(), static_cast<std::size_t>(id % 3 + 1), 2.0f * id);
    // Both arrays come from one generator, so the order counts: the 256 initial values first, then
    // the 1024 auxiliary ones. Swapping the two draws would change every number.
    StyleTTS2NoiseSource noise(seed);
    const auto init = noise.nextGaussianArray(256);
    const auto aux = noise.nextGaussianArray(1024);
    // Only the first style value reaches the waveform. It is the first initial value plus the
    // first value of each of the four 256-value blocks in aux.
    const float sampled0 = init[0] + aux[0] + aux[256] + aux[512] + aux[768];
    // Alpha weighs the sampled style against the reference. With alpha 0.3 and a mean of 0.5 the
    // reference part is 0.7 * 0.5 = 0.35.
    const float ref0 = alpha * sampled0 + (1 - alpha) * melMean;
    std::vector<float> wave;
    // Every frame plays the value of the frame before it, and the first repeats its own. The
    // sequence above becomes 0, 0, 86, 86, 88, 88, 88, each held for 300 samples, so the final 90
    // is never heard.
    for (std::size_t f = 0; f < aligned.size(); ++f) wave.insert(wave.end(), 300, aligned[f == 0 ? 0 : f - 1] + ref0);
    wave.resize(wave.size() - 50);
    return wave;
}

// The size check comes first because a failed ASSERT leaves this helper before the loop could
// index past the shorter vector. It leaves only the helper: the calling test goes on.
void expectNear(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-4) << "sample " << i;
}

// The tiny set written and loaded once; a test may swap single stages.
class StyleTTS2PipelineTest : public ::testing::Test {
protected:
    // The full set goes to "source", which the hub serves, while "styletts2" gets only the stages
    // listed by stageSources. A larger bucket is therefore not on disk at first and has to be
    // fetched.
    static void SetUpTestSuite() {
        base_ = new vd::test::TempDir();
        vd::test::styletts2::writeModelSet(base_->path() / "source");
        fs::create_directories(base_->path() / "styletts2");
        for (const auto& [file, source] : vd::test::styletts2::stageSources())
            fs::copy(base_->path() / "source" / file, base_->path() / "styletts2" / file, fs::copy_options::recursive);
    }
    static void TearDownTestSuite() {
        // The shared models are released before the folder they were loaded from is deleted.
        loaded_.clear();
        delete base_;
        base_ = nullptr;
    }

    StyleTTS2PipelineTest() { hub_.putFolder(fixture::kRepo, fixture::kRepoPrefix, base_->path() / "source"); }

    // A store over the base set whose stages FILE -> SOURCE are replaced.
    std::unique_ptr<StyleTTS2ModelStore> store(const std::map<std::string, std::string>& replaced = {}) {
        // The map is captured by copy because the store can call the loader again after this
        // function returns, when a new bucket is needed. The captured fixture pointer means the
        // store must not outlive the test.
        auto loader = [this, replaced](const fs::path& folder, const vd::ml::ModelConfiguration& configuration) {
            const std::string file = folder.filename().string();
            if (const auto it = replaced.find(file); it != replaced.end()) {
                // A replacement is written to the test's own folder and stays out of loaded_, so
                // neither the base files nor the shared models change for later stores.
                const fs::path own = scratch_ / file;
                vd::test::styletts2::writeStage(own, it->second);
                return vd::ml::loadModel(own, configuration);
            }
            // The lock is held during the load as well, so two threads asking for one folder load
            // it once. If loading throws, the entry stays null and the next call tries again.
            std::lock_guard lock(loadedLock_);
            auto& model = loaded_[folder.string()];
            if (!model) model = vd::ml::loadModel(folder, configuration);
            return model;
        };
        auto out = std::make_unique<StyleTTS2ModelStore>(base_->path(), vd::ml::ComputeUnits::all, loader);
        // Loading happens here, so callers get a store that is ready to run.
        out->loadIfNeeded();
        return out;
    }

    static inline vd::test::TempDir* base_ = nullptr;
    static inline std::mutex loadedLock_;
    static inline std::map<std::string, std::shared_ptr<vd::ml::Model>> loaded_;
    vd::test::FakeModelHub hub_{fixture::kRepo};
    vd::test::HubEnvironment environment_{hub_};
    vd::test::TempDir scratch_;
    // Three frames of 80 equal values. Their mean is 0.5, the melMean the tests hand to
    // expectedWave.
    const std::vector<float> mel_ = std::vector<float>(80 * 3, 0.5f);
};

TEST_F(StyleTTS2PipelineTest, RunsTheStagesAndTheHostWorkBetweenThemInOrder) {
    auto models = store();
    const StyleTTS2Synthesizer synthesizer(*models);
    // Id 0 is the pad; it gets one frame like any id divisible by three.
    const Ids ids = {0, 43, 44, 45};
    const auto wave = synthesizer.synthesize(ids, mel_, 3, 0.3f, 0.7f, 7);
    // Durations 1, 2, 3, 1: seven frames of 300 samples, the last 50 trimmed.
    EXPECT_EQ(wave.size(), 7u * 300 - 50);
    expectNear(wave, expectedWave(ids, 0.5f, 0.3f, 7));
    EXPECT_TRUE(environment_.log().hasMessage("StyleTTS2 alignment: 4 tokens \u2192 7 frames"));

    // The same seed draws the same noise; alpha 0 ignores the sampled style.
    EXPECT_EQ(synthesizer.synthesize(ids, mel_, 3, 0.3f, 0.7f, 7), wave);
    // A different seed must change the samples, or the noise would not be reaching the output.
    EXPECT_NE(synthesizer.synthesize(ids, mel_, 3, 0.3f, 0.7f, 8), wave);
    // With alpha 0 the first style value is the mel mean alone, so seeds 7 and 9 agree. The
    // argument after alpha differs too, 0.7 against 0.2, and leaves no trace in this waveform.
    EXPECT_EQ(synthesizer.synthesize(ids, mel_, 3, 0.0f, 0.7f, 7), synthesizer.synthesize(ids, mel_, 3, 0.0f, 0.2f, 9));
    // The other extreme: with alpha 1 the mel mean drops out and only the sampled style remains.
    expectNear(synthesizer.synthesize(ids, mel_, 3, 1.0f, 1.0f, 5), expectedWave(ids, 0.5f, 1.0f, 5));
    // The last 50 samples are dropped: a waveform of 50 gives nothing, of 51 one sample.
    for (const int length : {50, 51}) {
        // The swapped decoder ignores its inputs and returns a fixed number of samples, which
        // isolates the trim from the durations.
        auto shortModels = store({{"decoder_upsample_fp16.mlmodelc",
                                   "def forward(self, x_pre: Tensor, ref: Tensor, har_source: Tensor) -> Dict[str, "
                                   "Tensor]:\n    return {\"waveform\": torch.ones([1, " +
                                       std::to_string(length) + "])}\n"}});
        EXPECT_EQ(StyleTTS2Synthesizer(*shortModels).synthesize(ids, mel_, 3, 0.3f, 0.7f, 7).size(),
                  static_cast<std::size_t>(length - 50));
    }
}

TEST_F(StyleTTS2PipelineTest, PadsLongInputsToTheBucketFetchedOnFirstUse) {
    auto models = store();
    const StyleTTS2Synthesizer synthesizer(*models);
    // Gives ids 1, 8, 15 and so on, always between 1 and 170. Id 0 never occurs, so real ids
    // cannot be mistaken for padding, and the mix of remainders by 3 varies the durations.
    const auto idsOf = [](int n) {
        Ids ids;
        for (int i = 0; i < n; ++i) ids.push_back(1 + (i * 7) % 170);
        return ids;
    };
    // Up to 57 ids the default BERT and sampler run: nothing is fetched.
    expectNear(synthesizer.synthesize(idsOf(57), mel_, 3, 0.3f, 0.7f, 1), expectedWave(idsOf(57), 0.5f, 0.3f, 1));
    EXPECT_TRUE(hub_.fetchedFiles().empty());
    // 58 ids run at 64 with 6 padding ids masked out (a wrong mask would
    // change the durations).
    expectNear(synthesizer.synthesize(idsOf(58), mel_, 3, 0.3f, 0.7f, 1), expectedWave(idsOf(58), 0.5f, 0.3f, 1));
    // Every file fetched so far must belong to a 64-token variant; stages that are not sized by
    // tokens, or other buckets, may not be downloaded along with them.
    auto fetched = hub_.fetchedFiles();
    ASSERT_FALSE(fetched.empty());
    for (const auto& path : fetched) EXPECT_NE(path.find("_t64.mlmodelc/"), std::string::npos) << path;
    // 256 ids fill the largest bucket exactly, with no padding; one more must fail before any
    // sample is produced.
    expectNear(synthesizer.synthesize(idsOf(256), mel_, 3, 0.3f, 0.7f, 2), expectedWave(idsOf(256), 0.5f, 0.3f, 2));
    EXPECT_EQ(failureOf([&] { synthesizer.synthesize(idsOf(257), mel_, 3, 0.3f, 0.7f, 2); }),
              "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
}

TEST_F(StyleTTS2PipelineTest, RefusesMalformedInputs) {
    auto models = store();
    const StyleTTS2Synthesizer synthesizer(*models);
    EXPECT_EQ(failureOf([&] { synthesizer.synthesize(Ids{}, mel_, 3, 0.3f, 0.7f, 1); }),
              "StyleTTS2 tokens tensor shape mismatch: expected at least 1 id, got 0 ids");
    // One value short of a single frame: 1 frame needs 80.
    const std::vector<float> short79(79, 0.0f);
    EXPECT_EQ(failureOf([&] { synthesizer.synthesize(Ids{1}, short79, 1, 0.3f, 0.7f, 1); }),
              "StyleTTS2 reference_mel tensor shape mismatch: expected 80 x 1 values (at least one frame), got 79 "
              "values");
    // Zero values do equal 80 x 0, so a size comparison alone would let this through. The rule of
    // at least one frame is what refuses it.
    EXPECT_EQ(failureOf([&] { synthesizer.synthesize(Ids{1}, {}, 0, 0.3f, 0.7f, 1); }),
              "StyleTTS2 reference_mel tensor shape mismatch: expected 80 x 0 values (at least one frame), got 0 "
              "values");
    // A mel claiming more frames than it holds is never read past.
    EXPECT_EQ(failureOf([&] { synthesizer.synthesize(Ids{1}, mel_, 4, 0.3f, 0.7f, 1); }),
              "StyleTTS2 reference_mel tensor shape mismatch: expected 80 x 4 values (at least one frame), got 240 "
              "values");
}

TEST_F(StyleTTS2PipelineTest, RefusesStageOutputsItCannotUse) {
    // One row swaps one stage for a source with an unusable output and gives the error the
    // synthesizer must raise.
    struct Case {
        const char* file;
        const char* source;
        const char* message;  // the whole message, or its start when it ends in "…"
    };
    // The expected shapes follow from the two ids used below: text stages must return 2 columns,
    // while the default BERT always works on 57. C stands for a channel count that is left open.
    // Rows ending in "…" compare only the start of the message, for example where the stage itself
    // throws because 2 values cannot be reshaped to 2 x 3.
    const Case cases[] = {
        {"bert_fp16.mlmodelc", R"(
def forward(self, tokens: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    t = tokens.float()
    return {"a": t, "b": t.reshape([1, 1, -1]), "c": t}
)",
         "StyleTTS2 bert inference failed: expected 2 outputs, got 3"},
        {"bert_fp16.mlmodelc", R"(
def forward(self, tokens: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    t = tokens.float()
    return {"a": t.reshape([1, -1, 1]), "d_en": t[:, 0:4].reshape([1, 1, 4])}
)",
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 1, 4]"},
        {"ref_encoder_fp16.mlmodelc", R"(
def forward(self, mel: Tensor) -> Dict[str, Tensor]:
    return {"ref_s": torch.ones([1, 255])}
)",
         "StyleTTS2 ref_encoder tensor shape mismatch: expected 256 values, got 255 values"},
        {"fused_diffusion_sampler_fp16.mlmodelc", R"(
def forward(self, noise_init: Tensor, noises_aux: Tensor, embedding: Tensor, features: Tensor) -> Dict[str, Tensor]:
    return {"s_pred": torch.ones([1, 512])}
)",
         "StyleTTS2 fused_diffusion_sampler tensor shape mismatch: expected 256 values, got 512 values"},
        {"text_encoder_fp16.mlmodelc", R"(
def forward(self, tokens: Tensor, input_lengths: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
    return {"t_en": torch.ones([1, 7])}
)",
         "StyleTTS2 text_encoder tensor shape mismatch: expected [1, C, 2], got 7 values"},
        {"text_encoder_fp16.mlmodelc", R"(
def forward(self, tokens: Tensor, input_lengths: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
    return {"t_en": tokens.float().reshape([2, 3])}
)",
         "StyleTTS2 text_encoder inference failed: \u2026"},
        {"duration_predictor_fp16.mlmodelc", R"(
def forward(self, d_en: Tensor, s: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
    n = d_en.size(2)
    return {"a_en": torch.ones([1, n, 2]), "b_logits": torch.full([1, n, 4], float("nan"))}
)",
         "StyleTTS2 duration_logits tensor shape mismatch: \u2026"},
        {"duration_predictor_fp16.mlmodelc", R"(
def forward(self, d_en: Tensor, s: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
    n = d_en.size(2)
    return {"a_en": torch.ones([1, n, 2]), "b_logits": torch.full([1, n, 40000], 20.0)}
)",
         "StyleTTS2 duration_logits tensor shape mismatch: \u2026"},
        {"duration_predictor_fp16.mlmodelc", R"(
def forward(self, d_en: Tensor, s: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
    n = d_en.size(2)
    return {"a_en": torch.ones([1, n, 2]), "b_logits": torch.ones([1, n + 1, 4])}
)",
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, 2, C], got [1, 3, 4]"},
        {"duration_predictor_fp16.mlmodelc", R"(
def forward(self, d_en: Tensor, s: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
    n = d_en.size(2)
    return {"a_en": torch.ones([1, n, 2]), "b_logits": torch.ones([n, 4])}
)",
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [2, 4]"},
        {"fused_f0n_har_source.mlmodelc", R"(
def forward(self, en: Tensor, s: Tensor) -> Dict[str, Tensor]:
    return {"F0_pred": torch.zeros([1, 2]), "N_pred": torch.zeros([1, 2])}
)",
         "StyleTTS2 fused_f0n_har_source inference failed: expected 3 outputs, got 2"},
        {"decoder_pre_fp16.mlmodelc", R"(
def forward(self, asr: Tensor, f0_pred: Tensor, n_pred: Tensor, ref: Tensor) -> Dict[str, Tensor]:
    return {"x_pre": torch.zeros([1, 512, 3])}
)",
         "StyleTTS2 decoder_pre tensor shape mismatch: expected [1, 512, 6], got 1536 values"},
    };
    // 43 % 3 + 1 = 2 and 45 % 3 + 1 = 1. The decoder_pre row expects twice the three frames, 512 x
    // 6 values, and gets 512 x 3 = 1536.
    const Ids ids = {43, 45};  // durations 2 and 1: three frames
    for (const auto& c : cases) {
        // Several rows replace the same file, so its scratch folder is written anew for each
        // store. The stages not named in the row are the shared, already loaded ones.
        auto models = store({{c.file, c.source}});
        const StyleTTS2Synthesizer synthesizer(*models);
        const std::string message = failureOf([&] { synthesizer.synthesize(ids, mel_, 3, 0.3f, 0.7f, 1); });
        std::string want = c.message;
        if (want.ends_with("\u2026")) {
            // The mark is several bytes long in UTF-8, so its encoded size is cut off and not a
            // single char.
            want.resize(want.size() - std::string("\u2026").size());
            EXPECT_TRUE(message.starts_with(want)) << c.file << ": " << message;
        } else {
            EXPECT_EQ(message, want) << c.file;
        }
    }
}

}  // namespace
}  // namespace vd::speech
