/*
 * Keeps one table of recognisers and one of streaming engines, both keyed by audio source, and
 * fills an entry when it is first asked for. A new recogniser goes through a fixed order: the
 * shared model set is loaded if needed and installed, recognition is started, and only then is the
 * recogniser entered in its table. Engines take no part in the shared set, since the engine maker
 * loads their models. One lock covers the whole of each call, so a slow download or load holds up
 * the other calls on the session.
 */
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

namespace vd::speech {

namespace {

std::string sourceName(AudioSource source) { return source == AudioSource::microphone ? "microphone" : "system"; }

}  // namespace

// An empty function argument selects the default below. Nothing is fetched here; the functions run
// on the first load or creation.
SlidingWindowAsrSession::SlidingWindowAsrSession(ModelSetLoader loader, EngineMaker engineMaker)
    : loader_(std::move(loader)), engineMaker_(std::move(engineMaker)) {
    if (!loader_) {
        loader_ = [] {
            // Version, precision and compute units are the same in both calls, so the set loaded
            // is the one just fetched.
            const auto folder =
                AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                    vd::ml::ComputeUnits::cpuAndNeuralEngine);
            return AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                   vd::ml::ComputeUnits::cpuAndNeuralEngine);
        };
    }
    if (!engineMaker_) {
        engineMaker_ = [](unified::StreamingModelVariant variant) {
            // Models are loaded before the engine is handed out, so an engine whose load throws
            // never reaches engines_.
            std::shared_ptr<StreamingAsrManager> engine = variant.createManager();
            engine->loadModels();
            return engine;
        };
    }
    logger_.info("Created new SlidingWindowAsrSession");
}

SlidingWindowAsrSession::~SlidingWindowAsrSession() = default;

bool SlidingWindowAsrSession::modelsLoaded() const {
    std::lock_guard guard(lock_);
    return loadedModels_.has_value();
}

void SlidingWindowAsrSession::loadModels() {
    // createStream() calls this with lock_ already held; that works only because the mutex is
    // recursive.
    std::lock_guard guard(lock_);
    if (loadedModels_) {
        logger_.info("Models already loaded, skipping initialization");
        return;
    }
    logger_.info("Loading ASR models for session...");
    // A loader that throws leaves loadedModels_ empty, so the next call tries again.
    loadedModels_ = loader_();
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
    std::lock_guard guard(lock_);
    if (const auto it = streams_.find(source); it != streams_.end()) {
        logger_.warning("Stream already exists for source: " + sourceName(source) + ". Returning existing stream.");
        return it->second;
    }
    if (!loadedModels_) loadModels();
    if (!loadedModels_) throw SlidingWindowAsrError::modelsNotLoaded();
    logger_.info("Creating new stream for source: " + sourceName(source));
    auto stream = std::make_shared<SlidingWindowAsrManager>(config);
    stream->loadModels(*loadedModels_);
    stream->startStreaming(source);
    // Entered last: when loading or starting throws, the table has no entry and a later call
    // begins afresh.
    streams_[source] = stream;
    return stream;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard guard(lock_);
    const auto it = streams_.find(source);
    return it == streams_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard guard(lock_);
    // Only the table's reference is dropped and nothing is cancelled here; a caller still holding
    // the recogniser keeps it alive.
    if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + sourceName(source));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard guard(lock_);
    // A copy: the caller can walk it without the lock, but it does not follow later changes to the
    // table.
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(unified::StreamingModelVariant variant,
                                                                           AudioSource source) {
    std::lock_guard guard(lock_);
    // The key is the source alone, so VARIANT is ignored while the source has an engine.
    if (const auto it = engines_.find(source); it != engines_.end()) {
        logger_.warning("Engine already exists for source: " + sourceName(source) + ". Returning existing engine.");
        return it->second;
    }
    logger_.info("Creating " + std::string(variant.displayName()) + " engine for source: " + sourceName(source));
    auto engine = engineMaker_(variant);
    engines_[source] = engine;
    return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard guard(lock_);
    const auto it = engines_.find(source);
    return it == engines_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard guard(lock_);
    if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + sourceName(source));
}

void SlidingWindowAsrSession::cleanup() noexcept {
    std::lock_guard guard(lock_);
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    for (const auto& [source, stream] : streams_) {
        // Caught per stream, so one failure does not keep the remaining streams from being
        // cancelled.
        try {
            stream->cancel();
        } catch (...) {
            // Cancelling only stops the stream's task; nothing to report.
        }
        logger_.info("Cancelled stream for source: " + sourceName(source));
    }
    for (const auto& [source, engine] : engines_) {
        try {
            engine->reset();
        } catch (...) {
            // A failing reset is dropped: cleanup never fails.
        }
        logger_.info("Reset engine for source: " + sourceName(source));
    }
    streams_.clear();
    engines_.clear();
    // The next createStream() finds no set and loads one again, so the session stays usable.
    loadedModels_.reset();
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace vd::speech
