#pragma once

// How the user writes when dictating, measured from the history: tone,
// typical length, punctuation habit and emoji use. Computed on demand,
// never stored.

#include <string>
#include <vector>

#include "app/dictation/DictationInterfaces.hpp"

namespace vd::app {

struct StyleProfile {
    int dictationCount = 0;
    int averageWords = 0;  // nearest whole number, halves away from zero
    bool punctuated = false;
    bool usesEmoji = false;
    bool casual = false;

    // Measures the dictations (mode dictate) among ENTRIES.
    static StyleProfile from(const std::vector<DictationEntry>& entries);

    // The hint for the language-model cleaner; "" below 5 dictations.
    std::string promptGuidance() const;
    // The one-line description for the Insights section.
    std::string summary() const;
};

}  // namespace vd::app
