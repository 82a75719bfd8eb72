#include "speech/OfflineDiarization.hpp"

#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"

namespace vd::speech {

std::vector<DiarizedSegment> diarizedSegments(const std::vector<TimedSpeakerSegment>& segments);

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

}  // namespace vd::speech
