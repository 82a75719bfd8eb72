/*
 * Puts a small public class in front of the LFM3 audio manager. The constructor only stores the
 * options; prepare turns them into a backend, compute units and a models root and loads the
 * manager, and the transcription, live and speech calls then forward to it. Those calls all go
 * through Impl::prepared, which supplies the std::logic_error for use before prepare. Results are
 * converted to the front's own types, so the header needs none of the manager's.
 */
#include "speech/AudioLanguageModel.hpp"

#include <stdexcept>

#include "speech/ASR/LFM3Audio/LFM3AudioManager.hpp"
#include "speech/Shared/AudioWAV.hpp"
#include "speech/Shared/FrontLoading.hpp"
#include "speech/TTS/LFM3Audio/LFM3AudioSpeech.hpp"

namespace vd::speech {

namespace {

// Filled by position, so the order must match the fields of Transcription; swapping the two
// durations would still compile.
AudioLanguageModel::Transcription frontTranscription(const LFM3AudioTranscription& t) {
    return {t.text, t.audioDuration, t.processingTime, t.tokenCount};
}

}  // namespace

struct AudioLanguageModel::Impl {
    explicit Impl(Options chosen) : options(std::move(chosen)) {}

    Options options;
    LoadedOnce<LFM3AudioManager> manager;

    // Returns shared ownership, so the manager stays alive for the whole of the call made through
    // it.
    std::shared_ptr<LFM3AudioManager> prepared() const {
        return manager.get([] { return std::logic_error("The audio language model is not prepared"); });
    }
};

AudioLanguageModel::AudioLanguageModel(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
AudioLanguageModel::~AudioLanguageModel() = default;

void AudioLanguageModel::prepare(const Progress& progress) {
    impl_->manager.prepare([&] {
        const auto& o = impl_->options;
        // Also filled by position, and the five values share one type, so a changed order would
        // quietly send a model to the wrong compute units.
        LFM3AudioComputeUnits units{o.languageModel, o.offlineEncoder, o.liveEncoder, o.depthDecoder, o.codec};
        auto environment = LFM3AudioModels::Environment::system();
        // Replaces the environment's root even when the option is empty.
        environment.modelsRoot = o.modelsRoot;
        const auto backend = o.backbone == Backbone::coreAI ? LFM3AudioBackend::coreAI : LFM3AudioBackend::coreML;
        return std::shared_ptr<LFM3AudioManager>(
            LFM3AudioManager::downloadAndLoad(backend, o.speech, units, downloadFractionsTo(progress), environment));
    });
}

bool AudioLanguageModel::isPrepared() const { return impl_->manager.isPrepared(); }

AudioLanguageModel::Transcription AudioLanguageModel::transcribe(std::span<const float> samples,
                                                                 const std::optional<std::string>& language) const {
    return frontTranscription(impl_->prepared()->transcribe(samples, language));
}

AudioLanguageModel::Transcription AudioLanguageModel::transcribe(const std::filesystem::path& audioFile,
                                                                 const std::optional<std::string>& language) const {
    return frontTranscription(impl_->prepared()->transcribe(audioFile, language));
}

// The live calls can be const because the session's state is held by the manager, not by this
// object.
void AudioLanguageModel::startLive() const { impl_->prepared()->startLiveTranscription(); }

std::string AudioLanguageModel::appendLive(std::span<const float> samples) const {
    return impl_->prepared()->appendLiveAudio(samples);
}

std::string AudioLanguageModel::finishLive() const { return impl_->prepared()->finishLiveTranscription(); }

std::string AudioLanguageModel::liveTranscript() const { return impl_->prepared()->liveTranscript(); }

void AudioLanguageModel::cancelLive() const { impl_->prepared()->cancelLiveTranscription(); }

AudioLanguageModel::Speech AudioLanguageModel::speak(const std::string& text, const SpeechOptions& options) const {
    const auto dadez = options.voice == Voice::male ? LFM3AudioDadez::male : LFM3AudioDadez::female;
    // Stays empty when the caller gave no callback; a wrapper around an empty std::function would
    // throw when called.
    std::function<void(const std::vector<float>&)> onAudio;
    // Holding options by reference relies on synthesize not calling back after it returns. The
    // callback gets a view of the piece, so a receiver that keeps the audio must copy it.
    if (options.onAudio) onAudio = [&options](const std::vector<float>& piece) { options.onAudio(piece); };
    auto result =
        impl_->prepared()->synthesize(text, dadez, options.language, options.seed, options.maxFrames, onAudio);
    Speech speech;
    speech.samples = std::move(result.samples);
    speech.sampleRate = result.sampleRate;
    speech.frames = result.frames;
    speech.finished = result.finished;
    speech.processingTime = result.processingTime;
    speech.firstAudioLatency = result.firstAudioLatency;
    return speech;
}

std::vector<std::uint8_t> AudioLanguageModel::Speech::wav() const { return AudioWAV::data(samples, sampleRate, false); }

}  // namespace vd::speech
