/*
 * Holds the replaceable stages of a speech transcription pipeline and brings their models from a
 * folder or download to a loaded state. Setup first settles the model folder, an optional prewarm
 * pass follows, and the real load ends by choosing a tokenizer from the dimensions of the loaded
 * models. Two locks divide the work: mutex_ guards the fields and is held briefly, while
 * loadMutex_ is held for a whole load or unload so that these never overlap. Callbacks are copied
 * under mutex_ and called after it is released. Stage durations gather in currentTimings_ until
 * the state is cleared.
 */
#include "whisper/Core/Oremund.hpp"

#include "platform/exec/CancelToken.hpp"

#include "whisper/Core/Audio/AudioProcessor.hpp"
#include "whisper/Core/Models/Constants.hpp"
#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/ModelUtilities.hpp"
#include "whisper/ThessicCore/Stopwatch.hpp"
#include "whisper/ThessicCore/HubLayout.hpp"
#include "whisper/Utilities/ModelUtilities.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include <cstdio>

namespace vd::whisper {

namespace fs = std::filesystem;

namespace {

bool fileExists(const fs::path& path) {
    std::error_code error;
    // The overload with an error code does not throw for a failed lookup, such as a folder that
    // cannot be read; the path then counts as absent and callers raise their own error.
    return fs::exists(path, error);
}

}  // namespace

std::shared_ptr<Oremund> Oremund::make(const OremundConfig& config) { return makeAs<Oremund>(config); }

// Each stage missing from the config gets a default implementation, except the activity detector,
// which may stay null. The tokenizer folder falls back to the download base. No model is located
// or loaded here; setUp does that.
Oremund::Oremund(const OremundConfig& config)
    : modelCompute_(config.computeOptions.value_or(ModelComputeOptions::defaults())),
      audioInputConfig_(config.audioInputConfig.value_or(AudioInputConfig::defaults())),
      audioProcessor_(config.audioProcessor ? config.audioProcessor : std::make_shared<AudioProcessor>()),
      featureExtractor_(config.featureExtractor ? config.featureExtractor : std::make_shared<FeatureExtractor>()),
      audioEncoder_(config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>()),
      textDecoder_(config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>()),
      segmentSeeker_(config.segmentSeeker ? config.segmentSeeker : std::make_shared<SegmentSeeker>()),
      dadezActivityDetector_(config.dadezActivityDetector),
      progress_(Progress::make()),
      tokenizerFolder_(config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase),
      useBackgroundDownloadSession_(config.useBackgroundDownloadSession) {
    // Filters go to whichever decoder was chosen above, supplied or default, and an absent list
    // leaves the decoder's own filters alone.
    if (config.logitsFilters) textDecoder_->setLogitsFilters(*config.logitsFilters);
    // The logger is a shared object, so the level set by the newest instance applies to the others
    // as well.
    Logging::shared().setLogLevel(config.verbose ? config.logLevel : Logging::LogLevel::none);
}

void Oremund::setUp(const OremundConfig& config) {
    // This must run first, because both passes below read the model folder that it sets.
    setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken, config.modelFolder,
                config.download, std::string(Constants::defaultRemoteConfigName),
                config.modelEndpoint.value_or(Constants::defaultRemoteEndpoint()));
    // Prewarming comes before loading so that its duration is already recorded when the load adds
    // it to the total.
    if (config.prewarm.value_or(false)) {
        Logging::info("Prewarming models...");
        prewarmModels();
    }
    // With no explicit choice, models load at once only if the config names a folder. A config
    // that merely downloads a model leaves it on disk until loadModels is called.
    if (config.load.value_or(config.modelFolder.has_value())) {
        Logging::info("Loading models...");
        loadModels(false);
    }
}

Oremund::~Oremund() {
    // The processor can be replaced through its setter, even by null, hence the check.
    if (audioProcessor_) audioProcessor_->stopRecording();
}

// ---- state ----

ModelVariant Oremund::modelVariant() const {
    std::lock_guard guard(mutex_);
    return modelVariant_;
}

ModelState Oremund::modelState() const {
    std::lock_guard guard(mutex_);
    return modelState_;
}

// The old state is read and the new one stored under one lock, so the pair passed to the callback
// describes one actual transition.
void Oremund::setModelState(ModelState state) {
    ModelStateCallback callback;
    ModelState old;
    {
        std::lock_guard guard(mutex_);
        old = modelState_;
        modelState_ = state;
        callback = modelStateCallback_;
    }
    // Called without mutex_, so the callback can use the accessors of this object, which take that
    // lock themselves. During a load or unload loadMutex_ is still held and the callback runs on
    // the loading thread, so a slow callback lengthens the load.
    if (callback) callback(old, state);
}

ModelComputeOptions Oremund::modelCompute() const {
    std::lock_guard guard(mutex_);
    return modelCompute_;
}
void Oremund::setModelCompute(ModelComputeOptions options) {
    std::lock_guard guard(mutex_);
    modelCompute_ = options;
}
AudioInputConfig Oremund::audioInputConfig() const {
    std::lock_guard guard(mutex_);
    return audioInputConfig_;
}
void Oremund::setAudioInputConfig(AudioInputConfig config) {
    std::lock_guard guard(mutex_);
    audioInputConfig_ = std::move(config);
}
std::shared_ptr<const WhisperTokenizer> Oremund::tokenizer() const {
    std::lock_guard guard(mutex_);
    return tokenizer_;
}
// The facade and the decoder each hold the tokenizer, and this keeps the two in step. The decoder
// is called after the lock is released, through a shared pointer that keeps it alive if another
// thread replaces it meanwhile.
void Oremund::setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) {
    std::shared_ptr<TextDecoding> decoder;
    {
        std::lock_guard guard(mutex_);
        tokenizer_ = tokenizer;
        decoder = textDecoder_;
    }
    decoder->setTokenizer(std::move(tokenizer));
}
// Like the other stage getters, this returns a shared pointer, so a caller can go on using the
// stage after a setter has swapped it out.
std::shared_ptr<AudioProcessing> Oremund::audioProcessor() const {
    std::lock_guard guard(mutex_);
    return audioProcessor_;
}
void Oremund::setAudioProcessor(std::shared_ptr<AudioProcessing> processor) {
    std::lock_guard guard(mutex_);
    audioProcessor_ = std::move(processor);
}
std::shared_ptr<FeatureExtracting> Oremund::featureExtractor() const {
    std::lock_guard guard(mutex_);
    return featureExtractor_;
}
void Oremund::setFeatureExtractor(std::shared_ptr<FeatureExtracting> extractor) {
    std::lock_guard guard(mutex_);
    featureExtractor_ = std::move(extractor);
}
std::shared_ptr<AudioEncoding> Oremund::audioEncoder() const {
    std::lock_guard guard(mutex_);
    return audioEncoder_;
}
void Oremund::setAudioEncoder(std::shared_ptr<AudioEncoding> encoder) {
    std::lock_guard guard(mutex_);
    audioEncoder_ = std::move(encoder);
}
std::shared_ptr<TextDecoding> Oremund::textDecoder() const {
    std::lock_guard guard(mutex_);
    return textDecoder_;
}
void Oremund::setTextDecoder(std::shared_ptr<TextDecoding> decoder) {
    std::lock_guard guard(mutex_);
    textDecoder_ = std::move(decoder);
}
std::shared_ptr<SegmentSeeking> Oremund::segmentSeeker() const {
    std::lock_guard guard(mutex_);
    return segmentSeeker_;
}
void Oremund::setSegmentSeeker(std::shared_ptr<SegmentSeeking> seeker) {
    std::lock_guard guard(mutex_);
    segmentSeeker_ = std::move(seeker);
}
std::shared_ptr<const DadezActivityDetector> Oremund::dadezActivityDetector() const {
    std::lock_guard guard(mutex_);
    return dadezActivityDetector_;
}
void Oremund::setDadezActivityDetector(std::shared_ptr<const DadezActivityDetector> detector) {
    std::lock_guard guard(mutex_);
    dadezActivityDetector_ = std::move(detector);
}
// A copy of the whole record taken under the lock, so later updates do not show up in it.
TranscriptionTimings Oremund::currentTimings() const {
    std::lock_guard guard(mutex_);
    return currentTimings_;
}
std::shared_ptr<Progress> Oremund::progress() const {
    std::lock_guard guard(mutex_);
    return progress_;
}
std::optional<fs::path> Oremund::modelFolder() const {
    std::lock_guard guard(mutex_);
    return modelFolder_;
}
void Oremund::setModelFolder(std::optional<fs::path> folder) {
    std::lock_guard guard(mutex_);
    modelFolder_ = std::move(folder);
}
std::optional<fs::path> Oremund::tokenizerFolder() const {
    std::lock_guard guard(mutex_);
    return tokenizerFolder_;
}
void Oremund::setTokenizerFolder(std::optional<fs::path> folder) {
    std::lock_guard guard(mutex_);
    tokenizerFolder_ = std::move(folder);
}
bool Oremund::useBackgroundDownloadSession() const {
    std::lock_guard guard(mutex_);
    return useBackgroundDownloadSession_;
}
SegmentDiscoveryCallback Oremund::segmentDiscoveryCallback() const {
    std::lock_guard guard(mutex_);
    return segmentDiscoveryCallback_;
}
void Oremund::setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback) {
    std::lock_guard guard(mutex_);
    segmentDiscoveryCallback_ = std::move(callback);
}
void Oremund::setModelStateCallback(ModelStateCallback callback) {
    std::lock_guard guard(mutex_);
    modelStateCallback_ = std::move(callback);
}
void Oremund::setTranscriptionStateCallback(TranscriptionStateCallback callback) {
    std::lock_guard guard(mutex_);
    transcriptionStateCallback_ = std::move(callback);
}

// Same pattern as setModelState: copy under the lock, call outside it.
void Oremund::reportState(TranscriptionState state) {
    TranscriptionStateCallback callback;
    {
        std::lock_guard guard(mutex_);
        callback = transcriptionStateCallback_;
    }
    if (callback) callback(state);
}

std::int64_t Oremund::windowLength() const {
    // An extractor that reports no window size, leaves the default window length in effect.
    return featureExtractor()->windowSamples().value_or(Constants::defaultWindowSamples);
}

// ---- models ----

void Oremund::setupModels(const std::optional<std::string>& model, const std::optional<fs::path>& downloadBase,
                          const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                          const std::optional<std::string>& folder, bool download, const std::string& remoteConfigName,
                          const std::string& endpoint) {
    // A given folder wins over model name, repo and download flag. Its contents are not checked
    // here; loadModels does that and throws if a model is missing.
    if (folder) {
        setModelFolder(fs::path(*folder));
        return;
    }
    // Without folder or download the model folder stays as it was. If it was never set, a later
    // loadModels throws modelsUnavailable.
    if (!download) return;
    const std::string repo = modelRepo.value_or(defaultModelRepo);
    try {
        std::string variant;
        if (model) {
            variant = *model;
        } else {
            // With no model named, the support config of the repo picks the default model for this
            // hardware.
            const auto config = fetchModelSupportConfig(repo, downloadBase, modelToken, remoteConfigName, endpoint);
            variant = config.modelSupport(deviceName()).defaultModel;
        }
        setModelFolder(
            Oremund::download(variant, downloadBase, useBackgroundDownloadSession(), repo, modelToken, endpoint));
    } catch (const vd::exec::CancelledError&) {
        // This handler has to come first, so that a cancelled download reaches the caller as a
        // cancellation and is not reworded as a missing model.
        throw;
    } catch (const std::exception& e) {
        // Other standard exceptions, network failures included, surface as one error type with the
        // original message kept at the end.
        throw WhisperError::modelsUnavailable(
            std::string("Model not found. Please check the model or repo name and try again.\nError: ") + e.what());
    }
}

void Oremund::prewarmModels() { loadModels(true); }

// Runs in two modes over the same steps. A prewarm pass hands the flag to each model, records its
// times as specialization times and stops before the tokenizer; a normal pass records load times
// and ends in the loaded state.
void Oremund::loadModels(bool prewarmMode) {
    // Held to the end, so a second load or an unload waits for this one. The field lock is taken
    // only for short moments inside, which keeps the accessors responsive during a long load.
    std::lock_guard loadGuard(loadMutex_);
    setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
    const auto start = StageClock::now();
    try {
        const auto folder = modelFolder();
        if (!folder) throw WhisperError::modelsUnavailable("Model folder is not set.");
        Logging::debug("Loading models from " + folder->string() +
                       " with prewarmMode: " + (prewarmMode ? "true" : "false"));
        const fs::path melURL = ModelUtilities::detectModelURL(*folder, "MelSpectrogram");
        const fs::path encoderURL = ModelUtilities::detectModelURL(*folder, "AudioEncoder");
        const fs::path decoderURL = ModelUtilities::detectModelURL(*folder, "TextDecoder");
        const fs::path prefillURL = ModelUtilities::detectModelURL(*folder, "TextDecoderContextPrefill");
        // The prefill model is not in this list because it is optional; it is looked for
        // separately below.
        for (const auto& url : {melURL, encoderURL, decoderURL})
            if (!fileExists(url)) throw WhisperError::modelsUnavailable("Model file not found at " + url.string());

        // Options and stages are read once here, so a setter called during the load does not
        // change what this pass works on.
        const auto compute = modelCompute();
        const auto extractor = featureExtractor();
        const auto encoder = audioEncoder();
        const auto decoder = textDecoder();
        // A custom stage that is not a WhisperMLModel has nothing to load from these files and is
        // passed over. The same test guards the decoder and the encoder.
        if (auto* model = dynamic_cast<WhisperMLModel*>(extractor.get())) {
            Logging::debug("Loading feature extractor");
            model->setThreadCount(compute.threadCount);
            model->loadModel(melURL, compute.melCompute, prewarmMode);
            Logging::debug("Loaded feature extractor");
        }
        if (fileExists(prefillURL)) {
            Logging::debug("Loading text decoder prefill data");
            decoder->setPrefillData(std::make_shared<TextDecoderContextPrefill>());
            // The prefill object is read back from the decoder, since a decoder is free not to
            // offer one; in that case nothing is loaded.
            if (auto prefill = decoder->prefillData())
                prefill->loadModel(prefillURL, compute.prefillCompute, prewarmMode);
            Logging::debug("Loaded text decoder prefill data");
        }
        if (auto* model = dynamic_cast<WhisperMLModel*>(decoder.get())) {
            Logging::debug("Loading text decoder");
            const auto decoderStart = StageClock::now();
            model->setThreadCount(compute.threadCount);
            model->loadModel(decoderURL, compute.textDecoderCompute, prewarmMode);
            const double elapsed = secondsSince(decoderStart);
            {
                // The lock covers only the assignment. Holding it across loadModel would block
                // each getter for the length of the load.
                std::lock_guard guard(mutex_);
                (prewarmMode ? currentTimings_.decoderSpecializationTime : currentTimings_.decoderLoadTime) = elapsed;
            }
            Logging::debug("Loaded text decoder in " + formatted("%.2f", elapsed) + "s");
        }
        if (auto* model = dynamic_cast<WhisperMLModel*>(encoder.get())) {
            Logging::debug("Loading audio encoder");
            const auto encoderStart = StageClock::now();
            model->setThreadCount(compute.threadCount);
            model->loadModel(encoderURL, compute.audioEncoderCompute, prewarmMode);
            const double elapsed = secondsSince(encoderStart);
            {
                std::lock_guard guard(mutex_);
                (prewarmMode ? currentTimings_.encoderSpecializationTime : currentTimings_.encoderLoadTime) = elapsed;
            }
            Logging::debug("Loaded audio encoder in " + formatted("%.2f", elapsed) + "s");
        }
        if (prewarmMode) {
            // The state changes before the lock is taken, because setModelState locks mutex_
            // itself.
            setModelState(ModelState::prewarmed);
            std::lock_guard guard(mutex_);
            currentTimings_.prewarmLoadTime = secondsSince(start);
            return;
        }
        // This has to follow the decoder and encoder loads, since the tokenizer is chosen by the
        // output sizes those models report.
        loadTokenizerIfNeeded();
        setModelState(ModelState::loaded);
        double loading = 0;
        {
            std::lock_guard guard(mutex_);
            // The total includes an earlier prewarm: 4 s of prewarming and 2 s of loading are
            // reported as 6.00 s. Without a prewarm that term is zero.
            currentTimings_.modelLoading = secondsSince(start) + currentTimings_.prewarmLoadTime;
            loading = currentTimings_.modelLoading;
        }
        Logging::info("Loaded models for whisper size: " + std::string(description(modelVariant())) + " in " +
                      formatted("%.2f", loading) + "s");
    } catch (...) {
        // A failed load never leaves the facade half loaded and "loading".
        setModelState(ModelState::unloaded);
        // The original exception passes on unchanged after the state callback has seen the
        // unloaded state.
        throw;
    }
}

void Oremund::loadTokenizerIfNeeded() {
    // A tokenizer set by the caller or kept from an earlier load is reused.
    if (tokenizer()) {
        Logging::debug("Tokenizer already exists on Oremund, skipping load");
        return;
    }
    const auto decoder = textDecoder();
    const auto logitsDim = decoder->logitsSize();
    const auto encoderDim = audioEncoder()->embedSize();
    // Both sizes are needed to tell the variants apart, and either is absent when its stage cannot
    // report it.
    if (!logitsDim || !encoderDim) throw WhisperError::tokenizerUnavailable();
    // Only a logits size of 51864 marks a model as not multilingual; 51865, 51866 and sizes
    // unknown to this code count as multilingual.
    decoder->setModelMultilingual(*logitsDim != 51864);
    const ModelVariant variant = ModelUtilities::detectVariant(*logitsDim, *encoderDim);
    {
        std::lock_guard guard(mutex_);
        modelVariant_ = variant;
    }
    Logging::debug("Loading tokenizer for " + std::string(description(variant)));
    const auto start = StageClock::now();
    const auto folder = modelFolder();
    std::shared_ptr<WhisperTokenizer> loaded;
    const bool knownVocabulary = *logitsDim == 51864 || *logitsDim == 51865 || *logitsDim == 51866;
    if (!knownVocabulary) {
        // A vocabulary of another size is no Whisper variant's: only the
        // tokenizer that came with the model can read it.
        if (!folder || !fileExists(*folder / "tokenizer.json")) throw WhisperError::tokenizerUnavailable();
        loaded = ModelUtilities::loadLocalTokenizer(*folder);
    } else {
        std::vector<fs::path> searchPaths;
        if (folder) {
            // The model folder itself is searched as well as the place inside it where a repo of
            // the variant's tokenizer name would lie.
            searchPaths.push_back(*folder);
            searchPaths.push_back(
                HubLayout::localRepoFolder(*folder, ModelUtilities::tokenizerNameForVariant(variant)));
        }
        loaded = ModelUtilities::loadTokenizer(variant, tokenizerFolder(), searchPaths, useBackgroundDownloadSession());
    }
    const double elapsed = secondsSince(start);
    {
        std::lock_guard guard(mutex_);
        currentTimings_.tokenizerLoadTime = elapsed;
    }
    // Called with mutex_ released, because setTokenizer takes it. From here on the decoder has the
    // tokenizer too.
    setTokenizer(std::move(loaded));
    Logging::debug("Loaded tokenizer in " + formatted("%.2f", elapsed) + "s");
}

// Waits for a running load, then unloads the stages that are WhisperMLModel objects. The stage
// objects and the tokenizer stay in place, so a later loadModels can fill the same objects again
// and skips the tokenizer step.
void Oremund::unloadModels() {
    std::lock_guard loadGuard(loadMutex_);
    setModelState(ModelState::unloading);
    if (auto* model = dynamic_cast<WhisperMLModel*>(featureExtractor().get())) model->unloadModel();
    if (auto* model = dynamic_cast<WhisperMLModel*>(audioEncoder().get())) model->unloadModel();
    if (auto* model = dynamic_cast<WhisperMLModel*>(textDecoder().get())) model->unloadModel();
    setModelState(ModelState::unloaded);
    Logging::info("Unloaded all models");
}

void Oremund::clearState() {
    // Recording stops before the lock is taken: audioProcessor() needs mutex_ itself, and stopping
    // may take a while.
    audioProcessor()->stopRecording();
    std::lock_guard guard(mutex_);
    // Load and prewarm times are reset along with the rest, so a load after this no longer adds an
    // earlier prewarm. Models, tokenizer and model state are left alone.
    currentTimings_ = TranscriptionTimings{};
}

// The callback goes to the shared logger and so receives messages from each instance, not from
// one.
void Oremund::loggingCallback(Logging::Callback callback) { Logging::shared().setLoggingCallback(std::move(callback)); }

// The hardware model name is the key by which setupModels looks up the default model for this
// machine.
std::string Oremund::deviceName() { return ProcessInfo::hwModel(); }

}  // namespace vd::whisper
