// The Sortformer diarizers' own cost, and the whole loop beside its Python
// reference. Prints:
//  - streaming, everything but the model per 0.48 s chunk (mel frames,
//    window cut, speaker-cache update, timeline), with a model that answers
//    at once; target ≤ 0.5 ms on one core;
//  - one hour through processComplete with a random-weight model of the
//    real shape (reference/sortformer_parity.py, needs python3-torch),
//    beside the Python reference running the same model and loop;
//  - the offline diarizer over one hour (159 windows): features, stitching
//    and timeline, target ≤ 1 s, beside the time inside the model (the tone
//    model); and the stitcher alone, target ≤ 20 µs a window.
// Figures are processor time (this process's, and the reference's), so a
// busy machine does not inflate them. Run by hand:
// diarizer_sortformer_bench [seconds] [threads] [streaming|offline|complete]
// (3600 s, 1 thread and every part by default; the same thread count is
// given to the Python reference).

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Sortformer/OfflineSortformer.hpp"
#include "speech/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "tests/speech/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/speech/Diarizer/Sortformer/ToneSpeakerModels.hpp"
#include "tests/support/ChildProcess.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
// Processor time of this process: on a shared machine wall time mostly
// measures the neighbours.
struct Clock {
    using time_point = double;
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

double since(double start) { return Clock::now() - start; }

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> out(n);
    for (auto& v : out) v = d(random);
    return out;
}

// Answers every call with the same outputs; counts the time spent inside.
class TimedModel : public vd::ml::Model {
public:
    explicit TimedModel(std::shared_ptr<vd::ml::Model> real) : real_(std::move(real)) {}
    explicit TimedModel(vd::ml::DictionaryFeatureProvider canned) : canned_(std::move(canned)) {}
    const vd::ml::ModelDescription& description() const override { return real_ ? real_->description() : description_; }
    const vd::ml::ModelConfiguration& configuration() const override {
        return real_ ? real_->configuration() : configuration_;
    }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options = {}) override {
        const auto start = Clock::now();
        auto out = real_ ? real_->predict(inputs, options) : canned_;
        seconds += since(start);
        return out;
    }
    double seconds = 0;

private:
    std::shared_ptr<vd::ml::Model> real_;
    vd::ml::DictionaryFeatureProvider canned_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

void streamingChunkCost(double seconds) {
    const auto config = SortformerConfig::fastV2_1();
    std::mt19937 random(3);
    std::uniform_real_distribution<float> p(0, 1);
    std::vector<float> preds(242 * 4);
    for (auto& v : preds) v = p(random);
    vd::ml::DictionaryFeatureProvider canned;
    canned.set("speaker_preds", vd::speech::test::floats({1, 242, 4}, preds));
    canned.set("chunk_pre_encoder_embs", vd::speech::test::floats({1, 14, 512}, noise(14 * 512, 4)));
    canned.set("chunk_pre_encoder_lengths", vd::speech::test::integers(14));
    auto model = std::make_shared<TimedModel>(canned);
    SortformerDiarizer diarizer(config);
    diarizer.initialize(SortformerModels(config, model, 0));
    const auto audio = noise(static_cast<std::size_t>(seconds * 16000), 5);
    const std::size_t piece = 7680;  // 0.48 s
    std::int64_t chunks = 0;
    const auto start = Clock::now();
    for (std::size_t at = 0; at + piece <= audio.size(); at += piece) {
        if (diarizer.process(std::span<const float>(audio).subspan(at, piece), std::nullopt)) ++chunks;
    }
    const double total = since(start) - model->seconds;
    std::printf("streaming, all but the model: %.3f ms per 0.48 s chunk over %lld chunks (target <= 0.5 ms)\n",
                total * 1000 / static_cast<double>(std::max<std::int64_t>(chunks, 1)), static_cast<long long>(chunks));
}

void wholeRecordingWithRandomModel(double seconds, int threads) {
    const fs::path script = fs::path(VD_SORTFORMER_SOURCE_DIR) / "reference" / "sortformer_parity.py";
    const fs::path bundle = fs::temp_directory_path() / "sortformer-bench" / "Sortformer_v2.1.mlmodelc";
    const std::string env = "OMP_NUM_THREADS=" + std::to_string(threads) + " ";
    try {
        vd::test::runCommand(env + "/usr/bin/python3 '" + script.string() + "' export '" + bundle.string() + "' 11");
    } catch (const std::exception&) {
        std::printf("whole recording with the random-weight model: not run (needs /usr/bin/python3 with torch)\n");
        return;
    }
    const auto config = SortformerConfig::fastV2_1();
    SortformerDiarizer diarizer(config);
    auto loaded = SortformerModels::load(config, bundle);
    auto model = std::make_shared<TimedModel>(loaded.mainModel);
    diarizer.initialize(SortformerModels(config, model, 0));
    const auto audio = noise(static_cast<std::size_t>(seconds * 16000), 6);
    const auto start = Clock::now();
    diarizer.processComplete(audio);
    const double ours = since(start);
    const std::string peer = vd::test::runCommand(env + "/usr/bin/python3 '" + script.string() + "' bench '" +
                                                  bundle.string() + "' " + std::to_string(seconds));
    const double reference = std::atof(peer.c_str());
    std::printf(
        "processComplete, %.0f s of audio with the random-weight model: %.2f s (model %.2f s); "
        "Python reference %.2f s; ours / reference = %.3f (expected <= 0.5)\n",
        seconds, ours, model->seconds, reference, reference > 0 ? ours / reference : 0.0);
    fs::remove_all(bundle.parent_path());
}

void offlineHour(double seconds) {
    const fs::path bundle = fs::temp_directory_path() / "sortformer-bench-offline" / "SortformerOffline.mlmodelc";
    vd::speech::test::writeToneOfflineSortformer(bundle);
    OfflineSortformerConfig config;
    auto loaded = OfflineSortformerModels::load(config, bundle, vd::ml::ComputeUnits::cpuOnly);
    auto model = std::make_shared<TimedModel>(loaded.mainModel);
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(OfflineSortformerModels(config, model, 0));
    const auto audio = noise(static_cast<std::size_t>(seconds * 16000), 7);
    const auto start = Clock::now();
    const auto timeline = diarizer.processComplete(audio);
    const double total = since(start);
    std::printf(
        "offline, %.0f s of audio: features, stitching and timeline %.3f s (target <= 1 s for an hour); "
        "inside the model %.3f s; %lld frames\n",
        seconds, total - model->seconds, model->seconds, static_cast<long long>(timeline->numFinalizedFrames()));
    fs::remove_all(bundle.parent_path());

    std::mt19937 random(8);
    std::uniform_real_distribution<float> p(0, 1);
    std::vector<float> global(100 * 4), window(100 * 4);
    for (auto& v : global) v = p(random);
    for (auto& v : window) v = p(random);
    const int rounds = 20000;
    std::int64_t sink = 0;
    const auto stitchStart = Clock::now();
    for (int i = 0; i < rounds; ++i) sink += SortformerSpeakerStitcher::alignment(global, window, 100, 4)[0];
    std::printf("stitcher, 100 overlap frames of 4 slots: %.2f us a window (target <= 20 us)%s\n",
                since(stitchStart) * 1e6 / rounds, sink < 0 ? " " : "");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 3600;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    vd::ml::setIntraOpThreadCount(threads);
    if (threads == 1) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    const std::string only = argc > 3 ? argv[3] : "";
    if (only.empty() || only == "streaming") streamingChunkCost(seconds);
    if (only.empty() || only == "offline") offlineHour(seconds);
    if (only.empty() || only == "complete") wholeRecordingWithRandomModel(seconds, threads);
    return 0;
}
