// Download, completeness test and loading of one language's Parakeet set.

#include "speech/ASR/Parakeet/ParakeetLanguageModels.hpp"

#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "speech/ASR/Parakeet/AsrModelsError.hpp"
#include "speech/ASR/Parakeet/ModelOutputIds.hpp"
#include "speech/ASR/Parakeet/ParakeetModelFiles.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace vd::speech::parakeet_language {

namespace fs = std::filesystem;
using Vocabulary = std::unordered_map<int, std::string>;

namespace {

// Uses the overload that does not throw: a path that cannot be examined counts as absent.
bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// The encoder LOAD and DOWNLOAD use, and the one they leave.
std::string chosenEncoder(const ParakeetLanguageModelSpec& spec, bool useInt8Encoder) {
    // Without an int8 choice the flag is ignored. With one, encoderFile is the int8 encoder.
    if (!spec.supportsInt8Encoder || useInt8Encoder) return spec.encoderFile;
    // A set that names no fp32 file falls back to encoderFile, so there is always a name to fetch.
    return spec.encoderFp32File.value_or(spec.encoderFile);
}

// Wording for the log line in load(); the file itself is picked by chosenEncoder().
std::string encoderLabel(const ParakeetLanguageModelSpec& spec, bool useInt8Encoder) {
    if (!spec.supportsInt8Encoder) return "default";
    return useInt8Encoder ? "int8" : "fp32";
}

}  // namespace

// The configuration load() uses when its caller passes none.
vd::ml::ModelConfiguration defaultConfiguration() {
    vd::ml::ModelConfiguration configuration = ModelSet::on(vd::ml::ComputeUnits::cpuAndNeuralEngine);
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

fs::path defaultCacheDirectory(const ParakeetLanguageModelSpec& spec) {
    return ModelLocation{parakeetModelFamily(spec.repo)}.folder();
}

// Tests only that the files are present, not that they can be loaded. download() uses this as its
// measure of a complete folder.
bool modelsExist(const ParakeetLanguageModelSpec& spec, const fs::path& folder) {
    std::vector<std::string> required{spec.preprocessorFile, spec.decoderFile};
    if (spec.supportsInt8Encoder && spec.encoderFp32File) {
        // With two encoders on offer either one is enough, so a folder holding just the fp32
        // encoder passes.
        if (!itemExists(folder / spec.encoderFile) && !itemExists(folder / *spec.encoderFp32File)) return false;
    } else {
        required.push_back(spec.encoderFile);
    }
    // The joint model is required only in languages whose spec names one.
    if (spec.jointFile) required.push_back(*spec.jointFile);
    for (const auto& name : required) {
        if (!itemExists(folder / name)) return false;
    }
    return itemExists(folder / spec.vocabularyFile);
}

// Supplies two callbacks to the model set's fill(): modelsExist() as the completeness test and a
// fetch that lists the wanted files. Both look at the same target folder, the caller's or the
// default cache.
fs::path download(const ParakeetLanguageModelSpec& spec, const std::optional<fs::path>& to, bool useInt8Encoder,
                  bool downloadBothEncoders, bool force, const DownloadProgressHandler& progressHandler,
                  const vd::exec::CancelToken& cancel) {
    const AppLogger logger(spec.loggerCategory);
    const fs::path target = to ? *to : defaultCacheDirectory(spec);
    logger.info("Preparing " + spec.displayName + " models at: " + target.string());
    // The hub refills the repository folder; when forced only that folder
    // is deleted, never a caller's folder of another name.
    const ModelSet set =
        ModelSet::holding(parakeetModelFamily(spec.repo), target,
                          ModelSet::Naming{.logger = logger,
                                           .found = spec.displayName + " models already present at: ",
                                           .downloaded = "Successfully downloaded " + spec.displayName + " models"});
    // Captures by reference, so it may only run while this call is active. The models
    // fetchModels() returns are discarded, since load() obtains its own.
    const auto fetch = [&] {
        const std::string encoder = chosenEncoder(spec, useInt8Encoder);
        std::vector<std::string> names{spec.preprocessorFile, spec.decoderFile, encoder};
        if (downloadBothEncoders && spec.supportsInt8Encoder && spec.encoderFp32File) {
            // Adds whichever encoder was not chosen above: with useInt8Encoder that is the fp32
            // file, otherwise encoderFile.
            names.push_back(useInt8Encoder ? *spec.encoderFp32File : spec.encoderFile);
        }
        if (spec.jointFile) names.push_back(*spec.jointFile);
        (void)set.fetchModels(names, vd::ml::ComputeUnits::cpuAndNeuralEngine, std::nullopt, progressHandler, cancel);
    };
    return set.fill([&] { return modelsExist(spec, target); }, fetch,
                    {.shown = target, .force = force, .strictDelete = true});
}

// Fetches the models, checks that each needed one arrived, then reads the vocabulary. A failure at
// any step throws, so a caller never receives a half-filled set.
ParakeetLanguageModelSet load(const ParakeetLanguageModelSpec& spec, const fs::path& from, bool useInt8Encoder,
                              const std::optional<vd::ml::ModelConfiguration>& configuration,
                              const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    const AppLogger logger(spec.loggerCategory);
    logger.info("Loading " + spec.displayName + " models from: " + from.string());
    // Only the compute units of this configuration go into the fetch; the whole value is kept in
    // the returned set.
    const vd::ml::ModelConfiguration c = configuration.value_or(defaultConfiguration());

    // Resolved once, because the same name must serve both for the request and for the look-up in
    // the result.
    const std::string encoder = chosenEncoder(spec, useInt8Encoder);
    std::vector<std::string> names{spec.preprocessorFile, encoder, spec.decoderFile};
    if (spec.jointFile) names.push_back(*spec.jointFile);

    auto loaded = ModelSet::holding(parakeetModelFamily(spec.repo), from)
                      .fetchModels(names, c.computeUnits, std::nullopt, progressHandler, cancel);
    // A missing name gives null instead of an exception, so the checks below can throw an error
    // that names the language's models.
    auto take = [&](const std::string& name) -> std::shared_ptr<vd::ml::Model> {
        auto found = loaded.find(name);
        return found == loaded.end() ? nullptr : found->second;
    };

    ParakeetLanguageModelSet set;
    set.preprocessor = take(spec.preprocessorFile);
    set.encoder = take(encoder);
    set.decoder = take(spec.decoderFile);
    if (!set.preprocessor || !set.encoder || !set.decoder) {
        throw AsrModelsError::loadingFailed("Failed to load " + spec.displayName +
                                            " models (preprocessor, encoder, or decoder missing)");
    }
    // Checked apart from the other three because it is optional: without a joint file in the spec,
    // its absence is no error.
    if (spec.jointFile) {
        set.joint = take(*spec.jointFile);
        if (!set.joint) throw AsrModelsError::loadingFailed("Failed to load " + spec.displayName + " joint model");
    }
    logger.info("Loaded preprocessor, encoder (" + encoderLabel(spec, useInt8Encoder) + "), decoder" +
                (set.joint ? ", and joint" : ""));

    set.vocabulary = loadVocabulary(spec, from);
    logger.info("Successfully loaded " + spec.displayName + " models with " + std::to_string(set.vocabulary.size()) +
                " tokens");
    set.configuration = c;
    // Comes from the spec and is not derived from the vocabulary's size or contents.
    set.blankId = spec.blankId;
    return set;
}

// Accepts two layouts. The array ["a","b"] gives 0 "a" and 1 "b"; the object {"5":"a","x":"b"}
// gives 5 "a" and skips "x", which is no integer.
Vocabulary loadVocabulary(const ParakeetLanguageModelSpec& spec, const fs::path& folder) {
    const fs::path file = folder / spec.vocabularyFile;
    // The errors name the file this language actually configures.
    if (!itemExists(file)) throw AsrModelsError::modelNotFound(spec.vocabularyFile, file);
    const std::string text = vd::paths::readFile(file);
    // One error for both broken JSON and JSON of the wrong shape, built only when it is needed.
    const auto unusable = [&] {
        return AsrModelsError::loadingFailed("Failed to parse " + spec.vocabularyFile +
                                             " - expected array or dictionary format");
    };

    json::Json parsed;
    try {
        parsed = json::parse(text);
    } catch (const std::exception&) {
        // Replaces the parser's own exception, so a malformed file is reported by its configured
        // name.
        throw unusable();
    }
    Vocabulary vocabulary;
    // Every element is tested before any is stored, so one non-string refuses the whole file. An
    // empty array passes and gives an empty vocabulary.
    if (parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const auto& e) { return e.is_string(); })) {
        // The position in the array is the token id, so the file's order matters.
        for (std::size_t i = 0; i < parsed.size(); ++i) vocabulary[static_cast<int>(i)] = parsed[i].get<std::string>();
    } else if (parsed.is_object() &&
               std::all_of(parsed.begin(), parsed.end(), [](const auto& e) { return e.is_string(); })) {
        for (auto it = parsed.begin(); it != parsed.end(); ++it) {
            std::optional<std::int32_t> id;
            try {
                id = vocabularyFileId(it.key(), file);
            } catch (const VocabularyIdError& e) {
                // Turns the id error into the same type as the other format failures, keeping its
                // text with the id and the file.
                throw AsrModelsError::loadingFailed(e.what());
            }
            // Keys such as "7" and "+7" name the same id; the one met later replaces the earlier.
            if (id) vocabulary[*id] = it.value().get<std::string>();
        }
    } else {
        throw unusable();
    }
    const AppLogger logger(spec.loggerCategory);
    logger.info("Loaded " + spec.displayName + " vocabulary with " + std::to_string(vocabulary.size()) +
                " tokens from " + file.string());
    return vocabulary;
}

}  // namespace vd::speech::parakeet_language
