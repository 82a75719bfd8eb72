#pragma once

// The NeuTTS engine: one manager owns one loaded model set.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/TTS/NeuTts/NeuTtsTypes.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"

namespace vd::speech {

struct DownloadProgress;

class NeuTtsManager {
public:
    static constexpr int sampleRate = 24000;

    struct Options {
        // The cache root; none: ~/.cache/corvelaudio/Models.
        std::optional<std::filesystem::path> directory;
        // How model folders become models; unset: vd::ml::loadModel.
        EngineModelLoader modelLoader;
        NeuTtsGeometry geometry = NeuTtsGeometry::production();

        static Options defaults() { return Options(); }
    };

    using Request = NeuTtsRequest;

    struct Audio {
        // Mono, as the codec made them: 480 a code.
        std::vector<float> samples;
        int sampleRate = NeuTtsManager::sampleRate;
    };

    explicit NeuTtsManager(Options options = Options::defaults());
    ~NeuTtsManager();
    NeuTtsManager(const NeuTtsManager&) = delete;
    NeuTtsManager& operator=(const NeuTtsManager&) = delete;

    // Downloads what the cache lacks (the repository, then each missing
    // speaker reference) and loads the three models and the tokenizer;
    // returns at once when loaded. A failed load leaves the manager empty
    // and the next call tries again.
    void initialize(const std::function<void(const DownloadProgress&)>& progressHandler = {},
                    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isAvailable() const;

    // TEXT spoken (loading first when not loaded). A failed synthesis
    // leaves the models loaded.
    Audio synthesize(const std::string& text, const Request& request = NeuTtsRequest(),
                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
