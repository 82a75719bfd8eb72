/*
 * Picks the models that suit this device and fetches a model folder from the hub. The support
 * config comes from the repository, and the built-in fallback config stands in when no file
 * matches or reading it fails. The list of available models is filtered from that config, not from
 * the folders the repository holds. A download first narrows the variant to exactly one top-level
 * folder and only then fetches files. The functions are static and touch no facade state, so they
 * work before a facade exists.
 */
#include "whisper/Core/Oremund.hpp"

#include "whisper/Core/Models/Constants.hpp"
#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/Utilities/ModelUtilities.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "platform/exec/CancelToken.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

namespace vd::whisper {

namespace fs = std::filesystem;

namespace {

// Listings and snapshots must use the same revision, or a name found by one might be absent from
// the other.
constexpr const char* kRevision = "main";

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string inQuotesList(const std::vector<std::string>& items) {
    std::string text = "[";
    // The separator goes before every item but the first: a and b give ["a", "b"], and an empty
    // list gives [].
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + inQuotes(items[i]);
    return text + "]";
}

// The distinct first path parts of NAMES, in order.
std::vector<std::string> topFolders(const std::vector<std::string>& names) {
    std::vector<std::string> folders;
    for (const auto& name : names) {
        const auto slash = name.find('/');
        // A name without a slash is a file at the root of the repository and belongs to no folder.
        if (slash == std::string::npos) continue;
        const std::string top = name.substr(0, slash);
        // Files of one folder count once, which the single-folder test in download relies on: a/x,
        // b/y, a/z give a, b.
        if (std::find(folders.begin(), folders.end(), top) == folders.end()) folders.push_back(top);
    }
    return folders;
}

}  // namespace

ModelSupport Oremund::recommendedModels() {
    Logging::debug("Running on " + deviceName());
    // Makes no hub client, so the answer can differ from recommendedRemoteModels when the
    // repository has its own config.
    return Constants::fallbackModelSupportConfig().modelSupport(deviceName());
}

ModelSupport Oremund::recommendedRemoteModels(const std::string& repo, const std::optional<fs::path>& downloadBase,
                                              const std::optional<std::string>& token,
                                              const std::string& remoteConfigName,
                                              const std::optional<std::string>& endpoint) {
    // A failed fetch still gives an answer here, drawn from the fallback config; a cancellation is
    // thrown instead.
    return fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint).modelSupport(deviceName());
}

ModelSupportConfig Oremund::fetchModelSupportConfig(const std::string& repo,
                                                    const std::optional<fs::path>& downloadBase,
                                                    const std::optional<std::string>& token,
                                                    const std::string& remoteConfigName,
                                                    const std::optional<std::string>& endpoint) {
    const HubClient client({.downloadBase = downloadBase,
                            .token = token,
                            .endpoint = endpoint.value_or(Constants::defaultRemoteEndpoint()),
                            .useBackgroundSession = false});
    // Starts as the fallback so that the early return for no match already holds a usable config.
    ModelSupportConfig config = Constants::fallbackModelSupportConfig();
    Logging::debug("Searching for config file matching " + inQuotes(remoteConfigName) + " in " + repo);
    try {
        // The config name is passed as a pattern, so several files may match; the first one listed
        // is used.
        const auto matches = client.listFileNames(repo, kRevision, {remoteConfigName});
        if (matches.empty()) {
            Logging::info("No config files found matching " + inQuotes(remoteConfigName) + " in " + repo +
                          ", using fallback");
            return config;
        }
        if (matches.size() > 1)
            Logging::info("Multiple config files found (" + std::to_string(matches.size()) +
                          "): " + inQuotesList(matches) + ". Using first matching file: " + matches.front());
        // Fetches just the chosen file. Its listed name is also its path below the returned
        // folder.
        const fs::path folder = client.snapshot(repo, kRevision, {matches.front()});
        std::ifstream in(folder / matches.front(), std::ios::binary);
        // This error doesn't leave the function: the handler below logs it and returns the
        // fallback, as it does for malformed JSON.
        if (!in) throw std::runtime_error("cannot read " + (folder / matches.front()).string());
        std::ostringstream text;
        text << in.rdbuf();
        config = nlohmann::json::parse(text.str()).get<ModelSupportConfig>();
    } catch (const vd::exec::CancelledError&) {
        // Caught ahead of the general handler so that a cancelled caller stops instead of carrying
        // on with the fallback config.
        throw;
    } catch (const std::exception& e) {
        Logging::error(std::string("Fetch model support config failed with error: ") + e.what());
        return Constants::fallbackModelSupportConfig();
    }
    return config;
}

std::vector<std::string> Oremund::fetchAvailableModels(const std::string& repo, const std::vector<std::string>& globs,
                                                       const std::optional<fs::path>& downloadBase,
                                                       const std::optional<std::string>& token,
                                                       const std::string& remoteConfigName,
                                                       const std::optional<std::string>& endpoint) {
    const auto config = fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint);
    const auto supported = config.modelSupport(deviceName()).supported;
    // The set merges names matched by more than one glob and sorts them, so the order of the globs
    // has no effect. With no globs the list stays empty.
    std::set<std::string> names;
    for (const auto& glob : globs)
        for (const auto& name : matchingGlob(supported, glob)) names.insert(name);
    return ModelUtilities::formatModelFiles(std::vector<std::string>(names.begin(), names.end()));
}

fs::path Oremund::download(const std::string& variant, const std::optional<fs::path>& downloadBase,
                           bool useBackgroundSession, const std::string& repo, const std::optional<std::string>& token,
                           const std::optional<std::string>& endpoint,
                           const std::function<void(const HubProgress&)>& progressCallback,
                           std::optional<std::int64_t> unlistedSizeLimit) {
    HubClient::Config config{.downloadBase = downloadBase,
                             .token = token,
                             .endpoint = endpoint.value_or(Constants::defaultRemoteEndpoint()),
                             .useBackgroundSession = useBackgroundSession};
    // Without a limit from the caller, the default of the client's own config stays in force.
    if (unlistedSizeLimit) config.unlistedSizeLimit = *unlistedSizeLimit;
    const HubClient client(config);
    try {
        // The slash right after the variant makes the folder name end with it: for tiny, x-tiny/a
        // matches but x-tiny.en/a doesn't.
        std::string glob = "*" + variant + "/*";
        Logging::debug("Searching for models matching " + inQuotes(glob) + " in " + HubClient::describe(repo));
        auto folders = topFolders(client.listFileNames(repo, kRevision, {glob}));
        if (folders.size() != 1) {
            if (folders.size() > 1) Logging::debug("Multiple models found matching " + inQuotes(glob));
            // This pattern can only narrow the first one. If x-tiny and openai-tiny both matched,
            // only openai-tiny is left. The variable is overwritten because the snapshot below
            // must use the pattern that led to the single folder.
            glob = "*openai*" + variant + "/*";
            Logging::debug("Searching for models matching " + inQuotes(glob) + " in " + HubClient::describe(repo));
            folders = topFolders(client.listFileNames(repo, kRevision, {glob}));
            // No folder and several folders get different message beginnings, so a caller can tell
            // a missing variant from an ambiguous one.
            if (folders.size() != 1)
                throw WhisperError::modelsUnavailable(
                    std::string(folders.empty() ? noModelsFound : "Multiple models found matching ") +
                    inQuotes(glob) + " in " + HubClient::describe(repo));
        }
        const std::string folder = folders.front();
        // The folder name comes from the hub: it must stay one plain part.
        if (!HubClient::isSafeRelativePath(folder))
            throw WhisperError::modelsUnavailable("The model hub named an unusable folder " + inQuotes(folder));
        Logging::debug("Downloading model " + folder + "...");
        // Reuses the pattern that matched one folder, so files of other variants aren't fetched.
        // The callback may be empty and is tested on each report.
        const fs::path local = client.snapshot(repo, kRevision, {glob}, [&](const HubProgress& progress) {
            Logging::debug("Download progress: " + std::to_string(progress.fractionCompleted()));
            if (progressCallback) progressCallback(progress);
        });
        // The snapshot path stands for the whole repository; the model lies one level below it.
        return local / folder;
    } catch (const std::exception& e) {
        Logging::debug(std::string(e.what()));
        // A bare throw keeps the exception's own type, so callers can still catch WhisperError or
        // a cancellation separately.
        throw;
    }
}

}  // namespace vd::whisper
