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
// Calls are serialised per object (one at a time); each blocks its caller.
// Callbacks run on the calling thread while the object is busy and must not
// call back into it from another thread.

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

#include <cstdint>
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

    // The merged, time-sorted token list of a whole input.
    std::vector<TokenTuple> decodedTokens(const std::vector<float>& samples, const Tokenizer& tokenizer);
    // One window [chunkStart, chunkEnd) through the mel front end and the
    // encoder: its output and how many of its frames hold samples.
    struct EncodedWindow {
        std::optional<vd::ml::MultiArray> encoded;
        std::int64_t validFrames = 0;
        std::int64_t firstFrame = 0;  // of the whole input
    };
    EncodedWindow encodeWindow(const std::vector<float>& samples, std::int64_t chunkStart, std::int64_t chunkEnd);
    // The same through MEL (one caller's at a time), the lock not taken:
    // for a second stream of a long transcription whose caller holds it.
    // BESIDE: the prediction runs beside the caller's own.
    EncodedWindow encodeWindowWith(const UnifiedMelExtractor& mel, const std::vector<float>& samples,
                                   std::int64_t chunkStart, std::int64_t chunkEnd, bool beside);
    // The tokens of an encoded window with absolute frames, the prediction
    // network started afresh. Runs under the lock its caller holds, maybe on
    // another thread while the caller encodes the next window; one at a time.
    std::vector<TokenTuple> decodeWindow(const EncodedWindow& window);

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
    std::optional<VocabularyRescorer::RescoreOutput> rescoreIfConfigured(const std::string& text,
                                                                         const std::vector<TokenTuple>& merged,
                                                                         const std::vector<float>& samples);
    std::string textOf(const std::vector<TokenTuple>& tokens) const;
    std::string transcribeLocked(const std::vector<float>& samples);
    ModelShape modelShape() const override;
    void resetLocked() override;

    UnifiedBatchLayout layout_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
};

}  // namespace vd::speech::unified
