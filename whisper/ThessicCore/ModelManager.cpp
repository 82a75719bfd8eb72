/*
 * Moves a set of models through its states by calling the loader between a busy state and a
 * settled one. mutex_ guards the state, path, callback and cached name, and is released before the
 * loader or the callback is called. ensureModelsLoaded sends concurrent callers through the
 * coordinator, which runs downloadModels and then loadModels once for them. The other steps read
 * the state and change it under separate locks, so callers that use them directly must keep them
 * in order themselves.
 */
#include "whisper/ThessicCore/ModelManager.hpp"

#include "whisper/ThessicCore/Logging.hpp"
#include "whisper/ThessicCore/ThessicCoreError.hpp"

#include "platform/exec/Executor.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace vd::whisper {

void LoadModelsCoordinator::run(std::function<void()> operation) {
    std::shared_future<void> running;
    bool started = false;
    {
        std::lock_guard guard(mutex_);
        // A caller that finds a run in flight takes its future, and its own OPERATION is dropped.
        if (inflightLoad_) {
            running = *inflightLoad_;
        } else {
            // Submitting under the lock stores the future before another caller can look, so two
            // runs cannot start side by side.
            running = vd::exec::Executor::shared().submit(std::move(operation)).share();
            inflightLoad_ = running;
            started = true;
        }
    }
    // Wait while helping the executor, so the shared run is never starved.
    while (running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // Pending tasks, the shared operation among them, may run on this very thread, so mutex_
        // must not be held here: such a task could call run itself. The 2 ms pause applies only
        // when there was nothing to run.
        if (!vd::exec::Executor::shared().runPending()) running.wait_for(std::chrono::milliseconds(2));
    }
    if (started) {
        std::lock_guard guard(mutex_);
        inflightLoad_.reset();
        // A failed run's error is one object every waiter rethrows; held here
        // until the next run ends, it is never freed by one waiter while
        // another still reads it.
        finishedLoad_ = running;
    }
    // Rethrows the operation's error. The starter has cleared inflightLoad_ by then, so its next
    // call begins a fresh run instead of meeting the old failure.
    running.get();
}

ModelManager::ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader)
    : downloader_(std::move(downloader)), loader_(std::move(loader)) {}

ModelState ModelManager::modelState() const {
    std::lock_guard guard(mutex_);
    return modelState_;
}

void ModelManager::setModelStateCallback(StateCallback callback) {
    std::lock_guard guard(mutex_);
    modelStateCallback_ = std::move(callback);
}

void ModelManager::setState(ModelState state) {
    StateCallback callback;
    ModelState old;
    {
        std::lock_guard guard(mutex_);
        old = modelState_;
        if (old == state) return;
        modelState_ = state;
        callback = modelStateCallback_;
    }
    // Called on a copy outside the lock: a callback that asks for modelState() would otherwise
    // lock mutex_ twice on one thread.
    if (callback) callback(old, state);
}

std::optional<std::filesystem::path> ModelManager::modelPath() const {
    std::lock_guard guard(mutex_);
    return modelPath_;
}

std::optional<std::filesystem::path> ModelManager::modelFolder() const {
    const auto folder = loader_->modelFolder();
    if (!folder) return std::nullopt;
    return std::filesystem::path(*folder);
}

std::string ModelManager::loggerName() const {
    std::lock_guard guard(mutex_);
    if (!loggerName_) {
        // Worked out once from the dynamic type, then kept. Inside a base constructor that type is
        // still the base, so a call made there would keep the base's name for good.
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : typeid(*this).name();
        std::free(demangled);
        const auto colon = name.rfind("::");
        // "vd::whisper::ModelManager" becomes "ModelManager"; a name without "::" stays whole.
        loggerName_ = colon == std::string::npos ? name : name.substr(colon + 2);
    }
    return *loggerName_;
}

bool ModelManager::isAvailable() const {
    const auto state = modelState();
    return state == ModelState::loading || state == ModelState::loaded || state == ModelState::downloaded;
}

bool ModelManager::isLoaded() const { return modelState() == ModelState::loaded; }

void ModelManager::downloadModels(const std::function<void(const HubProgress&)>& progressCallback) {
    const std::string prefix = "[" + loggerName();
    const auto state = modelState();
    // Any state but unloaded returns at once, a download under way included, without waiting for
    // it.
    if (state != ModelState::unloaded) {
        Logging::debug(prefix + "] Models already downloaded (state: " + std::string(description(state)) +
                       "), skipping download");
        return;
    }
    if (const auto folder = loader_->modelFolder()) {
        Logging::debug(prefix + "] modelFolder is set, skipping download");
        {
            std::lock_guard guard(mutex_);
            // The path is stored before the state changes, so a callback for downloaded can
            // already read it through modelPath().
            modelPath_ = std::filesystem::path(*folder);
        }
        setState(ModelState::downloaded);
        return;
    }
    Logging::info(prefix + "] Starting download process...");
    setState(ModelState::downloading);
    try {
        const std::string path = loader_->downloadModels(*downloader_, progressCallback);
        {
            std::lock_guard guard(mutex_);
            modelPath_ = std::filesystem::path(path);
        }
        setState(ModelState::downloaded);
        Logging::info(prefix + "] Models downloaded to " + path);
    } catch (const std::exception& e) {
        // Going back to unloaded lets a later call try again, since only that state gets past the
        // check at the top.
        setState(ModelState::unloaded);
        Logging::error(prefix + "] Failed to download models: " + e.what());
        throw;
    }
}

std::string ModelManager::modelPathForLoad() const {
    if (const auto path = modelPath()) return path->string();
    if (const auto folder = loader_->modelFolder()) return *folder;
    throw ThessicCoreError::invalidConfiguration(
        "No model path available. Call downloadModels() first, or provide modelFolder.");
}

void ModelManager::prewarmModels() {
    const std::string prefix = "[" + loggerName();
    if (modelState() == ModelState::unloaded) downloadModels();
    const std::string path = modelPathForLoad();
    const auto state = modelState();
    if (state == ModelState::prewarmed) {
        Logging::debug(prefix + "] Models already prewarmed, skipping");
        return;
    }
    if (state != ModelState::downloaded)
        throw ThessicCoreError::invalidConfiguration("Cannot prewarm in state: " + std::string(description(state)));
    runLoader(path, true);
}

void ModelManager::loadModels() {
    const std::string prefix = "[" + loggerName();
    if (modelState() == ModelState::unloaded) downloadModels();
    const std::string path = modelPathForLoad();
    const auto state = modelState();
    if (state == ModelState::loaded) {
        Logging::debug(prefix + "] Models already loaded, skipping");
        return;
    }
    // Prewarming is optional: a set may go from downloaded straight to loading. A busy state, such
    // as a load under way, throws instead of waiting.
    if (state != ModelState::prewarmed && state != ModelState::downloaded)
        throw ThessicCoreError::invalidConfiguration("Cannot load in state: " + std::string(description(state)));
    runLoader(path, false);
}

void ModelManager::runLoader(const std::string& path, bool prewarm) {
    const std::string prefix = "[" + loggerName();
    setState(prewarm ? ModelState::prewarming : ModelState::loading);
    try {
        loader_->loadModels(path, prewarm);
    } catch (const std::exception& e) {
        // The state drops to unloaded even if the files are on disk, so the next attempt goes
        // through downloadModels first.
        setState(ModelState::unloaded);
        Logging::error(prefix + "] Failed to " + (prewarm ? "prewarm" : "load") + " models: " + e.what());
        throw;
    }
    setState(prewarm ? ModelState::prewarmed : ModelState::loaded);
    Logging::info(prefix + "] Models " + (prewarm ? "prewarmed" : "loaded") + " successfully");
}

void ModelManager::unloadModels() {
    const auto state = modelState();
    // A set that is only downloaded keeps its state, and the loader is not called.
    if (state != ModelState::loaded && state != ModelState::prewarmed) return;
    setState(ModelState::unloading);
    loader_->unloadModels();
    setState(ModelState::unloaded);
}

void ModelManager::ensureModelsLoaded() {
    if (modelState() == ModelState::loaded) return;
    coordinator_->run([this] {
        // Checked again because another run may have finished between the first check and the
        // start of this one.
        if (modelState() == ModelState::loaded) return;
        downloadModels();
        loadModels();
    });
}

}  // namespace vd::whisper
