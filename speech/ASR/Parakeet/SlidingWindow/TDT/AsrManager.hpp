#pragma once

// The Parakeet token-and-duration recogniser: the actor that holds one
// installed model set (through its window decoder) and turns audio into a
// result. Short audio is one window; long audio goes to the chunk processor,
// which spreads its windows over a pool of window decoders; a stream is
// transcribed window by window with a carried decoder state.
//
// The work itself lives in its parts: window decoding (TdtWindowDecoder),
// token post-processing (TokenPostProcessor) and seam reconciliation
// (SeamReconciliation).
//
// Thread safety: every operation may be called from any thread. Window
// decodes of one recogniser are serialised by its window decoder; a long
// transcription leaves the recogniser free for other callers between
// windows.

#include "platform/media/AudioFormat.hpp"
#include "speech/ASR/Parakeet/ASRConfig.hpp"
#include "speech/Shared/ASRTypes.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/SeamReconciliation.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/WindowDecoder.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/ProgressEmitter.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vd::speech {

class AsrManager {
public:
    using WindowProgress = ChunkProcessor::WindowProgress;
    using WindowHandler = ChunkProcessor::WindowHandler;

    struct ChunkTranscription {
        std::vector<int> tokens;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        int encoderSequenceLength = 0;
        int droppedPreviousTokens = 0;
    };

    // One window of a stream and what the stream produced before it.
    struct ChunkRequest {
        // The tokens kept so far and their stream frames (when known).
        std::vector<int> previousTokens;
        std::optional<std::vector<int>> previousTokenTimestamps;
        // The stream frame of the window's first sample.
        int globalFrameOffset = 0;
        bool isLastChunk = false;
        std::optional<Language> language;
        // Previous tokens below this index are never re-anchored or dropped.
        int stableTokenFloor = 0;
        // Where the previous window's own tokens begin.
        int previousWindowTokenStart = 0;

        static ChunkRequest defaults() { return ChunkRequest(); }
    };

    // Rejects a configuration whose sample rate is not 16 kHz.
    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // ---- lifecycle -----------------------------------------------------------

    void loadModels(const AsrModels& models);
    void setWindowHandler(WindowHandler handler);
    // Progress of long transcriptions, 0…1, ending with 1.0 or the error.
    auto transcriptionProgressStream() { return progressEmitter_->ensureSession(); }
    bool isAvailable() const;
    void reset();
    void cleanup();

    // ---- transcription ---------------------------------------------------------

    ASRResult transcribe(const vd::media::PcmBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt);
    ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt);
    ASRResult transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt);
    ASRResult transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt);
    ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language = std::nullopt);
    // Transcribes one window of a stream, re-anchoring at the previous
    // trailing word and reconciling the seam with what came before.
    ChunkTranscription transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                       const ChunkRequest& request);

    // ---- parts and state --------------------------------------------------------

    const ASRConfig& config() const { return config_; }
    const AppLogger& logger() const { return logger_; }
    TdtWindowDecoder& windowDecoder() { return *decoder_; }
    // Post-processing over the installed vocabulary.
    TokenPostProcessor tokens() const { return decoder_->tokens(); }
    std::optional<AsrModels> asrModels() const { return decoder_->models(); }
    std::optional<AsrModelVersion> modelVersion() const { return decoder_->modelVersion(); }
    std::shared_ptr<const Vocabulary> vocabulary() const { return decoder_->vocabulary(); }
    std::unordered_set<int> punctuationTokenIds() const { return decoder_->punctuationTokenIds(); }
    WindowHandler windowHandler() const;
    int decoderLayerCount() const { return decoder_->decoderLayerCount(); }
    std::vector<double> encoderLadderSeconds() const { return decoder_->encoderLadderSeconds(); }
    std::size_t encoderLadderCount() const { return decoder_->encoderLadderCount(); }
    bool melChunkContext() const;
    const std::shared_ptr<ProgressEmitter>& progressEmitter() const { return progressEmitter_; }

    std::string convertTokensToText(const std::vector<int>& tokenIds) const {
        return tokens().convertTokensToText(tokenIds);
    }
    // SeamReconciliation::stableTokenCount over the installed vocabulary.
    int stableStreamingTokenCount(const std::vector<int>& tokens, const std::vector<int>& timestamps) const;
    std::string trailingWordText(const std::vector<int>& tokens) const;
    // What the chunk processor uses of this recogniser, with the window
    // handler installed now.
    ChunkProcessor::Recogniser longAudioRecogniser() const;

private:
    ChunkProcessor::ProgressHandler makeProgressHandler();

    AppLogger logger_{"ASR"};
    const ASRConfig config_;
    const AudioConverter audioConverter_;
    const std::shared_ptr<TdtWindowDecoder> decoder_;

    mutable std::mutex handlerMutex_;
    WindowHandler windowHandler_;
    const std::shared_ptr<ProgressEmitter> progressEmitter_;
};

}  // namespace vd::speech
