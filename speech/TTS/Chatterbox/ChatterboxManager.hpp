#pragma once

// The multilingual Chatterbox engine: one manager owns one loaded model set.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"

namespace vd::speech {

struct DownloadProgress;

class ChatterboxManager {
public:
    static constexpr int sampleRate = 24000;

    struct Options {
        // The cache root; none: ~/.cache/corvelaudio/Models.
        std::optional<std::filesystem::path> directory;
        // Unset: vd::ml::loadModel.
        ChatterboxModelLoader modelLoader;
        ChatterboxGeometry geometry = ChatterboxGeometry::production();

        static Options defaults() { return Options(); }
    };

    using Request = ChatterboxRequest;
    using Audio = ChatterboxAudio;

    explicit ChatterboxManager(Options options = Options::defaults());
    ~ChatterboxManager();
    ChatterboxManager(const ChatterboxManager&) = delete;
    ChatterboxManager& operator=(const ChatterboxManager&) = delete;

    // Downloads what the cache lacks and loads the model set; returns at
    // once when loaded. A failed load leaves the manager empty and the next
    // call tries again.
    void initialize(const std::function<void(const DownloadProgress&)>& progressHandler = {},
                    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isAvailable() const;

    // TEXT spoken (loading first when not loaded). An empty text speaks
    // "You need to add some text for me to talk."
    Audio synthesize(const std::string& text, const Request& request = ChatterboxRequest(),
                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
