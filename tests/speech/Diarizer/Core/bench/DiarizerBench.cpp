// The online diarizer's own work per second of audio, with models that
// answer at once: chunking, the model inputs and outputs, masks, powerset
// expansion, speaker matching and segment cutting. Prints the processing
// time as a share of the audio's duration on one thread (the live meeting
// engine's budget is 2%). Run by hand: diarizer_bench [seconds per case].

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Core/DiarizerManager.hpp"
#include "speech/Diarizer/Core/DiarizerModels.hpp"

namespace {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

// A model that hands back prepared outputs.
class InstantModel : public vd::ml::Model {
public:
    using Answer = std::function<DictionaryFeatureProvider(const vd::ml::FeatureProvider&)>;
    explicit InstantModel(Answer answer) : answer_(std::move(answer)) {}
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                      const vd::ml::PredictionOptions& = {}) override {
        return answer_(inputs);
    }

private:
    Answer answer_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// Three local speakers taking turns, with some overlap, over 589 frames.
MultiArray segmentsOutput() {
    MultiArray scores({1, 589, 7}, DataType::float32);
    for (std::int64_t f = 0; f < 589; ++f) {
        const std::int64_t turn = (f / 120) % 4;
        const std::int64_t cls = turn == 3 ? (f % 120 < 20 ? 4 : 0) : 1 + turn;
        scores.set({0, f, cls}, 5.0);
    }
    return scores;
}

vd::speech::DiarizerModels instantModels() {
    const MultiArray segments = segmentsOutput();
    auto segmentation = std::make_shared<InstantModel>([segments](const vd::ml::FeatureProvider&) {
        return DictionaryFeatureProvider{{"segments", segments}};
    });
    // The first active mask frame picks one of a few voices.
    auto embedding = std::make_shared<InstantModel>([](const vd::ml::FeatureProvider& in) {
        const auto mask = *in.featureValue("mask")->multiArrayValue();
        const float* row = mask.dataAs<float>();
        std::int64_t first = 0;
        while (first < mask.shape()[1] && row[first] == 0.0f) ++first;
        MultiArray out({3, 256}, DataType::float32);
        float* e = out.dataAs<float>();
        const std::int64_t voice = (first / 120) % 3;
        for (std::int64_t i = 0; i < 256; ++i) e[i] = std::cos(static_cast<float>(i * (voice + 1)));
        return DictionaryFeatureProvider{{"embedding", out}};
    });
    return {segmentation, embedding, 0.0};
}

std::vector<float> noise(std::size_t samples) {
    std::vector<float> x(samples);
    std::uint32_t state = 1;
    for (auto& v : x) {
        state = state * 1664525u + 1013904223u;
        v = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.2f;
    }
    return x;
}

struct Case {
    const char* name;
    std::size_t samplesPerCall;
};

}  // namespace

int main(int argc, char** argv) {
    const double budgetSeconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    // A minute of audio in one call (six chunks), and the live meeting
    // engine's pattern: one call per far-end utterance, padded to a chunk.
    const Case cases[] = {{"one minute per call", 60 * 16000}, {"7.5 s utterance per call", 120'000}};
    std::printf("online diarizer, instant models, one thread\n");
    for (const auto& c : cases) {
        vd::speech::DiarizerManager diarizer;
        diarizer.initialize(instantModels());
        const auto audio = noise(c.samplesPerCall);
        diarizer.performCompleteDiarization(audio);  // warm-up
        std::size_t calls = 0;
        const auto start = std::chrono::steady_clock::now();
        double elapsed = 0;
        while (elapsed < budgetSeconds) {
            const auto result = diarizer.performCompleteDiarization(audio);
            if (result.segments.empty()) std::printf("(no segments)\n");
            ++calls;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        const double audioSeconds = static_cast<double>(calls * c.samplesPerCall) / 16000.0;
        std::printf("  %-26s %8.3f ms per call  %7.4f%% of real time  (%zu speakers)\n", c.name,
                    elapsed * 1000.0 / static_cast<double>(calls), 100.0 * elapsed / audioSeconds,
                    diarizer.speakerManager.speakerCount());
    }
    return 0;
}
