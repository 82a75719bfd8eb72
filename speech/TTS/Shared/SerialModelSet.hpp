#pragma once

// An engine manager's model set: loaded by the first call that needs it and
// kept for the manager's life, behind one lock that also runs the
// manager's calls one at a time. A caller arriving during a load waits for
// it and uses its result; after a failed load the set stays empty and the
// next call loads again.

#include <mutex>
#include <optional>
#include <utility>

namespace vd::speech {

template <typename Models>
class SerialModelSet {
public:
    // WORK(models) under the lock, after LOAD() (which returns the set) when
    // none is held yet.
    template <typename Load, typename Work>
    decltype(auto) use(Load&& load, Work&& work) {
        std::lock_guard lock(mutex_);
        if (!models_) models_.emplace(std::forward<Load>(load)());
        return std::forward<Work>(work)(*models_);
    }

    bool isLoaded() const {
        std::lock_guard lock(mutex_);
        return models_.has_value();
    }

private:
    mutable std::mutex mutex_;
    std::optional<Models> models_;
};

}  // namespace vd::speech
