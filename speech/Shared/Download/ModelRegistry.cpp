/*
 * Builds the addresses for models and datasets and reads the proxy settings from the environment.
 * The assigned base address and the two override maps sit in one process-wide state behind a
 * mutex; the getters hand out copies, so matching and string building run without the lock. Model
 * addresses take the base address and the mapped repository path, dataset addresses only the base
 * address, and all builders but resolveDatasetBase pass their result through checkedURL. Nothing
 * is cached, so a changed override or variable takes effect on the next call.
 */
#include "speech/Shared/Download/ModelRegistry.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/net/Url.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {
namespace {

struct RegistryState {
    // Guards the three fields below. It is not recursive, so code holding it must not call the
    // public getters or baseURL().
    std::mutex lock;
    // No value means that the environment is consulted next; see baseURL().
    std::optional<std::string> customBaseURL;
    std::map<std::string, std::string> repoOverrides;
    std::map<std::string, std::string> revisionOverrides;
};

RegistryState& state() {
    // Initialisation of a local static is thread-safe, and as the object is never destroyed, calls
    // from other static destructors at exit still find it valid.
    static RegistryState* s = new RegistryState();  // lives for the whole process
    return *s;
}

const AppLogger& registryLogger() {
    static const AppLogger* log = new AppLogger("ModelRegistry");
    return *log;
}

// Tells an unset variable (no value) from one set to an empty text. The text is copied at once
// because a later change to the environment may invalidate the pointer.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The first key (longest first, stable) that is the path or a whole-component
// prefix of it.
std::optional<std::pair<std::string, std::string>> longestMatch(const std::map<std::string, std::string>& map,
                                                                std::string_view path) {
    // With the keys "org" and "org/model", the path "org/model/x" matches both; sorting by length
    // makes the more specific "org/model" win.
    std::vector<std::pair<std::string, std::string>> entries(map.begin(), map.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (auto& entry : entries) {
        const std::string& key = entry.first;
        if (path == key) return entry;
        // The character after the prefix must be a slash, so "org/mod" does not match "org/model".
        // The size test comes first because it keeps that index in range.
        if (path.size() > key.size() && path.compare(0, key.size(), key) == 0 && path[key.size()] == '/') return entry;
    }
    return std::nullopt;
}

std::string checkedURL(std::string text) {
    // Parsing serves as a test only: the text is returned as it was built, not in a normalised
    // form.
    if (!vd::net::Url::parse(text)) throw ModelRegistry::Error(text);
    return text;
}

// The proxy value for a log line, without any user name or password.
std::string withoutCredentials(std::string_view value) {
    const auto scheme = value.find("://");
    // A value without a scheme is searched from its first character.
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const auto end = value.find_first_of("/?#", start);
    const std::string_view authority = value.substr(start, end == std::string_view::npos ? value.npos : end - start);
    // The last "@" counts, so one inside the user part is cut off with it: "u:p@host:80/x" becomes
    // "host:80/x".
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(value);
    std::string out(value.substr(0, start));
    out += authority.substr(at + 1);
    if (end != std::string_view::npos) out += value.substr(end);
    return out;
}

}  // namespace

vd::net::ProxySettings ModelRegistry::ProxyDictionary::toNetProxySettings() const {
    vd::net::ProxySettings settings;
    // A disabled entry has the same effect as an absent one: the setting is left at its default.
    if (https && https->enabled) settings.https = vd::net::ProxyEndpoint{https->host, https->port};
    if (http && http->enabled) settings.http = vd::net::ProxyEndpoint{http->host, http->port};
    return settings;
}

std::string ModelRegistry::baseURL() {
    {
        // The inner block releases the lock before the environment is read.
        std::lock_guard lock(state().lock);
        if (state().customBaseURL) return *state().customBaseURL;
    }
    if (auto value = environment("REGISTRY_URL")) return *value;
    if (auto value = environment("MODEL_REGISTRY_URL")) return *value;
    return std::string(builtInBaseURL);
}

void ModelRegistry::setBaseURL(std::string url) {
    std::lock_guard lock(state().lock);
    state().customBaseURL = std::move(url);
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
    std::lock_guard lock(state().lock);
    // The copy is made before the lock is released, so a concurrent setter cannot disturb the
    // caller's map.
    return state().repoOverrides;
}

void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides) {
    // Replaces the whole map; earlier overrides are not merged in.
    std::lock_guard lock(state().lock);
    state().repoOverrides = std::move(overrides);
}

std::map<std::string, std::string> ModelRegistry::revisionOverrides() {
    std::lock_guard lock(state().lock);
    return state().revisionOverrides;
}

void ModelRegistry::setRevisionOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard lock(state().lock);
    state().revisionOverrides = std::move(overrides);
}

std::string ModelRegistry::mapRepoPath(std::string_view path) {
    const auto overrides = repoOverrides();
    if (overrides.empty()) return std::string(path);
    auto match = longestMatch(overrides, path);
    if (!match) return std::string(path);
    // The rest of the path is kept: with "org/a" mapped to "mirror/b", "org/a/sub" becomes
    // "mirror/b/sub". The result is not mapped a second time.
    return match->second + std::string(path.substr(match->first.size()));
}

// Keys are compared with the path as passed in. The model loading code passes the path before
// mapRepoPath, so revision keys there must name the original repository.
std::string ModelRegistry::mapRevision(std::string_view path, std::string_view defaultRevision) {
    const auto overrides = revisionOverrides();
    if (overrides.empty()) return std::string(defaultRevision);
    auto match = longestMatch(overrides, path);
    if (!match) return std::string(defaultRevision);
    // Unlike mapRepoPath, the value stands alone and no rest of the path is added.
    return match->second;
}

std::string ModelRegistry::resolveModel(std::string_view repo, std::string_view filePath, std::string_view revision) {
    // The repository is mapped here but the revision is not; a caller that wants the revision
    // override applies mapRevision first.
    return checkedURL(baseURL() + "/" + mapRepoPath(repo) + "/resolve/" + std::string(revision) + "/" +
                      std::string(filePath));
}

std::string ModelRegistry::apiModels(std::string_view repo, std::string_view apiPath) {
    return checkedURL(baseURL() + "/api/models/" + mapRepoPath(repo) + "/" + std::string(apiPath));
}

std::string ModelRegistry::apiDatasets(std::string_view dataset, std::string_view apiPath) {
    // Dataset names bypass the repository overrides, which affect model addresses only.
    return checkedURL(baseURL() + "/api/datasets/" + std::string(dataset) + "/" + std::string(apiPath));
}

std::string ModelRegistry::resolveDataset(std::string_view dataset, std::string_view filePath,
                                          std::string_view revision) {
    return checkedURL(baseURL() + "/datasets/" + std::string(dataset) + "/resolve/" + std::string(revision) + "/" +
                      std::string(filePath));
}

std::string ModelRegistry::resolveDatasetBase(std::string_view dataset, std::string_view revision) {
    // Ends without a slash and is not parsed, so this builder does not throw Error.
    return baseURL() + "/datasets/" + std::string(dataset) + "/resolve/" + std::string(revision);
}

// The two variables are handled independently: an unusable value in one leaves the entry from the
// other in force.
std::optional<ModelRegistry::ProxyDictionary> ModelRegistry::configureProxySettings() {
    ProxyDictionary dictionary;
    bool any = false;
    if (auto value = environment("https_proxy")) {
        if (auto entry = parseProxyURL(*value, "HTTPS")) {
            dictionary.https = *entry;
            any = true;
        }
    }
    if (auto value = environment("http_proxy")) {
        if (auto entry = parseProxyURL(*value, "HTTP")) {
            dictionary.http = *entry;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return dictionary;
}

std::optional<ModelRegistry::ProxyEntry> ModelRegistry::parseProxyURL(std::string_view value, std::string_view type) {
    const auto url = vd::net::Url::parse(value);
    // The null test must come first, as the other two read through the result.
    if (!url || url->host.empty() || url->port < 0) {
        // The raw value may hold a password, so it is logged through withoutCredentials; the
        // success line below names just host and port.
        registryLogger().warning("Invalid " + std::string(type) + " proxy URL: " + withoutCredentials(value));
        return std::nullopt;
    }
    if (type != "HTTPS" && type != "HTTP") return std::nullopt;
    registryLogger().info("Configured " + std::string(type) + " proxy: " + url->host + ":" + std::to_string(url->port));
    return ProxyEntry{true, url->host, url->port};
}

void ModelRegistry::resetForTesting() {
    // One lock for all three fields, so no other thread sees a half-finished reset. The
    // environment variables keep their effect afterwards.
    std::lock_guard lock(state().lock);
    state().customBaseURL.reset();
    state().repoOverrides.clear();
    state().revisionOverrides.clear();
}

}  // namespace vd::speech
