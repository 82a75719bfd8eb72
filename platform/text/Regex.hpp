#pragma once

// A regular expression in ICU's syntax, compiled once and shared: every
// match of a UTF-8 text with its capture groups, each range given both in
// UTF-16 units (what the patterns' authors count in) and in UTF-8 bytes of
// the text handed in. ICU stays in Regex.cpp.
//
// A Regex is immutable after construction; any number of threads may match
// with one at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vd::text {

enum class RegexErrorCode {
    invalidPattern,  // the pattern does not compile
    timeOut,         // a match took longer than the time limit
    failed,          // any other failure of the matcher
};

class RegexError : public std::runtime_error {
public:
    RegexError(RegexErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    RegexErrorCode code() const noexcept { return code_; }

private:
    RegexErrorCode code_;
};

class Regex {
public:
    struct Options {
        bool caseInsensitive = false;
        // "^" and "$" match at line ends too.
        bool multiline = false;
        // "." matches line terminators too.
        bool dotMatchesLineSeparators = false;
        // White space and "#" comments in the pattern are ignored.
        bool allowCommentsAndWhitespace = false;
        // Bound on one match attempt, in ICU's steps of the match engine
        // (roughly milliseconds); 0 for none. A match that runs over throws
        // RegexError timeOut.
        std::int32_t timeLimit = 0;

        static Options defaults() { return {}; }
    };

    // One capture group of a match; a group that took no part in the match
    // has `matched` false and empty ranges at 0.
    struct Group {
        bool matched = false;
        std::size_t utf16Begin = 0;
        std::size_t utf16End = 0;
        std::size_t byteBegin = 0;
        std::size_t byteEnd = 0;

        std::size_t utf16Length() const noexcept { return utf16End - utf16Begin; }
        std::size_t byteLength() const noexcept { return byteEnd - byteBegin; }
    };

    // Group 0 is the whole match; groups 1… the pattern's capture groups.
    struct Match {
        std::vector<Group> groups;
        std::string_view source;  // the matched text, as handed in

        const Group& operator[](std::size_t group) const { return groups.at(group); }
        // The bytes of GROUP in the source text; empty when it did not take
        // part.
        std::string_view text(std::size_t group = 0) const;
        bool matched(std::size_t group) const { return group < groups.size() && groups[group].matched; }
    };

    // Throws RegexError invalidPattern naming the pattern and ICU's reason.
    explicit Regex(std::string_view pattern, Options options = Options::defaults());
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    const std::string& pattern() const noexcept { return pattern_; }
    std::size_t captureGroupCount() const noexcept;

    // Every non-overlapping match, left to right. Text that is not valid
    // UTF-8 is matched with each malformed sequence read as U+FFFD; the byte
    // ranges still point into the text as handed in.
    std::vector<Match> matches(std::string_view text) const;
    // The matches one by one, until VISIT returns false.
    void forEachMatch(std::string_view text, const std::function<bool(const Match&)>& visit) const;
    std::optional<Match> firstMatch(std::string_view text) const;
    // Whether the pattern matches somewhere in TEXT / all of TEXT.
    bool contains(std::string_view text) const;
    bool matchesWhole(std::string_view text) const;

    // TEXT with every match replaced by TEMPLATE, in ICU's template syntax
    // ("$1" is group 1, "\$" a dollar sign).
    std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;

private:
    struct Impl;
    std::string pattern_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::text
