/*
 * Counts the speakers of a refinement in two ways, by mixture weight and by rows won. The second
 * falls back on the first, and that on numClusters, so an output without posteriors or weights
 * still gives a count.
 */
#include "speech/Diarizer/Clustering/VBxOutput.hpp"

#include <set>

namespace vd::speech {

int VBxOutput::activeClusterCount() const {
    if (pi.empty()) return numClusters;
    int active = 0;
    for (const double weight : pi) {
        if (weight > activeClusterEpsilon) ++active;
    }
    return active;
}

int VBxOutput::assignedClusterCount() const {
    std::set<std::size_t> winners;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        std::size_t best = 0;
        for (std::size_t k = 1; k < row.size(); ++k) {
            if (row[k] > row[best]) best = k;
        }
        winners.insert(best);
    }
    return winners.empty() ? activeClusterCount() : static_cast<int>(winners.size());
}

}  // namespace vd::speech
