/*
 * Splits a spoken request into kind, project and title by trying regular expressions in a fixed
 * order. A project followed by a lead-in word such as "called" settles both fields at once;
 * otherwise a project at the end is cut off, then the opening verb phrase, then the lead-in, and
 * what is left is the title. A pattern that fails to compile or run counts as no match, so parsing
 * carries on with the text as it stands.
 */
#include "app/dictation/text/CommandParser.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>

#include "platform/text/Text.hpp"

namespace vd::app {
namespace {

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

// The patterns, as ICU regular expressions.
constexpr const char* kTicketTest = R"(\bticket(s)?\b)";
// The project is one to four words, matched lazily so that it stops at the first lead-in that lets
// the rest match. "in the SUP project called login is broken" gives "SUP" and "login is broken".
constexpr const char* kProjectThenTitle =
    R"((?i)\bin\s+(?:the\s+)?([A-Za-z0-9][A-Za-z0-9\-]*(?:\s+[A-Za-z0-9\-]+){0,3}?)(?:\s+project)?\s*(?:to|called|named|titled|:)\s+(.+)$)";
constexpr const char* kTrailingProject =
    R"((?i)\bin\s+(?:the\s+)?([A-Za-z0-9][A-Za-z0-9\-]*(?:\s+[A-Za-z0-9\-]+){0,3}?)(?:\s+project)?\s*[.!]?$)";
// The same shape as kTrailingProject plus the blanks before it. The two must change together, or
// the text removed would differ from the project captured.
constexpr const char* kTrailingProjectClause =
    R"((?i)\s*\bin\s+(?:the\s+)?[A-Za-z0-9][A-Za-z0-9\-]*(?:\s+[A-Za-z0-9\-]+){0,3}?(?:\s+project)?\s*[.!]?$)";
// Everything but the noun is optional; without "task" or "ticket" near the start nothing is
// removed.
constexpr const char* kVerbPrefix =
    R"((?i)^\s*(please\s+)?(create|make|add|new|open|start|log)?\s*(a|an)?\s*(task|ticket)s?\b)";
constexpr const char* kTitleLeadIn = R"((?i)^\s*(called|named|titled|to|for|:)\s+)";

// The matcher keeps a reference to TEXT, not a copy, so TEXT must outlive it and stay unchanged
// while it is in use. Gives null when the pattern does not compile.
std::unique_ptr<RegexMatcher> matcher(const char* pattern, const UnicodeString& text, uint32_t flags = 0) {
    UErrorCode status = U_ZERO_ERROR;
    auto m = std::make_unique<RegexMatcher>(UnicodeString::fromUTF8(pattern), text, flags, status);
    if (U_FAILURE(status)) return nullptr;
    return m;
}

// The first match's groups 1..GROUPS (an unmatched group gives an empty
// string; the second is empty when one group is wanted), or none.
std::optional<std::pair<UnicodeString, UnicodeString>> firstMatch(const UnicodeString& text, const char* pattern,
                                                                  int groups) {
    auto m = matcher(pattern, text);
    if (!m) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (!m->find(0, status) || U_FAILURE(status)) return std::nullopt;
    if (m->groupCount() < groups) return std::nullopt;
    auto group = [&](int i) {
        UErrorCode st = U_ZERO_ERROR;
        // ICU reports start -1 for a group that took no part in the match.
        if (m->start(i, st) < 0 || U_FAILURE(st)) return UnicodeString();
        return m->group(i, st);
    };
    std::pair<UnicodeString, UnicodeString> out;
    out.first = group(1);
    if (groups >= 2) out.second = group(2);
    return out;
}

// TEXT without the first match of PATTERN (unchanged when none).
UnicodeString removeFirst(const UnicodeString& text, const char* pattern) {
    auto m = matcher(pattern, text);
    if (!m) return text;
    UErrorCode status = U_ZERO_ERROR;
    if (!m->find(0, status) || U_FAILURE(status)) return text;
    const int32_t start = m->start(status);
    const int32_t end = m->end(status);
    if (U_FAILURE(status)) return text;
    UnicodeString out(text, 0, start);
    out.append(text, end, text.length() - end);
    return out;
}

// "!" and "?" are not in the list, so a title keeps them: "why is login broken?" stays a question.
bool isCleanTrimmed(char16_t c) {
    switch (c) {
        case u' ':
        case u'\t':
        case u'\n':
        case u'.':
        case u',':
        case u':':
        case u';':
        case u'"':
        case u'\'': return true;
        default: return false;
    }
}

// Strips blanks and the punctuation around a spoken fragment, then
// collapses every run of white space to one space.
UnicodeString clean(const UnicodeString& text) {
    // Going by UTF-16 unit cannot split a surrogate pair, as the trimmed characters are all ASCII.
    // Text made only of them comes out empty.
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && isCleanTrimmed(text.charAt(start))) ++start;
    while (end > start && isCleanTrimmed(text.charAt(end - 1))) --end;
    UnicodeString trimmed(text, start, end - start);
    auto m = matcher(R"(\s+)", trimmed);
    if (!m) return trimmed;
    UErrorCode status = U_ZERO_ERROR;
    UnicodeString out = m->replaceAll(UnicodeString(u" "), status);
    return U_FAILURE(status) ? trimmed : out;
}

std::string utf8(const UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

const char* kindName(ParsedCommand::Kind kind) { return kind == ParsedCommand::Kind::ticket ? "ticket" : "task"; }

ParsedCommand CommandParser::parse(const std::string& input) {
    UnicodeString text = UnicodeString::fromUTF8(std::string(vd::text::trimWhitespace(input)));
    ParsedCommand result;

    // The whole request is searched, title included; "tickets" counts, "ticketing" does not.
    // Without a match the kind stays task.
    if (auto m = matcher(kTicketTest, text, UREGEX_CASE_INSENSITIVE)) {
        UErrorCode status = U_ZERO_ERROR;
        if (m->find(0, status) && U_SUCCESS(status)) result.kind = ParsedCommand::Kind::ticket;
    }

    // Must come before the trailing form, which would take all of "SUP called login broken" as a
    // four-word project at the end.
    if (auto both = firstMatch(text, kProjectThenTitle, 2)) {
        result.project = utf8(clean(both->first));
        result.title = utf8(clean(both->second));
        return result;
    }

    if (auto trailing = firstMatch(text, kTrailingProject, 1)) {
        result.project = utf8(clean(trailing->first));
        // "create a ticket to fix login in SUP" becomes "create a ticket to fix login" here, " to
        // fix login" after the verb step and "fix login" after the lead-in step. The lead-in
        // pattern is anchored at the start, so the verb phrase has to go first.
        text = removeFirst(text, kTrailingProjectClause);
    }
    text = removeFirst(text, kVerbPrefix);
    text = removeFirst(text, kTitleLeadIn);
    result.title = utf8(clean(text));
    return result;
}

}  // namespace vd::app
