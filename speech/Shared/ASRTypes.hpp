#pragma once

// Values every recogniser of the speech package exchanges with its callers:
// the transcription result with token and word timings, and the grouping
// of sub-word token timings into words.

#include "speech/Shared/ASRPerformanceMetrics.hpp"
#include "speech/Shared/RescoringResult.hpp"

#include "platform/json/JsonFwd.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vd::speech {

struct TokenTiming {
    std::string token;
    int tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;

    friend bool operator==(const TokenTiming&, const TokenTiming&) = default;
};

struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;

    friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;
    double processingTime = 0;
    std::optional<std::vector<TokenTiming>> tokenTimings = std::nullopt;
    std::optional<ASRPerformanceMetrics> performanceMetrics = std::nullopt;
    std::optional<std::vector<std::string>> ctcDetectedTerms = std::nullopt;
    std::optional<std::vector<std::string>> ctcAppliedTerms = std::nullopt;
    std::optional<std::vector<RescoringResult>> ctcReplacements = std::nullopt;

    // duration / processingTime in single precision, unguarded.
    float rtfx() const;

    // A copy with the text and the three rescoring fields replaced.
    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied,
                            std::optional<std::vector<RescoringResult>> replacements) const;
};

VD_JSON_RECORD(TokenTiming);
VD_JSON_RECORD(WordTiming);
VD_JSON_RECORD(ASRResult);

// Groups sub-word token timings into words: a token starting with "▁" or a
// blank (or the first token after an empty word) opens a word; others join
// the open word. "<blank>", "<pad>" and empty tokens are skipped.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

}  // namespace vd::speech
