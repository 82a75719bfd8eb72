// What a whole-text PocketTTS synthesis costs around its models, and its
// host steps beside their peers:
//
// - a 1,000-word text spoken through a store of models that cost nothing
//   (end of speech after 40 frames a chunk): the host work (target 500 ms);
// - the WAV image of 10 minutes at 24 kHz (target 50 ms);
// - de-essing the same 10 minutes (target 30 ms), beside scipy.signal.lfilter
//   running both filters over the same samples;
// - loading a 10 s clip from MP3 for cloning (target 50 ms), beside ffmpeg
//   decoding it to raw floats (its process start included);
// - reprojecting 125 cloned frames (target 1 ms).
//
// Prints each figure beside its target. Not a test.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "speech/Shared/AudioWAV.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsDadezCloner.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesis.hpp"
#include "tests/speech/TTS/PocketTTS/Assets/PackFiles.hpp"
#include "tests/speech/TTS/PocketTTS/bench/DeEssingFigure.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/SoxFiles.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
namespace S = vd::speech::PocketTtsSynthesizer;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::test::bestOfSeconds;

// Prints one row of the results. A figure equal to its target still counts as ok, and OVER is only
// a word in the output: it changes neither control flow nor the exit code.
void report(const char* what, double ms, double target) {
    std::printf("%-58s %9.3f ms   (target <= %g ms) %s\n", what, ms, target, ms <= target ? "ok" : "OVER");
}

// Used both where load() describes the cache outputs and where passCache() fills them, so the two
// lists of names stay in step.
constexpr int kLayers = 6;

MultiArray scalar(float v) {
    MultiArray a({1}, DataType::float32);
    a.dataAs<float>()[0] = v;
    return a;
}

vd::ml::FeatureDescription feature(std::string name, std::vector<std::int64_t> shape) {
    return vd::ml::FeatureDescription{
        .name = std::move(name), .dataType = DataType::float32, .shape = std::move(shape)};
}

// A model that answers at once: the caches handed back as they came, the
// counters advanced, fixed outputs otherwise.
class FreeModel : public vd::ml::Model {
public:
    // Set by FreePack::load with a lambda that holds a pointer to the pack, so the pack must
    // outlive every model it hands out.
    std::function<DictionaryFeatureProvider(const vd::ml::FeatureProvider&)> answer;
    vd::ml::ModelDescription desc;
    vd::ml::ModelConfiguration config;
    const vd::ml::ModelDescription& description() const override { return desc; }
    const vd::ml::ModelConfiguration& configuration() const override { return config; }
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& in, const vd::ml::PredictionOptions&) override {
        return answer(in);
    }
};

// Stands in for a model folder on disk and for the runtime that loads it. The models it makes
// share its step counter and fixed outputs, so one synthesis at a time may run on a pack. The home
// is declared before the root because the root is built from its path.
struct FreePack {
    vd::test::TempHome home;
    fs::path root = home.path() / "Models" / "pocket-tts" / "v2.1" / "english_2026-10";
    // Reset by the conditioning model and advanced by the flow model, which is how two separate
    // models agree on where a chunk ends.
    int sincePrefill = 0;  // flow steps since the last conditioning call
    const MultiArray hidden{{1, 1, 1024}, DataType::float32};
    const MultiArray latent{{1, 32}, DataType::float32};
    const MultiArray audio{{1, 1, 1920}, DataType::float32};

    FreePack() { vd::test::writeConstants(root, 5); }

    // Output names carry odd numbers: layer 0 answers as new_cache_1_x and layer 5 as
    // new_cache_11_x, while its inputs are plain cache0 and cache5. Every layer's position moves
    // by the same advance. The inputs are dereferenced unchecked, so the caller must supply a
    // cache and a position for all six layers.
    DictionaryFeatureProvider passCache(const vd::ml::FeatureProvider& in, float advance) {
        DictionaryFeatureProvider out;
        for (int i = 0; i < kLayers; ++i) {
            const auto k = std::to_string(i);
            out.set("new_cache_" + std::to_string(2 * i + 1) + "_x", *in.featureValue("cache" + k));
            auto counter = *in.featureValue("position" + k)->multiArrayValue();
            counter.dataAs<float>()[0] += advance;
            out.set("pos_" + k, counter);
        }
        return out;
    }

    // Picks the model's behaviour from the start of the folder name and ignores the configuration.
    // A name that matches none of the tests falls through to the last branch and answers with
    // latent_final.
    std::shared_ptr<vd::ml::Model> load(const fs::path& folder, const vd::ml::ModelConfiguration&) {
        const auto file = folder.filename().string();
        auto model = std::make_shared<FreeModel>();
        const bool flow = file.starts_with("flowlm_step");
        // Only the conditioning and flow models carry caches, so only they describe them. The
        // names must match those passCache() sets.
        if (file.starts_with("cond") || flow)
            for (int i = 0; i < kLayers; ++i) {
                model->desc.outputs.push_back(
                    feature("new_cache_" + std::to_string(2 * i + 1) + "_x", {2, 1, 512, 16, 64}));
                model->desc.outputs.push_back(feature("pos_" + std::to_string(i), {1}));
            }
        if (flow) {
            model->desc.outputs.push_back(feature("hidden", {1, 1, 1024}));
            model->desc.outputs.push_back(feature("eos", {1, 1, 1}));
            model->answer = [this](const vd::ml::FeatureProvider& in) {
                auto out = passCache(in, 1);
                out.set("hidden", hidden);
                // The counter is raised before the test, so steps 1 to 39 after conditioning give
                // -10 and step 40 is the first to give 0. Later steps keep giving 0 until the next
                // conditioning call.
                out.set("eos", scalar(++sincePrefill >= 40 ? 0.0f : -10.0f));
                return out;
            };
        } else if (file.starts_with("cond")) {
            model->answer = [this](const vd::ml::FeatureProvider& in) {
                // Each conditioning call starts the count again, so a chunk conditioned in several
                // calls still gets its 40 steps from the last of them.
                sincePrefill = 0;
                // With a valid_len of 12 every position moves from 0 to 12; without that input the
                // call counts as a single position.
                const auto valid = in.featureValue("valid_len");
                return passCache(in, valid ? valid->multiArrayValue()->dataAs<float>()[0] : 1.0f);
            };
        } else if (file.starts_with("mimi_decoder")) {
            // One frame is 1,920 samples, which at 24 kHz is 0.08 s, the factor used when the
            // audio length is printed.
            model->desc.outputs.push_back(feature("audio", {1, 1, 1920}));
            model->answer = [this](const vd::ml::FeatureProvider&) {
                return DictionaryFeatureProvider{{"audio", audio}};
            };
        } else {
            model->answer = [this](const vd::ml::FeatureProvider&) {
                return DictionaryFeatureProvider{{"latent_final", latent}};
            };
        }
        return model;
    }
};

void wholeTextFigure() {
    // Declared before the store, and so destroyed after it, because the loaded models point back
    // into the pack.
    FreePack pack;
    vd::speech::PocketTtsModelStore::Sources sources;
    // Answers with the folder already written, so no download takes place.
    sources.ensureModels = [&](auto, const auto&, auto, auto, const auto&) { return pack.root; };
    sources.loadModel = [&](const fs::path& folder, const vd::ml::ModelConfiguration& c) {
        return pack.load(folder, c);
    };
    vd::speech::PocketTtsModelStore store(vd::speech::PocketTtsLanguage::english, pack.home.path(),
                                          vd::speech::PocketTtsPrecision::fp16,
                                          vd::speech::PocketTtsModelPlacement::gpu, {}, sources);
    // Loading happens here, outside the timed call, so the figure covers synthesis alone.
    store.loadIfNeeded();
    // A hundred sentences of ten words.
    std::string text;
    // The space after each full stop keeps the sentences apart when they are joined.
    for (int s = 0; s < 100; ++s) text += "Ab ab ab ab ab ab ab ab ab ab. ";
    std::int64_t frames = 0;
    const double seconds = bestOfSeconds(3, [&] {
        // Each run overwrites the count, so the line printed below describes the last run.
        frames = S::synthesize(S::Context{&store}, text, vd::speech::PocketTtsDadezData{}, 0.3f, 1, true, 50,
                               vd::speech::PocketTtsLanguage::english)
                     .frameCount;
    });
    // At 0.08 s a frame, 1,000 frames would print as 1.3 minutes.
    std::printf("(%lld frames, %.1f min of audio)\n", static_cast<long long>(frames), frames * 0.08 / 60);
    report("whole-text synthesis of 1,000 words, host work", 1e3 * seconds, 500);
}

void audioFigures(const fs::path& dir) {
    // Made once, outside the timings, and shared by both figures so that they measure the same
    // audio.
    const auto samples = vd::test::pocket::tenMinutesAt24k();
    report("WAV image of 10 min at 24 kHz",
           1e3 * bestOfSeconds(5, [&] { vd::speech::AudioWAV::data(samples, 24000, true); }), 50);
    // Takes report as a callback, so its rows can be printed in the same form as the others.
    vd::test::pocket::deEssingFigures(samples, dir, report);
}

void cloneFigures(const fs::path& dir) {
    std::vector<float> clip(240000);
    // A steady tone: 0.05 radians a sample at 24 kHz is about 191 Hz.
    for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    const auto mp3 = vd::test::soxWrite(clip, dir / "clip.mp3", "", 24000);
    // MP3 coding can pad a clip, so the decoded length is shown rather than assumed to be 240,000.
    std::printf("(the clip decodes to %zu samples)\n", vd::speech::PocketTtsDadezCloner::loadAudio(mp3).samples.size());
    report("loading a 10 s clip at 24 kHz from MP3",
           1e3 * bestOfSeconds(5, [&] { vd::speech::PocketTtsDadezCloner::loadAudio(mp3); }), 50);
    // The -y matters because every run writes the same clip.f32; the output is mono at 24 kHz,
    // like the clip.
    const double ffmpeg = 1e3 * bestOfSeconds(5, [&] {
                              vd::test::runCommand("ffmpeg -v quiet -y -i '" + mp3.string() +
                                                   "' -f f32le -ac 1 -ar 24000 '" + (dir / "clip.f32").string() + "'");
                          });
    // Printed directly because this is a peer to compare with and has no target.
    std::printf("%-58s %9.3f ms   (its process start included)\n", "the same clip, ffmpeg to raw floats", ffmpeg);

    // The inputs are built before the timing starts, so only reproject() is measured.
    const auto conditioning = vd::test::pocket::gaussian(125 * 1024, 1);
    const vd::speech::PocketTtsDadezCloner::SpeakerProjection projection{vd::test::pocket::gaussian(32768, 2, 0.03f),
                                                                         vd::test::pocket::gaussian(32768, 3, 0.2f)};
    report("reprojecting 125 cloned frames",
           1e3 * bestOfSeconds(20, [&] { vd::speech::PocketTtsDadezCloner::reproject(conditioning, 125, projection); }),
           1);
}

}  // namespace

int main() {
    // Holds the files of the last two figures and outlives both; the first figure uses the home
    // inside its own pack.
    vd::test::TempHome home;
    wholeTextFigure();
    audioFigures(home.path());
    cloneFigures(home.path());
    return 0;
}
