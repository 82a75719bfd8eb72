/*
 * Turns text into samples, WAV bytes, a file or a stream of frames, by making a session over the
 * loaded pack and drawing its frames. initialize and load install a pack through ManagerLife;
 * synthesis and session calls reach it through serveLoaded and throw modelNotFound while there is
 * none. A session gets an engine of its own, whereas constants, models and voice snapshots are
 * shared through pointers. Snapshots are cached with the pack they were made from, so a voice is
 * conditioned once per loaded pack.
 */
#include <chrono>
#include <map>

#include "platform/exec/Elapsed.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/CFormat.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioWAV.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikText.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallDownloader.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallFiles.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallManager.hpp"
#include "speech/TTS/Shared/AudioPostProcessor.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
using Snapshot = PocketTtsSmallEngine::Fp16Snapshot;

namespace {

// Used for the WAV data, the post-processing and the logged duration alike, so the three agree on
// what a second is: 24000 samples.
constexpr double kSampleRate = 24000.0;

std::string fixedPoint(double value, int digits) { return formatFixed(value, digits); }

}  // namespace

struct PocketTtsSmallManager::Impl {
    Impl(PocketTtsSmallModel model, Options options)
        : model(model),
          computeUnits(options.computeUnits),
          mimiPrecision(options.mimiPrecision),
          defaultDadez(options.defaultDadez.value_or(std::string(model.defaultDadez()))) {}

    const AppLogger logger{"PocketTtsSmallManager"};
    const PocketTtsSmallModel model;
    const vd::ml::ComputeUnits computeUnits;
    const PocketTtsSmallMimiPrecision mimiPrecision;
    // A loaded pack: every load installs one anew, with an empty voice cache.
    struct Loaded {
        // Sessions hold these by shared pointer, so one made earlier keeps working on its own pack
        // after another has been installed.
        std::shared_ptr<const PocketTtsSmallConstants> constants;
        PocketTtsSmallModels models;
        fs::path packDirectory;
        // Keyed by voice name. The snapshots are const because several sessions may hold the same
        // one.
        std::map<std::string, std::shared_ptr<const Snapshot>> dadezCache;
    };

    // Changes only under the life's lock. It sits outside Loaded, so a chosen voice survives the
    // loading of another pack.
    std::string defaultDadez;
    // The manager's calls run one at a time, under the life's lock.
    ManagerLife<Loaded> life;

    Loaded load(const fs::path& pack) const;
    std::unique_ptr<PocketTtsSmallSession> makeSession(Loaded& loaded, const std::optional<std::string>& dadez,
                                                       std::optional<float> temperature,
                                                       std::optional<std::uint64_t> seed);
    std::vector<float> synthesizeSamples(Loaded& loaded, std::string_view text, const std::optional<std::string>& dadez,
                                         std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                         bool deEss, const vd::exec::CancelToken& cancel);
    std::vector<std::uint8_t> wav(const std::vector<float>& samples) const {
        return AudioWAV::data(samples, kSampleRate, true);
    }
    // Handed over as a function, so the error is built only when a call finds no pack.
    static PocketTTSError notInitialized() {
        return PocketTTSError::modelNotFound("PocketTTS small model not initialized");
    }
    // WORK(loaded) under the life's lock, once a pack is loaded.
    template <typename Work>
    decltype(auto) serveLoaded(Work&& work) {
        return life.serveReady(std::forward<Work>(work), &Impl::notInitialized);
    }
};

// Builds a pack and returns it without installing it; that is left to ManagerLife. A throw on the
// way therefore hands over nothing half made.
PocketTtsSmallManager::Impl::Loaded PocketTtsSmallManager::Impl::load(const fs::path& pack) const {
    // The constants come first, so a pack they cannot be read from fails before the models are
    // opened.
    auto constants = std::make_shared<const PocketTtsSmallConstants>(PocketTtsSmallConstants::load(pack));
    // Started after the constants are read: the logged time is that of opening the models alone.
    const auto start = std::chrono::steady_clock::now();
    Loaded loaded{std::move(constants), PocketTtsSmallModels::load(pack, computeUnits, mimiPrecision), pack, {}};
    const auto& arch = loaded.constants->arch;
    logger.info("Loaded PocketTTS " + std::string(model.rawValue()) + " (" + std::to_string(arch.dModel) + "-d, " +
                std::to_string(arch.numLayers) + "L, mimi " + std::string(mimiPrecision.rawValue()) + ") in " +
                fixedPoint(vd::exec::secondsSince(start), 2) + "s");
    return loaded;
}

// Resolves the temperature, makes an engine, finds or prepares the voice's snapshot and hands all
// of it to a started session. LOADED is changed by filling its voice cache, so this must run under
// the life's lock.
std::unique_ptr<PocketTtsSmallSession> PocketTtsSmallManager::Impl::makeSession(Loaded& loaded,
                                                                                const std::optional<std::string>& dadez,
                                                                                std::optional<float> temperature,
                                                                                std::optional<std::uint64_t> seed) {
    const auto& constants = loaded.constants;
    auto& dadezCache = loaded.dadezCache;
    // The pack's own temperature stands in for a missing one. The test below is written as a
    // negated comparison because any comparison with NaN is false: NaN is refused along with
    // negative values, and 0 passes.
    const float resolvedTemperature = temperature.value_or(constants->arch.temperature);
    // Refused here, before a voice is conditioned or any noise drawn.
    if (!(resolvedTemperature >= 0.0f))
        throw PocketTTSError::processingFailed("PocketTTS temperature must be a number of 0 or more, not " +
                                               vd::text::formatC("%f", static_cast<double>(resolvedTemperature)));
    // Made before the voice is looked up, since preparing a voice needs an engine. The same engine
    // then goes to the session, so a first use of a voice costs no second model state.
    auto engine = std::make_unique<PocketTtsSmallEngine>(loaded.models, constants);
    const std::string name = dadez.value_or(defaultDadez);
    auto cached = dadezCache.find(name);
    if (cached == dadezCache.end()) {
        std::shared_ptr<const Snapshot> snapshot;
        // A voice stored as key/value layers is just converted and runs no model. One stored as
        // conditioning rows has to go through prefill first, and the filled cache is then
        // captured.
        if (constants->hasKVSnapshot(name)) {
            snapshot = std::make_shared<const Snapshot>(engine->fp16Snapshot(constants->loadDadez(name)));
        } else {
            const auto [rows, count] = constants->loadDadezConditioning(name);
            // Prefill appends at the current position, so the cache has to be empty first; the
            // snapshot then holds this voice and nothing else.
            engine->resetToZero();
            engine->prefill(rows, count);
            snapshot = std::make_shared<const Snapshot>(engine->captureSnapshot());
        }
        // Entered only once the snapshot is complete: a voice that fails to load leaves no entry,
        // and the next request tries again. Either way, cached now points at a usable entry.
        cached = dadezCache.emplace(name, std::move(snapshot)).first;
    }
    PocketTtsSmallSession::Fields fields;
    // The engine is moved away here, so all work on it has to be done by this point.
    fields.engine = std::move(engine);
    fields.constants = constants;
    // After a cache hit, or with a stored snapshot, the engine has not been given the voice yet.
    // The session receives the snapshot for that, so its caches must not be taken as ready here.
    fields.dadezSnapshot = cached->second;
    fields.dadezPosition = static_cast<std::int64_t>(cached->second->position);
    fields.temperature = resolvedTemperature;
    fields.rng = SeededRNG(seedOrRandom(seed));
    // For other models the field stays as the session's Fields define it.
    if (model.usesSembrikNormalizer())
        fields.textNormalizer = [](std::string_view text) { return SembrikTextNormalizer::normalize(text); };
    auto session = std::make_unique<PocketTtsSmallSession>(std::move(fields));
    session->start();
    return session;
}

// Makes one whole utterance: all the text is queued and closed off before the first frame is
// drawn, and the loop ends when next returns nothing. The token goes to each next call, so
// cancelling is not limited to the start.
std::vector<float> PocketTtsSmallManager::Impl::synthesizeSamples(Loaded& loaded, std::string_view text,
                                                                  const std::optional<std::string>& dadez,
                                                                  std::optional<float> temperature,
                                                                  std::optional<std::uint64_t> seed, bool deEss,
                                                                  const vd::exec::CancelToken& cancel) {
    // Taken before the session is made, so the logged time includes conditioning a voice on its
    // first use.
    const auto start = std::chrono::steady_clock::now();
    auto session = makeSession(loaded, dadez, temperature, seed);
    session->enqueue(std::string(text));
    session->finish();
    std::vector<float> samples;
    std::int64_t frames = 0;
    while (auto frame = session->next(cancel)) {
        samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        ++frames;
    }
    // The rumble filter and the 6 kHz de-esser of every engine's output.
    if (deEss) AudioPostProcessor::applyTtsPostProcessing(samples, static_cast<float>(kSampleRate), -3.0f, false);
    const double elapsed = vd::exec::secondsSince(start);
    // 48000 samples are 2.00 s of audio. Made in 500 ms, they are logged as RTFx 4.0, meaning four
    // times faster than playback. The lower limit on the elapsed time below keeps the division
    // away from zero.
    const double audio = static_cast<double>(samples.size()) / kSampleRate;
    logger.info(std::string(model.rawValue()) + ": " + std::to_string(frames) + " frames, " + fixedPoint(audio, 2) +
                "s audio in " + fixedPoint(elapsed * 1000.0, 0) + "ms (RTFx " +
                fixedPoint(audio / std::max(elapsed, 0.000001), 1) + ")");
    return samples;
}

PocketTtsSmallManager::PocketTtsSmallManager(PocketTtsSmallModel model, Options options)
    : impl_(std::make_unique<Impl>(model, std::move(options))) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header cannot
// offer.
PocketTtsSmallManager::~PocketTtsSmallManager() = default;

// These three read const members set in the constructor, so they need no lock and do not wait for
// a running synthesis.
PocketTtsSmallModel PocketTtsSmallManager::model() const noexcept { return impl_->model; }
vd::ml::ComputeUnits PocketTtsSmallManager::computeUnits() const noexcept { return impl_->computeUnits; }
PocketTtsSmallMimiPrecision PocketTtsSmallManager::mimiPrecision() const noexcept { return impl_->mimiPrecision; }

// Works with or without a pack. The name is copied while the lock is held, so a setDefaultDadez on
// another thread cannot change it halfway through.
std::string PocketTtsSmallManager::defaultDadez() const {
    return impl_->life.serveAny([&](const Impl::Loaded*) { return impl_->defaultDadez; });
}

// The name is not compared with the pack's voices here, so it can be set before loading; an
// unsuitable one shows when a session is made. Sessions already made keep their voice.
void PocketTtsSmallManager::setDefaultDadez(std::string dadez) {
    impl_->life.serveAny([&](Impl::Loaded*) { impl_->defaultDadez = std::move(dadez); });
}

bool PocketTtsSmallManager::isInitialized() const { return impl_->life.isReady(); }

// Returns a copy, which stays valid when the pack is replaced, or nothing before the first load.
// The lambda names its return type because its two returns differ in type.
std::optional<PocketTtsSmallArch> PocketTtsSmallManager::arch() const {
    return impl_->life.serveAny([](const Impl::Loaded* loaded) -> std::optional<PocketTtsSmallArch> {
        if (!loaded) return std::nullopt;
        return loaded->constants->arch;
    });
}

// Fetching and loading run as one piece of work inside replace, so a failed or cancelled download
// throws before there is anything to install.
void PocketTtsSmallManager::initialize(const std::optional<fs::path>& directory,
                                       const DownloadProgressHandler& progress, const vd::exec::CancelToken& cancel) {
    impl_->life.replace([&] {
        const auto pack = PocketTtsSmallDownloader::ensurePack(impl_->model, directory, progress, cancel);
        return impl_->load(pack);
    });
}

// For a pack already on disk: nothing is downloaded, and the folder is used as given.
void PocketTtsSmallManager::load(const fs::path& packDirectory) {
    impl_->life.replace([&] { return impl_->load(packDirectory); });
}

std::vector<std::string> PocketTtsSmallManager::availableVoices() const {
    return impl_->life.serveReady([](const Impl::Loaded& loaded) { return loaded.constants->dadezNames(); },
                                  &Impl::notInitialized);
}

// The lock covers only the making of the session. Its frames are drawn later by the caller, on the
// session's own engine, so a long utterance does not hold up the manager.
std::unique_ptr<PocketTtsSmallSession> PocketTtsSmallManager::makeSession(std::optional<std::string> dadez,
                                                                          std::optional<float> temperature,
                                                                          std::optional<std::uint64_t> seed) {
    return impl_->serveLoaded(
        [&](Impl::Loaded& loaded) { return impl_->makeSession(loaded, dadez, temperature, seed); });
}

PocketTtsFrameStream PocketTtsSmallManager::synthesizeStreaming(std::string_view text, std::optional<std::string> dadez,
                                                                std::optional<float> temperature,
                                                                std::optional<std::uint64_t> seed) {
    // Checked ahead of serveLoaded, so an overlong text is refused without waiting for a running
    // call, and even when no pack is loaded. The other synthesis calls below do the same.
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw PocketTTSError::processingFailed(*tooLong);
    // Returns before any frame is drawn here; the stream takes over the session and the frames
    // follow as it is read. No de-essing is applied on this path, since it works on the finished
    // samples.
    return impl_->serveLoaded([&](Impl::Loaded& loaded) {
        auto session = impl_->makeSession(loaded, dadez, temperature, seed);
        session->enqueue(std::string(text));
        session->finish();
        return PocketTtsFrameStream(std::move(session));
    });
}

// Holds the lock until the last sample is made, unlike the streaming call, so a second caller
// waits for the whole utterance.
std::vector<float> PocketTtsSmallManager::synthesizeSamples(std::string_view text, std::optional<std::string> dadez,
                                                            std::optional<float> temperature,
                                                            std::optional<std::uint64_t> seed, bool deEss,
                                                            const vd::exec::CancelToken& cancel) {
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw PocketTTSError::processingFailed(*tooLong);
    return impl_->serveLoaded([&](Impl::Loaded& loaded) {
        return impl_->synthesizeSamples(loaded, text, dadez, temperature, seed, deEss, cancel);
    });
}

// Same samples as synthesizeSamples, packed as WAV before the lock is released.
std::vector<std::uint8_t> PocketTtsSmallManager::synthesize(std::string_view text, std::optional<std::string> dadez,
                                                            std::optional<float> temperature,
                                                            std::optional<std::uint64_t> seed, bool deEss,
                                                            const vd::exec::CancelToken& cancel) {
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw PocketTTSError::processingFailed(*tooLong);
    return impl_->serveLoaded([&](Impl::Loaded& loaded) {
        return impl_->wav(impl_->synthesizeSamples(loaded, text, dadez, temperature, seed, deEss, cancel));
    });
}

// Always de-esses, as there is no parameter for it. The samples are complete before the file is
// touched, so a cancelled or failed synthesis writes nothing. Writing happens under the lock too,
// so two calls on one manager cannot write the same path at once.
void PocketTtsSmallManager::synthesizeToFile(std::string_view text, const fs::path& output,
                                             std::optional<std::string> dadez, std::optional<float> temperature,
                                             std::optional<std::uint64_t> seed, const vd::exec::CancelToken& cancel) {
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw PocketTTSError::processingFailed(*tooLong);
    impl_->serveLoaded([&](Impl::Loaded& loaded) {
        const auto bytes = impl_->wav(impl_->synthesizeSamples(loaded, text, dadez, temperature, seed, true, cancel));
        // Renamed over the old file only once written whole: a failure
        // anywhere leaves what was there.
        vd::paths::writeFileAtomically(
            output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    });
}

}  // namespace vd::speech
