#pragma once

// The end-of-utterance streaming recogniser (Parakeet RNN-T 120M,
// cache-aware). Buffers of any format are converted to 16 kHz mono and cut
// into overlapping chunks; each chunk goes through the mel front end, the
// encoder with its caches and the greedy decoder, which also reports the
// model's end-of-utterance token. Tokens are kept with their times and raw
// pieces; an utterance end is confirmed once no token has come for the
// debounce time.
//
// Calls are serialised whole per object and block their caller, so a
// reset() never lands inside a chunk; callbacks run inside the call and may
// call the recogniser back. The models are kept in a manager life under a
// recursive lock, and the stream beside them is touched only inside it.

#include "platform/media/AudioFormat.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "speech/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "speech/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::speech {

class StreamingEouAsrManager : public StreamingAsrManager,
                               public StreamingAsrTokenTimestampProvider,
                               public StreamingAsrRawTokenProvider,
                               public StreamingAsrEouProvider {
public:
    StreamingEouAsrManager(vd::ml::ModelConfiguration configuration, StreamingChunkSize chunkSize,
                           int eouDebounceMs = 1280, bool debugFeatures = false);
    ~StreamingEouAsrManager() override;

    bool eouDetected() const;
    int eouDebounceMs() const;
    void setEouDebounceMs(int milliseconds);
    vd::ml::ModelConfiguration configuration() const;
    StreamingChunkSize chunkSize() const noexcept { return chunkSize_; }
    std::int64_t processedChunks() const;

    // Loads a build already on disk. CORVEL_EOU_FUSED=1 (read at each load)
    // takes the fused prediction-plus-joint model when the folder has one.
    void loadModelsFrom(const std::filesystem::path& folder);
    // Downloads into <directory or the models root>/parakeet-eou-streaming/<size> when needed.
    void loadModelsTo(const std::optional<std::filesystem::path>& directory,
                      const std::optional<vd::ml::ModelConfiguration>& configuration = std::nullopt,
                      const DownloadProgressHandler& progressHandler = {});
    void loadModels() override;

    std::string displayName() const override;
    void appendAudio(const vd::media::PcmBuffer& buffer) override;
    void processBufferedAudio() override;
    std::string process(const vd::media::PcmBuffer& buffer);
    // Decodes every whole chunk still buffered, then the zero-padded rest;
    // returns the utterance text and clears tokens, times and ends.
    std::string finish() override;
    void reset() override;
    void cleanup() noexcept override;
    // Appends that much digital silence; a negative, non-finite or
    // overflowing duration appends nothing and logs a warning.
    void injectSilence(double seconds);
    void setEouCallback(PartialTranscriptCallback callback);
    void setPartialCallback(PartialTranscriptCallback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() override;
    std::vector<std::int64_t> getTokenTimestampsMs() override;
    std::vector<std::string> getRawTokenStrings() override;
    std::vector<std::int64_t> getEouTimestampsMs() override;
    // Writes {"mel_features": [...], "count": n} atomically; the write error
    // is thrown and no half-written file is left.
    void saveDebugFeatures(const std::filesystem::path& file);

    // Milliseconds one encoder frame lasts for token times (40 or 80).
    static std::int64_t frameDurationMs(StreamingChunkSize size);

private:
    struct Models {
        std::shared_ptr<vd::ml::Model> streamingEncoder;
        std::shared_ptr<vd::ml::Model> decoder;
        std::shared_ptr<vd::ml::Model> joint;
        std::unique_ptr<RnntDecoder> rnntDecoder;
        std::shared_ptr<const Tokenizer> tokenizer;
    };
    // The models held, or null; for code already inside one of the life's
    // calls, which a callback may have unloaded since.
    Models* held() const;
    Models loadLocked(const std::filesystem::path& folder);
    void injectSilenceLocked(double seconds);
    std::string finishLocked();
    void saveDebugFeaturesLocked(const std::filesystem::path& file);
    void resetStates();
    void resetLocked();
    void decodeWholeChunks();
    void processChunkAndDecode(const std::vector<float>& chunk);
    std::string transcript() const;

    mutable ManagerLife<Models, std::recursive_mutex> life_;
    AppLogger logger_{"StreamingEOU"};
    std::int64_t processedChunks_ = 0;
    AudioConverter audioConverter_;
    AudioMelSpectrogram melProcessor_;
    StreamingChunkSize chunkSize_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    PartialTranscriptCallback eouCallback_;
    PartialTranscriptCallback partialCallback_;
    int eouDebounceMs_;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    vd::ml::ModelConfiguration configuration_;
    bool debugFeatures_;
    std::vector<float> debugFeatureBuffer_;
    std::optional<vd::ml::MultiArray> preCache_;
    std::optional<vd::ml::MultiArray> cacheLastChannel_;
    std::optional<vd::ml::MultiArray> cacheLastTime_;
    std::optional<vd::ml::MultiArray> cacheLastChannelLen_;
};

}  // namespace vd::speech
