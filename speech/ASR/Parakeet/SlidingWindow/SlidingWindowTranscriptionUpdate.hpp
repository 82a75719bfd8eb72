#pragma once

// What the sliding-window recogniser publishes after every window: the
// window's text and tokens, whether the window confirmed the text before
// it, the vocabulary fields when boosting ran, and both transcripts as
// they now are. A value.

#include "speech/Shared/ASRTypes.hpp"
#include "speech/Shared/RescoringResult.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vd::speech {

struct SlidingWindowTranscriptionUpdate {
    // The text of the window that produced the update.
    std::string text;
    // Whether the window met the confirmation rule: the text that was
    // volatile before it became confirmed; the window's own text is the new
    // volatile text.
    bool isConfirmed = false;
    float confidence = 0;
    // When the update was made.
    std::chrono::system_clock::time_point timestamp;
    // The window's new tokens, with times in seconds from the start of the
    // stream.
    std::vector<int> tokenIds;
    std::vector<TokenTiming> tokenTimings;
    // The vocabulary terms heard and applied, and the replacements made;
    // none when no vocabulary boosting ran.
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;
    std::optional<std::vector<RescoringResult>> ctcReplacements;
    // Both transcripts after this update.
    std::string confirmedTranscript;
    std::string volatileTranscript;

    // The piece text of every token timing, in order.
    std::vector<std::string> tokens() const {
        std::vector<std::string> pieces;
        pieces.reserve(tokenTimings.size());
        for (const auto& timing : tokenTimings) pieces.push_back(timing.token);
        return pieces;
    }
};

}  // namespace vd::speech
