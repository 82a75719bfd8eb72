#pragma once

// Matching of two element lists under a caller-supplied equality. Used to
// find where consecutive windows of recognised tokens repeat each other.
// The matcher is always called with the left (previous) element first and
// need not be an equivalence relation.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vd::speech {

struct SequenceMatch {
    std::int64_t leftStartIndex = 0;
    std::int64_t rightStartIndex = 0;
    std::int64_t length = 0;
    friend bool operator==(const SequenceMatch&, const SequenceMatch&) = default;
};

class SequenceMatcher {
public:
    // Predicate over positions: (index into left, index into right).
    using IndexMatcher = std::function<bool(std::int64_t, std::int64_t)>;

    // Longest L (from min(maxOverlap, |previous|, |current|) down to 2) for
    // which the last L of `previous` match the first L of `current`.
    template <typename T, typename Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<T>& previous,
                                                              const std::vector<T>& current, std::int64_t maxOverlap,
                                                              Matcher matcher) {
        return suffixPrefix(static_cast<std::int64_t>(previous.size()), static_cast<std::int64_t>(current.size()),
                            maxOverlap,
                            [&](std::int64_t i, std::int64_t j) { return matcher(previous[i], current[j]); });
    }

    // Longest run first, then earliest start in `previous` (within its last
    // maxSearchLength elements), then earliest start in `current` (below
    // boundarySearchFrames positions).
    template <typename T, typename Matcher>
    static std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<T>& previous,
                                                                  const std::vector<T>& current,
                                                                  std::int64_t maxSearchLength,
                                                                  std::int64_t boundarySearchFrames, Matcher matcher) {
        return boundedSubstring(static_cast<std::int64_t>(previous.size()), static_cast<std::int64_t>(current.size()),
                                maxSearchLength, boundarySearchFrames,
                                [&](std::int64_t i, std::int64_t j) { return matcher(previous[i], current[j]); });
    }

    // Longest common subsequence as one-element matches in ascending order;
    // ties in the backtrack step along the right list. Empty input gives an
    // empty result.
    template <typename T, typename Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<T>& left,
                                                                   const std::vector<T>& right, Matcher matcher) {
        return longestCommonSubsequence(static_cast<std::int64_t>(left.size()), static_cast<std::int64_t>(right.size()),
                                        [&](std::int64_t i, std::int64_t j) { return matcher(left[i], right[j]); });
    }

    static std::optional<SequenceMatch> suffixPrefix(std::int64_t previousCount, std::int64_t currentCount,
                                                     std::int64_t maxOverlap, const IndexMatcher& matches);
    static std::optional<SequenceMatch> boundedSubstring(std::int64_t previousCount, std::int64_t currentCount,
                                                         std::int64_t maxSearchLength,
                                                         std::int64_t boundarySearchFrames,
                                                         const IndexMatcher& matches);
    static std::vector<SequenceMatch> longestCommonSubsequence(std::int64_t leftCount, std::int64_t rightCount,
                                                               const IndexMatcher& matches);
};

}  // namespace vd::speech
