#pragma once

// Where one keyword, given as CTC token ids, occurs in per-frame CTC
// log-probabilities: a best-path (Viterbi) alignment of the keyword's
// blank-interleaved symbols against the frames, free to begin at any frame
// and to end at any frame. Pure functions; any thread may call them.
//
// The id -1 is a wildcard that matches any frame at no cost. Impossible
// states score the lowest finite float (-3.4028235e38).

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace vd::speech {

struct CtcDPAlgorithm {
    // The emissions of chosen ids (and the blank), one column of frames
    // each, read out of a frame matrix once so that many keywords can be
    // aligned without walking the matrix's rows again. An id outside a
    // frame's row reads the impossible score there; the blank outside a row
    // reads 0.
    class EmissionColumns {
    public:
        EmissionColumns(const std::vector<std::vector<float>>& logProbs, const std::vector<int>& ids, int blankId);
        // Only the frames [FIRST, LAST) of LOG_PROBS (clipped to them), as
        // frames 0 onwards.
        EmissionColumns(const std::vector<std::vector<float>>& logProbs, const std::vector<int>& ids, int blankId,
                        std::size_t first, std::size_t last);

        std::size_t frames() const noexcept { return frames_; }
        // The column of ID (one of those given); the blank's for BLANK_ID.
        const float* column(int id) const;
        const float* blank() const noexcept { return values_.data(); }

    private:
        std::size_t frames_ = 0;
        std::vector<float> values_;
        std::unordered_map<int, std::size_t> offsets_;
    };

    static constexpr float impossibleScore = -3.4028235e38f;
    // A predecessor at or below this (half the impossible score) is dead.
    static constexpr float deadThreshold = -1.7014117e38f;

    struct TerminalStates {
        // Indexed by frames consumed, 0…T: the best score of a path that has
        // emitted the whole keyword by then (a raw sum of log-probabilities),
        // and the frames [start, end) its keyword symbols occupy.
        std::vector<float> scores;
        std::vector<int> starts;
        std::vector<int> ends;
    };

    struct Detection {
        float score = 0;
        int startFrame = 0;
        int endFrame = 0;
        friend bool operator==(const Detection&, const Detection&) = default;
    };

    // Every row is read by index only: an id outside a row cannot be
    // emitted there; a blank id outside a row costs nothing.
    static TerminalStates terminalStates(const std::vector<std::vector<float>>& logProbs,
                                         const std::vector<int>& keywordTokens, int blankId);

    // The same over columns holding at least the keyword's ids.
    static TerminalStates terminalStates(const EmissionColumns& columns, const std::vector<int>& keywordTokens);

    // How many ids are not the wildcard.
    static int nonWildcardCount(const std::vector<int>& keywordTokens);

    // The peaks of the per-token score curve at or above MIN_SCORE (the
    // single best frame when no peak qualifies), in frame order; with
    // MERGE_OVERLAP, overlapping or touching detections merged into one.
    static std::vector<Detection> ctcWordSpotMultiple(const std::vector<std::vector<float>>& logProbs,
                                                      const std::vector<int>& keywordTokens, float minScore,
                                                      bool mergeOverlap, int blankId);
    static std::vector<Detection> ctcWordSpotMultiple(const EmissionColumns& columns,
                                                      const std::vector<int>& keywordTokens, float minScore,
                                                      bool mergeOverlap);
};

}  // namespace vd::speech
