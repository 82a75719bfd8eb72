#include "speech/AudioLanguageModel.hpp"

#include <stdexcept>

#include "speech/ASR/LFM3Audio/LFM3AudioManager.hpp"
#include "speech/Shared/FrontLoading.hpp"

namespace vd::speech {

namespace {

AudioLanguageModel::Transcription frontTranscription(const LFM3AudioTranscription& t) {
    return {t.text, t.audioDuration, t.processingTime, t.tokenCount};
}

}  // namespace

struct AudioLanguageModel::Impl {
    explicit Impl(Options chosen) : options(std::move(chosen)) {}

    Options options;
    LoadedOnce<LFM3AudioManager> manager;

    std::shared_ptr<LFM3AudioManager> prepared() const {
        return manager.get([] { return std::logic_error("The audio language model is not prepared"); });
    }
};

AudioLanguageModel::AudioLanguageModel(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

AudioLanguageModel::~AudioLanguageModel() = default;

void AudioLanguageModel::prepare(const Progress& progress) {
    impl_->manager.prepare([&] {
        const auto& o = impl_->options;
        LFM3AudioComputeUnits units{o.languageModel, o.offlineEncoder, o.liveEncoder, o.depthDecoder, o.codec};
        auto environment = LFM3AudioModels::Environment::system();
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

void AudioLanguageModel::startLive() const { impl_->prepared()->startLiveTranscription(); }

std::string AudioLanguageModel::appendLive(std::span<const float> samples) const {
    return impl_->prepared()->appendLiveAudio(samples);
}

std::string AudioLanguageModel::finishLive() const { return impl_->prepared()->finishLiveTranscription(); }

std::string AudioLanguageModel::liveTranscript() const { return impl_->prepared()->liveTranscript(); }

void AudioLanguageModel::cancelLive() const { impl_->prepared()->cancelLiveTranscription(); }

}  // namespace vd::speech
