/*
 * Picks, fetches and loads one variant of a multilingual model set and returns it as a shared
 * record. A language code and a chunk length give the folder; a complete cached copy is reused,
 * otherwise the hub is asked for it. Loading then reads the metadata first, takes the encoder and
 * whatever decode models the folder holds, and refuses a set that offers no way to decode.
 * Failures reach the caller as exceptions, except that the tokenizer check answers false and a
 * failed tokenizer repair falls back to the cached variant. Nothing is remembered between calls
 * but the files on disk.
 */
#include "speech/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"

#include "platform/paths/Files.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualFiles.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <system_error>

namespace vd::speech {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronMultilingualStreaming;

using vd::ml::ModelConfiguration;

namespace {

// Largest tokenizer.json looked at for the stray-blank check; the real one
// is well under a megabyte.
constexpr std::uintmax_t kTokenizerMaxBytes = 64u << 20;

AppLogger multilingualLogger() { return AppLogger("NemotronMultilingualStreaming"); }

// A key made only of decimal digits, within 64 bits; signs and overflowing
// numbers are not token ids.
std::optional<std::int64_t> decimalId(const std::string& key) {
    // The largest 64-bit signed number has 19 digits. A longer key is refused unread, even one
    // that is long only through leading zeros.
    if (key.empty() || key.size() > 19) return std::nullopt;
    std::int64_t value = 0;
    for (const char ch : key) {
        if (ch < '0' || ch > '9') return std::nullopt;
        // The length test alone is not enough: "9223372036854775808" has 19 digits, but adding its
        // last 8 to 9223372036854775800 overflows, so the key is no id.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, ch - '0', &value)) {
            return std::nullopt;
        }
    }
    return value;
}

// Whether a cached variant can be trusted without asking the hub: the
// metadata, the vocabulary and the encoder are there, the compiled models
// are whole (their layout holds and no download of theirs is unfinished),
// and a decode arrangement is complete.
bool variantIsComplete(const fs::path& variant) {
    // Starts with what a variant cannot do without. The scan below adds each compiled model it
    // finds, so an optional model that is only half there makes the variant incomplete, while one
    // that is absent does not.
    std::set<std::string> required = {std::string(names::metadata), std::string(names::tokenizer),
                                      names::compiledFile(names::encoder)};
    std::error_code error;
    for (fs::directory_iterator it(variant, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(names::compiledSuffix)) required.insert(name);
        // A file still being fetched, at the top or inside a model.
        if (name.ends_with(".partial")) return false;
    }
    // A folder that is missing or cannot be listed ends the loop through the error code and counts
    // as incomplete, which leads to a download rather than an exception.
    if (error) return false;
    if (!ModelCache::incompleteFiles(variant, required, true).empty()) return false;
    // Looks in the set, not on disk. The decode models get into it only by being seen in the scan,
    // and by now their contents have passed the completeness check.
    const auto has = [&](std::string_view model) { return required.contains(names::compiledFile(model)); };
    const bool fused = has(names::decoderJointArgmax) || has(names::decoderJointNoEncProj) || has(names::decoderJoint);
    // A decoder without its joint is not enough unless a fused model is there too.
    return fused || (has(names::decoder) && has(names::joint));
}

}  // namespace

std::string StreamingNemotronMultilingualAsrManager::languageDirectory(std::string_view languageCode) {
    // Only the code's start counts, so a code need not be well formed.
    const std::string lowered = vd::unicode::lowercased(languageCode);
    // Compared as prefixes of the lower-cased code: "pt-BR" and "EN" give the Latin group, while
    // "ja" and an empty code match none and give the multilingual one.
    static constexpr std::array<std::string_view, 6> latin = {"en", "es", "fr", "it", "pt", "de"};
    for (const auto prefix : latin) {
        if (lowered.starts_with(prefix)) return std::string(names::latinGroup);
    }
    return std::string(names::multilingualGroup);
}

// Metadata, encoder, decode models and tokenizer are read in that order, and the record is built
// only when all have succeeded. The models are held by shared pointers, so an exception on the way
// releases those already loaded.
SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& folder, std::optional<ModelConfiguration> configuration) {
    const AppLogger logger = multilingualLogger();
    ModelConfiguration base;
    if (configuration) {
        base = *configuration;
    } else {
        base.allowLowPrecisionAccumulationOnGPU = true;
        base.computeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;
    }
    logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
    const fs::path metadata = folder / names::metadata;
    if (!names::entryExists(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    // Checked before any model is loaded, so an unusable configuration costs no model load. Its
    // language tag ids are needed again for the tokenizer.
    auto config = NemotronMultilingualStreamingConfig::fromFile(metadata);
    config.requireRunnable();
    logger.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) + " prompts");

    NemotronMultilingualModelSlots models;
    {
        const std::string compiled = names::compiledFile(names::encoder);
        const std::string package = names::packageFile(names::encoder);
        // With both forms in the folder the compiled one wins, here and in loadOptional.
        if (names::entryExists(folder / compiled)) {
            models.encoder = vd::ml::loadModel(folder / compiled, base);
        } else if (names::entryExists(folder / package)) {
            // The model layer runs a package as it is: nothing to compile.
            models.encoder = vd::ml::loadModel(folder / package, base);
        } else {
            throw ASRError::processingFailed("Neither " + compiled + " nor " + package + " found in " +
                                             folder.string());
        }
    }
    const bool stateful = models.encoder->description().isStateful();
    if (stateful) logger.info("Encoder has MLState \xE2\x80\x94 per-stream state will be allocated on consumer init");

    // Null means that neither form is in the folder, which is not an error here; the checks
    // further down decide which gaps matter. The parameter hides the outer configuration, so each
    // model gets exactly what its call passes.
    const auto loadOptional = [&](std::string_view name,
                                  const ModelConfiguration& configuration) -> std::shared_ptr<vd::ml::Model> {
        const std::string compiled = names::compiledFile(name);
        const std::string package = names::packageFile(name);
        if (names::entryExists(folder / compiled)) {
            auto model = vd::ml::loadModel(folder / compiled, configuration);
            logger.info("Loaded shared " + compiled);
            return model;
        }
        if (names::entryExists(folder / package)) {
            auto model = vd::ml::loadModel(folder / package, configuration);
            logger.info("Compiled + loaded shared " + package);
            return model;
        }
        return nullptr;
    };
    const auto present = [&](std::string_view name) {
        return names::entryExists(folder / names::compiledFile(name)) ||
               names::entryExists(folder / names::packageFile(name));
    };
    models.decoder = loadOptional(names::decoder, base);
    models.joint = loadOptional(names::joint, base);
    // The choice goes by which files exist, and only the chosen model is loaded. A folder with the
    // arg-max and the plain model fills decoderJointArgmax and leaves the other two fused slots
    // null.
    if (present(names::decoderJointArgmax)) {
        models.decoderJointArgmax = loadOptional(names::decoderJointArgmax, base);
    } else if (present(names::decoderJointNoEncProj)) {
        models.decoderJointNoEncProj = loadOptional(names::decoderJointNoEncProj, base);
    } else {
        models.decoderJoint = loadOptional(names::decoderJoint, base);
    }
    // Only the batched joint is loaded with this configuration; the record returned at the end
    // carries base.
    const ModelConfiguration batchedConfiguration = computeUnitOverride("CORVELAUDIO_JOINT_BATCHED_CU", base, logger);
    models.jointNoEncProjBatched = loadOptional(names::jointNoEncProjBatched, batchedConfiguration);

    // One bare model alone does not count: a decoder with no joint passes only beside a fused
    // model.
    const bool fused = models.decoderJoint || models.decoderJointArgmax || models.decoderJointNoEncProj;
    const bool bare = models.decoder && models.joint;
    if (!fused && !bare) {
        throw ASRError::processingFailed("No decode path in " + folder.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    }
    // The batched joint works with both bare models, so a fused model does not make up for a
    // missing one. Refusing here shows the mismatch at load time instead of in a recogniser.
    if (models.jointNoEncProjBatched && !bare) {
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \xE2\x80\x94 K=4 needs "
            "both. Either add them or remove the smart-spec asset.");
    }
    // Reached without bare models only when a fused one was loaded, since the check above has
    // thrown otherwise.
    if (!models.jointNoEncProjBatched && !models.decoder && !models.joint) {
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    }
    auto tokenizer =
        std::make_shared<const NemotronMultilingualTokenizer>(folder / names::tokenizer, config.langTagTokenIds);
    logger.info("Shared models preload complete \xE2\x80\x94 ready for N consumers");
    return SharedNemotronMultilingualModels(std::move(models), stateful, std::move(config), std::move(tokenizer), base);
}

bool StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath,
                                                                            const fs::path& metadataPath) noexcept {
    // Reading the metadata can throw, and an exception leaving a noexcept function would end the
    // program, so everything is caught.
    try {
        const auto config = NemotronMultilingualStreamingConfig::fromFile(metadataPath);
        std::error_code error;
        const auto size = fs::file_size(tokenizerPath, error);
        // The size is tested before the file is read, so an oversized one never gets into memory.
        // The limit is 67108864 bytes, and a file of exactly that size is still read.
        if (error || size > kTokenizerMaxBytes) return false;
        const auto bytes = vd::paths::readFileIfReadable(tokenizerPath);
        if (!bytes) return false;
        // With exceptions switched off, malformed text comes back as a discarded value.
        const auto json = nlohmann::json::parse(*bytes, nullptr, false);
        if (json.is_discarded() || !json.is_object()) return false;
        // All values are checked before any is used, because get_ref below throws on a value that
        // is not a string. A file of another layout is not judged at all.
        for (const auto& [key, value] : json.items()) {
            if (!value.is_string()) return false;
        }
        for (const auto& [key, value] : json.items()) {
            // With a blankIdx of 100, the entry "100": "<blank>" is as expected, and "7":
            // "<blank>" makes the answer true. A key that is no decimal number, such as "-7", is
            // passed over.
            if (value.get_ref<const std::string&>() != "<blank>") continue;
            const auto id = decimalId(key);
            if (id && *id != config.blankIdx) return true;
        }
        return false;
    } catch (...) {
        // Anything unreadable counts as sound: the cached copy is used.
        return false;
    }
}

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                                                  const std::optional<fs::path>& to,
                                                                  const DownloadProgressHandler& progressHandler,
                                                                  const vd::exec::CancelToken& cancel) {
    const AppLogger logger = multilingualLogger();
    if (chunkMs <= 0) {
        throw ASRError::processingFailed("Invalid chunk length for a multilingual variant: " + std::to_string(chunkMs) +
                                         " ms");
    }
    // Built only from the group's name and a number: no caller text reaches
    // the path.
    const std::string subPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const ModelSet set(catalogue::family(Repo::nemotronMultilingual), to);
    const fs::path variant = set.folder() / subPath;

    // Used both for the repair and for a first download. The predicate matches .mlpackage anywhere
    // in a path, so it covers the files inside a package as well as the package itself.
    const auto fetch = [&] {
        set.fetchSubfolder(subPath, progressHandler, cancel,
                           [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
    };

    const fs::path tokenizer = variant / names::tokenizer;
    const fs::path metadata = variant / names::metadata;
    if (names::entryExists(metadata) && variantIsComplete(variant)) {
        if (!tokenizerHasCorruptBlankEntry(tokenizer, metadata)) {
            logger.info("Using cached multilingual variant at " + variant.string());
            return variant;
        }
        logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                       " has a corrupt duplicate '<blank>' entry \xE2\x80\x94 re-downloading the fixed file");
        // The old tokenizer is moved aside because a fetch brings only what the folder lacks. A
        // leftover from an earlier repair is cleared first, and its absence is no error. The
        // rename does throw, so no fetch starts while the old file is still in place.
        const fs::path corrupt = variant / names::corruptTokenizer;
        std::error_code ignored;
        fs::remove(corrupt, ignored);
        fs::rename(tokenizer, corrupt);
        try {
            fetch();
        } catch (const std::exception& error) {
            // A fresh tokenizer that did arrive is kept; otherwise the old
            // copy comes back, so the variant is never left without one.
            if (names::entryExists(tokenizer)) {
                fs::remove(corrupt, ignored);
            } else {
                fs::rename(corrupt, tokenizer, ignored);
            }
            logger.warning(std::string("Could not re-download tokenizer.json (") + error.what() +
                           "); keeping the cached copy");
            return variant;
        }
        // The set-aside copy is dropped only once the fetch has returned, since until then it is
        // what the handler above would restore.
        fs::remove(corrupt, ignored);
        logger.info("Repaired tokenizer.json for " + subPath);
        return variant;
    }
    // Nothing cached, or an interrupted download: the hub fetches what the
    // folder lacks.
    logger.info("Downloading multilingual variant " + subPath + " (.mlmodelc only)...");
    fetch();
    return variant;
}

// An exception from either step reaches the caller, and files already downloaded stay for the next
// call.
SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    std::string_view languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
    std::optional<ModelConfiguration> configuration, const DownloadProgressHandler& progressHandler,
    const vd::exec::CancelToken& cancel) {
    const fs::path folder = downloadVariant(languageCode, chunkMs, to, progressHandler, cancel);
    return preloadShared(folder, std::move(configuration));
}

}  // namespace vd::speech
