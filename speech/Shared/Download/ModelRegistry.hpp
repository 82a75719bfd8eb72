#pragma once

// Where models are fetched from: the model hub's base address (assigned,
// REGISTRY_URL, MODEL_REGISTRY_URL, or the built-in public hub), repository
// and revision overrides, the address builders of the download code, and the
// hub connection's proxy from https_proxy / http_proxy.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/net/HttpTypes.hpp"

namespace vd::speech {

class ModelRegistry {
public:
    class Error : public std::runtime_error {
    public:
        enum class Code { invalidURL };
        explicit Error(std::string text)
            : std::runtime_error("Invalid URL construction: " + text),
              code_(Code::invalidURL),
              text_(std::move(text)) {}
        Code code() const { return code_; }
        // The whole address text that failed to parse.
        const std::string& text() const { return text_; }

    private:
        Code code_;
        std::string text_;
    };

    // One proxy entry of the hub connection: enabled, host and port.
    struct ProxyEntry {
        bool enabled = true;
        std::string host;
        int port = 0;
        bool operator==(const ProxyEntry&) const = default;
    };
    // The connection proxy settings, one entry per proxied scheme.
    struct ProxyDictionary {
        std::optional<ProxyEntry> https;
        std::optional<ProxyEntry> http;
        bool operator==(const ProxyDictionary&) const = default;
        vd::net::ProxySettings toNetProxySettings() const;
    };

    static constexpr std::string_view builtInBaseURL = "https://huggingface.co";

    // Evaluated on every read: assigned value, REGISTRY_URL, MODEL_REGISTRY_URL,
    // built-in; the first source present wins even when empty.
    static std::string baseURL();
    static void setBaseURL(std::string url);

    static std::map<std::string, std::string> repoOverrides();
    static void setRepoOverrides(std::map<std::string, std::string> overrides);
    static std::map<std::string, std::string> revisionOverrides();
    static void setRevisionOverrides(std::map<std::string, std::string> overrides);

    // Longest matching key (whole path components) replaced by its value.
    static std::string mapRepoPath(std::string_view path);
    // Value of the longest matching key, else the default.
    static std::string mapRevision(std::string_view path, std::string_view defaultRevision);

    // Address builders; arguments are inserted unchanged. Throw Error when
    // the assembled text is not an absolute URL.
    static std::string resolveModel(std::string_view repo, std::string_view filePath, std::string_view revision);
    static std::string apiModels(std::string_view repo, std::string_view apiPath);
    static std::string apiDatasets(std::string_view dataset, std::string_view apiPath);
    static std::string resolveDataset(std::string_view dataset, std::string_view filePath, std::string_view revision);
    static std::string resolveDatasetBase(std::string_view dataset, std::string_view revision);

    // From https_proxy and http_proxy; none when neither gives a usable entry.
    static std::optional<ProxyDictionary> configureProxySettings();

    // Forgets an assigned base address and the overrides.
    static void resetForTesting();

private:
    static std::optional<ProxyEntry> parseProxyURL(std::string_view value, std::string_view type);
};

}  // namespace vd::speech
