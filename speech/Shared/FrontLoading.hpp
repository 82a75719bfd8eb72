#pragma once

// What the capability fronts share when they load a family's manager once
// and hand it to every call and stream.

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"

namespace vd::speech {

// A front's progress callback, told the fraction of the download done,
// clamped to 0…1; no callback gives no handler.
inline DownloadProgressHandler downloadFractionsTo(const std::function<void(double)>& progress) {
    if (!progress) return {};
    return [progress](const DownloadProgress& p) { progress(std::clamp(p.fractionCompleted, 0.0, 1.0)); };
}

// A manager loaded at most once and shared by every caller that gets it
// afterwards (the manager runs its own calls); a caller before the load gets
// the front's own "not prepared" error.
template <typename Manager>
class LoadedOnce {
public:
    // Runs LOAD (giving a std::shared_ptr<Manager>) unless a manager is
    // already there. A load that throws leaves nothing loaded.
    template <typename Load>
    void prepare(Load&& load) {
        life_.prepare(std::forward<Load>(load));
    }

    bool isPrepared() const { return life_.isReady(); }

    // The loaded manager, or NOT_PREPARED() thrown.
    template <typename NotPrepared>
    std::shared_ptr<Manager> get(NotPrepared&& notPrepared) const {
        return life_.serveReady([](const std::shared_ptr<Manager>& manager) { return manager; },
                                std::forward<NotPrepared>(notPrepared));
    }

private:
    ManagerLife<std::shared_ptr<Manager>> life_;
};

}  // namespace vd::speech
