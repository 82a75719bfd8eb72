/*
 * Owns the models, constants and cloning assets for one language and hands them out under a single
 * mutex. loadIfNeeded must succeed first: it fetches the files, opens the models by one of two
 * routes depending on the placement, and publishes the result in one assignment. Until then the
 * model accessors throw modelNotFound. The encoder used for cloning is loaded separately and on
 * demand, and the choice between a pack-local and a shared encoder decides whether cloning also
 * needs a speaker projection. Methods that load, fetch or clone keep the mutex for their whole
 * run, so other callers wait for them.
 */
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/exec/Elapsed.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsDadezCloner.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/PocketTtsModelFiles.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;
using vd::ml::ComputeUnits;

// Number of floats expected in each of the two projection files; loadFloatBin turns it into a
// required size of 32768 * 4 = 131072 bytes.
constexpr std::size_t kProjectionFloats = 32768;

std::string seconds(double value) { return formatFixed(value, 2) + "s"; }

// A string_view does not turn into a std::string by itself, so the file table in
// loadSeparateModels goes through this.
std::string name(std::string_view file) { return std::string(file); }

}  // namespace

// One load's results, assigned to the store only when all of it stands.
struct PocketTtsModelStore::Pieces {
    Loaded loaded;
};

// Loads nothing. Each source left empty is filled with the real downloader or loader, and each one
// supplied is kept, so a caller may replace just some of them.
PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits, Sources sources)
    : language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits),
      sources_(std::move(sources)),
      logger_("com.corvelaudio.tts", "PocketTtsModelStore") {
    if (!sources_.ensureModels)
        sources_.ensureModels = [](PocketTtsLanguage l, const std::optional<fs::path>& d, PocketTtsPrecision p,
                                   PocketTtsModelPlacement m, const vd::exec::CancelToken& c) {
            return PocketTtsResourceDownloader::ensureModels(l, d, p, m, {}, c);
        };
    if (!sources_.ensureMimiEncoder) sources_.ensureMimiEncoder = PocketTtsResourceDownloader::ensureMimiEncoder;
    if (!sources_.ensurePackMimiEncoder)
        sources_.ensurePackMimiEncoder = PocketTtsResourceDownloader::ensurePackMimiEncoder;
    if (!sources_.ensureDadez) sources_.ensureDadez = PocketTtsResourceDownloader::ensureDadez;
    if (!sources_.loadModel)
        sources_.loadModel = [](const fs::path& folder, const vd::ml::ModelConfiguration& configuration) {
            return vd::ml::loadModel(folder, configuration);
        };
}

// Both pipelines and the encoder open their models through here, so sources_.loadModel sees each
// load. An empty function or thread count is passed on as unset, leaving the choice to the model
// layer.
std::shared_ptr<vd::ml::Model> PocketTtsModelStore::open(const fs::path& folder, ComputeUnits units,
                                                         std::optional<std::string> function,
                                                         std::optional<int> threads) {
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.functionName = std::move(function);
    configuration.threadCount = threads;
    return sources_.loadModel(folder, configuration);
}

// The generation step (one frame through the transformer) reads every
// weight of the flow LM once for one row: its time is the memory's, not
// the arithmetic's, which the model layer's thread choice counts (it gives
// such a step one thread). A second thread reads at about 1.5 times the
// rate: a six-layer step of float32 weights takes 16.6 ms at two threads
// from 25 at one; more threads gained nothing, as their hand-offs cost
// what they save on products of this size.
int PocketTtsModelStore::generationStepThreads() {
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound: 0 and 1
    // give one thread, 2 and above give two.
    return static_cast<int>(std::min(2u, std::max(1u, std::thread::hardware_concurrency())));
}

// The lock is held for the whole load, so a second caller waits and then finds the work done
// instead of loading again. If a step throws, neither marker tested below is set, and the next
// call starts over.
void PocketTtsModelStore::loadIfNeeded(const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(mutex_);
    // Each placement sets only one of these: condStep for the separate models, stateModels for the
    // state pipeline. Testing just one would reload the other placement on each call.
    if (loaded_.condStep || loaded_.stateModels) return;

    const fs::path root = sources_.ensureModels(language_, directory_, precision_, placement_, cancel);
    // Set ahead of the models, so the methods that need only the folder, such as repoDir and
    // dadezData, work even if a model then fails to load.
    loaded_.languageRoot = root;
    logger_.info("Loading PocketTTS CoreML models (language=" + std::string(PocketTtsLanguages::rawValue(language_)) +
                 ", precision=" + std::string(vd::speech::name(precision_)) + ")...");

    // This platform's model layer always has states and functions, so the
    // state placement needs no system check.
    Pieces pieces;
    pieces.loaded.languageRoot = root;
    if (placement_ == PocketTtsModelPlacement::aneState) loadStatePipeline(pieces, root);
    else loadSeparateModels(pieces, root);

    pieces.loaded.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
    logger_.info("PocketTTS constants loaded");
    // Replaces all of loaded_ at once, after the last step that can fail. That is why the root was
    // also put into pieces: without it this assignment would wipe the one set above.
    loaded_ = std::move(pieces.loaded);
}

// Opens four models and finds the names that link their outputs to their inputs. The arrays below
// share one index: 0 conditioner, 1 flow LM, 2 flow decoder, 3 Mimi decoder. A change to the order
// must be made in all of them and in the assignments after the loop.
void PocketTtsModelStore::loadSeparateModels(Pieces& pieces, const fs::path& root) {
    const auto units = computeUnits_.resolved(placement_);
    const bool ane = placement_ == PocketTtsModelPlacement::ane;
    const auto start = std::chrono::steady_clock::now();
    const std::string files[] = {
        name(ane ? Names::condPrefillAneFile : Names::condPrefillFile),
        ane ? name(Names::flowlmStepAneFile) : Names::flowlmStepFile(precision_),
        name(Names::flowDecoderFusedFile),
        name(Names::mimiDecoderFile),
    };
    const ComputeUnits unitsOf[] = {units.conditioner, units.flowLM, units.flowDecoder, units.mimiDecoder};
    std::shared_ptr<vd::ml::Model> models[4];
    for (int i = 0; i < 4; ++i) {
        // Only the flow LM, index 1, gets an explicit thread count; the other three leave it
        // unset.
        models[i] = open(root / files[i], unitsOf[i], std::nullopt,
                         i == 1 ? std::optional(generationStepThreads()) : std::nullopt);
        logger_.info("Loaded " + files[i] + " (computeUnits=" + pocketTtsLabel(unitsOf[i]) + ")");
    }
    auto& loaded = pieces.loaded;
    loaded.condStep = models[0];
    // Step and prefill are the same model object here, so the layer keys found for one are simply
    // copied to the other further down.
    loaded.condPrefill = models[0];
    loaded.flowlmStep = models[1];
    loaded.flowDecoder = models[2];
    loaded.mimiDecoder = models[3];

    const auto layers = PocketTtsLanguages::transformerLayers(language_);
    using Kind = PocketTtsLayerKeys::ModelKind;
    // The ane names are composed without looking at the model. The other variants are searched,
    // and discover throws if the outputs do not fit the language's layer count, which stops the
    // load before anything is published.
    if (ane) {
        loaded.condLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::cond);
        loaded.flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
    } else {
        loaded.condLayerKeys = PocketTtsLayerKeys::discover(*models[0], Kind::cond, layers, "cond_prefill");
        loaded.flowlmLayerKeys = PocketTtsLayerKeys::discover(*models[1], Kind::flowLM, layers, "flowlm_step");
    }
    loaded.condPrefillLayerKeys = loaded.condLayerKeys;
    loaded.mimiKeys = PocketTtsMimiKeys::discover(models[3]->description());
    logger_.info("All PocketTTS models loaded in " + seconds(vd::exec::secondsSince(start)));
}

// Fills stateModels and the Mimi decoder only. condStep, condPrefill, flowlmStep and flowDecoder
// stay empty, so their accessors throw in this placement even after a successful load.
void PocketTtsModelStore::loadStatePipeline(Pieces& pieces, const fs::path& root) {
    const auto start = std::chrono::steady_clock::now();
    // An explicit setting wins; otherwise this pipeline has its own defaults, the neural engine
    // for the state model and the CPU for Mimi, and does not go through computeUnits_.resolved.
    const auto stateUnits = computeUnits_.flowLM.value_or(ComputeUnits::cpuAndNeuralEngine);
    const auto folder = root / Names::pocketStateFile;
    PocketTtsStateModels models;
    // The same folder is opened twice, once per function, giving two model objects. Only the
    // generate one runs the per-frame step, so only it gets the thread count.
    models.prefill = open(folder, stateUnits, std::string(Names::StateFunction::prefill));
    models.generate = open(folder, stateUnits, std::string(Names::StateFunction::generate), generationStepThreads());
    logger_.info(
        "Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" + pocketTtsLabel(stateUnits) + ")");
    pieces.loaded.stateModels = models;

    const auto mimiUnits = computeUnits_.mimiDecoder.value_or(ComputeUnits::cpuOnly);
    pieces.loaded.mimiDecoder = open(root / Names::mimiDecoderFile, mimiUnits);
    pieces.loaded.mimiKeys = PocketTtsMimiKeys::discover(pieces.loaded.mimiDecoder->description());
    logger_.info("Loaded mimi_decoder.mlmodelc (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    logger_.info("PocketTTS state-pipeline models loaded in " + seconds(vd::exec::secondsSince(start)));
}

namespace {

// Works for anything that tests as a bool, here shared pointers and optionals. It returns a copy,
// so a model handed out stays alive after the lock is released, even if the store later replaces
// its own pointer.
template <typename T>
T required(const T& value, const std::string& message) {
    if (!value) throw PocketTTSError::modelNotFound(message);
    return value;
}

}  // namespace

std::shared_ptr<vd::ml::Model> PocketTtsModelStore::condStep() const {
    std::lock_guard lock(mutex_);
    return required(loaded_.condStep, "PocketTTS cond_step model not loaded");
}

std::shared_ptr<vd::ml::Model> PocketTtsModelStore::condPrefill() const {
    std::lock_guard lock(mutex_);
    return required(loaded_.condPrefill, "PocketTTS cond_prefill model not loaded");
}

// Lets a caller ask without an exception. False before loading and also for the state pipeline,
// which has no such model.
bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(mutex_);
    return loaded_.condPrefill != nullptr;
}

std::shared_ptr<vd::ml::Model> PocketTtsModelStore::flowlmStep() const {
    std::lock_guard lock(mutex_);
    return required(loaded_.flowlmStep, "PocketTTS flowlm_step model not loaded");
}

std::shared_ptr<vd::ml::Model> PocketTtsModelStore::flowDecoder() const {
    std::lock_guard lock(mutex_);
    return required(loaded_.flowDecoder, "PocketTTS flow_decoder model not loaded");
}

std::shared_ptr<vd::ml::Model> PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard lock(mutex_);
    return required(loaded_.mimiDecoder, "PocketTTS mimi_decoder model not loaded");
}

std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
    std::lock_guard lock(mutex_);
    return required(loaded_.constants, "PocketTTS constants not loaded");
}

std::filesystem::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    return *required(loaded_.languageRoot, "PocketTTS repository not loaded");
}

// A copy of everything taken under one lock, so its parts belong together; reading them through
// separate accessors gives no such promise if a load finishes in between.
PocketTtsModelStore::Loaded PocketTtsModelStore::loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

// Needs the language root, so loadIfNeeded must have fetched the files. The name alone is enough
// as a cache key because a store serves one language.
PocketTtsDadezData PocketTtsModelStore::dadezData(const std::string& dadez, const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(mutex_);
    if (const auto found = dadezCache_.find(dadez); found != dadezCache_.end()) return found->second;
    const auto root = *required(loaded_.languageRoot, "PocketTTS repository not loaded");
    auto data = sources_.ensureDadez(dadez, language_, root, cancel);
    // Reached only when the fetch succeeded, so a failed or cancelled one is not remembered and
    // the next call tries again.
    dadezCache_.emplace(dadez, data);
    return data;
}

// Does not depend on loadIfNeeded. Other languages than English first try an encoder from their
// own pack; if there is none, or for English, the shared encoder is used.
void PocketTtsModelStore::loadMimiEncoderIfNeeded(const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(mutex_);
    if (mimiEncoder_) return;
    const auto start = std::chrono::steady_clock::now();
    const auto units = computeUnits_.mimiEncoder.value_or(ComputeUnits::cpuAndGPU);
    if (!PocketTtsLanguages::isEnglish(language_)) {
        if (const auto packLocal = sources_.ensurePackMimiEncoder(language_, directory_, cancel)) {
            logger_.info("Loading pack-local Mimi encoder (" + std::string(PocketTtsLanguages::rawValue(language_)) +
                         ")...");
            mimiEncoder_ = open(*packLocal, units);
            // Records which encoder is in use, since the cloning methods read it to decide on the
            // projection. It must change together with mimiEncoder_.
            mimiEncoderIsPackLocal_ = true;
        }
    }
    if (!mimiEncoder_) {
        const auto shared = sources_.ensureMimiEncoder(directory_, cancel);
        logger_.info("Loading Mimi encoder for dadez cloning...");
        mimiEncoder_ = open(shared, units);
        mimiEncoderIsPackLocal_ = false;
    }
    logger_.info("Mimi encoder loaded in " + seconds(vd::exec::secondsSince(start)));
}

std::shared_ptr<vd::ml::Model> PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    return required(mimiEncoder_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

bool PocketTtsModelStore::mimiEncoderIsPackLocal() const {
    std::lock_guard lock(mutex_);
    return mimiEncoderIsPackLocal_;
}

// Looks at the disk only, so it can be true before the encoder is loaded. Without a language root
// it is false, whatever files exist.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::lock_guard lock(mutex_);
    if (!loaded_.languageRoot) return false;
    std::error_code error;
    if (fs::exists(*loaded_.languageRoot / Names::mimiEncoderV3File, error)) return true;
    // The shared encoder lies two levels above the language root: for a root a/b/c it is looked
    // for in a.
    return fs::exists(loaded_.languageRoot->parent_path().parent_path() / Names::mimiEncoderFile, error);
}

std::optional<PocketTtsSpeakerProjection> PocketTtsModelStore::speakerProjectionForCloning() {
    std::lock_guard lock(mutex_);
    if (!mimiEncoder_)
        throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    // No projection goes with a pack-local encoder. An empty result can also mean that the
    // projection files were not usable, so callers cannot tell the two cases apart by it alone.
    if (mimiEncoderIsPackLocal_) return std::nullopt;
    return loadSpeakerProjectionLocked();
}

PocketTtsDadezData PocketTtsModelStore::cloneDadez(const fs::path& audioFile) {
    std::lock_guard lock(mutex_);
    // required returns a temporary pointer, but the reference stays valid: mimiEncoder_ still owns
    // the model, and the lock held until return keeps it from being replaced.
    auto& encoder = *required(mimiEncoder_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    const auto projection = mimiEncoderIsPackLocal_ ? std::nullopt : loadSpeakerProjectionLocked();
    return PocketTtsDadezCloner::cloneDadez(audioFile, encoder, projection);
}

PocketTtsDadezData PocketTtsModelStore::cloneDadez(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    auto& encoder = *required(mimiEncoder_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    // The same choice as for an audio file: the projection is looked up only for the shared
    // encoder, and may still be empty.
    const auto projection = mimiEncoderIsPackLocal_ ? std::nullopt : loadSpeakerProjectionLocked();
    return PocketTtsDadezCloner::cloneDadez(samples, encoder, projection);
}

std::optional<PocketTtsSpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    std::lock_guard lock(mutex_);
    return loadSpeakerProjectionLocked();
}

// The caller must already hold mutex_. Only a complete projection is cached, so after a failure
// each call looks at the files again and picks them up once they arrive.
std::optional<PocketTtsSpeakerProjection> PocketTtsModelStore::loadSpeakerProjectionLocked() {
    if (speakerProjection_) return speakerProjection_;
    if (!loaded_.languageRoot) return std::nullopt;
    const auto& root = *loaded_.languageRoot;
    // The two halves come from different places: this one from two levels above the language root,
    // the other from the constants folder of the language itself.
    auto pinv = loadFloatBin(root.parent_path().parent_path() / Names::encoderRecoverPinvFile, kProjectionFloats);
    auto target = loadFloatBin(root / Names::constantsBinDir / Names::speakerProjWeightFile, kProjectionFloats);
    // Both are needed; with only one of them nothing is stored and the call ends with an empty
    // result.
    if (pinv && target) {
        speakerProjection_ = PocketTtsSpeakerProjection{std::move(*pinv), std::move(*target)};
        return speakerProjection_;
    }
    const std::string raw(PocketTtsLanguages::rawValue(language_));
    // This language returns an empty result without a warning. The branches after it differ only
    // in the message they log.
    if (language_ == PocketTtsLanguage::english2026Apr) return std::nullopt;
    // A six-layer pack in another language than English gets the message about its own encoder; a
    // 24-layer pack, for example, gets the one about the projection files.
    if (PocketTtsLanguages::transformerLayers(language_) == 6 && !PocketTtsLanguages::isEnglish(language_)) {
        logger_.warning("PocketTTS live dadez cloning for the " + raw +
                        " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — the "
                        "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the "
                        "encoder can be downloaded, or use the 24-layer variant (" +
                        raw + "_24l).");
    } else {
        logger_.warning("PocketTTS speaker projection assets missing for " + raw +
                        " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                        "Live dadez cloning will not place the dadez correctly until they are available.");
    }
    return std::nullopt;
}

// A missing or unreadable file gives an empty result in silence, while one of the wrong size is
// also logged. The error_code forms keep file system errors from being thrown.
std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const fs::path& file,
                                                                    std::size_t expectedCount) const {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    const auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    const auto expectedBytes = static_cast<std::uintmax_t>(expectedCount) * 4;
    // The size must match exactly, since the file is read as raw floats with no header. Checking
    // first also avoids allocating the buffer for a file that will be refused.
    if (size != expectedBytes) {
        logger_.warning("PocketTTS projection file " + file.filename().string() + " has " + std::to_string(size) +
                        " bytes, expected " + std::to_string(expectedBytes) + "; ignoring.");
        return std::nullopt;
    }
    std::ifstream stream(file, std::ios::binary);
    std::vector<float> values(expectedCount);
    // Little-endian on every platform this builds for.
    if (!stream.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(expectedBytes)))
        return std::nullopt;
    return values;
}

}  // namespace vd::speech
