#pragma once

// The English cache-aware Nemotron streaming recogniser. Buffers of any
// format are converted to 16 kHz mono and cut into fixed chunks; each chunk
// goes through the mel front end (with the previous chunk's last frames in
// front), the encoder (which carries its caches from chunk to chunk) and a
// greedy RNN-T search over the LSTM prediction network and the joint, or
// the fused model when the folder has one. Token ids and timings accumulate
// until finish() closes the utterance.
//
// Calls are serialised whole per object and block their caller, so a
// reset() never lands inside a chunk; callbacks run inside the call and may
// call the recogniser back. The models are kept in a manager life under a
// recursive lock, and the stream beside them is touched only inside it.

#include "platform/media/AudioFormat.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/ASRTypes.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "speech/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::speech {

class StreamingNemotronAsrManager : public StreamingAsrManager {
public:
    using EncoderOutputCallback =
        std::function<void(const std::map<std::string, vd::ml::MultiArray>& outputs, std::int64_t frameBegin,
                           std::int64_t frameEnd, std::int64_t absoluteFrameBase)>;

    // One encoder frame lasts 80 ms; at most 10 tokens are emitted per frame.
    static constexpr double frameSeconds = 0.08;
    static constexpr int maxSymbolsPerFrame = 10;

    // Without a configuration: CPU and Neural Engine with low-precision GPU
    // accumulation allowed (recorded; models run on the CPU here). Without a
    // chunk size the 2240 ms build is downloaded.
    explicit StreamingNemotronAsrManager(std::optional<vd::ml::ModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
    ~StreamingNemotronAsrManager() override;

    NemotronStreamingConfig config() const;
    vd::ml::ModelConfiguration mlConfiguration() const;
    std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }

    // Loads a model folder already on disk; refuses metadata the recogniser
    // cannot run with (ASRError::processingFailed naming key and value), an
    // encoder whose probe output is all zeros
    // (ASRError::encoderInstantiationFailed).
    void loadModelsFrom(const std::filesystem::path& folder);
    // Downloads the build into <directory or the models root>/nemotron-streaming/<size>
    // when needed and loads it.
    void loadModelsTo(const std::optional<std::filesystem::path>& directory,
                      const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt,
                      const DownloadProgressHandler& progressHandler = {});
    void loadModels() override;

    std::string displayName() const override;
    // A conversion error is thrown and nothing appended.
    void appendAudio(const vd::media::PcmBuffer& buffer) override;
    void processBufferedAudio() override;
    // Appends, then decodes every whole chunk; always returns "".
    std::string process(const vd::media::PcmBuffer& buffer);
    // Decodes every whole chunk still buffered, then the zero-padded rest,
    // and returns the utterance text. Stream state (caches, clock) stays.
    std::string finish() override;
    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    FinishResult finishWithTokenTimings();
    // Never throws; a failure to rebuild the states is logged.
    void reset() override;
    void cleanup() noexcept override;
    void setPartialCallback(PartialTranscriptCallback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    void setEncoderOutputCallback(EncoderOutputCallback callback);
    std::string getPartialTranscript() override;
    std::vector<TokenTiming> getTokenTimings();
    std::int64_t processedChunks() const;

    // Ids of the encoder's cache outputs.
    static const std::vector<std::string>& encoderCacheOutputNames();

    // The pipeline's pieces, public for their tests.
    // mel [1, M, T] → [1, M, totalMelFrames]: the carried frames, then the
    // chunk's from column preEncodeCache on, zeros elsewhere.
    static vd::ml::MultiArray prependMelCache(const vd::ml::MultiArray& mel,
                                              const std::optional<vd::ml::MultiArray>& melCache,
                                              const NemotronStreamingConfig& config);
    // The last min(T, preEncodeCache) frames of the chunk's own mel.
    static vd::ml::MultiArray extractMelCache(const vd::ml::MultiArray& mel, const NemotronStreamingConfig& config);
    // Column t of [1, D, T] as [1, D, 1]; also the decoder output's first
    // step. Throws ASRError::processingFailed naming NAME for a wrong shape.
    static vd::ml::MultiArray extractEncoderStep(const vd::ml::MultiArray& encoded, std::int64_t t,
                                                 const std::string& name = "encoded");
    static vd::ml::MultiArray sliceDecoderOutput(const vd::ml::MultiArray& decoderOut);

private:
    struct Models {
        std::optional<NemotronMelExtractor> melExtractor;
        std::shared_ptr<vd::ml::Model> encoder;
        std::shared_ptr<vd::ml::Model> decoder;
        std::shared_ptr<vd::ml::Model> joint;
        std::shared_ptr<vd::ml::Model> decoderJoint;
        std::shared_ptr<const Tokenizer> tokenizer;
    };
    // The models held, or null; for code already inside one of the life's
    // calls, which a callback may have unloaded since.
    Models* held() const;
    Models loadLocked(const std::filesystem::path& folder);
    std::string finishLocked();
    // The models a chunk needs, or ASRError::notInitialized.
    Models& requireDecodingModels() const;
    void decodeWholeChunks();
    void processChunk(const std::vector<float>& chunk);
    bool encoderProducesNonZeroOutput(Models& models);
    void resetStates();
    void resetLocked() noexcept;
    std::string transcript() const;
    std::vector<float> convert(const vd::media::PcmBuffer& buffer) const;

    mutable ManagerLife<Models, std::recursive_mutex> life_;
    AppLogger logger_{"NemotronStreaming"};
    AudioConverter audioConverter_;
    NemotronStreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<vd::ml::MultiArray> cacheChannel_;
    std::optional<vd::ml::MultiArray> cacheTime_;
    std::optional<vd::ml::MultiArray> cacheLen_;
    std::optional<vd::ml::MultiArray> melCache_;
    std::optional<vd::ml::MultiArray> hState_;
    std::optional<vd::ml::MultiArray> cState_;
    std::int32_t lastToken_ = 1024;
    PartialTranscriptCallback partialCallback_;
    EncoderOutputCallback onEncoderOutput_;
    std::optional<NemotronChunkSize> requestedChunkSize_;
    std::int64_t processedChunks_ = 0;
    vd::ml::ModelConfiguration mlConfiguration_;
};

}  // namespace vd::speech
