// The LS-EEND diarizer's own cost per 100 ms step: everything but the
// model (audio intake, mel frames, base-10 scaling, running-mean
// normalisation, queues, window copies, probabilities into the timeline),
// with a model that answers at once into its output backings, as the
// runtime does. Target ≤ 0.3 ms a chunk on one core. Figures are processor
// time, so a busy machine does not inflate them. Run by hand:
// diarizer_lseend_bench [seconds] (3600 by default).

#include <sched.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "speech/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "tests/speech/Diarizer/LS-EEND/ToneLSEENDModel.hpp"

namespace {

using namespace vd::speech;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Answers every call at once: the bound arrays are the outputs.
class InstantModel final : public vd::ml::Model {
public:
    explicit InstantModel(const LSEENDMetadata& metadata) {
        description_.creatorDefinedMetadata["config"] = vd::speech::test::configText(metadata);
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions& options) override {
        std::map<std::string, vd::ml::FeatureValue> out;
        for (const auto& [name, array] : options.outputBackings) out.emplace(name, vd::ml::FeatureValue(array));
        return vd::ml::DictionaryFeatureProvider(std::move(out));
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof(one), &one);

    // The published models' analysis at the 100 ms step, with a model of
    // their width.
    LSEENDMetadata m = vd::speech::test::toneMetadata(1, 9);
    m.maxSpeakers = 4;
    m.nUnits = 256;
    m.nHeads = 4;
    m.encNLayers = 4;
    m.decNLayers = 2;
    m.maxNspks = 6;
    LSEENDDiarizer diarizer(std::make_shared<LSEENDModel>(std::make_shared<InstantModel>(m)));

    const std::size_t step = static_cast<std::size_t>(m.hopLength * m.subsampling * m.chunkSize);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> audio(static_cast<std::size_t>(seconds * static_cast<double>(m.sampleRate)));
    for (auto& v : audio) v = d(random);

    const double start = cpuSeconds();
    std::int64_t chunks = 0;
    for (std::size_t at = 0; at + step <= audio.size(); at += step) {
        diarizer.process(std::span<const float>(audio).subspan(at, step), std::nullopt);
        ++chunks;
    }
    const double spent = cpuSeconds() - start;
    std::printf(
        "LS-EEND 100 ms step, all but the model: %.4f ms a chunk (target <= 0.3 ms), %lld chunks, %lld frames\n",
        spent * 1000.0 / static_cast<double>(chunks), static_cast<long long>(chunks),
        static_cast<long long>(diarizer.numFramesProcessed()));
    return 0;
}
