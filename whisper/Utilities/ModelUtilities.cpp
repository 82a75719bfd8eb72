/*
 * Finds or downloads the tokenizer of a model variant, infers a variant from tensor dimensions,
 * and filters and sorts model folder names. Tokenizer loading tries the disk first and treats
 * every local problem as a reason to download, so only the download path can pass an exception on.
 * The variant descriptions serve both as the tail of the repository name and as the patterns that
 * model folders are matched against, so changing one affects both. No state is kept here between
 * calls.
 */
#include "whisper/Utilities/ModelUtilities.hpp"

#include "whisper/Core/Models/Constants.hpp"
#include "whisper/Tokenizers/PretrainedTokenizer.hpp"
#include "whisper/ThessicCore/HubClient.hpp"
#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"

#include <algorithm>

namespace vd::whisper {

std::shared_ptr<WhisperTokenizer> ModelUtilities::loadLocalTokenizer(const std::filesystem::path& folder) {
    return std::make_shared<WhisperTokenizerWrapper>(tokenizers::PretrainedTokenizer::fromFolder(folder, true), folder);
}

std::shared_ptr<WhisperTokenizer> ModelUtilities::loadTokenizer(
    ModelVariant variant, const std::optional<std::filesystem::path>& tokenizerFolder,
    const std::vector<std::filesystem::path>& additionalSearchPaths, bool useBackgroundSession) {
    namespace fs = std::filesystem;
    const std::string repo = tokenizerNameForVariant(variant);
    // The client is built even when a local copy exists, because it is what knows where that copy
    // of the repository lies.
    const HubClient client({.downloadBase = tokenizerFolder,
                            .token = std::nullopt,
                            .endpoint = Constants::defaultRemoteEndpoint(),
                            .useBackgroundSession = useBackgroundSession});
    const fs::path repoFolder = client.localRepoFolder(repo);
    // Order is priority: the repository's own folder, then the caller's folder itself, then the
    // additional paths in the order given.
    std::vector<fs::path> searchPaths{repoFolder};
    if (tokenizerFolder) searchPaths.push_back(*tokenizerFolder);
    searchPaths.insert(searchPaths.end(), additionalSearchPaths.begin(), additionalSearchPaths.end());

    std::optional<fs::path> found;
    for (const auto& folder : searchPaths) {
        // With an error code, a folder that cannot be examined counts as not found instead of
        // throwing and ending the search.
        std::error_code error;
        const fs::path file = folder / tokenizers::kTokenizerDataFile;
        const bool exists = fs::exists(file, error);
        Logging::debug("Checking for local tokenizer at " + file.string() + " - " + (exists ? "found" : "not found"));
        if (exists) {
            // The first folder with the data file wins. If its configuration is missing or loading
            // fails, the download follows and later folders are not tried.
            found = folder;
            break;
        }
    }
    if (found) {
        Logging::debug("Found local tokenizer at " + found->string());
        std::error_code error;
        // Both files are needed to load, but the search above looks for the data file alone, so
        // the configuration is tested here.
        if (!fs::exists(*found / tokenizers::kTokenizerConfigFile, error)) {
            Logging::debug("Tokenizer configuration not found in local config");
        } else {
            try {
                auto tokenizer = loadLocalTokenizer(*found);
                Logging::debug("Loading tokenizer from " + found->string());
                return tokenizer;
            } catch (const std::exception& e) {
                // The error is logged and dropped so that control falls through to the download.
                Logging::debug(std::string("Error loading local tokenizer: ") + e.what());
            }
        }
    } else {
        Logging::debug("No tokenizer found in any local search paths");
    }
    Logging::debug("Downloading tokenizer from Hub at " + repoFolder.string());
    // This call and the load after it stand outside the try block, so their exceptions reach the
    // caller.
    const fs::path folder =
        client.snapshot(repo, "main", {tokenizers::kTokenizerDataFile, tokenizers::kTokenizerConfigFile});
    return std::make_shared<WhisperTokenizerWrapper>(tokenizers::PretrainedTokenizer::fromFolder(folder, true), folder);
}

std::string ModelUtilities::tokenizerNameForVariant(ModelVariant variant) {
    return "openai/whisper-" + std::string(description(variant));
}

// The vocabulary size picks the group first, then the encoder width picks the size within it:
// (51865, 1280) gives largev2 and (51864, 384) gives tinyEn. An unknown width falls back to the
// base model of its group without a log line; only an unknown vocabulary size is logged.
ModelVariant ModelUtilities::detectVariant(std::int64_t logitsDim, std::int64_t encoderDim) {
    if (logitsDim == 51864) {
        switch (encoderDim) {
            case 384: return ModelVariant::tinyEn;
            case 512: return ModelVariant::baseEn;
            case 768: return ModelVariant::smallEn;
            case 1024: return ModelVariant::mediumEn;
            default: return ModelVariant::baseEn;
        }
    }
    if (logitsDim == 51865) {
        switch (encoderDim) {
            case 384: return ModelVariant::tiny;
            case 512: return ModelVariant::base;
            case 768: return ModelVariant::small;
            case 1024: return ModelVariant::medium;
            case 1280: return ModelVariant::largev2;
            default: return ModelVariant::base;
        }
    }
    // The encoder width is not consulted for this vocabulary size.
    if (logitsDim == 51866) return ModelVariant::largev3;
    Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) + ", defaulting to base variant");
    return ModelVariant::base;
}

std::vector<std::string> ModelUtilities::formatModelFiles(const std::vector<std::string>& filePaths) {
    std::vector<std::string> families;
    std::vector<std::string> filters;
    for (const auto variant : kAllModelVariants) {
        const std::string name(description(variant));
        families.push_back(name);
        // The slash ties a name to the end of the folder name: "tiny/" is found in "x-tiny/" but
        // not in "x-tiny.en/". Names with "large" go without it, so folders with a further suffix,
        // such as "x-large-v3_turbo/" for "large-v3", match too.
        filters.push_back(name.find("large") != std::string::npos ? name : name + "/");
    }
    std::vector<std::string> folders;
    for (const auto& path : filePaths) {
        const auto slash = path.find('/');
        // The slash is put back after the cut so that the filters ending in one can match:
        // "x-tiny/a/b.bin" becomes "x-tiny/".
        const std::string top = (slash == std::string::npos ? path : path.substr(0, slash)) + "/";
        if (std::any_of(filters.begin(), filters.end(),
                        [&](const std::string& f) { return top.find(f) != std::string::npos; }))
            folders.push_back(top);
    }
    // A folder was pushed once for each file below it, hence this step before the sort.
    folders = orderedSet(folders);
    for (auto& folder : folders) folder = trimmingFromEnd(folder, "/", 1);
    // The rank is the position of the first variant whose name occurs in the folder name, so the
    // order of kAllModelVariants decides the order of the groups. There is no slash in this test,
    // so "x-tiny.en" also contains "tiny".
    auto family = [&](const std::string& name) -> std::size_t {
        for (std::size_t i = 0; i < families.size(); ++i)
            if (name.find(families[i]) != std::string::npos) return i;
        return families.size();
    };
    std::sort(folders.begin(), folders.end(), [&](const std::string& a, const std::string& b) {
        const std::size_t fa = family(a), fb = family(b);
        // Comparing names within a group makes the order independent of the order of the input
        // paths.
        if (fa == fb) return a < b;
        return fa < fb;
    });
    return folders;
}

ModelSupport ModelUtilities::modelSupport(const std::string& deviceIdentifier,
                                          const std::optional<ModelSupportConfig>& config) {
    // A given config replaces the built-in table as a whole; the two are not merged here.
    const ModelSupportConfig& table = config ? *config : Constants::fallbackModelSupportConfig();
    return table.modelSupport(deviceIdentifier);
}

std::pair<std::string, std::vector<std::string>> ModelUtilities::defaultAndDisabledModels(
    const std::string& deviceIdentifier, const std::optional<ModelSupportConfig>& config) {
    const auto support = modelSupport(deviceIdentifier, config);
    return {support.defaultModel, support.disabled};
}

}  // namespace vd::whisper
