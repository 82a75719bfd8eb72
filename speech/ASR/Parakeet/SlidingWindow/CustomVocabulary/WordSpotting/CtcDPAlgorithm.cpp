#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vd::speech {
namespace {

enum class Symbol : std::uint8_t { token, blank, wildcard };

constexpr int kWildcard = -1;

// blank, k1, blank, k2, …, blank, kN, blank.
struct ExpandedSequence {
    std::vector<Symbol> kinds;
    std::vector<int> ids;
};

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

struct Generation {
    std::vector<float> score;
    std::vector<int> start;
    std::vector<int> end;

    explicit Generation(std::size_t states)
        : score(states, CtcDPAlgorithm::impossibleScore), start(states, 0), end(states, 0) {}
};

}  // namespace

CtcDPAlgorithm::TerminalStates CtcDPAlgorithm::terminalStates(const std::vector<std::vector<float>>& logProbs,
                                                              const std::vector<int>& keywordTokens, int blankId) {
    const std::size_t frames = logProbs.size();
    const std::size_t n = keywordTokens.size();
    TerminalStates out;
    out.scores.assign(frames + 1, n > 0 ? impossibleScore : 0.0f);
    out.starts.assign(frames + 1, 0);
    out.ends.assign(frames + 1, 0);
    if (n == 0) return out;

    const ExpandedSequence sequence = buildExpandedSequence(keywordTokens);
    const std::size_t states = sequence.kinds.size();
    // Whether the blank between two keyword symbols may be skipped into S.
    std::vector<std::uint8_t> skipAllowed(states, 0);
    for (std::size_t s = 2; s < states; ++s) {
        const Symbol here = sequence.kinds[s];
        const Symbol before = sequence.kinds[s - 2];
        if (here == Symbol::token) {
            skipAllowed[s] = !(before == Symbol::token && sequence.ids[s - 2] == sequence.ids[s]);
        } else if (here == Symbol::wildcard) {
            skipAllowed[s] = before != Symbol::wildcard;
        }
    }

    Generation previous(states);
    Generation current(states);
    previous.score[0] = 0.0f;

    for (std::size_t t = 1; t <= frames; ++t) {
        const std::vector<float>& row = logProbs[t - 1];
        const auto inRow = [&row](int id) { return id >= 0 && static_cast<std::size_t>(id) < row.size(); };
        const float blankEmission = inRow(blankId) ? row[static_cast<std::size_t>(blankId)] : 0.0f;
        const int frameIndex = static_cast<int>(t);

        // The keyword may begin at any frame at no cost.
        current.score[0] = 0.0f;
        current.start[0] = frameIndex;
        current.end[0] = 0;

        for (std::size_t s = 1; s < states; ++s) {
            const Symbol kind = sequence.kinds[s];
            float emission = 0.0f;
            if (kind == Symbol::token) {
                const int id = sequence.ids[s];
                emission = inRow(id) ? row[static_cast<std::size_t>(id)] : impossibleScore;
            } else if (kind == Symbol::blank) {
                emission = blankEmission;
            }

            const float stay = previous.score[s];
            const float advance = previous.score[s - 1];
            const float skip = skipAllowed[s] ? previous.score[s - 2] : impossibleScore;
            // Ties prefer staying, then advancing, then skipping.
            std::size_t from = s;
            float chosen = stay;
            if (advance > stay) {
                from = advance < skip ? s - 2 : s - 1;
            } else if (stay < skip) {
                from = s - 2;
            }
            chosen = previous.score[from];

            if (chosen <= deadThreshold) {
                current.score[s] = impossibleScore;
                current.start[s] = 0;
                current.end[s] = 0;
                continue;
            }
            current.score[s] = emission + chosen;
            current.start[s] = (from == s - 1 && s == 1) ? frameIndex - 1 : previous.start[from];
            current.end[s] = kind == Symbol::blank ? previous.end[from] : frameIndex;
        }

        const std::size_t last = states - 2;
        const std::size_t trailing = states - 1;
        const std::size_t pick = current.score[trailing] <= current.score[last] ? last : trailing;
        out.scores[t] = current.score[pick];
        out.starts[t] = current.start[pick];
        out.ends[t] = current.end[pick];
        std::swap(previous, current);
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
    const std::size_t frames = logProbs.size();
    const std::size_t n = keywordTokens.size();
    if (frames == 0 || n == 0) return {};

    const TerminalStates terminal = terminalStates(logProbs, keywordTokens, blankId);
    const int count = nonWildcardCount(keywordTokens);
    const float divisor = count > 0 ? static_cast<float>(count) : 1.0f;
    const auto normalised = [&](std::size_t t) { return terminal.scores[t] / divisor; };
    if (frames < n) return {};

    std::vector<Detection> candidates;
    for (std::size_t t = n; t <= frames; ++t) {
        const float value = normalised(t);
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
    if (!mergeOverlap) return candidates;

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Detection& a, const Detection& b) { return a.startFrame < b.startFrame; });
    std::vector<Detection> merged;
    for (const auto& candidate : candidates) {
        if (!merged.empty() && merged.back().endFrame >= candidate.startFrame) {
            Detection& last = merged.back();
            const bool better = candidate.score > last.score;
            last = Detection{std::max(last.score, candidate.score), better ? candidate.startFrame : last.startFrame,
                             std::max(last.endFrame, candidate.endFrame)};
        } else {
            merged.push_back(candidate);
        }
    }
    return merged;
}

}  // namespace vd::speech
