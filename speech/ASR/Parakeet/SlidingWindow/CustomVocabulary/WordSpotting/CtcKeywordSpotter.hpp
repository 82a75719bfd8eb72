#pragma once

// Finds the terms of a custom vocabulary in audio: the CTC head models
// turn 16 kHz mono samples into per-frame log-probabilities (one pass for
// up to 15 s, overlapping 15-second chunks beyond, averaged where they
// overlap), then the keyword alignment runs once per term.
//
// An immutable value; copies share the models. The model runs block their
// caller (one prediction after the other) and take a CancelToken; the rest
// is pure.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class CtcKeywordSpotter {
public:
    struct KeywordDetection {
        CustomVocabularyTerm term;
        // The best path's log-probability per non-wildcard keyword id (at
        // most 0; higher is better).
        float score = 0;
        int totalFrames = 0;
        // Frames [startFrame, endFrame) of the term, and their times.
        int startFrame = 0;
        int endFrame = 0;
        double startTime = 0;
        double endTime = 0;

        friend bool operator==(const KeywordDetection&, const KeywordDetection&) = default;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        CtcLogProbs logProbs;
        double frameDuration = 0;
        int totalFrames = 0;
    };

    struct CtcLogProbResult {
        CtcLogProbs logProbs;
        double frameDuration = 0;
        int totalFrames = 0;
        std::int64_t audioSamplesUsed = 0;
    };

    static constexpr int sampleRate = 16000;
    // The fixed input length of the mel model, and the chunk length.
    static constexpr std::int64_t maxModelSamples = 240000;
    static constexpr std::int64_t chunkOverlapSamples = 32000;
    // One encoder frame: 8 mel hops of 160 samples (80 ms).
    static constexpr std::int64_t encoderFrameSamples = 1280;
    // The distance between chunk starts: maxModelSamples − chunkOverlapSamples
    // lowered to whole encoder frames (207,360 samples, 162 frames), so that
    // every chunk's frames fall on the whole clip's frame grid.
    static constexpr std::int64_t chunkStrideSamples =
        (maxModelSamples - chunkOverlapSamples) / encoderFrameSamples * encoderFrameSamples;
    static constexpr float temperature = 1.0f;
    static constexpr float blankBias = 0.0f;

    // DEBUG_MODE writes the passes' debug lines (chunk plan, input and
    // output shapes, trimming) to the "CtcKeywordSpotter" log.
    CtcKeywordSpotter(CtcModels models, int blankId, bool debugMode = false);

    int blankId() const noexcept { return blankId_; }
    const CtcModels& models() const noexcept { return models_; }

    // The log-probabilities of SAMPLES, then every term of VOCABULARY
    // spotted in them. Throws what the model runs throw (ASRError
    // processingFailed for a model that breaks the contract, vd::ml's
    // errors), CancelledError when CANCEL is cancelled between runs.
    SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& samples,
                                                const CustomVocabularyContext& vocabulary,
                                                std::optional<float> minScore = std::nullopt,
                                                const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

    // Every term of VOCABULARY spotted in LOG_PROBS. Never throws.
    SpotKeywordsResult spotKeywordsFromLogProbs(CtcLogProbs logProbs, double frameDuration,
                                                const CustomVocabularyContext& vocabulary,
                                                std::optional<float> minScore = std::nullopt) const;

    // Log-softmax of each row (after dividing by TEMPERATURE when it is not
    // 1), then BLANK_BIAS subtracted from the blank's value.
    static CtcLogProbs applyLogSoftmax(const CtcLogProbs& rawLogits, int blankId, float temperature, float blankBias);

    // The log-probabilities of a clip: none for no samples, one pass up to
    // maxModelSamples, the chunked pass beyond.
    CtcLogProbResult computeLogProbs(const std::vector<float>& samples,
                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;
    // One pass over the first maxModelSamples samples (zero-padded).
    CtcLogProbResult computeWithStagedModels(const float* samples, std::size_t count,
                                             const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;
    // Chunks of maxModelSamples every chunkStrideSamples samples; a chunk's
    // first frame is the clip's frame start / encoderFrameSamples, and each
    // seam is joined by joinChunkFrames.
    CtcLogProbResult computeLogProbsChunked(const std::vector<float>& samples,
                                            const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

    // Appends a later chunk's FRAMES to MERGED: the last k frames of MERGED
    // and the first k of FRAMES (k = the smallest of both counts and
    // OVERLAP_FRAMES) become the log of their mean probabilities, entry by
    // entry over the shorter of each pair; an empty frame leaves its partner
    // as it was.
    static void mergeChunkFrames(CtcLogProbs& merged, CtcLogProbs frames, std::size_t overlapFrames);

    // Joins a later chunk's FRAMES, whose first frame is frame FIRST_FRAME
    // of MERGED, at one cut inside the frames both hold: MERGED keeps its
    // frames before the cut, FRAMES give theirs from the cut on, every frame
    // staying at its place on the clip's grid. Each chunk's emissions drift
    // a few frames near its own edge, so averaging the two, or cutting
    // between a token's two copies, repeats or drops a token. The cut falls,
    // by preference, in the widest stretch between two tokens that both
    // chunks' greedy paths give one after the other (matched within 6
    // frames). Where the later chunk hears every token later than the gaps
    // between them, so that no such stretch exists, MERGED ends before its
    // copy of the second token and FRAMES give theirs from after their copy
    // of the first, the fewest frames between (at most a few) being copies
    // of a frame either chunk gives to BLANK_ID there. With no two such
    // tokens, the cut falls in the middle of the longest run of frames that
    // both give to BLANK_ID (nearest the middle of the overlap among equally
    // long runs); with neither, the shared frames are averaged
    // (mergeChunkFrames).
    static void joinChunkFrames(CtcLogProbs& merged, CtcLogProbs frames, std::size_t firstFrame, int blankId);

    // The frames of an encoder output: rank 3 is [1, T, V], rank 4 is
    // [1, V, 1, T]; any other rank throws ASRError processingFailed
    // "Unexpected CTC output rank: [..]". Each frame is log-softmaxed, then
    // the blank bias applied.
    static CtcLogProbs makeLogProbs(const vd::ml::MultiArray& output, float temperature, float blankBias, int blankId);
    // The frames covering AUDIO_SAMPLE_COUNT real samples of a padded
    // maxModelSamples input (at least one).
    CtcLogProbs trimLogProbs(CtcLogProbs frames, std::int64_t audioSampleCount) const;
    // Log-softmax of one frame, in single precision.
    static std::vector<float> logSoftmax(std::vector<float> frame, float temperature);
    static void logSoftmaxInPlace(float* frame, std::size_t count, float temperature);

private:
    // The ids a term is spotted by; none when it is not spotted at all.
    static const std::vector<int>* keywordIds(const CustomVocabularyTerm& term, int minTermLength);
    std::vector<KeywordDetection> spotTerm(const CustomVocabularyTerm& term, int minTermLength,
                                           const CtcDPAlgorithm::EmissionColumns& columns, double frameDuration,
                                           int totalFrames, std::optional<float> minScore) const;

    AppLogger logger_;
    CtcModels models_;
    int blankId_;
    bool debugMode_;
};

}  // namespace vd::speech
