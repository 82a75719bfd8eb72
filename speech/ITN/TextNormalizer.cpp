/*
 * Wraps the C normalizer library so that callers see only C++ strings. Each call copies its text
 * to get a terminated C string, and taken() turns the library's answer into a string and frees it.
 * The sentence path does more: mask() swaps ambiguous words for placeholder characters, the
 * library runs on the masked text, and restore() puts the words back. When the library gives no
 * answer, the public normalizing members fall back to the caller's own text. Custom rules live in
 * the library, so instances share them.
 */
#include "speech/ITN/TextNormalizer.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include "platform/nl/WordTagger.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "textnorm/textnorm.h"

namespace vd::speech {
namespace {

const std::unordered_set<std::string_view>& ambiguousWords() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& words = *new const std::unordered_set<std::string_view>{
        "period", "dash", "colon", "pipe",   "slash",
        "dot",    "plus", "hash",  "percent"
    };
    return words;
}

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The library's answer as a string, released on every path; nullopt for NULL.
std::optional<std::string> taken(char* answer) {
    // Returns before the guard exists, so nemo_free_string is not called on NULL.
    if (answer == nullptr) return std::nullopt;
    // The destructor runs after the returned string has been built, and also when building it
    // throws, so the answer is freed exactly once.
    struct Release {
        char* p;
        ~Release() { nemo_free_string(p); }
    } release{answer};
    return std::string(answer);
}

struct Masked {
    std::string text;
    std::map<char32_t, std::string> words;  // placeholder -> the word it stands for
};

// Surrogates (0xD800 to 0xDFFF) and values above 0x10FFFF are no characters and have no valid
// UTF-8 form, so they cannot serve as placeholders.
bool isScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Splits the text at spaces and rebuilds it with placeholders. Without an ambiguous word the text
// comes back exactly as given; with one, the words are rejoined by single spaces, so runs of
// spaces shrink and leading or trailing ones go.
Masked mask(std::string_view text, const nl::WordTagger& tagger) {
    std::vector<std::string_view> words;
    // For "a dot", the first round takes "a" and moves to 2. The second finds no space, so the end
    // is 5, the word is "dot" and the next start, 6, ends the loop. Empty words between adjacent
    // spaces are skipped.
    for (std::size_t at = 0; at <= text.size();) {
        const auto space = std::min(text.find(' ', at), text.size());
        if (space > at) words.push_back(text.substr(at, space - at));
        at = space + 1;
    }
    // The whole word must match, whatever its case: "Period" does, "period," with its comma does
    // not.
    const auto ambiguous = [](std::string_view w) { return ambiguousWords().contains(vd::unicode::lowercased(w)); };
    if (std::none_of(words.begin(), words.end(), ambiguous)) return {std::string(text), {}};

    // Placeholders from the private-use area on, skipping any character the
    // text already holds, so that restoring never touches the user's own.
    std::u32string present;
    if (const auto decoded = vd::text::decodeUtf8(text, true)) present = *decoded;
    const auto inText = [&](char32_t c) { return present.find(c) != std::u32string::npos; };
    char32_t next = 0xE000;
    const auto advance = [&] {
        while (isScalar(next) && inText(next)) ++next;
    };
    advance();

    const auto tags = tagger.tag(text);
    Masked out;
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string piece(words[i]);
        // A text of one word is left to the library unmasked. Masking also stops once no usable
        // placeholder is left.
        if (ambiguous(words[i]) && words.size() > 1 && isScalar(next)) {
            const auto found = text.find(words[i]);
            if (found != std::string_view::npos) {
                const auto tag = std::find_if(tags.begin(), tags.end(),
                                              [&](const auto& t) { return t.begin <= found && found < t.end; });
                // A word that no tag covers counts as having no class and stays unmasked.
                const auto c = tag != tags.end() ? tag->wordClass : nl::WordClass::none;
                if (c == nl::WordClass::noun || c == nl::WordClass::verb || c == nl::WordClass::adjective ||
                    c == nl::WordClass::adverb) {
                    // Keeps the word as written, so its capitals return. Each masked word gets its
                    // own placeholder, which lets "Dot" and "dot" in one text be restored
                    // differently.
                    out.words.emplace(next, piece);
                    piece = vd::text::encodeUtf8(next);
                    ++next;
                    advance();
                }
            }
        }
        if (i > 0) joined.push_back(' ');
        joined += piece;
    }
    out.text = std::move(joined);
    return out;
}

// The order of replacement does not matter: placeholders are chosen from characters absent from
// the text, so a word put back does not contain another placeholder.
std::string restore(std::string text, const std::map<char32_t, std::string>& words) {
    for (const auto& [placeholder, word] : words)
        text = vd::text::replaceAll(text, vd::text::encodeUtf8(placeholder), word);
    return text;
}

}  // namespace

const TextNormalizer& TextNormalizer::shared() {
    static const auto& instance = *new const TextNormalizer(nl::wordNetTagger());
    return instance;
}

TextNormalizer::TextNormalizer(std::shared_ptr<const nl::WordTagger> tagger) : tagger_(std::move(tagger)) {}

std::string TextNormalizer::normalize(std::string_view text) const {
    if (holdsNul(text)) return std::string(text);
    const std::string copy(text);
    return taken(nemo_normalize(copy.c_str())).value_or(copy);
}

// The common path of the sentence members. It gives nullopt for a text holding a NUL and for a
// NULL answer, so that callers choose the fallback themselves. That fallback must be the original
// text, since the masked one holds placeholders.
std::optional<std::string> TextNormalizer::sentence(std::string_view text,
                                                    std::optional<std::uint32_t> maxSpanTokens) const {
    if (holdsNul(text)) return std::nullopt;
    const Masked masked = mask(text, *tagger_);
    const auto answer =
        taken(maxSpanTokens ? nemo_normalize_sentence_with_options(masked.text.c_str(), 0, *maxSpanTokens, 0)
                            : nemo_normalize_sentence(masked.text.c_str()));
    if (!answer) return std::nullopt;
    return restore(*answer, masked.words);
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
    return sentence(text, std::nullopt).value_or(std::string(text));
}

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
    return sentence(text, maxSpanTokens).value_or(std::string(text));
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
    const auto text = sentence(result.text, std::nullopt);
    // No answer and an unchanged text both return the input whole, performance metrics included.
    if (!text || *text == result.text) return result;
    ASRResult out;
    out.text = *text;
    out.confidence = result.confidence;
    out.duration = result.duration;
    out.processingTime = result.processingTime;
    out.tokenTimings = result.tokenTimings;
    out.performanceMetrics = std::nullopt;
    out.ctcDetectedTerms = result.ctcDetectedTerms;
    out.ctcAppliedTerms = result.ctcAppliedTerms;
    out.ctcReplacements = result.ctcReplacements;
    return out;
}

// The written-to-spoken members pass the text on without masking.
std::string TextNormalizer::tnNormalize(std::string_view text) const {
    if (holdsNul(text)) return std::string(text);
    const std::string copy(text);
    return taken(nemo_tn_normalize(copy.c_str())).value_or(copy);
}

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
    if (holdsNul(text)) return std::string(text);
    const std::string copy(text);
    return taken(nemo_tn_normalize_sentence(copy.c_str())).value_or(copy);
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
    if (holdsNul(spoken) || holdsNul(written)) return;
    // The temporary strings live until the call has returned, so both pointers stay valid
    // throughout it.
    nemo_add_rule(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
    if (holdsNul(spoken)) return false;
    return nemo_remove_rule(std::string(spoken).c_str()) != 0;
}

void TextNormalizer::clearRules() const { nemo_clear_rules(); }

std::size_t TextNormalizer::ruleCount() const { return static_cast<std::size_t>(nemo_rule_count()); }

std::optional<std::string> TextNormalizer::version() const {
    // This string is copied but not freed, unlike the answers that go through taken().
    const char* v = nemo_version();
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace vd::speech
