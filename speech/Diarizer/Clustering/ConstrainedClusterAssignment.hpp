#pragma once

// Gives the embeddings of each segmentation window distinct clusters: one
// maximum-total-score matching per window.

#include <cstdint>
#include <vector>

namespace vd::speech {

struct ConstrainedClusterAssignment {
    // SCORES: one row per embedding, one column per cluster, higher is
    // better; CHUNK_INDICES: each embedding's window (same length). Returns
    // one label per embedding; -2 for an embedding its window's matching
    // leaves out (more embeddings than clusters).
    static std::vector<int> assign(const std::vector<std::vector<double>>& scores,
                                   const std::vector<std::int64_t>& chunkIndices);
};

}  // namespace vd::speech
