#pragma once

// The application's recogniser: any length of 16 kHz mono audio is cut
// into overlapping 15-second windows, each window runs through the mel
// front end, the encoder and the greedy RNNT decoder on its own, the
// windows' token lists are merged at their seams, and the text, token
// timings and a confidence come from the merged list. An optional
// vocabulary booster may correct the finished text.
//
// It also answers to the streaming recogniser interface by buffering the
// audio and transcribing it in one go on finish().
//
// Calls block their caller and may come from several threads at once: each
// transcription decodes with a state of its own over the one loaded set of
// models, and background transcriptions side by side share the threads one
// would take. The partial-transcript callback runs on the thread that
// finished the stream.

#include "platform/media/AudioFormat.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/ASRTypes.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "speech/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedFeatures.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedModelSet.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedRecognizer.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "speech/ASR/Parakeet/Unified/VocabularyBoosting.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vd::speech::unified {

// Window layout of the offline recogniser: 15 s windows cut to whole
// encoder frames, overlapping by 2 s (never more than half a window).
struct UnifiedBatchLayout {
    UnifiedConfig config;

    // The samples one encoder run takes in: 15 s (its 1501 mel frames).
    std::int64_t inputSamples() const { return 15 * config.sampleRate; }
    // 15 s down to whole encoder frames: with the overlap it sets the
    // stride, so that every window starts on a frame.
    std::int64_t windowSamples() const;
    std::int64_t overlapSamples() const;
    std::int64_t strideSamples() const { return windowSamples() - overlapSamples(); }
    // Starts of the windows for an input; each window reads up to
    // inputSamples() from its start, and a tail the previous window already
    // reads gets no window of its own.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

class UnifiedAsrManager : public UnifiedRecognizer {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    // Without a configuration: CPU and Neural Engine, low-precision GPU
    // accumulation allowed.
    UnifiedAsrManager(std::optional<vd::ml::ModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision);
    ~UnifiedAsrManager() override;

    void setMlConfiguration(const vd::ml::ModelConfiguration& configuration);

    // ---- loading (UnifiedRecognizer) ---------------------------------------
    // The files loadModelsFrom() reads, relative to the model folder.
    static std::set<std::string> requiredFiles(const UnifiedModelFamily& family, UnifiedEncoderPrecision precision);

    // ---- recognition -------------------------------------------------------
    std::string transcribe(const std::vector<float>& samples);
    std::string transcribe(const vd::media::PcmBuffer& buffer);
    ASRResult transcribeDetailed(const std::vector<float>& samples);
    TranscriptionWithTimings transcribeWithTimings(const std::vector<float>& samples);

    // The merged, time-sorted token list of a whole input. Each call has a
    // decode state of its own over the shared models: calls from several
    // threads run at once.
    std::vector<TokenTuple> decodedTokens(const std::vector<float>& samples, const Tokenizer& tokenizer);

    static std::vector<TokenTiming> tokenTimings(const std::vector<TokenTuple>& tokens, double secondsPerFrame,
                                                 const Tokenizer::IdTable& vocabulary,
                                                 std::optional<double> clipDuration);
    static ASRResult applying(const VocabularyRescorer::RescoreOutput& output, const ASRResult& result);

    // ---- streaming interface --------------------------------------------
    std::string displayName() const override;
    void appendAudio(const vd::media::PcmBuffer& buffer) override;
    void processBufferedAudio() override {}
    std::string finish() override;
    std::string getPartialTranscript() override;

    bool isLoaded() const;

private:
    // What a transcription reads of the recogniser as it starts.
    struct Start {
        std::shared_ptr<const Tokenizer> tokenizer;
        std::shared_ptr<const VocabularyBoostingSession> boosting;
    };
    // Throws notInitialized without a tokenizer.
    Start start() const;
    class Sharing;

    // One window [chunkStart, chunkEnd) through MEL (one caller's at a
    // time) and the encoder: its output and how many of its frames hold
    // samples. BESIDE: the prediction runs beside others of the encoder.
    struct EncodedWindow {
        std::optional<vd::ml::MultiArray> encoded;
        std::int64_t validFrames = 0;
        std::int64_t firstFrame = 0;  // of the whole input
    };
    EncodedWindow encodeWindow(const UnifiedMelExtractor& mel, const std::vector<float>& samples,
                               std::int64_t chunkStart, std::int64_t chunkEnd, bool beside);
    // The tokens of an encoded window with absolute frames, DECODER (the
    // call's own) started afresh.
    static std::vector<TokenTuple> decodeWindow(UnifiedRnntDecoder& decoder, const EncodedWindow& window);

    std::optional<VocabularyRescorer::RescoreOutput> rescoreIfConfigured(const Start& start, const std::string& text,
                                                                         const std::vector<TokenTuple>& merged,
                                                                         const std::vector<float>& samples) const;
    static std::string textOf(const std::vector<TokenTuple>& tokens, const Tokenizer& tokenizer);
    ModelShape modelShape() const override;
    void resetLocked() override;

    UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    // The background transcriptions under way, in the order they began,
    // the threads their predictions hold now and the predictions waiting
    // for threads, in the order they asked.
    mutable std::mutex sharingLock_;
    std::condition_variable sharingChanged_;
    std::set<std::uint64_t> sharers_;
    std::uint64_t nextSharer_ = 0;
    int threadsInUse_ = 0;
    std::deque<std::uint64_t> asking_;
    std::uint64_t nextAsk_ = 0;
};

}  // namespace vd::speech::unified
