#pragma once

// The Silero speech detector: one recurrent model call per 256 ms (4,096
// samples) of 16 kHz mono audio gives the chunk's speech probability, and
// the hidden state, cell state and last 64 samples travel to the next call
// in a VadState. On top of the probabilities: the batch segmenter of whole
// recordings and the streaming step with speech-start and speech-end
// events.
//
// The manager keeps no per-audio state, so one manager serves any number
// of streams as long as each keeps its own state. Calls are serialised per
// manager (its pooled model inputs are reused by every call) and block
// their caller.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/media/AudioFormat.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/ANEMemoryOptimizer.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/VAD/VadTypes.hpp"

namespace vd::speech {

class VadManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int chunkSize = 4096;
    // 64 context samples and a chunk.
    static constexpr int modelInputLength = 4160;

    // Takes a loaded model; no download, no failure.
    VadManager(VadConfig config, std::shared_ptr<vd::ml::Model> vadModel);

    // Brings the model into BASE_DIRECTORY/Models (default:
    // getDefaultBaseDirectory()), fetching it when missing, and loads it
    // (a load that fails on cached files fetches them once more). Download
    // and load errors pass through; a set without the model file throws
    // VadError::modelLoadingFailed.
    static std::unique_ptr<VadManager> load(VadConfig config = VadConfig::defaults(),
                                            const std::optional<std::filesystem::path>& baseDirectory = std::nullopt,
                                            const DownloadProgressHandler& progressHandler = {},
                                            const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The same with the models root itself (the folder holding the
    // repositories' folders) rather than the folder above it.
    static std::unique_ptr<VadManager> loadFromModelsRoot(
        VadConfig config, const std::filesystem::path& modelsRoot, const DownloadProgressHandler& progressHandler = {},
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // <application support>/CorvelAudio.
    static std::filesystem::path getDefaultBaseDirectory();

    bool isAvailable() const;
    const VadConfig& config() const { return config_; }
    const VadConfig& currentConfig() const { return config_; }

    // One result per 4,096-sample chunk, in order; the last chunk may be
    // short. Empty input calls no model. The first failure aborts the call.
    std::vector<VadResult> process(std::span<const float> samples);
    std::vector<VadResult> processAudioSamples(std::span<const float> samples) { return process(samples); }
    // A file of any format the media layer reads, converted to 16 kHz mono
    // first; conversion errors pass through.
    std::vector<VadResult> process(const std::filesystem::path& audioFile);
    // A PCM buffer of any layout, converted first.
    std::vector<VadResult> process(const vd::media::PcmBuffer& buffer);

    // One model step: CHUNK is cut or padded (with copies of its last
    // sample, zeros when empty) to 4,096 samples. No INPUT_STATE means
    // VadState::initial(). Throws VadError::notInitialized without a model
    // and VadError::modelProcessingFailed when the model fails or an output
    // is missing or short.
    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);

    // ---- segmentation and streaming -------------------------------------
    // The padded speech regions of SAMPLES (runs the model on them).
    std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaults());
    // The regions of audio of TOTAL_SAMPLES samples from the results of its
    // consecutive chunks; never throws.
    std::vector<VadSegment> segmentSpeech(
        const std::vector<VadResult>& results, std::int64_t totalSamples,
        const VadSegmentationConfig& config = VadSegmentationConfig::defaults()) const;
    // The samples of each region of SAMPLES.
    std::vector<std::vector<float>> segmentSpeechAudio(
        std::span<const float> samples, const VadSegmentationConfig& config = VadSegmentationConfig::defaults());

    VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    // One streaming step over the next piece of audio (normally 4,096
    // samples). Event times are in seconds with TIME_RESOLUTION decimal
    // places (0 to 9, else std::invalid_argument before the model runs)
    // when RETURN_SECONDS. A failed step leaves the caller's state as it
    // was.
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaults(),
                                          bool returnSeconds = false, int timeResolution = 1);

private:
    struct Quiet {};
    VadManager(VadConfig config, std::shared_ptr<vd::ml::Model> vadModel, Quiet);

    struct Step {
        float probability = 0;
        std::vector<float> hidden;
        std::vector<float> cell;
    };
    Step processUnifiedModel(std::span<const float> chunk, const VadState& state, vd::ml::Model& model);

    AppLogger logger_{"VadManager"};
    VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<vd::ml::Model> vadModel_;
    std::mutex lock_;
};

}  // namespace vd::speech
