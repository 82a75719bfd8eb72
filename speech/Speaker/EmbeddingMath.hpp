#pragma once

// Averaging and merging steps shared by the speaker record and the speaker
// utilities.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "speech/Speaker/Speaker.hpp"
#include "speech/Speaker/VDSPOperations.hpp"

namespace vd::speech::detail {

// The unit-length mean of the vectors (VECTOR_OF(item)) that have the first
// one's length; nothing for no items or an empty first vector.
template <typename Items, typename VectorOf>
std::optional<std::vector<float>> unitMeanOfLeadingLength(const Items& items, VectorOf vectorOf) {
    if (items.empty()) return std::nullopt;
    const std::size_t dimension = vectorOf(items.front()).size();
    if (dimension == 0) return std::nullopt;
    std::vector<float> sum(dimension, 0.0f);
    std::size_t count = 0;
    for (const auto& item : items) {
        const std::vector<float>& v = vectorOf(item);
        if (v.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) sum[i] += v[i];
        ++count;
    }
    for (auto& x : sum) x /= static_cast<float>(count);
    return VDSPOperations::l2Normalize(sum);
}

// FIRST then SECOND; over CAPACITY the CAPACITY newest by timestamp, newest
// first (equal times keep their order).
inline std::vector<RawEmbedding> mergedRawEmbeddings(const std::vector<RawEmbedding>& first,
                                                     const std::vector<RawEmbedding>& second, std::size_t capacity) {
    std::vector<RawEmbedding> out = first;
    out.insert(out.end(), second.begin(), second.end());
    if (out.size() > capacity) {
        std::stable_sort(out.begin(), out.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        out.resize(capacity);
    }
    return out;
}

}  // namespace vd::speech::detail
