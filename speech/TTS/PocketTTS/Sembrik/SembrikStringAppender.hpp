#pragma once

// The growing output of the Sembrik character pass (and of the symbol
// reader). Pushing "." or "," first drops the white space and loose
// punctuation before it, so "Hello ." becomes "Hello." and "Wow!." "Wow.";
// a word pushed with pushWord never touches its neighbours.

#include <string>
#include <string_view>

namespace vd::speech {

class SembrikStringAppender {
public:
    // Appends C; "." and "," first trim the end of the output.
    void push(char32_t c);
    // push for each scalar of TEXT, in order (an ASCII text).
    void pushString(std::string_view text);
    void pushString(std::u32string_view text);
    // One space, unless the output is empty or already ends with white space.
    void pushWhitespace();
    // WORD with white space on both sides.
    void pushWord(std::string_view word);

    // Ignoring one trailing ".", the output ends with an "n" or "N" that is
    // alone or follows a scalar that is not alphanumeric ("n", "N.", "(n").
    bool endsWithN() const;
    // The last scalar before any trailing white space is a "1" standing alone:
    // nothing before it, or something other than a digit, "," or ".".
    bool endsWithOne() const;
    // The output ends with white space that follows a digit ("5 ").
    bool endsWithSpacedDigit() const;

    // Removes trailing white space.
    void trimTrailingWhitespace();
    bool empty() const { return out_.empty(); }
    char32_t back() const { return out_.back(); }
    void popBack() { out_.pop_back(); }

    const std::u32string& scalars() const { return out_; }
    std::u32string take() { return std::move(out_); }
    void reserve(std::size_t n) { out_.reserve(n); }

private:
    std::u32string out_;
};

}  // namespace vd::speech
