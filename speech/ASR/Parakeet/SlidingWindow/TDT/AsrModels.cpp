// Model versions, the vocabulary file, completeness and local loading.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/ModelOutputIds.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/StringUtils.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/ModelCache.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vd::speech {

namespace fs = std::filesystem;
using vd::ml::ComputeUnits;

namespace {

// Describes each model version through one table and uses it to pick file names, check a folder
// and load it. The small accessors read single columns of that table, and the file-name functions
// add the exceptions that the table does not hold. Local loading settles the compute units, parses
// and checks the vocabulary, then opens the components one by one into an AsrModels value. Folder
// checks share the same file names, so a name changed here affects both finding and loading a
// model. Problems with a model or its vocabulary are reported as AsrModelsError.
AppLogger& modelsLogger() {
    static AppLogger logger("AsrModels");
    return logger;
}

// One line of per-version facts; the accessors below are its readers, so a new fact belongs here
// rather than in another switch.
struct VersionRow {
    AsrModelVersion version;
    const char* name;
    Repo repo;
    int decoderLayers;
    // Also the number of token ids that must come before the blank: loadLocal demands every id
    // from 0 to blankId - 1.
    int blankId;
    int hiddenSize;
    bool fused;
    bool v3Family;
    bool newerPlatform;
    // Used only in the platform refusal message, so it is empty in rows where newerPlatform is
    // false.
    const char* platformName;
};

// The enum value is the array index, with no bounds check. Rows must stand in the enum's
// declaration order, and a new version needs its row at the matching position, or every accessor
// reads another version's facts.
const VersionRow& row(AsrModelVersion v) {
    static const VersionRow rows[] = {
        {AsrModelVersion::v2, "v2", Repo::parakeetV2, 2, 1024, 1024, false, false, false, ""},
        {AsrModelVersion::v3, "v3", Repo::parakeetV3, 2, 8192, 1024, false, true, false, ""},
        {AsrModelVersion::varnel, "varnel", Repo::parakeetVarnel, 2, 8192, 1024, false, true, true, "Parakeet Varnel"},
        {AsrModelVersion::ostrel, "ostrel", Repo::parakeetOstrel, 2, 8192, 1024, false, true, false, ""},
        {AsrModelVersion::sembrik2, "sembrik2", Repo::sembrik2, 2, 8192, 1024, false, true, true, "Sembrik-2"},
        {AsrModelVersion::sembrik25, "sembrik25", Repo::sembrik25, 2, 8192, 1024, false, true, true, "Sembrik-2.5"},
        {AsrModelVersion::zarn3, "zarn3", Repo::zarn3, 2, 8192, 1024, false, true, true, "Zarn 3.0"},
        {AsrModelVersion::zarn3Clean, "zarn3Clean", Repo::zarn3Clean, 2, 8192, 1024, false, true, true,
         "Zarn 3.0 Clean"},
        {AsrModelVersion::tdtCtc110m, "tdtCtc110m", Repo::parakeetTdtCtc110m, 1, 1024, 512, true, false, false, ""},
        {AsrModelVersion::tdtJa, "tdtJa", Repo::parakeetJa, 2, 3072, 1024, false, false, false, ""},
    };
    return rows[static_cast<int>(v)];
}

// Opens one component with its own compute units. Only the low-precision flag is taken over from
// base; its compute units are deliberately replaced by the units argument.
MLModelPtr openComponent(const fs::path& folder, const std::string& name, ComputeUnits units,
                         const vd::ml::ModelConfiguration& base) {
    const fs::path path = folder / name;
    std::error_code ec;
    // The error_code form does not throw, so a path that cannot be examined is reported as a
    // missing model too.
    if (!fs::exists(path, ec)) throw AsrModelsError::modelNotFound(name, path);
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = base.allowLowPrecisionAccumulationOnGPU;
    return vd::ml::loadModel(path, configuration);
}

}  // namespace

std::string caseName(AsrModelVersion v) { return row(v).name; }
Repo repoOf(AsrModelVersion v) { return row(v).repo; }
std::string repositoryFolderName(AsrModelVersion v) { return row(v).repo.folderName(); }
int decoderLayers(AsrModelVersion v) { return row(v).decoderLayers; }
int blankId(AsrModelVersion v) { return row(v).blankId; }
int encoderHiddenSize(AsrModelVersion v) { return row(v).hiddenSize; }
bool hasFusedEncoder(AsrModelVersion v) { return row(v).fused; }
bool isV3Family(AsrModelVersion v) { return row(v).v3Family; }
bool needsNewerPlatform(AsrModelVersion v) { return row(v).newerPlatform; }

// Returns nothing for tdtCtc110m, whose row marks the encoder as fused, and loadLocal then opens
// no encoder. The precision matters for v3 alone; other versions ignore it.
std::optional<std::string> encoderFileName(AsrModelVersion v, ParakeetEncoderPrecision precision) {
    if (v == AsrModelVersion::tdtCtc110m) return std::nullopt;
    if (v == AsrModelVersion::v3) return std::string(precision.encoderFileName());
    return std::string(ModelNames::ASR::encoderFile);
}

std::string decoderFileName(AsrModelVersion v) {
    return v == AsrModelVersion::tdtJa ? "Decoderv2.mlmodelc" : std::string(ModelNames::ASR::decoderFile);
}

// Three cases: tdtJa has its own file, v2 and tdtCtc110m share the plain joint, and the remaining
// versions use the v3 joint. A new version falls into the last group unless it is named here.
std::string jointFileName(AsrModelVersion v) {
    if (v == AsrModelVersion::tdtJa) return "Jointerv2.mlmodelc";
    if (v == AsrModelVersion::v2 || v == AsrModelVersion::tdtCtc110m) return std::string(ModelNames::ASR::jointFile);
    return std::string(ModelNames::ASR::jointV3File);
}

std::string vocabularyFileName(AsrModelVersion v) {
    return v == AsrModelVersion::tdtJa ? "vocab.json" : std::string(ModelNames::ASR::vocabularyFile);
}

const ModelFamily& modelFamily(AsrModelVersion version) { return parakeetModelFamily(repoOf(version)); }

std::set<std::string> AsrModels::getRequiredModels(AsrModelVersion v, ParakeetEncoderPrecision precision) {
    // Only the v3 set varies with the encoder precision.
    return modelFamily(v).required(v == AsrModelVersion::v3 ? ModelFamily::VariantText(precision.rawValue())
                                                            : std::nullopt);
}

std::set<std::string> AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

void AsrModels::checkPlatformSupport(AsrModelVersion version) { checkPlatformSupport(version, true); }

// Throws only when the version's row asks for the newer platform and the flag says it is absent.
// The shorter overload passes true.
void AsrModels::checkPlatformSupport(AsrModelVersion version, bool platformHasNewerRuntime) {
    if (!needsNewerPlatform(version) || platformHasNewerRuntime) return;
    throw AsrModelsError::loadingFailed(std::string(row(version).platformName) +
                                        " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML "
                                        "ops). Use AsrModelVersion.ostrel on iOS 17 / macOS 14.");
}

// Versions other than sembrik25 take the request, or the configured units when there is none. For
// sembrik25 a configured cpuAndNeuralEngine without a request becomes cpuAndGPU, while cpuOnly is
// kept. An explicit request is not converted: asking for cpuAndNeuralEngine throws.
ComputeUnits AsrModels::resolvedEncoderComputeUnits(AsrModelVersion version, ComputeUnits configurationUnits,
                                                    std::optional<ComputeUnits> requested) {
    if (version != AsrModelVersion::sembrik25) return requested.value_or(configurationUnits);
    const ComputeUnits units =
        requested ? *requested
                  : (configurationUnits == ComputeUnits::cpuOnly ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndGPU);
    if (units == ComputeUnits::cpuOnly || units == ComputeUnits::cpuAndGPU) return units;
    throw AsrModelsError::loadingFailed(
        "Sembrik-2.5 supports the GPU encoder or CPU-only diagnostics; no other encoder is validated (every model "
        "runs on the CPU here). Use encoderComputeUnits: .cpuAndGPU.");
}

vd::ml::ModelConfiguration AsrModels::defaultConfiguration() {
    vd::ml::ModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

vd::ml::ModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    vd::ml::ModelConfiguration configuration;
    // Only the presence of CI counts: a variable set to an empty value still selects the CPU.
    configuration.computeUnits = std::getenv("CI") ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

vd::ml::PredictionOptions AsrModels::optimizedPredictionOptions() { return {}; }

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return ModelLocation{modelFamily(version)}.folder();
}

// The vocabulary file is added to the required model names, so a folder with all models but no
// vocabulary counts as incomplete.
bool AsrModels::modelsExist(const fs::path& folder, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    auto required = getRequiredModels(version, precision);
    required.insert(vocabularyFileName(version));
    const ModelLocation at = ModelLocation::holding(modelFamily(version), folder);
    return at.family.incompleteIn(at.folder(), required).empty();
}

// Without a version, the folder name decides; an unrecognised name is checked as v3, and the int8
// encoder is the one looked for.
bool AsrModels::modelsExist(const fs::path& folder) {
    return modelsExist(folder, inferredVersion(folder).value_or(AsrModelVersion::v3), ParakeetEncoderPrecision::int8);
}

// Matches without regard to case in two passes: first the last path component exactly, then a
// folder name anywhere in the path. The second pass takes the first hit, so a name contained in
// another must come later in the list; sembrik25 stands before sembrik2 and zarn3Clean before
// zarn3 for that reason.
std::optional<AsrModelVersion> AsrModels::inferredVersion(const fs::path& folder) {
    static const AsrModelVersion candidates[] = {
        AsrModelVersion::tdtCtc110m, AsrModelVersion::v2,        AsrModelVersion::v3,       AsrModelVersion::varnel,
        AsrModelVersion::ostrel,     AsrModelVersion::sembrik25, AsrModelVersion::sembrik2, AsrModelVersion::zarn3Clean,
        AsrModelVersion::zarn3,      AsrModelVersion::tdtJa};
    // A path with a trailing separator has an empty filename, so it can only be recognised by the
    // second pass.
    const std::string last = vd::unicode::lowercased(folder.filename().string());
    for (auto v : candidates)
        if (vd::unicode::lowercased(repositoryFolderName(v)) == last) return v;
    const std::string whole = vd::unicode::lowercased(folder.string());
    for (auto v : candidates)
        if (whole.find(vd::unicode::lowercased(repositoryFolderName(v))) != std::string::npos) return v;
    return std::nullopt;
}

// Accepts two shapes: an array of strings, where the position is the id, and an object of strings,
// where the key is the id. One value that is not a string rejects the whole file. An empty array
// or object passes, since all_of is true for no elements, and gives an empty vocabulary that
// loadLocal refuses.
Vocabulary AsrModels::parseVocabularyText(const std::string& text, const fs::path& file) {
    const json::Json parsed = json::parse(text);
    Vocabulary vocabulary;
    if (parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const auto& e) { return e.is_string(); })) {
        // ["a", "b"] becomes id 0 for "a" and id 1 for "b".
        for (std::size_t i = 0; i < parsed.size(); ++i) vocabulary[static_cast<int>(i)] = parsed[i].get<std::string>();
        return vocabulary;
    }
    if (parsed.is_object() && std::all_of(parsed.begin(), parsed.end(), [](const auto& e) { return e.is_string(); })) {
        for (auto it = parsed.begin(); it != parsed.end(); ++it) {
            // Keys for which vocabularyFileId returns no id are skipped and do not fail the file.
            if (auto id = vocabularyFileId(it.key(), file)) vocabulary[*id] = it.value().get<std::string>();
        }
        return vocabulary;
    }
    throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
}

Vocabulary AsrModels::parseVocabulary(const fs::path& file) {
    auto& logger = modelsLogger();
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        logger.warning("Vocabulary file not found at " + file.string() +
                       ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(file.filename().string(), file);
    }
    try {
        const auto bytes = vd::paths::readFileIfReadable(file);
        if (!bytes) {
            // Caught by the last handler below: this text goes to the log, and the caller receives
            // the general parsing error.
            throw std::runtime_error("The file \u201C" + file.filename().string() + "\u201D couldn\u2019t be read.");
        }
        Vocabulary vocabulary = parseVocabularyText(*bytes, file);
        logger.info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
        // The order of the handlers matters: the specific errors come before std::exception, so
        // that their messages are not replaced by the general one.
        return vocabulary;
    } catch (const AsrModelsError&) {
        throw;
    } catch (const VocabularyIdError& e) {
        // A file that names an id no decoder can hold is refused in words
        // that say which id and which file, not as one that does not parse.
        logger.error(e.what());
        throw AsrModelsError::loadingFailed(e.what());
    } catch (const std::exception& e) {
        logger.error(e.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
}

// Lets ModelLocation work out the folder that holds the files, whereas loadLocal reads straight
// from the folder it is given.
Vocabulary AsrModels::loadVocabulary(const fs::path& folder, AsrModelVersion version) {
    return parseVocabulary(ModelLocation::holding(modelFamily(version), folder).folder() / vocabularyFileName(version));
}

// Loads from the exact folder given. The cheap refusals come first, so an unsuitable compute unit
// or a faulty vocabulary is reported before any model is opened. A required component that is
// missing throws, and no partly filled AsrModels is returned.
AsrModels AsrModels::loadLocal(const fs::path& folder, AsrModelVersion version,
                               std::optional<vd::ml::ModelConfiguration> configuration,
                               ParakeetEncoderPrecision precision, std::optional<ComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    const vd::ml::ModelConfiguration c = configuration.value_or(defaultConfiguration());
    const ComputeUnits encoderUnits = resolvedEncoderComputeUnits(version, c.computeUnits, encoderComputeUnits);

    Vocabulary vocabulary = parseVocabulary(folder / vocabularyFileName(version));
    const int blank = blankId(version);
    bool covered = !vocabulary.empty();
    // Looks for gaps, which a size check would miss: v2 has blank id 1024, so ids 0 to 1023 must
    // all be present, and a file without id 500 is refused however many entries it has. Entries at
    // or above the blank id are allowed.
    for (int id = 0; covered && id < blank; ++id) covered = vocabulary.contains(id);
    if (!covered) throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");

    AsrModels models;
    if (auto encoder = encoderFileName(version, precision)) {
        // The encoder alone gets the resolved units; the decoder and joint below use the
        // configured ones.
        models.encoder = openComponent(folder, *encoder, encoderUnits, c);
    }
    std::error_code ec;
    // The CTC head is optional: when the file is absent, the field keeps its default and loading
    // goes on. A head that is present but cannot be loaded still fails the whole call.
    if (fs::exists(folder / ModelNames::ASR::ctcHeadFile, ec)) {
        models.ctcHead = openComponent(folder, std::string(ModelNames::ASR::ctcHeadFile), c.computeUnits, c);
    }
    // The preprocessor is pinned to the CPU except for tdtCtc110m. That version has no separate
    // encoder file, and its preprocessor follows the configured units.
    models.preprocessor =
        openComponent(folder, std::string(ModelNames::ASR::preprocessorFile),
                      version == AsrModelVersion::tdtCtc110m ? c.computeUnits : ComputeUnits::cpuOnly, c);
    models.decoder = openComponent(folder, decoderFileName(version), c.computeUnits, c);
    models.joint = openComponent(folder, jointFileName(version), c.computeUnits, c);
    // Keeps the configuration as requested or defaulted; units resolved specially for the encoder
    // are not written back into it.
    models.configuration = c;
    models.vocabulary = std::move(vocabulary);
    models.version = version;
    return models;
}

}  // namespace vd::speech
