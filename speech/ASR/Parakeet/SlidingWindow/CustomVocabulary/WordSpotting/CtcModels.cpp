/*
 * Works out where a CTC variant's model folder lies, gets the mel and encoder models loaded, and
 * joins them with the vocabulary in one value. There are two routes. The fetching one goes through
 * loadStages() and a ModelSet, which is given a models root and the variant's catalogue family;
 * the direct one opens the entries of the given folder itself. On the fetching route a caller's
 * folder is reduced to its parent, which serves as the models root, while the vocabulary is still
 * read from the caller's folder. Failures leave as exceptions, so a half-filled value is never
 * returned.
 */
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include <algorithm>
#include <system_error>

#include "platform/json/FastJson.hpp"
#include "platform/paths/Files.hpp"
#include "speech/ASR/Parakeet/AsrModelsError.hpp"
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/FrontLoading.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
using vd::ml::ComputeUnits;

namespace {

// Allocated once on first use and never deleted, so code that still logs during program exit finds
// a live object.
const AppLogger& logger() {
    static const AppLogger* instance = new AppLogger("CtcModels");
    return *instance;
}

// Looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as present. The error_code overload keeps a failed lookup from throwing; it then reads as
// absent.
bool entryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

const ModelFamily& familyOf(CtcModelVariant variant) { return catalogue::family(repoOf(variant)); }

// Step STEP of TOTAL: fractions mapped into the step's share; every step
// but the last keeps its completion event to itself, so the caller sees one,
// at the very end.
DownloadProgressHandler scaledProgressHandler(const DownloadProgressHandler& handler, int step, int total) {
    // An empty handler stays empty instead of being wrapped, since the wrapper would call it and
    // an empty std::function throws when called.
    if (!handler) return {};
    // Captures the handler by copy, so the wrapper stays valid after the caller's argument is
    // gone.
    return [handler, step, total](const DownloadProgress& progress) {
        // Completion is a compiling event that names no model. Compiling events with a name are
        // ordinary progress and pass through in every step.
        const bool completion =
            progress.phase.kind == DownloadPhase::Kind::compiling && progress.phase.modelName.empty();
        if (completion && step < total - 1) return;
        // With two steps each share is 0.5: fraction 0.5 of step 0 is reported as 0.25, and
        // fraction 0.5 of step 1 as 0.5 + 0.25 = 0.75. Step 1 starts where step 0 ends, so the
        // total does not jump back between them.
        const double share = 1.0 / static_cast<double>(total);
        handler(
            DownloadProgress{static_cast<double>(step) * share + progress.fractionCompleted * share, progress.phase});
    };
}

struct Stage {
    std::string fileName;
    ComputeUnits computeUnits;
};

// Loads both stages of VARIANT into the repository folder under ROOT, one
// after the other; the loaded mel and encoder models.
std::pair<std::shared_ptr<vd::ml::Model>, std::shared_ptr<vd::ml::Model>> loadStages(
    const fs::path& modelsRoot, CtcModelVariant variant, const DownloadProgressHandler& progressHandler,
    const vd::exec::CancelToken& cancel) {
    const ModelSet set(familyOf(variant), modelsRoot);
    // The order matters: the mel model must stay at index 0 and the encoder at index 1, because
    // the returned pair is built from these positions and load() unpacks it as mel, then encoder.
    const Stage stages[] = {
        {std::string(ModelNames::CTC::melSpectrogramPath), CtcModels::melSpectrogramConfiguration().computeUnits},
        {std::string(ModelNames::CTC::audioEncoderPath), CtcModels::defaultConfiguration().computeUnits},
    };
    std::shared_ptr<vd::ml::Model> loaded[2];
    for (int step = 0; step < 2; ++step) {
        // Both stages share one error message, so the failure text does not tell which of the two
        // models it was.
        loaded[step] = set.loadModel(
            stages[step].fileName, stages[step].computeUnits, std::nullopt,
            scaledProgressHandler(progressHandler, step, 2), cancel, [](const std::string&) {
                return AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
            });
    }
    return {loaded[0], loaded[1]};
}

// One model folder of FROM, loaded as it is; there is nothing to compile,
// so a failure is the model layer's.
std::shared_ptr<vd::ml::Model> loadEntry(const fs::path& from, std::string_view name, std::string_view entry,
                                         const vd::ml::ModelConfiguration& configuration) {
    const fs::path path = from / entry;
    // Checked ahead of the load so that a missing folder is reported as modelNotFound with the
    // model's name, not as some error of the model layer.
    if (!entryExists(path)) throw AsrModelsError::modelNotFound(std::string(name), path);
    auto model = vd::ml::loadModel(path, configuration);
    logger().info("Loaded " + std::string(name) + " directly from: " + path.string());
    return model;
}

}  // namespace

// ctcModelVariant() searches this list, so a new enumerator must be added here too before its raw
// value can be parsed.
const std::vector<CtcModelVariant>& allCtcModelVariants() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& all = *new const std::vector<CtcModelVariant>{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
    return all;
}

// Only ctc06b is tested for, and any other value takes the ctc110m branch. displayName() and
// repoOf() follow the same pattern, so a third variant needs its own case in all three.
std::string_view rawValue(CtcModelVariant variant) { return variant == CtcModelVariant::ctc06b ? "ctc06b" : "ctc110m"; }

std::optional<CtcModelVariant> ctcModelVariant(std::string_view raw) {
    // Compares against rawValue() and keeps no second table, so parsing and printing cannot drift
    // apart. The match is exact: "CTC110M" gives none.
    for (const auto variant : allCtcModelVariants()) {
        if (rawValue(variant) == raw) return variant;
    }
    return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc06b ? "Parakeet CTC 0.6B (pure)" : "Parakeet CTC 110M (hybrid)";
}

Repo repoOf(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc06b ? Repo(Repo::parakeetCtc06b) : Repo(Repo::parakeetCtc110m);
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) { return ModelLocation{familyOf(variant)}.folder(); }

fs::path CtcModels::cacheDirectory(CtcModelVariant variant, const fs::path& modelsRoot) {
    return ModelLocation{familyOf(variant), modelsRoot}.folder();
}

vd::ml::ModelConfiguration CtcModels::defaultConfiguration() {
    vd::ml::ModelConfiguration configuration = ModelSet::on(ComputeUnits::cpuAndNeuralEngine);
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

vd::ml::ModelConfiguration CtcModels::melSpectrogramConfiguration() {
    // Starts from the encoder's configuration, so a setting changed there carries over to the mel
    // model; only the compute units differ.
    vd::ml::ModelConfiguration configuration = defaultConfiguration();
    configuration.computeUnits = ComputeUnits::cpuOnly;
    return configuration;
}

bool CtcModels::modelsExist(const fs::path& folder) {
    bool models = true;
    for (const auto& name : ModelNames::CTC::requiredModels()) {
        if (!entryExists(folder / name)) {
            models = false;
            break;
        }
    }
    // The vocabulary has its own check besides the required models: a folder with both models but
    // no vocabulary is incomplete.
    const bool vocabulary = entryExists(folder / ModelNames::CTC::vocabularyPath);
    return models && vocabulary;
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force,
                             const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const fs::path target = to ? *to : defaultCacheDirectory(variant);
    logger().info("Preparing CTC models (" + std::string(displayName(variant)) + ") at: " + target.string());
    // For /m/parakeet-ctc-110m-coreml the root is /m, and the set's folder is the target again.
    // The path must not end in a separator: parent_path() of "/m/x/" is "/m/x", not "/m".
    const fs::path modelsRoot = target.parent_path();
    // Only the folder the hub fills is ours to delete when forced; a
    // caller's folder of another name may hold anything.
    const ModelSet set(familyOf(variant), modelsRoot,
                       ModelSet::Naming{.logger = logger(),
                                        .found = "CTC models already present at: ",
                                        .downloaded = "Successfully downloaded CTC models (" +
                                                      std::string(displayName(variant)) + ")"});
    // The filling step is a full load whose models are dropped at once, so new files have been
    // loaded once before the folder is returned.
    return set.fill([&] { return modelsExist(target); },
                    [&] { (void)loadStages(modelsRoot, variant, progressHandler, cancel); },
                    {.shown = target, .force = force, .strictDelete = true});
}

CtcModels CtcModels::load(const fs::path& from, CtcModelVariant variant, const DownloadProgressHandler& progressHandler,
                          const vd::exec::CancelToken& cancel) {
    logger().info("Loading CTC models (" + std::string(displayName(variant)) + ") from: " + from.string());
    const fs::path modelsRoot = from.parent_path();
    // The models go first because this is the step that may fetch files. On an empty cache,
    // reading the vocabulary before it would end in modelNotFound.
    auto [mel, encoder] = loadStages(modelsRoot, variant, progressHandler, cancel);
    CtcVocabulary vocabulary = loadVocabulary(from);
    logger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) + ") and vocabulary");
    CtcModels models;
    models.melSpectrogram = std::move(mel);
    models.encoder = std::move(encoder);
    models.configuration = defaultConfiguration();
    models.vocabulary = std::move(vocabulary);
    models.variant = variant;
    // Built from the root, not copied from the argument: for /m/custom this records the variant's
    // own folder under /m, where the models came from, although the vocabulary was read from
    // /m/custom.
    models.directory = cacheDirectory(variant, modelsRoot);
    return models;
}

CtcModels CtcModels::loadFromRoot(CtcModelVariant variant, const std::optional<fs::path>& modelsRoot,
                                  const std::function<void(double fraction)>& progress,
                                  const vd::exec::CancelToken& cancel) {
    // The folder is built from the variant, so its parent leads load() back to the same root, and
    // models and vocabulary come from one place.
    const fs::path folder = modelsRoot ? cacheDirectory(variant, *modelsRoot) : defaultCacheDirectory(variant);
    return load(folder, variant, downloadFractionsTo(progress), cancel);
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant,
                                     const DownloadProgressHandler& progressHandler,
                                     const vd::exec::CancelToken& cancel) {
    // Does not go through download(): load() already fetches what is missing, and calling both
    // would load the models twice.
    return load(to ? *to : defaultCacheDirectory(variant), variant, progressHandler, cancel);
}

CtcModels CtcModels::loadDirect(const fs::path& from, CtcModelVariant variant) {
    logger().info("Loading CTC models directly from: " + from.string());
    CtcModels models;
    models.melSpectrogram = loadEntry(from, ModelNames::CTC::melSpectrogram, ModelNames::CTC::melSpectrogramPath,
                                      melSpectrogramConfiguration());
    // Set before the encoder is loaded because the same value is passed to that load; the field
    // thus records what was really used.
    models.configuration = defaultConfiguration();
    models.encoder =
        loadEntry(from, ModelNames::CTC::audioEncoder, ModelNames::CTC::audioEncoderPath, models.configuration);
    logger().info("CTC encoder loaded with computeUnits: " + computeUnitsName(models.configuration.computeUnits) +
                  " (MelSpectrogram: cpuOnly)");
    models.vocabulary = loadVocabulary(from);
    logger().info("Successfully loaded CTC models directly (" + std::to_string(models.vocabulary.size()) +
                  " vocab tokens)");
    models.variant = variant;
    // Here the given folder is recorded as it is, whatever its name, since nothing is derived from
    // the variant.
    models.directory = from;
    return models;
}

CtcVocabulary CtcModels::loadVocabulary(const fs::path& folder) {
    const fs::path path = folder / ModelNames::CTC::vocabularyPath;
    if (!entryExists(path)) throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), path);
    std::string bytes;
    try {
        bytes = vd::paths::readFile(path);
    } catch (const std::exception& e) {
        throw AsrModelsError::loadingFailed("Cannot read CTC vocabulary " + path.string() + ": " + e.what());
    }
    // Held in an optional so that it can be declared outside the try block and filled inside it,
    // which keeps the handler to parse errors alone.
    std::optional<vd::json::FastJsonDocument> document;
    try {
        document = vd::json::FastJsonDocument::parse(bytes);
    } catch (const std::exception& e) {
        throw AsrModelsError::loadingFailed("Invalid CTC vocabulary " + path.string() + ": " + e.what());
    }
    CtcVocabulary vocabulary;
    const auto root = document->root();
    bool wellFormed = root.kind() == vd::json::FastJsonValue::Kind::object;
    if (wellFormed) {
        root.forEachMember([&](std::string_view key, const vd::json::FastJsonValue& value) {
            // The value is checked before the key, so a non-string spoils the document even under
            // a key that would be skipped: {"0":"a","x":5} gives no tokens, while
            // {"0":"a","x":"b"} gives one.
            const auto piece = value.string();
            if (!piece) {
                wellFormed = false;
                return false;
            }
            // When two keys parse to the same id, such as "1" and "+1", the one visited last wins.
            if (const auto id = Tokenizer::parseId(key)) vocabulary.insert_or_assign(*id, std::string(*piece));
            return true;
        });
    }
    // Entries visited before the bad one are already stored, so they are cleared to avoid a
    // partial vocabulary. This does not throw: loading goes on with zero tokens.
    if (!wellFormed) {
        logger().warning("CTC vocabulary " + path.string() + " is not an object of strings; using no tokens");
        vocabulary.clear();
    }
    logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + path.string());
    return vocabulary;
}

}  // namespace vd::speech
