#pragma once

// Live recognition with the unified models. Audio is pushed in as buffers
// of any format; the stream is cut into overlapping windows of left
// context, a new chunk and right look-ahead, each window is encoded, only
// the chunk's frames are decoded (the decoder state runs across windows),
// and a growing transcript with token timings is kept. Optionally a custom
// vocabulary rescores the transcript segment by segment.
//
// Calls are serialised per object; each blocks its caller. Callbacks run on
// the calling thread while the object is busy.

#include "platform/media/AudioFormat.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/ASRTypes.hpp"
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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd::speech::unified {

// Plans the windows of a stream in absolute sample positions.
struct UnifiedStreamingWindower {
    struct WindowPlan {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;
        std::int64_t startFrame = 0;
        std::int64_t undecodedRightFrames = 0;
        friend bool operator==(const WindowPlan&, const WindowPlan&) = default;
    };

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;
    std::int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;

    explicit UnifiedStreamingWindower(UnifiedConfig config) : config(std::move(config)) {}

    // The next window once TOTAL_SAMPLES have arrived, or nothing.
    std::optional<WindowPlan> nextWindow(std::int64_t totalSamples, bool isFinal);
    void reset();
};

class StreamingUnifiedAsrManager : public UnifiedRecognizer {
public:
    using EncoderOutputCallback =
        std::function<void(const std::map<std::string, vd::ml::MultiArray>& outputs, std::int64_t frameBegin,
                           std::int64_t frameEnd, std::int64_t windowStartFrame)>;

    // Without a configuration: CPU and Neural Engine, low-precision GPU
    // accumulation allowed.
    StreamingUnifiedAsrManager(std::optional<vd::ml::ModelConfiguration> configuration, UnifiedConfig config,
                               UnifiedEncoderPrecision encoderPrecision);
    ~StreamingUnifiedAsrManager() override;

    std::string displayName() const override;
    void appendAudio(const vd::media::PcmBuffer& buffer) override;
    void processBufferedAudio() override;
    std::string finish() override;
    std::string getPartialTranscript() override;

    // The pending token timings (stream seconds), handed out once.
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();
    std::vector<RescoringResult> consumeVocabularyReplacements();

    // Replaces the observer of each window's encoder outputs; an empty
    // function removes it.
    void setEncoderOutputCallback(EncoderOutputCallback callback);

    // Index of the first timing after the segment to rescore now: all of
    // them with FORCE, else the start of the last (possibly unfinished) word
    // when that is not the first timing.
    static std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force);
    // Timings relative to SEGMENT_START_SECONDS; those before it left out.
    static std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                        double segmentStartSeconds);

    static constexpr double vocabSegmentSeconds = 15.0;
    static constexpr double vocabPreRollSeconds = 1.0;

private:
    bool modelsReady() const;
    void decodeAvailable(bool isFinal);
    void processWindow(const UnifiedStreamingWindower::WindowPlan& plan);
    std::string currentTranscript() const;
    void maybeRescoreSegment(bool force);
    void dropVocabAudio(std::int64_t count);
    void trimSamples();
    ModelShape modelShape() const override;
    void resetLocked() override;
    void boostingChangedLocked() override;

    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    EncoderOutputCallback onEncoderOutput_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
    std::vector<RescoringResult> pendingVocabReplacements_;
};

}  // namespace vd::speech::unified
