#pragma once

// The Halvik enhancer: the model a HalvikConfig chooses, from the model
// cache (fetched when missing), from a folder or ready-made; whole clips
// given as samples or files enhanced in one call; and streams for callers
// who feed audio piece by piece. Every signal is 16 kHz mono; the output is
// exactly as long as the microphone input.
//
// The manager never changes after it is made, so any number of threads may
// use it at once; each whole-clip call runs on a stream of its own.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Enhancement/Halvik/HalvikStream.hpp"
#include "speech/Enhancement/Halvik/HalvikTypes.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

namespace vd::speech {

class HalvikManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopSize = 256;
    static constexpr int outputDelaySamples = HalvikStream::outputDelaySamples;

    // Keeps MODEL (none: a manager that is not available); the contract is
    // checked when a stream is made on it.
    HalvikManager(HalvikConfig config, std::shared_ptr<vd::ml::Model> model);

    // The configured model from MODELS_ROOT (default: the model cache),
    // fetching what the configuration's variant key needs when it is
    // missing; a load that fails on cached files fetches them once more.
    // Download and load errors pass through; a set without the model file
    // throws HalvikError::modelLoadingFailed.
    static HalvikManager load(HalvikConfig config = HalvikConfig::defaults(),
                              const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                              const DownloadProgressHandler& progressHandler = {},
                              const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The configured model file from MODEL_DIRECTORY; a model that does not
    // load throws HalvikError::modelLoadingFailed naming its path.
    static HalvikManager loadFrom(HalvikConfig config, const std::filesystem::path& modelDirectory);

    const HalvikConfig& config() const { return config_; }
    bool isAvailable() const { return model_ != nullptr; }

    // The enhanced microphone signal, from silent model states. Signals of
    // different lengths throw HalvikError::lengthMismatch; a manager
    // without a model HalvikError::notInitialized; stream and model errors
    // pass through.
    std::vector<float> process(std::span<const float> mic, std::span<const float> reference,
                               const vd::exec::CancelToken& cancel = HalvikStream::callerToken()) const;
    // The same against a silent reference.
    std::vector<float> process(std::span<const float> mic,
                               const vd::exec::CancelToken& cancel = HalvikStream::callerToken()) const;
    // Files of any format and rate, converted to 16 kHz mono; the reference
    // (none: silence) is cut or padded with zeros at its end to the
    // microphone's length. Conversion errors pass through.
    std::vector<float> process(const std::filesystem::path& micFile,
                               const std::optional<std::filesystem::path>& referenceFile,
                               const vd::exec::CancelToken& cancel = HalvikStream::callerToken()) const;

    // A new, independent stream on the model with the configured block.
    std::unique_ptr<HalvikStream> makeStream() const;

private:
    AppLogger logger_{"HalvikManager"};
    HalvikConfig config_;
    AudioConverter audioConverter_;
    std::shared_ptr<vd::ml::Model> model_;
};

}  // namespace vd::speech
