#include <future>

#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/RecognitionEngine.hpp"

namespace vd::app {

// One model id: the engine while anyone holds it, and the load in flight.
struct LoadedModels::Entry {
    std::weak_ptr<RecognitionEngine> engine;
    std::shared_future<std::shared_ptr<RecognitionEngine>> loading;
    bool isLoading = false;
};

std::shared_ptr<RecognitionEngine> loadRecognitionEngine(const std::string& model, const LoadProgress& progress) {
    if (model == ModelCatalog::parakeetId) return loadParakeetEngine(progress);
    return loadWhisperEngine(model, progress);
}

LoadedModels::LoadedModels(Loader loader) : loader_(std::move(loader)) {}

std::shared_ptr<RecognitionEngine> LoadedModels::held(const std::string& model) const {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(model);
    return found == entries_.end() ? nullptr : found->second->engine.lock();
}

std::shared_ptr<RecognitionEngine> LoadedModels::acquire(const std::string& model, const LoadProgress& progress) {
    std::promise<std::shared_ptr<RecognitionEngine>> promise;
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock guard(lock_);
        auto& slot = entries_[model];
        if (!slot) slot = std::make_shared<Entry>();
        entry = slot;
        if (auto engine = entry->engine.lock()) return engine;
        if (entry->isLoading) {
            // Someone else loads this model right now: share that one load.
            auto loading = entry->loading;
            guard.unlock();
            return loading.get();
        }
        entry->isLoading = true;
        entry->loading = promise.get_future().share();
    }
    // The load runs outside the lock, so other models load meanwhile.
    std::shared_ptr<RecognitionEngine> engine;
    std::exception_ptr error;
    try {
        engine = loader_(model, progress);
        if (!engine) throw std::runtime_error("no engine was built for " + model);
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard guard(lock_);
        entry->isLoading = false;
        entry->engine = engine;
        entry->loading = {};
    }
    if (error) {
        promise.set_exception(error);
        std::rethrow_exception(error);
    }
    promise.set_value(engine);
    return engine;
}

}  // namespace vd::app
