/*
 * Reduces a history of dictations to a few writing habits and words them for the cleaner's prompt
 * and for the user. from() keeps the non-blank texts of mode dictate, counts over them and turns
 * the counts into an average and yes/no habits. The two wording methods read just those fields, so
 * they give a default-built profile the same answer as one measured from no samples.
 */
#include "app/dictation/text/StyleProfile.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>

#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace {

constexpr int kMinimumSamples = 5;
constexpr const char* kCasualMarkers[] = {"'t", "'re", "'m", "'ll", "'ve", "gonna", "wanna", "yeah"};

// Counts runs of characters that are not white space, stepping by code point so that a surrogate
// pair is never split.
int wordCount(const std::string& text) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    int words = 0;
    bool inWord = false;
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        const bool space = u_isUWhiteSpace(s.char32At(i)) != 0;
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

// Looks for characters shown as emoji by default, so plain digits, which Unicode also lists as
// emoji, do not count.
bool hasEmojiPresentation(const std::string& text) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        if (u_hasBinaryProperty(s.char32At(i), UCHAR_EMOJI_PRESENTATION)) return true;
    }
    return false;
}

// One byte is enough: in UTF-8 an ASCII mark is never part of a longer character. A text ending in
// a closing quote or bracket does not count.
bool endsWithSentenceMark(const std::string& text) {
    const char last = text.empty() ? '\0' : text.back();
    return last == '.' || last == '!' || last == '?';
}

}  // namespace

StyleProfile StyleProfile::from(const std::vector<DictationEntry>& entries) {
    std::vector<std::string> samples;
    for (const auto& e : entries) {
        if (e.mode != DictationMode::dictate) continue;
        std::string t = vd::unicode::trimWhitespace(e.text);
        if (!t.empty()) samples.push_back(std::move(t));
    }
    StyleProfile p;
    p.dictationCount = static_cast<int>(samples.size());
    // Leaves before the divisions below, which need at least one sample.
    if (samples.empty()) return p;
    long words = 0;
    int punctuated = 0, casual = 0;
    for (const auto& s : samples) {
        words += wordCount(s);
        if (endsWithSentenceMark(s)) ++punctuated;
        if (hasEmojiPresentation(s)) p.usesEmoji = true;
        const std::string lower = vd::unicode::lowercased(s);
        for (const char* marker : kCasualMarkers) {
            if (lower.find(marker) != std::string::npos) {
                ++casual;
                // A sample counts once, however many markers it holds.
                break;
            }
        }
    }
    const double n = static_cast<double>(p.dictationCount);
    p.averageWords = static_cast<int>(std::round(static_cast<double>(words) / n));
    // Both shares must be exceeded, not just reached: of 8 samples, 4 punctuated or 2 casual are
    // not enough, 5 and 3 are.
    p.punctuated = punctuated / n > 0.5;
    p.casual = casual / n > 0.25;
    return p;
}

std::string StyleProfile::promptGuidance() const {
    if (dictationCount < kMinimumSamples) return "";
    return std::string("Match the writer's usual style: ") +
           (casual ? "casual, conversational tone" : "measured, professional tone") + "; roughly " +
           std::to_string(averageWords) + "-word sentences; " +
           (punctuated ? "end sentences with punctuation" : "keep punctuation light") + "; " +
           (usesEmoji ? "emoji are fine where natural" : "no emoji") + ".";
}

std::string StyleProfile::summary() const {
    if (dictationCount < kMinimumSamples)
        return "Still learning \u2014 dictate a few more times and your style shows up here.";
    std::string out = "Based on " + std::to_string(dictationCount) + " dictations: ";
    out += casual ? "casual tone" : "measured tone";
    out += " \u00B7 ~" + std::to_string(averageWords) + "-word sentences";
    out += punctuated ? " \u00B7 full punctuation" : " \u00B7 light punctuation";
    if (usesEmoji) out += " \u00B7 emoji";
    return out;
}

}  // namespace vd::app
