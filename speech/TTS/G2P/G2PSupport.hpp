#pragma once

// What the two neural G2P models share: where their folder is, the
// process-wide table that hands out one live model per folder, the CI rule,
// and the greedy pick over a decoder's last position.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MultiArray.hpp"

namespace vd::speech::G2PSupport {

// The models root: DIRECTORY, or the speech engines' cache root + "Models"
// (which ensuring may throw for).
std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);
// The folder the G2P files lie in: the models root + "kokoro".
std::filesystem::path g2pFolder(const std::optional<std::filesystem::path>& directory);

// The registry key of DIRECTORY (the default root when none): its absolute
// path with "." and ".." resolved and symbolic links followed, so one
// folder written differently is one key; "" when the cache root cannot be
// made.
std::string registryKey(const std::optional<std::filesystem::path>& directory);

// Whether the process runs under continuous integration (a CI variable of
// any value), where missing models give words no phonemes instead of an
// error.
bool runningInCI();

// The log subsystem of the speech engines' models.
std::string logSubsystem();

// The index of the highest of logits[0, N - 1, v] over v (the lowest index
// on a tie, 0 for an empty last dimension); none when LOGITS is not of the
// shape [1, ≥N, V].
std::optional<std::int32_t> lastPositionArgmax(const vd::ml::MultiArray& logits, std::int64_t n);

// VALUES as a [1, n] array of 32-bit integers.
vd::ml::MultiArray int32Row(const std::vector<std::int32_t>& values);

// One live model per key, never kept alive by the table itself: a lookup
// gives the entry's model while someone holds it, and otherwise sweeps the
// table of dead entries and makes a fresh one.
template <typename Model>
class Registry {
public:
    template <typename Make>
    std::shared_ptr<Model> lookup(const std::string& key, Make&& make) {
        const std::lock_guard lock(mutex_);
        if (auto found = models_.find(key); found != models_.end()) {
            if (auto alive = found->second.lock()) return alive;
        }
        std::erase_if(models_, [](const auto& entry) { return entry.second.expired(); });
        std::shared_ptr<Model> made = make();
        models_[key] = made;
        return made;
    }

    std::size_t entryCount() const {
        const std::lock_guard lock(mutex_);
        return models_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::weak_ptr<Model>> models_;
};

}  // namespace vd::speech::G2PSupport
