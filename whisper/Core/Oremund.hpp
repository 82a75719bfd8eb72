#pragma once

// The Whisper facade: built from an OremundConfig, it finds or downloads a
// model folder, loads the mel, encoder and decoder models (and the optional
// prefill model) with the tokenizer, and transcribes arrays of 16 kHz mono
// samples or audio files into results.
//
// Model loading is single-flight: one load runs at a time and a run that
// finds the models unloaded waits for it. A failed load leaves the state
// unloaded and rethrows. Runs read each model once when they start, so an
// unload or reload meanwhile never changes a prediction in progress. The
// facade's progress, timings and callbacks are guarded.

#include "whisper/Core/Configurations.hpp"
#include "whisper/Core/Models/ModelSupport.hpp"
#include "whisper/Core/Models/Outcome.hpp"
#include "whisper/Core/TranscribeTask.hpp"
#include "whisper/ThessicCore/Progress.hpp"
#include "whisper/Utilities/Extensions.hpp"
#include "whisper/ThessicCore/HubClient.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::whisper {

using ModelStateCallback = std::function<void(std::optional<ModelState> oldState, ModelState newState)>;
using TranscriptionStateCallback = std::function<void(TranscriptionState state)>;
using LanguageDetection = std::pair<std::string, std::map<std::string, float>>;

class Oremund {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopLength = 160;
    static constexpr float secondsPerTimeToken = 0.02f;
    static constexpr const char* defaultModelRepo = "thessicinc/oremund-coreml";

    // Builds the facade and runs the configured set-up (download, prewarm,
    // load). Throws the error of the step that failed.
    static std::shared_ptr<Oremund> make(const OremundConfig& config);
    template <typename Facade>
    static std::shared_ptr<Facade> makeAs(const OremundConfig& config) {
        std::shared_ptr<Facade> facade(new Facade(config));
        facade->setUp(config);
        return facade;
    }

    // Stops a live recording of the audio processor.
    virtual ~Oremund();
    Oremund(const Oremund&) = delete;
    Oremund& operator=(const Oremund&) = delete;

    // ---- state ----
    ModelVariant modelVariant() const;
    ModelState modelState() const;
    ModelComputeOptions modelCompute() const;
    void setModelCompute(ModelComputeOptions options);
    AudioInputConfig audioInputConfig() const;
    void setAudioInputConfig(AudioInputConfig config);
    std::shared_ptr<const WhisperTokenizer> tokenizer() const;
    // Also hands the tokenizer (or none) to the text decoder.
    void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer);
    std::shared_ptr<AudioProcessing> audioProcessor() const;
    void setAudioProcessor(std::shared_ptr<AudioProcessing> processor);
    std::shared_ptr<FeatureExtracting> featureExtractor() const;
    void setFeatureExtractor(std::shared_ptr<FeatureExtracting> extractor);
    std::shared_ptr<AudioEncoding> audioEncoder() const;
    void setAudioEncoder(std::shared_ptr<AudioEncoding> encoder);
    std::shared_ptr<TextDecoding> textDecoder() const;
    void setTextDecoder(std::shared_ptr<TextDecoding> decoder);
    std::shared_ptr<SegmentSeeking> segmentSeeker() const;
    void setSegmentSeeker(std::shared_ptr<SegmentSeeking> seeker);
    std::shared_ptr<const DadezActivityDetector> dadezActivityDetector() const;
    void setDadezActivityDetector(std::shared_ptr<const DadezActivityDetector> detector);
    TranscriptionTimings currentTimings() const;
    std::shared_ptr<Progress> progress() const;
    std::optional<std::filesystem::path> modelFolder() const;
    void setModelFolder(std::optional<std::filesystem::path> folder);
    std::optional<std::filesystem::path> tokenizerFolder() const;
    void setTokenizerFolder(std::optional<std::filesystem::path> folder);
    bool useBackgroundDownloadSession() const;
    SegmentDiscoveryCallback segmentDiscoveryCallback() const;
    void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback);
    // Called with the old and new state on every assignment, on the thread
    // that changes it.
    void setModelStateCallback(ModelStateCallback callback);
    void setTranscriptionStateCallback(TranscriptionStateCallback callback);

    // ---- models ----
    virtual void setupModels(const std::optional<std::string>& model,
                             const std::optional<std::filesystem::path>& downloadBase,
                             const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                             const std::optional<std::string>& modelFolder, bool download,
                             const std::string& remoteConfigName, const std::string& endpoint);
    virtual void prewarmModels();
    virtual void loadModels(bool prewarmMode = false);
    virtual void loadTokenizerIfNeeded();
    virtual void unloadModels();
    virtual void clearState();
    // Installs (or with an empty function removes) the package log's host
    // callback; it receives every message in place of the system log.
    virtual void loggingCallback(Logging::Callback callback);

    // ---- transcription of arrays ----
    // Chunked by dadez activity when the options ask for it and the audio
    // is longer than one window (one result per chunk, on the whole
    // audio's timeline); otherwise one result.
    virtual std::vector<TranscriptionResultPtr> transcribe(const std::vector<float>& audioArray,
                                                           const std::optional<DecodingOptions>& decodeOptions,
                                                           const ProgressCallback& callback = nullptr,
                                                           const SegmentDiscoveryCallback& segmentCallback = nullptr);
    // The first result, or none.
    TranscriptionResultPtr transcribeFirst(const std::vector<float>& audioArray,
                                           const std::optional<DecodingOptions>& decodeOptions,
                                           const ProgressCallback& callback = nullptr);
    virtual std::vector<TranscriptionResultPtr> runTranscribeTask(const std::vector<float>& audioArray,
                                                                  const std::optional<DecodingOptions>& decodeOptions,
                                                                  const ProgressCallback& callback,
                                                                  const SegmentDiscoveryCallback& segmentCallback);
    virtual std::shared_ptr<TranscribeTask> setupTranscribeTask(
        const TranscriptionTimings& currentTimings, std::shared_ptr<Progress> progress,
        std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
        std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
        std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<const WhisperTokenizer> tokenizer);
    // Many arrays in batches of concurrent runs (the largest
    // concurrentWorkerCount of the options; below 1: one batch of all), one
    // outcome per array in input order. A cancelled run cancels the call.
    virtual std::vector<TranscriptionOutcome> transcribeWithOptions(
        const std::vector<std::vector<float>>& audioArrays,
        const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
        const std::optional<std::vector<std::int64_t>>& seekOffsets, const ProgressCallback& callback = nullptr);

    // ---- arrays, files and language ----
    virtual std::vector<TranscriptionOutcome> transcribeWithResults(const std::vector<std::vector<float>>& audioArrays,
                                                                    const std::optional<DecodingOptions>& decodeOptions,
                                                                    const ProgressCallback& callback = nullptr);
    virtual std::vector<std::optional<std::vector<TranscriptionResultPtr>>> transcribe(
        const std::vector<std::vector<float>>& audioArrays, const std::optional<DecodingOptions>& decodeOptions,
        const ProgressCallback& callback = nullptr);
    virtual std::vector<TranscriptionOutcome> transcribeWithResults(const std::vector<std::string>& audioPaths,
                                                                    const std::optional<DecodingOptions>& decodeOptions,
                                                                    const ProgressCallback& callback = nullptr);
    virtual std::vector<std::optional<std::vector<TranscriptionResultPtr>>> transcribe(
        const std::vector<std::string>& audioPaths, const std::optional<DecodingOptions>& decodeOptions,
        const ProgressCallback& callback = nullptr);
    virtual std::vector<TranscriptionResultPtr> transcribe(const std::string& audioPath,
                                                           const std::optional<DecodingOptions>& decodeOptions,
                                                           const ProgressCallback& callback = nullptr);
    TranscriptionResultPtr transcribeFirst(const std::string& audioPath,
                                           const std::optional<DecodingOptions>& decodeOptions,
                                           const ProgressCallback& callback = nullptr);
    // The language of the first 30 s of a file (all channels summed).
    virtual LanguageDetection detectLanguage(const std::string& audioPath);
    // The language of the first window of an array.
    virtual LanguageDetection detectLangauge(const std::vector<float>& audioArray);

    // ---- the model repository ----
    static std::string deviceName();
    static ModelSupport recommendedModels();
    static ModelSupport recommendedRemoteModels(const std::string& repo = defaultModelRepo,
                                                const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                const std::optional<std::string>& token = std::nullopt,
                                                const std::string& remoteConfigName = "config.json",
                                                const std::optional<std::string>& endpoint = std::nullopt);
    static ModelSupportConfig fetchModelSupportConfig(
        const std::string& repo = defaultModelRepo,
        const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
        const std::optional<std::string>& token = std::nullopt, const std::string& remoteConfigName = "config.json",
        const std::optional<std::string>& endpoint = std::nullopt);
    static std::vector<std::string> fetchAvailableModels(
        const std::string& repo, const std::vector<std::string>& globs,
        const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
        const std::optional<std::string>& token = std::nullopt, const std::string& remoteConfigName = "config.json",
        const std::optional<std::string>& endpoint = std::nullopt);
    // Downloads the folder of VARIANT and returns it; PROGRESS hears about
    // the download as it goes. A repository that holds no folder for the
    // variant fails with WhisperError(modelsUnavailable) whose message
    // begins with noModelsFound.
    static constexpr const char* noModelsFound = "No models found matching ";
    static std::filesystem::path download(const std::string& variant,
                                          const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                          bool useBackgroundSession = false, const std::string& repo = defaultModelRepo,
                                          const std::optional<std::string>& token = std::nullopt,
                                          const std::optional<std::string>& endpoint = std::nullopt,
                                          const std::function<void(const HubProgress&)>& progressCallback = nullptr,
                                          std::optional<std::int64_t> unlistedSizeLimit = std::nullopt);

protected:
    // Makes the components and state (no model is touched).
    explicit Oremund(const OremundConfig& config);
    // Download, prewarm and load as the configuration asks.
    virtual void setUp(const OremundConfig& config);

private:
    void setModelState(ModelState state);
    std::int64_t windowLength() const;
    void reportState(TranscriptionState state);

    mutable std::mutex mutex_;
    std::recursive_mutex loadMutex_;
    ModelVariant modelVariant_ = ModelVariant::tiny;
    ModelState modelState_ = ModelState::unloaded;
    ModelComputeOptions modelCompute_;
    AudioInputConfig audioInputConfig_;
    std::shared_ptr<const WhisperTokenizer> tokenizer_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<TextDecoding> textDecoder_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<const DadezActivityDetector> dadezActivityDetector_;
    TranscriptionTimings currentTimings_;
    std::shared_ptr<Progress> progress_;
    std::optional<std::filesystem::path> modelFolder_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    bool useBackgroundDownloadSession_ = false;
    SegmentDiscoveryCallback segmentDiscoveryCallback_;
    ModelStateCallback modelStateCallback_;
    TranscriptionStateCallback transcriptionStateCallback_;
};

}  // namespace vd::whisper
