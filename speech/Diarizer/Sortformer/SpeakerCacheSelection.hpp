#pragma once

// The speaker-cache compression the streaming end-to-end diarizers share
// (Sortformer and Nemotron-3): when the cache of embedding frames outgrows
// its capacity, every frame is scored per speaker from the model's
// probabilities (high when that speaker is likely and the others are not),
// weak frames are dropped, the newest and each speaker's best frames get a
// bonus, and the capacity is refilled speaker by speaker with each
// speaker's best frames in time order, followed by its silence slots.
//
// Matrices are flat and frame-major: frame t, speaker s of a prediction
// matrix at t × speakers + s; frame t of an embedding matrix at
// t × dims ... (t + 1) × dims.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vd::speech::speakercache {

// The sizes a streaming state is made of, for the check both diarizers'
// configurations run before a state or updater is made from them.
struct Geometry {
    std::int64_t chunkLen = 0;
    std::int64_t chunkLeftContext = 0;
    std::int64_t chunkRightContext = 0;
    std::int64_t fifoLen = 0;
    std::int64_t spkcacheLen = 0;
    std::int64_t spkcacheUpdatePeriod = 0;
    std::int64_t spkcacheSilFramesPerSpk = 0;
    std::int64_t numSpeakers = 0;
};

// A sentence naming the first field no state can hold, with its value;
// nothing when every size is usable.
std::optional<std::string> geometryProblem(const Geometry& geometry);

// The sizes of either diarizer's configuration (their fields share names).
template <typename Config>
Geometry geometryOf(const Config& c) {
    return {.chunkLen = c.chunkLen,
            .chunkLeftContext = c.chunkLeftContext,
            .chunkRightContext = c.chunkRightContext,
            .fifoLen = c.fifoLen,
            .spkcacheLen = c.spkcacheLen,
            .spkcacheUpdatePeriod = c.spkcacheUpdatePeriod,
            .spkcacheSilFramesPerSpk = c.spkcacheSilFramesPerSpk,
            .numSpeakers = c.numSpeakers()};
}

struct Scoring {
    std::int64_t numSpeakers = 0;
    // The capacity K the cache is compressed to.
    std::int64_t spkcacheLen = 0;
    std::int64_t spkcacheSilFramesPerSpk = 0;
    std::int64_t maxIndex = 99999;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    // The newest frames' bonus goes to every score (Sortformer), or only
    // when positive and never to a dropped score (Nemotron-3).
    bool latestBonusOnlyWhenPositive = false;
};

template <typename Config>
Scoring scoringOf(const Config& c, bool latestBonusOnlyWhenPositive) {
    return {.numSpeakers = c.numSpeakers(),
            .spkcacheLen = c.spkcacheLen,
            .spkcacheSilFramesPerSpk = c.spkcacheSilFramesPerSpk,
            .maxIndex = c.maxIndex(),
            .predScoreThreshold = c.predScoreThreshold,
            .scoresBoostLatest = c.scoresBoostLatest,
            .strongBoostRate = c.strongBoostRate,
            .weakBoostRate = c.weakBoostRate,
            .minPosScoresRate = c.minPosScoresRate,
            .latestBonusOnlyWhenPositive = latestBonusOnlyWhenPositive};
}

// Per frame and speaker: ln max(p, θ) − ln(1 − clip(p, 0, 1 − θ)) + ln 2 +
// the sum of the second term over the frame's speakers. PREDS holds at
// least FRAMES × SPEAKERS values.
std::vector<float> logPredScores(std::span<const float> preds, std::int64_t frames, std::int64_t speakers,
                                 float threshold);

// A probability not above 0.5 drops its score (−∞); so does a score not
// above 0 of a speaker with at least MIN_POS_SCORES positive frames
// (probability above 0.5 and score above 0). A score that is not a number
// is dropped too.
void disableLowScores(std::span<const float> preds, std::span<float> scores, std::int64_t frames, std::int64_t speakers,
                      std::int64_t minPosScores);

// Adds SCALE to each speaker's K best scores that are not −∞; equal scores
// go to the earlier frame.
void boostTopKScores(std::span<float> scores, std::int64_t frames, std::int64_t speakers, std::int64_t k, float scale);

struct TopK {
    // Frame indices of the K slots in selection order (0 when disabled).
    std::vector<std::int64_t> indices;
    std::vector<bool> isDisabled;
};

// The K best (frame, speaker) candidates over FRAMES frames, ordered by
// speaker then frame; a slot is disabled when it is unfilled, holds a −∞
// score or one of the last SILENCE_FRAMES frames.
TopK topKIndices(std::span<const float> scores, std::int64_t frames, std::int64_t speakers, std::int64_t k,
                 std::int64_t silenceFrames, std::int64_t maxIndex);

struct CompressedCache {
    std::vector<float> embeddings;   // spkcacheLen × dims
    std::vector<float> predictions;  // spkcacheLen × speakers
};

// FRAMES cache frames (EMBEDDINGS and PREDS) compressed to spkcacheLen
// slots; disabled slots get SILENCE_EMBEDDING and zero probabilities.
CompressedCache compress(std::span<const float> embeddings, std::span<const float> preds, std::int64_t frames,
                         std::int64_t dims, std::span<const float> silenceEmbedding, const Scoring& scoring);

}  // namespace vd::speech::speakercache
