/*
 * Groups the score rows by window and solves each window as its own matching, so two embeddings of
 * one window never share a cluster, while embeddings of different windows may.
 */
#include "speech/Diarizer/Clustering/ConstrainedClusterAssignment.hpp"

#include <map>

#include "speech/Diarizer/Clustering/HungarianAssignment.hpp"

namespace vd::speech {

std::vector<int> ConstrainedClusterAssignment::assign(const std::vector<std::vector<double>>& scores,
                                                      const std::vector<std::int64_t>& chunkIndices) {
    const std::size_t n = std::min(scores.size(), chunkIndices.size());
    // Rows beyond the shorter of the two inputs join no group and keep this -2.
    std::vector<int> labels(scores.size(), -2);
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < n; ++i) groups[chunkIndices[i]].push_back(i);
    for (const auto& [chunk, members] : groups) {
        std::vector<std::vector<double>> rows;
        rows.reserve(members.size());
        for (const std::size_t i : members) rows.push_back(scores[i]);
        const std::vector<int> columns = HungarianAssignment::maxScoreAssignment(rows);
        for (std::size_t r = 0; r < members.size() && r < columns.size(); ++r) {
            // The matching marks a left-over row with -1, which becomes -2 here.
            labels[members[r]] = columns[r] < 0 ? -2 : columns[r];
        }
    }
    return labels;
}

}  // namespace vd::speech
