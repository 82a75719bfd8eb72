/*
 * Turns the service's event lines into typed events, builds the prompt that opens a conversation,
 * and finds the time citations in answers. One citation pattern drives the links, the settled
 * point of a growing answer, the first cited moment and the action item titles, so they agree on
 * what counts as a citation. Matches are counted in UTF-16 units while callers pass and receive
 * UTF-8, so results are converted back before they leave. Only the parser remembers anything
 * between calls, namely the last event name; the compiled patterns are shared and constant.
 */
#include "app/Meetings/Service/MeetingChat.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/text/IcuStrings.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::meetings {
namespace {

std::optional<std::string> stringAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool flagAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

using vd::unicode::icu_strings::fromUtf8;
using vd::unicode::icu_strings::toUtf8;

// Compiled once, on first use from any thread; matchers are made per call.
const icu::RegexPattern& compiled(const char* source) {
    // The pattern is never deleted: callers bind the reference to a function-level static, so it
    // has to live as long as the program.
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    icu::RegexPattern* pattern = icu::RegexPattern::compile(icu::UnicodeString(source, -1, US_INV), parseError, status);
    if (U_FAILURE(status) || pattern == nullptr) std::abort();  // the program's own pattern
    return *pattern;
}

const icu::RegexPattern& citationPattern() {
    // Group 1 (hours) is optional and group 3 needs exactly two digits: "[75:30]" and "[1:02:03]"
    // match, "[5:7]" does not. The brackets belong to the match, so whoever shows the text must
    // drop one unit at each end.
    static const icu::RegexPattern& pattern = compiled(R"(\[(?:(\d{1,2}):)?(\d{1,3}):(\d{2})\])");
    return pattern;
}

// The decimal value of a matched group of digits (any script's); 0 for a
// group that took no part in the match.
std::int64_t groupValue(icu::RegexMatcher& matcher, int group) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t start = matcher.start(group, status);
    if (U_FAILURE(status) || start < 0) return 0;
    const int32_t end = matcher.end(group, status);
    const icu::UnicodeString& input = matcher.input();
    std::int64_t value = 0;
    for (int32_t i = start; i < end;) {
        // ICU's \d also accepts digits outside ASCII, some of them two UTF-16 units long, hence
        // the step by code point and the lookup of the digit's value.
        const UChar32 c = input.char32At(i);
        value = value * 10 + std::max(0, u_charDigitValue(c));
        i += U16_LENGTH(c);
    }
    return value;
}

// Needs a matcher standing on a citation match. "[1:23]" has no hours group, so (0 * 60 + 1) * 60
// + 23 = 83 seconds, or 83,000 ms. Minutes may exceed 59: "[75:30]" gives 4,530,000.
std::int64_t matchedMs(icu::RegexMatcher& matcher) {
    const std::int64_t h = groupValue(matcher, 1), m = groupValue(matcher, 2), s = groupValue(matcher, 3);
    return ((h * 60 + m) * 60 + s) * 1000;
}

// Null when ICU cannot make a matcher. Each caller tests for that and falls back to the text
// without matches, so a failure here costs links or cuts but never the answer.
std::unique_ptr<icu::RegexMatcher> matcherOver(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status)) return nullptr;
    return matcher;
}

std::string utf8Range(const icu::UnicodeString& text, int32_t start, int32_t end) {
    return toUtf8(text.tempSubStringBetween(start, end));
}

// TEXT with every match of PATTERN replaced by REPLACEMENT (taken as is).
icu::UnicodeString replacedAll(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                               const icu::UnicodeString& replacement) {
    auto matcher = matcherOver(pattern, text);
    if (!matcher) return text;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = matcher->replaceAll(replacement, status);
    return U_FAILURE(status) ? text : out;
}

bool isTitleEdge(char32_t c) { return c == U' ' || c == U'-' || c == U'*' || c == U'\u2022' || c == U'\t'; }

}  // namespace

std::optional<MeetingChat::Event> MeetingChat::SSEParser::feed(std::string_view line) {
    constexpr std::string_view kEvent = "event:";
    constexpr std::string_view kData = "data:";
    // substr clamps the length, so a line shorter than the prefix, even an empty one, just
    // compares unequal.
    if (line.substr(0, kEvent.size()) == kEvent) {
        name_ = std::string(vd::text::trimSpacesAndTabs(line.substr(kEvent.size())));
        return std::nullopt;
    }
    if (line.substr(0, kData.size()) == kData) {
        // The event is built before the name is reset, because event() reads name_ through a view.
        // A data line with no name before it arrives as "message", which event() maps to
        // Kind::other.
        Event parsed = event(name_, vd::text::trimSpacesAndTabs(line.substr(kData.size())));
        name_ = "message";
        return parsed;
    }
    return std::nullopt;
}

MeetingChat::Event MeetingChat::event(std::string_view name, std::string_view data) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which is not an
    // object and so becomes {} on the next line. A broken "done" still ends as done with both
    // flags false, and a broken "text_delta" becomes an empty delta.
    auto parsed = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!parsed.is_object()) parsed = nlohmann::json::object();
    if (name == "text_delta") return Event::delta(stringAt(parsed, "content").value_or(""));
    if (name == "text_replace") return Event::replace(stringAt(parsed, "content").value_or(""));
    if (name == "error") {
        auto message = stringAt(parsed, "error");
        if (!message) message = stringAt(parsed, "message");
        return Event::failed(message.value_or("Vellumox AI stopped with an error."));
    }
    if (name == "done") return Event::done(flagAt(parsed, "paused"), flagAt(parsed, "rate_limited"));
    if (name == "pending_action") return Event::needsApproval();
    return Event::other();
}

std::string MeetingChat::firstQuestionPrompt(std::string_view question, const Meeting& meeting) {
    std::string notes = vd::unicode::trimWhitespace(meeting.notes);
    // Notes of nothing but white space count as none; the placeholder keeps the notes section from
    // standing empty in the prompt.
    if (notes.empty()) notes = "(none)";
    std::string prompt;
    prompt.reserve(question.size() + meeting.title.size() + notes.size() + meeting.transcript.size() + 512);
    prompt += question;
    prompt += "\n\n(About my meeting \u201C";
    prompt += meeting.title;
    prompt +=
        "\u201D. Answer from its notes and transcript below, and say who said it when that helps. Cite the moment "
        "for each claim exactly as the transcript stamps it, like [m:ss]. If the answer isn't in them, say so. "
        "Don't create or change anything in Vellumox.)\n\n--- MEETING NOTES ---\n";
    prompt += notes;
    prompt += "\n\n--- MEETING TRANSCRIPT (speech-to-text, speaker-labeled) ---\n";
    // Fewer bytes than the limit means fewer characters too: no count needed.
    if (meeting.transcript.size() <= promptTranscriptLimit ||
        vd::unicode::characterCount(meeting.transcript) <= promptTranscriptLimit) {
        prompt += meeting.transcript;
    } else {
        // The limit counts characters, not bytes: a transcript of 150,000 bytes but 100,000
        // characters goes in whole, while one of 130,000 ASCII letters keeps its first 120,000 and
        // gets the marker below.
        prompt += vd::unicode::firstCharacters(meeting.transcript, promptTranscriptLimit);
        prompt += "\n[The transcript was cut here; the meeting continued.]";
    }
    return prompt;
}

std::string MeetingChat::seekLink(std::int64_t ms) { return std::string(seekScheme) + ":" + std::to_string(ms); }

// Walks the citations from left to right, with cursor at the end of the last one. For "See [1:23]
// now" the match spans units 4 to 10: "See " is read as Markdown, "1:23" becomes a run linked to
// vellumox-seek:83000, and " now" is read after the loop. Emphasis opened before a citation
// therefore cannot close after it.
StyledText MeetingChat::linkingCitations(std::string_view answer) {
    const icu::UnicodeString text = fromUtf8(answer);
    auto matcher = matcherOver(citationPattern(), text);
    if (!matcher) return inlineMarkdown(answer);
    StyledText out;
    const auto append = [&out](StyledText part) {
        for (auto& run : part) {
            if (!out.empty() && out.back().sameStyle(run)) out.back().text += run.text;
            else out.push_back(std::move(run));
        }
    };
    int32_t cursor = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find()) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) break;
        append(inlineMarkdown(utf8Range(text, cursor, start)));
        StyledRun link;
        link.text = utf8Range(text, start + 1, end - 1);
        link.link = seekLink(matchedMs(*matcher));
        // Pushed directly rather than through append, which would merge two equal citations in a
        // row into one run.
        out.push_back(std::move(link));
        cursor = end;
    }
    append(inlineMarkdown(utf8Range(text, cursor, text.length())));
    return out;
}

// Works on the tail after FROM and returns an offset into the whole ANSWER. In "Yes [1:23] and
// then **bo" the citation ends at byte 10 and the last space at byte 20; nothing in " and then "
// is left open, so the result is 20 and only "**bo" has to be styled again.
std::size_t MeetingChat::settledEnd(std::string_view answer, std::size_t from) {
    // An offset past the end would make substr throw; clamped, it leaves an empty tail and the
    // result is the answer's size.
    from = std::min(from, answer.size());
    const std::string_view tail = answer.substr(from);
    const std::size_t lastBreak = tail.rfind('\n');
    const std::size_t lineStart = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
    // A finished citation ends a stretch for good: what follows it is read
    // on its own. Citations hold no line break, so each lies wholly before
    // or after the last line's start.
    std::size_t lastCitationEnd = 0, citationEndBeforeLine = 0;
    const icu::UnicodeString text = fromUtf8(tail);
    if (auto matcher = matcherOver(citationPattern(), text)) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t counted16 = 0;
        std::size_t countedBytes = 0;
        while (matcher->find()) {
            const int32_t end = matcher->end(status);
            if (U_FAILURE(status)) break;
            // Converts only the part since the previous match, turning UTF-16 ends into byte
            // offsets in one pass. In "é [1:23]" the match ends at unit 8 but at byte 9. The sum
            // is a valid offset only if the text survives the round trip through UTF-16 unchanged.
            countedBytes += utf8Range(text, counted16, end).size();
            counted16 = end;
            lastCitationEnd = countedBytes;
            if (countedBytes <= lineStart) citationEndBeforeLine = countedBytes;
        }
    }
    // Three candidates follow in turn, and a later one replaces an earlier one only if it lies
    // further on. If a citation ends after the last line's start, the line break need not be
    // tested.
    std::size_t settled = lastCitationEnd;
    if (lastBreak != std::string_view::npos && lineStart > lastCitationEnd &&
        inlineMarkdownSettled(tail.substr(citationEndBeforeLine, lineStart - citationEndBeforeLine)))
        settled = lineStart;
    // A line settles as it grows too, up to its last space or tab: an edge
    // of the text reads as white space, so what follows a space is read
    // alike whether the text before it is there or not. Citations hold no
    // white space, so the stretch runs from the last one.
    const std::size_t lastSpace = tail.find_last_of(" \t");
    // When the stretch up to the space is still open, the earlier point stands: "Done.\n**a b"
    // settles at 6, after the line break, because the "**" may yet close.
    if (lastSpace != std::string_view::npos && lastSpace + 1 > settled &&
        inlineMarkdownSettled(tail.substr(lastCitationEnd, lastSpace + 1 - lastCitationEnd)))
        settled = lastSpace + 1;
    return from + settled;
}

std::optional<std::int64_t> MeetingChat::firstCitationMs(std::string_view text) {
    // A matcher reads its input where it lies: the text outlives it.
    const icu::UnicodeString input = fromUtf8(text);
    auto matcher = matcherOver(citationPattern(), input);
    if (!matcher || !matcher->find()) return std::nullopt;
    return matchedMs(*matcher);
}

std::optional<double> MeetingChat::seekMs(std::string_view url) {
    const std::string prefix = std::string(seekScheme) + ":";
    if (!url.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = url.substr(prefix.size());
    // The character check keeps out words such as "inf" and "nan", which from_chars would accept
    // as numbers.
    if (rest.empty() || rest.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // The number must use up the whole rest, so "1-2" is refused. A sign or exponent is allowed:
    // "-5" gives -5 and "1.5e3" gives 1500.
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return value;
}

// Order matters: citations and doubled marks go first so that they cannot hide a line's edge or
// its sentence end. "- **Send the deck** [1:23]. Then call." becomes "- Send the deck . Then
// call.", loses its bullet, is cut at the full stop and trimmed to "Send the deck".
std::string MeetingChat::actionItemTitle(std::string_view answer) {
    // White space or the end must follow the mark, so "Ship v2.5 today. Then rest." is cut after
    // "today", not inside "v2.5".
    static const icu::RegexPattern& sentenceEnd = compiled(R"([.!?](\s|$))");
    static const icu::RegexPattern& whiteSpace = compiled(R"(\s+)");

    icu::UnicodeString text = replacedAll(citationPattern(), fromUtf8(answer), icu::UnicodeString());
    text.findAndReplace(u"**", u"").findAndReplace(u"__", u"");

    std::u32string line;
    // Splits by code point so that a bullet compares as one unit, then takes the first line with
    // anything left between its edges; blank lines and lone bullets are passed over.
    for (const std::u32string& piece : [&] {
             std::vector<std::u32string> pieces;
             std::u32string current;
             for (char32_t c : vd::text::codePoints(toUtf8(text))) {
                 if (c == U'\n') {
                     pieces.push_back(std::move(current));
                     current.clear();
                 } else {
                     current += c;
                 }
             }
             pieces.push_back(std::move(current));
             return pieces;
         }()) {
        std::size_t start = 0, end = piece.size();
        while (start < end && isTitleEdge(piece[start])) ++start;
        while (end > start && isTitleEdge(piece[end - 1])) --end;
        if (start < end) {
            line = piece.substr(start, end - start);
            break;
        }
    }
    if (line.empty()) return {};

    icu::UnicodeString title = fromUtf8(vd::text::encodeUtf8(line));
    if (auto matcher = matcherOver(sentenceEnd, title); matcher && matcher->find()) {
        UErrorCode status = U_ZERO_ERROR;
        // Cutting at the start of the match drops the closing mark too.
        const int32_t cut = matcher->start(status);
        if (U_SUCCESS(status)) title.truncate(cut);
    }
    title = replacedAll(whiteSpace, title, icu::UnicodeString(u" "));
    std::string out = vd::unicode::trimSpacesAndTabs(toUtf8(title));
    // 119 characters plus the ellipsis make exactly 120.
    if (vd::unicode::characterCount(out) > 120) out = vd::unicode::firstCharacters(out, 119) + "\u2026";
    return out;
}

}  // namespace vd::app::meetings
