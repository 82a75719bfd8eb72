#pragma once

// The core module's resolver of model files kept in one repository of the
// model hub: a model is found in a local model folder, else in the local
// copy of the repository, else it is downloaded there; sets of repository
// files named by glob patterns are resolved the same way.

#include "whisper/ThessicCore/HubClient.hpp"
#include "whisper/ThessicCore/ModelState.hpp"

#include "platform/ml/Model.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::whisper {

class ModelDownloaderError : public std::runtime_error {
public:
    enum class Code { modelUnavailable };
    ModelDownloaderError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    static ModelDownloaderError modelUnavailable(const std::string& message) {
        return {Code::modelUnavailable, message};
    }
    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }

private:
    Code code_;
};

struct ModelDownloadConfig {
    std::optional<std::string> downloadBase;
    std::string modelRepo;
    std::optional<std::string> modelToken;
    std::optional<std::string> modelFolder;
    bool useBackgroundSession = false;
    std::string endpoint;
    std::string revision;
};

// Where one model lies in the repository: NAME[/VERSION][/VARIANT].
struct ModelInfo {
    std::optional<std::string> version;
    std::optional<std::string> variant;
    std::string name;
    vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all;

    // name/(version or *)/(variant or *)/*
    std::string downloadPattern() const;
    std::filesystem::path modelURL(const std::filesystem::path& baseURL) const;
    // The present parts joined with "/".
    std::string description() const;
    std::string debugDescription() const;
    // The folder that holds the model's top folder, walking up from URL.
    std::optional<std::filesystem::path> findBaseFolder(const std::filesystem::path& url) const;
};

using ModelStateCallbackFunction = std::function<void(ModelState state)>;

class ModelDownloader {
public:
    explicit ModelDownloader(ModelDownloadConfig config);
    ModelDownloader(const std::string& endpoint, const std::string& repoName,
                    const std::optional<std::string>& modelToken, const std::string& revision,
                    bool useBackgroundSession);
    virtual ~ModelDownloader() = default;

    const ModelDownloadConfig& config() const { return config_; }

    // The files of the model's place; with offline mode, only what the local
    // copy holds (nothing there throws modelUnavailable).
    virtual std::filesystem::path downloadModel(const ModelInfo& modelInfo,
                                                const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                std::optional<bool> useOfflineMode = std::nullopt) const;
    virtual std::filesystem::path localRepoLocation(
        const std::optional<std::filesystem::path>& downloadBase = std::nullopt) const;
    // The model file of NAME: from the model folder, the local copy, or a
    // download (when allowed), reporting downloading and downloaded.
    virtual std::filesystem::path resolveModel(const std::string& modelName, const ModelInfo& modelInfo,
                                               const std::optional<std::filesystem::path>& modelFolder = std::nullopt,
                                               const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                               bool download = true,
                                               const ModelStateCallbackFunction& modelStateCallback = nullptr) const;
    std::string resolveModelPath(const std::string& modelName, const ModelInfo& modelInfo,
                                 const std::optional<std::filesystem::path>& modelFolder = std::nullopt,
                                 const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                 bool download = true,
                                 const ModelStateCallbackFunction& modelStateCallback = nullptr) const;
    // The local folder once every pattern is present, downloading when allowed.
    virtual std::filesystem::path resolveRepo(
        const std::vector<std::string>& patterns,
        const std::optional<std::filesystem::path>& downloadBase = std::nullopt, bool download = true,
        const std::function<void(const HubProgress&)>& progressCallback = nullptr) const;
    virtual std::vector<std::string> fetchFilenames(
        const std::vector<std::string>& patterns,
        const std::optional<std::filesystem::path>& downloadBase = std::nullopt) const;
    std::optional<std::filesystem::path> modelURLIfExists(const std::filesystem::path& folder,
                                                          const std::string& name) const;

    // A pattern counts as present when its literal folder prefix holds
    // something and a finished download of it is recorded in full.
    bool patternsExistLocally(const std::vector<std::string>& patterns, const std::filesystem::path& folder) const;

private:
    std::optional<std::filesystem::path> effectiveBase(const std::optional<std::filesystem::path>& downloadBase) const;
    HubClient client(const std::optional<std::filesystem::path>& base, std::optional<bool> offline) const;
    ModelDownloadConfig config_;
};

}  // namespace vd::whisper
