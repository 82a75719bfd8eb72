#pragma once

// Consistent speaker-count bounds made from the optional exact, minimum and
// maximum counts of a configuration.

#include <cstddef>
#include <optional>
#include <string>

namespace vd::speech {

struct SpeakerCountConstraints {
    // Set exactly when the two bounds coincide.
    std::optional<int> numSpeakers;
    int minSpeakers = 1;
    int maxSpeakers = 1;

    // An exact count overrides the bounds; absent bounds are 1 and
    // NUM_EMBEDDINGS. Both are capped at NUM_EMBEDDINGS and raised to at
    // least 1; a minimum above the maximum is lowered to it (with a warning).
    static SpeakerCountConstraints resolve(std::size_t numEmbeddings, std::optional<int> numSpeakers,
                                           std::optional<int> minSpeakers, std::optional<int> maxSpeakers);

    bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace vd::speech
