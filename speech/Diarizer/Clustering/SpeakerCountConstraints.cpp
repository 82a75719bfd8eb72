/*
 * Turns three optional counts and the number of embeddings into a minimum and maximum that fit
 * both each other and the data. The raw bounds are chosen first, then each is capped and floored
 * on its own, and only then are the two compared, so the comparison works on the limited values.
 * Each resolution is logged at debug level.
 */
#include "speech/Diarizer/Clustering/SpeakerCountConstraints.hpp"

#include <algorithm>
#include <limits>

#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

namespace {

const AppLogger& constraintsLogger() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& logger = *new const AppLogger("SpeakerCountConstraints");
    return logger;
}

// Caps before flooring, so zero embeddings still give 1: bounded(5, 0) is min(5, 0) = 0, then
// max(0, 1) = 1. The cap itself is limited to the largest int, which keeps the final cast exact.
int bounded(long long value, std::size_t numEmbeddings) {
    const long long cap = static_cast<long long>(std::min<std::size_t>(numEmbeddings, std::numeric_limits<int>::max()));
    return static_cast<int>(std::max<long long>(std::min(value, cap), 1));
}

}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::size_t numEmbeddings, std::optional<int> numSpeakers,
                                                         std::optional<int> minSpeakers,
                                                         std::optional<int> maxSpeakers) {
    const long long upper =
        numSpeakers   ? *numSpeakers
        : maxSpeakers ? *maxSpeakers
                      : static_cast<long long>(std::min<std::size_t>(numEmbeddings, std::numeric_limits<int>::max()));
    const long long lower = numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1;
    SpeakerCountConstraints result;
    result.maxSpeakers = bounded(upper, numEmbeddings);
    result.minSpeakers = bounded(lower, numEmbeddings);
    // With 3 embeddings, a minimum of 5 and a maximum of 2 arrive here as 3 and 2. The minimum
    // drops to 2, and the equality test below then sets numSpeakers to 2.
    if (result.minSpeakers > result.maxSpeakers) {
        constraintsLogger().warning("minSpeakers (" + std::to_string(result.minSpeakers) + ") > maxSpeakers (" +
                                    std::to_string(result.maxSpeakers) + "); clamping minSpeakers to " +
                                    std::to_string(result.maxSpeakers));
        result.minSpeakers = result.maxSpeakers;
    }
    if (result.minSpeakers == result.maxSpeakers) result.numSpeakers = result.minSpeakers;
    constraintsLogger().debug("Resolved constraints: numSpeakers=" +
                              (result.numSpeakers ? std::to_string(*result.numSpeakers) : std::string("nil")) +
                              ", min=" + std::to_string(result.minSpeakers) +
                              ", max=" + std::to_string(result.maxSpeakers));
    return result;
}

}  // namespace vd::speech
