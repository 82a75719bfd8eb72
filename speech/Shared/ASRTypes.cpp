/*
 * Implements the transcription result's helpers, the JSON bindings of the result types, and the
 * merging of sub-word tokens into timed words. The merging is a single pass that keeps one open
 * word and emits it when the next one starts or the input ends.
 */
#include "speech/Shared/ASRTypes.hpp"

#include "platform/json/Json.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/ASRConstants.hpp"

namespace vd::speech {

// 10 s of audio handled in 0.5 s gives 20. A processing time of 0 yields infinity, or NaN when the
// duration is 0 as well.
float ASRResult::rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied,
                                   std::optional<std::vector<RescoringResult>> replacements) const {
    // Everything not replaced below is carried over, so the token timings and confidence still
    // describe the text before rescoring.
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    copy.ctcReplacements = std::move(replacements);
    return copy;
}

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

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::string open;
    double start = 0;
    double end = 0;
    // Reads the open word and its times by reference, so it must run before they are overwritten
    // for the next word. It does not clear `open`; the caller assigns it. A word of blanks alone
    // is dropped.
    auto flush = [&] {
        std::string trimmed(vd::text::trimBlanks(open));
        if (!trimmed.empty()) words.push_back(WordTiming{std::move(trimmed), start, end});
    };
    for (const auto& token : tokens) {
        const std::string& text = token.token;
        // A skipped token neither closes the open word nor moves its end time.
        if (text.empty() || text == "<blank>" || text == "<pad>") continue;
        const bool marked = text.starts_with(ASRConstants::sentencePieceWordBoundary) || text.starts_with(" ");
        // "▁hel" (0.0 to 0.2), "lo" (0.2 to 0.4), "▁you" (0.5 to 0.7) become "hello" (0.0 to 0.4)
        // and "you" (0.5 to 0.7). After a lone "▁" the open word is still empty, so the following
        // token sets the start time anew.
        if (marked || open.empty()) {
            if (!open.empty()) flush();
            if (text.starts_with(ASRConstants::sentencePieceWordBoundary)) {
                // The marker is three bytes long in UTF-8, so its own size is cut off rather than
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
            end = token.endTime;
        }
    }
    // No later marker closes the last word. Without usable tokens `open` is empty and nothing is
    // added.
    flush();
    return words;
}

}  // namespace vd::speech
