#pragma once

// Drives one set of models through download, prewarm, load and unload with
// a loader the user supplies, reporting each change of state. Concurrent
// requests to make the models ready are joined into one run.

#include "whisper/ThessicCore/ModelDownloader.hpp"
#include "whisper/ThessicCore/ModelState.hpp"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vd::whisper {

class ModelLoader {
public:
    virtual ~ModelLoader() = default;
    // A local folder that already holds the models; none: download them.
    virtual std::optional<std::string> modelFolder() const = 0;
    // Downloads the models and answers their folder.
    virtual std::string downloadModels(const ModelDownloader& downloader,
                                       const std::function<void(const HubProgress&)>& progressCallback) = 0;
    // PREWARM_MODE prepares the models so that a later load is fast.
    virtual void loadModels(const std::string& path, bool prewarmMode) = 0;
    virtual void unloadModels() = 0;
};

// Runs one shared operation at a time: callers that arrive while it runs
// wait for it and get its outcome.
class LoadModelsCoordinator {
public:
    void run(std::function<void()> operation);

private:
    std::mutex mutex_;
    std::optional<std::shared_future<void>> inflightLoad_;
    std::shared_future<void> finishedLoad_;
};

class ModelManager {
public:
    using StateCallback = std::function<void(ModelState oldState, ModelState newState)>;

    ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader);
    virtual ~ModelManager() = default;

    ModelState modelState() const;
    // Called with every change (a write of the same state calls nothing).
    void setModelStateCallback(StateCallback callback);
    std::optional<std::filesystem::path> modelPath() const;
    std::optional<std::filesystem::path> modelFolder() const;
    // The unqualified name of the object's own class (a subclass logs
    // under its own name).
    std::string loggerName() const;

    // Returns once the models are loaded; concurrent calls share one run.
    virtual void ensureModelsLoaded();
    virtual void downloadModels(const std::function<void(const HubProgress&)>& progressCallback = nullptr);
    // Both throw ThessicCoreError::invalidConfiguration when no model path
    // is known or the state does not allow the step.
    virtual void prewarmModels();
    virtual void loadModels();
    virtual void unloadModels();

    // Loading, loaded or downloaded.
    bool isAvailable() const;
    bool isLoaded() const;

private:
    void setState(ModelState state);
    std::string modelPathForLoad() const;
    // Loads (or prewarms) from PATH through the states of that step; a
    // failure goes back to unloaded and passes on.
    void runLoader(const std::string& path, bool prewarm);

    mutable std::mutex mutex_;
    ModelState modelState_ = ModelState::unloaded;
    StateCallback modelStateCallback_;
    std::optional<std::filesystem::path> modelPath_;
    std::shared_ptr<ModelDownloader> downloader_;
    std::shared_ptr<ModelLoader> loader_;
    mutable std::optional<std::string> loggerName_;
    std::shared_ptr<LoadModelsCoordinator> coordinator_ = std::make_shared<LoadModelsCoordinator>();
};

}  // namespace vd::whisper
