/*
 * Owns the loaded speech engine and turns a whole text into one stretch of audio. initialize loads
 * the models and the character table and hands over a finished engine; synthesize then splits the
 * text into chunks, runs the synthesizer on them in order and joins the results with silence.
 * Synthesis needs a ready engine and otherwise fails with notInitialized. The engine lives in a
 * ManagerLife holder, through which loading, serving and unloading all pass.
 */
#include <cmath>
#include <cstdio>

#include "platform/paths/Files.hpp"
#include "platform/text/CFormat.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3Assets.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "speech/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3Text.hpp"
#include "speech/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Manager.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// Pauses longer than a latent may be are refused rather than allocated.
constexpr std::int64_t kMaxPauseSamples = std::int64_t{1} << 28;

// trunc(SECONDS x RATE) zero samples, none for 0 or less; inferenceFailed
// for a value that gives no usable count (not finite, or longer than
// kMaxPauseSamples).
std::size_t pauseSamples(float seconds, int rate) {
    // The limit is a power of two and therefore exact as a float. Testing for a finite product
    // first also catches a NaN, which the size comparison alone would let through.
    const float product = seconds * static_cast<float>(rate);
    if (!std::isfinite(product) || product >= static_cast<float>(kMaxPauseSamples)) {
        const std::string text = vd::text::formatC("%g", static_cast<double>(seconds));
        throw Supertonic3Error::inferenceFailed("silence", std::string("silence duration ") + text +
                                                               " s gives no usable sample count at " +
                                                               std::to_string(rate) + " Hz");
    }
    // Converting a negative float to an unsigned type is undefined, so anything below one sample
    // returns 0 without a cast. At 44100 Hz, 0.05 s gives 2205 samples.
    return product >= 1.0f ? static_cast<std::size_t>(product) : 0;
}

}  // namespace

// The loaded engine: the store and the synthesizer that runs its models.
struct Supertonic3Engine {
    // Shared with the synthesizer, and kept here as well because synthesize reads the sample rate
    // from its config.
    std::shared_ptr<Supertonic3ModelStore> store;
    std::unique_ptr<Supertonic3Synthesizer> synthesizer;
};

struct Supertonic3Manager::Impl {
    // Kept for the manager's whole life, since initialize builds its store from them.
    Options options;
    AppLogger logger{"Supertonic3Manager"};
    ManagerLife<Supertonic3Engine> engine;
};

Supertonic3Manager::Supertonic3Manager(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

Supertonic3Manager::~Supertonic3Manager() = default;

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                          vd::ml::ComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator) {
    Options options;
    options.directory = std::move(cacheDirectory);
    options.computeUnits = computeUnits;
    options.vectorEstimator = vectorEstimator;
    auto manager = std::make_unique<Supertonic3Manager>(std::move(options));
    // If loading throws, the manager is destroyed on the way out and the caller gets the error,
    // not a manager that is not ready.
    manager->initialize();
    return manager;
}

void Supertonic3Manager::initialize(const vd::exec::CancelToken& cancel) {
    Impl& m = *impl_;
    m.engine.prepare([&] {
        // A store whose load failed is never reused: its half-loaded models
        // would pass for ready.
        auto store = std::make_shared<Supertonic3ModelStore>(m.options.directory, m.options.computeUnits,
                                                             m.options.vectorEstimator, m.options.modelLoader);
        // The models load before the character table is read from the path the store gives.
        // Cancelling or failing here leaves the function before an engine exists.
        store->loadIfNeeded(cancel);
        std::vector<std::int64_t> indexer;
        // Errors already in the engine's own terms pass unchanged; others, such as a failed file
        // read, are reported as a failure to load the indexer.
        try {
            indexer = parseSupertonic3UnicodeIndexer(vd::paths::readFile(store->unicodeIndexerURL()));
        } catch (const Supertonic3Error&) {
            throw;
        } catch (const std::exception& e) {
            throw Supertonic3Error::unicodeIndexerLoadFailed(e.what());
        }
        // The store is moved into the engine first, so the synthesizer must take its reference
        // from engine.store; the local pointer is empty from here on.
        Supertonic3Engine engine{std::move(store), nullptr};
        engine.synthesizer =
            std::make_unique<Supertonic3Synthesizer>(engine.store, Supertonic3UnicodeProcessor(std::move(indexer)));
        m.logger.info("Supertonic-3 ready (compute units: " +
                      std::string(vd::ml::computeUnitsName(m.options.computeUnits)) + ")");
        return engine;
    });
}

bool Supertonic3Manager::isAvailable() const { return impl_->engine.isReady(); }

// The synthesizer holds the store's only other reference: both go, and
// the models with them.
void Supertonic3Manager::cleanup() { impl_->engine.unload(); }

Supertonic3Manager::Synthesis Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                             const Supertonic3DadezStyle& style, int totalSteps,
                                                             float speed, float silenceDuration,
                                                             const vd::exec::CancelToken& cancel) {
    // Checked on the whole text before the engine is touched, so an oversized input is refused
    // with textTooLong even when nothing is loaded.
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw Supertonic3Error::textTooLong(*tooLong);
    return impl_->engine.serveReady(
        [&](Supertonic3Engine& engine) {
            // The limit is 57 for Korean and Japanese and 70 for any other code, including one
            // that is not in the language table.
            const auto chunks = Supertonic3TextChunker::chunk(text, Supertonic3Constants::maxChunkLength(language));
            if (chunks.empty()) throw Supertonic3Error::emptyText();
            // Worked out before the first chunk runs, so an unusable silence value fails at once,
            // even for a text of one chunk that would need no pause.
            const std::size_t pause = pauseSamples(silenceDuration, engine.store->config().ae.sampleRate);
            Synthesis out;
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                // infer checks the token only between estimator steps, so this check stops a
                // cancelled request before the next chunk's duration and encoder models run.
                cancel.throwIfCancelled();
                auto part = engine.synthesizer->infer(chunks[i], language, style, totalSteps, speed, cancel);
                // Silence goes only between chunks, not before the first or after the last. Three
                // chunks with 0.05 s at 44100 Hz get two pauses, 4410 zero samples in all, and 0.1
                // s is added to the duration.
                if (i > 0) {
                    out.samples.resize(out.samples.size() + pause, 0.0f);
                    out.duration += silenceDuration;
                }
                out.samples.insert(out.samples.end(), part.samples.begin(), part.samples.end());
                out.duration += part.duration;
            }
            return out;
        },
        [] { return Supertonic3Error::notInitialized(); });
}

// Uses neither the engine nor the options, so a style can be fetched before initialize; the
// directory must therefore be passed in.
Supertonic3DadezStyle Supertonic3Manager::loadDadezStyle(
    Supertonic3Dadez dadez, const std::optional<fs::path>& directory,
    const std::function<void(const DownloadProgress&)>& progressHandler, const vd::exec::CancelToken& cancel) {
    return Supertonic3ResourceDownloader::loadDadezStyle(dadez, directory, progressHandler, cancel);
}

}  // namespace vd::speech
