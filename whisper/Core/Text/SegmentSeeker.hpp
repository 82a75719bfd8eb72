#pragma once

// Turning a decoded window into timed segments and the next seek position,
// and adding word timings from the decoder's cross-attention weights.

#include "whisper/Core/Models/DecodingRecords.hpp"
#include "whisper/Core/Models/WhisperTokenizer.hpp"

#include "platform/ml/MultiArray.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::whisper {

struct SeekResult {
    // Where the next window starts, in samples.
    std::int64_t seek = 0;
    // The window's segments; none when the window was skipped as silence.
    std::optional<std::vector<TranscriptionSegment>> segments;
};

class SegmentSeeking {
public:
    virtual ~SegmentSeeking() = default;

    virtual SeekResult findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options,
                                                std::int64_t allSegmentsCount, std::int64_t currentSeek,
                                                std::int64_t segmentSize, std::int64_t sampleRate, Token timeToken,
                                                Token specialToken, const WhisperTokenizer& tokenizer) = 0;

    // The segments with their words filled in (every segment gets a list,
    // possibly empty). Throws WhisperError::segmentingFailed on unusable
    // weights.
    virtual std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
        std::vector<TranscriptionSegment> segments, const vd::ml::MultiArray& alignmentWeights,
        const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
        const std::string& prependPunctuations, const std::string& appendPunctuations, float lastSpeechTimestamp,
        const DecodingOptions& options, const TranscriptionTimings& timings) = 0;
};

class SegmentSeeker : public SegmentSeeking {
public:
    SeekResult findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options,
                                        std::int64_t allSegmentsCount, std::int64_t currentSeek,
                                        std::int64_t segmentSize, std::int64_t sampleRate, Token timeToken,
                                        Token specialToken, const WhisperTokenizer& tokenizer) override;

    std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
        std::vector<TranscriptionSegment> segments, const vd::ml::MultiArray& alignmentWeights,
        const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
        const std::string& prependPunctuations, const std::string& appendPunctuations, float lastSpeechTimestamp,
        const DecodingOptions& options, const TranscriptionTimings& timings) override;

    // The median of the positive word durations (at most 0.7 s) and twice it.
    virtual std::pair<float, float> calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const;
    // Caps sentence marks (and words right after one) that last longer
    // than MAX_DURATION; the first word is never changed.
    virtual std::vector<WordTiming> truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                                          float maxDuration) const;
    virtual std::vector<TranscriptionSegment> updateSegmentsWithWordTimings(
        std::vector<TranscriptionSegment> segments, const std::vector<WordTiming>& mergedAlignment, std::int64_t seek,
        float lastSpeechTimestamp, float constrainedMedianDuration, float maxDuration,
        const WhisperTokenizer& tokenizer) const;

    // Punctuation glued onto its neighbours: marks of PREPENDED join the
    // next word, marks of APPENDED the previous one.
    std::vector<WordTiming> mergePunctuations(const std::vector<WordTiming>& alignment, const std::string& prepended,
                                              const std::string& appended) const;
    // The lowest-cost path through −weights ([tokens, frames]) as text and
    // time indices from the start. Throws WhisperError::segmentingFailed
    // "Invalid alignment matrix shape" unless the matrix has two dimensions.
    std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> dynamicTimeWarping(
        const vd::ml::MultiArray& matrix) const;
    std::vector<WordTiming> findAlignment(const std::vector<Token>& wordTokenIds,
                                          const vd::ml::MultiArray& alignmentWeights,
                                          const std::vector<float>& tokenLogProbs,
                                          const WhisperTokenizer& tokenizer) const;
};

}  // namespace vd::whisper
