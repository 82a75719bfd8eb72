/*
 * Replaces each SSML element that the tag parser finds and copies the text around them unchanged.
 * process() first counts the words before each phoneme element, then builds one replacement per
 * tag and an override per phoneme, and last splices the replacements into the text. The parser
 * lists tags from the last to the first, and the indexing in every step depends on that order.
 */
#include "speech/TTS/SSML/SSMLProcessor.hpp"

#include <algorithm>
#include <variant>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "speech/TTS/SSML/SSMLTagParser.hpp"
#include "speech/TTS/SSML/SayAsInterpreter.hpp"
#include "speech/TTS/SSML/TextUnits.hpp"

namespace vd::speech::SSMLProcessor {

namespace {

// Apostrophes and primes that belong to a word ("don't", "rock'n'roll").
bool isPhoneticApostrophe(std::string_view character) {
    for (const std::string_view mark : {"'", "\u02BC", "\u201B", "\u2035", "\u2032"}) {
        if (character == mark) return true;
    }
    return false;
}

// One emoji scalar anywhere in the character is enough, so later scalars are looked at too; bytes
// that do not decode end the search with false.
bool hasEmojiScalar(std::string_view character) {
    for (std::size_t at = 0; at < character.size();) {
        const auto decoded = vd::text::codePointAt(character, at);
        if (!decoded) return false;
        if (vd::unicode::hasEmojiProperty(decoded->first)) return true;
        at += decoded->second;
    }
    return false;
}

bool isWordCharacter(std::string_view character) {
    const char32_t first = TextUnits::firstScalar(character);
    return vd::unicode::isAlphabetic(first) || vd::unicode::isNumeric(first) || isPhoneticApostrophe(character) ||
           hasEmojiScalar(character);
}

// For each position of POSITIONS (ascending), the number of words of TEXT
// before it: a run of word characters counts once a character that is no
// word character follows it; a run that reaches the position does not.
std::vector<int> wordsBefore(std::string_view text, const std::vector<std::size_t>& positions) {
    std::vector<int> counts;
    counts.reserve(positions.size());
    if (positions.empty()) return counts;
    // POSITIONS ascends, so nothing from its last entry on can change a count and the scan stops
    // there.
    const std::string_view prefix = text.substr(0, positions.back());
    const auto starts = TextUnits::characterStarts(prefix);
    int words = 0;
    bool inWord = false;
    std::size_t next = 0;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        // Positions are settled before the character at this start is examined, so that character
        // cannot add to their count. The loop allows several positions to fall due at one start.
        while (next < positions.size() && positions[next] <= starts[i]) {
            counts.push_back(words);
            ++next;
        }
        const bool word = isWordCharacter(prefix.substr(starts[i], starts[i + 1] - starts[i]));
        if (!word && inWord) ++words;
        inWord = word;
    }
    // The last position is the end of the prefix, where no character starts, so it is settled
    // here. For "Hi there " the count is 2; for "Hi there" it is 1, as the second word is still
    // open.
    while (next < positions.size()) {
        counts.push_back(words);
        ++next;
    }
    return counts;
}

std::vector<std::string> tokenizePhonemes(std::string_view ph) {
    const std::string_view trimmed = vd::text::trimBlanks(ph);
    // Without an inner space the whole value is one token, so an empty PH gives one empty token
    // rather than none.
    if (trimmed.find(' ') == std::string_view::npos) return {std::string(trimmed)};
    std::vector<std::string> tokens;
    for (const std::string_view piece : TextUnits::splitAtSpaces(trimmed)) tokens.emplace_back(piece);
    return tokens;
}

std::vector<std::string> scalarTokens(std::string_view ph) {
    std::vector<std::string> tokens;
    // PH is neither trimmed nor split here, so a space is a token of its own: "a b" gives "a", " "
    // and "b".
    const auto starts = TextUnits::scalarStarts(ph);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i)
        tokens.emplace_back(ph.substr(starts[i], starts[i + 1] - starts[i]));
    return tokens;
}

}  // namespace

SSMLProcessingResult process(std::string_view text) {
    SSMLProcessingResult result{std::string(text), {}};
    if (text.find('<') == std::string_view::npos) return result;
    // The parser's order: the element that starts last first.
    const std::vector<SSMLParsedTag> tags = SSMLTagParser::parse(text);
    if (tags.empty()) return result;

    std::vector<std::size_t> phonemeStarts;
    // Walked backwards to give wordsBefore() the ascending positions it needs.
    for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) {
        if (std::holds_alternative<SSMLParsedTag::Phoneme>(tag->type)) phonemeStarts.push_back(tag->begin);
    }
    // Counted on the text as written: the words before an element are the
    // input's, whatever the elements before it become.
    const std::vector<int> counts = wordsBefore(text, phonemeStarts);

    std::vector<std::string> replacements(tags.size());
    // Starts one past the end and steps down at each phoneme, because tags run from last to first
    // while counts run from first to last.
    std::size_t phonemeIndex = phonemeStarts.size();
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const SSMLParsedTag& tag = tags[i];
        if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            replacements[i] = sub->alias;
        } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            replacements[i] = SayAsInterpreter::interpret(
                sayAs->content, sayAs->interpretAs,
                sayAs->format ? std::optional<std::string_view>(*sayAs->format) : std::nullopt);
        } else {
            // With the other two types ruled out this must be a phoneme; a fourth type in the
            // variant would make std::get throw here.
            const auto& phoneme = std::get<SSMLParsedTag::Phoneme>(tag.type);
            replacements[i] = phoneme.content;
            result.phoneticOverrides.push_back(TtsPhoneticOverride{counts[--phonemeIndex], tokenizePhonemes(phoneme.ph),
                                                                   scalarTokens(phoneme.ph), phoneme.ph,
                                                                   std::string(vd::text::trimBlanks(phoneme.content))});
        }
    }
    // Overrides were added last element first, and the stable sort keeps that order among equals.
    // Elements A, B, C with counts 0, 2, 2 are added as C, B, A and end as A, C, B.
    std::stable_sort(
        result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
        [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });

    // Assembled from the start; the elements never overlap, as an inner
    // text holds no "<" and an attribute text no ">".
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    // Counts down to 0 without wrapping the unsigned index, which visits the elements in text
    // order.
    for (std::size_t i = tags.size(); i-- > 0;) {
        const SSMLParsedTag& tag = tags[i];
        // An element starting inside text already consumed is passed over; otherwise tag.begin -
        // copied would wrap round to a huge length.
        if (tag.begin < copied) continue;
        out.append(text.substr(copied, tag.begin - copied));
        out += replacements[i];
        copied = tag.end;
    }
    out.append(text.substr(copied));
    result.text = std::move(out);
    return result;
}

}  // namespace vd::speech::SSMLProcessor
