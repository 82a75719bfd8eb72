#pragma once

// Values every recogniser of the speech package exchanges with its callers:
// the TDT recogniser's configuration, the transcription result with token
// and word timings, the recogniser error, and the grouping of sub-word
// token timings into words.

#include "speech/ASR/Parakeet/RescoringResult.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"
#include "speech/Shared/ASRPerformanceMetrics.hpp"

#include "platform/json/JsonFwd.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::speech {

// Arguments of the configuration; every one has its default. Use with
// designated initialisers: ASRConfig({.parallelChunkConcurrency = 2}).
struct ASRConfigParameters {
    int sampleRate = 16000;
    TdtConfig tdtConfig = TdtConfig::defaultConfig();
    int encoderHiddenSize = 1024;
    int parallelChunkConcurrency = 4;
    bool streamingEnabled = true;
    int streamingThreshold = 480000;
    std::optional<bool> melChunkContext = std::nullopt;
    bool dualDecodeArbitration = false;
    bool seamGapRepair = true;
    double seamGapRepairMinGapSeconds = 0.5;
    bool seamTimingRealignment = true;
};

struct ASRConfig {
    int sampleRate;
    TdtConfig tdtConfig;
    int encoderHiddenSize;
    int parallelChunkConcurrency;  // never below 1
    bool streamingEnabled;
    int streamingThreshold;
    std::optional<bool> melChunkContextOverride;
    bool dualDecodeArbitration;
    bool seamGapRepair;
    double seamGapRepairMinGapSeconds;  // never below 0.5
    bool seamTimingRealignment;

    ASRConfig() : ASRConfig(ASRConfigParameters{}) {}
    // Stores the values, raising parallelChunkConcurrency to at least 1 and
    // seamGapRepairMinGapSeconds to at least 0.5 (NaN becomes 0.5).
    explicit ASRConfig(const ASRConfigParameters& parameters);

    // The arguments that rebuild this configuration.
    ASRConfigParameters parameters() const;

    bool melChunkContext() const { return melChunkContextOverride.value_or(true); }

    // Built once, safely under concurrent first use.
    static const ASRConfig& defaultConfig();

    friend bool operator==(const ASRConfig&, const ASRConfig&) = default;
};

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

// The recogniser's error. what() is the description the user sees.
class ASRError : public std::runtime_error {
public:
    enum class Code {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(const std::string& message);
    static ASRError unsupportedPlatform(const std::string& message);
    static ASRError streamingConversionFailed(const std::string& underlyingDescription);
    static ASRError fileAccessFailed(const std::filesystem::path& file, const std::string& underlyingDescription);
    static ASRError encoderInstantiationFailed(const std::string& message);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Code code() const noexcept { return code_; }
    // The message payload of the cases that carry one; empty otherwise.
    const std::string& message() const noexcept { return message_; }
    std::string errorDescription() const { return what(); }

private:
    ASRError(Code code, const std::string& description, std::string message)
        : std::runtime_error(description), code_(code), message_(std::move(message)) {}
    Code code_;
    std::string message_;
};

// Groups sub-word token timings into words: a token starting with "▁" or a
// blank (or the first token after an empty word) opens a word; others join
// the open word. "<blank>", "<pad>" and empty tokens are skipped.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

}  // namespace vd::speech
