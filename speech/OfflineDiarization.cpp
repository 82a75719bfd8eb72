#include "speech/OfflineDiarization.hpp"

#include <algorithm>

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
    return config;
}

// The caller's source as the pipeline reads it.
class SourceAdapter final : public AudioSampleSource {
public:
    explicit SourceAdapter(std::shared_ptr<const SampleSource> source) : source_(std::move(source)) {}
    std::size_t sampleCount() const override { return source_->sampleCount(); }
    void copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const override {
        source_->copySamples(destination, offset, count);
    }

private:
    std::shared_ptr<const SampleSource> source_;
};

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
    explicit Impl(double threshold) : manager(meetingConfig(threshold)) {}
};

OfflineDiarizer::OfflineDiarizer(double clusteringThreshold) : impl_(std::make_unique<Impl>(clusteringThreshold)) {}
OfflineDiarizer::~OfflineDiarizer() = default;

std::vector<DiarizedSegment> OfflineDiarizer::process(const std::vector<float>& samples) {
    return segmentsOf([&] { return impl_->manager.process(samples); });
}

std::vector<DiarizedSegment> OfflineDiarizer::process(std::shared_ptr<const SampleSource> source) {
    return segmentsOf([&] { return impl_->manager.process(std::make_shared<SourceAdapter>(std::move(source)), 0.0); });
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
    std::sort(all.begin(), all.end());
    return namedSegments(all, speakers);
}

}  // namespace

struct EndToEndDiarizer::Impl {
    Model model;
    OfflineSortformerDiarizer offline;
    SortformerDiarizer streaming;

    explicit Impl(Model model) : model(model) {}

    bool prepared() const { return model == Model::offline ? offline.isAvailable() : streaming.isAvailable(); }
    void prepareOnFirstUse(EndToEndDiarizer& front) {
        if (!prepared()) front.prepare();
    }
    // A recording is diarized on its own: nothing enrolled or streamed
    // before carries into it.
    std::vector<DiarizedSegment> run(std::span<const float> samples) {
        if (model == Model::offline) return timelineSegments(*offline.processComplete(samples));
        return timelineSegments(*streaming.processComplete(samples, std::nullopt, false));
    }
    std::vector<DiarizedSegment> run(const AudioSampleSource& source) {
        if (model == Model::offline) return timelineSegments(*offline.processComplete(source));
        return timelineSegments(*streaming.processComplete(source, false));
    }
};

EndToEndDiarizer::EndToEndDiarizer(Options options) : impl_(std::make_unique<Impl>(options.model)) {}
EndToEndDiarizer::~EndToEndDiarizer() = default;

void EndToEndDiarizer::prepare() {
    if (impl_->model == Model::offline) {
        impl_->offline.initializeFromHuggingFace(vd::ml::ComputeUnits::all);
    } else {
        impl_->streaming.initialize(SortformerModels::loadFromHuggingFace(impl_->streaming.config()));
    }
}

void EndToEndDiarizer::prepare(const std::filesystem::path& modelFolder) {
    if (impl_->model == Model::offline) {
        impl_->offline.initialize(modelFolder, vd::ml::ComputeUnits::all);
    } else {
        impl_->streaming.initialize(modelFolder);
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

}  // namespace vd::speech
