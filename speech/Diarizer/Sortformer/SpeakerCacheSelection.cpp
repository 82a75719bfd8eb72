/*
 * Decides which frames stay when the speaker cache is cut back to capacity. compress drives the
 * steps over one score matrix, a row per frame and a column per speaker: logPredScores fills it,
 * disableLowScores strikes entries out, boostTopKScores lifts each speaker's best, and topKIndices
 * picks the winners over all speakers. Minus infinity marks an entry that cannot win, plus
 * infinity a reserved silence slot. The order matters, since ranking relies on scores that are not
 * numbers having been struck out. geometryProblem stands apart and checks the sizes this
 * arithmetic needs.
 */
#include "speech/Diarizer/Sortformer/SpeakerCacheSelection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vd::speech::speakercache {

namespace {

// Adding a finite bonus leaves this value unchanged, so a struck-out entry stays out through every
// boost.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr float ln2 = 0.6931472f;

// WHY spells out how the bound was derived: a cache of 10 with 3 silence frames and 4 speakers
// reads "spkcacheLen must be at least (spkcacheSilFramesPerSpk + 1) × numSpeakers = 16 (10)".
std::string atLeast(const char* field, std::int64_t value, std::int64_t least, const std::string& why = {}) {
    return std::string(field) + " must be at least " + (why.empty() ? "" : why + " = ") + std::to_string(least) + " (" +
           std::to_string(value) + ")";
}

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

}  // namespace

// Returns the first problem found as a message, or nothing when the sizes can be used.
std::optional<std::string> geometryProblem(const Geometry& g) {
    if (g.chunkLen < 1) return atLeast("chunkLen", g.chunkLen, 1);
    if (g.chunkLeftContext < 0) return atLeast("chunkLeftContext", g.chunkLeftContext, 0);
    if (g.chunkRightContext < 0) return atLeast("chunkRightContext", g.chunkRightContext, 0);
    if (g.fifoLen < 0) return atLeast("fifoLen", g.fifoLen, 0);
    if (g.spkcacheSilFramesPerSpk < 0) return atLeast("spkcacheSilFramesPerSpk", g.spkcacheSilFramesPerSpk, 0);
    // Leaves each speaker at least one slot besides its silence frames, so the quota in compress
    // is at least 1: 16 / 4 − 3 = 1.
    const std::int64_t leastCache = (g.spkcacheSilFramesPerSpk + 1) * g.numSpeakers;
    if (g.spkcacheLen < leastCache) {
        return atLeast("spkcacheLen", g.spkcacheLen, leastCache, "(spkcacheSilFramesPerSpk + 1) × numSpeakers");
    }
    if (g.spkcacheUpdatePeriod < 1) return atLeast("spkcacheUpdatePeriod", g.spkcacheUpdatePeriod, 1);
    // Sizes beyond these are no recording's; they would only overflow.
    constexpr std::int64_t limit = std::int64_t{1} << 24;
    for (const auto& [field, value] :
         {std::pair{"chunkLen", g.chunkLen}, std::pair{"chunkLeftContext", g.chunkLeftContext},
          std::pair{"chunkRightContext", g.chunkRightContext}, std::pair{"fifoLen", g.fifoLen},
          std::pair{"spkcacheLen", g.spkcacheLen}, std::pair{"spkcacheUpdatePeriod", g.spkcacheUpdatePeriod},
          std::pair{"spkcacheSilFramesPerSpk", g.spkcacheSilFramesPerSpk}}) {
        if (value > limit) {
            return std::string(field) + " must be at most " + std::to_string(limit) + " (" + std::to_string(value) +
                   ")";
        }
    }
    return std::nullopt;
}

std::vector<float> logPredScores(std::span<const float> preds, std::int64_t frames, std::int64_t speakers,
                                 float threshold) {
    std::vector<float> scores(at(frames * speakers));
    std::vector<float> l1(at(speakers));
    const float ceiling = 1.0f - threshold;
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* p = preds.data() + t * speakers;
        float sum = 0;
        for (std::int64_t s = 0; s < speakers; ++s) {
            // The ceiling keeps the logarithm away from log 0 when p is 1. A probability that is
            // not a number passes through both clamps and spoils the whole frame's sum;
            // disableLowScores then drops all of that frame's entries.
            l1[at(s)] = std::log1p(-std::min(std::max(p[s], 0.0f), ceiling));
            sum += l1[at(s)];
        }
        float* out = scores.data() + t * speakers;
        for (std::int64_t s = 0; s < speakers; ++s) {
            const float lp = std::log(std::max(p[s], threshold));
            // The sum includes this speaker's own log(1 − p), which the subtraction cancels,
            // leaving only the others'.
            out[s] = ((lp - l1[at(s)]) + ln2) + sum;
        }
    }
    return scores;
}

void disableLowScores(std::span<const float> preds, std::span<float> scores, std::int64_t frames, std::int64_t speakers,
                      std::int64_t minPosScores) {
    // Counted in a pass of its own, because whether a weak score may stay depends on the speaker's
    // total over all frames.
    std::vector<std::int64_t> positives(at(speakers), 0);
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t s = 0; s < speakers; ++s) {
            const auto i = at(t * speakers + s);
            if (preds[i] > 0.5f && scores[i] > 0) ++positives[at(s)];
        }
    }
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t s = 0; s < speakers; ++s) {
            const auto i = at(t * speakers + s);
            // Written as "not above" so a probability or score that is not a
            // number is dropped rather than left to confuse the ordering.
            if (!(preds[i] > 0.5f)) {
                // Speech at 0.5 or less is never a candidate, however few frames the speaker has.
                scores[i] = minusInfinity;
            } else if (!(scores[i] > 0) && (positives[at(s)] >= minPosScores || std::isnan(scores[i]))) {
                // A speaker with enough positive scores loses the others; one with too few keeps
                // them, so that it does not vanish from the cache. With a minimum of 4, a score of
                // −0.3 goes if the speaker has 5 positive ones and stays if it has 2.
                scores[i] = minusInfinity;
            }
        }
    }
}

// Ranks every speaker separately and adds SCALE to its K best frames in place. Equal scores go to
// the earlier frame, which keeps the result repeatable. Scores must not be NaN, or the comparison
// is no valid ordering.
void boostTopKScores(std::span<float> scores, std::int64_t frames, std::int64_t speakers, std::int64_t k, float scale) {
    std::vector<std::int64_t> candidates;
    candidates.reserve(at(frames));
    for (std::int64_t s = 0; s < speakers; ++s) {
        candidates.clear();
        for (std::int64_t t = 0; t < frames; ++t) {
            if (scores[at(t * speakers + s)] != minusInfinity) candidates.push_back(t);
        }
        // A speaker with fewer candidates than K has all of them boosted, and one with none is
        // skipped.
        const auto take = std::min<std::int64_t>(k, static_cast<std::int64_t>(candidates.size()));
        if (take <= 0) continue;
        const auto better = [&](std::int64_t a, std::int64_t b) {
            const float va = scores[at(a * speakers + s)];
            const float vb = scores[at(b * speakers + s)];
            return va > vb || (va == vb && a < b);
        };
        std::partial_sort(candidates.begin(), candidates.begin() + take, candidates.end(), better);
        for (std::int64_t j = 0; j < take; ++j) scores[at(candidates[at(j)] * speakers + s)] += scale;
    }
}

// Picks the K best entries over all speakers and returns their frames grouped by speaker, in time
// order within each. FRAMES includes the SILENCEFRAMES rows at the end. A frame that wins for two
// speakers appears twice.
TopK topKIndices(std::span<const float> scores, std::int64_t frames, std::int64_t speakers, std::int64_t k,
                 std::int64_t silenceFrames, std::int64_t maxIndex) {
    TopK result;
    if (k < 1 || speakers < 1) return result;
    const std::int64_t candidatesCount = frames * speakers;
    // Above every flat index, whatever the sizes.
    const std::int64_t sentinel = std::max(maxIndex, candidatesCount);
    // Candidate f = s × frames + t: speaker by speaker, frame by frame.
    const auto value = [&](std::int64_t f) { return scores[at((f % frames) * speakers + f / frames)]; };
    // With 10 frames, candidate 23 is speaker 2, frame 3. The matrix is stored by frame, so
    // value() has to swap the two.
    std::vector<std::int64_t> flat(at(candidatesCount));
    std::iota(flat.begin(), flat.end(), std::int64_t{0});
    const std::int64_t kept = std::min(candidatesCount, k);
    std::partial_sort(flat.begin(), flat.begin() + kept, flat.end(), [&](std::int64_t a, std::int64_t b) {
        const float va = value(a);
        const float vb = value(b);
        return va > vb || (va == vb && a < b);
    });
    // Places without a candidate, or whose candidate was struck out, hold the sentinel.
    std::vector<std::int64_t> entries(at(k), sentinel);
    for (std::int64_t j = 0; j < kept; ++j) {
        entries[at(j)] = value(flat[at(j)]) == minusInfinity ? sentinel : flat[at(j)];
    }
    // Back from score order to flat order. A speaker's silence rows have its highest frame
    // numbers, so they land right after its own frames, and sentinels go last.
    std::sort(entries.begin(), entries.end());
    result.indices.resize(at(k));
    result.isDisabled.resize(at(k));
    for (std::int64_t j = 0; j < k; ++j) {
        const std::int64_t e = entries[at(j)];
        bool disabled = e == sentinel;
        std::int64_t frame = 0;
        if (!disabled) {
            frame = e % frames;
            // The appended silence rows have no embedding behind them, so they are reported as
            // disabled like the sentinels.
            disabled = frame >= frames - silenceFrames;
        }
        // The 0 is only a filler; isDisabled has to be read first.
        result.indices[at(j)] = disabled ? 0 : frame;
        result.isDisabled[at(j)] = disabled;
    }
    return result;
}

CompressedCache compress(std::span<const float> embeddings, std::span<const float> preds, std::int64_t frames,
                         std::int64_t dims, std::span<const float> silenceEmbedding, const Scoring& scoring) {
    const std::int64_t speakers = scoring.numSpeakers;
    const std::int64_t capacity = scoring.spkcacheLen;
    const std::int64_t silence = scoring.spkcacheSilFramesPerSpk;
    // Slots per speaker after its silence frames: a capacity of 188 with 4 speakers and 3 silence
    // frames gives 47 − 3 = 44, and a rate of 0.75 then yields a share of 33.
    const std::int64_t quota = capacity / speakers - silence;
    // Single-precision products, truncated toward zero.
    const auto share = [&](float rate) { return static_cast<std::int64_t>(rate * static_cast<float>(quota)); };
    const std::int64_t strong = share(scoring.strongBoostRate);
    const std::int64_t weak = share(scoring.weakBoostRate);
    const std::int64_t minPositives = share(scoring.minPosScoresRate);

    std::vector<float> scores = logPredScores(preds, frames, speakers, scoring.predScoreThreshold);
    disableLowScores(preds, scores, frames, speakers, minPositives);
    // New frames are appended at the end, so rows from the capacity on are the most recent. With
    // the flag set, a zero or negative bonus is ignored; otherwise it is added whatever its sign.
    for (std::int64_t t = capacity; t < frames; ++t) {
        for (std::int64_t s = 0; s < speakers; ++s) {
            float& score = scores[at(t * speakers + s)];
            if (!scoring.latestBonusOnlyWhenPositive) {
                score += scoring.scoresBoostLatest;
            } else if (scoring.scoresBoostLatest > 0 && score != minusInfinity) {
                score += scoring.scoresBoostLatest;
            }
        }
    }
    if (speakers >= 1) {
        // The second round ranks the already boosted scores, so the boosts add up. With shares of
        // 33 and 66, a speaker's best 33 frames gain 3 · ln 2 ≈ 2.08 and the next 33 gain ln 2 ≈
        // 0.69.
        if (strong >= 1) boostTopKScores(scores, frames, speakers, std::min(frames, strong), 2 * ln2);
        if (weak >= 1) boostTopKScores(scores, frames, speakers, std::min(frames, weak), ln2);
    }
    // The silence slots: frames that always win.
    scores.resize(at((frames + silence) * speakers), std::numeric_limits<float>::infinity());
    // The infinite rows were added after the boosts, so they took no place in them. In the example
    // of 188 slots they claim 12 and leave 176 for real frames.
    const auto selection = topKIndices(scores, frames + silence, speakers, capacity, silence, scoring.maxIndex);

    CompressedCache out;
    out.embeddings.resize(at(capacity * dims));
    out.predictions.assign(at(capacity * speakers), 0.0f);
    for (std::int64_t j = 0; j < capacity; ++j) {
        float* embedding = out.embeddings.data() + j * dims;
        // Silence slots and unfilled places get the mean silent embedding and keep zero
        // probabilities. At the next compression those zeros strike them out, and new ones are
        // made from the mean of that time.
        if (selection.isDisabled[at(j)]) {
            std::copy_n(silenceEmbedding.begin(), dims, embedding);
            continue;
        }
        // Always below FRAMES, since the silence rows were handled above, so both copies stay
        // inside the inputs.
        const std::int64_t t = selection.indices[at(j)];
        std::copy_n(embeddings.begin() + t * dims, dims, embedding);
        std::copy_n(preds.begin() + t * speakers, speakers, out.predictions.begin() + j * speakers);
    }
    return out;
}

}  // namespace vd::speech::speakercache
