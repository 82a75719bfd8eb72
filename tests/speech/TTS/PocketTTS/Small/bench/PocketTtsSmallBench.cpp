// What a small pack costs around its models, and its host steps beside
// their peers:
//
// - a 1,000-word text spoken through a session over models that cost
//   nothing (end of speech after 40 frames a chunk), in an 18m-class
//   geometry (6 layers, 8 key/value heads of 64, 512 positions, latents of
//   32, frames of 1,920): the host work per frame (target 0.3 ms);
// - converting a stored 18m-class voice of 125 positions to a float16
//   snapshot (target 5 ms);
// - restoring that snapshot, as every chunk does (target 2 ms);
// - de-essing 10 minutes at 24 kHz (target 30 ms), beside
//   scipy.signal.lfilter;
// - the manager's own timing line ("RTFx") for a 1,000-word text spoken by
//   the random-weight test pack of the real architecture.
//
// Prints each figure beside its target. Not a test.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ml/ModelStateBuffers.hpp"
#include "speech/PocketTts.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallSession.hpp"
#include "tests/speech/TTS/PocketTTS/Small/SmallPack.hpp"
#include "tests/speech/TTS/PocketTTS/bench/DeEssingFigure.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
namespace small = vd::test::small;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::speech::PocketTtsSmallEngine;
using vd::test::bestOfSeconds;

// Meeting the target exactly counts as ok. A missed target is only printed and does not change the
// exit status.
void report(const char* what, double ms, double target) {
    std::printf("%-58s %9.3f ms   (target <= %g ms) %s\n", what, ms, target, ms <= target ? "ok" : "OVER");
}

// Fields not set here keep the test defaults, such as ff and convKernel. The ring of 250 tokens at
// 2 per frame has 125 slots and so 250 phases, and equal heads and kvHeads mean that no key/value
// head is shared.
small::Geometry classOf18m() {
    small::Geometry g;
    g.dModel = 512;
    g.layers = 6;
    g.heads = 8;
    g.kvHeads = 8;
    g.headDim = 64;
    g.ldim = 32;
    g.kvCacheLen = 512;
    g.prefillWindow = 256;
    g.frameSize = 1920;
    g.mimiDim = 512;
    g.mimiCapacity = 250;
    g.tokensPerFrame = 2;
    return g;
}

using Buffers = vd::test::pocket::BufferedTestState;

// Answers at once with fixed outputs; its state holds the pack's buffers.
class FreeModel : public vd::ml::Model {
public:
    // state_ already exists when this body runs, as its member initializer comes first. The
    // buffers have the names and shapes that writeModels gives the real ones, ring included,
    // whichever function the model stands for.
    FreeModel(const small::Geometry& g, DictionaryFeatureProvider outputs) : outputs_(std::move(outputs)) {
        for (int i = 0; i < g.layers; ++i)
            for (const char* kind : {"k_cache", "v_cache"})
                state_->buffers.emplace(kind + std::to_string(i),
                                        MultiArray({1, g.kvCacheLen, g.kvHeads, g.headDim}, DataType::float16));
        state_->buffers.emplace("mimi_ring", MultiArray({g.mimiCapacity, g.mimiDim}, DataType::float16));
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&, const vd::ml::PredictionOptions&) override {
        return outputs_;
    }
    // Hands out the same buffers on each call, so no timed run pays for allocating them, and
    // whatever one user writes there remains for the next.
    std::shared_ptr<vd::ml::ModelState> makeState() override { return state_; }
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&, vd::ml::ModelState&,
                                      const vd::ml::PredictionOptions&) override {
        return outputs_;
    }

private:
    DictionaryFeatureProvider outputs_;
    std::shared_ptr<Buffers> state_ = std::make_shared<Buffers>();
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// 67 sentences of 15 words make 1,005 words. The space at the end of the sentence keeps the copies
// apart.
std::string thousandWords() {
    const std::string sentence = "The quick brown fox jumps over the lazy dog near the quiet river bank today. ";
    std::string text;
    for (int i = 0; i < 67; ++i) text += sentence;  // 15 words each
    return text;
}

struct FreePack {
    small::Geometry g = classOf18m();
    std::shared_ptr<vd::speech::PocketTtsSmallConstants> constants;
    vd::speech::PocketTtsSmallModels models;

    FreePack() {
        const fs::path folder = fs::temp_directory_path() / "free-pack";
        small::writePack(folder, g, false);
        // The edited arch.json must be in place before the constants are loaded below, as they are
        // read from this folder.
        auto json = small::archJson(g, small::trainedVocabularySize());
        json["min_frames_before_eos"] = 40;
        vd::test::writeFile(folder / "arch.json", json.dump());
        constants =
            std::make_shared<vd::speech::PocketTtsSmallConstants>(vd::speech::PocketTtsSmallConstants::load(folder));
        // The shapes are those of the real generate_decode outputs: a latent of 32, one score,
        // 1,920 samples and two columns of convolution state.
        DictionaryFeatureProvider step{
            {"latent_final", MultiArray({1, g.ldim}, DataType::float32)},
            {"is_eos", MultiArray({1, 1}, DataType::float32)},
            {"audio", MultiArray({1, 1, g.frameSize}, DataType::float32)},
            {"conv_out", MultiArray({1, g.mimiDim, g.convKernel - 1}, DataType::float32)},
        };
        // A constant 10 is above the threshold of -4 at every step, so the minimum of 40 frames
        // alone sets the length of a chunk.
        step.multiArray("is_eos")->dataAs<float>()[0] = 10.0f;
        // The fused precision goes with the models set here: one prediction gives both latent and
        // audio, and no separate codec is supplied.
        models.mimiPrecision = vd::speech::PocketTtsSmallMimiPrecision::fp16Fused;
        models.prefill = std::make_shared<FreeModel>(g, DictionaryFeatureProvider{});
        models.generateDecode = std::make_shared<FreeModel>(g, step);
        models.stateSource = models.generateDecode;
    }

    PocketTtsSmallEngine::Fp16Snapshot voice(PocketTtsSmallEngine& engine) const {
        vd::speech::PocketTtsSmallDadez dadez{"alba", {}, {}, 125};
        // 125 positions of 8 heads by 64 are 64,000 floats, for the keys and again for the values
        // of each of the 6 layers. The seeds 10 + i and 20 + i do not meet below 10 layers.
        const auto values = static_cast<std::size_t>(125 * g.kvHeads * g.headDim);
        for (int i = 0; i < g.layers; ++i) {
            dadez.kLayers.push_back(vd::test::pocket::gaussian(values, 10 + i, 0.5f));
            dadez.vLayers.push_back(vd::test::pocket::gaussian(values, 20 + i, 0.5f));
        }
        PocketTtsSmallEngine::Fp16Snapshot snapshot;
        // The conversion assigns to the outer variable, so the result of the last run is what the
        // function returns. The factor 1e3 turns seconds into milliseconds.
        report("an 18m-class voice (125 positions) to a float16 snapshot",
               1e3 * bestOfSeconds(20, [&] { snapshot = engine.fp16Snapshot(dadez); }), 5);
        return snapshot;
    }
};

void hostFigures() {
    FreePack pack;
    auto engine = std::make_unique<PocketTtsSmallEngine>(pack.models, pack.constants);
    // Converted once and shared as const, so the restore figure and all the sessions below start
    // from the same voice.
    const auto snapshot = std::make_shared<const PocketTtsSmallEngine::Fp16Snapshot>(pack.voice(*engine));
    report("restoring it, as every chunk does", 1e3 * bestOfSeconds(20, [&] { engine->reset(*snapshot); }), 2);

    const std::string text = thousandWords();
    std::int64_t frames = 0;
    // Engine and session are built inside the timed part, so their setup counts towards the
    // figure. Fields is moved into the session and owns its engine, so each run needs a new one;
    // the fixed random seed keeps the runs alike.
    const double seconds = bestOfSeconds(3, [&] {
        vd::speech::PocketTtsSmallSession::Fields fields;
        fields.engine = std::make_unique<PocketTtsSmallEngine>(pack.models, pack.constants);
        fields.constants = pack.constants;
        fields.dadezSnapshot = snapshot;
        // Must equal the number of positions in the snapshot, 125, as generation continues behind
        // them.
        fields.dadezPosition = 125;
        fields.temperature = 0.5f;
        fields.rng = vd::speech::SeededRNG(1);
        vd::speech::PocketTtsSmallSession session(std::move(fields));
        session.start();
        session.enqueue(text);
        session.finish();
        // Reset in each run, so the total divided by below belongs to one run and not to all
        // three.
        frames = 0;
        while (session.next()) ++frames;
    });
    // A frame of 1,920 samples at 24,000 per second lasts 0.08 s, so 750 frames would be one
    // minute.
    std::printf("(%lld frames, %.1f min of audio)\n", static_cast<long long>(frames), frames * 0.08 / 60);
    report("host work per frame, 1,000 words, models that cost nothing", 1e3 * seconds / static_cast<double>(frames),
           0.3);
}

void managerFigure(const fs::path& dir) {
    const auto folder = dir / "pack";
    small::writePack(folder);
    // archJson gets the same default geometry that writePack used; a different one would describe
    // other models than those in the folder. The edit has to come after writePack and before load.
    auto json = small::archJson(small::Geometry(), small::trainedVocabularySize());
    json["min_frames_before_eos"] = 25;  // chunks of about two seconds
    vd::test::writeFile(folder / "arch.json", json.dump());
    small::writeConditioningVoice(folder, "alba", small::Geometry(), 12, 1);
    vd::speech::PocketTtsSmallManager tts(vd::speech::PocketTtsSmallModel::english2m);
    tts.load(folder);
    // Runs before the log capture and the clock start, so first-use costs stay out of both the
    // printed lines and the measured time.
    tts.synthesizeSamples("Warm up.");
    vd::test::SpeechLogCapture log;
    const auto start = std::chrono::steady_clock::now();
    const auto samples = tts.synthesizeSamples(thousandWords(), std::nullopt, std::nullopt, 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& line : log.withPrefix("english_2m_2026-10: ")) std::printf("manager: %s\n", line.c_str());
    std::printf("(the test pack: 64 wide, 2 layers, frames of 240 samples; %zu samples in %.2f s)\n", samples.size(),
                seconds);
}

}  // namespace

int main() {
    // Declared first so that it outlives the steps that work under its path.
    vd::test::TempHome home;
    hostFigures();
    // report is passed in so that the de-essing figures print in the same form as the others.
    vd::test::pocket::deEssingFigures(vd::test::pocket::tenMinutesAt24k(), home.path(), report);
    managerFigure(home.path());
    return 0;
}
