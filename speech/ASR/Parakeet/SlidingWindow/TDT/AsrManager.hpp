#pragma once

// The Parakeet token-and-duration recogniser. One instance holds one
// installed model set and decodes one window at a time; long audio is
// spread over a pool of instances by the chunk processor.
//
// Thread safety: every operation may be called from any thread. Window
// decodes of one instance are serialised; the installed models and the
// window handler are guarded separately, so a long transcription leaves the
// instance free for its own pool work and for other callers between
// windows.

#include "platform/media/AudioFormat.hpp"
#include "speech/ASR/Parakeet/ASRTypes.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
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
    struct WindowProgress {
        int index = 0;
        int windowCount = 0;
        double startSeconds = 0;
        double endSeconds = 0;
        std::string text;
    };
    using WindowHandler = std::function<void(const WindowProgress&)>;

    // Length declarations of one inference attempt (an option set).
    struct InferenceLengthPolicy {
        int rawValue = 0;
        static constexpr int encoderFull = 1;
        static constexpr int preprocessorFull = 2;
        static constexpr int trimmedTail = 4;
        bool contains(int option) const { return (rawValue & option) != 0; }
        // "encoderFull+trimmedTail"; "actual" for the empty set.
        std::string description() const;
        friend bool operator==(const InferenceLengthPolicy&, const InferenceLengthPolicy&) = default;
    };
    static const std::vector<InferenceLengthPolicy>& emptyDecodeRecoveryPolicies();

    struct InferenceResult {
        TdtHypothesis hypothesis;
        int encoderSequenceLength = 0;
    };

    struct ChunkTranscription {
        std::vector<int> tokens;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        int encoderSequenceLength = 0;
        int droppedPreviousTokens = 0;
    };

    struct TokenArrays {
        std::vector<int> tokenIds;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        std::vector<int> tokenDurations;
    };

    struct SeamDecision {
        int droppedPrevious = 0;
        int droppedCurrent = 0;
        friend bool operator==(const SeamDecision&, const SeamDecision&) = default;
    };

    struct Word {
        std::string core;
        int frame = 0;
        int start = 0;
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
    ChunkTranscription transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                       const std::vector<int>& previousTokens,
                                       const std::optional<std::vector<int>>& previousTokenTimestamps,
                                       int globalFrameOffset, bool isLastChunk, std::optional<Language> language,
                                       int stableTokenFloor, int previousWindowTokenStart);

    std::string convertTokensToText(const std::vector<int>& tokenIds) const;

    // ---- fields -----------------------------------------------------------------

    const ASRConfig& config() const { return config_; }
    const AppLogger& logger() const { return logger_; }
    std::optional<AsrModels> asrModels() const;
    std::optional<AsrModelVersion> modelVersion() const;
    std::shared_ptr<const Vocabulary> vocabulary() const;
    std::unordered_set<int> punctuationTokenIds() const;
    WindowHandler windowHandler() const;
    int decoderLayerCount() const;
    std::vector<double> encoderLadderSeconds() const;
    std::size_t encoderLadderCount() const;
    bool melChunkContext() const;
    const std::shared_ptr<ProgressEmitter>& progressEmitter() const { return progressEmitter_; }

    // ---- single-window pipeline ---------------------------------------------------

    InferenceResult executeMLInferenceWithTimings(const std::vector<float>& samples, std::optional<int> originalLength,
                                                  std::optional<int> actualAudioFrames, TdtDecoderState& decoderState,
                                                  int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                                  std::optional<Language> language,
                                                  std::optional<int> emitTokensAfterGlobalFrame = std::nullopt,
                                                  std::optional<int> initialTimeIndexOverride = std::nullopt);
    InferenceResult runInference(const std::vector<float>& samples, std::optional<int> originalLength,
                                 std::optional<int> actualAudioFrames, InferenceLengthPolicy lengthPolicy,
                                 TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk,
                                 int globalFrameOffset, std::optional<Language> language,
                                 std::optional<int> emitTokensAfterGlobalFrame = std::nullopt,
                                 std::optional<int> initialTimeIndexOverride = std::nullopt);
    vd::ml::DictionaryFeatureProvider preparePreprocessorInput(const std::vector<float>& samples,
                                                               std::optional<int> actualLength) const;
    static std::pair<std::vector<float>, int> frameAlignedAudio(const std::vector<float>& samples,
                                                                bool allowAlignment);
    static vd::ml::DictionaryFeatureProvider prepareEncoderInput(const vd::ml::Model& encoder,
                                                                 const vd::ml::DictionaryFeatureProvider& preprocessorOutput,
                                                                 const vd::ml::DictionaryFeatureProvider& originalInput);
    static vd::ml::DictionaryFeatureProvider slicingMel(const vd::ml::DictionaryFeatureProvider& provider, int frames);
    static vd::ml::DictionaryFeatureProvider declaringFullMelLength(const vd::ml::DictionaryFeatureProvider& provider);
    static bool shouldRecoverEmptyDecode(const std::vector<float>& samples, int actualLength);
    static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
    static vd::ml::DictionaryFeatureProvider createFeatureProvider(
        const std::vector<std::pair<std::string, vd::ml::MultiArray>>& features);

    // ---- token post-processing ------------------------------------------------------

    float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;
    std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<int>& tokenDurations) const;
    TokenArrays droppingUnknownTokens(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                      const std::vector<float>& confidences,
                                      const std::vector<int>& tokenDurations) const;
    std::pair<std::vector<int>, int> removeDuplicateTokenSequence(
        const std::vector<int>& previous, const std::vector<int>& current, int maxOverlap,
        const std::optional<std::vector<int>>& previousTimestamps,
        const std::optional<std::vector<int>>& currentTimestamps, int frameTolerance,
        const std::unordered_set<int>* punctuationTokens) const;

    // ---- streaming helpers ---------------------------------------------------------------

    int stableStreamingTokenCount(const std::vector<int>& tokens, const std::vector<int>& timestamps) const;
    std::string trailingWordText(const std::vector<int>& tokens) const;
    static int stableTokenCount(const std::vector<std::string>& pieces, const std::vector<int>& timestamps,
                                std::optional<AsrModelVersion> modelVersion);
    static bool opensMidWord(const std::vector<std::string>& pieces, std::optional<AsrModelVersion> modelVersion);
    static bool isUnspacedJitterCopy(const std::vector<int>& keptTokens, const std::vector<int>& keptTimestamps,
                                     int token, int timestamp, int jitterFrames, int frameTolerance);

    // ---- word pieces and seam reconciliation ------------------------------------------------

    static bool isPunctuationPiece(const std::string& piece);
    static bool isWordBoundaryPiece(const std::string& piece);
    static bool startsWordPiece(const std::vector<std::string>& pieces, std::size_t index);
    static std::size_t wordExtent(const std::vector<std::string>& pieces, std::size_t from);
    static std::string wordCore(const std::vector<std::string>& pieces, std::size_t from = 0,
                                std::size_t to = std::string::npos);
    static std::vector<Word> words(const std::vector<std::string>& pieces, const std::vector<int>& timestamps,
                                   std::size_t upTo);
    static std::vector<std::string> firstWordPieces(const std::vector<std::string>& pieces);
    static std::optional<int> trailingWordStartIndex(const std::vector<std::string>& pieces);
    static bool spellingsAgree(const std::string& a, const std::string& b);
    static SeamDecision reconcileFinalWindowSeam(
        const std::vector<int>& previousTokens, const std::vector<int>& previousTimestamps, int trailingWordStart,
        const std::vector<int>& currentTokens, const std::vector<int>& currentTimestamps,
        const std::vector<std::string>& currentPieces, const std::vector<std::string>& previousPieces,
        const std::vector<std::string>& suppressedPieces, const std::vector<int>& suppressedTimestamps,
        int stableTokenFloor, int jitterFrames, int frameTolerance);

    std::vector<std::string> piecesOf(const std::vector<int>& tokens) const;

private:
    ChunkProcessor::ProgressHandler makeProgressHandler();

    AppLogger logger_{"ASR"};
    const ASRConfig config_;
    const AudioConverter audioConverter_;

    mutable std::mutex stateMutex_;
    std::optional<AsrModels> asrModels_;
    std::shared_ptr<const Vocabulary> vocabulary_;
    std::unordered_set<int> punctuationTokenIds_{7883, 7956, 8020};
    WindowHandler windowHandler_;
    const std::shared_ptr<ProgressEmitter> progressEmitter_;
    vd::ml::PredictionOptions predictionOptions_;

    // Serialises the window decodes of this instance.
    std::mutex decodeMutex_;
};

}  // namespace vd::speech
