// Downloading Parakeet model sets through the model hub and opening them,
// with the encoder ladder, the optional CTC head and the direct fetch of a
// vocabulary the repository listing did not bring.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "speech/ASR/Parakeet/ModelOutputIds.hpp"

#include "speech/Shared/AppLogger.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "platform/paths/Files.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>

namespace vd::speech {

namespace fs = std::filesystem;
using vd::ml::ComputeUnits;

namespace {

// Brings a model version's files into the cache, opens them and gathers the opened models into one
// AsrModels value. downloadAndLoad() runs download() and then load() on the folder it returned,
// while the cache and recovery variants are load() with some arguments fixed. Required model files
// pass through loadOne(), which asks a ModelSet for one file at a time. load() works in a fixed
// order: preprocessor, encoder and its ladder, decoder, joint, CTC head, vocabulary. A missing
// required model ends it with loadingFailed, whereas the ladder and the CTC head may stay empty.
// The fused version tdtCtc110m takes its own branch throughout, because it has no encoder file.
const AppLogger& hubLogger() {
    // Allocated once and never deleted, so the reference stays valid even for code that runs while
    // static objects are being destroyed.
    static const AppLogger* logger = new AppLogger("AsrModels");
    return *logger;
}

// One row of a loading plan: a file and the units it is opened on. load() relies on the row order,
// with the preprocessor at index 0 and the encoder at index 1.
struct ModelSpec {
    std::string fileName;
    ComputeUnits computeUnits;
};

// The link itself is examined and not its target, so a dangling link counts as present. The
// error_code overload keeps a failed lookup from throwing.
bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The set a caller names by its folder.
ModelSet setHolding(AsrModelVersion version, const fs::path& folder, std::optional<ModelSet::Naming> naming = {}) {
    return ModelSet::holding(modelFamily(version), folder, std::move(naming));
}

// The revision the cache has to hold: an override, else the repository's
// pinned commit or "main".
std::string expectedRevision(AsrModelVersion version) {
    const Repo repo = repoOf(version);
    return ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
}

// Only v3 passes its encoder precision on as a variant. The other versions give nullopt, so their
// fetches name no variant whatever precision the caller chose.
ModelNames::VariantText variantOf(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version == AsrModelVersion::v3) return precision.rawValue();
    return std::nullopt;
}

std::string describe(const std::exception_ptr& error) { return localizedDescription(error); }

// One loader call for one file; the model when the hub returned it.
MLModelPtr loadOne(AsrModelVersion version, ParakeetEncoderPrecision precision, const std::string& fileName,
                   const ModelSet& set, ComputeUnits units, const DownloadProgressHandler& progressHandler,
                   const vd::exec::CancelToken& cancel) {
    // The result is keyed by file name. A file that is absent from it becomes a null pointer and
    // not an exception, so a caller that needs the model must test for null, as load() does.
    auto loaded = set.fetchModels({fileName}, units, variantOf(version, precision), progressHandler, cancel);
    auto found = loaded.find(fileName);
    return found == loaded.end() ? nullptr : found->second;
}

// The last extent of the declared "mel" input, when it is fixed.
std::optional<int> melWidth(const vd::ml::Model& model) {
    // A model without a "mel" input, without a shape, or with a last extent below 1 counts as
    // having no fixed width. A shape of 1 x 128 x 1501 would give 1501.
    const auto* mel = model.description().input("mel");
    if (!mel || !mel->shape || mel->shape->empty() || mel->shape->back() < 1) return std::nullopt;
    // A width past int's range is no window any audio fills.
    if (mel->shape->back() > std::numeric_limits<int>::max()) return std::nullopt;
    // The checks above leave a value from 1 to the largest int, so the narrowing loses nothing.
    return static_cast<int>(mel->shape->back());
}

// "enc_<digits>ms" → milliseconds.
std::optional<long long> ladderMilliseconds(const std::string& name) {
    constexpr std::string_view prefix = "enc_";
    constexpr std::string_view suffix = "ms";
    // A name exactly as long as prefix plus suffix ("enc_ms", 6 characters) has no digits between
    // them. The test also keeps the length computed for substr() below from wrapping around.
    if (name.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (!text::startsWith(name, prefix) || !text::endsWith(name, suffix)) return std::nullopt;
    // For "enc_15000ms" this takes 11 - 4 - 2 = 5 characters from position 4, which is "15000".
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::string_view body(digits);
    // The sign is removed only from the view being checked; stoll() below still reads it from the
    // full string.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // At most 15 digits stay far below the limit of long long, and the next test admits digits
    // only, so stoll() cannot throw here.
    if (body.empty() || body.size() > 15) return std::nullopt;
    if (!std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::stoll(digits);
}

// The file gets mode 0644: the owner may write it, group and others may read it.
void writeAtomically(const fs::path& destination, const std::string& bytes) {
    using P = fs::perms;
    vd::paths::writeFileAtomically(destination, bytes, P::owner_read | P::owner_write | P::group_read | P::others_read);
}

}  // namespace

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision precision, std::optional<ComputeUnits> encoderComputeUnits,
                             const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    // Runs before anything touches the disk or the network, so an unsupported version fails
    // without leaving files behind.
    checkPlatformSupport(version);
    const auto& logger = hubLogger();
    const fs::path target = to ? *to : defaultCacheDirectory(version);
    logger.info("Downloading ASR models to: " + target.string());
    // Only the folder the hub fills is ours to delete when forced; a
    // caller's folder of another name may hold anything.
    const ModelSet set = setHolding(version, target,
                                    ModelSet::Naming{.logger = logger,
                                                     .found = "ASR models already present at: ",
                                                     .downloaded = "Successfully downloaded ASR models"});
    // The vocabulary is added to the names the cache is tested for. A folder that holds the models
    // but lacks the vocabulary is therefore not taken as current.
    auto required = getRequiredModels(version, precision);
    required.insert(vocabularyFileName(version));

    // Handed to fill() below, which decides whether it runs. It captures the locals by reference,
    // so it must not outlive this call.
    const auto fetch = [&] {
        // download() takes no configuration, so the units come from the default one. Only the
        // encoder's can be steered, through encoderComputeUnits.
        const ComputeUnits units = defaultConfiguration().computeUnits;
        std::vector<ModelSpec> plan;
        // The fused version has no encoder row, since encoderFileName() returns nothing for it.
        if (version == AsrModelVersion::tdtCtc110m) {
            plan = {{std::string(ModelNames::ASR::preprocessorFile), units},
                    {decoderFileName(version), units},
                    {jointFileName(version), units}};
        } else {
            // Dereferencing encoderFileName() is valid only in this branch, where the version has
            // an encoder file. The preprocessor is pinned to the CPU here, unlike in the fused
            // plan.
            plan = {{std::string(ModelNames::ASR::preprocessorFile), ComputeUnits::cpuOnly},
                    {*encoderFileName(version, precision),
                     resolvedEncoderComputeUnits(version, units, encoderComputeUnits)},
                    {decoderFileName(version), units},
                    {jointFileName(version), units}};
        }
        // The models that come back are dropped at once; the loop runs for the files it leaves in
        // the cache. load() opens them again later.
        for (const auto& spec : plan) {
            (void)loadOne(version, precision, spec.fileName, set, spec.computeUnits, progressHandler, cancel);
        }
        // Comes after the models, because it fetches the vocabulary only when the steps before did
        // not bring it.
        ensureVocabularyDownloaded(version, precision, target, cancel);
    };
    // The first callable tells whether the cache already holds the required files at the current
    // revision, and the second fetches them. A forced run fetches even when the first would say
    // yes.
    return set.fill([&] { return set.isCurrent(required); }, fetch,
                    {.shown = target, .force = force, .strictDelete = true});
}

// The steps are ordered so that a failure leaves the cache unchanged: look for the file, fetch the
// body into memory, parse it, and only then create the folder and write. The parsed vocabulary is
// thrown away, as load() reads it from the file.
void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision /*precision*/,
                                           const fs::path& targetDir, const vd::exec::CancelToken& cancel) {
    const auto& logger = hubLogger();
    // The file is placed in the folder the model set uses for targetDir, which need not be
    // targetDir itself, so that it lies beside the model files.
    const fs::path vocabularyPath = setHolding(version, targetDir).folder() / vocabularyFileName(version);
    const std::string name = vocabularyPath.filename().string();
    // Only presence is tested. An existing file is neither read nor replaced, and no request is
    // made.
    if (itemExists(vocabularyPath)) return;
    logger.info("Vocabulary " + name + " missing after model download; fetching directly");

    const Repo repo = repoOf(version);
    const std::string address = ModelRegistry::resolveModel(repo.remotePath(), name, expectedRevision(version));
    const std::string body = ModelHub::fetchFile(address, name, 4, 1.0, cancel);

    // A body that is no vocabulary (an error document, a truncated file)
    // would only fail later, at every load; it is refused before anything
    // lands in the cache.
    std::string problem;
    // Handlers are tried from top to bottom, so the one for std::exception has to stay last;
    // placed earlier it would take over the exceptions derived from it and blur the message.
    try {
        if (parseVocabularyText(body, name).empty()) problem = "it holds no tokens";
    } catch (const VocabularyIdError& e) {
        problem = "it has a token id out of range (" + std::to_string(e.id()) + ")";
    } catch (const AsrModelsError&) {
        problem = "it is neither a list nor a map of token texts";
    } catch (const std::exception&) {
        problem = "it is not valid JSON";
    }
    // Every way of being unusable ends in the same downloadFailed error, with the reason appended,
    // and nothing has been written at this point.
    if (!problem.empty()) {
        throw AsrModelsError::downloadFailed("Vocabulary " + name + " from the registry is unusable: " + problem);
    }

    // Succeeds without change when the folder is already there, which is the usual case after the
    // model files have arrived.
    fs::create_directories(vocabularyPath.parent_path());
    writeAtomically(vocabularyPath, body);
    // The size is an integer division: 150000 bytes are logged as 146 KB, and a body under 1024
    // bytes as 0 KB.
    logger.info("Downloaded vocabulary " + name + " (" + std::to_string(body.size() / 1024) + " KB)");
}

// Opens the file once to learn its function names, then once more for each ladder function that
// needs a model of its own, with that function selected in the configuration.
std::vector<EncoderLadderFunction> AsrModels::loadEncoderLadder(const fs::path& encoderFile, ComputeUnits units,
                                                                const MLModelPtr& defaultEncoder) {
    const auto& logger = hubLogger();
    std::vector<std::string> functionNames;
    try {
        functionNames = vd::ml::loadModel(encoderFile)->description().functionNames;
    } catch (...) {
        // An empty ladder is a normal result: load() carries on with the default encoder alone.
        return {};
    }
    // 0 when the default encoder declares no fixed mel width.
    const int defaultWidth = defaultEncoder ? melWidth(*defaultEncoder).value_or(0) : 0;

    std::vector<EncoderLadderFunction> ladder;
    for (const auto& name : functionNames) {
        const auto milliseconds = ladderMilliseconds(name);
        // Functions whose names do not follow the "enc_<ms>ms" pattern are passed over silently,
        // without a warning.
        if (!milliseconds) continue;
        const double seconds = static_cast<double>(*milliseconds) / 1000.0;
        // A name claiming a window longer than any mel width can count
        // names no function worth loading.
        if (seconds * 100.0 + 1.0 > static_cast<double>(std::numeric_limits<int>::max())) continue;
        // Counts 100 mel frames per second plus one: "enc_15000ms" means 15.0 s and so 1501
        // frames.
        const int expectedWidth = static_cast<int>(seconds * 100.0) + 1;
        // A function of the default encoder's width shares the pointer already held, which saves
        // loading the same window length twice. With a defaultWidth of 0 nothing is shared and
        // each function is loaded.
        if (defaultWidth > 0 && defaultWidth == expectedWidth) {
            ladder.push_back({seconds, defaultWidth, defaultEncoder});
            continue;
        }
        // Built anew in each round, because functionName differs from one function to the next.
        vd::ml::ModelConfiguration configuration = ModelSet::on(units);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        configuration.functionName = name;
        const auto start = std::chrono::steady_clock::now();
        // The try block covers a single function, so one that fails is logged and left out while
        // the others still join the ladder.
        try {
            MLModelPtr model = vd::ml::loadModel(encoderFile, configuration);
            const double elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // The width the model declares wins; the one worked out from the name serves only when
            // the model declares no fixed width.
            ladder.push_back({seconds, melWidth(*model).value_or(expectedWidth), model});
            char formatted[32];
            std::snprintf(formatted, sizeof formatted, "%.0f", elapsed);
            logger.info("Loaded encoder function " + name + " in " + formatted + " ms");
        } catch (...) {
            logger.warning("Encoder function " + name + " failed to load: " + describe(std::current_exception()));
        }
    }
    // The model lists its functions in no order this code can count on. Entries of equal length
    // keep the order in which they were listed.
    std::stable_sort(ladder.begin(), ladder.end(), [](const EncoderLadderFunction& a, const EncoderLadderFunction& b) {
        return a.seconds < b.seconds;
    });
    return ladder;
}

AsrModels AsrModels::load(const fs::path& from, std::optional<vd::ml::ModelConfiguration> configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                          std::optional<ComputeUnits> encoderComputeUnits,
                          const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    checkPlatformSupport(version);
    const auto& logger = hubLogger();
    logger.info("Loading ASR models from: " + from.string());
    // These units apply to the decoder, the joint and the CTC head, and to the fused preprocessor.
    // The split preprocessor ignores them, and the encoder's are resolved from them together with
    // the caller's request.
    const vd::ml::ModelConfiguration c = configuration.value_or(defaultConfiguration());
    const ModelSet set = setHolding(version, from);
    const bool fused = version == AsrModelVersion::tdtCtc110m;

    std::vector<ModelSpec> plan;
    if (fused) {
        plan = {{std::string(ModelNames::ASR::preprocessorFile), c.computeUnits}};
    } else {
        plan = {{std::string(ModelNames::ASR::preprocessorFile), ComputeUnits::cpuOnly},
                {*encoderFileName(version, precision),
                 resolvedEncoderComputeUnits(version, c.computeUnits, encoderComputeUnits)}};
    }

    AsrModels models;
    // The index decides which field is filled: 0 is the preprocessor, anything else the encoder. A
    // null result leaves its field null, and the checks after the loop turn that into an error.
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const auto& spec = plan[i];
        MLModelPtr model = loadOne(version, precision, spec.fileName, set, spec.computeUnits, progressHandler, cancel);
        if (!model) continue;
        logger.info("Loaded " + spec.fileName + " with compute units: " + computeUnitsName(spec.computeUnits));
        (i == 0 ? models.preprocessor : models.encoder) = std::move(model);
    }
    if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    if (!fused) {
        if (!models.encoder) {
            throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
        }
        // plan[1] exists only for the split versions, which this branch guarantees. The encoder
        // must be open by now, since a ladder function of equal width shares it.
        models.encoderLadder = loadEncoderLadder(from / plan[1].fileName, plan[1].computeUnits, models.encoder);
        if (!models.encoderLadder.empty()) {
            std::string lengths;
            for (const auto& function : models.encoderLadder) {
                lengths += (lengths.empty() ? "" : ", ") + formatDouble(function.seconds) + " s";
            }
            logger.info("Encoder ladder: " + lengths);
        }
    }

    models.decoder =
        loadOne(version, precision, decoderFileName(version), set, c.computeUnits, progressHandler, cancel);
    if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");

    const std::string joint = jointFileName(version);
    models.joint = loadOne(version, precision, joint, set, c.computeUnits, progressHandler, cancel);
    if (!models.joint) {
        // For the v3 family the message adds a hint, as deleting the models directory makes the
        // next load fetch the files afresh.
        throw AsrModelsError::loadingFailed(
            "Failed to load joint model " + joint +
            (isV3Family(version) ? " (required for v3; delete the models directory to force a fresh download)" : ""));
    }
    logger.info("Loaded " + joint);

    // The head is sought first as a file in the set's own folder and then in its repository.
    // Neither attempt can make load() fail.
    if (fused) {
        const std::string head(ModelNames::ASR::ctcHeadFile);
        const fs::path local = set.folder() / head;
        if (itemExists(local)) {
            try {
                models.ctcHead = vd::ml::loadModel(local, ModelSet::on(c.computeUnits));
                logger.info("[Beta] Loaded CTC head model from local directory");
            } catch (...) {
                // The failure is only logged. ctcHead is still null, so the repository attempt
                // below gets its turn.
                logger.warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!models.ctcHead) {
            // The head is optional: whatever keeps it away, the set loads
            // without it.
            try {
                // The head belongs to another repository than the rest of the fused version, so it
                // needs a model set of its own, placed under the same root.
                const ModelSet headSet(catalogue::family(Repo::parakeetCtc110m), set.location().root);
                auto loaded = headSet.fetchModels({head}, c.computeUnits, std::nullopt, progressHandler, cancel);
                // A missing entry and a null model are treated alike: the head stays null and
                // nothing is thrown.
                if (auto found = loaded.find(head); found != loaded.end() && found->second) {
                    models.ctcHead = found->second;
                    logger.info("[Beta] Loaded CTC head model from HF repo");
                }
            } catch (...) {
                logger.warning("CTC head model not available: " + describe(std::current_exception()));
            }
        }
    }

    models.vocabulary = loadVocabulary(from, version);
    // Keeps the configuration as given or defaulted; the units resolved for the encoder are not
    // recorded in it.
    models.configuration = c;
    models.version = version;
    logger.info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     std::optional<vd::ml::ModelConfiguration> configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision precision,
                                     std::optional<ComputeUnits> encoderComputeUnits,
                                     const DownloadProgressHandler& progressHandler,
                                     const vd::exec::CancelToken& cancel) {
    checkPlatformSupport(version);
    const ComputeUnits configured = configuration ? configuration->computeUnits : defaultConfiguration().computeUnits;
    // Resolved here against the caller's configuration, because download() knows only the default
    // one. Passing the result on as an explicit request gives both steps the same wish for the
    // encoder.
    const ComputeUnits encoderUnits = resolvedEncoderComputeUnits(version, configured, encoderComputeUnits);
    // Not forced, so a complete and current cache is used as it is.
    const fs::path folder = download(to, false, version, precision, encoderUnits, progressHandler, cancel);
    return load(folder, configuration, version, precision, encoderUnits, progressHandler, cancel);
}

AsrModels AsrModels::loadFromCache(std::optional<vd::ml::ModelConfiguration> configuration, AsrModelVersion version,
                                   std::optional<ComputeUnits> encoderComputeUnits,
                                   const DownloadProgressHandler& progressHandler,
                                   const vd::exec::CancelToken& cancel) {
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler, cancel);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& from,
                                          std::optional<vd::ml::ModelConfiguration> configuration,
                                          std::optional<ComputeUnits> encoderComputeUnits,
                                          const DownloadProgressHandler& progressHandler,
                                          const vd::exec::CancelToken& cancel) {
    const fs::path folder = from ? *from : AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    return load(folder, configuration, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, encoderComputeUnits,
                progressHandler, cancel);
}

// Tests for the files first and then opens the components one after another, stopping at the first
// that fails. The opened models are discarded, so a true result costs a full load of the set on
// the CPU.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const auto& logger = hubLogger();
    const fs::path folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, precision)) {
        logger.info("Model validation failed: model files not found");
        return false;
    }
    const fs::path repositoryFolder = setHolding(version, folder).folder();
    std::vector<std::pair<std::string, std::string>> components{
        {"Preprocessor", std::string(ModelNames::ASR::preprocessorFile)}};
    // The fused version yields no encoder file, so its check covers three components where the
    // others have four.
    if (auto encoder = encoderFileName(version, precision)) components.emplace_back("Encoder", *encoder);
    components.emplace_back("Decoder", decoderFileName(version));
    components.emplace_back("Joint", jointFileName(version));

    const vd::ml::ModelConfiguration configuration = ModelSet::on(ComputeUnits::cpuOnly);
    for (const auto& [label, file] : components) {
        try {
            (void)vd::ml::loadModel(repositoryFolder / file, configuration);
        } catch (...) {
            logger.error("Model validation failed: " + label + " - " + describe(std::current_exception()));
            return false;
        }
    }
    return true;
}

}  // namespace vd::speech
