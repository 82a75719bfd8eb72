/*
 * Proposes a meeting title from its topics or, if none is usable, from the words of its summary
 * and transcript. In the second case scan() runs over both texts and adds weighted counts to one
 * shared pair of tallies, top() picks the leaders, and suggest() joins at most one name and two
 * nouns. Too little evidence gives no title rather than a poor one. isDefault() stands apart and
 * tells whether a title is still a placeholder.
 */
#include "app/MeetingWorkspace/ReviewRules/MeetingTitleSuggestion.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/nl/WordTagger.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace::MeetingTitleSuggestion {
namespace {

constexpr std::size_t kMaxTitleCharacters = 64;
// Limits how much of a long transcript is tagged; words beyond it have no say in the title.
constexpr std::size_t kTranscriptCharacters = 20000;

// Words too common in talk to say what a meeting was about.
const std::unordered_set<std::string>& vague() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& words = *new const std::unordered_set<std::string>{
        "thing",      "things",  "time",  "way",       "people",   "lot",       "guy",     "guys",      "stuff",
        "kind",       "bit",     "today", "yesterday", "tomorrow", "week",      "day",     "something", "anything",
        "everything", "nothing", "yeah",  "okay",      "question", "point",     "part",    "meeting",   "call",
        "idea",       "right",   "one",   "sort",      "end",      "minute",    "minutes", "second",    "number",
        "fact",       "reason",  "case",  "problem",   "person",   "everybody", "anyone",  "someone",   "list",
        "note",       "notes",   "sense", "talk",      "while",    "place",     "work",    "year"};
    return words;
}

using Tally = std::map<std::string, int>;

struct Tallies {
    Tally names;  // as written
    Tally nouns;  // lower case
};

// Whether the word starting at BEGIN opens a sentence: only spaces lie
// between it and the start of the text or a sentence's end.
bool opensSentence(std::string_view text, std::size_t begin) {
    // Steps back over spaces only. In "Done. Budget next" the word "Budget" opens a sentence; in
    // "the Budget" it does not.
    std::size_t at = begin;
    while (at > 0 && text[at - 1] == ' ') --at;
    if (at == 0) return true;
    const char before = text[at - 1];
    return before == '.' || before == '?' || before == '!' || before == '\n';
}

// An empty word has no first code point and counts as not uppercase.
bool startsUppercase(std::string_view word) {
    const std::u32string points = vd::text::codePoints(vd::unicode::firstCharacters(word, 1));
    return !points.empty() && vd::unicode::isUppercaseLetter(points.front());
}

void scan(std::string_view text, int weight, const std::set<std::string>& excluded, const vd::nl::WordTagger& tagger,
          Tallies& tallies) {
    for (const vd::nl::TaggedWord& token : tagger.tag(text)) {
        // Token offsets are byte positions in the text. Empty or overlong ranges are skipped,
        // which keeps the substr below within bounds.
        if (token.end <= token.begin || token.end > text.size()) continue;
        const std::string word(text.substr(token.begin, token.end - token.begin));
        const std::string lower = vd::unicode::lowercased(word);
        if (vd::unicode::characterCount(lower) < 3) continue;
        // Tested before the tagger's name type, so part of an attendee's name is dropped even if
        // it was tagged as a place or an organisation.
        if (excluded.count(lower)) continue;
        if (token.name == vd::nl::NameType::personalName) continue;
        if (token.name == vd::nl::NameType::organizationName || token.name == vd::nl::NameType::placeName) {
            // Names keep their spelling, so "Paris" and "PARIS" are counted apart.
            tallies.names[word] += weight;
            continue;
        }
        // A capitalised word inside a sentence is a name the tagger did not
        // know, not a topic.
        if (startsUppercase(word) && !opensSentence(text, token.begin)) continue;
        if (token.wordClass != vd::nl::WordClass::noun) continue;
        if (vague().count(lower)) continue;
        // Topics are single words; a token that spans a space is passed over.
        if (word.find(' ') != std::string::npos) continue;
        // Counted in lower case, so "Budget" at the start of a sentence and "budget" within one
        // add up.
        tallies.nouns[lower] += weight;
    }
}

// The best COUNT words of TALLY with at least MINIMUM, highest first, then
// in code-point order.
std::vector<std::string> top(const Tally& tally, std::size_t count, int minimum) {
    // With budget 6, hiring 6 and rent 4, a count of 2 and a minimum of 3, the result is budget,
    // then hiring.
    std::vector<std::pair<std::string, int>> entries;
    for (const auto& [word, sum] : tally) {
        if (sum >= minimum) entries.emplace_back(word, sum);
    }
    // UTF-8 byte order is code-point order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < entries.size() && i < count; ++i) out.push_back(entries[i].first);
    return out;
}

std::optional<std::string> fromTopics(const std::vector<std::string>& topics) {
    std::vector<std::string> kept;
    for (const auto& topic : topics) {
        std::string trimmed = vd::unicode::trimSpacesAndTabs(topic);
        if (!trimmed.empty()) kept.push_back(std::move(trimmed));
    }
    if (kept.empty()) return std::nullopt;
    // Only the first two topics that are not blank are used.
    std::string title = kept.size() == 1 ? kept[0] : kept[0] + " & " + kept[1];
    if (vd::unicode::characterCount(title) <= kMaxTitleCharacters) return title;
    // The ellipsis takes one of the 64 characters, so a title of 70 is cut to 63 and ends at
    // exactly 64.
    return vd::unicode::firstCharacters(title, kMaxTitleCharacters - 1) + "\u2026";
}

}  // namespace

std::optional<std::string> suggest(const std::vector<std::string>& topics, const std::string& summary,
                                   const std::string& transcript, const std::vector<std::string>& people,
                                   const vd::nl::WordTagger& tagger) {
    // One usable topic settles the title, and neither text is scanned.
    if (auto title = fromTopics(topics)) return title;

    std::set<std::string> excluded = {"you"};
    for (const auto& person : people) {
        // Splits a person's name at spaces and excludes the parts singly, since tokens are
        // compared one at a time: "Ana Silva" excludes "ana" and "silva".
        const std::string lower = vd::unicode::lowercased(person);
        std::size_t at = 0;
        while (at <= lower.size()) {
            std::size_t space = lower.find(' ', at);
            if (space == std::string::npos) space = lower.size();
            // Doubled, leading or trailing spaces give an empty piece, which is not added.
            if (space > at) excluded.insert(lower.substr(at, space - at));
            at = space + 1;
        }
    }

    Tallies tallies;
    // A word in the summary weighs as much as three in the transcript. One mention here is enough
    // for either minimum below, while the transcript alone needs two mentions of a name or three
    // of a noun.
    scan(summary, 3, excluded, tagger, tallies);
    scan(vd::unicode::firstCharacters(transcript, kTranscriptCharacters), 1, excluded, tagger, tallies);

    const std::vector<std::string> names = top(tallies.names, 1, 2);
    std::vector<std::string> nouns = top(tallies.nouns, 2, 3);
    const std::optional<std::string> name = names.empty() ? std::nullopt : std::optional(names.front());
    if (name) {
        const std::string lowerName = vd::unicode::lowercased(*name);
        // Avoids repeating the name: "Budget Office" removes the noun "budget". The noun is
        // matched as a substring, so it may also sit inside a longer word.
        std::erase_if(nouns, [&](const std::string& noun) { return lowerName.find(noun) != std::string::npos; });
    }
    if (!name && nouns.empty()) return std::nullopt;

    std::string joined;
    for (const auto& noun : nouns) {
        if (!joined.empty()) joined += " and ";
        joined += noun;
    }
    if (!name) {
        // The first character may take several bytes, so the rest is cut at its byte length.
        // "budget and hiring" becomes "Budget and hiring".
        const std::string first = vd::unicode::firstCharacters(joined, 1);
        return vd::unicode::uppercased(first) + joined.substr(first.size());
    }
    // The name "Paris" with those nouns gives "Paris: budget and hiring"; without nouns the name
    // stands alone.
    return nouns.empty() ? *name : *name + ": " + joined;
}

// A blank title counts as a default, and so does whatever follows the "Meeting — " prefix; the
// comparison is case-sensitive.
bool isDefault(const std::string& title) {
    const std::string trimmed = vd::unicode::trimSpacesAndTabs(title);
    return trimmed.empty() || trimmed.starts_with("Meeting \u2014 ") || trimmed == "Untitled meeting";
}

}  // namespace vd::app::workspace::MeetingTitleSuggestion
