#pragma once

// Live recognition for several audio sources at once on one loaded Parakeet
// model set: one sliding-window recogniser per source, all sharing the set,
// and separately one streaming engine per source (of any registered
// variant, loading its own models).
//
// Calls are serialised whole and block their caller, so two creations for
// one source return the same recogniser (or engine).

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "speech/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "speech/ASR/Parakeet/Unified/StreamingModelVariant.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioSource.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vd::speech {

class SlidingWindowAsrSession {
public:
    // Brings the shared model set onto the machine and loads it.
    using ModelSetLoader = std::function<AsrModels()>;
    // Makes a variant's engine and loads its models.
    using EngineMaker = std::function<std::shared_ptr<StreamingAsrManager>(unified::StreamingModelVariant variant)>;

    // Defaults: the Parakeet v3 int8 set from the models root, and the
    // registry's engines loading their own models.
    explicit SlidingWindowAsrSession(ModelSetLoader loader = {}, EngineMaker engineMaker = {});
    ~SlidingWindowAsrSession();

    // Loads the shared set once; later calls only log.
    void loadModels();
    // The source's recogniser, created (on the shared set) and started when
    // there is none; an existing one is returned and CONFIG ignored.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    std::shared_ptr<StreamingAsrManager> createEngine(unified::StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine (errors dropped), empties
    // both tables and drops the model set. Never fails.
    void cleanup() noexcept;

    bool modelsLoaded() const;

private:
    mutable std::recursive_mutex lock_;
    AppLogger logger_{"SlidingWindowSession"};
    ModelSetLoader loader_;
    EngineMaker engineMaker_;
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

}  // namespace vd::speech
