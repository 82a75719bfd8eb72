#include "speech/ASR/Parakeet/ASRTypes.hpp"

#include "platform/json/Json.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/ASRConstants.hpp"

#include <algorithm>
#include <cmath>

namespace vd::speech {

ASRConfig::ASRConfig(const ASRConfigParameters& p)
    : sampleRate(p.sampleRate),
      tdtConfig(p.tdtConfig),
      encoderHiddenSize(p.encoderHiddenSize),
      parallelChunkConcurrency(std::max(p.parallelChunkConcurrency, 1)),
      streamingEnabled(p.streamingEnabled),
      streamingThreshold(p.streamingThreshold),
      melChunkContextOverride(p.melChunkContext),
      dualDecodeArbitration(p.dualDecodeArbitration),
      seamGapRepair(p.seamGapRepair),
      seamGapRepairMinGapSeconds(
          std::isnan(p.seamGapRepairMinGapSeconds) ? 0.5 : std::max(p.seamGapRepairMinGapSeconds, 0.5)),
      seamTimingRealignment(p.seamTimingRealignment) {}

ASRConfigParameters ASRConfig::parameters() const {
    ASRConfigParameters p;
    p.sampleRate = sampleRate;
    p.tdtConfig = tdtConfig;
    p.encoderHiddenSize = encoderHiddenSize;
    p.parallelChunkConcurrency = parallelChunkConcurrency;
    p.streamingEnabled = streamingEnabled;
    p.streamingThreshold = streamingThreshold;
    p.melChunkContext = melChunkContextOverride;
    p.dualDecodeArbitration = dualDecodeArbitration;
    p.seamGapRepair = seamGapRepair;
    p.seamGapRepairMinGapSeconds = seamGapRepairMinGapSeconds;
    p.seamTimingRealignment = seamTimingRealignment;
    return p;
}

const ASRConfig& ASRConfig::defaultConfig() {
    static const ASRConfig value{ASRConfigParameters{}};
    return value;
}

float ASRResult::rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied,
                                   std::optional<std::vector<RescoringResult>> replacements) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    copy.ctcReplacements = std::move(replacements);
    return copy;
}

void to_json(nlohmann::json& j, const RescoringResult& v) {
    j = nlohmann::json::object();
    json::put(j, "originalWord", v.originalWord);
    json::put(j, "originalScore", v.originalScore);
    json::putOptional(j, "replacementWord", v.replacementWord);
    json::putOptional(j, "replacementScore", v.replacementScore);
    json::put(j, "shouldReplace", v.shouldReplace);
    json::put(j, "reason", v.reason);
}

void from_json(const nlohmann::json& j, RescoringResult& v) {
    json::require(j, "originalWord", v.originalWord);
    json::require(j, "originalScore", v.originalScore);
    json::optional(j, "replacementWord", v.replacementWord);
    json::optional(j, "replacementScore", v.replacementScore);
    json::require(j, "shouldReplace", v.shouldReplace);
    json::require(j, "reason", v.reason);
}

void to_json(nlohmann::json& j, const TokenTiming& v) {
    j = nlohmann::json::object();
    json::put(j, "token", v.token);
    json::put(j, "tokenId", v.tokenId);
    json::put(j, "startTime", v.startTime);
    json::put(j, "endTime", v.endTime);
    json::put(j, "confidence", v.confidence);
}

void from_json(const nlohmann::json& j, TokenTiming& v) {
    json::require(j, "token", v.token);
    json::require(j, "tokenId", v.tokenId);
    json::require(j, "startTime", v.startTime);
    json::require(j, "endTime", v.endTime);
    json::require(j, "confidence", v.confidence);
}

void to_json(nlohmann::json& j, const WordTiming& v) {
    j = nlohmann::json::object();
    json::put(j, "word", v.word);
    json::put(j, "startTime", v.startTime);
    json::put(j, "endTime", v.endTime);
}

void from_json(const nlohmann::json& j, WordTiming& v) {
    json::require(j, "word", v.word);
    json::require(j, "startTime", v.startTime);
    json::require(j, "endTime", v.endTime);
}

void to_json(nlohmann::json& j, const ASRResult& v) {
    j = nlohmann::json::object();
    json::put(j, "text", v.text);
    json::put(j, "confidence", v.confidence);
    json::put(j, "duration", v.duration);
    json::put(j, "processingTime", v.processingTime);
    json::putOptional(j, "tokenTimings", v.tokenTimings);
    json::putOptional(j, "performanceMetrics", v.performanceMetrics);
    json::putOptional(j, "ctcDetectedTerms", v.ctcDetectedTerms);
    json::putOptional(j, "ctcAppliedTerms", v.ctcAppliedTerms);
    json::putOptional(j, "ctcReplacements", v.ctcReplacements);
}

void from_json(const nlohmann::json& j, ASRResult& v) {
    json::require(j, "text", v.text);
    json::require(j, "confidence", v.confidence);
    json::require(j, "duration", v.duration);
    json::require(j, "processingTime", v.processingTime);
    json::optional(j, "tokenTimings", v.tokenTimings);
    json::optional(j, "performanceMetrics", v.performanceMetrics);
    json::optional(j, "ctcDetectedTerms", v.ctcDetectedTerms);
    json::optional(j, "ctcAppliedTerms", v.ctcAppliedTerms);
    json::optional(j, "ctcReplacements", v.ctcReplacements);
}

ASRError ASRError::processingFailed(const std::string& m) {
    return ASRError(Code::processingFailed, "ASR processing failed: " + m, m);
}
ASRError ASRError::unsupportedPlatform(const std::string& m) { return ASRError(Code::unsupportedPlatform, m, m); }
ASRError ASRError::streamingConversionFailed(const std::string& d) {
    return ASRError(Code::streamingConversionFailed, "Streaming audio conversion failed: " + d, d);
}
ASRError ASRError::fileAccessFailed(const std::filesystem::path& file, const std::string& d) {
    return ASRError(Code::fileAccessFailed, "Failed to access audio file at " + file.string() + ": " + d, d);
}
ASRError ASRError::encoderInstantiationFailed(const std::string& m) {
    return ASRError(Code::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + m, m);
}
ASRError ASRError::notInitialized() {
    return ASRError(Code::notInitialized, "AsrManager not initialized. Call initialize() first.", {});
}
ASRError ASRError::invalidAudioData() {
    return ASRError(Code::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.", {});
}
ASRError ASRError::modelLoadFailed() {
    return ASRError(Code::modelLoadFailed, "Failed to load Parakeet CoreML models.", {});
}
ASRError ASRError::modelCompilationFailed() {
    return ASRError(Code::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.", {});
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::string open;
    double start = 0;
    double end = 0;
    auto flush = [&] {
        std::string trimmed(vd::text::trimBlanks(open));
        if (!trimmed.empty()) words.push_back(WordTiming{std::move(trimmed), start, end});
    };
    for (const auto& token : tokens) {
        const std::string& text = token.token;
        if (text.empty() || text == "<blank>" || text == "<pad>") continue;
        const bool marked = text.starts_with(ASRConstants::sentencePieceWordBoundary) || text.starts_with(" ");
        if (marked || open.empty()) {
            if (!open.empty()) flush();
            if (text.starts_with(ASRConstants::sentencePieceWordBoundary)) {
                open = text.substr(ASRConstants::sentencePieceWordBoundary.size());
            } else if (text.starts_with(" ")) {
                open = text.substr(1);
            } else {
                open = text;
            }
            start = token.startTime;
            end = token.endTime;
        } else {
            open += text;
            end = token.endTime;
        }
    }
    flush();
    return words;
}

}  // namespace vd::speech
