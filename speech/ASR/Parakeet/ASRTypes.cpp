/*
 * Clamps and copies recogniser settings, derives figures and copies from transcription results,
 * ties their fields to JSON keys, words the errors, and folds sub-word token timings into whole
 * words. Settings enter as ASRConfigParameters, are clamped in the ASRConfig constructor and leave
 * again through parameters(), so a configuration can be taken apart, altered and rebuilt. Error
 * factories pair a Code with the full text for what() and, where there is one, the bare payload
 * for message(). The functions work on their arguments or their own object; the one shared value
 * is the constant object behind defaultConfig().
 */
#include "speech/ASR/Parakeet/ASRTypes.hpp"

#include "platform/json/Json.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/ASRConstants.hpp"

#include <algorithm>
#include <cmath>

namespace vd::speech {

// The NaN test is needed because std::max(NaN, 0.5) compares false and returns its first argument,
// NaN, which would also make the configuration unequal to itself. A gap of 0.2 becomes 0.5, while
// 0.8 is kept.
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

// The values are already clamped, so passing them through the constructor again changes none of
// them. A new setting must be copied both here and in the constructor, or a rebuild silently falls
// back to its default.
ASRConfigParameters ASRConfig::parameters() const {
    ASRConfigParameters p;
    p.sampleRate = sampleRate;
    p.tdtConfig = tdtConfig;
    p.encoderHiddenSize = encoderHiddenSize;
    p.parallelChunkConcurrency = parallelChunkConcurrency;
    p.streamingEnabled = streamingEnabled;
    p.streamingThreshold = streamingThreshold;
    // Copies the optional itself, not melChunkContext(), so that "not set" stays distinct from an
    // explicit true.
    p.melChunkContext = melChunkContextOverride;
    p.dualDecodeArbitration = dualDecodeArbitration;
    p.seamGapRepair = seamGapRepair;
    p.seamGapRepairMinGapSeconds = seamGapRepairMinGapSeconds;
    p.seamTimingRealignment = seamTimingRealignment;
    return p;
}

const ASRConfig& ASRConfig::defaultConfig() {
    // Built on the first call and kept until the program ends, so the returned reference can be
    // held.
    static const ASRConfig value{ASRConfigParameters{}};
    return value;
}

// 10 s of audio processed in 0.5 s gives 20; above 1 is faster than real time. A processing time
// of 0 gives infinity, or NaN when the duration is 0 too.
float ASRResult::rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied,
                                   std::optional<std::vector<RescoringResult>> replacements) const {
    // Confidence, durations, token timings and metrics carry over as they are, so the timings
    // still spell the text from before rescoring.
    ASRResult copy = *this;
    copy.text = std::move(newText);
    // A nullopt argument clears its field; it does not mean "keep the old value".
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    copy.ctcReplacements = std::move(replacements);
    return copy;
}

// The strings are the JSON keys, independent of the C++ member names: changing one changes the
// data format, renaming a member does not.
VD_JSON_FIELDS(RescoringResult, json::field("originalWord", &RescoringResult::originalWord),
               json::field("originalScore", &RescoringResult::originalScore),
               json::field("replacementWord", &RescoringResult::replacementWord),
               json::field("replacementScore", &RescoringResult::replacementScore),
               json::field("shouldReplace", &RescoringResult::shouldReplace),
               json::field("reason", &RescoringResult::reason))

VD_JSON_FIELDS(TokenTiming, json::field("token", &TokenTiming::token), json::field("tokenId", &TokenTiming::tokenId),
               json::field("startTime", &TokenTiming::startTime), json::field("endTime", &TokenTiming::endTime),
               json::field("confidence", &TokenTiming::confidence))

VD_JSON_FIELDS(WordTiming, json::field("word", &WordTiming::word), json::field("startTime", &WordTiming::startTime),
               json::field("endTime", &WordTiming::endTime))

VD_JSON_FIELDS(ASRResult, json::field("text", &ASRResult::text), json::field("confidence", &ASRResult::confidence),
               json::field("duration", &ASRResult::duration), json::field("processingTime", &ASRResult::processingTime),
               json::field("tokenTimings", &ASRResult::tokenTimings),
               json::field("performanceMetrics", &ASRResult::performanceMetrics),
               json::field("ctcDetectedTerms", &ASRResult::ctcDetectedTerms),
               json::field("ctcAppliedTerms", &ASRResult::ctcAppliedTerms),
               json::field("ctcReplacements", &ASRResult::ctcReplacements))

ASRError ASRError::processingFailed(const std::string& m) {
    // The prefix goes into what() only; message() keeps the bare text, so it can be wrapped again
    // without repeating the prefix.
    return ASRError(Code::processingFailed, "ASR processing failed: " + m, m);
}
ASRError ASRError::unsupportedPlatform(const std::string& m) { return ASRError(Code::unsupportedPlatform, m, m); }
ASRError ASRError::streamingConversionFailed(const std::string& d) {
    return ASRError(Code::streamingConversionFailed, "Streaming audio conversion failed: " + d, d);
}
ASRError ASRError::fileAccessFailed(const std::filesystem::path& file, const std::string& d) {
    // The path appears in what() only; message() holds just the underlying description.
    return ASRError(Code::fileAccessFailed, "Failed to access audio file at " + file.string() + ": " + d, d);
}
ASRError ASRError::encoderInstantiationFailed(const std::string& m) {
    return ASRError(Code::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + m, m);
}
ASRError ASRError::notInitialized() {
    return ASRError(Code::notInitialized, "AsrManager not initialized. Call initialize() first.", {});
}
ASRError ASRError::invalidAudioData() {
    // 300 ms at 16 kHz is 4800 samples. Nothing here measures the audio; this only words the
    // refusal.
    return ASRError(Code::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.", {});
}
ASRError ASRError::modelLoadFailed() {
    return ASRError(Code::modelLoadFailed, "Failed to load Parakeet CoreML models.", {});
}
ASRError ASRError::modelCompilationFailed() {
    return ASRError(Code::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.", {});
}

// One pass in the order given, without sorting. "▁he" (0.0 to 0.1), "llo" (0.1 to 0.3), "▁world"
// (0.4 to 0.7) gives "hello" 0.0 to 0.3 and "world" 0.4 to 0.7.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::string open;
    double start = 0;
    double end = 0;
    // Leaves the open text in place; the loop overwrites it straight afterwards. A word made only
    // of blanks is dropped here.
    auto flush = [&] {
        std::string trimmed(vd::text::trimBlanks(open));
        if (!trimmed.empty()) words.push_back(WordTiming{std::move(trimmed), start, end});
    };
    for (const auto& token : tokens) {
        const std::string& text = token.token;
        // Skipped tokens neither close the open word nor move its end time.
        if (text.empty() || text == "<blank>" || text == "<pad>") continue;
        const bool marked = text.starts_with(ASRConstants::sentencePieceWordBoundary) || text.starts_with(" ");
        // The text is also empty after a bare "▁". With "▁" at 0.0 and then "a" at 0.2, the word
        // "a" starts at 0.2, not 0.0.
        if (marked || open.empty()) {
            if (!open.empty()) flush();
            if (text.starts_with(ASRConstants::sentencePieceWordBoundary)) {
                // The marker takes several bytes in UTF-8, so its own size is cut off rather than
                // one character.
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
            // Only the end moves; the start stays that of the token that opened the word.
            end = token.endTime;
        }
    }
    // The last word has no following marker to close it. With no tokens the open text is empty and
    // nothing is added.
    flush();
    return words;
}

}  // namespace vd::speech
