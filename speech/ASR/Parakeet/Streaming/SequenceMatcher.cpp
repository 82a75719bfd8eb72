#include "speech/ASR/Parakeet/Streaming/SequenceMatcher.hpp"

#include <algorithm>

namespace vd::speech {

namespace {

bool runsMatch(std::int64_t leftStart, std::int64_t rightStart, std::int64_t length,
               const SequenceMatcher::IndexMatcher& matches) {
    for (std::int64_t t = 0; t < length; ++t) {
        if (!matches(leftStart + t, rightStart + t)) return false;
    }
    return true;
}

}  // namespace

std::optional<SequenceMatch> SequenceMatcher::suffixPrefix(std::int64_t previousCount, std::int64_t currentCount,
                                                           std::int64_t maxOverlap, const IndexMatcher& matches) {
    const std::int64_t m = std::min(maxOverlap, previousCount);
    if (m < 2 || currentCount < 2) return std::nullopt;
    for (std::int64_t length = std::min(m, currentCount); length >= 2; --length) {
        if (runsMatch(previousCount - length, 0, length, matches)) {
            return SequenceMatch{previousCount - length, 0, length};
        }
    }
    return std::nullopt;
}

std::optional<SequenceMatch> SequenceMatcher::boundedSubstring(std::int64_t previousCount, std::int64_t currentCount,
                                                               std::int64_t maxSearchLength,
                                                               std::int64_t boundarySearchFrames,
                                                               const IndexMatcher& matches) {
    if (previousCount < 2 || currentCount < 2 || maxSearchLength < 2 || boundarySearchFrames < 0) return std::nullopt;
    const std::int64_t firstLeft = std::max<std::int64_t>(0, previousCount - maxSearchLength);
    for (std::int64_t length = std::min(currentCount, maxSearchLength); length >= 2; --length) {
        for (std::int64_t j = firstLeft; j + length <= previousCount; ++j) {
            const std::int64_t rightLimit = std::min(currentCount - length + 1, boundarySearchFrames);
            for (std::int64_t k = 0; k < rightLimit; ++k) {
                if (runsMatch(j, k, length, matches)) return SequenceMatch{j, k, length};
            }
        }
    }
    return std::nullopt;
}

std::vector<SequenceMatch> SequenceMatcher::longestCommonSubsequence(std::int64_t leftCount, std::int64_t rightCount,
                                                                     const IndexMatcher& matches) {
    std::vector<SequenceMatch> result;
    if (leftCount <= 0 || rightCount <= 0) return result;
    const std::int64_t width = rightCount + 1;
    std::vector<std::int32_t> table(static_cast<std::size_t>((leftCount + 1) * width), 0);
    auto at = [&](std::int64_t i, std::int64_t j) -> std::int32_t& {
        return table[static_cast<std::size_t>(i * width + j)];
    };
    for (std::int64_t i = 1; i <= leftCount; ++i) {
        for (std::int64_t j = 1; j <= rightCount; ++j) {
            at(i, j) = matches(i - 1, j - 1) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
        }
    }
    std::int64_t i = leftCount;
    std::int64_t j = rightCount;
    while (i > 0 && j > 0) {
        if (matches(i - 1, j - 1)) {
            result.push_back(SequenceMatch{i - 1, j - 1, 1});
            --i;
            --j;
        } else if (at(i - 1, j) > at(i, j - 1)) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(result.begin(), result.end());
    return result;
}

}  // namespace vd::speech
