/*
 * Keeps one language variant's models, vocabulary, voices and text front ends in memory for the
 * engine's callers. A load gathers its files and models in locals and commits them under one
 * mutex, so other threads see models and vocabulary appear together; a thread that asks while a
 * load is running waits on its shared future. Voices and front ends come later, on first request,
 * and are cached beside the models. Voices and the Mandarin front end need the folder that a load
 * records, while the Japanese, French and Spanish ones work without it. cleanup() cancels a
 * running load and drops what was cached.
 */
#include "speech/TTS/KokoroAne/Engine/KokoroAneModelStore.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/exec/Elapsed.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/G2P/MultilingualG2PModel.hpp"
#include "speech/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "speech/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Install.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

// Waits for a shared load, giving up (with CancelledError) when the
// waiter's own token is cancelled; the load itself goes on for the others.
void await(const std::shared_future<void>& done, const vd::exec::CancelToken& cancel) {
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) cancel.throwIfCancelled();
    // Rethrows the load's exception in the waiter. The token is looked at only while the future is
    // not ready, so a finished load counts even if the waiter has just been cancelled.
    done.get();
}

}  // namespace

// The mutex guards the mutable fields below. It is held for looks and swaps, not across downloads
// or model loads, so quick calls such as isLoaded() do not wait for a fetch.
struct KokoroAneModelStore::State {
    AppLogger logger{"KokoroAneModelStore"};
    mutable std::mutex mutex;

    // The one load in progress. The thread that started it owns the promise; later callers copy
    // the future, and cleanup() reaches the load through the token.
    struct Loading {
        std::uint64_t id = 0;
        std::shared_future<void> done;
        vd::exec::CancelToken cancel;
    };
    std::optional<Loading> loading;
    std::uint64_t nextLoadId = 1;

    std::shared_ptr<const KokoroAneV3Pipeline> v3Pipeline;
    // Filled by the legacy load only, keyed by the stage's integer value; v3 leaves it empty and
    // sets v3Pipeline instead.
    std::map<int, std::shared_ptr<vd::ml::Model>> models;
    std::shared_ptr<const KokoroAneVocab> vocab;
    std::map<std::string, std::shared_ptr<const KokoroAneDadezPack>> dadezPacks;
    // Set when a load commits and emptied by cleanup(). While it is empty, a voice not yet cached
    // and the Mandarin front end fail with modelNotLoaded.
    std::optional<fs::path> repoDirectory;

    // The language front ends, built on first request.
    std::optional<MandarinG2P> mandarinG2P;
    std::shared_ptr<JapaneseG2P> japaneseG2P;
    std::shared_ptr<FrenchG2P> frenchG2P;
    std::optional<KokoroAneLexicon> spanishLexicon;
    // Set after a failed Spanish load: until this time the lexicon is taken as empty without
    // another fetch.
    std::optional<std::chrono::steady_clock::time_point> spanishLexiconRetryAfter;
    // Kept apart from the front end and left alone by cleanup(), so a Mandarin front end built
    // afterwards still gets it.
    MandarinCustomLexicon mandarinCustomLexicon;
    // Read only for the Spanish retry time; setClock() replaces it.
    Clock clock = [] { return std::chrono::steady_clock::now(); };

    // Call with the mutex held. Legacy needs the vocabulary and a model for each stage, v3 the
    // vocabulary and the pipeline.
    bool loaded(KokoroAneVersion version) const {
        if (!vocab) return false;
        return version == KokoroAneVersion::v3 ? v3Pipeline != nullptr : models.size() == KokoroAneStage::caseCount;
    }
};

// Only stores the settings. A compute-unit mix that v3 does not accept is therefore reported by
// the first load, not here.
KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant, KokoroAneVersion version)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      version_(version),
      state_(std::make_unique<State>()) {}

// Defined in this file because the unique_ptr can only destroy State where its full definition is
// known.
KokoroAneModelStore::~KokoroAneModelStore() = default;

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard guard(state_->mutex);
    return state_->loaded(version_);
}

// The first caller loads on its own thread and the others wait for it. A failed load is not
// remembered: its error reaches the callers of that round, and the next call starts over.
void KokoroAneModelStore::loadIfNeeded(const vd::exec::CancelToken& cancel) {
    std::unique_lock lock(state_->mutex);
    if (state_->loaded(version_)) return;
    if (state_->loading) {
        // Copied while locked, since the loading thread may clear the field as soon as the lock is
        // released.
        const auto done = state_->loading->done;
        lock.unlock();
        await(done, cancel);
        return;
    }
    std::promise<void> promise;
    // The load runs on a child token, so cleanup() can cancel it without cancelling the token the
    // caller passed in.
    State::Loading loading{state_->nextLoadId++, promise.get_future().share(), cancel.child()};
    // Published before the lock is released; otherwise a second caller could slip in and start the
    // same load again.
    state_->loading = loading;
    lock.unlock();

    try {
        loadModels(loading.cancel);
        promise.set_value();
    } catch (...) {
        // A cancelled load may end in whatever a layer below made of the
        // cancellation (a transfer reported as cut); callers see it as one.
        if (loading.cancel.isCancelled()) {
            promise.set_exception(std::make_exception_ptr(vd::exec::CancelledError()));
        } else {
            promise.set_exception(std::current_exception());
        }
    }
    lock.lock();
    // Cleared after success and failure alike, and only once the promise is settled: a caller
    // arriving in between finds either loaded models or a future that is already ready. The id
    // makes sure that only this load's own entry is removed.
    if (state_->loading && state_->loading->id == loading.id) state_->loading.reset();
    lock.unlock();
    // Gives the loading thread the same outcome as its waiters, throwing the stored exception if
    // there is one.
    loading.done.get();
}

void KokoroAneModelStore::loadModels(const vd::exec::CancelToken& cancel) {
    if (version_ == KokoroAneVersion::v3) {
        loadV3(cancel);
    } else {
        loadLegacy(cancel);
    }
}

// Fetches the files, loads the stages one by one, then the vocabulary, commits them together and
// finally loads the default voice.
void KokoroAneModelStore::loadLegacy(const vd::exec::CancelToken& cancel) {
    const fs::path repo = KokoroAneResourceDownloader::ensureModels(variant_, directory_, {}, cancel);
    state_->logger.info("Loading 7 KokoroAne CoreML models from " + repo.string() + "...");
    const auto start = std::chrono::steady_clock::now();

    const auto unitsOf = [this](KokoroAneStage stage) {
        switch (stage) {
            case KokoroAneStage::albert: return computeUnits_.albert;
            case KokoroAneStage::postAlbert: return computeUnits_.postAlbert;
            case KokoroAneStage::alignment: return computeUnits_.alignment;
            case KokoroAneStage::prosody: return computeUnits_.prosody;
            case KokoroAneStage::noise: return computeUnits_.noise;
            case KokoroAneStage::vocoder: return computeUnits_.vocoder;
            case KokoroAneStage::tail: return computeUnits_.tail;
        }
        // Reached only by a stage value outside the cases above.
        return computeUnits_.tail;
    };

    // Filled locally, so a stage that fails or is cancelled halfway leaves the store's state as it
    // was.
    std::map<int, std::shared_ptr<vd::ml::Model>> models;
    for (const auto stage : KokoroAneStage::allCases()) {
        // Cancellation takes effect between stages; loadModel is not given the token, so a stage
        // that has started is finished first.
        cancel.throwIfCancelled();
        const std::string file(stage.bundleName());
        const fs::path where = repo / file;
        std::error_code ec;
        // With the error_code overload a path that cannot be examined does not throw a filesystem
        // error but counts as missing, and the caller gets modelNotLoaded with the bundle's name.
        if (!fs::exists(where, ec)) throw KokoroAneError::modelNotLoaded(file);
        vd::ml::ModelConfiguration configuration;
        configuration.computeUnits = unitsOf(stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto stageStart = std::chrono::steady_clock::now();
        models[stage] = vd::ml::loadModel(where, configuration);
        state_->logger.info("  loaded " + file + " in " + formatFixed(vd::exec::secondsSince(stageStart) * 1000.0, 0) +
                            " ms");
    }
    state_->logger.info("All 7 KokoroAne models loaded in " + formatFixed(vd::exec::secondsSince(start), 2) + "s");

    auto vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(repo / "vocab.json"));
    state_->logger.info("Loaded vocab (" + std::to_string(vocab->map().size()) + " entries)");

    {
        std::lock_guard guard(state_->mutex);
        // Checked under the lock cleanup() cancels under: a cleanup either
        // stops this commit or comes after it and drops it.
        cancel.throwIfCancelled();
        state_->models = std::move(models);
        state_->vocab = std::move(vocab);
        state_->repoDirectory = repo;
    }
    // Has to follow the commit, because dadezPack() reads the folder recorded there, and has to
    // stand outside the block above, because it takes the same non-recursive mutex.
    dadezPack(std::string(variant_.defaultDadez()), cancel);
}

// The units must equal one of the three presets as a whole; changing a single stage of a preset is
// enough to be refused.
void KokoroAneModelStore::validateV3Routing(const KokoroAneComputeUnits& units) {
    if (units == KokoroAneComputeUnits::defaultUnits() || units == KokoroAneComputeUnits::aneTailGpu() ||
        units == KokoroAneComputeUnits::aneTailCpu()) {
        return;
    }
    throw KokoroAneError::inputProcessingFailed("ANE-v3 supports the default, aneTailGpu or aneTailCpu routing only");
}

// The tail stage's units alone decide: cpuAndGPU asks for the fast vocoder's files, any other
// value does not.
bool KokoroAneModelStore::v3FastVocoder(const KokoroAneComputeUnits& units) {
    return units.tail == vd::ml::ComputeUnits::cpuAndGPU;
}

// Unlike the legacy load, this one reads the default voice before the commit, straight from its
// file: dadezPack() could not serve it yet, as no folder is recorded.
void KokoroAneModelStore::loadV3(const vd::exec::CancelToken& cancel) {
    // The release gate of the other platform has no counterpart here: every
    // supported system runs the v3 models.
    KokoroAneV3Assets::validateVariant(variant_);
    // Checked before anything is fetched, so an unsupported routing costs no download.
    validateV3Routing(computeUnits_);
    const auto pins = KokoroAneV3Assets::requireBuildPins();
    const fs::path root = KokoroAneV3Assets::ensure(variant_, directory_, v3FastVocoder(computeUnits_), pins, cancel);
    auto vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(root / "vocab.json"));
    const std::string dadez(variant_.defaultDadez());
    const fs::path dadezFile = KokoroAneV3Assets::ensureDadez(dadez, variant_, root, pins, cancel);
    auto pack = std::make_shared<const KokoroAneDadezPack>(KokoroAneDadezPack::load(dadezFile));
    // Last chance to stop before the pipeline is built, which is not given the token.
    cancel.throwIfCancelled();
    auto pipeline =
        std::make_shared<const KokoroAneV3Pipeline>(root / "base", root / "fast", root / "decoder", computeUnits_);

    std::lock_guard guard(state_->mutex);
    // Checked under the mutex that cleanup() holds while cancelling, so a cleanup cannot fall
    // between this check and the assignments and have its work undone.
    cancel.throwIfCancelled();
    state_->v3Pipeline = std::move(pipeline);
    state_->vocab = std::move(vocab);
    state_->dadezPacks[dadez] = std::move(pack);
    state_->repoDirectory = root;
}

// The caller shares ownership, so a model in use outlives a cleanup(). On a v3 store this throws
// for every stage, since the map stays empty.
std::shared_ptr<vd::ml::Model> KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard guard(state_->mutex);
    const auto it = state_->models.find(stage);
    if (it == state_->models.end()) throw KokoroAneError::modelNotLoaded(std::string(stage.bundleName()));
    return it->second;
}

std::shared_ptr<const KokoroAneVocab> KokoroAneModelStore::vocabulary() const {
    std::lock_guard guard(state_->mutex);
    if (!state_->vocab) throw KokoroAneError::modelNotLoaded("vocab.json");
    return state_->vocab;
}

std::optional<fs::path> KokoroAneModelStore::repoDirectory() const {
    std::lock_guard guard(state_->mutex);
    return state_->repoDirectory;
}

// Returns a cached voice at once, otherwise fetches, parses and caches it. A failure caches
// nothing, so the next request tries again.
std::shared_ptr<const KokoroAneDadezPack> KokoroAneModelStore::dadezPack(const std::string& dadez,
                                                                         const vd::exec::CancelToken& cancel) {
    fs::path repo;
    {
        std::lock_guard guard(state_->mutex);
        if (const auto it = state_->dadezPacks.find(dadez); it != state_->dadezPacks.end()) return it->second;
        if (!state_->repoDirectory) throw KokoroAneError::modelNotLoaded("dadez pack (repo not initialized)");
        // Copied, because cleanup() may empty the field once the lock is released.
        repo = *state_->repoDirectory;
    }
    // Fetched outside the lock: two callers asking for one new voice may
    // both fetch it, and the later one's pack is kept.
    const fs::path file =
        version_ == KokoroAneVersion::v3
            ? KokoroAneV3Assets::ensureDadez(dadez, variant_, repo, KokoroAneV3Assets::requireBuildPins(), cancel)
            : KokoroAneResourceDownloader::ensureDadezPack(dadez, repo, variant_, cancel);
    auto pack = std::make_shared<const KokoroAneDadezPack>(KokoroAneDadezPack::load(file));
    {
        std::lock_guard guard(state_->mutex);
        state_->dadezPacks[dadez] = pack;
    }
    state_->logger.info("Loaded dadez pack '" + dadez + "'");
    return pack;
}

// Collects all the conditions into one flag, so every violation gives the same error. Both bounds
// are inclusive for the token count (2 and 512 pass, 1 and 513 fail) and for the speed.
void KokoroAneModelStore::validateV3Input(const std::vector<std::int32_t>& inputIds, const std::vector<float>& style,
                                          float speed) {
    bool valid = inputIds.size() >= 2 && inputIds.size() <= 512;
    // The cast to unsigned turns negative ids into huge ones, so one comparison covers both ends:
    // 0 and 177 pass, 178 fails, and -1 becomes 4294967295 and fails.
    for (const auto id : inputIds) valid = valid && static_cast<std::uint32_t>(id) < 178U;
    valid = valid && style.size() == 256;
    for (const auto value : style) valid = valid && std::isfinite(value);
    // isfinite rejects NaN and infinity; of the finite speeds, 0, negative ones and 70000 fail,
    // while 1 passes.
    valid = valid && std::isfinite(speed) && speed > 0.0F && speed >= 0x1p-24F && speed <= 65504.0F;
    if (!valid) {
        throw KokoroAneV3Error::invalidInput(
            "Expected 2...512 valid tokens, finite 256-value style and positive speed");
    }
}

// Folds the pipeline's per-model milliseconds into the fixed timing fields. Keys that match no
// field are ignored, and a field without a key stays at 0.
KokoroAneStageTimings KokoroAneModelStore::v3Timings(const std::map<std::string, double>& perModel) {
    const auto entry = [&](const std::string& key) {
        const auto it = perModel.find(key);
        return it == perModel.end() ? 0.0 : it->second;
    };
    KokoroAneStageTimings timings;
    for (const auto& [key, ms] : perModel) {
        // Several models may share these two stages, so their times add up: "Albert_a" at 3 ms and
        // "Albert_b" at 4 ms give albert 7 ms.
        if (key == "Albert" || key.starts_with("Albert_")) timings.albert += ms;
        if (key.starts_with("Decoder_")) timings.decoder += ms;
    }
    timings.postAlbert = entry("PostAlbert");
    timings.alignment = entry("Alignment");
    timings.prosody = entry("Prosody");
    timings.noise = entry("Noise");
    timings.vocoder = entry("Vocoder");
    timings.tail = entry("Tail");
    timings.nativeSource = entry("NativeSource");
    timings.generator = entry("SourceGenerator");
    return timings;
}

// Joins the two style halves, checks the input, runs the pipeline and copies its output into the
// result type that callers share.
KokoroAneSynthesisResult KokoroAneModelStore::synthesizeV3(const std::vector<std::int32_t>& inputIds,
                                                           const std::vector<float>& styleS,
                                                           const std::vector<float>& styleTimbre, float speed,
                                                           const std::vector<KokoroAnePauses::Span>& pauses,
                                                           const vd::exec::CancelToken& cancel) {
    std::shared_ptr<const KokoroAneV3Pipeline> pipeline;
    {
        std::lock_guard guard(state_->mutex);
        // Taking a share of the pipeline keeps it alive through the run even if cleanup() drops
        // the store's own.
        pipeline = state_->v3Pipeline;
    }
    if (!pipeline) throw KokoroAneError::modelNotLoaded("ANE-v3");
    std::vector<float> style;
    style.reserve(styleTimbre.size() + styleS.size());
    // Timbre comes first, the reverse of the parameter order. Only the joined length is checked,
    // so swapped halves of equal size would pass validation unnoticed.
    style.insert(style.end(), styleTimbre.begin(), styleTimbre.end());
    style.insert(style.end(), styleS.begin(), styleS.end());
    validateV3Input(inputIds, style, speed);

    KokoroAneV3Pipeline::Result run;
    {
        // Lets one run at a time use the pipeline. The store's mutex is already released, so a
        // long synthesis does not hold up other calls to the store.
        std::lock_guard runLock(pipeline->lock());
        run = pipeline->run(inputIds, style, speed, pauses, cancel);
    }
    KokoroAneSynthesisResult result;
    result.samples = std::move(run.samples);
    result.sampleRate = KokoroAneConstants::sampleRate;
    result.encoderTokens = static_cast<long long>(inputIds.size());
    result.acousticFrames = run.acousticFrames;
    result.inputIds = inputIds;
    result.predictedDurations = std::move(run.predictedDurations);
    result.usedFastVocoder = run.usedFastVocoder;
    result.timings = v3Timings(run.timings);
    return result;
}

// Objects already handed out as shared pointers stay usable by their holders. The Mandarin custom
// lexicon, the clock and the load counter are kept.
void KokoroAneModelStore::cleanup() {
    std::lock_guard guard(state_->mutex);
    // The load's creator clears the field when its call returns.
    if (state_->loading) state_->loading->cancel.cancel();
    state_->v3Pipeline.reset();
    state_->models.clear();
    state_->dadezPacks.clear();
    state_->vocab.reset();
    state_->repoDirectory.reset();
    state_->mandarinG2P.reset();
    state_->japaneseG2P.reset();
    state_->frenchG2P.reset();
    state_->spanishLexicon.reset();
    // Forgets the waiting time too, so the next Spanish request tries the download at once.
    state_->spanishLexiconRetryAfter.reset();
}

// The front ends are built outside the lock (their downloads may take
// long), so two first requests may both build one; the later one is kept.

MandarinG2P KokoroAneModelStore::mandarinG2PPipeline(const vd::exec::CancelToken& cancel) {
    // Needs a completed load for its folder. The pinyin dictionary is required and its failure
    // ends the call, while the jieba tables and the g2pW model are optional.
    fs::path repo;
    {
        std::lock_guard guard(state_->mutex);
        if (state_->mandarinG2P) return *state_->mandarinG2P;
        if (variant_ != KokoroAneVariant::mandarin) {
            throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
        }
        if (!state_->repoDirectory) throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
        repo = *state_->repoDirectory;
    }
    const fs::path folder = KokoroAneResourceDownloader::ensureMandarinG2P(repo, {}, cancel);
    MandarinPinyinDict dict = MandarinPinyinDict::load(folder / KokoroAneConstants::g2pPinyinSingleFile,
                                                       folder / KokoroAneConstants::g2pPinyinPhrasesFile);

    std::optional<MandarinJiebaHmm> jieba;
    // The fetch stands outside the try, so whatever it throws, a cancellation included, reaches
    // the caller; no folder simply means no HMM segmentation.
    if (const auto hmmFolder = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repo, cancel)) {
        try {
            MandarinJiebaHmmTables tables = MandarinJiebaHmmTables::load(*hmmFolder);
            // Counted before the tables are moved from.
            const std::size_t emitChars = tables.emit().size();
            jieba.emplace(std::move(tables));
            state_->logger.info("Loaded jieba HMM tables (emit chars=" + std::to_string(emitChars) + ")");
        } catch (const std::exception& e) {
            state_->logger.warning(std::string("Jieba HMM tables failed to parse (") + e.what() +
                                   "); HMM segmentation disabled.");
        }
    }
    auto g2pw = loadG2pwIfAvailable(repo, cancel);
    // The flags and sizes for the log line are taken now, because the next step moves all three
    // parts into the front end.
    const bool withJieba = jieba.has_value();
    const bool withG2pw = g2pw != nullptr;
    const std::size_t phrases = dict.phrases().size();
    const std::size_t singles = dict.singles().size();
    MandarinG2P built(std::move(dict), std::move(jieba), std::move(g2pw));
    {
        std::lock_guard guard(state_->mutex);
        // Read after every wait: a lexicon set while the files were being
        // fetched is the one the front end gets.
        built.setCustomLexicon(state_->mandarinCustomLexicon);
        // Stored under the same lock as the lexicon was read: a concurrent
        // setMandarinCustomLexicon() runs either before, and is picked up above, or after, and
        // updates this stored front end.
        state_->mandarinG2P = built;
    }
    state_->logger.info("Loaded Mandarin G2P (phrases=" + std::to_string(phrases) +
                        ", singles=" + std::to_string(singles) + ", jieba=" + (withJieba ? "true" : "false") +
                        ", g2pw=" + (withG2pw ? "on" : "off") + ")");
    return built;
}

std::shared_ptr<MandarinG2pwModel> KokoroAneModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory,
                                                                            const vd::exec::CancelToken& cancel) {
    // Errors of the fetch pass on to the caller; only a failure to load what was fetched turns
    // into a null model.
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory, cancel);
    if (!folder) return nullptr;
    try {
        // The loader reads the vocabulary and the label list, loads the model
        // on the CPU and checks it against the labels; a model without a
        // declared input length gets 512.
        return MandarinG2pwModel::load(*folder);
    } catch (const std::exception& e) {
        state_->logger.warning(std::string("g2pW load failed (") + e.what() +
                               ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

std::shared_ptr<JapaneseG2P> KokoroAneModelStore::japaneseG2PPipeline(const vd::exec::CancelToken& cancel) {
    // May still be empty after the lock, as this front end can be built before any model is
    // loaded.
    std::optional<fs::path> repo;
    {
        std::lock_guard guard(state_->mutex);
        if (state_->japaneseG2P) return state_->japaneseG2P;
        if (variant_ != KokoroAneVariant::japanese) {
            throw KokoroAneError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
        }
        repo = state_->repoDirectory;
    }
    // The dictionary needs no loaded model: its folder is worked out.
    if (!repo) repo = KokoroAneResourceDownloader::repositoryDirectory(variant_, directory_);
    const fs::path folder = KokoroAneResourceDownloader::ensureJapaneseG2P(*repo, cancel);
    auto built = std::make_shared<JapaneseG2P>(folder);
    {
        std::lock_guard guard(state_->mutex);
        state_->japaneseG2P = built;
    }
    state_->logger.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return built;
}

std::shared_ptr<FrenchG2P> KokoroAneModelStore::frenchG2PPipeline(const vd::exec::CancelToken& cancel) {
    {
        std::lock_guard guard(state_->mutex);
        if (state_->frenchG2P) return state_->frenchG2P;
        if (variant_ != KokoroAneVariant::french) {
            throw KokoroAneError::inputProcessingFailed("French G2P requested on a non-french store");
        }
    }
    // Works from the configured directory rather than the recorded folder, so no model load has to
    // come first.
    const fs::path file = KokoroAneResourceDownloader::ensureLexiconCache(
        std::string(KokoroAneConstants::frenchLexiconCacheFile), directory_, cancel);
    KokoroAneLexicon lexicon = KokoroAneLexicon::contentsOf(file);
    const std::size_t entries = lexicon.lower().size();
    auto model = MultilingualG2PModel::shared(directory_);
    // The fallback captures copies instead of this, so a front end still held by a caller does not
    // depend on the store staying alive.
    const auto directory = directory_;
    FrenchG2P::Fallback fallback = [model, directory](const std::string& word) -> std::optional<std::string> {
        // Checked on every call: the model's files may have been removed
        // since the front end was built.
        KokoroAneResourceDownloader::ensureMultilingualG2PAssets(directory);
        const auto pieces = model->phonemize(word, MultilingualG2PLanguage::french);
        // No result from the model is passed on as none, distinct from an empty string; otherwise
        // the pieces are joined without a separator, so "a" and "b" give "ab".
        if (!pieces) return std::nullopt;
        std::string joined;
        for (const auto& piece : *pieces) joined += piece;
        return joined;
    };
    auto built = std::make_shared<FrenchG2P>(std::move(lexicon), std::move(fallback));
    {
        std::lock_guard guard(state_->mutex);
        state_->frenchG2P = built;
    }
    state_->logger.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return built;
}

// An unavailable lexicon is not an error here: the caller gets an empty one, and only cancellation
// is thrown. Unlike the other front ends, this does not check the variant.
KokoroAneLexicon KokoroAneModelStore::spanishLexicon(const vd::exec::CancelToken& cancel) {
    Clock clock;
    {
        std::lock_guard guard(state_->mutex);
        if (state_->spanishLexicon) return *state_->spanishLexicon;
        clock = state_->clock;
        // After a failure at time t, calls before t + spanishLexiconRetryPause return here; the
        // first call at or after that moment tries the fetch again.
        if (state_->spanishLexiconRetryAfter && clock() < *state_->spanishLexiconRetryAfter) {
            return KokoroAneLexicon::empty();
        }
    }
    try {
        const fs::path file = KokoroAneResourceDownloader::ensureLexiconCache(
            std::string(KokoroAneConstants::spanishLexiconCacheFile), directory_, cancel);
        KokoroAneLexicon lexicon = KokoroAneLexicon::contentsOf(file);
        {
            std::lock_guard guard(state_->mutex);
            state_->spanishLexicon = lexicon;
        }
        state_->logger.info("Loaded Spanish lexicon (" + std::to_string(lexicon.lower().size()) + " exceptions)");
        return lexicon;
    } catch (const vd::exec::CancelledError&) {
        // Passed on before the general handler, so that a cancelled fetch does not start the
        // waiting time.
        throw;
    } catch (const std::exception& e) {
        state_->logger.warning(std::string("Spanish lexicon unavailable (") + e.what() +
                               "); using spelling rules only");
        std::lock_guard guard(state_->mutex);
        // Counted from the end of the failed attempt, not its start, using the clock copied at the
        // beginning of the call.
        state_->spanishLexiconRetryAfter = clock() + spanishLexiconRetryPause;
        return KokoroAneLexicon::empty();
    }
}

void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard guard(state_->mutex);
    // An existing front end is updated first, while the lexicon is still whole; the next line
    // moves it away.
    if (state_->mandarinG2P) state_->mandarinG2P->setCustomLexicon(lexicon);
    state_->mandarinCustomLexicon = std::move(lexicon);
}

MandarinCustomLexicon KokoroAneModelStore::mandarinCustomLexicon() const {
    std::lock_guard guard(state_->mutex);
    return state_->mandarinCustomLexicon;
}

// Affects later spanishLexicon() calls; one already running keeps the copy it took.
void KokoroAneModelStore::setClock(Clock clock) {
    std::lock_guard guard(state_->mutex);
    state_->clock = std::move(clock);
}

}  // namespace vd::speech
