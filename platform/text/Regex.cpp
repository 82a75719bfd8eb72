/*
 * Runs ICU regular expressions, which work on UTF-16, over text that callers hold as UTF-8. The
 * constructor compiles the pattern once; a matching call converts its text, makes a matcher of its
 * own from the compiled pattern and runs it. forEachMatch also turns the matcher's UTF-16
 * positions into byte ranges through a table built during the conversion, and matches, firstMatch
 * and contains are built on it. matchesWhole and replaceAll drive a matcher directly, since they
 * need no ranges. A match that exceeds the time limit leaves as a RegexError with its own code.
 */
#include "platform/text/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "platform/text/IcuStrings.hpp"
#include "platform/text/Text.hpp"

namespace vd::text {

namespace {

// TEXT as UTF-16 with, for every UTF-16 index (and the end), the byte
// offset in TEXT where that unit's character begins. Malformed sequences
// become U+FFFD, one per maximal ill-formed part, as ICU's own conversion
// does.
struct Utf16Text {
    icu::UnicodeString units;
    std::vector<std::size_t> byteAt;
};

// For "aé😀" (1, 2 and 4 bytes) the units are a, é and a surrogate pair, and byteAt is {0, 1, 3, 3,
// 7}. A match on units 2 to 4 then covers bytes 3 to 7.
Utf16Text toUtf16(std::string_view text) {
    Utf16Text out;
    out.byteAt.reserve(text.size() + 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;
        out.units.append(c);
        out.byteAt.push_back(static_cast<std::size_t>(start));
        // A character above U+FFFF takes two units, so it needs two entries; with one, every later
        // index would be off by one.
        if (U16_LENGTH(c) == 2) out.byteAt.push_back(static_cast<std::size_t>(start));
    }
    // A match may end at the end of the text, so that index needs an entry too; for empty text it
    // is the only one.
    out.byteAt.push_back(text.size());
    return out;
}

std::string describe(UErrorCode status) { return u_errorName(status); }

// A pattern as messages quote it: a pattern read from a file may be of any
// length, a message stays short.
std::string shown(const std::string& pattern) { return excerpt(pattern, 256); }

}  // namespace

// The compiled pattern is only read after construction, which lets threads share it. The state
// that changes while matching sits in the matchers, and each call makes its own.
struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> compiled;
    std::int32_t timeLimit = 0;
    std::size_t groupCount = 0;

    // The matcher refers to INPUT instead of copying it, so INPUT must outlive the result; callers
    // keep it in a named local declared before the matcher. The time limit belongs to a matcher,
    // not to the pattern, and is therefore set again on each new one.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input, const std::string& pattern) const {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(compiled->matcher(input, status));
        if (U_SUCCESS(status) && timeLimit > 0) m->setTimeLimit(timeLimit, status);
        if (U_FAILURE(status) || !m)
            throw RegexError(RegexErrorCode::failed, "Couldn't match the pattern " + pattern + ": " + describe(status));
        return m;
    }
};

std::string_view Regex::Match::text(std::size_t group) const {
    // A group number past the end also gives an empty view here, whereas operator[] throws for it.
    // The view points into the text that was matched, which must still be alive.
    if (!matched(group)) return {};
    return source.substr(groups[group].byteBegin, groups[group].byteLength());
}

Regex::Regex(std::string_view pattern, Options options) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options.allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    impl_->compiled.reset(icu::RegexPattern::compile(unicode::icu_strings::fromUtf8(pattern), flags, where, status));
    if (U_FAILURE(status) || !impl_->compiled) {
        throw RegexError(RegexErrorCode::invalidPattern, "Invalid regular expression " + shown(pattern_) + ": " +
                                                             describe(status) + " at offset " +
                                                             std::to_string(where.offset));
    }
    // A negative limit counts as none, like 0.
    impl_->timeLimit = options.timeLimit > 0 ? options.timeLimit : 0;
    // The group count is a property of the pattern; any matcher tells it.
    const icu::UnicodeString empty;
    impl_->groupCount = static_cast<std::size_t>(impl_->matcher(empty, pattern_)->groupCount());
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it. A
// moved-from Regex has no Impl and must not be matched with until it is assigned again.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::captureGroupCount() const noexcept { return impl_->groupCount; }

void Regex::forEachMatch(std::string_view text, const std::function<bool(const Match&)>& visit) const {
    const Utf16Text input = toUtf16(text);
    auto m = impl_->matcher(input.units, pattern_);
    UErrorCode status = U_ZERO_ERROR;
    // One Match is refilled for each visit, so a visitor that wants to keep it must copy it. Even
    // a copy only views TEXT through `source`.
    Match match;
    match.source = text;
    match.groups.resize(impl_->groupCount + 1);
    while (m->find(status)) {
        if (U_FAILURE(status)) break;
        for (std::size_t g = 0; g <= impl_->groupCount; ++g) {
            const auto group = static_cast<int32_t>(g);
            const int32_t begin = m->start(group, status);
            const int32_t end = m->end(group, status);
            Group& out = match.groups[g];
            if (U_FAILURE(status) || begin < 0 || end < begin) {
                // The slot may still hold the previous match's range, so it is cleared. For the
                // pattern "(a)|b" on "ab", group 1 is set in the first match and must read as
                // unmatched in the second.
                out = Group{};
                // An error left in `status` would make the next find return false at once and end
                // the loop early.
                status = U_ZERO_ERROR;
                continue;
            }
            out.matched = true;
            out.utf16Begin = static_cast<std::size_t>(begin);
            out.utf16End = static_cast<std::size_t>(end);
            out.byteBegin = input.byteAt[out.utf16Begin];
            out.byteEnd = input.byteAt[out.utf16End];
        }
        if (!visit(match)) return;
    }
    // find returns false both at the end of the text and on an error; only the status tells them
    // apart. A visitor that stops early returns before this point.
    if (status == U_REGEX_TIME_OUT)
        throw RegexError(RegexErrorCode::timeOut, "The pattern " + shown(pattern_) + " took too long to match");
    if (U_FAILURE(status))
        throw RegexError(RegexErrorCode::failed,
                         "Couldn't match the pattern " + shown(pattern_) + ": " + describe(status));
}

// The results view TEXT, so they are valid only as long as its bytes are.
std::vector<Regex::Match> Regex::matches(std::string_view text) const {
    std::vector<Match> out;
    forEachMatch(text, [&](const Match& match) {
        out.push_back(match);
        return true;
    });
    return out;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
    std::optional<Match> out;
    forEachMatch(text, [&](const Match& match) {
        out = match;
        return false;
    });
    return out;
}

bool Regex::contains(std::string_view text) const { return firstMatch(text).has_value(); }

bool Regex::matchesWhole(std::string_view text) const {
    const Utf16Text input = toUtf16(text);
    auto m = impl_->matcher(input.units, pattern_);
    UErrorCode status = U_ZERO_ERROR;
    // matches tries alternatives until one reaches the end of the text: "a|ab" matches all of
    // "ab", although the first match found by searching is just "a".
    const bool whole = m->matches(status);
    if (status == U_REGEX_TIME_OUT)
        throw RegexError(RegexErrorCode::timeOut, "The pattern " + shown(pattern_) + " took too long to match");
    // A matcher error other than a time-out gives false here instead of an exception.
    return U_SUCCESS(status) && whole;
}

// The result is converted back from UTF-16, so malformed bytes in TEXT come out as U+FFFD even
// where nothing matched. A template that names a group the pattern lacks ends in RegexError
// failed.
std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
    const Utf16Text input = toUtf16(text);
    auto m = impl_->matcher(input.units, pattern_);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = m->replaceAll(unicode::icu_strings::fromUtf8(replacementTemplate), status);
    if (status == U_REGEX_TIME_OUT)
        throw RegexError(RegexErrorCode::timeOut, "The pattern " + shown(pattern_) + " took too long to match");
    if (U_FAILURE(status))
        throw RegexError(RegexErrorCode::failed,
                         "Couldn't replace with the pattern " + shown(pattern_) + ": " + describe(status));
    return unicode::icu_strings::toUtf8(out);
}

}  // namespace vd::text
