/*
 * Connects two public speech detectors to the model managers that do the detection, and converts
 * their results to the public types. Both follow one order: the constructor keeps the options,
 * prepare() loads a manager into Impl, and detection calls fetch it through prepared(), which
 * supplies the error for a detector not yet loaded. Audio files are first turned into samples and
 * then take the same route as samples in memory. A Silero stream holds its manager and settings
 * itself and carries its own detection state from push to push.
 */
#include "speech/VoiceActivity.hpp"

#include <stdexcept>

#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/Shared/FrontLoading.hpp"
#include "speech/VAD/Fsmn/FsmnVadManager.hpp"
#include "speech/VAD/VadManager.hpp"
#include "speech/VAD/VadSegmentation.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

// Arguments are matched by position and several neighbours are doubles, so a swapped pair would
// compile unnoticed. A value out of range throws std::invalid_argument from here.
VadSegmentationConfig segmentationOf(const VoiceActivityDetector::Segmentation& s) {
    return VadSegmentationConfig(s.minSpeechDuration, s.minSilenceDuration, s.maxSpeechDuration, s.speechPadding,
                                 s.silenceThresholdForSplit, s.negativeThreshold, s.negativeThresholdOffset,
                                 s.minSilenceAtMaxSpeech, s.useMaxPossibleSilenceAtMaxSpeech);
}

// One output per input in the same order; nothing is merged or rounded.
std::vector<SpeechSegment> frontSegments(const std::vector<VadSegment>& segments) {
    std::vector<SpeechSegment> out;
    out.reserve(segments.size());
    for (const auto& s : segments) out.push_back({s.startTime, s.endTime});
    return out;
}

}  // namespace

// ---- Silero ---------------------------------------------------------------

struct VoiceActivityDetector::Impl {
    // Must stay declared before segmentation: members are initialised in declaration order, and
    // segmentation is built from this one after chosen has been moved from.
    Options options;
    VadSegmentationConfig segmentation;
    LoadedOnce<VadManager> manager;

    // Bad settings fail while the detector is being constructed, before any model is loaded.
    explicit Impl(Options chosen) : options(std::move(chosen)), segmentation(segmentationOf(options.segmentation)) {
        vad::checkTimeResolution(options.timeResolution);
    }

    // The shared pointer returned keeps the manager alive while the caller works with it.
    std::shared_ptr<VadManager> prepared() const {
        return manager.get([] { return VadError::notInitialized(); });
    }
};

// What one stream owns. The probability reads 0 until the first push.
struct VoiceActivityDetector::Stream::State {
    std::shared_ptr<VadManager> manager;
    VadSegmentationConfig segmentation;
    int timeResolution = 3;
    VadStreamState stream = VadStreamState::initial();
    float probability = 0;
};

VoiceActivityDetector::VoiceActivityDetector(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
VoiceActivityDetector::~VoiceActivityDetector() = default;

// The lambda captures progress by reference, so it is valid only during this call. The option
// threshold becomes the model configuration's default threshold, while the compute units keep
// their default.
void VoiceActivityDetector::prepare(const Progress& progress) {
    impl_->manager.prepare([&] {
        VadConfig config;
        config.defaultThreshold = impl_->options.threshold;
        return VadManager::loadFromModelsRoot(config, impl_->options.modelsRoot.value_or(ModelLocation::defaultRoot()),
                                              downloadFractionsTo(progress));
    });
}

bool VoiceActivityDetector::isPrepared() const { return impl_->manager.isPrepared(); }

// Keeps only the probability of each chunk's result; the recurrent state and timing are dropped.
std::vector<float> VoiceActivityDetector::speechProbabilities(std::span<const float> samples) const {
    std::vector<float> probabilities;
    for (const auto& result : impl_->prepared()->process(samples)) probabilities.push_back(result.probability);
    return probabilities;
}

std::vector<SpeechSegment> VoiceActivityDetector::speechSegments(std::span<const float> samples) const {
    return frontSegments(impl_->prepared()->segmentSpeech(samples, impl_->segmentation));
}

std::vector<SpeechSegment> VoiceActivityDetector::speechSegments(const fs::path& audioFile) const {
    // Fetched before the file is read, so an unprepared detector fails without decoding audio.
    const auto manager = impl_->prepared();
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
    return frontSegments(manager->segmentSpeech(samples, impl_->segmentation));
}

// Each stream starts from the initial state and takes a copy of the settings, so streams share the
// model but not their position or speech state.
VoiceActivityDetector::Stream VoiceActivityDetector::stream() const {
    auto state = std::make_unique<Stream::State>();
    state->manager = impl_->prepared();
    state->segmentation = impl_->segmentation;
    state->timeResolution = impl_->options.timeResolution;
    return Stream(std::move(state));
}

VoiceActivityDetector::Stream::Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
VoiceActivityDetector::Stream::~Stream() = default;
// Moving hands over the state and leaves the source stream's pointer null; a moved-from stream may
// only be destroyed or assigned to, since its other methods dereference that pointer.
VoiceActivityDetector::Stream::Stream(Stream&&) noexcept = default;
VoiceActivityDetector::Stream& VoiceActivityDetector::Stream::operator=(Stream&&) noexcept = default;

std::optional<SpeechEvent> VoiceActivityDetector::Stream::push(std::span<const float> samples) {
    // The literal true asks for event times in seconds, rounded as timeResolution says.
    VadStreamResult result = state_->manager->processStreamingChunk(samples, state_->stream, state_->segmentation, true,
                                                                    state_->timeResolution);
    // Pieces must be pushed in order, because each call starts from the state stored here. An
    // exception from the call above skips both assignments. Only the state member is moved out, so
    // the event and probability are still readable below.
    state_->stream = std::move(result.state);
    state_->probability = result.probability;
    if (!result.event) return std::nullopt;
    const auto kind = result.event->isStart() ? SpeechEvent::Kind::speechStart : SpeechEvent::Kind::speechEnd;
    return SpeechEvent{kind, result.event->sampleIndex, result.event->time.value_or(0.0)};
}

float VoiceActivityDetector::Stream::lastProbability() const { return state_->probability; }

// Reflects the state after the latest push, and is false before the first.
bool VoiceActivityDetector::Stream::inSpeech() const { return state_->stream.triggered; }

// ---- FSMN -----------------------------------------------------------------

struct FsmnVoiceActivityDetector::Impl {
    explicit Impl(Options chosen) : options(std::move(chosen)) {}

    Options options;
    LoadedOnce<FsmnVadManager> manager;

    // Unlike the Silero detector, this reports std::logic_error, which a handler for VadError or
    // std::runtime_error does not catch.
    std::shared_ptr<FsmnVadManager> prepared() const {
        return manager.get([] { return std::logic_error("The FSMN speech detector is not prepared"); });
    }
};

FsmnVoiceActivityDetector::FsmnVoiceActivityDetector(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

FsmnVoiceActivityDetector::~FsmnVoiceActivityDetector() = default;

// The loading step is passed as a lambda that reads the folder from set, which lives until
// downloadAndLoad returns. The loaded models are then moved into the manager, which becomes their
// owner.
void FsmnVoiceActivityDetector::prepare(const Progress& progress) {
    impl_->manager.prepare([&] {
        const ModelSet set(FsmnVadModels::family(), impl_->options.modelsRoot);
        FsmnVadModels models = set.downloadAndLoad(set.required(), std::nullopt, downloadFractionsTo(progress),
                                                   [&] { return FsmnVadModels::load(set.folder()); });
        return std::make_shared<FsmnVadManager>(std::move(models));
    });
}

bool FsmnVoiceActivityDetector::isPrepared() const { return impl_->manager.isPrepared(); }

// Spans are copied in the order the manager gives them, with no sorting or joining, so overlapping
// ones stay separate.
std::vector<SpeechSpanMs> FsmnVoiceActivityDetector::speechSegments(std::span<const float> samples) const {
    std::vector<SpeechSpanMs> out;
    for (const auto& s : impl_->prepared()->detect(samples)) out.push_back({s.startMs, s.endMs});
    return out;
}

std::vector<SpeechSpanMs> FsmnVoiceActivityDetector::speechSegments(const fs::path& audioFile) const {
    // Fetched ahead of decoding so that an unprepared detector fails early; the overload called
    // below fetches it again for the detection itself.
    const auto manager = impl_->prepared();
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
    return speechSegments(std::span<const float>(samples));
}

}  // namespace vd::speech
