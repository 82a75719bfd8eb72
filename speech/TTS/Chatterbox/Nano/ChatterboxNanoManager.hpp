#pragma once

// Chatterbox Nano: one manager owns the model set of one output capacity.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

namespace vd::speech {

struct DownloadProgress;

class ChatterboxNanoManager {
public:
    static constexpr int sampleRate = 24000;

    struct Options {
        // The cache root; none: ~/.cache/corvelaudio/Models.
        std::optional<std::filesystem::path> directory;
        // Unset: vd::ml::loadModel.
        ChatterboxModelLoader modelLoader;
        // The sizes the models were exported with; none: the published
        // sizes of the capacity.
        std::optional<ChatterboxGeometry> geometry;

        static Options defaults() { return Options(); }
    };

    using Request = ChatterboxNanoRequest;
    using Audio = ChatterboxAudio;

    // Loads nothing; the capacity is fixed for the manager's life.
    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity = ChatterboxNanoOutputCapacity::standard,
                                   Options options = Options::defaults());
    ~ChatterboxNanoManager();
    ChatterboxNanoManager(const ChatterboxNanoManager&) = delete;
    ChatterboxNanoManager& operator=(const ChatterboxNanoManager&) = delete;

    // Downloads what the cache lacks and loads the model set of the
    // capacity; returns at once when loaded. A failed load leaves the
    // manager empty and the next call tries again.
    void initialize(const std::function<void(const DownloadProgress&)>& progressHandler = {},
                    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isAvailable() const;
    ChatterboxNanoOutputCapacity outputCapacity() const;

    // TEXT spoken in the built-in voice (loading first when not loaded). An
    // empty text speaks "You need to add some text for me to talk."
    Audio synthesize(const std::string& text, const Request& request = ChatterboxNanoRequest(),
                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
