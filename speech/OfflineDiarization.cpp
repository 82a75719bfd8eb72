/*
 * Offers two ways of diarizing behind one segment type. The clustering diarizer loads its models
 * under a lock on first use, then works outside it so that runs can overlap, and a recording
 * without speech becomes an empty list. The end-to-end diarizer drives the one engine its options
 * chose: process() prepares it if need be, runs it over the whole recording and turns its timeline
 * or probabilities into named segments. Sources supplied by the caller reach both through a small
 * adapter.
 */
#include "speech/OfflineDiarization.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "speech/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Sortformer/OfflineSortformer.hpp"
#include "speech/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"

namespace vd::speech {

std::vector<DiarizedSegment> diarizedSegments(const std::vector<TimedSpeakerSegment>& segments);
std::vector<DiarizedSegment> namedSegments(const std::vector<DiarizerSegment>& segments,
                                           const DiarizerTimeline::SpeakerMap& speakers);

namespace {

// Starts from the defaults and replaces whole sections by their community presets, so single
// fields such as the threshold and the batch size must be set after their section, or the preset
// would overwrite them.
OfflineDiarizerConfig meetingConfig(double clusteringThreshold) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaults();
    config.segmentation = OfflineDiarizerConfig::Segmentation::community();
    config.embedding = OfflineDiarizerConfig::Embedding::community();
    config.clustering = OfflineDiarizerConfig::Clustering::community();
    config.clustering.threshold = clusteringThreshold;
    config.vbx = OfflineDiarizerConfig::VBx::community();
    config.postProcessing = OfflineDiarizerConfig::PostProcessing::community();
    config.zeroVoteReembed = OfflineDiarizerConfig::ZeroVoteReembed::disabled();
    config.exportSettings = OfflineDiarizerConfig::Export::none();
    config.exposeChunkEmbeddings = false;
    // Eight windows a segmentation call rather than 32: the model's front
    // makes 80 channels at every tenth sample of each window, so a call of
    // 32 took about 480 MB (and its model kept those buffers for the next
    // call, through the recognition that follows), eight about 120 MB, for
    // a segmentation about a third slower (72 ms a window at one thread
    // where it took 53), which runs beside the speaker embeddings and stays
    // ahead of them.
    config.segmentation.batchSize = 8;
    return config;
}

// The caller's source as the pipeline reads it.
class SourceAdapter final : public AudioSampleSource {
public:
    // Shares ownership, so the source stays alive for as long as a stage still holds the adapter.
    explicit SourceAdapter(std::shared_ptr<const SampleSource> source) : source_(std::move(source)) {}
    std::size_t sampleCount() const override { return source_->sampleCount(); }
    void copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const override {
        source_->copySamples(destination, offset, count);
    }

private:
    std::shared_ptr<const SampleSource> source_;
};

// Takes the work as a callable so that everything in it, model loading included, runs inside the
// try. Only the no-speech error becomes an empty result; other errors reach the caller unchanged.
template <typename Run>
std::vector<DiarizedSegment> segmentsOf(Run run) {
    try {
        return diarizedSegments(run().segments);
    } catch (const OfflineDiarizationError& e) {
        if (e.code() == OfflineDiarizationError::Code::noSpeechDetected) return {};
        throw;
    }
}

}  // namespace

struct OfflineDiarizer::Impl {
    OfflineDiarizerManager manager;
    // Runs may overlap, but the models load once: the first run loads them
    // while the others wait.
    std::mutex loading;
    explicit Impl(double threshold) : manager(meetingConfig(threshold)) {}

    // The lock covers the check and the load but not the run that follows, which is why runs can
    // overlap. If loading throws, the lock is released and the next run checks again.
    OfflineDiarizerManager& prepared() {
        const std::lock_guard lock(loading);
        if (!manager.hasModels()) manager.prepareModels();
        return manager;
    }
};

OfflineDiarizer::OfflineDiarizer(double clusteringThreshold) : impl_(std::make_unique<Impl>(clusteringThreshold)) {}
OfflineDiarizer::~OfflineDiarizer() = default;

std::vector<DiarizedSegment> OfflineDiarizer::process(const std::vector<float>& samples) {
    return segmentsOf([&] { return impl_->prepared().process(samples); });
}

std::vector<DiarizedSegment> OfflineDiarizer::process(std::shared_ptr<const SampleSource> source) {
    // SOURCE can be moved out of the captured parameter because segmentsOf() calls the lambda
    // once.
    return segmentsOf(
        [&] { return impl_->prepared().process(std::make_shared<SourceAdapter>(std::move(source)), 0.0); });
}

std::vector<DiarizedSegment> OfflineDiarizer::processTellingSegmented(std::shared_ptr<const SampleSource> source,
                                                                      std::function<void()> segmented) {
    return segmentsOf([&] {
        return impl_->prepared().process(std::make_shared<SourceAdapter>(std::move(source)), 0.0,
                                         [&](std::int64_t done, std::int64_t total) {
                                             // The exchange empties SEGMENTED before calling it,
                                             // so a second report of the full count finds nothing
                                             // to call. With a total of 12, a report of 11 passes
                                             // by and 12 fires it.
                                             if (done == total && segmented) std::exchange(segmented, nullptr)();
                                         });
    });
}

std::vector<DiarizedSegment> OfflineDiarizer::process(std::shared_ptr<const SampleSource> source,
                                                      std::function<int()> embeddingThreads) {
    return segmentsOf([&] {
        OfflineDiarizerManager& manager = impl_->prepared();
        const auto adapted = std::make_shared<SourceAdapter>(std::move(source));
        auto segmented = manager.segment(*adapted);
        // Embedding needs the finished segmentation, and clustering needs the embeddings.
        // EMBEDDING_THREADS is handed on as a function rather than called here, so its answer can
        // change during the run.
        return manager.cluster(manager.embed(adapted, std::move(segmented), 0.0, embeddingThreads));
    });
}

// Whole-recording end-to-end diarization.

namespace {

std::vector<DiarizedSegment> timelineSegments(const DiarizerTimeline& timeline) {
    const auto speakers = timeline.speakers();
    std::vector<DiarizerSegment> all;
    for (const auto& [slot, speaker] : speakers) {
        const auto list = speaker->finalizedSegments();
        all.insert(all.end(), list.begin(), list.end());
    }
    // The list is still grouped by speaker here; sorting interleaves them. If one speaker has 0 to
    // 5 s and 9 to 12 s and another 5 to 9 s, the second one's turn ends up in the middle.
    std::sort(all.begin(), all.end());
    return namedSegments(all, speakers);
}

// The runs of each slot above one half, named as the timeline names them.
std::vector<DiarizedSegment> probabilitySegments(const Nemotron3Diarizer::Probabilities& p, std::int64_t speakers) {
    std::vector<DiarizedSegment> out;
    for (const auto& s : Nemotron3Diarizer::segments(p.probabilities, p.frameCount, speakers, 0.5f, 0.01f, 0.0f)) {
        // The slot number is used as it is, so index 2 becomes "Speaker 2".
        out.push_back({"Speaker " + std::to_string(s.speakerIndex), s.startSeconds, s.endSeconds, {}});
    }
    return out;
}

// Turns an unknown name into an exception. It runs during construction, so a bad preset fails
// there and not at the first model load.
Nemotron3Config nemotron3Preset(const std::string& name) {
    const auto config = Nemotron3Config::preset(name);
    if (!config) throw std::invalid_argument("unknown Nemotron 3 preset \"" + name + "\"");
    return *config;
}

// Holds the whole recording at four bytes a sample: an hour at 16 kHz is 57.6 million samples,
// about 230 MB.
std::vector<float> allSamples(const AudioSampleSource& source) {
    std::vector<float> samples(source.sampleCount());
    source.copySamples(samples.data(), 0, static_cast<std::ptrdiff_t>(samples.size()));
    return samples;
}

}  // namespace

// The model chosen at construction decides which engine is used. Both Sortformer objects exist
// whatever it is; the Nemotron 3 config is set for that model only, and its diarizer only once
// loaded, so neither may be dereferenced under another model.
struct EndToEndDiarizer::Impl {
    Model model;
    OfflineSortformerDiarizer offline;
    SortformerDiarizer streaming;
    std::optional<Nemotron3Config> nemotron3Config;
    std::optional<Nemotron3Diarizer> nemotron3;

    explicit Impl(const Options& options) : model(options.model) {
        if (model == Model::nemotron3) nemotron3Config = nemotron3Preset(options.nemotron3Preset);
    }

    bool prepared() const {
        switch (model) {
            case Model::offline: return offline.isAvailable();
            case Model::streaming: return streaming.isAvailable();
            case Model::nemotron3: return nemotron3.has_value();
        }
        return false;
    }
    // Goes through the public prepare(), which fetches the model when missing. An engine already
    // loaded from a folder counts as prepared and is kept.
    void prepareOnFirstUse(EndToEndDiarizer& front) {
        if (!prepared()) front.prepare();
    }
    // A recording is diarized on its own: nothing enrolled or streamed
    // before carries into it.
    std::vector<DiarizedSegment> run(std::span<const float> samples,
                                     const std::optional<std::vector<bool>>& speechMask = std::nullopt) {
        // Needs a loaded diarizer, which the process() methods see to first. The mask is read in
        // this branch alone.
        if (model == Model::nemotron3) {
            return probabilitySegments(nemotron3->processComplete(samples, speechMask), nemotron3Config->numSpeakers());
        }
        if (model == Model::offline) return timelineSegments(*offline.processComplete(samples));
        return timelineSegments(*streaming.processComplete(samples, std::nullopt, false));
    }
    // For Nemotron 3 the temporary vector lives until the span overload returns, so the view into
    // it stays valid.
    std::vector<DiarizedSegment> run(const AudioSampleSource& source) {
        // Its whole-recording pass reads the samples at once.
        if (model == Model::nemotron3) return run(allSamples(source));
        if (model == Model::offline) return timelineSegments(*offline.processComplete(source));
        return timelineSegments(*streaming.processComplete(source, false));
    }
};

EndToEndDiarizer::EndToEndDiarizer(Options options) : impl_(std::make_unique<Impl>(options)) {}
EndToEndDiarizer::~EndToEndDiarizer() = default;

void EndToEndDiarizer::prepare() {
    switch (impl_->model) {
        case Model::offline: impl_->offline.initializeFromHuggingFace(vd::ml::ComputeUnits::all); break;
        case Model::streaming:
            // The models are picked by the diarizer's own config, so that the two match.
            impl_->streaming.initialize(SortformerModels::loadFromHuggingFace(impl_->streaming.config()));
            break;
        case Model::nemotron3:
            // The models load as an argument, before emplace() destroys the old diarizer, so a
            // load that throws leaves a previous one in place.
            impl_->nemotron3.emplace(*impl_->nemotron3Config,
                                     Nemotron3Models::loadFromHuggingFace(*impl_->nemotron3Config));
            break;
    }
}

void EndToEndDiarizer::prepare(const std::filesystem::path& modelFolder) {
    switch (impl_->model) {
        case Model::offline: impl_->offline.initialize(modelFolder, vd::ml::ComputeUnits::all); break;
        case Model::streaming: impl_->streaming.initialize(modelFolder); break;
        case Model::nemotron3:
            // The folder holds the bundle and its side files.
            impl_->nemotron3.emplace(*impl_->nemotron3Config,
                                     Nemotron3Models::load(*impl_->nemotron3Config, modelFolder));
            break;
    }
}

bool EndToEndDiarizer::isPrepared() const { return impl_->prepared(); }

std::vector<DiarizedSegment> EndToEndDiarizer::process(const std::vector<float>& samples) {
    impl_->prepareOnFirstUse(*this);
    return impl_->run(std::span<const float>(samples));
}

std::vector<DiarizedSegment> EndToEndDiarizer::process(std::shared_ptr<const SampleSource> source) {
    impl_->prepareOnFirstUse(*this);
    return impl_->run(SourceAdapter(std::move(source)));
}

std::vector<DiarizedSegment> EndToEndDiarizer::process(const std::vector<float>& samples,
                                                       const std::vector<bool>& speechMask) {
    // Checked before preparing, so a call on the wrong model fails without fetching anything.
    if (impl_->model != Model::nemotron3) {
        throw std::invalid_argument("a speech mask is taken by the Nemotron 3 model only");
    }
    impl_->prepareOnFirstUse(*this);
    return impl_->run(std::span<const float>(samples), speechMask);
}

}  // namespace vd::speech
