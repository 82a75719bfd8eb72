/*
 * Finds where a keyword's token sequence fits best in a table of per-frame log-probabilities. The
 * scores of the needed ids are first copied into columns, one per distinct id. A single
 * dynamic-programming pass over these gives, for every frame at which the keyword could end, the
 * best score and the span behind it. Spotting then normalises those scores by keyword length,
 * keeps the local peaks above a minimum and, on request, merges overlapping spans. Columns can be
 * built once and passed in directly, provided they cover the keyword's ids.
 */
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vd::speech {
namespace {

enum class Symbol : std::uint8_t { token, blank, wildcard };

// In a keyword, this id stands for any symbol and adds nothing to the score.
constexpr int kWildcard = -1;

// blank, k1, blank, k2, …, blank, kN, blank.
struct ExpandedSequence {
    // Both lists run in parallel. The id of a blank state is only a filler 0, so the kind has to
    // be checked first; the real blank scores come from the columns.
    std::vector<Symbol> kinds;
    std::vector<int> ids;
};

// N ids give 2N + 1 states, with blanks at even and symbols at odd positions: {5, -1} becomes
// blank, token 5, blank, wildcard, blank.
ExpandedSequence buildExpandedSequence(const std::vector<int>& keyword) {
    ExpandedSequence out;
    out.kinds.reserve(2 * keyword.size() + 1);
    out.ids.reserve(2 * keyword.size() + 1);
    for (const int id : keyword) {
        out.kinds.push_back(Symbol::blank);
        out.ids.push_back(0);
        out.kinds.push_back(id == kWildcard ? Symbol::wildcard : Symbol::token);
        out.ids.push_back(id);
    }
    out.kinds.push_back(Symbol::blank);
    out.ids.push_back(0);
    return out;
}

}  // namespace

CtcDPAlgorithm::EmissionColumns::EmissionColumns(const std::vector<std::vector<float>>& logProbs,
                                                 const std::vector<int>& ids, int blankId)
    : EmissionColumns(logProbs, ids, blankId, 0, logProbs.size()) {}

CtcDPAlgorithm::EmissionColumns::EmissionColumns(const std::vector<std::vector<float>>& logProbs,
                                                 const std::vector<int>& ids, int blankId, std::size_t first,
                                                 std::size_t last) {
    // An out-of-range window is cut to the table, and a start beyond the end gives zero frames.
    last = std::min(last, logProbs.size());
    first = std::min(first, last);
    frames_ = last - first;
    std::vector<int> distinct;
    for (const int id : ids) {
        if (id == kWildcard || offsets_.contains(id)) continue;
        // Column 0 belongs to the blank, so the first distinct id starts one column in. With 3
        // frames and ids {7, 7, 9}, id 7 starts at offset 3, id 9 at 6, and 9 values are stored.
        offsets_.emplace(id, (distinct.size() + 1) * frames_);
        distinct.push_back(id);
    }
    values_.resize((distinct.size() + 1) * frames_);
    for (std::size_t t = 0; t < frames_; ++t) {
        const std::vector<float>& row = logProbs[first + t];
        // Rows may be shorter than an id requires. A blank outside the row then scores 0, while a
        // keyword id outside it is impossible.
        const auto inRow = [&row](int id) { return id >= 0 && static_cast<std::size_t>(id) < row.size(); };
        values_[t] = inRow(blankId) ? row[static_cast<std::size_t>(blankId)] : 0.0f;
        for (std::size_t c = 0; c < distinct.size(); ++c) {
            const int id = distinct[c];
            values_[(c + 1) * frames_ + t] = inRow(id) ? row[static_cast<std::size_t>(id)] : impossibleScore;
        }
    }
}

// The pointer leads into this object's storage, so the object must outlive its use. An id not
// given at construction yields null, which terminalStates would score as 0 like a wildcard.
const float* CtcDPAlgorithm::EmissionColumns::column(int id) const {
    const auto found = offsets_.find(id);
    return found == offsets_.end() ? nullptr : values_.data() + found->second;
}

CtcDPAlgorithm::TerminalStates CtcDPAlgorithm::terminalStates(const std::vector<std::vector<float>>& logProbs,
                                                              const std::vector<int>& keywordTokens, int blankId) {
    return terminalStates(EmissionColumns(logProbs, keywordTokens, blankId), keywordTokens);
}

CtcDPAlgorithm::TerminalStates CtcDPAlgorithm::terminalStates(const EmissionColumns& columns,
                                                              const std::vector<int>& keywordTokens) {
    const std::size_t frames = columns.frames();
    const std::size_t n = keywordTokens.size();
    TerminalStates out;
    // Entry t describes the keyword ending within the first t frames, hence one entry more than
    // frames. For a non-empty keyword entry 0 stays impossible; an empty keyword scores 0
    // everywhere.
    out.scores.assign(frames + 1, n > 0 ? impossibleScore : 0.0f);
    out.starts.assign(frames + 1, 0);
    out.ends.assign(frames + 1, 0);
    if (n == 0) return out;

    const ExpandedSequence sequence = buildExpandedSequence(keywordTokens);
    const std::size_t states = sequence.kinds.size();
    // Per state: where its emissions come from (none: the wildcard's 0),
    // whether it emits a keyword symbol, and whether the blank before it may
    // be skipped.
    std::vector<const float*> emissions(states, nullptr);
    std::vector<std::uint8_t> emitsSymbol(states, 0);
    std::vector<std::uint8_t> skipAllowed(states, 0);
    for (std::size_t s = 0; s < states; ++s) {
        const Symbol here = sequence.kinds[s];
        if (here == Symbol::blank) emissions[s] = columns.blank();
        if (here == Symbol::token) emissions[s] = columns.column(sequence.ids[s]);
        emitsSymbol[s] = here != Symbol::blank;
        if (s < 2) continue;
        const Symbol before = sequence.kinds[s - 2];
        if (here == Symbol::token) {
            // CTC collapses equal neighbours, so a repeated token needs a blank between its two
            // occurrences: in {5, 5} the blank cannot be skipped, in {5, 6} it can.
            skipAllowed[s] = !(before == Symbol::token && sequence.ids[s - 2] == sequence.ids[s]);
        } else if (here == Symbol::wildcard) {
            // Likewise, two wildcards in a row must pass through the blank between them.
            skipAllowed[s] = before != Symbol::wildcard;
        }
    }

    // Two generations of (score, start, end) per state, swapped each frame.
    std::vector<float> previousScore(states, impossibleScore), currentScore(states, impossibleScore);
    std::vector<int> previousStart(states, 0), currentStart(states, 0);
    std::vector<int> previousEnd(states, 0), currentEnd(states, 0);
    // Before the first frame only the leading blank is alive, so every path has to start there.
    previousScore[0] = 0.0f;

    for (std::size_t t = 1; t <= frames; ++t) {
        const int frameIndex = static_cast<int>(t);
        // The keyword may begin at any frame at no cost.
        currentScore[0] = 0.0f;
        currentStart[0] = frameIndex;
        currentEnd[0] = 0;

        for (std::size_t s = 1; s < states; ++s) {
            const float stay = previousScore[s];
            const float advance = previousScore[s - 1];
            const float skip = skipAllowed[s] ? previousScore[s - 2] : impossibleScore;
            // Ties prefer staying, then advancing, then skipping. Written as
            // selections, not branches: on real scores the winner changes
            // unpredictably from frame to frame.
            const std::size_t advances = advance > stay;
            const float better = std::max(stay, advance);
            const std::size_t skips = better < skip;
            // For s = 3, staying gives 3, advancing 2 and skipping 1. A skip lands on s - 2
            // whether or not advancing had beaten staying, because the factor 2 - advances makes
            // up the difference.
            const std::size_t from = s - advances - skips * (2 - advances);
            const float chosen = std::max(better, skip);
            // A state with no living predecessor is reset, so emissions never pile up on an
            // impossible score and no stale span survives.
            if (chosen <= deadThreshold) {
                currentScore[s] = impossibleScore;
                currentStart[s] = 0;
                currentEnd[s] = 0;
                continue;
            }
            // Time t counts consumed frames, so its emission is at index t - 1.
            const float emission = emissions[s] ? emissions[s][t - 1] : 0.0f;
            currentScore[s] = emission + chosen;
            // Spans are half-open with zero-based starts: a single token emitted at t = 4 covers
            // start 3, end 4.
            currentStart[s] = (s == 1 && from == 0) ? frameIndex - 1 : previousStart[from];
            // Blanks carry the earlier end along, so trailing silence does not lengthen the span.
            currentEnd[s] = emitsSymbol[s] ? frameIndex : previousEnd[from];
        }

        const std::size_t last = states - 2;
        const std::size_t trailing = states - 1;
        // The keyword may end on its last symbol or on the blank after it; on a tie the symbol
        // wins.
        const std::size_t pick = currentScore[trailing] <= currentScore[last] ? last : trailing;
        out.scores[t] = currentScore[pick];
        out.starts[t] = currentStart[pick];
        out.ends[t] = currentEnd[pick];
        // The older buffers are reused without clearing, which works because the next frame writes
        // every state, dead ones included.
        std::swap(previousScore, currentScore);
        std::swap(previousStart, currentStart);
        std::swap(previousEnd, currentEnd);
    }
    return out;
}

int CtcDPAlgorithm::nonWildcardCount(const std::vector<int>& keywordTokens) {
    return static_cast<int>(
        std::count_if(keywordTokens.begin(), keywordTokens.end(), [](int id) { return id != kWildcard; }));
}

std::vector<CtcDPAlgorithm::Detection> CtcDPAlgorithm::ctcWordSpotMultiple(
    const std::vector<std::vector<float>>& logProbs, const std::vector<int>& keywordTokens, float minScore,
    bool mergeOverlap, int blankId) {
    if (logProbs.empty() || keywordTokens.empty()) return {};
    return ctcWordSpotMultiple(EmissionColumns(logProbs, keywordTokens, blankId), keywordTokens, minScore,
                               mergeOverlap);
}

std::vector<CtcDPAlgorithm::Detection> CtcDPAlgorithm::ctcWordSpotMultiple(const EmissionColumns& columns,
                                                                           const std::vector<int>& keywordTokens,
                                                                           float minScore, bool mergeOverlap) {
    const std::size_t frames = columns.frames();
    const std::size_t n = keywordTokens.size();
    if (frames == 0 || n == 0) return {};

    const TerminalStates terminal = terminalStates(columns, keywordTokens);
    const int count = nonWildcardCount(keywordTokens);
    // Scores become averages per real token, so keywords of different length share one minimum: -6
    // over three tokens is -2. A keyword of wildcards alone divides by 1.
    const float divisor = count > 0 ? static_cast<float>(count) : 1.0f;
    const auto normalised = [&](std::size_t t) { return terminal.scores[t] / divisor; };
    // Each keyword symbol, wildcards included, takes up at least one frame, so a shorter recording
    // cannot hold it. The search below starts at t = n for the same reason.
    if (frames < n) return {};

    std::vector<Detection> candidates;
    for (std::size_t t = n; t <= frames; ++t) {
        const float value = normalised(t);
        // Positions outside the searched range count as impossible, which lets the first and last
        // frame be peaks.
        const float left = t > n ? normalised(t - 1) : impossibleScore;
        const float right = t < frames ? normalised(t + 1) : impossibleScore;
        // On a plateau only its last frame is a peak.
        if (left <= value && right < value && value >= minScore) {
            candidates.push_back({value, terminal.starts[t], terminal.ends[t]});
        }
    }
    if (candidates.empty()) {
        float best = impossibleScore;
        std::size_t bestFrame = 0;
        for (std::size_t t = n; t <= frames; ++t) {
            if (normalised(t) > best) {
                best = normalised(t);
                bestFrame = t;
            }
        }
        if (best >= minScore) candidates.push_back({best, terminal.starts[bestFrame], terminal.ends[bestFrame]});
    }
    // Unmerged detections come back in the order of their peaks, not sorted by start or score.
    if (!mergeOverlap) return candidates;

    // Sorted by start, each candidate needs comparing only with the last merged span.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Detection& a, const Detection& b) { return a.startFrame < b.startFrame; });
    std::vector<Detection> merged;
    for (const auto& candidate : candidates) {
        // Spans that merely touch are joined as well, such as 3 to 6 and 6 to 9.
        if (!merged.empty() && merged.back().endFrame >= candidate.startFrame) {
            Detection& last = merged.back();
            const bool better = candidate.score > last.score;
            // The better score brings its start, while the end is the later of both: (-1.0, 3, 6)
            // and (-0.5, 5, 9) become (-0.5, 5, 9). Had the second scored -2.0, the result would
            // be (-1.0, 3, 9).
            last = Detection{std::max(last.score, candidate.score), better ? candidate.startFrame : last.startFrame,
                             std::max(last.endFrame, candidate.endFrame)};
        } else {
            merged.push_back(candidate);
        }
    }
    return merged;
}

}  // namespace vd::speech
