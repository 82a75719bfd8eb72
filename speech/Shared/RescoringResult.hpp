#pragma once

// One custom-vocabulary rescoring decision, as a transcription result
// carries it. The rescorer itself lives with the vocabulary boosting code;
// results only store, copy and serialise this record.

#include "platform/json/JsonFwd.hpp"

#include <optional>
#include <string>

namespace vd::speech {

struct RescoringResult {
    std::string originalWord;
    float originalScore = 0;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    bool shouldReplace = false;
    std::string reason;

    friend bool operator==(const RescoringResult&, const RescoringResult&) = default;
};

VD_JSON_RECORD(RescoringResult);

}  // namespace vd::speech
